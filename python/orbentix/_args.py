"""Arguments checked before they reach the library: TypeError for the wrong kind of value,
ValueError for one out of range."""

from __future__ import annotations

import math
import numbers


def integer(name: str, value, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} {value} is out of range {low}..{high}")
    return int(value)


def integers(name: str, values, low: int, high: int) -> list[int]:
    if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
        raise TypeError(f"{name}s must be a list of ints, not {type(values).__name__}")
    return [integer(name, v, low, high) for v in values]


def boolean(name: str, value) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return value


def number(name: str, value, low: float, high: float) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    value = float(value)
    if not math.isfinite(value) or not low <= value <= high:
        raise ValueError(f"{name} {value!r} is out of range {low:g}..{high:g}")
    return value


def timeout(value) -> float | None:
    return None if value is None else number("timeout", value, 0.0, math.inf)
