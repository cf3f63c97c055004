"""A card opened in its slot, with its analog inputs and outputs, TTL ports, UART and
calibration; the list of cards and the choice of simulated ones."""

from __future__ import annotations

import ctypes
import math
import re
import threading
import warnings
from typing import Sequence

import numpy as np

from . import _args, _native
from ._native import LSB_CORRECTIONS, SLOT_COUNT, OrbentixError, Status, check
from .facts import BoardInfo, CardInfo, CardSummary, usb_speed_text
from .stream import Stream
from .volts import OUTPUT_STEP_VOLTS, ChannelScale, RangeWarning, VoltsConverter, output_code, range_mark, standard_scale

# A single conversion reaches channels 0..15, whatever the card counts.
_SINGLE_CHANNELS = 16


def use_simulated_cards(card_types: str | Sequence[int]) -> int:
    """Plugs in simulated cards by front-end type, in slot order: ``"6,17"`` or ``[6, 17]``
    (``""`` or ``[]`` for none). Only while no card is open. Returns the number of cards."""
    if isinstance(card_types, str):
        if not re.fullmatch(r"\s*(\d+\s*(,\s*\d+\s*)*)?", card_types):
            raise ValueError(f"card types {card_types!r}: give front-end types like \"6,17\"")
        card_types = [int(t) for t in card_types.split(",") if t.strip()]
    types = _args.integers("card type", card_types, 0, 255)
    if len(types) > SLOT_COUNT:
        raise ValueError(f"{len(types)} cards: at most {SLOT_COUNT}, one a slot")
    text = ",".join(map(str, types))
    count = _native.lib().UseSimulatedCards(text.encode())
    if count == Status.NOT_POSSIBLE:
        raise OrbentixError("the simulated cards cannot change while a card is open: close it first", count)
    if count < 0:
        raise OrbentixError(f"simulated cards {text!r} cannot be used", count)
    return count


def uses_simulated_cards() -> bool:
    """True when the library talks to simulated cards rather than a device backend."""
    return _native.lib().UsesSimulatedCards() == 1


def plug_simulated_card(card: int, plugged: bool = True) -> None:
    """Plugs simulated card `card` (0-based, in the order chosen) in or, with ``plugged=False``,
    pulls it out as if its cable were pulled: every call on it then fails as on a gone device."""
    card = _args.integer("card", card, 0, SLOT_COUNT - 1)
    check(_native.lib().SetSimulatedCardPlugged(card, _args.boolean("plugged", plugged)),
          f"simulated card {card} cannot be {'plugged in' if plugged else 'pulled out'}")


def set_debug_echo(on: bool) -> None:
    """Echoes the library's diagnostic lines on stderr (also on with ORBENTIX_DEBUG=1)."""
    _native.lib().SetDebugEcho(_args.boolean("on", on))


def cards() -> list[CardSummary]:
    """The attached cards, slot by slot (the slots follow the devices found)."""
    library = _native.lib()
    found = []
    for slot in range(SLOT_COUNT):
        if library.OpenCard(slot) != Status.DONE:
            break
        try:
            descriptor, board = _identify(slot)
            driver = ctypes.c_uint32(0)
            library.GetDriverVersion(slot, ctypes.byref(driver))
            found.append(CardSummary(
                slot, descriptor.card_name, descriptor.serial, board.card_type,
                library.IsKnownCardType(board.card_type) == 1, board.firmware, _native.version_text(driver.value),
                board.protocol, usb_speed_text(slot), library.UsesSimulatedCards() == 1))
        finally:
            library.CloseCard(slot)
    return found


def _identify(slot: int) -> tuple[CardInfo, BoardInfo]:
    descriptor = _native.TCardDescriptor()
    board = _native.TBoardInfo()
    _native.lib().GetCardInfo(slot, ctypes.byref(descriptor))
    check(_native.lib().GetBoardInfo(slot, ctypes.byref(board)), f"the card in slot {slot} does not answer")
    return CardInfo.of(descriptor), BoardInfo.of(board)


def open_card(slot: int) -> "Card":
    """Opens the card in `slot` (0..16); use it as a context manager so it is closed again::

        with orbentix.open(0) as card:
            print(card.read(0))
    """
    slot = _args.integer("slot", slot, 0, SLOT_COUNT - 1)
    return Card(slot)


