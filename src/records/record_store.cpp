/*
 * Keeps run records in one SQL database, through statements meant to work on both SQLite and
 * PostgreSQL. Opening a store first brings the schema to this program's version, so the other
 * methods can rely on the tables being there. Writing spreads a run over a row in runs and its
 * child tables inside one transaction; Load gathers the same rows back into a TRunRecord. The
 * small converters below turn database values into C++ types and enums, and the reading methods
 * all go through them. The outbox table refers to runs stored in the same database.
 */
#include "records/record_store.h"

#include <algorithm>

namespace orbentix::records {

namespace {

using TKind = TRecordsError::TKind;

// Each migration moves the schema one version on; the first makes it. The same text runs on
// both engines: TEXT, BIGINT and DOUBLE PRECISION mean the same in each, times are ISO 8601 UTC
// texts (they sort as times), EEPROM bytes are hex texts.
constexpr const char* Migrations[] = {
    R"sql(
CREATE TABLE runs (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('self-test', 'calibration', 'stream recording')),
    serial TEXT NOT NULL,
    front_end_type BIGINT,
    firmware TEXT NOT NULL,
    program_version TEXT NOT NULL,
    station TEXT NOT NULL,
    operator TEXT NOT NULL,
    started_utc TEXT NOT NULL,
    ended_utc TEXT NOT NULL,
    outcome TEXT NOT NULL CHECK (outcome IN ('PASS', 'FAIL', 'ERROR', 'ABORTED')),
    reason TEXT NOT NULL
);
CREATE INDEX runs_by_serial ON runs (serial, started_utc);
CREATE INDEX runs_by_start ON runs (started_utc);
CREATE TABLE steps (
    run_id TEXT NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
    ordinal BIGINT NOT NULL,
    name TEXT NOT NULL,
    value DOUBLE PRECISION,
    value_text TEXT NOT NULL,
    unit TEXT NOT NULL,
    low_limit DOUBLE PRECISION,
    high_limit DOUBLE PRECISION,
    outcome TEXT NOT NULL CHECK (outcome IN ('PASS', 'FAIL', 'SKIP')),
    PRIMARY KEY (run_id, ordinal)
);
CREATE INDEX steps_by_name ON steps (name);
CREATE TABLE calibration_values (
    run_id TEXT NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
    ordinal BIGINT NOT NULL,
    name TEXT NOT NULL,
    unit TEXT NOT NULL,
    as_found DOUBLE PRECISION NOT NULL,
    as_left DOUBLE PRECISION NOT NULL,
    low_limit DOUBLE PRECISION,
    high_limit DOUBLE PRECISION,
    PRIMARY KEY (run_id, ordinal)
);
CREATE TABLE eeprom_areas (
    run_id TEXT NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
    address BIGINT NOT NULL,
    before_hex TEXT NOT NULL,
    after_hex TEXT NOT NULL,
    PRIMARY KEY (run_id, address)
);
CREATE TABLE recordings (
    run_id TEXT PRIMARY KEY REFERENCES runs (id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    scans BIGINT NOT NULL,
    complete BIGINT NOT NULL
);
CREATE TABLE outbox (
    run_id TEXT PRIMARY KEY REFERENCES runs (id) ON DELETE CASCADE,
    queued_utc TEXT NOT NULL,
    last_error TEXT NOT NULL
);
)sql",
};
// Ties the list to the version number: adding a migration without raising SchemaVersion, or the
// reverse, does not compile.
static_assert(std::size(Migrations) == SchemaVersion);

// A null or a number reads as an empty text, not as an error.
std::string Text(const TValue& value) {
    const auto* text = std::get_if<std::string>(&value);
    return text ? *text : std::string();
}
// A value that arrives as the integer 5 reads as 5.0. Anything that is not a number, null
// included, gives nullopt, so a missing limit stays distinct from a limit of 0.
std::optional<double> OptionalNumber(const TValue& value) {
    if (const auto* real = std::get_if<double>(&value)) return *real;
    if (const auto* number = std::get_if<int64_t>(&value)) return static_cast<double>(*number);
    return std::nullopt;
}
double Number(const TValue& value) { return OptionalNumber(value).value_or(0.0); }
// A floating value is cut towards zero (2.9 gives 2), and null or text gives 0. Migrate relies on
// the latter for a version table without rows.
int64_t Integer(const TValue& value) {
    if (const auto* number = std::get_if<int64_t>(&value)) return *number;
    return static_cast<int64_t>(Number(value));
}
// An empty optional is bound as a default TValue, which stands for SQL NULL in the statements
// here.
TValue Optional(const std::optional<double>& value) { return value ? TValue(*value) : TValue(); }

// Texts the program does not recognise still load: the kind falls back to a self-test, while the
// outcomes fall back to Error and Fail, so an unknown result does not read as a pass.
TRunKind KindOf(const TValue& value) { return KindFromText(Text(value)).value_or(TRunKind::SelfTest); }
TOutcome OutcomeOf(const TValue& value) { return OutcomeFromText(Text(value)).value_or(TOutcome::Error); }
TStepOutcome StepOutcomeOf(const TValue& value) {
    return StepOutcomeFromText(Text(value)).value_or(TStepOutcome::Fail);
}

// Rows into a table, many to a statement: one round trip to a server for a run's steps.
void InsertRows(TDatabase& database, const std::string& table, const std::vector<std::string>& columns,
                const std::vector<std::vector<TValue>>& rows) {
    // Well below both engines' limit of parameters to a statement.
    const std::size_t perStatement = std::max<std::size_t>(1, 3000 / columns.size());
    // Steps have 9 columns, which makes 333 rows to a statement: 700 steps go out as 333, 333 and
    // 34. With no rows the loop does not run, so no statement with an empty VALUES list is sent.
    for (std::size_t first = 0; first < rows.size(); first += perStatement) {
        const std::size_t end = std::min(rows.size(), first + perStatement);
        std::string sql = "INSERT INTO " + table + " (";
        for (std::size_t c = 0; c < columns.size(); ++c) sql += (c ? ", " : "") + columns[c];
        sql += ") VALUES ";
        std::vector<TValue> parameters;
        parameters.reserve((end - first) * columns.size());
        for (std::size_t r = first; r < end; ++r) {
            sql += r > first ? ", (" : "(";
            for (std::size_t c = 0; c < columns.size(); ++c) {
                parameters.push_back(rows[r][c]);
                // The value has just been added, so the size of the list is its placeholder
                // number. Numbering starts again at $1 for each statement; with 2 columns the
                // second row becomes ($3, $4).
                sql += (c ? ", $" : "$") + std::to_string(parameters.size());
            }
            sql += ")";
        }
        database.Execute(sql, parameters);
    }
}

// WHERE clauses of the filters given, their values bound in order.
class TWhere {
public:
    // The column and operator go into the SQL as they are, so they must be fixed texts from the
    // code; the value is bound. A serial and a start time give " WHERE serial = $1 AND started_utc
    // >= $2".
    void Add(const std::string& column, const char* op, TValue value) {
        parameters_.push_back(std::move(value));
        clause_ += (clause_.empty() ? " WHERE " : " AND ") + column + " " + op + " $" + std::to_string(parameters_.size());
    }
    // Shares the parameter list with the filters, so after two of them the limit is $3. Zero or
    // less means no limit and binds nothing.
    std::string Limit(int64_t limit) {
        if (limit <= 0) return "";
        parameters_.emplace_back(limit);
        return " LIMIT $" + std::to_string(parameters_.size());
    }
    const std::string& Clause() const { return clause_; }
    const std::vector<TValue>& Parameters() const { return parameters_; }

private:
    std::string clause_;
    std::vector<TValue> parameters_;
};

}  // namespace

