"""An acquisition's streams read as numpy arrays: A/D scans in volts (or codes), counter scans
and TTL line samples."""

from __future__ import annotations

import ctypes
import math
import time
from typing import Iterator, Protocol, Sequence

import numpy as np

from . import _args, _native
from ._native import STREAM_AD, STREAM_COUNTERS, OrbentixError, Status, check, stream_ttl_line
from .facts import BoardInfo, CardInfo
from .volts import ChannelScale, VoltsConverter

# The lowest rate a card takes, Hz.
LOWEST_RATE = 0.6


# One fetch takes at most this many 16-bit words (2 MiB): a fifth of a second of the fastest card.
_FETCH_WORDS = 1 << 20
# Waiting for data: no shorter and no longer than these between looks at the buffer.
_POLL_SECONDS = (0.0005, 0.01)


class StreamOwner(Protocol):
    """What a stream needs of its card (an orbentix.Card)."""

    info: CardInfo
    board: BoardInfo
    _active_stream: "Stream | None"

    @property
    def slot(self) -> int: ...

    def scales(self, channels: Sequence[int], gain: int, range: int, differential: bool) -> list[ChannelScale]: ...


class Stream:
    """A running acquisition (see Card.stream). Its A/D scans come as arrays of scans × channels,
    the columns in the order the channels were given: float32 volts, or with ``codes=True`` the
    converter codes (uint16; uint32 holding 24 bits on the 24-bit card).

    ``read(n)`` waits for n scans; iterating yields each block as it arrives. A stream that broke
    off (its card pulled, its data lost) raises OrbentixError, carrying the scans read before
    the break in ``data``."""

    def __init__(self, card: StreamOwner, channels: Sequence[int], rate: float, counters: Sequence[int],
                 ttl_lines: Sequence[int], gain: int, range: int, differential: bool, codes: bool):
        if isinstance(rate, bool) or not isinstance(rate, (int, float)):
            raise TypeError(f"rate must be a number, not {type(rate).__name__}")
        if not (math.isfinite(rate) and rate > 0):
            raise ValueError(f"rate {rate!r} must be a number of scans a second above 0")
        self.counters = _args.integers("counter", counters, 0, 2**31 - 1)
        self.ttl_lines = _args.integers("TTL line", ttl_lines, 0, 47)
        if len(set(self.ttl_lines)) != len(self.ttl_lines):
            raise ValueError(f"ttl_lines {self.ttl_lines} lists a line twice")
        self.codes = _args.boolean("codes", codes)
        channels = _args.integers("channel", channels, 0, 2**31 - 1)
        if not channels and not self.counters:
            raise ValueError("nothing to stream: give A/D channels or counters")
        self._card = card
        self._scales = card.scales(channels, gain, range, differential) if channels else []
        self.channels = [s.channel for s in self._scales]
        self.rate = float(rate)
        self.real_rate: float | None = None
        self.scans_read = 0
        self._is_24bit = card.board.is_24bit_card
        self._convert = VoltsConverter(self._scales, self._is_24bit)
        # A dual-converter card's scans hold the first converter's channels (0..7), then the
        # second's, each in the order given: the columns are put back in the order given.
        second = [card.board.dual_adc and c > 7 for c in channels]
        delivered = [i for i, s in enumerate(second) if not s] + [i for i, s in enumerate(second) if s]
        self._columns = None if delivered == sorted(delivered) else np.argsort(delivered)
        self._ad_words = len(channels) * (2 if self._is_24bit else 1)
        # Each buffer the stream fills: its kind, its name and the call that reads it.
        self._buffers = [(STREAM_AD, "A/D", "read")] if self._scales else []
        self._buffers += [(STREAM_COUNTERS, "counter", "read_counters")] if self.counters else []
        self._buffers += [(stream_ttl_line(line), f"TTL line {line}", "read_ttl") for line in self.ttl_lines]
        self._running = False
        self._slot: int | None = None

    # ---- start and stop --------------------------------------------------------------------

    def start(self) -> "Stream":
        """Describes the acquisition on the card, prepares and starts it."""
        if self._running:
            raise ValueError("the stream is running already")
        card = self._card
        if card._active_stream is not None:
            raise ValueError("another stream runs on this card: stop it first")
        slot = card.slot
        library = _native.lib()
        check(library.ClearAcquisition(slot), "the card's acquisition cannot be cleared", Status.DONE)
        for s in self._scales:
            status = library.AddScanChannelEx(slot, s.channel, s.gain, s.range, 0, s.mode)
            if status == Status.NOT_POSSIBLE:
                raise ValueError(f"channel {s.channel} does not fit in the scan list (16 channels at most)")
            check(status, f"channel {s.channel} cannot join the scan list")
        for counter in self.counters:
            status = library.AddCounterChannel(slot, counter)
            if status == Status.NOT_POSSIBLE:
                raise ValueError(f"counter {counter} does not fit in the list "
                                 f"({card.info.counters + 1} counters at most on this card)")
            check(status, f"counter {counter} cannot join the stream")
        for line in self.ttl_lines:
            check(library.AddTTLStreamLine(slot, line), f"TTL line {line} cannot join the stream")
        if library.SetSampleRate(slot, self.rate) == Status.ARGUMENT:
            if self.rate < LOWEST_RATE:
                raise ValueError(f"rate {self.rate:g} Hz is below the lowest rate a card takes ({LOWEST_RATE:g} Hz)")
            top = ctypes.c_double(0.0)
            check(library.GetTopSampleRate(slot, len(self._scales), ctypes.byref(top)), "the card cannot tell its top rate")
            raise ValueError(f"rate {self.rate:g} Hz is beyond this card (its top rate: {top.value:.0f} Hz a channel "
                             f"with {len(self._scales)} channels)")
        real = ctypes.c_double(0.0)
        check(library.GetEffectiveSampleRate(slot, ctypes.byref(real)), "the card's rate cannot be worked out")
        check(library.PrepareAcquisition(slot), "the acquisition cannot be prepared")
        if self._scales:
            # Once the list is whole: a grouped-gain card switched whole groups for it.
            self._scales = card.scales(self.channels, self._scales[0].gain, self._scales[0].range,
                                       self._scales[0].mode == 1)
            self._convert = VoltsConverter(self._scales, self._is_24bit)
        check(library.StartAcquisition(slot), "the acquisition cannot be started")
        self.real_rate = real.value
        self._slot = slot
        self._running = True
        card._active_stream = self
        return self

    def stop(self) -> None:
        """Stops the acquisition; a second stop, or one after the card was closed, does nothing."""
        if not self._running:
            return
        self._running = False
        self._card._active_stream = None
        _native.lib().StopAcquisition(self._slot)

    def __enter__(self) -> "Stream":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    # ---- state -----------------------------------------------------------------------------

    @property
    def _main_kind(self) -> int:
        return STREAM_AD if self._scales else STREAM_COUNTERS

    @property
    def level(self) -> int:
        """Scans stored and not yet read (of the A/D stream; of the counters without A/D)."""
        return self._answer(_native.lib().GetStreamLevel(self._running_slot(), self._main_kind), "level")

    @property
    def capacity(self) -> int:
        """Scans the stream's buffer holds when full."""
        return self._answer(_native.lib().GetStreamCapacity(self._running_slot(), self._main_kind), "capacity")

    @property
    def dropped(self) -> int:
        """Whole frames the driver had no room for since the start (lost before anyone read them)."""
        frames = ctypes.c_uint64(0)
        check(_native.lib().GetDriverDroppedFrames(self._running_slot(), ctypes.byref(frames)),
              "the driver's dropped frames cannot be read")
        return frames.value

    @staticmethod
    def _answer(value: int, what: str) -> int:
        if value < 0:
            raise OrbentixError(f"the stream's {what} cannot be read", value)
        return value

    def _running_slot(self) -> int:
        if not self._running:
            raise ValueError("the stream is not running: start it (or use with)")
        return self._slot

    # ---- reading ---------------------------------------------------------------------------

    def to_volts(self, codes: np.ndarray) -> np.ndarray:
        """Volts (float32) of A/D codes as read with ``codes=True``, columns in the order given."""
        return self._convert(codes)

    def read(self, n_scans: int, timeout: float | None = None) -> np.ndarray:
        """The next `n_scans` A/D scans (scans × channels), waiting for them; fewer only when
        `timeout` seconds passed first (none lost: the next read goes on from there)."""
        n_scans = _args.integer("n_scans", n_scans, 0, 2**31 - 1)
        return self._ad(n_scans, n_scans, _args.timeout(timeout))

    def __iter__(self) -> Iterator[np.ndarray]:
        """Each block of A/D scans as it arrives, for as long as the stream runs."""
        while self._running:
            yield self._ad(max(1, _FETCH_WORDS // max(self._ad_words, 1)), 1, None)

    def read_counters(self, n_scans: int, timeout: float | None = None) -> np.ndarray:
        """The next `n_scans` counter scans (scans × counters, uint32), like read."""
        if not self.counters:
            raise ValueError("the stream has no counters")
        n_scans = _args.integer("n_scans", n_scans, 0, 2**31 - 1)
        words, failure = self._fetch(STREAM_COUNTERS, 2 * len(self.counters), n_scans, n_scans,
                                     _args.timeout(timeout), probe=True)
        return self._hand_over(words.view(np.uint32), failure)

    def read_ttl(self, line: int, n_samples: int, timeout: float | None = None) -> np.ndarray:
        """The next `n_samples` samples (0 or 1, uint8) of TTL `line`, one a scan, like read."""
        if line not in self.ttl_lines:
            raise ValueError(f"TTL line {line!r} is not in the stream (its lines: {self.ttl_lines})")
        n_samples = _args.integer("n_samples", n_samples, 0, 2**31 - 1)
        words, failure = self._fetch(stream_ttl_line(line), 1, n_samples, n_samples, _args.timeout(timeout),
                                     probe=False)
        return self._hand_over(words[:, 0].astype(np.uint8), failure)

    def _ad(self, most: int, least: int, timeout: float | None) -> np.ndarray:
        if not self._scales:
            raise ValueError("the stream has no A/D channels: read its counters")
        words, failure = self._fetch(STREAM_AD, self._ad_words, most, least, timeout, probe=True)
        return self._hand_over(self._block(words), failure)

    def _block(self, words: np.ndarray) -> np.ndarray:
        codes = words.view(np.uint32) & 0xFFFFFF if self._is_24bit else words
        if self._columns is not None:
            codes = codes[:, self._columns]
        self.scans_read += len(codes)
        return codes if self.codes else self._convert(codes)

    @staticmethod
    def _hand_over(data: np.ndarray, failure: OrbentixError | None) -> np.ndarray:
        """`data`, or the failure raised carrying it: nothing read is lost."""
        if failure is not None:
            failure.data = data
            raise failure
        return data

    def _broke(self, status: int) -> OrbentixError:
        what = "the card is gone" if status == Status.NOT_OPEN else "the stream broke off"
        return OrbentixError(what, status)

    def _held_back(self, reading: int) -> OrbentixError | None:
        """A failure when another of the stream's buffers is full: the card then holds every
        stream back (the driver drops its frames) until that one is read."""
        library = _native.lib()
        for kind, name, method in self._buffers:
            if kind == reading:
                continue
            capacity = library.GetStreamCapacity(self._slot, kind)
            if 0 < capacity <= library.GetStreamLevel(self._slot, kind):
                return OrbentixError(f"the {name} stream's buffer is full ({capacity} scans): every stream waits "
                                     f"until it is read; read it with {method}() beside this one", Status.TRANSFER)
        return None

    def _fetch(self, kind: int, words_per_unit: int, most: int, least: int, timeout: float | None,
               probe: bool) -> tuple[np.ndarray, OrbentixError | None]:
        """Up to `most` units, returning once `least` are read (or the timeout passed), and the
        failure that ended it early: a break (the units stored before it are read first) or
        another buffer holding the streams back. A stream's level stays put when it breaks, so
        with `probe` an empty buffer is asked for one unit: a broken stream answers that with
        its break."""
        slot = self._running_slot()
        library = _native.lib()
        level_of, fetch = library.GetStreamLevel, library.GetDataStream
        # A read of n scans takes its whole array at once; a block for the iteration only what
        # the first fetch brings, so a slow stream's blocks do not each hold a fetch's most.
        out = np.empty((most if least > 1 else 0, words_per_unit), dtype=np.uint16)
        unit_bytes = words_per_unit * 2
        deadline = None if timeout is None else time.monotonic() + timeout
        got = 0
        while got < most:
            level = level_of(slot, kind)
            if level < 0:
                return out[:got], self._broke(level)
            take = min(level, most - got)
            if take == 0 and probe and got < least:
                take = 1
            moved = False
            if take > 0:
                if got + take > len(out):
                    out = np.empty((take, words_per_unit), dtype=np.uint16)
                status = fetch(slot, kind, take, out.ctypes.data + got * unit_bytes)
                if status == Status.OK:
                    got += take
                    moved = True
                elif status in (Status.NO_ACQUISITION, Status.NOT_OPEN):
                    return out[:got], self._broke(status)
                elif status != Status.TRANSFER:  # TRANSFER: not there yet
                    raise OrbentixError("the stream cannot be read", status)
            if got >= least:
                break
            if moved:
                continue
            if deadline is not None and time.monotonic() >= deadline:
                break
            held_back = self._held_back(kind)
            if held_back is not None:
                return out[:got], held_back
            wait = (least - got) / (self.real_rate or self.rate)
            wait = min(max(wait, _POLL_SECONDS[0]), _POLL_SECONDS[1])
            if deadline is not None:
                wait = max(0.0, min(wait, deadline - time.monotonic()))
            time.sleep(wait)
        return out[:got], None

