"""Recordings of a simulated card's test pattern, read back with h5py (a 16-bit and the 24-bit
card) and with the csv module (the 24-bit card): every scan present and in order, volts
consistent with the codes, the counters and TTL line beside them, the facts.

The writer program (which reads its file back itself before it exits 0) is named by
ORBENTIX_RECORDING_WRITER; the files go to ORBENTIX_DATA_DIR (the temporary data directory the
test runs in)."""

import csv
import os
import re
import subprocess
from pathlib import Path

import h5py
import numpy as np
import pytest

CARDS = {
    6: dict(bits=16, channels=[0, 5, 6, 11], rate=10000.0, ttl_lines=[3]),
    15: dict(bits=24, channels=[0, 1, 2, 3], rate=48000.0, ttl_lines=[]),
}
COUNTERS = 2
SECONDS = 2


def record(card_type, file_format, suffix):
    path = Path(os.environ["ORBENTIX_DATA_DIR"]) / f"pattern-{card_type}.{suffix}"
    subprocess.run([os.environ["ORBENTIX_RECORDING_WRITER"], str(card_type), file_format, str(path)],
                   check=True, timeout=60)
    return path


@pytest.fixture(scope="module", params=[6, 15], ids=["16-bit", "24-bit"])
def hdf5(request):
    path = record(request.param, "hdf5", "h5")
    with h5py.File(path, "r") as f:
        yield CARDS[request.param] | {"type": request.param}, f


@pytest.fixture(scope="module")
def csv_file():
    card_type = 15
    path = record(card_type, "csv", "csv")
    facts, lines = {}, []
    with open(path, newline="") as f:
        for line in f:
            if line.startswith("# "):
                name, _, value = line[2:].rstrip("\n").partition(": ")
                facts[name] = value
            else:
                lines.append(line)
    return CARDS[card_type] | {"type": card_type}, facts, list(csv.reader(lines))


def numbers(text):
    return np.array([float(x) for x in text.split(",")]) if text else np.array([])


# The pattern: 16-bit code = channel << 12 | sample index (12 bits); 24-bit code = channel << 16 |
# sample index (16 bits), the high word the channel.
def pattern_fields(bits):
    shift = 12 if bits == 16 else 16
    return shift, (1 << shift) - 1


def volts_of(codes, facts, bits):
    """Volts of codes (scans x channels) by the rules of units/volts.h: as measured, the
    card's amplification recorded as each channel's scale."""
    codes = codes.astype(np.int64)
    if bits == 16:
        lsb = np.asarray(facts["lsb_volts"]) + np.asarray(facts["lsb_corrections"])
        return (codes * lsb - 32768 * lsb + np.asarray(facts["offsets"])) * np.asarray(facts["scales"])
    # Two's complement in 24 bits, ±10 V; single precision before the scale.
    raw = (codes & 0x7FFFFF) * 10 / 8388607 - np.where(codes & 0x800000, 10.0, 0.0)
    raw = raw.astype(np.float32).astype(np.float64)
    return (raw + np.asarray(facts["offsets"])) * np.asarray(facts["scales"])


def tolerance(bits):
    # A tenth of a code step: a neighbouring code fails, float32 rounding passes.
    return 20 / 2**bits / 10


def test_every_scan_is_present_in_order(hdf5):
    card, f = hdf5
    codes = f["ad/codes"][:]
    assert codes.dtype == (np.uint16 if card["bits"] == 16 else np.uint32)
    assert codes.shape[1] == len(card["channels"])
    # Two seconds, give or take the start and the last fetch.
    assert codes.shape[0] > 0.75 * SECONDS * card["rate"]
    assert codes.shape[0] == f.attrs["scans_ad"]
    shift, mask = pattern_fields(card["bits"])
    assert np.all(codes >> shift == np.array(card["channels"]))
    # Each channel's sample index counts on by one from scan to scan.
    index = (codes & mask).astype(np.int64)
    assert np.all(np.diff(index, axis=0) % (mask + 1) == 1)


def test_volts_follow_the_codes(hdf5):
    card, f = hdf5
    volts = f["ad/volts"][:]
    codes = f["ad/codes"][:]
    assert volts.dtype == np.float32 and volts.shape == codes.shape
    expected = volts_of(codes, f.attrs, card["bits"])
    assert np.allclose(volts, expected, rtol=0, atol=tolerance(card["bits"]))