TRecordStore::TRecordStore(std::unique_ptr<TDatabase> database) : database_(std::move(database)) { Migrate(); }

// Checks the version twice: once without a write transaction, which is enough for a database that
// is up to date or too new, and again inside the transaction before anything is changed.
void TRecordStore::Migrate() {
    // A database at this schema is only read here: a read-only file still lists its runs.
    const auto version = [this]() -> std::optional<int64_t> {
        try {
            // max() over an empty table still returns one row, holding null, which Integer turns
            // into version 0.
            const auto rows = database_->Query("SELECT max(version) FROM orbentix_schema");
            return rows.empty() ? std::nullopt : std::optional<int64_t>(Integer(rows[0][0]));
        } catch (const TRecordsError& e) {
            // Only a failed statement is taken as a missing table; errors of other kinds, which
            // say nothing about the schema, go on to the caller.
            if (e.Kind != TKind::Failed) throw;
            return std::nullopt;  // no schema table: a new database
        }
    };
    const auto newer = [this](int64_t found) {
        return TRecordsError(TKind::Damaged, "the records in " + database_->Where() + " have schema version " +
                                                 std::to_string(found) + ", newer than this program's " +
                                                 std::to_string(SchemaVersion) +
                                                 ": they are left untouched; use a newer orbentix");
    };
    if (const auto found = version(); found && *found >= SchemaVersion) {
        if (*found > SchemaVersion) throw newer(*found);
        return;
    }
    TWriteTransaction transaction(*database_, true);
    // Must come before version() is asked again: in PostgreSQL a query on a missing table would
    // abort the whole transaction, and the statements after it would be refused.
    database_->Execute("CREATE TABLE IF NOT EXISTS orbentix_schema (version BIGINT NOT NULL)");
    // Another process may have moved it on while this one waited for the lock.
    int64_t found = version().value_or(0);
    if (found > SchemaVersion) throw newer(found);
    // Migrations[n] leads from version n to n + 1, so a new database at 0 starts with the first
    // entry and one at version n skips the n entries it already has.
    for (; found < SchemaVersion; ++found) database_->Execute(Migrations[found]);
    // Replaces whatever was there, so the table holds a single row. It is committed together with
    // the migrations, which keeps the number and the tables in step.
    database_->Execute("DELETE FROM orbentix_schema");
    database_->Execute("INSERT INTO orbentix_schema (version) VALUES ($1)", {SchemaVersion});
    transaction.Commit();
}

