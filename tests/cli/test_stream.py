"""orbentix stream and orbentix bench on simulated cards: the recordings read back with h5py and
the csv module against the tool's summary and the card's own facts, the usage errors, a card
pulled mid-stream, Ctrl-C, and what bench measures on cards with and without A/D channels.

The program is named by ORBENTIX_CLI; the files go to ORBENTIX_DATA_DIR (the temporary data
directory the test runs in)."""

import csv
import io
import json
import os
import re
import shlex
import signal
import subprocess
import time
from pathlib import Path

import h5py
import numpy as np
import pytest

# The program, with what runs it before it where it needs one (wine).
PROGRAM = shlex.split(os.environ["ORBENTIX_CLI"])
DATA = Path(os.environ["ORBENTIX_DATA_DIR"])
# A build without an HDF5 library (Windows) records CSV files only and refuses .h5 ones.
WITHOUT_HDF5 = os.environ.get("ORBENTIX_CLI_HDF5") == "absent"
needs_hdf5 = pytest.mark.skipif(WITHOUT_HDF5, reason="this build records CSV files only")
# Twice a 16-bit code step at +-10 V, with the card's small step corrections on top.
VOLTS_TOLERANCE = 2 * 20 / 65536 + 0.005


def run(*args, cards="6", faults=None, timeout=60):
    env = dict(os.environ, ORBENTIX_SIM_CARDS=cards)
    env.pop("ORBENTIX_SIM_FAULTS", None)
    if faults:
        env["ORBENTIX_SIM_FAULTS"] = faults
    return subprocess.run([*PROGRAM, *map(str, args)], env=env, capture_output=True, text=True, timeout=timeout)


def summary(stderr):
    """The summary's "  name   value" lines."""
    return {m[1]: m[2] for m in re.finditer(r"^  (\S+(?: \S+)?)\s{2,}(.+)$", stderr, re.M)}


def csv_parts(text):
    facts, rows = {}, []
    for line in text.splitlines():
        if line.startswith("# "):
            name, _, value = line[2:].partition(": ")
            facts[name] = value
        else:
            rows.append(line)
    table = list(csv.reader(rows))
    return facts, table[0], table[1:]


@pytest.fixture(scope="module")
def card():
    """The type-6 card's facts as `info` tells them."""
    result = run("info", 0, "--json")
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.fixture(scope="module")
def version():
    return run("--version").stdout.strip()


# One recording per format of the same acquisition: D/A 1 at 2.5 V (looped back to input 1),
# three A/D channels out of order, both counters and a TTL line.
CHANNELS = [5, 1, 0]
RATE = 2000


@pytest.fixture(scope="module", params=[pytest.param("h5", marks=needs_hdf5), "csv"])
def recording(request):
    path = DATA / f"recording.{request.param}"
    # A CSV file holds the A/D scans only: the counters and the TTL line go to HDF5.
    beside = ["--counters", "0,1", "--ttl", 3] if request.param == "h5" else []
    result = run("ao", 0, 1, 2.5, "stream", 0, "--channels", "5,1,0", *beside,
                 "--rate", RATE, "--seconds", 0.5, "--output", path)
    assert result.returncode == 0, result.stderr
    return request.param, path, summary(result.stderr)