class Card:
    """An open card. Close it (or use ``with``) to give the slot back."""

    def __init__(self, slot: int):
        library = _native.lib()
        self._debug_next = ctypes.c_uint64(0)
        self.debug_lines()  # the lines before the open are not this card's
        if library.OpenCard(slot) != Status.DONE:
            raise OrbentixError(f"no card in slot {slot} (orbentix.cards() lists them)", Status.NOT_OPEN)
        self._slot: int | None = slot
        self._closing = threading.Lock()
        self._active_stream = None
        try:
            self.info, self.board = _identify(slot)
        except BaseException:
            library.CloseCard(slot)
            raise
        self.known_type = library.IsKnownCardType(self.board.card_type) == 1
        self.analog_out = AnalogOutputs(AnalogOutput(self, k) for k in range(self.info.da_channels))
        self.ttl = Ttl(self)
        self.uart = Uart(self)
        self.calibration = Calibration(self)

    # ---- the slot ------------------------------------------------------------------------

    @property
    def slot(self) -> int:
        """The card's slot; ValueError once the card is closed."""
        if self._slot is None:
            raise ValueError("the card is closed")
        return self._slot

    @property
    def closed(self) -> bool:
        return self._slot is None

    def close(self) -> None:
        """Closes the card (its UART first); a second close does nothing."""
        with self._closing:
            if self._slot is None:
                return
            if self._active_stream is not None:
                self._active_stream.stop()
            self.uart.close()
            _native.lib().CloseCard(self._slot)
            self._slot = None

    def __enter__(self) -> "Card":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        where = "closed" if self.closed else f"slot {self._slot}"
        return f"<orbentix.Card {self.info.card_name!r} serial {self.info.serial!r}, {where}>"

    # ---- analog inputs -------------------------------------------------------------------

    def lsb_corrections(self) -> np.ndarray:
        """The step-size corrections the card's volts are worked out with (16 float32, volts per
        code step; zeros for a card type that keeps no calibration)."""
        corrections = (ctypes.c_float * LSB_CORRECTIONS)()
        if self.board.calibration_data:
            check(_native.lib().GetLsbCorrection(self.slot, corrections), "the step corrections cannot be read")
        return np.array(corrections, dtype=np.float32)

    def scales(self, channels: Sequence[int], gain: int = 0, range: int = 1,
               differential: bool = False) -> list[ChannelScale]:
        """How the codes of `channels` become volts, by the window's rules with the card's
        stored step corrections (checked arguments, as for read)."""
        if not self.known_type:
            raise OrbentixError(f"front-end type {self.board.card_type} is unknown to this program: "
                                "it cannot place this card's channels", Status.NOT_POSSIBLE)
        top = min(self.info.ad_channels, _SINGLE_CHANNELS) - 1
        channels = _args.integers("channel", channels, 0, top)
        gain = _args.integer("gain", gain, 0, 3)
        range = _args.integer("range", range, 0, 1)
        mode = 1 if _args.boolean("differential", differential) else 0
        library = _native.lib()
        if not library.IsCardOpen(self.slot):
            raise OrbentixError(f"the card in slot {self.slot} does not answer any more (pulled?)", Status.NOT_OPEN)
        corrections = self.lsb_corrections()
        scales = []
        for c in channels:
            nominal = standard_scale(self.board.card_type, c, gain, range, mode, corrections[c])
            factor = ctypes.c_double(1.0)
            check(library.GetChannelGainFactor(self.slot, c, nominal.gain, ctypes.byref(factor)),
                  f"the card cannot tell the gain of channel {c}")
            scales.append(standard_scale(self.board.card_type, c, gain, range, mode, corrections[c],
                                         gain_factor=factor.value))
        return scales

    def read(self, channel: int, gain: int = 0, range: int = 1, differential: bool = False,
             raw: bool = False) -> float | int:
        """One conversion of A/D `channel`: the volts at its input by the window's rules (gain
        0..3 asks the card for 1, 2, 4, 8 times; range 0 is unipolar 0..10 V, 1 bipolar), or with
        ``raw=True`` the converter's code (16 bits; 24 on the 24-bit card). A value outside the
        range, or with the converter at an end of its span, is given as measured with a
        RangeWarning saying so."""
        raw = _args.boolean("raw", raw)
        (scale,) = self.scales([channel], gain, range, differential)
        code = ctypes.c_uint32(0)
        check(_native.lib().ConvertAnalogSingle(self.slot, scale.channel, scale.gain, scale.range, 0, scale.mode,
                                                ctypes.byref(code)),
              f"channel {scale.channel} cannot be converted")
        if raw:
            return code.value
        # After the conversion: it may have switched its channel's gain group.
        (scale,) = self.scales([channel], gain, range, differential)
        converter = VoltsConverter([scale], self.board.is_24bit_card)
        volts = float(converter(np.array([[code.value]], dtype=np.uint32), np.float64)[0, 0])
        mark = range_mark(code.value, volts, scale, self.board.is_24bit_card)
        if mark:
            warnings.warn(f"channel {scale.channel} reads {volts:+.4f} V, {mark}", RangeWarning, stacklevel=2)
        return volts

    def stream(self, channels: Sequence[int] = (), rate: float = 1000.0, counters: Sequence[int] = (),
               ttl_lines: Sequence[int] = (), gain: int = 0, range: int = 1, differential: bool = False,
               codes: bool = False) -> Stream:
        """An acquisition of A/D `channels` at `rate` scans a second (each channel), with
        `counters` and `ttl_lines` beside them; started by ``with`` (or start()), stopped at its
        end::

            with card.stream(channels=[0, 1, 2], rate=10_000) as s:
                block = s.read(10_000, timeout=2.0)   # scans × 3 float32 volts
        """
        return Stream(self, channels, rate, counters, ttl_lines, gain, range, differential, codes)

    # ---- the rest of the card ------------------------------------------------------------

    def set_test_pattern(self, on: bool) -> None:
        """A simulated card's test pattern: each stream word then carries its channel and sample
        index (16-bit: channel << 12 | index; 24-bit: channel << 16 | index) instead of a value."""
        check(_native.lib().SetSimulatedTestPattern(self.slot, _args.boolean("on", on)),
              "the test pattern cannot be switched")

    def debug_lines(self) -> list[str]:
        """The library's diagnostic lines (of every card) written since the last call, from this
        card's opening on; the newest 4096 are kept."""
        buffer = ctypes.create_string_buffer(65536)
        lines: list[str] = []
        while _native.lib().ReadDebugLines(ctypes.byref(self._debug_next), buffer, len(buffer)) > 0:
            lines.extend(buffer.value.decode("utf-8", errors="replace").splitlines())
        return lines