bool TRecordStore::Write(const TRunRecord& run) {
    TWriteTransaction transaction(*database_);
    const bool written = WriteRows(run);
    transaction.Commit();
    return written;
}

// The result of WriteRows does not matter here: a run already in this file is queued all the same.
// The run has to be written first because outbox.run_id refers to runs.
void TRecordStore::WriteQueued(const TRunRecord& run, const std::string& why) {
    TWriteTransaction transaction(*database_);
    WriteRows(run);
    // A run queued again keeps its first queued_utc, and with it its place in the sending order;
    // just the error text is replaced.
    database_->Execute("INSERT INTO outbox (run_id, queued_utc, last_error) VALUES ($1, $2, $3) "
                       "ON CONFLICT (run_id) DO UPDATE SET last_error = excluded.last_error",
                       {run.Id, UtcNow(), why});
    transaction.Commit();
}

// Opens no transaction of its own. The caller must hold one and commit it, or a failure halfway
// could leave a run without some of its steps.
bool TRecordStore::WriteRows(const TRunRecord& run) {
    // RETURNING gives back a row when the insert took place and none when the id was there
    // already, so one statement both tests and writes, with no gap for another writer.
    const auto inserted = database_->Query(
        "INSERT INTO runs (id, kind, serial, front_end_type, firmware, program_version, station, operator, "
        "started_utc, ended_utc, outcome, reason) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) "
        "ON CONFLICT (id) DO NOTHING RETURNING id",
        {run.Id, std::string(KindText(run.Kind)), run.Serial,
         run.FrontEndType ? TValue(static_cast<int64_t>(*run.FrontEndType)) : TValue(), run.Firmware,
         run.ProgramVersion, run.Station, run.Operator, run.StartedUtc, run.EndedUtc,
         std::string(OutcomeText(run.Outcome)), run.Reason});
    if (inserted.empty()) return false;  // there already: nothing of it is written again

    std::vector<std::vector<TValue>> rows;
    // The index is stored as the ordinal: it completes the primary key and lets Load return the
    // steps in their original order.
    for (std::size_t i = 0; i < run.Steps.size(); ++i) {
        const TStep& s = run.Steps[i];
        rows.push_back({run.Id, static_cast<int64_t>(i), s.Name, Optional(s.Value), s.Text, s.Unit, Optional(s.Low),
                        Optional(s.High), std::string(StepOutcomeText(s.Outcome))});
    }
    InsertRows(*database_, "steps",
               {"run_id", "ordinal", "name", "value", "value_text", "unit", "low_limit", "high_limit", "outcome"}, rows);
    rows.clear();
    for (std::size_t i = 0; i < run.Calibration.size(); ++i) {
        const TCalibrationValue& v = run.Calibration[i];
        rows.push_back({run.Id, static_cast<int64_t>(i), v.Name, v.Unit, v.AsFound, v.AsLeft, Optional(v.Low),
                        Optional(v.High)});
    }
    InsertRows(*database_, "calibration_values",
               {"run_id", "ordinal", "name", "unit", "as_found", "as_left", "low_limit", "high_limit"}, rows);
    rows.clear();
    // The address is part of the primary key, so two areas of one run with the same address make
    // the insert fail, and the run is not written.
    for (const TEepromArea& area : run.EepromAreas)
        rows.push_back({run.Id, static_cast<int64_t>(area.Address), HexOf(area.Before), HexOf(area.After)});
    InsertRows(*database_, "eeprom_areas", {"run_id", "address", "before_hex", "after_hex"}, rows);
    // A run without a recording gets no row at all, which Load reads back as an empty optional.
    // The flag is stored as 1 or 0 because the column is a BIGINT.
    if (run.Recording)
        database_->Execute("INSERT INTO recordings (run_id, path, scans, complete) VALUES ($1, $2, $3, $4)",
                           {run.Id, run.Recording->Path, run.Recording->Scans,
                            static_cast<int64_t>(run.Recording->Complete ? 1 : 0)});
    return true;
}

