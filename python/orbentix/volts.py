"""A/D codes in volts by the rules the test centre's window shows them with, on whole numpy
arrays; and the D/A code of a voltage."""

from __future__ import annotations

import math
import threading
from dataclasses import dataclass
from typing import Sequence

import numpy as np

__all__ = ["ChannelScale", "standard_scale", "VoltsConverter", "codes_to_volts", "output_code", "OUTPUT_STEP_VOLTS"]

# The D/A converters of every card: 16 bits, 32767 at 0 V, 3276.7 codes a volt.
OUTPUT_STEP_VOLTS = 10.0 / 32767


@dataclass(frozen=True)
class ChannelScale:
    """How one A/D channel's codes become volts (the defaults: bipolar ±10 V, no gain)."""

    channel: int = 0
    gain: int = 0          # 0..3; the gain the card is given
    range: int = 1         # 0 unipolar 0..10 V, 1 bipolar ±10 V
    mode: int = 0          # 0 ground-referenced, 1 differential
    lsb_volts: float = 20.0 / 65536
    offset: float = 0.0
    scale: float = 1.0
    min_volts: float = -10.0
    max_volts: float = 10.0
    lsb_correction: float = 0.0  # the card's stored step-size correction, volts


def standard_scale(card_type: int, channel: int, gain: int, range: int, mode: int,
                   lsb_correction: float = 0.0) -> ChannelScale:
    """A channel as the window sets it up: ±10 V over 16 bits, the gain dividing, a unipolar
    range shifted by 10 V and halved; the dual-converter cards (types 16 and 17) measure every
    channel over ±10.24 V at gain 1."""
    correction = float(np.float32(lsb_correction))
    if card_type in (16, 17):
        return ChannelScale(channel, 1, range, mode, (10.24 + 10.24) / 65536, 0.0, 1.0, -10.24, 10.24, correction)
    scale, offset = 1.0, 0.0
    if 1 <= gain <= 3:
        scale /= 1 << gain
    if range == 0:
        offset = 10.0
        scale /= 2
    return ChannelScale(channel, gain, range, mode, 20.0 / 65536, offset, scale, -10.0, 10.0, correction)


class VoltsConverter:
    """Volts of codes (scans × channels, one ChannelScale a column): the columns' figures worked
    out once, for a stream that converts block after block.

    16-bit codes are offset binary: (code × step − 32768 × step + offset) × scale, held to the
    channel's limits (a broken scale shows the lower limit). 24-bit codes are two's complement
    (0x7FFFFF is +10 V), taken in single precision before gain and range, as the card's stream
    display shows them.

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
        if is_24bit:
            factor = column(1.0 / (1 << s.gain) if 1 <= s.gain <= 3 else 1.0 for s in scales)
            unipolar = np.array([s.range == 0 for s in scales])
            self._offset = np.where(unipolar, 10.0, 0.0)
            self._factor = np.where(unipolar, factor / 2, factor)
        else:
            self._lsb = column(s.lsb_volts + s.lsb_correction for s in scales)
            self._zero = 32768 * self._lsb
            self._offset = column(s.offset for s in scales)
            self._scale = column(s.scale for s in scales)
            self._low = column(s.min_volts for s in scales)
            self._high = column(s.max_volts for s in scales)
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
            volts *= self._factor
            return volts.astype(np.float32).astype(dtype, copy=False)
        volts = (codes & 0xFFFFFF).astype(np.float64)
        volts *= self._lsb
        volts -= self._zero
        volts += self._offset
        volts *= self._scale
        volts = np.where(volts >= self._low, volts, self._low)  # NaN fails the comparison
        np.minimum(volts, self._high, out=volts)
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