def test_counters_and_ttl_lines_travel_with_the_scans(hdf5):
    card, f = hdf5
    counters = f["counters"][:]
    assert counters.dtype == np.uint32 and counters.shape[1] == COUNTERS
    assert counters.shape[0] == f.attrs["scans_counters"] > 0.75 * SECONDS * card["rate"]
    # Both counters count frames: up by one each scan, equal to each other.
    assert np.all(np.diff(counters[:, 0].astype(np.int64)) == 1)
    assert np.array_equal(counters[:, 0], counters[:, 1])
    # TTL line L carries bit L of the frame index.
    samples = 0
    for line in card["ttl_lines"]:
        ttl = f[f"ttl/line_{line}"][:]
        n = min(len(ttl), len(counters))
        assert n > 0.75 * SECONDS * card["rate"]
        assert np.array_equal(ttl[:n], (counters[:n, 0] >> line) & 1)
        samples += len(ttl)
    assert f.attrs["samples_ttl"] == samples


def test_facts_at_both_ends(hdf5):
    card, f = hdf5
    a = f.attrs
    n = len(card["channels"])
    assert isinstance(a["card_name"], str) and a["card_name"]
    assert isinstance(a["serial"], str) and a["serial"].count("-") >= 1
    assert a["card_type"] == card["type"]
    assert a["ad_code_bits"] == card["bits"]
    assert re.fullmatch(r"\d+\.\d+\.\d+", a["firmware"])
    assert a["rate_asked_hz"] == card["rate"]
    assert a["rate_effective_hz"] > 0
    assert list(a["channels"]) == card["channels"]
    assert list(a["gains"]) == [0] * n and list(a["ranges"]) == [1] * n and list(a["modes"]) == [0] * n
    for name in ("lsb_volts", "lsb_corrections", "offsets", "scales", "min_volts", "max_volts"):
        assert len(a[name]) == n, name
    assert a["counters"] == COUNTERS and list(a["ttl_lines"]) == card["ttl_lines"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", a["start_time_utc"])
    assert a["program_version"] == "record_test_pattern"
    assert a["end_reason"] == "stop"
    assert a["scans_lost"] == 0
    assert a["complete"] == True  # noqa: E712 - numpy bool
    assert isinstance(a["complete"], np.bool_)


def test_csv_holds_every_scan_at_its_time(csv_file):
    card, facts, rows = csv_file
    header, rows = rows[0], rows[1:]
    assert header == ["time_s"] + [f"ch{c}_V" for c in card["channels"]]
    assert len(rows) == int(facts["scans_ad"]) > 0.75 * SECONDS * card["rate"]
    assert all(len(row) == len(header) for row in rows)
    rate = float(facts["rate_effective_hz"])
    assert rate > 0 and float(facts["rate_asked_hz"]) == card["rate"]
    # A row's time is its scan's place in the stream: shortest round-trip text, so exact.
    assert [float(row[0]) for row in rows] == [i / rate for i in range(len(rows))]


def test_csv_volts_follow_the_pattern(csv_file):
    card, facts, rows = csv_file
    volts = np.array([[float(v) for v in row[1:]] for row in rows[1:]])
    scales = {name: numbers(facts[name]) for name in
              ("gains", "ranges", "lsb_volts", "lsb_corrections", "offsets", "scales", "min_volts", "max_volts")}
    assert list(numbers(facts["channels"])) == card["channels"]
    shift, mask = pattern_fields(card["bits"])
    # Every code of each channel's field; the first row's volts say where its index starts,
    # each later row must be the next code.
    every = np.array(card["channels"]) << shift | np.arange(mask + 1)[:, None]
    candidates = volts_of(every, scales, card["bits"])
    start = np.argmin(np.abs(candidates - volts[0]), axis=0)
    index = (start + np.arange(len(volts))[:, None]) % (mask + 1)
    expected = np.take_along_axis(candidates, index, axis=0)
    assert np.allclose(volts, expected, rtol=0, atol=tolerance(card["bits"]))


def test_csv_facts_at_both_ends(csv_file):
    card, facts, _ = csv_file
    assert int(facts["card_type"]) == card["type"] and int(facts["ad_code_bits"]) == card["bits"]
    assert facts["card_name"] and facts["serial"].count("-") >= 1
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", facts["start_time_utc"])
    assert facts["program_version"] == "record_test_pattern"
    # CSV keeps the A/D scans only.
    # The counters and the TTL line are not in it, and it says so.
    assert "scans_counters" not in facts and "samples_ttl" not in facts and "TTL lines" in facts["not_held"]
    assert facts["end_reason"] == "stop" and facts["scans_lost"] == "0" and facts["complete"] == "true"
