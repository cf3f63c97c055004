"""The package's volts rules against the table of cases the C++ units tests check as well
(tests/data/volts_cases.json)."""

import json
import pathlib

import numpy as np
import pytest

import orbentix

TABLE = json.loads((pathlib.Path(__file__).parent.parent / "data" / "volts_cases.json").read_text())
MARKS = {"in_range": "", "below": "below ", "above": "above ", "over_range": "over range"}


@pytest.mark.parametrize("case", TABLE["codes"], ids=lambda c: f"type{c['card_type']}-{c['code']:#x}-g{c['gain']}-r{c['range']}")
def test_code_in_volts_and_its_mark(case):
    wide = case["bits"] == 24
    scale = orbentix.standard_scale(case["card_type"], 0, case["gain"], case["range"], case["mode"],
                                    case["lsb_correction"], gain_factor=case["gain_factor"])
    volts = orbentix.codes_to_volts(np.array([[case["code"]]], dtype=np.int64), [scale], wide, np.float64)[0, 0]
    # The 24-bit card's volts are single precision.
    assert volts == pytest.approx(case["volts"], abs=1e-6 if wide else 1e-12)
    mark = orbentix.range_mark(case["code"], volts, scale, wide)
    expected = MARKS[case["mark"]]
    assert mark.startswith(expected) and (expected or mark == "")


@pytest.mark.parametrize("case", TABLE["output_codes"], ids=lambda c: f"{c['volts']:+g}V")
def test_output_code(case):
    assert orbentix.output_code(case["volts"]) == case["code"]
