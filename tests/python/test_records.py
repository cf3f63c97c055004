"""orbentix.records against what the C++ record store writes, on both engines from the same tests:
write_sample_runs (ORBENTIX_RECORDS_WRITER) writes its sample runs into a new SQLite file or a new
database on the test's PostgreSQL server (ORBENTIX_TEST_POSTGRES names the folder holding its
URL) and prints them as the JSON export has them, with the store's list and statistics; the
module must read back the same. Also: databases it must refuse, a station's file left as it was,
no password in any error, and the module without the card library."""

import dataclasses
import hashlib
import itertools
import json
import os
import sqlite3
import subprocess
import sys
import traceback
from datetime import date, datetime, timedelta, timezone
from pathlib import Path

import numpy as np
import psycopg2
import pytest

from orbentix.records import RecordsError, RunSummary, local_records_file, open_records

NO_SERVER = "no PostgreSQL test server (its programs are missing: scripts/setup test installs them)"
_databases_made = itertools.count()


def server_url():
    """The test server's URL; None when ctest started none."""
    folder = os.environ.get("ORBENTIX_TEST_POSTGRES")
    url_file = Path(folder) / "url" if folder else None
    if url_file is None or not url_file.is_file():
        return None
    return url_file.read_text().strip() or None


def with_database(url, name):
    return url[:url.rfind("/") + 1] + name


def server_execute(url, sql, *parameters):
    connection = psycopg2.connect(url)
    try:
        connection.autocommit = True
        with connection.cursor() as cursor:
            cursor.execute(sql, parameters)
    finally:
        connection.close()


def new_server_database():
    url = server_url()
    if url is None:
        pytest.skip(NO_SERVER)
    name = f"py_test_{os.getpid()}_{next(_databases_made)}"
    server_execute(url, f"CREATE DATABASE {name}")
    return with_database(url, name)


@dataclasses.dataclass
class Sample:
    """The sample runs in one database, and what the C++ writer said about them."""

    engine: str
    location: str          # the file, or the database's URL
    written: dict

    def open(self):
        return open_records(path=self.location) if self.engine == "SQLite" else open_records(url=self.location)

    def export(self, run_id):
        return next(run for run in self.written["runs"] if run["id"] == run_id)


