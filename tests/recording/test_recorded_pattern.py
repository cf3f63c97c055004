"""A recording of a simulated card's test pattern, read back with h5py: every scan present and
in order, volts consistent with the codes, the counters and TTL line beside them, the facts.

The writer program is named by ORBENTIX_RECORDING_WRITER; the file goes to ORBENTIX_DATA_DIR
(the temporary data directory the test runs in)."""

import os
import re
import subprocess
from pathlib import Path

import h5py
import numpy as np
import pytest

CHANNELS = [0, 5, 6, 11]
TTL_LINE = 3


@pytest.fixture(scope="module")
def recording():
    path = Path(os.environ["ORBENTIX_DATA_DIR"]) / "pattern.h5"
    subprocess.run([os.environ["ORBENTIX_RECORDING_WRITER"], str(path)], check=True, timeout=60)
    with h5py.File(path, "r") as f:
        yield f


def test_every_scan_is_present_in_order(recording):
    codes = recording["ad/codes"][:]
    assert codes.dtype == np.uint16
    assert codes.shape[1] == len(CHANNELS)
    # A second at 10 kHz, give or take the start and the last fetch.
    assert codes.shape[0] > 5000
    assert codes.shape[0] == recording.attrs["scans_ad"]
    assert np.array_equal(codes[0] >> 12, CHANNELS)
    assert np.all(codes >> 12 == np.array(CHANNELS, dtype=np.uint16))
    # Each channel's sample index (12 bits) counts on by one from scan to scan.
    index = codes & 0xFFF
    assert np.all((np.diff(index.astype(np.int64), axis=0) % 4096) == 1)


def test_volts_follow_the_codes(recording):
    a = recording.attrs
    codes = recording["ad/codes"][:].astype(np.float64)
    volts = recording["ad/volts"][:]
    assert volts.dtype == np.float32 and volts.shape == codes.shape
    lsb = a["lsb_volts"] + a["lsb_corrections"]
    expected = ((codes - 32768) * lsb + a["offsets"]) * a["scales"]
    expected = np.minimum(np.maximum(expected, a["min_volts"]), a["max_volts"])
    assert np.allclose(volts, expected, rtol=0, atol=1e-5)


def test_counters_and_ttl_line_travel_with_the_scans(recording):
    counters = recording["counters"][:]
    assert counters.dtype == np.uint32 and counters.shape[1] == 2
    assert counters.shape[0] == recording.attrs["scans_counters"] > 5000
    # Both counters count frames: up by one each scan, equal to each other.
    assert np.all(np.diff(counters[:, 0].astype(np.int64)) == 1)
    assert np.array_equal(counters[:, 0], counters[:, 1])
    # TTL line L carries bit L of the frame index.
    ttl = recording[f"ttl/line_{TTL_LINE}"][:]
    assert len(ttl) == recording.attrs["samples_ttl"] > 5000
    n = min(len(ttl), len(counters))
    assert np.array_equal(ttl[:n], (counters[:n, 0] >> TTL_LINE) & 1)


def test_facts_at_both_ends(recording):
    a = recording.attrs
    assert isinstance(a["card_name"], str) and a["card_name"]
    assert isinstance(a["serial"], str) and a["serial"].count("-") >= 1
    assert a["card_type"] == 6
    assert re.fullmatch(r"\d+\.\d+\.\d+", a["firmware"])
    assert a["rate_asked_hz"] == 10000.0
    assert a["rate_effective_hz"] > 0
    assert list(a["channels"]) == CHANNELS
    assert list(a["gains"]) == [0] * 4 and list(a["ranges"]) == [1] * 4 and list(a["modes"]) == [0] * 4
    assert len(a["lsb_corrections"]) == 4
    assert a["counters"] == 2 and list(a["ttl_lines"]) == [TTL_LINE]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", a["start_time_utc"])
    assert a["program_version"] == "record_test_pattern"
    assert a["end_reason"] == "stop"
    assert a["scans_lost"] == 0
    assert a["complete"] == True  # noqa: E712 - numpy bool
    assert isinstance(a["complete"], np.bool_)