def test_every_scan_read_is_in_the_file_with_the_facts(recording, card, version):
    kind, path, told = recording
    scans = int(told["a/d scans"])
    assert 0.6 * 0.5 * RATE < scans <= 0.5 * RATE * 1.05
    assert told["recorder lost"] == "0 scans" and told["driver dropped"] == "0 frames"
    assert told["file"] == f"{path} ({'HDF5' if kind == 'h5' else 'CSV'}, closed)"
    if kind == "h5":
        with h5py.File(path, "r") as f:
            facts = dict(f.attrs)
            volts = f["ad/volts"][:]
            assert f["ad/codes"].shape == volts.shape
            # As many counter scans and TTL samples as A/D scans: all of the same frames.
            assert f["counters"].shape == (int(told["counter scans"]), 2) == (scans, 2)
            assert len(f["ttl/line_3"]) == int(told["ttl samples"]) == scans
        channels = list(facts["channels"])
        corrections = list(facts["lsb_corrections"])
    else:
        facts, header, rows = csv_parts(path.read_text())
        assert header == ["time_s"] + [f"ch{c}_V" for c in CHANNELS]
        volts = np.array([[float(v) for v in row[1:]] for row in rows])
        # Each row at its scan's place in the stream.
        assert [float(row[0]) for row in rows] == [i / float(facts["rate_effective_hz"]) for i in range(len(rows))]
        channels = [int(c) for c in facts["channels"].split(",")]
        corrections = [float(c) for c in facts["lsb_corrections"].split(",")]
        facts["scans_ad"] = int(facts["scans_ad"])
    assert volts.shape == (scans, len(CHANNELS)) and int(facts["scans_ad"]) == scans
    assert channels == CHANNELS
    # The card's stored step corrections, as the window shows volts.
    stored = card["calibration"]["lsb_corrections_volts"]
    assert np.allclose(corrections, [stored[c] for c in CHANNELS], rtol=1e-6, atol=0)
    assert facts["card_name"] == card["card"]["name"] and facts["serial"] == card["card"]["serial"]
    assert int(facts["card_type"]) == 6 and facts["firmware"] == card["card"]["firmware"]
    assert float(facts["rate_asked_hz"]) == RATE
    assert told["rate"].startswith(f"{float(facts['rate_effective_hz']):.1f} Hz effective")
    assert facts["program_version"] == version
    assert facts["end_reason"] == "stop"
    assert str(facts["complete"]).lower() == "true"
    # Input 1 carries D/A 1's 2.5 V in its own column, and agrees with a single conversion.
    read = run("ao", 0, 1, 2.5, "read", 0, "--channels", 1)
    single = float(re.search(r"1: ([-+.\d]+) V", read.stdout)[1])
    assert np.all(np.abs(volts[:, 1] - single) <= VOLTS_TOLERANCE)
    assert abs(single - 2.5) < 0.01


def test_standard_output_carries_exactly_the_scans_asked():
    result = run("stream", 0, "--channels", "0-2", "--rate", 1000, "--scans", 50, "--output", "-")
    assert result.returncode == 0, result.stderr
    facts, header, rows = csv_parts(result.stdout)
    assert header == ["time_s", "ch0_V", "ch1_V", "ch2_V"]
    assert len(rows) == 50 == int(facts["scans_ad"]) == int(summary(result.stderr)["a/d scans"])
    assert facts["end_reason"] == "stop" and facts["complete"] == "true"
    assert all(len(row) == 4 for row in rows)


@needs_hdf5
@pytest.mark.parametrize("cards, channels, output, volts", [
    ("6", "5,1", 1, 2.5),
    # Two converters: the first one's channels (0..7) come first in every scan.
    ("17", "9,1", 1, -4.0),
], ids=["16-bit", "dual-converter"])
def test_columns_are_labelled_with_the_channel_they_hold(cards, channels, output, volts):
    path = DATA / f"columns-{cards}.h5"
    result = run("ao", 0, output, volts, "stream", 0, "--channels", channels, "--rate", 1000, "--scans", 200,
                 "--output", path, cards=cards)
    assert result.returncode == 0, result.stderr
    with h5py.File(path, "r") as f:
        order = list(f.attrs["channels"])
        data = f["ad/volts"][:]
    assert sorted(order) == sorted(int(c) for c in channels.split(","))
    assert data.shape == (200, 2)
    assert np.all(np.abs(data[:, order.index(output)] - volts) < 0.02)
    other = data[:, 1 - order.index(output)]
    assert not np.all(np.abs(other - volts) < 0.02)
    if cards == "17":
        assert order == [1, 9]


@needs_hdf5
def test_a_card_without_ad_channels_counts_its_counter_scans():
    path = DATA / "counters.h5"
    result = run("stream", 0, "--counters", "0-3", "--rate", 5000, "--scans", 300, "--output", path, cards="9")
    assert result.returncode == 0, result.stderr
    assert int(summary(result.stderr)["counter scans"]) == 300
    with h5py.File(path, "r") as f:
        assert f["counters"].shape == (300, 4) and "ad" not in f
        assert f.attrs["scans_counters"] == 300 and f.attrs["end_reason"] == "stop"


