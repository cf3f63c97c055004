"""The command-line tool as a script runs it: listing and describing cards, single values in and
out, the self-test on every card type and on each fault the simulated cards can be given, and
what bad arguments get. The program is named by ORBENTIX_CLI; each run gets the temporary data
directory the test runs in (ORBENTIX_DATA_DIR)."""

import json
import os
import re
import shlex
import subprocess
import zlib
from pathlib import Path

import pytest

# The program, with what runs it before it where it needs one (wine).
CLI = shlex.split(os.environ["ORBENTIX_CLI"])


def run(*args, faults=None, cards=None, data=None, timeout=120):
    env = dict(os.environ)
    if data is not None:
        env["ORBENTIX_DATA_DIR"] = str(data)
    env.pop("ORBENTIX_SIM_FAULTS", None)
    if faults is not None:
        env["ORBENTIX_SIM_FAULTS"] = faults
    if cards is not None:
        env["ORBENTIX_SIM_CARDS"] = cards
    return subprocess.run([*CLI, *args], capture_output=True, text=True, env=env, timeout=timeout)


def one_error_line(result):
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("orbentix: "), result.stderr
    return lines[0]


def test_list_tells_the_cards_and_that_they_are_simulated():
    result = run("list", "--json", cards="6,17")
    assert result.returncode == 0, result.stderr
    listing = json.loads(result.stdout)
    assert listing["simulated"] is True
    assert [(c["slot"], c["card_type"], c["known_type"]) for c in listing["cards"]] == [(0, 6, True), (1, 17, True)]
    for card in listing["cards"]:
        assert re.fullmatch(r"\d{4}-K9\w-\d{4}-\d-\d{4}", card["serial"]), card
        assert card["protocol"] in (0, 1, 2) and card["firmware"].count(".") == 2
        assert "simulated" in card["location"] and "device_path" not in card

    text = run("list", cards="6,18").stdout
    assert text.splitlines()[0].startswith("simulated cards")
    assert "front-end type 18 (unknown to this program: it cannot place this card)" in text
    assert "\\\\?\\usb" not in text  # the driver's path only with --verbose
    assert "\\\\?\\usb#vid_" in run("--verbose", "list", cards="6").stdout


def test_info_describes_the_card():
    result = run("info", "1", "--json", cards="6,17")
    assert result.returncode == 0, result.stderr
    info = json.loads(result.stdout)
    assert info["card"]["card_type"] == 17
    assert info["descriptor"]["ad_channels"] == 16 and info["descriptor"]["da_channels"] == 4
    assert info["board"]["dual_adc"] is True and info["board"]["protocol"] == 2
    assert info["calibration"]["present"] in (True, False)
    # Type 6 keeps step-size corrections in its EEPROM.
    six = json.loads(run("info", "0", "--json", cards="6").stdout)
    assert six["calibration"]["present"] is True and len(six["calibration"]["lsb_corrections_volts"]) == 16


@pytest.mark.parametrize("card,volts", [("6", 5.0), ("6", -7.5), ("17", 9.0), ("15", -2.5), ("1", 0.25)])
def test_read_gives_the_volts_an_output_set(card, volts):
    result = run("ao", "0", "1", str(volts), "read", "0", "--channels", "0-1", cards=card)
    assert result.returncode == 0, result.stderr
    set_line, read_line = result.stdout.splitlines()
    assert set_line.startswith("D/A 1: ")
    values = dict(re.findall(r"(\d+): ([+-]\d+\.\d+) V", read_line))
    # D/A 0 stays at 0 V; the stored step-size corrections of some cards move a reading by 0.1 %.
    assert abs(float(values["0"])) < 0.001
    assert abs(float(values["1"]) - volts) < 0.001 * abs(volts) + 0.002, read_line


def test_ttl_and_uart_commands():
    result = run("ttl", "0", "write", "1", "0xA5", cards="17")
    assert result.returncode == 0, result.stderr
    result = run("ttl", "0", "write", "0", "1", cards="17")
    assert result.returncode == 3 and "fixed input" in one_error_line(result)
    result = run("uart", "0", "--baud", "115200", "--send", "hello, loop", "--expect", "hello, loop", cards="6")
    assert result.returncode == 0 and result.stdout == "hello, loop\n", result.stderr


