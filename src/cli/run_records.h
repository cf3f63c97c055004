#pragma once
// The runs the tool leaves in the records: a self-test or a stream recording of a card, begun
// with the card, the station and the operator, and kept when it ends (or left for the server
// in the local outbox), with one line on standard error saying where it went.

#include "cli_common.h"
#include "records/record_keeper.h"

namespace orbentix::cli {

// The records' settings, checked before a command runs: a usage error for a server that is no
// PostgreSQL URL, or a station or operator name the records cannot keep.
void CheckRecordsSettings(const TGlobalOptions& options);
// Delivers the runs waiting for the server, in a line on standard error; never fails a command.
void SendWaitingRuns(const TGlobalOptions& options);
// This process's keeper of the records.
records::TRecordKeeper& Keeper(const TGlobalOptions& options);
// A usage error or a card failure (exit 2 or 3) for a records failure.
TCliError RecordsFailure(const records::TRecordsError& error);

// A run of the card, begun now.
records::TRunRecord BeginRun(records::TRunKind kind, const TOpenCard& card, const TGlobalOptions& options);
// Keeps the run, ended now unless it ended before. False when it could not be kept anywhere (the line says why).
bool KeepRun(records::TRunRecord& run, const TGlobalOptions& options);

}  // namespace orbentix::cli
