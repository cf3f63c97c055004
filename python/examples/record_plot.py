#!/usr/bin/python3
"""Records two seconds of four A/D channels of a simulated type-6 card at 10 kHz and saves a plot
of the volts as a PNG: time in seconds across, volts up, one line per channel. On the simulated
card, input 0 carries D/A output 0 (set to 2.5 V here), input 4 a 5 V sine of 2 Hz, input 5 a
ramp from -8 to +8 V every 2 s, input 6 a steady -1 V.

From the source tree, after ./scripts/run has built the library (or with ORBENTIX_LIBRARY
naming liborbentix.so):

    python/examples/record_plot.py [PLOT.png]     default record.png in the current directory

It prints the file written and the number of scans recorded. Needs numpy and matplotlib.
"""

import os
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")  # files only: no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

# Run from the source tree, the package sits beside this folder.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import orbentix  # noqa: E402

CHANNELS = [0, 4, 5, 6]
RATE = 10_000
SECONDS = 2.0
OUTPUT_VOLTS = 2.5


def main() -> int:
    target = Path(sys.argv[1] if len(sys.argv) > 1 else "record.png")
    # A plot that cannot be saved is said before two seconds are recorded for it.
    folder = target.resolve().parent
    if target.is_dir() or not folder.is_dir() or not os.access(folder, os.W_OK):
        print(f"{target} cannot be written: no such folder, or not writable", file=sys.stderr)
        return 2
    orbentix.use_simulated_cards("6,17")
    with orbentix.open(0) as card:
        if card.info.da_channels > 0:
            card.analog_out[0].volts = OUTPUT_VOLTS
        else:
            print(f"{card.info.card_name} has no D/A outputs: output 0 stays as it is")
        with card.stream(channels=CHANNELS, rate=RATE) as s:
            wanted = int(SECONDS * s.real_rate)
            # The card delivers in real time: allow the recording's length and then some.
            volts = s.read(wanted, timeout=SECONDS + 5.0)
            rate = s.real_rate
        title = f"{card.info.card_name}, serial {card.info.serial}"
    if len(volts) < wanted:
        print(f"only {len(volts)} of {wanted} scans came in time", file=sys.stderr)
        return 1

    seconds = np.arange(len(volts)) / rate
    figure, axes = plt.subplots(figsize=(10, 5.5), layout="constrained")
    for column, channel in enumerate(CHANNELS):
        trace = volts[:, column]
        axes.plot(seconds, trace, linewidth=1.0,
                  label=f"channel {channel}: {trace.min():+.4f} .. {trace.max():+.4f} V")
    axes.set_xlim(0.0, seconds[-1])
    axes.set_xlabel("time (s)")
    axes.set_ylabel("volts (V)")
    axes.set_title(f"{title}: {len(volts)} scans at {rate:g} Hz")
    axes.grid(True, alpha=0.3)
    axes.margins(y=0.1)
    axes.legend(loc="best")
    figure.savefig(target, dpi=100)
    plt.close(figure)
    print(f"{target}: {len(volts)} scans")
    return 0


if __name__ == "__main__":
    sys.exit(main())
