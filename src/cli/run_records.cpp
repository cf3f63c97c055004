/*
 * Ties the commands to the records: it checks the settings, begins a run for an open card and
 * hands the finished run to the keeper. Sending and keeping share one keeper per process, made on
 * first use. A command calls BeginRun, fills in the steps and outcome, then calls KeepRun. Records
 * failures become a TCliError, a line on standard error or a false result, depending on whether
 * the command should stop.
 */
#include "run_records.h"

#include <cstdio>
#include <memory>

#include "os_process.h"
#include "records/card_runs.h"

#ifndef ORBENTIX_VERSION
// Takes effect only when the build defines no version; BeginRun writes it into each run.
#define ORBENTIX_VERSION "unknown"
#endif

namespace orbentix::cli {

namespace {

using records::TRecordsError;

// The login name stands in for a missing operator option, and both pass the same check.
std::string OperatorName(const TGlobalOptions& options) {
    const std::string name = options.Operator.empty() ? platform::LoginName() : options.Operator;
    return records::CheckedName("the operator name", name);
}

}  // namespace

TCliError RecordsFailure(const TRecordsError& error) {
    return TCliError(error.Kind == TRecordsError::TKind::Usage ? UsageError : CardFailed, error.what());
}

// The three calls are made for their throws and their results are dropped. Whatever kind the
// failure has, it is a usage error here.
void CheckRecordsSettings(const TGlobalOptions& options) {
    try {
        records::RecordsPlace(options.RecordsUrl);
        records::StationName();
        OperatorName(options);
    } catch (const TRecordsError& e) {
        throw TCliError(UsageError, e.what());
    }
}

// Only the first successful call reads the options. If the constructor throws, the pointer stays
// null and the next call tries again.
records::TRecordKeeper& Keeper(const TGlobalOptions& options) {
    static std::unique_ptr<records::TRecordKeeper> keeper;
    if (!keeper) keeper = std::make_unique<records::TRecordKeeper>(records::RecordsPlace(options.RecordsUrl));
    return *keeper;
}

void SendWaitingRuns(const TGlobalOptions& options) {
    try {
        records::TRecordKeeper& keeper = Keeper(options);
        if (keeper.Place().ServerUrl.empty() || keeper.Waiting() == 0) return;
        const records::TSyncResult sent = keeper.Sync();
        if (sent.Sent > 0)
            std::fprintf(stderr, "orbentix: %d waiting record%s sent to the records server\n", sent.Sent,
                         sent.Sent == 1 ? "" : "s");
        if (sent.Waiting > 0)
            std::fprintf(stderr, "orbentix: %d record%s still wait%s for the records server: %s\n", sent.Waiting,
                         sent.Waiting == 1 ? "" : "s", sent.Waiting == 1 ? "s" : "", sent.Error.c_str());
    } catch (const TRecordsError& e) {
        std::fprintf(stderr, "orbentix: the waiting records cannot be looked at: %s\n", e.what());
    }
}

records::TRunRecord BeginRun(records::TRunKind kind, const TOpenCard& card, const TGlobalOptions& options) {
    return records::BeginCardRun(kind, card.Slot(), records::StationName(), OperatorName(options),
                                 std::string("orbentix ") + ORBENTIX_VERSION);
}

bool KeepRun(records::TRunRecord& run, const TGlobalOptions& options) {
    // Keeps the time NoteChecks set when the card's tests ended, so time spent before the keeping
    // does not count.
    if (run.EndedUtc.empty()) run.EndedUtc = records::UtcNow();
    if (!records::HasRecordStore()) return true;  // this build keeps none, and says so where they are asked for
    try {
        const records::TKept kept = Keeper(options).Keep(run);
        std::fprintf(stderr, "%s%s\n", kept.Queued ? "orbentix: " : "", kept.Message.c_str());
        return true;
    } catch (const TRecordsError& e) {
        std::fprintf(stderr, "orbentix: the record %s of %s is lost: %s\n", run.Id.c_str(), run.Serial.c_str(), e.what());
        return false;
    }
}

}  // namespace orbentix::cli
