"""The records of runs the test centre keeps (self-tests, calibrations, stream recordings), read as
frozen dataclasses and numpy tables: from a station's SQLite file or from the PostgreSQL server
that the line's stations share. Reading needs neither cards nor liborbentix::

    from orbentix.records import open_records

    with open_records() as records:            # ORBENTIX_RECORDS's server, else this station's file
        for line in records.runs(serial="1234-K9A-0001-1-0001", since="2026-12-01"):
            print(line.started_utc, line.kind, line.outcome, line.reason)
        run = records.run(line.id)
        print(run.steps[0].name, run.steps[0].value, run.steps[0].unit)
        json.dump(records.export(line.id), file)  # the documented JSON export of one run

    with open_records(url="postgresql://reader@records-host/records") as records:
        table = records.step_values_table("ao0->ai0 +9 V", since="2026-12-01")
        print(table["value"].mean(), (table["outcome"] == "FAIL").sum())

A station's file is opened read-only and never changed (SQLite may leave its empty "-wal" and
"-shm" companions beside it, which the station's next write removes); a server session is
read-only too. Times are the records' ISO 8601 UTC texts ("2026-12-18T04:30:12.345Z"), which sort
as times; `started` gives a timezone-aware datetime. Every failure to read the records raises
RecordsError, one sentence that never holds a password."""

from __future__ import annotations

import math
import os
import sqlite3
from dataclasses import dataclass
from datetime import date, datetime, timedelta, timezone
from pathlib import Path
from typing import Any, Iterable, Sequence
from urllib.parse import unquote

import numpy as np

from . import _args

__all__ = ["open_records", "Records", "RecordsError", "Run", "RunSummary", "Step", "CalibrationValue", "EepromArea",
           "RecordingFile", "StationDay", "StepValue", "OutOfLimits", "local_records_file", "redacted_url",
           "within_limits", "SCHEMA_VERSION", "KINDS"]

# The schema this module reads; the C++ store writes the same.
SCHEMA_VERSION = 1
EXPORT_FORMAT = "orbentix run record"
EXPORT_FORMAT_VERSION = 1
KINDS = ("self-test", "calibration", "stream recording")


class RecordsError(Exception):
    """The records cannot be read: no such file, a damaged file, a server that cannot be reached
    or refuses, records of a later schema. The message is one sentence for the user, without a
    password."""


# ---- the records' values -----------------------------------------------------------------------


def within_limits(value: float, low_limit: float | None, high_limit: float | None) -> bool:
    """Whether `value` lies within its limits; a missing limit holds any value."""
    return (low_limit is None or value >= low_limit) and (high_limit is None or value <= high_limit)


def utc_datetime(text: str) -> datetime:
    """A records time ("2026-12-18T04:30:12.345Z") as a timezone-aware datetime."""
    # fromisoformat reads a trailing "Z" only from Python 3.11 on.
    return datetime.fromisoformat(text[:-1] + "+00:00" if text.endswith("Z") else text)


def _json_number(value: float | None) -> float | None:
    # JSON has no NaN or infinity: such a value is written as null, as the C++ export does.
    return value if value is not None and math.isfinite(value) else None


@dataclass(frozen=True)
class Step:
    """One check of a run: what was measured (a number where there is one, and always as said)
    against its limits."""

    name: str
    value: float | None
    text: str
    unit: str
    low_limit: float | None
    high_limit: float | None
    outcome: str           # "PASS", "FAIL" or "SKIP"

    def to_json(self) -> dict[str, Any]:
        return {"name": self.name, "value": _json_number(self.value), "text": self.text, "unit": self.unit,
                "low_limit": _json_number(self.low_limit), "high_limit": _json_number(self.high_limit),
                "outcome": self.outcome}