@pytest.mark.parametrize("args, says", [
    (["--channels", 0, "--rate", 1000, "--seconds", 1, "--scans", 5], "Exactly 1 option from [--seconds,--scans]"),
    (["--channels", 0, "--rate", 1000], "Exactly 1 option from [--seconds,--scans]"),
    (["--rate", 1000, "--scans", 5], "At least 1 option from [--channels,--counters]"),
    (["--channels", 0, "--rate", 1000, "--scans", 5, "--output", "x.txt"], "FILE.h5, FILE.hdf5, FILE.csv or -"),
    (["--channels", "0-12", "--rate", 1000, "--scans", 5], "--channels \"0-12\""),
    (["--channels", "1,x", "--rate", 1000, "--scans", 5], "not a channel list"),
    (["--channels", 0, "--counters", 2, "--rate", 1000, "--scans", 5], "--counters \"2\""),
    (["--channels", "0-11", "--rate", 300000, "--scans", 5], "beyond this card (its top rate: 225000 Hz a channel"),
    (["--channels", 0, "--rate", 0.001, "--scans", 5], "below the lowest rate a card takes (0.6 Hz)"),
    (["--channels", 0, "--rate", 0, "--scans", 5], "--rate"),
    (["--counters", 0, "--rate", 1000, "--scans", 5, "--output", DATA / "no-ad.csv"], "a CSV file holds the A/D scans only"),
    (["--channels", 0, "--ttl", 3, "--rate", 1000, "--scans", 5, "--output", DATA / "ttl.csv"],
     "a CSV file holds the A/D scans only"),
    (["--channels", 0, "--rate", 1000, "--seconds", 1e300], "--seconds: \"1e+300\" is not a number from 0.001"),
    (["--channels", 0, "--rate", 1000, "--seconds", 1e-7], "--seconds"),
], ids=["both lengths", "no length", "no streams", "extension", "channel range", "channel text", "counter",
        "rate too high", "rate too low", "rate zero", "csv without a/d", "csv with ttl", "seconds huge", "seconds tiny"])
def test_usage_errors_say_what_is_wrong_in_one_line(args, says):
    result = run("stream", 0, *args)
    assert result.returncode == 2
    assert result.stdout == ""
    assert result.stderr.count("\n") == 1 and says in result.stderr


def unplug_is_known():
    return run("list", faults="unplug-after=1000000").returncode == 0


@needs_hdf5
@pytest.mark.skipif(not unplug_is_known(), reason="the simulated cards cannot be pulled by ORBENTIX_SIM_FAULTS yet")
def test_a_card_pulled_mid_stream_leaves_a_closed_file_saying_where_and_why():
    path = DATA / "pulled.h5"
    # The card is pulled at the N-th request to it; opening and preparing take some, the stream
    # a few hundred a second. The first N past the set-up pulls it while it streams.
    for requests in range(1000, 6000, 200):
        result = run("stream", 0, "--channels", "0-3", "--rate", 10000, "--seconds", 5, "--output", path,
                     faults=f"unplug-after={requests}")
        assert result.returncode == 3, result.stderr
        if "broke off" in result.stderr:
            break
    else:
        pytest.fail("the card was never pulled while it streamed")
    told = summary(result.stderr)
    messages = [line for line in result.stderr.splitlines() if line.startswith("orbentix:")]
    assert len(messages) == 1
    assert "card in slot 0 broke off" in messages[0] and "gone" in messages[0] and "closed" in messages[0]
    assert float(told["seconds"]) < 4.5
    with h5py.File(path, "r") as f:
        assert f.attrs["end_reason"].startswith("stream break: the card is gone")
        assert f.attrs["scans_ad"] == len(f["ad/volts"]) == int(told["a/d scans"]) > 0
        assert f.attrs["complete"] == True  # noqa: E712 - numpy bool


def start_recording(path, seconds=30):
    path.unlink(missing_ok=True)
    env = dict(os.environ, ORBENTIX_SIM_CARDS="6")
    process = subprocess.Popen([*PROGRAM, "stream", "0", "--channels", "0-3", "--rate", "5000", "--seconds", str(seconds),
                                "--output", str(path)], env=env, stderr=subprocess.PIPE, text=True)
    # The file is made once the signals are taken over; then a little of the stream.
    deadline = time.monotonic() + 20
    while not path.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.3)
    return process


