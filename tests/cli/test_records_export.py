"""orbentix records export and certificate on the runs a self-test of simulated cards leaves in
the records: the JSON export against `show --json`, the documented format and the self-test's own
report; the certificate as HTML and as PDF (read back with pdftotext, its first page rendered
with pdftoppm into the build folder for a person to look at); and what bad ids, outputs and a
missing weasyprint get.

The program is named by ORBENTIX_CLI; the records go to a data directory of this module's own.
ORBENTIX_TEST_OUTPUT names the folder the page's picture is kept in."""

from __future__ import annotations

import json
import math
import os
import re
import shlex
import shutil
import sqlite3
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

# The program, with what runs it before it where it needs one (wine).
CLI = shlex.split(os.environ["ORBENTIX_CLI"])
OPERATOR = "Jo O'Brien & \"Co\" <qa>"
STATION = "line-3 station-7"

TOP_KEYS = ["format", "format_version", "id", "kind", "card", "program_version", "station", "operator",
            "started_utc", "ended_utc", "outcome", "reason", "steps", "calibration_values", "eeprom_areas",
            "recording"]
STEP_KEYS = ["name", "value", "text", "unit", "low_limit", "high_limit", "outcome"]
ISO_UTC = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")
NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")

needs_pdf_tools = pytest.mark.skipif(
    not all(shutil.which(p) for p in ("weasyprint", "pdftotext", "pdftoppm")),
    reason="weasyprint and poppler-utils are missing (scripts/setup test installs them)")


@dataclass
class Records:
    """The data directory holding the self-test's runs, and what the self-test reported."""
    data: Path
    report: dict
    ids: list[str]


def run(*args: str, data: Path, env_extra: dict[str, str] | None = None, cwd: Path | None = None,
        timeout: int = 120) -> subprocess.CompletedProcess:
    env = dict(os.environ, ORBENTIX_DATA_DIR=str(data), ORBENTIX_SIM_CARDS="6,17", ORBENTIX_STATION=STATION)
    for name in ("ORBENTIX_RECORDS", "ORBENTIX_SIM_FAULTS"):
        env.pop(name, None)
    env.update(env_extra or {})
    return subprocess.run([*CLI, *args], capture_output=True, text=True, env=env, cwd=cwd, timeout=timeout)


def one_error_line(result: subprocess.CompletedProcess) -> str:
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("orbentix: "), result.stderr
    return lines[0]


@pytest.fixture(scope="module")
def records(tmp_path_factory: pytest.TempPathFactory) -> Records:
    """Two cards self-tested once: two runs in the records."""
    data = tmp_path_factory.mktemp("records-data")
    report = data / "report.json"
    result = run("--operator", OPERATOR, "selftest", "0", "1", "--quick", "--report", str(report), data=data)
    assert result.returncode == 0, result.stdout + result.stderr
    listed = run("records", "list", "--json", data=data)
    assert listed.returncode == 0, listed.stderr
    ids = [r["id"] for r in json.loads(listed.stdout)]
    assert len(ids) == 2
    return Records(data, json.loads(report.read_text()), ids)


def export(records: Records, run_id: str) -> dict:
    result = run("records", "export", run_id, "--format", "json", data=records.data)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_export_is_show_json_in_the_documented_format(records: Records, tmp_path: Path):
    for run_id in records.ids:
        exported = run("records", "export", run_id[:8], "--format", "json", data=records.data)
        shown = run("records", "show", run_id, "--json", data=records.data)
        assert exported.returncode == 0 and shown.returncode == 0, exported.stderr + shown.stderr
        assert exported.stdout == shown.stdout
        doc = json.loads(exported.stdout)
        assert list(doc) == TOP_KEYS
        assert (doc["format"], doc["format_version"], doc["id"], doc["kind"]) == \
            ("orbentix run record", 1, run_id, "self-test")
        assert list(doc["card"]) == ["serial", "front_end_type", "firmware"]
        assert doc["card"]["front_end_type"] in (6, 17) and doc["card"]["firmware"].count(".") == 2
        assert (doc["station"], doc["operator"], doc["outcome"], doc["reason"]) == (STATION, OPERATOR, "PASS", "")
        assert ISO_UTC.fullmatch(doc["started_utc"]) and ISO_UTC.fullmatch(doc["ended_utc"])
        assert doc["started_utc"] <= doc["ended_utc"]
        assert doc["program_version"].startswith("orbentix ")
        assert (doc["calibration_values"], doc["eeprom_areas"], doc["recording"]) == ([], [], None)
        for step in doc["steps"]:
            assert list(step) == STEP_KEYS, step
            assert step["outcome"] in ("PASS", "SKIP")
            for key in ("value", "low_limit", "high_limit"):
                assert step[key] is None or isinstance(step[key], (int, float)), step

        # The same document into a file, put in place whole.
        out = tmp_path / f"{run_id}.json"
        written = run("records", "export", run_id, "--format", "json", "--output", str(out), data=records.data)
        assert written.returncode == 0, written.stderr
        assert out.read_text() == exported.stdout
        assert not Path(f"{out}.part").exists()


def test_export_steps_are_the_selftests_own_figures(records: Records):
    checks_by_serial = {card["serial"]: card["checks"] for card in records.report["cards"]}
    for run_id in records.ids:
        doc = export(records, run_id)
        checks = checks_by_serial[doc["card"]["serial"]]
        assert [s["name"] for s in doc["steps"]] == [c["name"] for c in checks]
        for step, check in zip(doc["steps"], checks):
            measured = check["value"]
            assert step["outcome"] == check["result"], step
            assert step["text"] == measured["text"], step
            assert step["value"] == measured.get("number"), step  # exactly: both printed round-trip
            assert step["unit"] == measured.get("unit", ""), step
        assert any(s["value"] is not None and s["low_limit"] is not None for s in doc["steps"])


