"""The orbentix Python package on simulated cards: listing and facts against the command-line
tool (C++ over the same header), volts against the tool's recordings, the TTL ports, the UART,
streams in the test pattern, a pulled card, arguments refused before the library sees them, the
slots given back, and the package installed with pip without network.

ORBENTIX_LIBRARY names the library under test, ORBENTIX_CLI the command-line tool; the cards'
files go to ORBENTIX_DATA_DIR (the test's temporary data directory)."""

import dataclasses
import json
import os
import shutil
import subprocess
import threading
import warnings
from pathlib import Path

import h5py
import numpy as np
import pytest

import orbentix
from orbentix import OrbentixError, Status, _native

# A grouped-gain 16-bit card, the dual-converter card, the 24-bit card, a 16-bit card with a gain
# code per channel: one of each converter family.
CARDS = "6,17,15,1"
SLOT_16BIT, SLOT_DUAL, SLOT_24BIT, SLOT_DEFAULT = 0, 1, 2, 3


@pytest.fixture(scope="module", autouse=True)
def simulated_cards():
    assert orbentix.use_simulated_cards(CARDS) == 4
    yield


def cli(*arguments):
    env = dict(os.environ, ORBENTIX_SIM_CARDS=CARDS)
    done = subprocess.run([os.environ["ORBENTIX_CLI"], *arguments], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def slot_open(slot):
    return _native.lib().IsCardOpen(slot)


# ---- listing and facts -------------------------------------------------------------------


def test_listing_agrees_with_the_command_line_tool():
    listed = json.loads(cli("list", "--json"))
    cards = orbentix.cards()
    assert [c.card_type for c in cards] == [6, 17, 15, 1]
    assert all(c.simulated and c.known_type for c in cards)
    for card, facts in zip(cards, listed["cards"], strict=True):
        assert (card.slot, card.name, card.serial, card.card_type, card.firmware, card.driver, card.protocol,
                card.usb_speed) == (facts["slot"], facts["name"], facts["serial"], facts["card_type"],
                                    facts["firmware"], facts["driver"], facts["protocol"], facts["usb"])
    assert not any(slot_open(s) for s in range(4))


@pytest.mark.parametrize("slot", [SLOT_16BIT, SLOT_DUAL, SLOT_24BIT])
def test_info_and_board_agree_with_the_c_interface(slot):
    facts = json.loads(cli("info", str(slot), "--json"))
    with orbentix.open(slot) as card:
        assert vars(card.info) == facts["descriptor"]
        board = dict(vars(card.board))
        board["24_bit_card"] = board.pop("is_24bit_card")
        assert board == facts["board"]
        if facts["calibration"]["present"]:
            assert card.calibration.lsb_corrections == pytest.approx(facts["calibration"]["lsb_corrections_volts"],
                                                                     rel=1e-6)


# ---- single values -----------------------------------------------------------------------


@pytest.mark.parametrize("slot, volts, limit", [
    (SLOT_16BIT, 2.5, 2 * 20 / 65536 + 10 / 32767),
    (SLOT_16BIT, -7.25, 2 * 20 / 65536 + 10 / 32767),
    (SLOT_24BIT, 2.5, 2 * 20 / 2**24 + 10 / 32767),
    (SLOT_24BIT, -7.25, 2 * 20 / 2**24 + 10 / 32767),
])
def test_a_da_value_reads_back_in_volts(slot, volts, limit):
    with orbentix.open(slot) as card:
        card.analog_out[1].volts = volts
        assert card.analog_out[1].volts == pytest.approx(volts, abs=10 / 32767)
        # The loopback judged on the code without the card's step corrections (a D/A step and
        # two A/D steps); read() applies them, as the window and the command-line tool do.
        code = card.read(1, raw=True)
        plain = orbentix.standard_scale(card.board.card_type, 1, 0, 1, 0)
        uncorrected = orbentix.codes_to_volts([[code]], [plain], card.board.is_24bit_card, np.float64)[0, 0]
        assert uncorrected == pytest.approx(volts, abs=limit)
        corrected = card.read(1)
        assert corrected == pytest.approx(volts, rel=2e-3)
        shown = cli("ao", str(slot), "1", repr(volts), "read", str(slot), "--channels", "1")
        assert f"1: {corrected:+.4f} V" in shown, shown
        card.analog_out[1].volts = 0.0


@pytest.mark.parametrize("slot", [SLOT_16BIT, SLOT_DUAL, SLOT_24BIT, SLOT_DEFAULT])
def test_every_gain_and_range_shows_the_volts_at_the_input(slot):
    """The package and the command-line tool agree on the volts at the input at every gain and
    range; a value below a unipolar range is given as measured and marked, never folded in."""
    with orbentix.open(slot) as card:
        for volts in (0.9, -1.1):  # within the span at every gain: -1.1 V x 8 is -8.8 V
            card.analog_out[0].volts = volts
            for gain in range(4):
                for range_ in (0, 1):
                    with warnings.catch_warnings(record=True) as marks:
                        warnings.simplefilter("always")
                        read = card.read(0, gain=gain, range=range_)
                    # A code step at the highest gain, the D/A step, and the stored corrections.
                    assert read == pytest.approx(volts, abs=3e-3 + 8 * 20 / 65536), (gain, range_)
                    below = range_ == 0 and volts < 0
                    assert [str(m.message) for m in marks if m.category is orbentix.RangeWarning] == (
                        [f"channel 0 reads {read:+.4f} V, below the range +0.00..+{card.scales([0])[0].max_volts:.2f} V"]
                        if below else []), (gain, range_)
                    shown = cli("ao", str(slot), "0", repr(volts), "read", str(slot), "--channels", "0",
                                "--gain", str(gain), "--range", str(range_))
                    assert f"0: {read:+.4f} V" + (" (below the range" if below else "\n") in shown, shown
        card.analog_out[0].volts = 0.0


def test_the_card_amplifies_the_code_and_the_volts_stay():
    # A gain code per channel: each step doubles the code.
    with orbentix.open(SLOT_DEFAULT) as card:
        card.analog_out[0].volts = 1.0
        assert abs(card.read(0, raw=True) - (32768 + 3277)) <= 3
        assert abs(card.read(0, gain=3, raw=True) - (32768 + 8 * 3277)) <= 24
        assert card.read(0, gain=3) == pytest.approx(1.0, abs=2e-3)
        card.analog_out[0].volts = 0.0
    # One switch per group of six, twice: any gain switches it, and it stays switched for a
    # gain-0 read until the acquisition is cleared (a stream's start clears it).
    with orbentix.open(SLOT_16BIT) as card:
        card.analog_out[0].volts = 1.0
        with card.stream([0], rate=1000):
            pass
        assert abs(card.read(0, raw=True) - (32768 + 3277)) <= 3
        for gain in (3, 0):
            assert abs(card.read(0, gain=gain, raw=True) - (32768 + 2 * 3277)) <= 6
            assert card.read(0, gain=gain) == pytest.approx(1.0, abs=2e-3)
        card.analog_out[0].volts = 0.0


def test_ttl_port_pb_reaches_pa():
    with orbentix.open(SLOT_16BIT) as card:
        width = card.ttl.bits_per_port
        assert width in (4, 8)
        mask = (1 << width) - 1
        for line in range(width):
            for pattern in (1 << line, mask & ~(1 << line)):
                card.ttl.port(1).write(pattern)
                assert card.ttl.port(0).read() & mask == pattern
        card.ttl.port(1).write(0)


@pytest.mark.parametrize("baud", [9600, 115200])
def test_uart_round_trip(baud):
    text = b"Orbentix UART 0123456789"
    with orbentix.open(SLOT_16BIT) as card:
        with card.uart.open(baud) as uart:
            assert uart.baud > 0
            received, sent = b"", 0
            for _ in range(2000):
                if sent < len(text) and sent - len(received) < 16:  # the receive buffer holds 16
                    sent += uart.write(text[sent:sent + 16 - (sent - len(received))])
                received += uart.read()
                if len(received) >= len(text):
                    break
                threading.Event().wait(0.002)
            assert received == text
        assert not card.uart.is_open


# ---- streams -------------------------------------------------------------------------------


def pattern_check(codes, channels, bits, previous=None):
    """Every sample of a block in the test pattern: its channel field, and each column's index
    one on from the scan before (across blocks through `previous`, the last scan before)."""
    shift = 12 if bits == 16 else 16
    mask = (1 << shift) - 1
    assert np.all(codes >> shift == np.array(channels)), "a sample in the wrong column"
    index = (codes & mask).astype(np.int64)
    if previous is not None:
        index = np.vstack([previous, index])
    assert np.all(np.diff(index, axis=0) % (mask + 1) == 1), "a scan lost or doubled"
    return index[-1:]


@pytest.mark.parametrize("slot, channels, rate, bits", [
    (SLOT_16BIT, [0, 5, 6, 11], 50_000.0, 16),
    (SLOT_DUAL, [9, 0, 12, 3], 50_000.0, 16),    # the card gives converter 0's channels first
    (SLOT_24BIT, [0, 1, 2, 3], 48_000.0, 24),
])
def test_stream_blocks_complete_and_in_order(slot, channels, rate, bits):
    with orbentix.open(slot) as card:
        card.set_test_pattern(True)
        try:
            with card.stream(channels=channels, rate=rate, counters=[0, 1], codes=True) as s:
                assert s.real_rate > 0 and s.channels == channels
                first = s.read(5000, timeout=10)
                assert first.shape == (5000, len(channels))
                assert first.dtype == (np.uint16 if bits == 16 else np.uint32)
                last = pattern_check(first, channels, bits)
                scans = len(first)
                for block in s:
                    last = pattern_check(block, channels, bits, last)
                    scans += len(block)
                    if scans >= rate // 2:
                        break
                counters = s.read_counters(scans, timeout=10)
                assert counters.shape == (scans, 2) and counters.dtype == np.uint32
                assert np.all(np.diff(counters[:, 0].astype(np.int64)) == 1)
                assert s.dropped == 0 and s.scans_read == scans
        finally:
            card.set_test_pattern(False)


@pytest.mark.parametrize("slot, channels, gain, range_", [
    (SLOT_16BIT, [4, 5, 7, 10], 0, 1),   # inputs without a D/A output: sines and a ramp
    (SLOT_16BIT, [4, 5, 7, 10], 2, 0),
    (SLOT_DUAL, [4, 5, 9, 12], 0, 1),
    (SLOT_24BIT, [0, 1, 2, 3], 1, 0),
    (SLOT_24BIT, [0, 1, 2, 3], 0, 1),
])
def test_stream_volts_equal_the_recorders(tmp_path, slot, channels, gain, range_):
    """The tool's recording holds each code beside its volts (float32) by the window's rules:
    the package's conversion of those codes, with the amplification the card applied to them
    (recorded: a grouped-gain card switched at gain 2 amplifies twice), gives the same volts,
    bit for bit."""
    path = tmp_path / "run.h5"
    cli("stream", str(slot), "--channels", ",".join(map(str, channels)), "--rate", "1000", "--scans", "2000",
        "--gain", str(gain),
        "--range", str(range_), "--output", str(path))
    with h5py.File(path, "r") as f:
        codes, recorded, applied = f["ad/codes"][:], f["ad/volts"][:], f.attrs["scales"]
    with orbentix.open(slot) as card:
        expected = 1.0 if slot == SLOT_DUAL else 0.5 ** min(gain, 1 if card.board.calibration_data else 3)
        assert list(applied) == [expected] * len(channels)
        scales = [dataclasses.replace(s, scale=float(a)) for s, a in zip(card.scales(channels, gain, range_), applied)]
        volts = orbentix.codes_to_volts(codes, scales, card.board.is_24bit_card)
    assert len(codes) == 2000 and volts.dtype == np.float32
    assert np.array_equal(volts, recorded)
    assert np.ptp(recorded) > 0.1  # the simulated inputs move: not a table of zeros


def test_a_pulled_card_breaks_the_stream():
    with orbentix.open(SLOT_16BIT) as card:
        with card.stream(channels=[0, 1], rate=20_000) as s:
            assert len(s.read(2000, timeout=10)) == 2000
            orbentix.plug_simulated_card(SLOT_16BIT, False)
            try:
                with pytest.raises(OrbentixError) as broke:
                    for _ in range(200):
                        s.read(1000, timeout=1)
                assert broke.value.status in (Status.NOT_OPEN, Status.NO_ACQUISITION)
                assert isinstance(broke.value.data, np.ndarray) and broke.value.data.shape[1] == 2
                assert "card is gone" in str(broke.value) or "broke off" in str(broke.value)
                with pytest.raises(OrbentixError, match="does not answer any more"):
                    card.read(0)
            finally:
                orbentix.plug_simulated_card(SLOT_16BIT, True)
    with orbentix.open(SLOT_16BIT) as card:  # plugged back, it works again
        assert -10 <= card.read(0) <= 10


def test_a_stream_left_unread_beside_is_told_not_waited_for():
    """Counters asked for and never read fill their buffer (ten seconds of scans); the card then
    holds every stream back, so reading the A/D scans alone would wait for ever."""
    with orbentix.open(SLOT_16BIT) as card, card.stream(channels=[0], rate=2000, counters=[0]) as s:
        scans = 0
        with pytest.raises(OrbentixError, match=r"counter stream's buffer is full.*read_counters\(\)") as held:
            for block in s:
                scans += len(block)
        assert scans + len(held.value.data) >= s.capacity - 2000


def test_two_threads_on_one_card():
    errors = []
    with orbentix.open(SLOT_16BIT) as card:
        card.set_test_pattern(True)

        def reader():
            try:
                with card.stream(channels=[0, 1], rate=50_000, codes=True) as s:
                    last, scans = None, 0
                    while scans < 50_000:
                        block = s.read(5000, timeout=10)
                        last = pattern_check(block, [0, 1], 16, last)
                        scans += len(block)
            except BaseException as e:  # noqa: BLE001 - handed to the test's thread
                errors.append(e)

        thread = threading.Thread(target=reader)
        thread.start()
        while thread.is_alive():
            card.ttl.port(1).write(0x5)
            assert card.ttl.port(0).read() & 0xF == 0x5
            assert -10 <= card.read(3) <= 10
        thread.join()
        card.set_test_pattern(False)
    assert not errors, errors


# ---- arguments, slots, installation ---------------------------------------------------------


def refused_calls(card):
    return [
        (lambda: orbentix.open(17), ValueError),
        (lambda: orbentix.open("0"), TypeError),
        (lambda: orbentix.use_simulated_cards("6;17"), ValueError),
        (lambda: orbentix.use_simulated_cards([6, "x"]), TypeError),
        (lambda: orbentix.use_simulated_cards("6,256"), ValueError),
        (lambda: card.read(16), ValueError),
        (lambda: card.read(-1), ValueError),
        (lambda: card.read(1.0), TypeError),
        (lambda: card.read(0, gain=4), ValueError),
        (lambda: card.read(0, range=2), ValueError),
        (lambda: card.read(0, differential=1), TypeError),
        (lambda: setattr(card.analog_out[0], "volts", 10.5), ValueError),
        (lambda: setattr(card.analog_out[0], "volts", float("nan")), ValueError),
        (lambda: setattr(card.analog_out[0], "volts", "1"), TypeError),
        (lambda: setattr(card.analog_out[0], "code", 65536), ValueError),
        (lambda: card.ttl.port(6), ValueError),
        (lambda: card.ttl.port(card.ttl.ports), ValueError),  # one past the card's ports
        (lambda: card.ttl.port(1).write(256), ValueError),
        (lambda: card.ttl.port(0).write(1 << card.ttl.bits_per_port), ValueError),  # wider than the port
        (lambda: card.analog_out[len(card.analog_out)], ValueError),
        (lambda: card.analog_out[-1], ValueError),
        (lambda: card.ttl.set_direction(0, "up"), ValueError),
        (lambda: card.ttl.set_direction(48, "in"), ValueError),
        (lambda: card.uart.open(0), ValueError),
        (lambda: card.uart.write(b"x"), ValueError),  # not open
        (lambda: card.stream(channels=[0], rate=0), ValueError),
        (lambda: card.stream(channels=[0], rate=float("inf")), ValueError),
        (lambda: card.stream(channels=[0], rate="fast"), TypeError),
        (lambda: card.stream(channels=0, rate=1000), TypeError),
        (lambda: card.stream(channels=[16], rate=1000), ValueError),
        (lambda: card.stream(channels=[0], rate=1000, ttl_lines=[48]), ValueError),
        (lambda: card.stream(channels=[0], rate=1000, ttl_lines=[3, 3]), ValueError),
        (lambda: card.stream(channels=[], rate=1000), ValueError),
        (lambda: setattr(card.calibration, "lsb_corrections", [0.0] * 15), ValueError),
    ]


def test_bad_arguments_never_reach_the_library(monkeypatch):
    with orbentix.open(SLOT_16BIT) as card:
        def called():
            raise AssertionError("the library was called")

        monkeypatch.setattr(_native, "lib", called)
        for call, error in refused_calls(card):
            with pytest.raises(error):
                call()
        monkeypatch.undo()


@pytest.mark.parametrize("channels, rate, says", [
    (list(range(12)), 300_000, "rate 300000 Hz is beyond this card (its top rate: 225000 Hz a channel with 12 channels)"),
    ([0], 0.001, "rate 0.001 Hz is below the lowest rate a card takes (0.6 Hz)"),
])
def test_a_rate_the_card_cannot_stream_says_why(channels, rate, says):
    with orbentix.open(SLOT_16BIT) as card:
        with pytest.raises(ValueError) as refused:
            card.stream(channels=channels, rate=rate).start()
        assert str(refused.value) == says


@pytest.mark.parametrize("windows, name, builds", [
    (False, "liborbentix.so", ["release", "test"]),
    (True, "orbentix.dll", ["win64"]),  # no Windows Python here: the rules are checked on Linux
])
def test_the_library_is_looked_for_by_the_systems_name(windows, name, builds):
    places = _native._candidates(windows)
    package = Path(_native.__file__).resolve().parent
    assert places[0] == ("next to the package", package / name)
    found_in_builds = [where.removeprefix("build/") for where, _ in places if where.startswith("build/")]
    assert found_in_builds == builds
    assert all(Path(place).name == name for where, place in places if where != "the system's library path")
    assert (("the installation's bin folder", package.parent.parent / "bin" / name) in places) == windows


def test_slots_are_given_back():
    with orbentix.open(SLOT_16BIT) as card:
        assert slot_open(SLOT_16BIT)
    assert not slot_open(SLOT_16BIT) and card.closed
    with pytest.raises(ValueError, match="closed"):
        card.read(0)
    with pytest.raises(RuntimeError, match="inside"):
        with orbentix.open(SLOT_16BIT) as card:
            stream = card.stream(channels=[0], rate=1000)
            with stream:
                raise RuntimeError("inside")
    assert not slot_open(SLOT_16BIT)
    # A stream left running is stopped with its card; the next one starts.
    with orbentix.open(SLOT_16BIT) as card:
        card.stream(channels=[0], rate=1000).start()
    with orbentix.open(SLOT_16BIT) as card, card.stream(channels=[0], rate=1000) as s:
        assert len(s.read(10, timeout=5)) == 10
    with pytest.raises(OrbentixError) as missing:
        orbentix.open(5)
    assert missing.value.status == Status.NOT_OPEN and not slot_open(5)


def test_pip_installs_the_package_without_network(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    source = Path(orbentix.__file__).resolve().parent.parent
    subprocess.run([str(venv / "bin/pip"), "install", "--no-index", "--quiet", str(source)], check=True,
                   timeout=300, env=dict(os.environ, PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1"))
    probe = "import orbentix; print(orbentix.__file__); print(len(orbentix.cards()))"
    env = dict(os.environ, ORBENTIX_SIM_CARDS=CARDS)
    env.pop("PYTHONPATH", None)
    done = subprocess.run([str(venv / "bin/python"), "-c", probe], env=env, cwd=tmp_path, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    installed, count = done.stdout.split()
    assert installed.startswith(str(venv)) and count == "4"
    # Without ORBENTIX_LIBRARY it takes the library next to itself.
    shutil.copy(os.environ["ORBENTIX_LIBRARY"], Path(installed).parent / "liborbentix.so")
    env.pop("ORBENTIX_LIBRARY")
    probe = "import orbentix, orbentix._native as n; print(len(orbentix.cards())); print(n._candidates()[0][1])"
    done = subprocess.run([str(venv / "bin/python"), "-c", probe], env=env, cwd=tmp_path, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0 and done.stdout.split()[0] == "4", done.stderr



# ---- a session captured and replayed ------------------------------------------------------

# Identification, single values in and out, a calibration saved and loaded back, a stream: what
# it printed is what a replay of its capture must print, without a card.
SESSION = """
import json, orbentix
with orbentix.open(0) as card:
    card.analog_out[1].volts = 2.5
    seen = {"serial": card.info.serial, "volts": round(card.read(1), 6)}
    card.calibration.lsb_corrections = [0.0003 + 1e-6 * k for k in range(16)]
    card.calibration.save()
    card.calibration.lsb_corrections = [0.0] * 16
    card.calibration.load()
    seen["corrections"] = [round(c, 9) for c in card.calibration.lsb_corrections]
    with card.stream(channels=[0, 1], rate=1000, codes=True) as s:
        seen["scans"] = s.read(200, timeout=30).tolist()
print(json.dumps(seen))
"""


def test_a_captured_session_with_a_calibration_save_replays_to_the_same_results(tmp_path):
    def session(cards=CARDS, **variables):
        env = dict(os.environ, ORBENTIX_SIM_CARDS=cards, ORBENTIX_DATA_DIR=str(tmp_path / "data"), **variables)
        done = subprocess.run(["/usr/bin/python3", "-c", SESSION], env=env, capture_output=True, text=True,
                              timeout=120)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout)

    capture = tmp_path / "session.otc"
    made = session(ORBENTIX_CAPTURE=str(capture))
    assert made["corrections"][3] == pytest.approx(0.000303) and abs(made["volts"] - 2.5) < 0.01
    assert len(made["scans"]) == 200
    # The answers come from the capture alone: other simulated cards, and no EEPROM images.
    shutil.rmtree(tmp_path / "data")
    assert session(cards="17", ORBENTIX_REPLAY=str(capture)) == made
