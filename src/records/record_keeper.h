#pragma once
// Where a program's records go and how they get there: the local file in the user's data folder
// with nothing set up, or a PostgreSQL server the user names. A run meant for a server that
// cannot take it waits in the local file's outbox until a sync delivers it; the server keeps a
// run whole or not at all, and a run sent twice is kept once.

#include <filesystem>
#include <memory>
#include <string>

#include "records/record_store.h"

namespace orbentix::records {

// The longest station or operator name kept: names are labels, not documents.
inline constexpr std::size_t LongestName = 200;

struct TRecordsPlace {
    std::string ServerUrl;  // empty: the local file only
    std::filesystem::path LocalFile;
};

// The user's data folder's records file.
std::filesystem::path LocalRecordsFile();
// The server `url` names (ORBENTIX_RECORDS when empty); a Usage TRecordsError for a value that is
// no PostgreSQL URL.
TRecordsPlace RecordsPlace(const std::string& url);
// This station's name: ORBENTIX_STATION, else the host name.
std::string StationName();
// `value` as a name of `what` ("the station name"): a Usage TRecordsError when it is longer than
// LongestName characters or holds control characters.
std::string CheckedName(const std::string& what, const std::string& value);

// What happened to a run handed to Keep.
struct TKept {
    bool Written = false;    // in the server (or, without one, the local file)
    bool Queued = false;     // in the local outbox, waiting for the server
    std::string Message;     // for the user: where it went, or why it waits
};

struct TSyncResult {
    int Sent = 0;      // delivered now (a run the server had already counts too)
    int Waiting = 0;   // still in the outbox
    std::string Error; // why the rest waits
};

class TRecordKeeper {
public:
    explicit TRecordKeeper(TRecordsPlace place);
    ~TRecordKeeper();

    const TRecordsPlace& Place() const { return place_; }
    // Writes the run; a server's failure puts it in the outbox. Throws a TRecordsError only when
    // the local file cannot take it either (the run is then lost, and the caller must say so).
    TKept Keep(const TRunRecord& run);
    // Sends the outbox's runs to the server, oldest first, each deleted from the outbox once the
    // server has it.
    TSyncResult Sync();
    // Runs waiting in the outbox (0 without a local file yet).
    int Waiting();
    // The store that answers questions: the server when one is set, else the local file.
    TRecordStore& Reader();
    TRecordStore& Local();

private:
    TRecordStore& Server();

    TRecordsPlace place_;
    std::unique_ptr<TRecordStore> local_, server_;
};

}  // namespace orbentix::records
