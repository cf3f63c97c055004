#!/usr/bin/python3
"""A simulated type-7 card at its top rate (2 channels at 3 MHz) streamed through the Python
package orbentix, as a user's script would: codes read block by block, each block turned into
volts with Stream.to_volts, and every scan checked against the card's test pattern (column k
carries channel k; the 12-bit sample index starts at 0 and goes up by one a scan in every
column, across blocks too). Reports the scans received against those the card's rate makes in
the time streamed, scans lost and misrouted, frames the driver dropped, the process's CPU and
the reading thread's own against the time streamed (the simulated card runs inside the process,
so the process's CPU includes the card's generator thread), and the wall-clock time to_volts
and the check took (more than their CPU when other programs load the machine). Most of
to_volts' time is the kernel handing the new array its pages (counted as page faults), which
a virtual machine makes dear; the gathers from the volts tables are a tenth of it.

Exits 1 when a scan was lost or misrouted, a frame dropped, the stream broke off or stalled, or
fewer than 95 % of the scans the rate makes arrived.

    bench/python_stream_bench.py [SECONDS]  default 30, or ORBENTIX_BENCH_SECONDS
    ORBENTIX_LIBRARY                        the library (default: the package's own search, which
                                            takes build/release, then build/test)
    ORBENTIX_SIM_FAULTS                     faults put into the simulated card (README)
"""

import os
import resource
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
CHANNELS, RATE = [0, 1], 3_000_000
# A read asks for this much of the stream: short enough to see a break early, long enough that
# the per-call cost of Python and numpy stays small against the data.
BLOCK_SECONDS = 0.05
# A read that brings nothing for this long is a stalled stream.
STALL_SECONDS = 5.0
LEAST_SHARE = 0.95


class PatternCheck:
    """The test pattern, scan after scan: column k's word is channel k << 12 | index, the index
    one up on the scan before (from 0) in the first column and the same in the others."""

    def __init__(self, channels):
        self.channels = np.array(channels, dtype=np.uint16)
        # uint16 throughout: differences wrap, and only their low 12 bits are looked at.
        self.last = np.array([0xFFFF], dtype=np.uint16)  # the first scan must be index 0
        self.scans = 0
        self.lost = 0        # scans missing, as far as 12 bits of index tell
        self.gaps = 0        # places where scans went missing
        self.misrouted = 0   # scans with a word of another channel or of another scan

    def feed(self, codes: np.ndarray) -> None:
        if len(codes) == 0:
            return
        index = codes & 0xFFF
        wrong = (codes >> 12) != self.channels
        wrong |= index != index[:, :1]
        if wrong.any():
            self.misrouted += int(np.count_nonzero(wrong.any(axis=1)))
        skipped = np.diff(index[:, 0], prepend=self.last)
        skipped -= 1
        skipped &= 0xFFF
        if skipped.any():
            self.gaps += int(np.count_nonzero(skipped))
            self.lost += int(skipped.sum(dtype=np.int64))
        self.last = index[-1:, 0].copy()
        self.scans += len(codes)


def stream(orbentix, seconds):
    """Streams for `seconds` and returns what was counted."""
    pattern = PatternCheck(CHANNELS)
    r = {"broke": None, "stalled": False, "volts_seconds": 0.0, "check_seconds": 0.0, "volts_faults": 0, "blocks": 0}
    with orbentix.open(0) as card:
        card.set_test_pattern(True)
        with card.stream(channels=CHANNELS, rate=RATE, codes=True) as s:
            block = max(1, int(s.real_rate * BLOCK_SECONDS))
            wall, cpu, thread = time.perf_counter(), time.process_time(), time.thread_time()

            def take(codes):
                faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
                began = time.perf_counter()
                s.to_volts(codes)
                converted = time.perf_counter()
                r["volts_faults"] += resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
                r["blocks"] += 1
                pattern.feed(codes)
                r["volts_seconds"] += converted - began
                r["check_seconds"] += time.perf_counter() - converted

            try:
                while time.perf_counter() - wall < seconds:
                    codes = s.read(block, timeout=STALL_SECONDS)
                    take(codes)
                    if len(codes) == 0:
                        r["stalled"] = True
                        break
            except orbentix.OrbentixError as error:
                r["broke"] = str(error)
                if error.data is not None:
                    take(error.data)
            r["seconds"] = time.perf_counter() - wall
            r["process_cpu"] = time.process_time() - cpu
            r["thread_cpu"] = time.thread_time() - thread
            try:
                r["dropped"] = s.dropped
            except orbentix.OrbentixError as error:
                r["dropped"] = None
                r["broke"] = r["broke"] or str(error)
            r["real_rate"] = s.real_rate
            r["name"] = f"{card.info.card_name} (serial {card.info.serial})"
    r.update(scans=pattern.scans, lost=pattern.lost, gaps=pattern.gaps, misrouted=pattern.misrouted)
    return r