def write_sample(engine, location):
    writer = os.environ.get("ORBENTIX_RECORDS_WRITER")
    assert writer, "ORBENTIX_RECORDS_WRITER must name the write_sample_runs program (ctest sets it)"
    done = subprocess.run([writer, location], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return Sample(engine, location, json.loads(done.stdout))


@pytest.fixture(params=["SQLite", "PostgreSQL"])
def sample(request, tmp_path):
    if request.param == "SQLite":
        return write_sample("SQLite", str(tmp_path / "records.sqlite"))
    return write_sample("PostgreSQL", new_server_database())


@pytest.fixture
def sqlite_sample(tmp_path):
    return write_sample("SQLite", str(tmp_path / "records.sqlite"))


def exact(value):
    # JSON text in key order with Python's shortest float texts: equal only when every key,
    # its place and every number are.
    return json.dumps(value, ensure_ascii=False)


# ---- runs and their export -----------------------------------------------------------------


def test_every_run_reads_back_as_the_store_wrote_it(sample):
    with sample.open() as records:
        assert records.engine == sample.engine
        for written in sample.written["runs"]:
            run = records.run(written["id"])
            assert exact(records.export(written["id"])) == exact(written)
            assert exact(run.to_json()) == exact(written)
            assert run.started == datetime.fromisoformat(written["started_utc"].replace("Z", "+00:00"))
            assert run.started.tzinfo is not None
            for area, exported in zip(run.eeprom_areas, written["eeprom_areas"], strict=True):
                assert area.before == bytes.fromhex(exported["before"])
                assert area.after == bytes.fromhex(exported["after"])

        calibration = records.run("7d2e4c10-1b1a-4f3e-8a7c-00000000000a")
        assert [(v.as_found_outcome, v.as_left_outcome) for v in calibration.calibration_values] == [
            ("PASS", "PASS"), ("FAIL", "PASS"), ("PASS", "PASS"), ("FAIL", "PASS"), ("FAIL", "PASS")]
        assert calibration.eeprom_areas[0].address == 6150 and calibration.eeprom_areas[1].before == b""
        recording = records.run("9e3b7f21-2c4d-4e5f-9a6b-0000000000ff").recording
        assert recording.scans == 2**53 + 1 and recording.complete is False  # beyond a double: kept exact
        assert records.run("0c1f6a52-6a55-4d0e-9d11-000000000003").front_end_type is None

        summaries = records.runs()
        assert [s.id for s in summaries] == sample.written["list"]
        for summary in summaries:
            run = sample.export(summary.id)
            assert summary == RunSummary(run["id"], run["kind"], run["card"]["serial"], run["station"],
                                         run["operator"], run["started_utc"], run["outcome"], run["reason"])

        for unknown in ["no such run", "' OR '1'='1", ""]:
            with pytest.raises(KeyError):
                records.run(unknown)


def test_runs_are_found_by_card_time_and_kind(sample):
    exports = {run["id"]: run for run in sample.written["runs"]}
    newest_first = sample.written["list"]
    cet = timezone(timedelta(hours=1))
    cases = [  # arguments, which runs they select (newest first, at most `limit`)
        ({}, lambda r: True),
        ({"serial": "1234-K9A-0001-1-0001"}, lambda r: r["card"]["serial"] == "1234-K9A-0001-1-0001"),
        ({"serial": "x'); DROP TABLE runs; --"}, lambda r: r["card"]["serial"].startswith("x'")),
        ({"serial": ""}, lambda r: r["card"]["serial"] == ""),
        ({"serial": "1234-K9A-0001-1-%"}, lambda r: False),
        ({"since": "2026-12-18"}, lambda r: r["started_utc"] >= "2026-12-18"),
        ({"since": "2026-12-18T09:15:00.000Z"}, lambda r: r["started_utc"] >= "2026-12-18T09:15"),
        ({"since": date(2026, 12, 19)}, lambda r: r["started_utc"] >= "2026-12-19"),
        # 11:00 in UTC+1 is 10:00 UTC, the calibration's start, which counts.
        ({"since": datetime(2026, 12, 18, 11, 0, tzinfo=cet)}, lambda r: r["started_utc"] >= "2026-12-18T10:00"),
        # A microsecond later excludes it: times are rounded up to the records' milliseconds.
        ({"since": datetime(2026, 12, 18, 10, 0, 0, 1, tzinfo=timezone.utc)},
         lambda r: r["started_utc"] > "2026-12-18T10:00:00.000Z"),
        ({"kind": "calibration"}, lambda r: r["kind"] == "calibration"),
        ({"kind": "self-test", "serial": "1234-K9A-0001-1-0001", "since": "2026-12-18"},
         lambda r: r["kind"] == "self-test" and r["card"]["serial"] == "1234-K9A-0001-1-0001"
         and r["started_utc"] >= "2026-12-18"),
        ({"kind": "self-test", "limit": 2}, lambda r: r["kind"] == "self-test"),
        ({"limit": 1}, lambda r: True),
    ]
    with sample.open() as records:
        for arguments, selects in cases:
            expected = [i for i in newest_first if selects(exports[i])][:arguments.get("limit")]
            assert [s.id for s in records.runs(**arguments)] == expected, arguments
        # The two runs started at the same moment come in the order of their ids.
        tied = [s.id for s in records.runs(since="2026-12-18T04:30:12.345Z") if s.started_utc.endswith("12.345Z")]
        assert tied == sorted(tied) and len(tied) == 2

        for arguments, error in [({"kind": "selftest"}, ValueError), ({"limit": 0}, ValueError),
                                 ({"limit": 1.5}, TypeError), ({"since": datetime(2026, 12, 18)}, ValueError),
                                 ({"since": 20261218}, TypeError)]:
            with pytest.raises(error):
                records.runs(**arguments)


# ---- the line's statistics and the numpy tables ---------------------------------------------


def test_statistics_agree_with_the_store(sample):
    with sample.open() as records:
        for written in sample.written["statistics"]:
            since = written["since"]
            for kind, days in written["yield_per_station_and_day"].items():
                assert [dataclasses.asdict(d) for d in records.yield_per_station_and_day(kind, since)] == days, \
                    (kind, since)
            for name, values in written["step_values"].items():
                assert [dataclasses.asdict(v) for v in records.step_values(name, since)] == values, (name, since)
            assert [dataclasses.asdict(o) for o in records.as_found_out_of_limits(since)] == \
                written["as_found_out_of_limits"], since
        everything = sample.written["statistics"][0]
        assert len(everything["yield_per_station_and_day"]["self-test"]) == 3
        assert len(everything["step_values"]["ao0->ai0 +9 V"]) == 2  # the third run's step measured nothing
        assert len(everything["as_found_out_of_limits"]) == 3
        assert records.yield_per_station_and_day(since=date(2026, 12, 18)) == \
            records.yield_per_station_and_day("self-test", "2026-12-18")


def test_numpy_tables(sample):
    with sample.open() as records:
        table = records.step_values_table("offset ai3")
        assert table.dtype == np.dtype([("serial", "U64"), ("started_utc", "U24"), ("value", "f8"),
                                        ("low_limit", "f8"), ("high_limit", "f8"), ("outcome", "U4")])
        values = records.step_values("offset ai3")
        assert len(table) == len(values) == 2
        for row, value in zip(table, values):
            assert (row["serial"], row["started_utc"], row["value"], row["outcome"]) == \
                (value.serial, value.started_utc, value.value, value.outcome)
            for field in ("low_limit", "high_limit"):
                limit = getattr(value, field)
                assert np.isnan(row[field]) if limit is None else row[field] == limit
        assert np.isnan(table["low_limit"]).sum() == 1
        assert len(records.step_values_table("no such step")) == 0

        quoted, first = "0c1f6a52-6a55-4d0e-9d11-000000000003", "0c1f6a52-6a55-4d0e-9d11-000000000001"
        summary = next(s for s in records.runs() if s.id == first)
        steps = records.steps_table([quoted, summary, "no such run", quoted])
        assert steps.dtype.names == ("run_id", "name", "value", "unit", "low_limit", "high_limit", "outcome")
        expected = [(run_id, s) for run_id in (quoted, first) for s in sample.export(run_id)["steps"]]
        assert len(steps) == len(expected) == 6
        for row, (run_id, step) in zip(steps, expected):
            assert (row["run_id"], row["name"], row["unit"], row["outcome"]) == \
                (run_id, step["name"], step["unit"], step["outcome"])
            for field in ("value", "low_limit", "high_limit"):
                assert np.isnan(row[field]) if step[field] is None else row[field] == step[field]
        assert len(records.steps_table([])) == 0
        with pytest.raises(TypeError):
            records.steps_table(quoted)


# ---- databases refused, files left alone, passwords kept --------------------------------------


def test_records_of_a_later_schema_are_refused(sample):
    if sample.engine == "SQLite":
        with sqlite3.connect(sample.location) as connection:
            connection.execute("UPDATE orbentix_schema SET version = 2")
        connection.close()
    else:
        server_execute(sample.location, "UPDATE orbentix_schema SET version = %s", 2)
    with pytest.raises(RecordsError, match="schema version 2, newer than this module's 1"):
        sample.open()


def test_a_database_without_records_is_refused(tmp_path):
    # A new server database and an empty file hold no schema; a file of another program's tables neither.
    other = tmp_path / "other.sqlite"
    with sqlite3.connect(other) as connection:
        connection.execute("CREATE TABLE notes (text TEXT)")
    connection.close()
    (tmp_path / "empty.sqlite").write_bytes(b"")
    for path in (other, tmp_path / "empty.sqlite"):
        with pytest.raises(RecordsError, match="no records database"):
            open_records(path=path)
    if server_url() is not None:
        with pytest.raises(RecordsError, match="holds no records database"):
            open_records(url=new_server_database())


def test_a_damaged_or_missing_file_is_refused(sqlite_sample, tmp_path):
    good = Path(sqlite_sample.location).read_bytes()
    cases = {
        "text": b"station,serial\nline-1,1234\n",
        "cut short": good[:len(good) // 2],
        "header overwritten": b"\0" * 100 + good[100:],
        "a page overwritten": good[:4096] + b"\xff" * 4096 + good[8192:],
    }
    for name, content in cases.items():
        path = tmp_path / f"{name}.sqlite"
        path.write_bytes(content)
        with pytest.raises(RecordsError, match="damaged or no records database"):
            with open_records(path=path) as records:
                records.runs()
                for run in sqlite_sample.written["runs"]:
                    records.run(run["id"])
                records.steps_table(sqlite_sample.written["list"])
            pytest.fail(f"a file {name} was read as records")
    missing = tmp_path / "no such folder" / "records.sqlite"
    with pytest.raises(RecordsError, match="there is no records file"):
        open_records(path=missing)
    assert not missing.parent.exists()
    with pytest.raises(RecordsError, match="is no file"):
        open_records(path=tmp_path)


def test_reading_leaves_a_stations_file_as_it_was(sqlite_sample):
    file = Path(sqlite_sample.location)
    before = hashlib.sha256(file.read_bytes()).hexdigest(), file.stat().st_mtime_ns
    with sqlite_sample.open() as records:
        for summary in records.runs():
            records.export(summary.id)
        records.yield_per_station_and_day()
        records.as_found_out_of_limits()
        records.step_values_table("ao0->ai0 +9 V")
        records.steps_table(records.runs())
    assert (hashlib.sha256(file.read_bytes()).hexdigest(), file.stat().st_mtime_ns) == before
    wal = file.with_name(file.name + "-wal")
    assert not wal.exists() or wal.stat().st_size == 0  # nothing was written ahead either


def test_the_records_are_opened_read_only(sample):
    # Whatever SQL the module runs goes to a connection (SQLite) or session (PostgreSQL) that
    # cannot write.
    with sample.open() as records:
        with pytest.raises(RecordsError):
            records._query("CREATE TABLE intruder (text TEXT)")
        with pytest.raises(RecordsError):
            records._query("DELETE FROM runs")
        assert len(records.runs()) == len(sample.written["list"])


def _password_cases():
    """(label, URL, the secrets it holds); cases on the test server only where it runs."""
    cases = [
        ("bad port", "postgresql://orbentix:s3cret-Pw@127.0.0.1:notaport/records", ["s3cret-Pw"]),
        ("no server", "postgresql://orbentix@127.0.0.1:1/records?password=s3cret-Pw&connect_timeout=3", ["s3cret-Pw"]),
        ("given twice", "postgresql://orbentix@127.0.0.1:1/records?password=s3cret-Pw&sslmode=disable&password=s3c0nd",
         ["s3cret-Pw", "s3c0nd"]),
        ("encoded", "postgresql://orbentix:s3cret%2FPw%40x@127.0.0.1:1/records", ["s3cret%2FPw%40x", "s3cret/Pw@x"]),
        ("not postgres", "mysql://orbentix:s3cret-Pw@127.0.0.1/records", ["s3cret-Pw"]),
    ]
    server = server_url()
    if server is not None:
        password = server.split("://", 1)[1].split("@", 1)[0].split(":", 1)[1]
        cases += [
            ("wrong password", server.replace(f":{password}@", ":s3cret-Pw@"), ["s3cret-Pw"]),
            ("no such database", with_database(server, "no_such_database"), [password]),
        ]
    return cases


@pytest.mark.parametrize("label, url, secrets", _password_cases(), ids=[c[0] for c in _password_cases()])
def test_no_password_in_an_error(label, url, secrets, monkeypatch):
    for opening in (lambda: open_records(url=url), lambda: open_records()):
        monkeypatch.setenv("ORBENTIX_RECORDS", url)
        with pytest.raises(RecordsError) as raised:
            opening()
        told = "".join(traceback.format_exception(raised.type, raised.value, raised.tb))
        assert "***" in str(raised.value)
        for secret in secrets:
            assert secret not in told, label


# ---- where the records are, and the module without the card library ---------------------------


def test_without_arguments_the_server_named_else_the_stations_file(sample, monkeypatch):
    if sample.engine == "SQLite":
        monkeypatch.delenv("ORBENTIX_RECORDS", raising=False)
        monkeypatch.setenv("ORBENTIX_DATA_DIR", str(Path(sample.location).parent))
    else:
        monkeypatch.setenv("ORBENTIX_RECORDS", sample.location)
    with open_records() as records:
        assert (records.engine, [s.id for s in records.runs()]) == (sample.engine, sample.written["list"])
    if sample.engine == "SQLite":
        # A path given wins over the server the environment names.
        monkeypatch.setenv("ORBENTIX_RECORDS", "postgresql://orbentix@127.0.0.1:1/records")
        with open_records(path=sample.location) as records:
            assert records.engine == "SQLite"
        with pytest.raises(ValueError):
            open_records(url="postgresql://orbentix@127.0.0.1:1/records", path=sample.location)


@pytest.mark.parametrize("environment, expected", [
    ({"ORBENTIX_DATA_DIR": "/d", "XDG_DATA_HOME": "/x", "HOME": "/h"}, "/d/records.sqlite"),
    ({"ORBENTIX_DATA_DIR": "", "XDG_DATA_HOME": "/x", "HOME": "/h"}, "/x/orbentix/records.sqlite"),
    ({"XDG_DATA_HOME": "", "HOME": "/h"}, "/h/.local/share/orbentix/records.sqlite"),
    ({}, "{cwd}/.orbentix/records.sqlite"),
])
def test_the_stations_file_is_where_the_programs_keep_it(environment, expected, monkeypatch):
    for name in ("ORBENTIX_DATA_DIR", "XDG_DATA_HOME", "HOME"):
        monkeypatch.delenv(name, raising=False)
    for name, value in environment.items():
        monkeypatch.setenv(name, value)
    assert local_records_file() == Path(expected.format(cwd=Path.cwd()))


def test_the_module_reads_records_without_the_card_library(sqlite_sample, tmp_path):
    program = """
import sys
import orbentix.records
import orbentix
with orbentix.records.open_records(path=sys.argv[1]) as records:
    print(len(records.runs()))
try:
    orbentix.cards()
except OSError:
    print("no card library")
"""
    environment = dict(os.environ, ORBENTIX_LIBRARY=str(tmp_path / "missing" / "liborbentix.so"))
    done = subprocess.run([sys.executable, "-c", program, sqlite_sample.location], env=environment,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == [str(len(sqlite_sample.written["list"])), "no card library"]


def test_without_psycopg2_a_server_url_says_what_to_install():
    program = """
import sys
sys.modules["psycopg2"] = None  # as where it is not installed
from orbentix.records import open_records
try:
    open_records(url="postgresql://orbentix@127.0.0.1:1/records")
except ImportError as e:
    print(e)
"""
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "python3-psycopg2" in done.stdout