def test_a_command_named_again_runs_again_with_its_own_options():
    result = run("ao", "0", "1", "2.5", "read", "0", "--channels", "1", "--raw", "read", "0", "--channels", "0-1",
                 "ttl", "0", "write", "1", "0x3", "ttl", "1", "read", "ttl", "0", "read", cards="6,17")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert re.fullmatch(r"1: 0x[0-9A-F]{6}", lines[1]), lines  # the first read's --raw
    values = [float(v) for v in re.fullmatch(r"0: (\S+) V  1: (\S+) V", lines[2]).groups()]  # not the first's
    assert abs(values[0]) < 0.005 and abs(values[1] - 2.5) < 0.005, lines
    assert lines[3].startswith("port 0: 0x00 ") and len(lines[3].split()[-1]) == 8, lines  # slot 1: 8-bit ports
    assert "port 0: 0x03  0011" in lines, lines  # slot 0: PB looped back to PA


SELFTEST_TYPES = [t for t in range(1, 18) if t != 11]


@pytest.mark.parametrize("card_type", SELFTEST_TYPES)
def test_selftest_passes_on_every_known_card_type(card_type, tmp_path):
    report = tmp_path / "report.json"
    result = run("selftest", "0", "--quick", "--report", str(report), cards=str(card_type))
    assert result.returncode == 0, result.stdout + result.stderr
    assert re.search(r"^summary \S+: \d+ passed, 0 failed, \d+ skipped: PASS$", result.stdout, re.M), result.stdout
    written = json.loads(report.read_text())
    assert written["passed"] is True and written["cards"][0]["card_type"] == card_type
    for check in written["cards"][0]["checks"]:
        assert check["result"] in ("PASS", "SKIP")
        assert check["result"] == "PASS" or check["value"], check  # a skip says why


@pytest.mark.parametrize("card_type", [11, 18])
def test_selftest_fails_a_card_it_cannot_place(card_type):
    result = run("selftest", "0", "--quick", cards=str(card_type))
    assert result.returncode == 1
    assert re.search(r"FAIL\s+identity card type\s+front-end type %d" % card_type, result.stdout), result.stdout


def failed_checks(result):
    return [line.split()[1:4] for line in result.stdout.splitlines() if line.strip().startswith("FAIL")]


@pytest.mark.parametrize("faults,first_failure,detail", [
    ("ttl-stuck=2:0", "ttl walking ones PB->PA", "(line 2)"),
    ("ttl-stuck=5:1", "ttl walking ones PB->PA", "(line 5)"),
    ("ao-offset=1:+0.5", "ao1->ai1 -9 V", "-8.5"),
    ("uart-dead", "uart 9600 baud", "0 bytes back"),
    ("stream-drop=50", "stream 16 channels", "frames dropped"),
])
def test_selftest_names_the_check_each_fault_breaks(faults, first_failure, detail, tmp_path):
    report = tmp_path / "report.json"
    result = run("selftest", "0", "--quick", "--report", str(report), faults=faults, cards="17")
    assert result.returncode == 1, result.stdout + result.stderr
    lines = [l for l in result.stdout.splitlines() if l.strip().startswith("FAIL")]
    assert lines and first_failure in lines[0] and detail in lines[0], result.stdout
    assert "FAIL" in result.stdout.splitlines()[-1]
    written = json.loads(report.read_text())
    assert written["passed"] is False
    assert [c["name"] for c in written["cards"][0]["checks"] if c["result"] == "FAIL"][0] == first_failure


def test_selftest_of_a_card_pulled_midway_fails_and_says_the_card_is_gone():
    # Pulled once the card is open and identified, somewhere in the checks.
    result = run("selftest", "0", "--quick", faults="unplug-after=1500", cards="17")
    assert result.returncode == 1, result.stdout + result.stderr
    assert "PASS  identity serial" in result.stdout
    fails = [l for l in result.stdout.splitlines() if l.strip().startswith("FAIL")]
    assert fails and all("limit: the card answers" in l for l in fails), result.stdout
    assert "card slot not open" in fails[-1]


def test_selftest_of_a_line_tests_every_card_and_always_reports(tmp_path):
    # Card 0 is pulled while it opens: it fails, and the other card, which then answers a
    # slot lower, is still tested; the report is whole, with figures and their units.
    report = tmp_path / "report.json"
    result = run("selftest", "0", "1", "--quick", "--report", str(report), faults="0/unplug-after=100", cards="6,17")
    assert result.returncode == 3, result.stdout + result.stderr
    written = json.loads(report.read_text())
    assert written["program_version"].startswith("orbentix ") and re.fullmatch(r"\d{4}-.*Z", written["time_utc"])
    missing, tested = written["cards"]
    assert missing["slot"] == 0 and missing["passed"] is False and missing["checks"][0]["result"] == "FAIL"
    assert tested["slot"] == 1 and tested["found_in_slot"] == 0 and tested["card_type"] == 17 and tested["passed"]
    loop = next(c for c in tested["checks"] if c["name"].startswith("ao0->ai0"))
    assert loop["value"]["unit"] == "V" and abs(loop["value"]["number"] + 9) < 0.01 and loop["limit"]["unit"] == "V"
    assert not (tmp_path / "report.json.part").exists()


