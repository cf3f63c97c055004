#pragma once
// The records of runs in one database, whichever engine holds it: the schema (created and moved
// forward on open), writing a run whole or not at all, finding and reading runs, and the line's
// statistics, each one query (docs/RECORDS.md shows them).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/database.h"
#include "records/run_record.h"

namespace orbentix::records {

// The schema this program writes; a database of a later one is left untouched.
inline constexpr int64_t SchemaVersion = 1;

// One line of a list: the run without its steps.
struct TRunSummary {
    std::string Id;
    TRunKind Kind = TRunKind::SelfTest;
    std::string Serial;
    std::string Station, Operator;
    std::string StartedUtc;
    TOutcome Outcome = TOutcome::Pass;
    std::string Reason;
};

struct TRunFilter {
    std::string Serial;           // all when empty
    std::string Since;            // runs started at or after this UTC date or time; all when empty
    std::optional<TRunKind> Kind;
    int64_t Limit = 0;            // all when 0
};

// Yield of one station on one day.
struct TStationDay {
    std::string Station, Day;
    int64_t Runs = 0, Passed = 0;
};
// One value a step measured, with the card and its limits.
struct TStepValue {
    std::string Serial, StartedUtc;
    double Value = 0.0;
    std::optional<double> Low, High;
    TStepOutcome Outcome = TStepOutcome::Pass;
};
// A calibration value found outside its limits.
struct TOutOfLimits {
    std::string RunId, Serial, StartedUtc, Station, Name;
    double AsFound = 0.0;
    std::optional<double> Low, High;
};

class TRecordStore {
public:
    // Creates the schema in a new database and moves an older one forward; throws a Damaged
    // TRecordsError for a database of a later schema (and leaves it untouched).
    explicit TRecordStore(std::unique_ptr<TDatabase> database);

    TDatabase& Database() { return *database_; }

    // Writes the run in one transaction; false when a run of its id is there already (it is
    // left as it was).
    bool Write(const TRunRecord& run);
    // Writes the run and puts it in the outbox, in one transaction.
    void WriteQueued(const TRunRecord& run, const std::string& why);
    std::vector<TRunSummary> List(const TRunFilter& filter);
    std::optional<TRunRecord> Load(const std::string& id);
    // Runs whose id starts with `prefix` (a user may type the first characters).
    std::vector<std::string> IdsStartingWith(const std::string& prefix, int64_t limit);

    // The line's statistics.
    std::vector<TStationDay> YieldPerStationAndDay(TRunKind kind, const std::string& since);
    std::vector<TStepValue> StepValues(const std::string& stepName, const std::string& since);
    std::vector<TOutOfLimits> AsFoundOutOfLimits(const std::string& since);

    // The outbox: runs written here that wait to be sent to a server (used in the local file).
    std::vector<std::string> Queued();
    void Dequeue(const std::string& id);
    void NoteQueueError(const std::string& id, const std::string& why);

private:
    void Migrate();
    bool WriteRows(const TRunRecord& run);
    std::unique_ptr<TDatabase> database_;
};

}  // namespace orbentix::records
