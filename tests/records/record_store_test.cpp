// The record store on both engines from the same tests: a run written whole and read back
// equal, written once however often it is sent, whole or not at all; lists, ids and the line's
// statistics; the schema made, kept and refused when it is newer.

#include <gtest/gtest.h>

#include <thread>

#include "record_databases.h"
#include "records/record_store.h"

namespace orbentix::records {
namespace {

using testing::NewPostgresDatabase;
using testing::NewSqliteFile;
using testing::PostgresServerUrl;

// Builds a run with every part filled in, so a column or table the store dropped would show up in
// ExpectSame. Each call takes a new id: two calls with the same arguments still give two different
// runs.
TRunRecord SampleRun(const std::string& serial, const std::string& started, TOutcome outcome = TOutcome::Pass) {
    TRunRecord run;
    run.Id = NewRunId();
    run.Kind = TRunKind::Calibration;
    run.Serial = serial;
    run.FrontEndType = 17;
    run.Firmware = "2.1.5";
    run.ProgramVersion = "orbentix 9.9.9";
    run.Station = "line-3 station-ä";
    run.Operator = "Jo O'Brien";
    run.StartedUtc = started;
    // Keeps the date, hour and minute and replaces the seconds: the first 17 characters of
    // "2026-03-02T10:00:00.000Z" are "2026-03-02T10:00:", so the run ends at
    // "2026-03-02T10:00:59.999Z".
    run.EndedUtc = started.substr(0, 17) + "59.999Z";
    run.Outcome = outcome;
    run.Reason = outcome == TOutcome::Pass ? "" : "ao0->ai0 +9 V read +9.01";
    // The three steps differ in what they leave out: a value with both limits, no value at all,
    // and a value with a low limit only. A missing limit has to come back missing, not as 0.
    run.Steps = {{"ao0->ai0 +9 V", 8.99987, "+8.99987 V", "V", 8.9995, 9.0005, TStepOutcome::Pass},
                 {"ttl walking ones PB->PA", std::nullopt, "8 lines", "", std::nullopt, std::nullopt,
                  TStepOutcome::Pass},
                 {"uart 9600 baud", 32, "32 bytes back", "bytes", 32, std::nullopt, TStepOutcome::Skip}};
    run.Calibration = {{"potentiometer 0", "", 128, 131, 1, 254},
                       {"lsb correction 3", "V", -6e-7, 1.25e-7, -3.0517578125e-6, 3.0517578125e-6},
                       {"sclk delay", "", 0, 2, std::nullopt, std::nullopt}};
    // The bytes 0x00 and 0xff would not survive being stored as text, and the two areas have
    // different lengths.
    run.EepromAreas = {{0x1806, {0x00, 0xff, 0x12}, {0x01, 0xfe, 0x12}}, {0x1b00, {0x53}, {0x54}}};
    // The scan count is too large for 32 bits, so a narrower column or conversion would change it.
    run.Recording = TRecordingFile{"/data/run 1.h5", 1234567890123, true};
    return run;
}

// Compares with ==, doubles included, so an engine has to give back the exact value and not a
// rounded one. The ASSERT lines guard the indexing below them; a failed one leaves this helper
// only, and the calling test runs on.
void ExpectSame(const TRunRecord& a, const TRunRecord& b) {
    EXPECT_EQ(a.Id, b.Id);
    EXPECT_EQ(a.Kind, b.Kind);
    EXPECT_EQ(a.Serial, b.Serial);
    EXPECT_EQ(a.FrontEndType, b.FrontEndType);
    EXPECT_EQ(a.Firmware, b.Firmware);
    EXPECT_EQ(a.ProgramVersion, b.ProgramVersion);
    EXPECT_EQ(a.Station, b.Station);
    EXPECT_EQ(a.Operator, b.Operator);
    EXPECT_EQ(a.StartedUtc, b.StartedUtc);
    EXPECT_EQ(a.EndedUtc, b.EndedUtc);
    EXPECT_EQ(a.Outcome, b.Outcome);
    EXPECT_EQ(a.Reason, b.Reason);
    ASSERT_EQ(a.Steps.size(), b.Steps.size());
    for (std::size_t i = 0; i < a.Steps.size(); ++i) {
        const TStep &x = a.Steps[i], &y = b.Steps[i];
        EXPECT_EQ(std::tie(x.Name, x.Value, x.Text, x.Unit, x.Low, x.High, x.Outcome),
                  std::tie(y.Name, y.Value, y.Text, y.Unit, y.Low, y.High, y.Outcome))
            << "step " << i;
    }
    ASSERT_EQ(a.Calibration.size(), b.Calibration.size());
    for (std::size_t i = 0; i < a.Calibration.size(); ++i) {
        const TCalibrationValue &x = a.Calibration[i], &y = b.Calibration[i];
        EXPECT_EQ(std::tie(x.Name, x.Unit, x.AsFound, x.AsLeft, x.Low, x.High),
                  std::tie(y.Name, y.Unit, y.AsFound, y.AsLeft, y.Low, y.High))
            << "value " << i;
    }
    ASSERT_EQ(a.EepromAreas.size(), b.EepromAreas.size());
    for (std::size_t i = 0; i < a.EepromAreas.size(); ++i) {
        EXPECT_EQ(a.EepromAreas[i].Address, b.EepromAreas[i].Address);
        EXPECT_EQ(a.EepromAreas[i].Before, b.EepromAreas[i].Before);
        EXPECT_EQ(a.EepromAreas[i].After, b.EepromAreas[i].After);
    }
    // Both must agree on having a recording before either is dereferenced.
    ASSERT_EQ(a.Recording.has_value(), b.Recording.has_value());
    if (a.Recording) {
        EXPECT_EQ(std::tie(a.Recording->Path, a.Recording->Scans, a.Recording->Complete),
                  std::tie(b.Recording->Path, b.Recording->Scans, b.Recording->Complete));
    }
}

// Runs each test once per engine, the parameter being the engine's name. SetUp gives every test a
// new database, and each Open() is another connection to that same one, which lets a test check
// what was really stored.
class RecordStore : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "SQLite") {
            location_ = NewSqliteFile();
            return;
        }
        const auto server = PostgresServerUrl();
        // A skip in SetUp also keeps the test body from running, so Open() is not reached with an
        // empty location.
        if (!server) GTEST_SKIP() << testing::NoPostgresServer;
        location_ = NewPostgresDatabase(*server);
    }
    std::unique_ptr<TDatabase> Open() const {
        return GetParam() == "SQLite" ? OpenSqlite(location_) : OpenPostgres(location_);
    }
    std::string location_;
};