class AnalogOutputs(tuple):
    """The card's D/A outputs by number: one it does not have is named as such (a negative
    number is no output counted from the end)."""

    def __getitem__(self, channel):
        if isinstance(channel, slice):
            return super().__getitem__(channel)
        channel = _args.integer("D/A output", channel, 0, 2**31 - 1)
        if channel >= len(self):
            raise ValueError(f"D/A output {channel} does not exist: this card has {len(self)}"
                             + (f" (0..{len(self) - 1})" if len(self) else ""))
        return super().__getitem__(channel)


class AnalogOutput:
    """D/A output `channel`: set ``volts`` (-10..+10 V) or the raw ``code`` (0..65535)."""

    def __init__(self, card: Card, channel: int):
        self._card = card
        self.channel = channel
        self._code: int | None = None

    @property
    def code(self) -> int | None:
        """The code last set through this object (None before)."""
        return self._code

    @code.setter
    def code(self, code: int) -> None:
        code = _args.integer("code", code, 0, 0xFFFF)
        check(_native.lib().SetAnalogOutput(self._card.slot, self.channel, code),
              f"D/A output {self.channel} cannot be set")
        self._code = code

    @property
    def volts(self) -> float | None:
        """The voltage of the code last set (None before)."""
        return None if self._code is None else (self._code - 32767) * OUTPUT_STEP_VOLTS

    @volts.setter
    def volts(self, volts: float) -> None:
        self.code = output_code(_args.number("volts", volts, -10.0, 10.0))


class TtlPort:
    """TTL port `group` (0 is PA, 1 PB, ...), 4 or 8 lines wide."""

    def __init__(self, card: Card, group: int, width: int):
        self._card = card
        self.group = group
        self.width = width

    def read(self) -> int:
        value = ctypes.c_uint32(0)
        check(_native.lib().ReadTTLPort(self._card.slot, self.group, ctypes.byref(value)),
              f"TTL port {self.group} cannot be read")
        return value.value

    def write(self, value: int) -> None:
        value = _args.integer("value", value, 0, (1 << self.width) - 1)
        check(_native.lib().WriteTTLPort(self._card.slot, self.group, value), f"TTL port {self.group} cannot be written")


class Ttl:
    """The card's TTL lines: ports of 4 or 8 lines (groups 0..5), each line in or out."""

    def __init__(self, card: Card):
        self._card = card
        self._width = _native.lib().GetDigitalIOState(card.slot)

    @property
    def bits_per_port(self) -> int:
        """4 or 8; 0 for a card without digital I/O."""
        return self._width

    @property
    def ports(self) -> int:
        """How many ports the card has (its TTL lines by the port width)."""
        return self._card.info.ttl_lines // self._width if self._width > 0 else 0

    def port(self, group: int) -> TtlPort:
        if self.ports == 0:
            raise ValueError(f"{self._card.info.card_name} has no TTL ports")
        return TtlPort(self._card, _args.integer("group", group, 0, self.ports - 1), self._width)

    def set_direction(self, line: int, direction: str) -> None:
        """Makes TTL `line` (0..47) an input ("in") or output ("out"); the card may switch its
        whole group with it."""
        line = _args.integer("line", line, 0, 47)
        if direction not in ("in", "out"):
            raise ValueError(f"direction {direction!r} must be \"in\" or \"out\"")
        check(_native.lib().SetTTLLineDirection(self._card.slot, line, 1 if direction == "out" else 0),
              f"TTL line {line} cannot be made an {direction}put")


