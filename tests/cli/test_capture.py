"""Session captures through the tool: a session of a simulated card captured and replayed prints
and records the same; the committed captures (tests/data/captures: made on Linux, under wine,
and of the card's driver under wine) replay to what they printed; a capture that cannot be
replayed or made stops the tool with one sentence; a program that asks otherwise than its
capture is told where.

The program is named by ORBENTIX_CLI (with wine before it where it needs one); the files go to
ORBENTIX_DATA_DIR (the temporary data directory the test runs in)."""

import json
import os
import shlex
import subprocess
from pathlib import Path

import pytest

CLI = shlex.split(os.environ["ORBENTIX_CLI"])
DATA = Path(os.environ["ORBENTIX_DATA_DIR"])
CAPTURES = Path(__file__).resolve().parents[1] / "data" / "captures"
FIXTURES = ["linux-sim", "wine-sim", "wine-driver"]


def run(*args, env=None):
    environment = dict(os.environ)
    for name in ("ORBENTIX_CAPTURE", "ORBENTIX_REPLAY", "ORBENTIX_SIM_FAULTS"):
        environment.pop(name, None)
    environment.update(env or {})
    return subprocess.run([*CLI, *map(str, args)], capture_output=True, text=True, env=environment, timeout=120)


def session(fixture, csv):
    """The fixture's command line, its stream going to `csv`."""
    return [word.replace("@CSV@", str(csv)) for word in shlex.split((CAPTURES / fixture / "args").read_text())]


def recorded(csv):
    """A recording's lines but what it says of its own making (its start, the program's version)."""
    lines = csv.read_text().splitlines()
    return [line for line in lines if not line.startswith(("# start_time_utc:", "# program_version:"))]


def replay_of(name, data):
    path = DATA / name
    path.write_bytes(data)
    return {"ORBENTIX_REPLAY": str(path)}


def header_end(data):
    """Where the records begin: after the magic, version, systems, start and program version."""
    return 22 + int.from_bytes(data[20:22], "little")


def naming(file, variable, option, by):
    """The tool's options and environment that name `file` by the option or the variable."""
    return ([option, file], {}) if by == "option" else ([], {variable: str(file)})


@pytest.mark.parametrize("capture_by, replay_by", [("option", "variable"), ("variable", "option")])
def test_a_captured_session_replays_to_the_same_output(capture_by, replay_by):
    file = DATA / f"session-{capture_by}.otc"
    options, env = naming(file, "ORBENTIX_CAPTURE", "--capture", capture_by)
    made = run(*options, *session("linux-sim", DATA / "made.csv"), env=env)
    assert made.returncode == 0, made.stderr

    options, env = naming(file, "ORBENTIX_REPLAY", "--replay", replay_by)
    replayed = run(*options, *session("linux-sim", DATA / "replayed.csv"), env=env)
    assert replayed.returncode == 0, replayed.stderr
    assert "[REPLAY]" not in replayed.stderr
    assert replayed.stdout == made.stdout
    assert replayed.stdout.startswith("simulated cards")
    assert recorded(DATA / "replayed.csv") == recorded(DATA / "made.csv")
    assert len(recorded(DATA / "made.csv")) > 100


@pytest.mark.parametrize("fixture", FIXTURES)
def test_committed_captures_replay_to_what_they_printed(fixture):
    folder = CAPTURES / fixture
    csv = DATA / f"{fixture}.csv"
    result = run("--replay", folder / "session.otc", *session(fixture, csv))
    assert "[REPLAY]" not in result.stderr
    assert result.returncode == int((folder / "exit").read_text()), result.stderr
    assert result.stdout == (folder / "stdout.txt").read_text()
    if (folder / "stream.csv").exists():
        assert recorded(csv) == (folder / "stream.csv").read_text().splitlines()
    # A capture of the driver replays as the driver, one of simulated cards as those.
    assert result.stdout.startswith("cards on the card's driver" if "driver" in fixture else "simulated cards")