@dataclass(frozen=True)
class CalibrationValue:
    """A value a calibration set: what the card held before (as found) and after it (as left)."""

    name: str
    unit: str
    as_found: float
    as_left: float
    low_limit: float | None
    high_limit: float | None

    @property
    def as_found_outcome(self) -> str:
        return "PASS" if within_limits(self.as_found, self.low_limit, self.high_limit) else "FAIL"

    @property
    def as_left_outcome(self) -> str:
        return "PASS" if within_limits(self.as_left, self.low_limit, self.high_limit) else "FAIL"

    def to_json(self) -> dict[str, Any]:
        return {"name": self.name, "unit": self.unit, "as_found": _json_number(self.as_found),
                "as_left": _json_number(self.as_left), "low_limit": _json_number(self.low_limit),
                "high_limit": _json_number(self.high_limit), "as_found_outcome": self.as_found_outcome,
                "as_left_outcome": self.as_left_outcome}


@dataclass(frozen=True)
class EepromArea:
    """EEPROM bytes from `address` that a calibration's Save changed, before and after it."""

    address: int
    before: bytes
    after: bytes

    def to_json(self) -> dict[str, Any]:
        return {"address": self.address, "before": self.before.hex(), "after": self.after.hex()}


@dataclass(frozen=True)
class RecordingFile:
    """The file a stream recording wrote."""

    path: str
    scans: int
    complete: bool

    def to_json(self) -> dict[str, Any]:
        return {"path": self.path, "scans": self.scans, "complete": self.complete}


@dataclass(frozen=True)
class RunSummary:
    """A run as a list shows it: without its steps."""

    id: str
    kind: str              # one of KINDS
    serial: str
    station: str
    operator: str
    started_utc: str
    outcome: str           # "PASS", "FAIL", "ERROR" or "ABORTED"
    reason: str

    @property
    def started(self) -> datetime:
        return utc_datetime(self.started_utc)


@dataclass(frozen=True)
class Run:
    """Everything one run left behind."""

    id: str
    kind: str              # one of KINDS
    serial: str
    front_end_type: int | None
    firmware: str
    program_version: str
    station: str
    operator: str
    started_utc: str
    ended_utc: str
    outcome: str           # "PASS", "FAIL", "ERROR" or "ABORTED"
    reason: str
    steps: tuple[Step, ...]
    calibration_values: tuple[CalibrationValue, ...]
    eeprom_areas: tuple[EepromArea, ...]
    recording: RecordingFile | None

    @property
    def started(self) -> datetime:
        return utc_datetime(self.started_utc)

    @property
    def ended(self) -> datetime:
        return utc_datetime(self.ended_utc)

    def to_json(self) -> dict[str, Any]:
        """The run in the documented JSON export format, keys in its order (`json.dumps` writes
        it as the C++ export does)."""
        return {
            "format": EXPORT_FORMAT, "format_version": EXPORT_FORMAT_VERSION, "id": self.id, "kind": self.kind,
            "card": {"serial": self.serial, "front_end_type": self.front_end_type, "firmware": self.firmware},
            "program_version": self.program_version, "station": self.station, "operator": self.operator,
            "started_utc": self.started_utc, "ended_utc": self.ended_utc, "outcome": self.outcome,
            "reason": self.reason,
            "steps": [s.to_json() for s in self.steps],
            "calibration_values": [v.to_json() for v in self.calibration_values],
            "eeprom_areas": [a.to_json() for a in self.eeprom_areas],
            "recording": self.recording.to_json() if self.recording else None,
        }


@dataclass(frozen=True)
class StationDay:
    """How many runs of a kind one station made on one (UTC) day, and how many of them passed."""

    station: str
    day: str               # "2026-12-18"
    runs: int
    passed: int

    @property
    def passed_fraction(self) -> float:
        return self.passed / self.runs if self.runs else 0.0


@dataclass(frozen=True)
class StepValue:
    """One value a step measured, with the card, the run's start and the step's limits."""

    serial: str
    started_utc: str
    value: float
    low_limit: float | None
    high_limit: float | None
    outcome: str


@dataclass(frozen=True)
class OutOfLimits:
    """A calibration value the card held outside its limits before the calibration."""

    run_id: str
    serial: str
    started_utc: str
    station: str
    name: str
    as_found: float
    low_limit: float | None
    high_limit: float | None