def test_selftest_of_an_unknown_card_says_why_it_skips():
    result = run("selftest", "0", "--quick", cards="18")
    assert "SKIP  ttl                      the card's front-end type is unknown: its channels cannot be placed" in result.stdout


@pytest.mark.parametrize("args,cards,words", [
    (["frobnicate"], None, "frobnicate"),
    (["read", "0"], None, "--channels"),
    (["read", "0", "--channels", "0-99"], "6", "0..11"),
    (["read", "0", "--channels", "3-1"], "6", "reversed"),
    (["ao", "0", "7", "1.0"], "6", "D/A output 7 does not exist"),
    (["ao", "0", "1", "12"], "6", "12"),
    (["ao", "0", "1", "nan"], "6", "is not a number from -10 to 10"),
    (["--sim-cards", "6,x", "list"], None, "not a list of card types"),
    (["selftest", "0", "--report", "/proc/no/such/dir/r.json"], "6", "cannot be written"),
    (["ttl", "0", "write", "1", "0x1FF"], "6", "0x1FF is wider than port 1's 4 lines"),
    (["uart", "0", "--baud", "1", "--send", "x"], "6", "--baud 1: the card's UART cannot run at that rate"),
    (["read", "0", "--channels", "8-9", "--diff"], "1", "channel 9 cannot be read differentially"),
    (["read", "0", "--channels", "0", "--diff"], "3", "channel 0 cannot be read differentially"),
])
def test_bad_arguments_exit_2_with_one_line(args, cards, words):
    result = run(*args, cards=cards)
    assert result.returncode == 2, result.stdout + result.stderr
    assert words in one_error_line(result)


def test_missing_cards_exit_3():
    result = run("list", cards="")
    assert result.returncode == 3 and "no card found" in one_error_line(result)
    result = run("info", "5", cards="6")
    assert result.returncode == 3 and "no card in slot 5" in one_error_line(result)


def test_help_and_version_on_standard_output():
    result = run("--help")
    assert result.returncode == 0 and result.stderr == ""
    for name in ("ORBENTIX_SIM_CARDS", "ORBENTIX_SIM_FAULTS", "ORBENTIX_DATA_DIR", "selftest", "Exit codes"):
        assert name in result.stdout
    result = run("--version")
    assert result.returncode == 0 and result.stdout.startswith("orbentix ")


def test_sim_reset_brings_back_the_factory_image(tmp_path):
    data, backup = tmp_path / "data", tmp_path / "backup"
    result = run("sim", "backup", str(backup), cards="6,17", data=data)
    assert result.returncode == 0 and result.stdout.startswith("2 EEPROM images copied"), result.stderr
    serial = json.loads(run("list", "--json", cards="6,17", data=data).stdout)["cards"][0]["serial"]
    image = data / "sim-eeprom" / f"card-{serial}.eeprom"
    factory = (backup / image.name).read_bytes()
    assert factory == image.read_bytes()

    def change_a_byte():
        # "ORBXEEP1", the 8192 bytes, their CRC-32: a valid image with a byte of the user area changed.
        body = bytearray(factory[8:8 + 8192])
        body[0x1900] ^= 0x5A
        image.write_bytes(factory[:8] + bytes(body) + zlib.crc32(body).to_bytes(4, "little"))

    for args in (["sim", "reset", serial], ["sim", "reset", "--all"]):
        change_a_byte()
        result = run(*args, cards="6,17", data=data)
        assert result.returncode == 0, result.stderr
        assert image.read_bytes() == factory, args
    result = run("sim", "reset", "0000-K9X-0000-0-0000", cards="6,17", data=data)
    assert result.returncode == 3 and "no simulated card has the serial" in one_error_line(result)
    result = run("sim", "backup", "/proc/no/such/dir", cards="6,17", data=data)
    assert result.returncode == 2 and "cannot be copied" in one_error_line(result)
    # An older backup is not replaced unseen; a line may back up twice.
    result = run("sim", "backup", str(backup), cards="6,17", data=data)
    assert result.returncode == 2 and "already holds files" in one_error_line(result)
    result = run("sim", "backup", str(tmp_path / "b2"), "sim", "backup", str(backup), "--overwrite",
                 cards="6,17", data=data)
    assert result.returncode == 0 and result.stdout.count("EEPROM images copied") == 2, result.stderr