def numbers_in(text: str) -> set[float]:
    return {float(n) for n in NUMBER.findall(text)}


@needs_pdf_tools
def test_pdf_certificate_holds_the_run(records: Records, tmp_path: Path):
    keep = Path(os.environ.get("ORBENTIX_TEST_OUTPUT", tmp_path))
    for n, run_id in enumerate(records.ids):
        doc = export(records, run_id)
        pdf = tmp_path / f"cert-{n}.pdf"
        result = run("records", "certificate", run_id, "--output", str(pdf), data=records.data)
        assert result.returncode == 0, result.stderr
        assert pdf.read_bytes().startswith(b"%PDF-") and not Path(f"{pdf}.part").exists()
        text = subprocess.run(["pdftotext", "-layout", str(pdf), "-"], capture_output=True, text=True,
                              check=True).stdout
        assert "Self-test certificate" in text
        for fact in (doc["card"]["serial"], OPERATOR, STATION, run_id, doc["started_utc"], doc["program_version"]):
            assert fact in text, fact
        printed = numbers_in(text)
        for step in doc["steps"]:
            for key in ("value", "low_limit", "high_limit"):
                if step[key] is not None:
                    assert float(step[key]) in printed, (step["name"], key, step[key])

        picture = keep / f"records-certificate-{n}"
        subprocess.run(["pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", str(pdf),
                        str(picture)], check=True)
        assert Path(f"{picture}.png").stat().st_size > 0
        print(f"the certificate's first page: {picture}.png")


def test_html_certificate_is_one_page_of_its_own(records: Records, tmp_path: Path):
    page = tmp_path / "cert.html"
    result = run("records", "certificate", records.ids[0][:6], "--output", str(page), data=records.data)
    assert result.returncode == 0, result.stderr
    html = page.read_text(encoding="utf-8")
    assert html.startswith("<!DOCTYPE html>") and "@page" in html
    assert "Jo O&#39;Brien &amp; &quot;Co&quot; &lt;qa&gt;" in html and OPERATOR not in html
    assert not re.search(r"<script|<link|src=|url\(", html)


@needs_pdf_tools
def test_pdf_without_weasyprint_says_what_to_do(records: Records, tmp_path: Path):
    empty = tmp_path / "no-programs"
    empty.mkdir()
    pdf = tmp_path / "cert.pdf"
    result = run("records", "certificate", records.ids[0], "--output", str(pdf), data=records.data,
                 env_extra={"PATH": str(empty)})
    assert result.returncode == 3
    line = one_error_line(result)
    assert "weasyprint" in line and str(tmp_path / "cert.html") in line, line
    assert not pdf.exists() and not Path(f"{pdf}.part").exists()


def twin_records(records: Records, folder: Path) -> tuple[Path, str]:
    """A copy of the records with a second run whose id starts as the first one's does."""
    data = folder / "twin-data"
    data.mkdir()
    shutil.copy(records.data / "records.sqlite", data / "records.sqlite")
    first = records.ids[0]
    with sqlite3.connect(data / "records.sqlite") as db:
        db.execute("INSERT INTO runs SELECT ?, kind, serial, front_end_type, firmware, program_version, station, "
                   "operator, started_utc, ended_utc, outcome, reason FROM runs WHERE id = ?",
                   (first[:9] + "0000-4000-8000-000000000000", first))
    db.close()
    return data, first[:9]


@pytest.mark.parametrize("case", ["unknown id", "empty id", "ambiguous prefix", "bad extension", "no extension",
                                  "unwritable export", "unwritable certificate", "output is a folder",
                                  "unwritable before a bad id", "no format"])
def test_bad_requests_get_one_line(records: Records, tmp_path: Path, case: str):
    data, run_id = records.data, records.ids[0]
    missing = str(tmp_path / "no such folder" / "out")
    args, code, says = {
        "unknown id": (["export", "ffffffff-0000", "--format", "json"], 3, "no run ffffffff-0000"),
        "empty id": (["show", "", "--json"], 2, "run's id"),
        "ambiguous prefix": (None, 2, "more than one run"),
        "bad extension": (["certificate", run_id, "--output", str(tmp_path / "c.txt")], 2, "FILE.html or FILE.pdf"),
        "no extension": (["certificate", run_id, "--output", str(tmp_path / "c")], 2, "FILE.html or FILE.pdf"),
        "unwritable export": (["export", run_id, "--format", "json", "--output", missing + ".json"], 2,
                              "cannot be written"),
        "unwritable certificate": (["certificate", run_id, "--output", missing + ".pdf"], 2, "cannot be written"),
        "output is a folder": (["export", run_id, "--format", "json", "--output", str(tmp_path)], 2, "folder"),
        "unwritable before a bad id": (["export", "nope", "--format", "json", "--output", missing + ".json"], 2,
                                       "cannot be written"),
        "no format": (["export", run_id], 2, "--format"),
    }[case]
    if case == "ambiguous prefix":
        data, prefix = twin_records(records, tmp_path)
        args = ["export", prefix, "--format", "json"]
    result = run("records", *args, data=data)
    assert result.returncode == code, result.stderr
    assert says in one_error_line(result)
    assert result.stdout == ""
    assert not list(tmp_path.glob("*.part")) and not list(tmp_path.glob("c*"))