# ---- where the records are ---------------------------------------------------------------------


def _environment(name: str) -> str | None:
    # An empty variable counts as unset, as the programs take it.
    return os.environ.get(name) or None


def local_records_file() -> Path:
    """This station's records file, where the programs keep it: $ORBENTIX_DATA_DIR/records.sqlite,
    else in $XDG_DATA_HOME/orbentix, else ~/.local/share/orbentix (Windows: %LOCALAPPDATA%\\orbentix)."""
    data = _environment("ORBENTIX_DATA_DIR")
    if data is None:
        if os.name == "nt":
            base = _environment("LOCALAPPDATA")
            data = str(Path(base) / "orbentix") if base else None
        elif _environment("XDG_DATA_HOME"):
            data = str(Path(_environment("XDG_DATA_HOME")) / "orbentix")
        elif _environment("HOME"):
            data = str(Path(_environment("HOME")) / ".local" / "share" / "orbentix")
    return (Path(data) if data else Path.cwd() / ".orbentix") / "records.sqlite"


def is_postgres_url(url: str) -> bool:
    return url.startswith(("postgresql://", "postgres://"))


def redacted_url(url: str) -> str:
    """`url` with the password of its user:password@ and of any password= parameter as "***"."""
    text = url
    scheme = text.find("://")
    if scheme >= 0:
        ends = [i for i in (text.find("/", scheme + 3), text.find("?", scheme + 3)) if i >= 0]
        at = text.rfind("@", 0, min(ends) if ends else len(text))
        colon = text.find(":", scheme + 3)
        if at > scheme and 0 <= colon < at:
            text = text[:colon + 1] + "***" + text[at:]
    at = text.find("password=")
    while at >= 0:
        value = at + len("password=")
        end = text.find("&", value)
        text = text[:value] + "***" + (text[end:] if end >= 0 else "")
        at = text.find("password=", at + 1)
    return text


def _passwords_in(url: str) -> list[str]:
    """The passwords a URL holds (where redacted_url puts "***"), as written and decoded, longest first."""
    found = []
    scheme = url.find("://")
    if scheme >= 0:
        ends = [i for i in (url.find("/", scheme + 3), url.find("?", scheme + 3)) if i >= 0]
        at = url.rfind("@", 0, min(ends) if ends else len(url))
        colon = url.find(":", scheme + 3)
        if at > scheme and 0 <= colon < at:
            found.append(url[colon + 1:at])
    at = url.find("password=")
    while at >= 0:
        value = at + len("password=")
        end = url.find("&", value)
        found.append(url[value:end if end >= 0 else len(url)])
        at = url.find("password=", value)
    return sorted({s for p in found for s in (p, unquote(p)) if s}, key=len, reverse=True)


def _without_passwords(message: str, url: str) -> str:
    text = message.replace(url, redacted_url(url))
    for secret in _passwords_in(url):
        text = text.replace(secret, "***")
    return text


# ---- the engines -------------------------------------------------------------------------------


class _SqliteEngine:
    name = "SQLite"

    def __init__(self, path: Path):
        self.where = str(path)
        if not path.exists():
            raise RecordsError(f"there is no records file {path}: nothing has been recorded there yet")
        if not path.is_file():
            raise RecordsError(f"the records file {path} is no file")
        # Read-only: reading never changes a station's file, nor makes one.
        uri = path.absolute().as_uri() + "?mode=ro"
        try:
            self._connection = sqlite3.connect(uri, uri=True, timeout=15.0)
        except sqlite3.Error as e:
            raise RecordsError(f"the records file {path} cannot be opened: {e}") from None

    def query(self, sql: str, parameters: Sequence[Any] = ()) -> list[tuple]:
        try:
            return self._connection.execute(sql, tuple(parameters)).fetchall()
        except sqlite3.DatabaseError as e:
            why = str(e)
            if any(sign in why for sign in ("not a database", "malformed", "no such table", "no such column")):
                raise RecordsError(f"the records file {self.where} is damaged or no records database ({why})") from None
            raise RecordsError(f"the records file {self.where}: {why}") from None

    def close(self) -> None:
        self._connection.close()