// Newest runs come first; the id settles the order of runs started at the same time, so that a
// limited list is repeatable.
std::vector<TRunSummary> TRecordStore::List(const TRunFilter& filter) {
    TWhere where;
    if (!filter.Serial.empty()) where.Add("serial", "=", filter.Serial);
    // Compared as text. A bare date is the beginning of that day's times and sorts before them, so
    // the whole day is included.
    if (!filter.Since.empty()) where.Add("started_utc", ">=", filter.Since);
    if (filter.Kind) where.Add("kind", "=", std::string(KindText(*filter.Kind)));
    // Called before the query is put together, so that its value is already in the parameters
    // handed to Query.
    const std::string limit = where.Limit(filter.Limit);
    std::vector<TRunSummary> runs;
    for (const TRow& r : database_->Query("SELECT id, kind, serial, station, operator, started_utc, outcome, reason "
                                          "FROM runs" + where.Clause() + " ORDER BY started_utc DESC, id" + limit,
                                          where.Parameters()))
        runs.push_back({Text(r[0]), KindOf(r[1]), Text(r[2]), Text(r[3]), Text(r[4]), Text(r[5]), OutcomeOf(r[6]),
                        Text(r[7])});
    return runs;
}

// The child tables are read only once the run itself is found; an unknown id gives nullopt.
std::optional<TRunRecord> TRecordStore::Load(const std::string& id) {
    const auto found = database_->Query(
        "SELECT kind, serial, front_end_type, firmware, program_version, station, operator, started_utc, ended_utc, "
        "outcome, reason FROM runs WHERE id = $1",
        {id});
    if (found.empty()) return std::nullopt;
    const TRow& r = found[0];
    TRunRecord run;
    run.Id = id;
    run.Kind = KindOf(r[0]);
    run.Serial = Text(r[1]);
    // Read as an optional so that a null type stays unset and does not become type 0. A double
    // holds each 32-bit integer exactly, so nothing is lost on the way.
    if (const auto type = OptionalNumber(r[2])) run.FrontEndType = static_cast<int32_t>(*type);
    run.Firmware = Text(r[3]);
    run.ProgramVersion = Text(r[4]);
    run.Station = Text(r[5]);
    run.Operator = Text(r[6]);
    run.StartedUtc = Text(r[7]);
    run.EndedUtc = Text(r[8]);
    run.Outcome = OutcomeOf(r[9]);
    run.Reason = Text(r[10]);
    for (const TRow& s : database_->Query("SELECT name, value, value_text, unit, low_limit, high_limit, outcome FROM "
                                          "steps WHERE run_id = $1 ORDER BY ordinal",
                                          {id}))
        run.Steps.push_back({Text(s[0]), OptionalNumber(s[1]), Text(s[2]), Text(s[3]), OptionalNumber(s[4]),
                             OptionalNumber(s[5]), StepOutcomeOf(s[6])});
    for (const TRow& v : database_->Query("SELECT name, unit, as_found, as_left, low_limit, high_limit FROM "
                                          "calibration_values WHERE run_id = $1 ORDER BY ordinal",
                                          {id}))
        run.Calibration.push_back({Text(v[0]), Text(v[1]), Number(v[2]), Number(v[3]), OptionalNumber(v[4]),
                                   OptionalNumber(v[5])});
    // Areas come back by address, not in the order they were written. Hex text that cannot be
    // decoded gives an empty area and does not fail the load.
    for (const TRow& a : database_->Query(
             "SELECT address, before_hex, after_hex FROM eeprom_areas WHERE run_id = $1 ORDER BY address", {id}))
        run.EepromAreas.push_back({static_cast<uint32_t>(Integer(a[0])), BytesOfHex(Text(a[1])).value_or(std::vector<uint8_t>{}),
                                   BytesOfHex(Text(a[2])).value_or(std::vector<uint8_t>{})});
    if (const auto file = database_->Query("SELECT path, scans, complete FROM recordings WHERE run_id = $1", {id});
        !file.empty())
        run.Recording = TRecordingFile{Text(file[0][0]), Integer(file[0][1]), Integer(file[0][2]) != 0};
    return run;
}