@needs_hdf5
@pytest.mark.parametrize("sent", [signal.SIGINT, signal.SIGTERM], ids=["ctrl-c", "sigterm"])
def test_ctrl_c_or_sigterm_ends_the_stream_and_closes_the_file(sent):
    path = DATA / "interrupted.h5"
    process = start_recording(path)
    process.send_signal(sent)
    _, stderr = process.communicate(timeout=60)
    assert process.returncode == 0, stderr
    told = summary(stderr)
    assert float(told["seconds"]) < 20
    with h5py.File(path, "r") as f:
        assert f.attrs["end_reason"] == "ended by the user (Ctrl-C or SIGTERM)"
        assert f.attrs["scans_ad"] == len(f["ad/volts"]) == int(told["a/d scans"]) > 0
        assert f.attrs["complete"] == True  # noqa: E712 - numpy bool


@needs_hdf5
def test_a_killed_recording_opens_with_its_facts_and_what_was_flushed():
    """SIGKILL cannot be caught: the file has its facts from the start, says it was not closed,
    and holds every scan up to its last flush (once a second)."""
    path = DATA / "killed.h5"
    process = start_recording(path)
    time.sleep(2.5)
    process.kill()
    process.communicate(timeout=60)
    with h5py.File(path, "r") as f:
        assert f.attrs["serial"] and f.attrs["card_type"] == 6 and list(f.attrs["channels"]) == [0, 1, 2, 3]
        assert f.attrs["complete"] == False  # noqa: E712 - numpy bool
        assert f.attrs["end_reason"].startswith("not closed")
        volts, codes = f["ad/volts"][:], f["ad/codes"][:]
        assert len(volts) == len(codes) >= 5000  # at least the first second's flush


def test_bench_reports_round_trips_and_the_sustained_rate():
    # A card whose top rate (16 channels sharing 250 kHz) the sanitizer builds keep up with: a
    # faster one loses frames there, which bench rightly fails.
    result = run("bench", 0, "--seconds", 1, cards="1")
    assert result.returncode == 0, result.stderr
    trip = re.search(r"min ([\d.]+) µs\s+p50 ([\d.]+) µs\s+p90 ([\d.]+) µs\s+p99 ([\d.]+) µs\s+max ([\d.]+) µs",
                     result.stdout)
    assert trip, result.stdout
    figures = [float(x) for x in trip.groups()]
    assert 0 < figures[0] and figures == sorted(figures)
    conversions = re.search(r"single conversions on channel 0: (\d+) in ([\d.]+) s", result.stdout)
    # The histogram holds every conversion.
    bins = [int(m[1]) for m in re.finditer(r"µs\s+#*\s+(\d+)$", result.stdout, re.M)]
    assert sum(bins) == int(conversions[1]) > 0
    # Judged by the card's own count: every scan it made arrived, however slowly they were read.
    stream = re.search(r"stream of 16 A/D channels at 15625 Hz asked.*: (\d+) of the (\d+) scans it made in [\d.]+ s "
                       r"arrived\n.*; no break; 0 frames dropped", result.stdout)
    assert stream and int(stream[1]) >= int(stream[2]) - 8 > 0, result.stdout


@pytest.mark.parametrize("cards, code, says", [
    ("9", 0, "single conversions: not measured, the card has no A/D channels"),
    ("4", 3, "neither A/D channels nor counters"),
], ids=["counter card", "output card"])
def test_bench_measures_what_a_card_has(cards, code, says):
    result = run("bench", 0, "--seconds", 0.5, cards=cards)
    assert result.returncode == code, result.stderr
    assert says in result.stdout + result.stderr
    if code == 0:
        assert re.search(r"stream of \d+ counters [^\n]*\n[^\n]*no break; 0 frames dropped", result.stdout)


@pytest.mark.skipif(not WITHOUT_HDF5, reason="this build has an HDF5 library")
def test_a_build_without_hdf5_refuses_an_h5_file_in_one_sentence():
    result = run("stream", 0, "--channels", 0, "--rate", 1000, "--scans", 5, "--output", DATA / "refused.h5")
    assert result.returncode != 0 and result.stdout == ""
    assert "has no HDF5 library; record into a CSV file (FILE.csv) instead" in result.stderr
    assert len(result.stderr.strip().splitlines()) == 1, result.stderr
    assert not (DATA / "refused.h5").exists()