def _first_line(message: str) -> str:
    line = message.strip().split("\n", 1)[0].strip()
    for prefix in ("FATAL:  ", "ERROR:  "):
        if line.startswith(prefix):
            line = line[len(prefix):]
    # "connection to server at ... failed: FATAL:  password authentication failed ..."
    line = line.replace("FATAL:  ", "").replace("ERROR:  ", "")
    return line or "no reason given"


class _PostgresEngine:
    name = "PostgreSQL"

    def __init__(self, url: str):
        try:
            import psycopg2
            import psycopg2.extensions
        except ImportError as e:
            raise ImportError("reading the records from a PostgreSQL server needs psycopg2: install Debian's "
                              "python3-psycopg2 (or psycopg2 with pip)") from e
        self._url = url
        self.where = redacted_url(url)
        self._errors = psycopg2.Error
        try:
            # The URL's own settings win; these are defaults: give up on a server that does not answer.
            settings = {"connect_timeout": "5", "application_name": "orbentix-python"}
            settings.update(psycopg2.extensions.parse_dsn(url))
            self._connection = psycopg2.connect(**settings)
            self._connection.set_session(readonly=True, autocommit=True)
        except psycopg2.Error as e:
            why = self._safe(_first_line(str(e)))
            if any(sign in why for sign in ("invalid", "URI", "missing")):
                raise RecordsError(f"the records server's URL {self.where} is not usable: {why}") from None
            if any(sign in why for sign in ("password", "authentication", "role", "permission denied",
                                            "does not exist")):
                raise RecordsError(f"the records server {self.where} refused us: {why}") from None
            raise RecordsError(f"the records server {self.where} cannot be reached: {why}") from None

    def _safe(self, message: str) -> str:
        return _without_passwords(message, self._url)

    def query(self, sql: str, parameters: Sequence[Any] = ()) -> list[tuple]:
        # One SQL text for both engines: "?" marks a parameter (the texts hold no other "?" or "%").
        assert "%" not in sql
        try:
            with self._connection.cursor() as cursor:
                cursor.execute(sql.replace("?", "%s"), tuple(parameters))
                return cursor.fetchall()
        except self._errors as e:
            why = self._safe(_first_line(str(e)))
            if self._connection.closed:
                raise RecordsError(f"the records server {self.where} went away: {why}") from None
            if getattr(e, "pgcode", None) in ("42P01", "42703"):  # no such table or column
                raise RecordsError(f"the records server's database {self.where} holds no records database "
                                   f"({why})") from None
            raise RecordsError(f"the records server {self.where}: {why}") from None

    def close(self) -> None:
        self._connection.close()


# ---- reading -----------------------------------------------------------------------------------


def _text(value: Any) -> str:
    return value if isinstance(value, str) else ""