def problems_of(r):
    problems = []
    expected = r["real_rate"] * r["seconds"]
    if r["broke"]:
        problems.append(f"the stream broke off: {r['broke']}")
    if r["stalled"]:
        problems.append(f"no scan came for {STALL_SECONDS:g} s")
    if r["lost"]:
        problems.append(f"{r['lost']} scans lost in {r['gaps']} gaps")
    if r["misrouted"]:
        problems.append(f"{r['misrouted']} scans misrouted")
    if r["dropped"] is None or r["dropped"]:
        problems.append(f"{'unknown' if r['dropped'] is None else r['dropped']} frames dropped by the driver")
    if r["scans"] < LEAST_SHARE * expected:
        problems.append(f"{r['scans']} scans, fewer than {100 * LEAST_SHARE:.0f} % of the {expected:.0f} "
                        f"that {r['real_rate']:.0f} Hz makes in {r['seconds']:.2f} s")
    return problems


def main():
    seconds = float(sys.argv[1] if len(sys.argv) > 1 else os.environ.get("ORBENTIX_BENCH_SECONDS", "30"))
    sys.path.insert(0, str(ROOT / "python"))
    import orbentix

    print(f"orbentix (Python), type 7, channels {CHANNELS} at {RATE} Hz, {seconds:g} s, codes to volts "
          f"a block; load {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    with tempfile.TemporaryDirectory(prefix="python-stream-bench-") as folder:
        # The simulated card keeps its EEPROM image here, away from the user's own.
        os.environ["ORBENTIX_DATA_DIR"] = str(Path(folder) / "data")
        os.environ["ORBENTIX_CONFIG_DIR"] = str(Path(folder) / "config")
        try:
            orbentix.use_simulated_cards("7")
        except (ValueError, OSError) as error:  # a bad ORBENTIX_SIM_* variable, no library
            print(error, file=sys.stderr)
            return 2
        print(f"library {orbentix._native.lib()._name}")
        try:
            r = stream(orbentix, seconds)
        except orbentix.OrbentixError as error:  # no card, or one that will not stream
            print(f"  FAILED: {error}")
            return 1
    took = r["seconds"]
    expected = r["real_rate"] * took
    print(f"card        {r['name']}, {r['real_rate']:.0f} scans/s a channel")
    print(f"streamed    {took:.2f} s")
    print(f"scans       {r['scans']} of {expected:.0f} expected ({100 * r['scans'] / expected:.2f} %), "
          f"{r['scans'] / took:.0f} scans/s")
    print(f"lost        {r['lost']} scans in {r['gaps']} gaps")
    print(f"misrouted   {r['misrouted']} scans")
    print(f"dropped     {'unknown' if r['dropped'] is None else r['dropped']} frames (driver)")
    print(f"process cpu {r['process_cpu']:.2f} s, {100 * r['process_cpu'] / took:.1f} % of a core "
          "(with the simulated card's threads)")
    print(f"reader cpu  {r['thread_cpu']:.2f} s, {100 * r['thread_cpu'] / took:.1f} % of a core (main thread)")
    print(f"to_volts    {r['volts_seconds']:.2f} s (wall clock), "
          f"{100 * r['volts_seconds'] / took:.1f} % of the time streamed, "
          f"{r['volts_faults'] / max(r['blocks'], 1):.0f} page faults a block (its new array's pages)")
    print(f"check       {r['check_seconds']:.2f} s (wall clock), "
          f"{100 * r['check_seconds'] / took:.1f} % of the time streamed")
    problems = problems_of(r)
    for problem in problems:
        print(f"  FAILED: {problem}")
    print(f"load {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
