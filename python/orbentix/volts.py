"""A/D codes in volts at the input by the rules the test centre's window shows them with, on
whole numpy arrays; where a value stands against its channel's range; and the D/A code of a
voltage.

The card's converter is bipolar whatever range is chosen (the range reaches no control word):
the range only says which volts are expected, and a value outside them is given as measured,
never folded into them. The gain divides by the amplification the card really applies, which
the card tells (a card that switches the gain per group of six channels switches whole groups)."""

from __future__ import annotations

import math
import threading
from dataclasses import dataclass
from typing import Sequence

import numpy as np

__all__ = ["ChannelScale", "standard_scale", "VoltsConverter", "codes_to_volts", "output_code", "OUTPUT_STEP_VOLTS",
           "range_mark", "RangeWarning"]

# The D/A converters of every card: 16 bits, 32767 at 0 V, 3276.7 codes a volt.
OUTPUT_STEP_VOLTS = 10.0 / 32767


@dataclass(frozen=True)
class ChannelScale:
    """How one A/D channel's codes become volts at the input (the defaults: bipolar ±10 V, no
    gain)."""

    channel: int = 0
    gain: int = 0          # 0..3; the gain the card is given
    range: int = 1         # 0 unipolar 0..10 V, 1 bipolar ±10 V
    mode: int = 0          # 0 ground-referenced, 1 differential
    lsb_volts: float = 20.0 / 65536
    offset: float = 0.0
    scale: float = 1.0     # 1 / how many times the card amplifies the input
    min_volts: float = -10.0   # the range chosen, at the input
    max_volts: float = 10.0
    lsb_correction: float = 0.0  # the card's stored step-size correction, volts


def standard_scale(card_type: int, channel: int, gain: int, range: int, mode: int,
                   lsb_correction: float = 0.0, *, gain_factor: float | None = None) -> ChannelScale:
    """A channel as the programs set it up: ±10 V over 16 bits (the dual-converter cards, types
    16 and 17, ±10.24 V at gain 1), divided by `gain_factor`, the amplification the card
    applies (Card.scales asks the card; without it 2**gain, the dual converters 1); the range
    sets the limits only (unipolar: 0 V up)."""
    correction = float(np.float32(lsb_correction))
    span, lsb = 10.0, 20.0 / 65536
    if card_type in (16, 17):
        gain, span, lsb = 1, 10.24, (10.24 + 10.24) / 65536
    if gain_factor is None:
        gain_factor = 1.0 if card_type in (16, 17) else float(1 << (gain & 3))
    low = 0.0 if range == 0 else -span
    return ChannelScale(channel, gain, range, mode, lsb, 0.0, 1.0 / gain_factor, low, span, correction)


class RangeWarning(UserWarning):
    """A value given as measured lies outside its channel's range, or its converter was at an
    end of its span (the input beyond what it measures at this gain)."""


def range_mark(code: int, volts: float, scale: ChannelScale, is_24bit: bool) -> str:
    """Where a value stands: "" within its channel's range, else what is wrong with it."""
    bits = code & (0xFFFFFF if is_24bit else 0xFFFF)
    if bits in ((0x800000, 0x7FFFFF) if is_24bit else (0, 0xFFFF)):
        return "over range: the input is beyond the converter at this gain"
    where = f"the range {scale.min_volts:+.2f}..{scale.max_volts:+.2f} V"
    if volts < scale.min_volts:
        return f"below {where}"
    if volts > scale.max_volts:
        return f"above {where}"
    return ""


class VoltsConverter:
    """Volts of codes (scans × channels, one ChannelScale a column): the columns' figures worked
    out once, for a stream that converts block after block.

    16-bit codes are offset binary: (code × step − 32768 × step + offset) × scale, as measured
    (outside the channel's range too). 24-bit codes are two's complement (0x7FFFFF is +10 V),
    taken in single precision before the scale, as the card's stream display shows them.

    A stream's 16-bit codes (uint16) in float32 are looked up in a table of every code's volts
    per channel, worked out by the same rule: one gather a value instead of eight passes. Each
    column is gathered into a contiguous scratch row kept from block to block: gathered straight
    into the strided column, numpy would make (and the kernel fault in) a fresh temporary each
    time, which costs more than the gather."""

    def __init__(self, scales: Sequence[ChannelScale], is_24bit: bool):
        def column(values) -> np.ndarray:
            return np.array(list(values), dtype=np.float64)

        self.channels = len(scales)
        self.is_24bit = is_24bit
        self._offset = column(s.offset for s in scales)
        self._scale = column(s.scale for s in scales)
        if not is_24bit:
            self._lsb = column(s.lsb_volts + s.lsb_correction for s in scales)
            self._zero = 32768 * self._lsb
        self._tables: np.ndarray | None = None
        self._scratch = np.empty(0, dtype=np.float32)
        self._scratch_lock = threading.Lock()

    def __call__(self, codes: np.ndarray, dtype=np.float32) -> np.ndarray:
        codes = np.asarray(codes)
        if codes.ndim != 2 or codes.shape[1] != self.channels:
            raise ValueError(f"codes must be scans × {self.channels} channels, not {codes.shape}")
        if codes.dtype == np.uint16 and not self.is_24bit and np.dtype(dtype) == np.float32:
            return self._look_up(codes)
        return self._work_out(codes, dtype)

    def _look_up(self, codes: np.ndarray) -> np.ndarray:
        if self._tables is None:
            every = np.repeat(np.arange(65536, dtype=np.uint32)[:, None], self.channels, axis=1)
            self._tables = np.ascontiguousarray(self._work_out(every, np.float32).T)
        volts = np.empty(codes.shape, dtype=np.float32)
        with self._scratch_lock:
            if len(self._scratch) < len(codes):
                self._scratch = np.empty(len(codes), dtype=np.float32)
            row = self._scratch[:len(codes)]
            for k in range(self.channels):
                np.take(self._tables[k], codes[:, k], out=row)
                volts[:, k] = row
        return volts

    def _work_out(self, codes: np.ndarray, dtype) -> np.ndarray:
        if self.is_24bit:
            volts = (codes & 0x7FFFFF).astype(np.float64)
            volts *= 10.0
            volts /= 8388607.0
            volts -= np.where(codes & 0x800000, 10.0, 0.0)
            volts = volts.astype(np.float32).astype(np.float64)
            volts += self._offset
            volts *= self._scale
            return volts.astype(np.float32).astype(dtype, copy=False)
        volts = (codes & 0xFFFFFF).astype(np.float64)
        volts *= self._lsb
        volts -= self._zero
        volts += self._offset
        volts *= self._scale
        return volts.astype(dtype, copy=False)


def codes_to_volts(codes: np.ndarray, scales: Sequence[ChannelScale], is_24bit: bool,
                   dtype=np.float32) -> np.ndarray:
    """Volts of `codes` (scans × channels, one ChannelScale a column), in `dtype`; see
    VoltsConverter for the rules."""
    return VoltsConverter(scales, is_24bit)(codes, dtype)


def output_code(volts: float) -> int:
    """The D/A code of a voltage (-10..+10 V; rounded to the nearest code, ties to even)."""
    if not math.isfinite(volts) or not -10.0 <= volts <= 10.0:
        raise ValueError(f"{volts!r} V is outside the outputs' -10..+10 V")
    return round(volts * 3276.7) + 32767