def test_a_capture_replays_whatever_program_version_made_it():
    good = (CAPTURES / "linux-sim" / "session.otc").read_bytes()
    program = b"orbentix 0.1.0-a-much-older-one"
    older = good[:20] + len(program).to_bytes(2, "little") + program + good[header_end(good):]
    csv = DATA / "older.csv"
    result = run(*session("linux-sim", csv), env=replay_of("older.otc", older))
    assert result.returncode == 0, result.stderr
    assert result.stdout == (CAPTURES / "linux-sim" / "stdout.txt").read_text()
    assert recorded(csv) == (CAPTURES / "linux-sim" / "stream.csv").read_text().splitlines()


GOOD = (CAPTURES / "linux-sim" / "session.otc").read_bytes()
REFUSED = {
    "cut short": ([], lambda: replay_of("cut.otc", GOOD[:-1]), "cannot be replayed: it is cut short ("),
    "no capture": ([], lambda: replay_of("zip.otc", b"PK\x03\x04" + GOOD[4:]),
                   "cannot be replayed: it is no session capture"),
    "newer format": ([], lambda: replay_of("v2.otc", GOOD[:8] + b"\x02\x00" + GOOD[10:]),
                     "cannot be replayed: it is of format version 2, newer than this program reads"),
    "a damaged length": ([], lambda: replay_of("long.otc", GOOD[:header_end(GOOD)] + b"\x04\xff\xff\xff\xff\x0f" +
                                               GOOD[header_end(GOOD):]),
                         "cannot be replayed: it is damaged (the record at byte"),
    "both variables": ([], lambda: {"ORBENTIX_CAPTURE": str(DATA / "both.otc"),
                                    "ORBENTIX_REPLAY": str(CAPTURES / "linux-sim" / "session.otc")},
                       "ORBENTIX_CAPTURE and ORBENTIX_REPLAY are both set"),
    "both options": (["--capture", DATA / "both.otc", "--replay", CAPTURES / "linux-sim" / "session.otc"], dict,
                     "--capture excludes --replay"),
    "an unwritable capture": (["--capture", DATA / "no such folder" / "s.otc"], dict,
                              "cannot be written: No such file or directory"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_what_cannot_be_replayed_or_captured_stops_the_tool(case):
    options, env, sentence = REFUSED[case]
    result = run(*options, "--sim-cards", "6", "list", env=env())
    assert result.returncode == 2, result.stderr
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("orbentix: ") and sentence in lines[0], result.stderr
    assert result.stdout == ""


def test_a_program_that_asks_otherwise_is_told_where():
    # The capture read single values of channels 0-5 after `info`; this asks channel 7 at once.
    result = run("--replay", CAPTURES / "linux-sim" / "session.otc", "--sim-cards", "6", "read", "0", "--channels", "7")
    assert result.returncode != 0
    told = [line for line in result.stderr.splitlines() if line.startswith("[REPLAY]")]
    assert len(told) == 1, result.stderr
    assert told[0].startswith("[REPLAY] the program asks control 0x")
    assert " where the capture holds control 0x" in told[0] and told[0].endswith("; the call fails")


def test_cards_of_a_driver_capture_are_listed_by_their_device_path():
    capture = DATA / "listing.otc"
    made = run("--sim-cards", "6,17", "--capture", capture, "list", "--json")
    assert made.returncode == 0, made.stderr
    assert '"simulated": true' in made.stdout and '"device_path"' not in made.stdout
    # The same calls, told as the card's driver's: the header's byte of the device system.
    data = bytearray(capture.read_bytes())
    assert data[11] == 1
    data[11] = 2
    listing = run("list", "--json", env=replay_of("listing-driver.otc", bytes(data)))
    assert listing.returncode == 0, listing.stderr
    facts = json.loads(listing.stdout)
    assert facts["simulated"] is False
    for card in facts["cards"]:
        assert card["device_path"].startswith("\\\\?\\usb#vid_"), card
        assert card["location"] == "USB card on the card's driver"
    text = run("list", env=replay_of("listing-driver.otc", bytes(data)))
    assert text.returncode == 0 and text.stdout.startswith("cards on the card's driver\n"), text.stderr
    assert text.stdout.count("  path     \\\\?\\usb#vid_") == 2 and "simulated" not in text.stdout