class Uart:
    """The card's virtual UART (port 0). ``with card.uart.open(9600) as uart:`` switches it on
    for the block."""

    def __init__(self, card: Card):
        self._card = card
        self._baud: int | None = None

    @property
    def is_open(self) -> bool:
        return self._baud is not None

    @property
    def baud(self) -> int | None:
        """The rate the card really runs at (None while the UART is off)."""
        return self._baud

    def open(self, baud: int = 9600) -> "Uart":
        """Switches the UART on at `baud` (or the nearest rate the card makes; see ``baud``)."""
        baud = _args.integer("baud", baud, 1, 2**32 - 1)
        if not self.is_open:
            check(_native.lib().VuartEnable(self._card.slot, 0), "the UART cannot be switched on")
            self._baud = 0
        try:
            self.set_baud(baud)
        except BaseException:
            self.close()
            raise
        return self

    def set_baud(self, baud: int) -> int:
        baud = _args.integer("baud", baud, 1, 2**32 - 1)
        self._require_open()
        rate = ctypes.c_uint32(baud)
        check(_native.lib().VuartSetBaudRate(self._card.slot, 0, ctypes.byref(rate)),
              f"the UART cannot run at {baud} baud")
        self._baud = rate.value
        return rate.value

    def write(self, data: bytes) -> int:
        """Hands `data` to the UART; the number of bytes it took (its buffer holds 16)."""
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"data must be bytes, not {type(data).__name__}")
        self._require_open()
        data = bytes(data)
        count = ctypes.c_int32(len(data))
        if not data:
            return 0
        check(_native.lib().VuartWrite(self._card.slot, 0, data, ctypes.byref(count)), "the UART does not take the data")
        return count.value

    def read(self, size: int = 64) -> bytes:
        """What the UART received, at most `size` bytes; b"" when nothing came."""
        size = _args.integer("size", size, 1, 2**31 - 1)
        self._require_open()
        buffer = ctypes.create_string_buffer(size)
        count = ctypes.c_int32(size)
        check(_native.lib().VuartRead(self._card.slot, 0, buffer, ctypes.byref(count)), "the UART cannot be read")
        return buffer.raw[:count.value]

    def close(self) -> None:
        """Switches the UART off; nothing when it is off."""
        if self._baud is not None:
            self._baud = None
            _native.lib().VuartDisable(self._card.slot, 0)

    def __enter__(self) -> "Uart":
        self._require_open()
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def _require_open(self) -> None:
        if self._baud is None:
            raise ValueError("the UART is off: open it first (card.uart.open(baud))")


class Calibration:
    """The A/D step-size corrections: in the card's EEPROM (load, save) and in the slot's record
    the volts are worked out with (lsb_corrections)."""

    def __init__(self, card: Card):
        self._card = card

    def load(self) -> None:
        """Reads the corrections from the card's EEPROM into the slot's record."""
        check(_native.lib().LoadCalibration(self._card.slot), "the calibration cannot be loaded")

    def save(self) -> None:
        """Writes the slot's corrections into the card's EEPROM, each byte read back."""
        check(_native.lib().SaveCalibration(self._card.slot), "the calibration cannot be saved")

    @property
    def lsb_corrections(self) -> tuple[float, ...]:
        """The 16 corrections, volts per code step."""
        return tuple(float(c) for c in self._card.lsb_corrections())

    @lsb_corrections.setter
    def lsb_corrections(self, corrections: Sequence[float]) -> None:
        if isinstance(corrections, (str, bytes)) or not hasattr(corrections, "__len__"):
            raise TypeError("lsb_corrections must be a sequence of 16 numbers")
        if len(corrections) != LSB_CORRECTIONS:
            raise ValueError(f"lsb_corrections takes {LSB_CORRECTIONS} numbers, not {len(corrections)}")
        values = [_args.number("correction", c, -math.inf, math.inf) for c in corrections]
        check(_native.lib().SetLsbCorrection(self._card.slot, (ctypes.c_float * LSB_CORRECTIONS)(*values)),
              "the corrections cannot be set")