TEST_P(RecordStore, KeepsARunWholeAndFindsItAgain) {
    TRecordStore store(Open());
    // A serial that is SQL and a station of many bytes are values like any other.
    TRunRecord run = SampleRun("x'); DROP TABLE runs; --", "2026-03-02T10:00:00.000Z");
    // The opposite of the sample: no calibration, areas, recording or front-end type. It must load
    // with those parts absent, and without picking up rows that belong to the other run.
    TRunRecord other = SampleRun("1234-K9A-0001-1-0001", "2026-03-03T08:00:00.000Z", TOutcome::Fail);
    other.Kind = TRunKind::SelfTest;
    other.Calibration.clear();
    other.EepromAreas.clear();
    other.Recording.reset();
    other.FrontEndType.reset();
    ASSERT_TRUE(store.Write(run));
    ASSERT_TRUE(store.Write(other));

    // Reads through a second connection, so the result comes from the database and not from
    // anything the writing store holds.
    TRecordStore reopened(Open());
    const auto loaded = reopened.Load(run.Id);
    ASSERT_TRUE(loaded);
    ExpectSame(run, *loaded);
    ExpectSame(other, reopened.Load(other.Id).value());
    EXPECT_FALSE(reopened.Load("no such run"));

    const auto ids = [](const std::vector<TRunSummary>& runs) {
        std::vector<std::string> out;
        for (const auto& r : runs) out.push_back(r.Id);
        return out;
    };
    // An empty serial, an empty since, no kind and a limit of 0 each mean no restriction.
    const auto list = [&](std::string serial, std::string since, std::optional<TRunKind> kind, int64_t limit) {
        return ids(reopened.List({std::move(serial), std::move(since), kind, limit}));
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(list("", "", {}, 0), (V{other.Id, run.Id}));  // newest first
    EXPECT_EQ(list(run.Serial, "", {}, 0), V{run.Id});
    // A date without a time works as a lower bound: the run at 08:00 on that day is in, the one of
    // the day before is out.
    EXPECT_EQ(list("", "2026-03-03", {}, 0), V{other.Id});
    EXPECT_EQ(list("", "", TRunKind::Calibration, 0), V{run.Id});
    EXPECT_EQ(list("", "", {}, 1), V{other.Id});
    EXPECT_EQ(reopened.IdsStartingWith(run.Id.substr(0, 8), 5), V{run.Id});
    // As a LIKE wildcard the percent sign would match both runs; here it has to count as an
    // ordinary character, which no id starts with.
    EXPECT_TRUE(reopened.IdsStartingWith("%", 5).empty());
}

// The second run has the same id but another operator and one step fewer. Write reports false for
// it, and the load shows that the first version stayed untouched, with no parts merged in.
TEST_P(RecordStore, ARunSentAgainIsKeptOnce) {
    TRecordStore store(Open());
    const TRunRecord run = SampleRun("S1", "2026-03-02T10:00:00.000Z");
    EXPECT_TRUE(store.Write(run));
    TRunRecord again = run;
    again.Operator = "someone else";
    again.Steps.pop_back();
    EXPECT_FALSE(store.Write(again));
    ExpectSame(run, store.Load(run.Id).value());
    EXPECT_EQ(store.List({}).size(), 1u);
}

// Passes every statement on, and fails the one that names `table`.
class TFailingDatabase final : public TDatabase {
public:
    TFailingDatabase(std::unique_ptr<TDatabase> inner, std::string table) : inner_(std::move(inner)), table_(table) {}
    std::string_view Engine() const override { return inner_->Engine(); }
    const std::string& Where() const override { return inner_->Where(); }
    void Execute(std::string_view sql, const std::vector<TValue>& p) override {
        // Only inserts match, so the schema can still be made through this database, and the rows
        // written ahead of the chosen table reach the real engine before the failure.
        if (sql.find("INSERT INTO " + table_) != std::string_view::npos)
            throw TRecordsError(TRecordsError::TKind::Unavailable, "the line broke");
        inner_->Execute(sql, p);
    }
    std::vector<TRow> Query(std::string_view sql, const std::vector<TValue>& p) override { return inner_->Query(sql, p); }
    void BeginWrite(bool schema) override { inner_->BeginWrite(schema); }
    // Passed on so that the real engine undoes what it had already taken; otherwise the test would
    // prove nothing about the store's clean-up.
    void Rollback() noexcept override { inner_->Rollback(); }

private:
    std::unique_ptr<TDatabase> inner_;
    std::string table_;
};

TEST_P(RecordStore, ARunThatFailsHalfWayLeavesNothing) {
    const TRunRecord run = SampleRun("S1", "2026-03-02T10:00:00.000Z");
    for (const char* table : {"steps", "calibration_values", "eeprom_areas", "recordings"}) {
        TRecordStore failing(std::make_unique<TFailingDatabase>(Open(), table));
        EXPECT_THROW(failing.Write(run), TRecordsError) << table;
        TRecordStore store(Open());
        EXPECT_FALSE(store.Load(run.Id)) << table;
        // Load finding no run does not rule out part rows left without one, so the tables are
        // counted directly. All four rounds share one database, so leftovers of an earlier round
        // would show too.
        for (const char* part : {"steps", "calibration_values", "eeprom_areas", "recordings"})
            EXPECT_EQ(std::get<int64_t>(store.Database().Query(std::string("SELECT count(*) FROM ") + part)[0][0]), 0)
                << part << " after a failure in " << table;
    }
    // The store goes on: the same run is written whole afterwards.
    TRecordStore store(Open());
    // True means newly written: the failed attempts left no trace of this id that would make it
    // look like a run sent again.
    EXPECT_TRUE(store.Write(run));
    ExpectSame(run, store.Load(run.Id).value());
}

TEST_P(RecordStore, TheLinesStatisticsEachFromOneQuery) {
    TRecordStore store(Open());
    struct TCase {
        const char* Station;
        const char* Started;
        TOutcome Outcome;
        double Value;
        double AsFound;
    };
    // The sample's limits decide the results: 1 to 254 for the potentiometer, so 255 and 0 are out
    // while 128 and 100 are in, and 8.9995 to 9.0005 for the step.
    const TCase cases[] = {
        {"st-1", "2026-03-02T08:00:00.000Z", TOutcome::Pass, 8.9999, 128},
        {"st-1", "2026-03-02T09:00:00.000Z", TOutcome::Fail, 9.0100, 255},  // as found at the end of its travel
        {"st-2", "2026-03-02T10:00:00.000Z", TOutcome::Pass, 9.0001, 0},
        {"st-1", "2026-03-03T08:00:00.000Z", TOutcome::Pass, 9.0002, 100},
    };
    std::vector<std::string> serials;
    for (const TCase& c : cases) {
        // Named by the count so far, S0 to S3, so serials[i] belongs to cases[i].
        TRunRecord run = SampleRun("S" + std::to_string(serials.size()), c.Started, c.Outcome);
        run.Station = c.Station;
        run.Steps[0].Value = c.Value;
        run.Calibration[0].AsFound = c.AsFound;
        store.Write(run);
        serials.push_back(run.Serial);
    }
    const auto yield = store.YieldPerStationAndDay(TRunKind::Calibration, "");
    // Four runs make three groups, ordered by day and then station: st-1 has two runs on the first
    // day, one of them passed.
    ASSERT_EQ(yield.size(), 3u);
    EXPECT_EQ(std::tie(yield[0].Station, yield[0].Day, yield[0].Runs, yield[0].Passed),
              std::make_tuple(std::string("st-1"), std::string("2026-03-02"), int64_t{2}, int64_t{1}));
    EXPECT_EQ(std::tie(yield[1].Station, yield[1].Runs, yield[1].Passed),
              std::make_tuple(std::string("st-2"), int64_t{1}, int64_t{1}));
    EXPECT_EQ(std::tie(yield[2].Day, yield[2].Runs), std::make_tuple(std::string("2026-03-03"), int64_t{1}));
    EXPECT_TRUE(store.YieldPerStationAndDay(TRunKind::SelfTest, "").empty());

    // The bound drops the 08:00 run with 8.9999, leaving 9.0001, 9.0002 and 9.0100.
    const auto values = store.StepValues("ao0->ai0 +9 V", "2026-03-02T09:00");
    ASSERT_EQ(values.size(), 3u);  // from 09:00 on, smallest first
    EXPECT_EQ(values[0].Value, 9.0001);
    EXPECT_EQ(values[2].Value, 9.0100);
    EXPECT_EQ(values[2].Serial, serials[1]);
    EXPECT_EQ(values[2].High, 9.0005);

    // The run's outcome plays no part: the third run passed and is still listed, for its 0 as
    // found. The other calibration values are within their limits or have none, so they add no
    // rows.
    const auto out = store.AsFoundOutOfLimits("");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(std::tie(out[0].Serial, out[0].Name, out[0].AsFound),
              std::make_tuple(serials[1], std::string("potentiometer 0"), 255.0));
    EXPECT_EQ(out[1].Serial, serials[2]);
}

TEST_P(RecordStore, ASchemaOfALaterProgramIsLeftAlone) {
    { TRecordStore made(Open()); }
    // Goes past the store and changes the version by plain SQL, as a later program would have left
    // it.
    Open()->Execute("UPDATE orbentix_schema SET version = 99");
    try {
        TRecordStore store(Open());
        FAIL() << "a later schema was opened";
    } catch (const TRecordsError& e) {
        EXPECT_EQ(e.Kind, TRecordsError::TKind::Damaged);
        EXPECT_NE(std::string(e.what()).find("schema version 99, newer than this program's 1"), std::string::npos)
            << e.what();
    }
    // Read without a store, since opening one would throw; the refusal must not have written the
    // version back to 1.
    EXPECT_EQ(std::get<int64_t>(Open()->Query("SELECT version FROM orbentix_schema")[0][0]), 99);
}

TEST_P(RecordStore, StationsStartingTogetherMakeOneSchema) {
    std::vector<std::thread> stations;
    std::atomic<int> failed{0};
    // Every thread opens its own connection to a database that has no schema yet, so they compete
    // to create it. The index is captured by value because the loop goes on changing it.
    for (int i = 0; i < 8; ++i)
        stations.emplace_back([&, i] {
            // An exception that left the thread's function would end the whole test program, so it
            // is turned into a test failure here.
            try {
                TRecordStore store(Open());
                store.Write(SampleRun("S" + std::to_string(i), "2026-03-02T10:00:00.000Z"));
            } catch (const TRecordsError& e) {
                ADD_FAILURE() << e.what();
                ++failed;
            }
        });
    for (auto& s : stations) s.join();
    TRecordStore store(Open());
    EXPECT_EQ(store.List({}).size(), 8u);
    // A station that added its own version row after losing the race would make this more than 1.
    EXPECT_EQ(std::get<int64_t>(store.Database().Query("SELECT count(*) FROM orbentix_schema")[0][0]), 1);
}

// SetUp and Open() compare against "SQLite" and take anything else as PostgreSQL. The names also
// become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, RecordStore, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace orbentix::records
