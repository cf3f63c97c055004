"""Orbentix measurement cards from Python: analog inputs and outputs, TTL ports, counters, the
virtual UART, calibration and streams as numpy arrays, over the library liborbentix.so.

Without hardware the library simulates cards (by default a type-6 and a type-17 card)::

    import orbentix

    orbentix.use_simulated_cards("6,17")        # optional: which simulated cards
    for card in orbentix.cards():
        print(card.slot, card.name, card.serial, card.card_type)

    with orbentix.open(0) as card:
        card.analog_out[0].volts = 2.5
        print(card.read(0))                    # volts, by the test centre's rules
        with card.stream(channels=[0, 1, 2], rate=10_000) as s:
            scans = s.read(20_000, timeout=5)  # 20000 × 3 float32 volts
            print(s.real_rate, s.dropped)

Every failed call raises OrbentixError, carrying the library's status (a Status) and its text;
a bad argument raises ValueError or TypeError before it reaches the library. Calls may come
from any thread: the library makes calls on one card take turns.

The records of runs (self-tests, calibrations, stream recordings) are read by the module
orbentix.records, which needs no cards and no library: ``orbentix.records.open_records()``.

The library is found through the environment variable ORBENTIX_LIBRARY (its path), next to
this package, in the source tree's build folder (build/release after ./scripts/run, or
build/test), or on the system's library path."""

from ._native import OrbentixError, Status
from .card import (AnalogOutput, Calibration, Card, Ttl, TtlPort, Uart, cards, open_card, plug_simulated_card,
                   set_debug_echo, use_simulated_cards, uses_simulated_cards)
from .facts import BoardInfo, CardInfo, CardSummary
from .stream import Stream
from .volts import ChannelScale, RangeWarning, VoltsConverter, codes_to_volts, output_code, range_mark, standard_scale

open = open_card  # orbentix.open(slot), as a context manager
# Tracebacks and help name them where users find them.
OrbentixError.__module__ = Status.__module__ = __name__

__version__ = "1.0.0"
__all__ = [
    "open", "cards", "use_simulated_cards", "uses_simulated_cards", "plug_simulated_card", "set_debug_echo",
    "Card", "AnalogOutput", "Ttl", "TtlPort", "Uart", "Calibration", "Stream",
    "CardSummary", "CardInfo", "BoardInfo", "OrbentixError", "Status",
    "ChannelScale", "VoltsConverter", "standard_scale", "codes_to_volts", "output_code", "range_mark", "RangeWarning",
]
