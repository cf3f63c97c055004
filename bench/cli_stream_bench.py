#!/usr/bin/python3
"""`orbentix stream` on a simulated type-7 card at its top rate (2 channels at 3 MHz), twice:
the scans read and dropped, then every scan into an HDF5 file. For each: scans, scans lost by
the recorder, frames the driver dropped, the process's CPU time (user + system of the child, as
the kernel counted it) against the time streamed, and the CPU of the tool's own threads from
its summary: the slot's measurement thread and the recorder's writer. The simulated card runs
inside the process, so the process's CPU includes the card's side.

Exits 1 when a run failed, lost a scan, dropped a frame, received fewer scans than the card's
rate makes, or its file holds other than the scans read.

    bench/cli_stream_bench.py [SECONDS]     default 60, or ORBENTIX_BENCH_SECONDS
    ORBENTIX_CLI                            the program (default build/release/src/cli/orbentix)
    ORBENTIX_BENCH_DIR                      where the file goes (default the system's temporary one)
"""

import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PROGRAM = os.environ.get("ORBENTIX_CLI", str(ROOT / "build/release/src/cli/orbentix"))
CHANNELS, RATE = "0,1", 3000000


def summary(stderr):
    return {m[1]: m[2] for m in re.finditer(r"^  (\S+(?: \S+)?)\s{2,}(.+)$", stderr, re.M)}


def seconds_of(text):
    """ "1.23 s" -> 1.23; None for "unknown"."""
    match = re.match(r"([\d.]+) s", text or "")
    return float(match[1]) if match else None


def stream(home, seconds, output):
    env = dict(os.environ, ORBENTIX_SIM_CARDS="7", ORBENTIX_DATA_DIR=str(home / "data"),
               ORBENTIX_CONFIG_DIR=str(home / "config"))
    args = [PROGRAM, "stream", "0", "--channels", CHANNELS, "--rate", str(RATE), "--seconds", str(seconds)]
    if output:
        args += ["--output", str(output)]
    child = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    stderr = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    told = summary(stderr)
    problems = []
    if child.returncode != 0:
        problems.append(f"exit {child.returncode}: {stderr.strip().splitlines()[-1] if stderr.strip() else ''}")
    scans = int(told.get("a/d scans", 0))
    took = float(told.get("seconds", "0"))
    effective = float(re.match(r"([\d.]+)", told.get("rate", "0"))[1])
    lost = int(told.get("recorder lost", "0 ").split()[0])
    dropped = int(told.get("driver dropped", "0 ").split()[0])
    if lost:
        problems.append(f"{lost} scans lost by the recorder")
    if dropped:
        problems.append(f"{dropped} frames dropped by the driver")
    # The last fraction of a second may still wait in the buffers when the time is up.
    if scans < effective * (took - 0.5):
        problems.append(f"{scans} scans, fewer than {effective:.0f} Hz makes in {took:.1f} s")
    if output and not output.exists():
        problems.append("no file")
    elif output:
        import h5py  # Debian's python3-h5py

        with h5py.File(output, "r") as f:
            if not (f.attrs["scans_ad"] == len(f["ad/codes"]) == scans and f.attrs["complete"]):
                problems.append(f"the file holds {len(f['ad/codes'])} scans of {scans} read")
        output.unlink()
    return {
        "scans": scans, "seconds": took, "lost": lost, "dropped": dropped,
        "process_cpu": usage.ru_utime + usage.ru_stime,
        "measurement_cpu": seconds_of(told.get("measurement cpu")),
        "writer_cpu": seconds_of(told.get("writer cpu")),
        "problems": problems,
    }


def cpu_text(value, took):
    return "unknown" if value is None else f"{value:7.2f} s {100 * value / took:5.1f} %"


def main():
    seconds = float(sys.argv[1] if len(sys.argv) > 1 else os.environ.get("ORBENTIX_BENCH_SECONDS", "60"))
    base = os.environ.get("ORBENTIX_BENCH_DIR")
    print(f"orbentix stream, type 7, channels {CHANNELS} at {RATE} Hz, {seconds:g} s a run; "
          f"load {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(f"{'run':<9} {'scans':>11} {'scans/s':>9} {'lost':>5} {'dropped':>7}  {'process cpu':>17}  "
          f"{'measurement cpu':>17}  {'writer cpu':>17}")
    failed = False
    with tempfile.TemporaryDirectory(prefix="cli-stream-bench-", dir=base) as folder:
        home = Path(folder)
        (home / "data").mkdir()
        (home / "config").mkdir()
        for name, output in (("dropped", None), ("hdf5", home / "bench.h5")):
            r = stream(home, seconds, output)
            took = r["seconds"] or 1.0
            print(f"{name:<9} {r['scans']:>11} {r['scans'] / took:>9.0f} {r['lost']:>5} {r['dropped']:>7}  "
                  f"{cpu_text(r['process_cpu'], took):>17}  {cpu_text(r['measurement_cpu'], took):>17}  "
                  f"{'-' if output is None else cpu_text(r['writer_cpu'], took):>17}")
            for problem in r["problems"]:
                print(f"  FAILED: {problem}")
            failed = failed or bool(r["problems"])
    print(f"load {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