std::vector<std::string> TRecordStore::IdsStartingWith(const std::string& prefix, int64_t limit) {
    std::vector<std::string> ids;
    // Compares the first characters directly where LIKE would treat % and _ in the prefix as
    // wildcards. An empty prefix matches each id. Unlike in List, a limit of 0 returns nothing.
    for (const TRow& r : database_->Query("SELECT id FROM runs WHERE substr(id, 1, length(CAST($1 AS TEXT))) = $1 "
                                          "ORDER BY id LIMIT $2",
                                          {prefix, limit}))
        ids.push_back(Text(r[0]));
    return ids;
}

// The first 10 characters of an ISO 8601 time are its date, so days are UTC days and a shift
// across UTC midnight is split in two. FAIL, ERROR and ABORTED all count as runs but not as
// passed: 3 passes and 1 abort give 4 and 3. Days without runs have no entry.
std::vector<TStationDay> TRecordStore::YieldPerStationAndDay(TRunKind kind, const std::string& since) {
    std::vector<TStationDay> days;
    for (const TRow& r : database_->Query(
             "SELECT station, substr(started_utc, 1, 10) AS day, count(*) AS runs, "
             "sum(CASE WHEN outcome = 'PASS' THEN 1 ELSE 0 END) AS passed "
             "FROM runs WHERE kind = $1 AND started_utc >= $2 GROUP BY station, substr(started_utc, 1, 10) "
             "ORDER BY day, station",
             {std::string(KindText(kind)), since}))
        days.push_back({Text(r[0]), Text(r[1]), Integer(r[2]), Integer(r[3])});
    return days;
}

// Sorted by the measured value, not by time. Steps that carry just a text have a null value and
// are left out.
std::vector<TStepValue> TRecordStore::StepValues(const std::string& stepName, const std::string& since) {
    std::vector<TStepValue> values;
    for (const TRow& r : database_->Query(
             "SELECT r.serial, r.started_utc, s.value, s.low_limit, s.high_limit, s.outcome "
             "FROM steps s JOIN runs r ON r.id = s.run_id "
             "WHERE s.name = $1 AND s.value IS NOT NULL AND r.started_utc >= $2 ORDER BY s.value",
             {stepName, since}))
        values.push_back({Text(r[0]), Text(r[1]), Number(r[2]), OptionalNumber(r[3]), OptionalNumber(r[4]),
                          StepOutcomeOf(r[5])});
    return values;
}

// A comparison with a null limit is not true in SQL, so a missing limit cannot flag a value. The
// limits themselves are allowed: with 1.0 to 2.0, a value of 2.0 is not listed and 2.1 is. What
// the calibration left behind is not looked at.
std::vector<TOutOfLimits> TRecordStore::AsFoundOutOfLimits(const std::string& since) {
    std::vector<TOutOfLimits> found;
    for (const TRow& r : database_->Query(
             "SELECT r.id, r.serial, r.started_utc, r.station, c.name, c.as_found, c.low_limit, c.high_limit "
             "FROM calibration_values c JOIN runs r ON r.id = c.run_id "
             "WHERE (c.as_found < c.low_limit OR c.as_found > c.high_limit) AND r.started_utc >= $1 "
             "ORDER BY r.started_utc, r.serial, c.ordinal",
             {since}))
        found.push_back({Text(r[0]), Text(r[1]), Text(r[2]), Text(r[3]), Text(r[4]), Number(r[5]),
                         OptionalNumber(r[6]), OptionalNumber(r[7])});
    return found;
}

// Oldest first, with the id deciding between runs queued at the same time; Sync sends them in this
// order.
std::vector<std::string> TRecordStore::Queued() {
    std::vector<std::string> ids;
    for (const TRow& r : database_->Query("SELECT run_id FROM outbox ORDER BY queued_utc, run_id")) ids.push_back(Text(r[0]));
    return ids;
}

// Removes only the queue entry; the run itself stays in this database and can still be listed.
void TRecordStore::Dequeue(const std::string& id) { database_->Execute("DELETE FROM outbox WHERE run_id = $1", {id}); }

// Does nothing when the run is not in the outbox.
void TRecordStore::NoteQueueError(const std::string& id, const std::string& why) {
    database_->Execute("UPDATE outbox SET last_error = $2 WHERE run_id = $1", {id, why});
}

}  // namespace orbentix::records