def _number(value: Any) -> float | None:
    return float(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else None


def _integer(value: Any) -> int:
    return int(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else 0


def _bytes_of_hex(text: str) -> bytes:
    # Plain hex digits only, as the C++ store reads them; anything else reads as no bytes.
    if len(text) % 2 or any(c not in "0123456789abcdefABCDEF" for c in text):
        return b""
    return bytes.fromhex(text)


def _since(since: str | date | None) -> str | None:
    """A `since` argument as the records' time text: a date, an aware datetime or a text as it is."""
    if since is None or isinstance(since, str):
        return since
    if isinstance(since, datetime):
        if since.tzinfo is None:
            raise ValueError("since: give a timezone-aware datetime (the records keep UTC times)")
        # Rounded up to the records' milliseconds, so that no run before `since` is counted.
        at = since.astimezone(timezone.utc)
        at += timedelta(microseconds=-at.microsecond % 1000)
        return at.strftime("%Y-%m-%dT%H:%M:%S.") + f"{at.microsecond // 1000:03d}Z"
    if isinstance(since, date):
        return since.isoformat()
    raise TypeError(f"since must be a text, a date or a datetime, not {type(since).__name__}")


def _kind(kind: str) -> str:
    if kind not in KINDS:
        raise ValueError(f"kind {kind!r} is none of " + ", ".join(repr(k) for k in KINDS))
    return kind


def _run_id(run: Any) -> str:
    run_id = getattr(run, "id", run)
    if not isinstance(run_id, str):
        raise TypeError(f"a run is given by its id (a text) or a Run or RunSummary, not {type(run).__name__}")
    return run_id


def _limit(value: float | None) -> float:
    return math.nan if value is None else value


def _text_width(values: Iterable[str], least: int) -> int:
    return max([least, *(len(v) for v in values)])


class Records:
    """The records of one database, open for reading. A context manager; `close()` ends it."""

    def __init__(self, engine: _SqliteEngine | _PostgresEngine):
        self._engine: _SqliteEngine | _PostgresEngine | None = engine
        try:
            self._check_schema()
        except BaseException:
            self.close()
            raise

    @property
    def engine(self) -> str:
        """The engine: "SQLite" or "PostgreSQL"."""
        return self._open().name

    @property
    def where(self) -> str:
        """The file, or the server's URL without its password."""
        return self._open().where

    def close(self) -> None:
        if self._engine is not None:
            self._engine.close()
            self._engine = None

    def __enter__(self) -> "Records":
        return self

    def __exit__(self, *exception) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<orbentix.records.Records {self.where}>" if self._engine else "<orbentix.records.Records closed>"

    def _open(self) -> _SqliteEngine | _PostgresEngine:
        if self._engine is None:
            raise ValueError("the records are closed")
        return self._engine

    def _query(self, sql: str, parameters: Sequence[Any] = ()) -> list[tuple]:
        return self._open().query(sql, parameters)

    def _check_schema(self) -> None:
        rows = self._query("SELECT max(version) FROM orbentix_schema")
        version = rows[0][0] if rows else None
        if version is None:
            raise RecordsError(f"{self.where} holds no records yet (its schema version is missing)")
        if version > SCHEMA_VERSION:
            raise RecordsError(f"the records in {self.where} have schema version {version}, newer than this "
                               f"module's {SCHEMA_VERSION}: use a newer orbentix package")
        if version < SCHEMA_VERSION:
            raise RecordsError(f"the records in {self.where} have schema version {version}, older than this "
                               f"module's {SCHEMA_VERSION}: the next run an orbentix program records there "
                               "moves them forward")

    # ---- runs ----------------------------------------------------------------------------------

    def runs(self, serial: str | None = None, since: str | date | None = None, kind: str | None = None,
             limit: int | None = None) -> list[RunSummary]:
        """The runs, newest first: of one card (`serial`), started at or after `since` (a UTC date
        "2026-12-18" or time "2026-12-18T04:30:00.000Z", a date, or an aware datetime), of one
        kind, at most `limit` of them. None means any."""
        conditions, parameters = [], []
        for column, op, value in (("serial", "=", serial), ("started_utc", ">=", _since(since)),
                                  ("kind", "=", None if kind is None else _kind(kind))):
            if value is not None:
                conditions.append(f"{column} {op} ?")
                parameters.append(value)
        sql = ("SELECT id, kind, serial, station, operator, started_utc, outcome, reason FROM runs"
               + (" WHERE " + " AND ".join(conditions) if conditions else "") + " ORDER BY started_utc DESC, id")
        if limit is not None:
            parameters.append(_args.integer("limit", limit, 1, 2**63 - 1))
            sql += " LIMIT ?"
        return [RunSummary(_text(r[0]), _text(r[1]), _text(r[2]), _text(r[3]), _text(r[4]), _text(r[5]),
                           _text(r[6]), _text(r[7]))
                for r in self._query(sql, parameters)]

    def run(self, run_id: str) -> Run:
        """The run of this id, whole; KeyError when there is none."""
        run_id = _run_id(run_id)
        found = self._query("SELECT kind, serial, front_end_type, firmware, program_version, station, operator, "
                            "started_utc, ended_utc, outcome, reason FROM runs WHERE id = ?", [run_id])
        if not found:
            raise KeyError(run_id)
        r = found[0]
        steps = tuple(Step(_text(s[0]), _number(s[1]), _text(s[2]), _text(s[3]), _number(s[4]), _number(s[5]),
                           _text(s[6]))
                      for s in self._query("SELECT name, value, value_text, unit, low_limit, high_limit, outcome "
                                           "FROM steps WHERE run_id = ? ORDER BY ordinal", [run_id]))
        values = tuple(CalibrationValue(_text(v[0]), _text(v[1]), _number(v[2]) or 0.0, _number(v[3]) or 0.0,
                                        _number(v[4]), _number(v[5]))
                       for v in self._query("SELECT name, unit, as_found, as_left, low_limit, high_limit FROM "
                                            "calibration_values WHERE run_id = ? ORDER BY ordinal", [run_id]))
        areas = tuple(EepromArea(_integer(a[0]), _bytes_of_hex(_text(a[1])), _bytes_of_hex(_text(a[2])))
                      for a in self._query("SELECT address, before_hex, after_hex FROM eeprom_areas "
                                           "WHERE run_id = ? ORDER BY address", [run_id]))
        files = self._query("SELECT path, scans, complete FROM recordings WHERE run_id = ?", [run_id])
        recording = None
        if files:
            recording = RecordingFile(_text(files[0][0]), _integer(files[0][1]), _integer(files[0][2]) != 0)
        front_end_type = r[2]
        return Run(run_id, _text(r[0]), _text(r[1]), None if front_end_type is None else _integer(front_end_type),
                   _text(r[3]), _text(r[4]), _text(r[5]), _text(r[6]), _text(r[7]), _text(r[8]), _text(r[9]),
                   _text(r[10]), steps, values, areas, recording)

    def export(self, run_id: str) -> dict[str, Any]:
        """The run of this id in the documented JSON export format (`json.dump` writes it)."""
        return self.run(run_id).to_json()

    # ---- the line's statistics, each one query ---------------------------------------------------

    def yield_per_station_and_day(self, kind: str = "self-test", since: str | date | None = "") -> list[StationDay]:
        """Runs of `kind` and how many passed, per station and UTC day, by day and station."""
        rows = self._query(
            "SELECT station, substr(started_utc, 1, 10) AS day, count(*) AS runs, "
            "sum(CASE WHEN outcome = 'PASS' THEN 1 ELSE 0 END) AS passed "
            "FROM runs WHERE kind = ? AND started_utc >= ? GROUP BY station, substr(started_utc, 1, 10) "
            "ORDER BY day, station",
            [_kind(kind), _since(since) or ""])
        return [StationDay(_text(r[0]), _text(r[1]), _integer(r[2]), _integer(r[3])) for r in rows]

    def step_values(self, name: str, since: str | date | None = "") -> list[StepValue]:
        """Every value the step of this name measured (steps without a value left out), smallest
        first."""
        rows = self._query(
            "SELECT r.serial, r.started_utc, s.value, s.low_limit, s.high_limit, s.outcome "
            "FROM steps s JOIN runs r ON r.id = s.run_id "
            "WHERE s.name = ? AND s.value IS NOT NULL AND r.started_utc >= ? ORDER BY s.value",
            [name, _since(since) or ""])
        return [StepValue(_text(r[0]), _text(r[1]), _number(r[2]) or 0.0, _number(r[3]), _number(r[4]), _text(r[5]))
                for r in rows]

    def as_found_out_of_limits(self, since: str | date | None = "") -> list[OutOfLimits]:
        """The calibration values cards held outside their limits before a calibration, oldest
        run first."""
        rows = self._query(
            "SELECT r.id, r.serial, r.started_utc, r.station, c.name, c.as_found, c.low_limit, c.high_limit "
            "FROM calibration_values c JOIN runs r ON r.id = c.run_id "
            "WHERE (c.as_found < c.low_limit OR c.as_found > c.high_limit) AND r.started_utc >= ? "
            "ORDER BY r.started_utc, r.serial, c.ordinal",
            [_since(since) or ""])
        return [OutOfLimits(_text(r[0]), _text(r[1]), _text(r[2]), _text(r[3]), _text(r[4]), _number(r[5]) or 0.0,
                            _number(r[6]), _number(r[7]))
                for r in rows]

    # ---- numpy tables ------------------------------------------------------------------------------

    def step_values_table(self, name: str, since: str | date | None = "") -> np.ndarray:
        """`step_values` as a structured array: serial (U64), started_utc (U24), value, low_limit,
        high_limit (f8, NaN for a missing limit), outcome (U4). A serial longer than 64 characters
        widens its field rather than being cut."""
        values = self.step_values(name, since)
        dtype = [("serial", f"U{_text_width((v.serial for v in values), 64)}"), ("started_utc", "U24"),
                 ("value", "f8"), ("low_limit", "f8"), ("high_limit", "f8"), ("outcome", "U4")]
        return np.array([(v.serial, v.started_utc, v.value, _limit(v.low_limit), _limit(v.high_limit), v.outcome)
                         for v in values], dtype=dtype)

    def steps_table(self, run_ids: Iterable[str | Run | RunSummary]) -> np.ndarray:
        """The steps of these runs (ids, or runs as `runs()` lists them) as a structured array:
        run_id, name, value (NaN without one), unit, low_limit, high_limit (NaN when missing),
        outcome; run by run in the order given, each run's steps in their order. An id of no
        run adds nothing."""
        if isinstance(run_ids, (str, bytes)):
            raise TypeError("run_ids must be a list of run ids, not one text")
        ids = list(dict.fromkeys(_run_id(r) for r in run_ids))
        rows: list[tuple] = []
        # A few hundred ids to a query stays well below both engines' limit of parameters.
        for first in range(0, len(ids), 500):
            part = ids[first:first + 500]
            rows += self._query("SELECT run_id, name, value, unit, low_limit, high_limit, outcome, ordinal FROM steps "
                                "WHERE run_id IN (" + ", ".join("?" * len(part)) + ")", part)
        position = {run_id: i for i, run_id in enumerate(ids)}
        rows.sort(key=lambda r: (position[r[0]], r[7]))
        dtype = [("run_id", f"U{_text_width((_text(r[0]) for r in rows), 36)}"),
                 ("name", f"U{_text_width((_text(r[1]) for r in rows), 1)}"), ("value", "f8"),
                 ("unit", f"U{_text_width((_text(r[3]) for r in rows), 1)}"), ("low_limit", "f8"),
                 ("high_limit", "f8"), ("outcome", "U4")]
        return np.array([(_text(r[0]), _text(r[1]), _limit(_number(r[2])), _text(r[3]), _limit(_number(r[4])),
                          _limit(_number(r[5])), _text(r[6])) for r in rows], dtype=dtype)


def open_records(url: str | None = None, path: str | os.PathLike | None = None) -> Records:
    """The records, open for reading: of the PostgreSQL server `url` names
    ("postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE"; the password may also come from
    ~/.pgpass or PGPASSWORD), else of the SQLite file `path`, else of the server ORBENTIX_RECORDS
    names, else of this station's file (local_records_file())."""
    if url is not None and path is not None:
        raise ValueError("give the records' url or their path, not both")
    origin = ""
    if url is None and path is None:
        url = _environment("ORBENTIX_RECORDS")
        origin = " (ORBENTIX_RECORDS)"
        if url is None:
            return Records(_SqliteEngine(local_records_file()))
    if path is not None:
        return Records(_SqliteEngine(Path(path)))
    if not isinstance(url, str) or not is_postgres_url(url):
        shown = redacted_url(url) if isinstance(url, str) else repr(url)
        raise RecordsError(f"the records server \"{shown}\"{origin} is not a PostgreSQL URL "
                           "(postgresql://USER@HOST[:PORT]/DATABASE)")
    return Records(_PostgresEngine(url))
