/*
 * Decides where run records live and routes them there: a PostgreSQL server when a URL is given,
 * otherwise a local SQLite file. TRecordKeeper opens each store on first use and holds on to it,
 * but drops the server store after a failure. Keep tries the server first and falls back to the
 * local outbox; Sync later loads the queued runs from the local file, writes them to the server
 * and takes them off the queue.
 */
#include "records/record_keeper.h"

#include <algorithm>

#include "os_process.h"
#include "platform/user_dirs.h"

namespace orbentix::records {

namespace {
using TKind = TRecordsError::TKind;
}

std::filesystem::path LocalRecordsFile() { return platform::UserDataDirectory() / "records.sqlite"; }

TRecordsPlace RecordsPlace(const std::string& url) {
    std::string server = url;
    if (server.empty())
        if (const char* value = platform::EnvironmentValue("ORBENTIX_RECORDS")) server = value;
    if (!server.empty() && !IsPostgresUrl(server))
        throw TRecordsError(TKind::Usage, "the records server \"" + RedactedUrl(server) +
                                              "\" is not a PostgreSQL URL (postgresql://USER@HOST[:PORT]/DATABASE); "
                                              "leave ORBENTIX_RECORDS unset to keep the records in " +
                                              LocalRecordsFile().string());
    if (!server.empty() && !HasPostgres()) OpenPostgres(server);  // says this build has no client
    return {server, LocalRecordsFile()};
}

std::string CheckedName(const std::string& what, const std::string& value) {
    // size() counts bytes, so a UTF-8 name with accented letters meets the limit before 200
    // visible characters. A value of exactly 200 bytes passes.
    if (value.size() > LongestName)
        throw TRecordsError(TKind::Usage, what + " is " + std::to_string(value.size()) +
                                              " characters long; the records keep at most " +
                                              std::to_string(LongestName));
    // Without the cast, the bytes of UTF-8 letters would be negative where char is signed and
    // would be refused as below 0x20.
    if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        throw TRecordsError(TKind::Usage, what + " holds control characters (a line break?); give it in one line");
    return value;
}

std::string StationName() {
    if (const char* station = platform::EnvironmentValue("ORBENTIX_STATION"))
        return CheckedName("the station name (ORBENTIX_STATION)", station);
    const std::string host = platform::HostName();
    return CheckedName("the host name", host.empty() ? "unknown station" : host);
}

TRecordKeeper::TRecordKeeper(TRecordsPlace place) : place_(std::move(place)) {}
TRecordKeeper::~TRecordKeeper() = default;

TRecordStore& TRecordKeeper::Local() {
    if (!local_) local_ = std::make_unique<TRecordStore>(OpenSqlite(place_.LocalFile.string()));
    return *local_;
}

TRecordStore& TRecordKeeper::Server() {
    if (!server_) server_ = std::make_unique<TRecordStore>(OpenPostgres(place_.ServerUrl));
    return *server_;
}

TRecordStore& TRecordKeeper::Reader() { return place_.ServerUrl.empty() ? Local() : Server(); }

TKept TRecordKeeper::Keep(const TRunRecord& run) {
    if (place_.ServerUrl.empty()) {
        Local().Write(run);
        return {true, false, "record " + run.Id + " kept in " + place_.LocalFile.string()};
    }
    std::string why;
    try {
        Server().Write(run);
        return {true, false, "record " + run.Id + " kept in " + server_->Database().Where()};
    } catch (const TRecordsError& e) {
        why = e.what();
        server_.reset();  // a connection that failed is not used again; the next call connects anew
    }
    // A TRecordsError from the local file is not caught here and reaches the caller.
    Local().WriteQueued(run, why);
    return {false, true,
            "record " + run.Id + " not sent (" + why + "); it waits in " + place_.LocalFile.string() +
                " until `orbentix records sync` delivers it"};
}

TSyncResult TRecordKeeper::Sync() {
    TSyncResult result;
    if (place_.ServerUrl.empty()) return result;
    const std::vector<std::string> queued = Local().Queued();
    result.Waiting = static_cast<int>(queued.size());
    for (const std::string& id : queued) {
        const std::optional<TRunRecord> run = Local().Load(id);
        try {
            if (run) Server().Write(run.value());
        } catch (const TRecordsError& e) {
            result.Error = e.what();
            server_.reset();
            Local().NoteQueueError(id, result.Error);
            // The failed run and those after it stay queued: with 5 queued and the third failing,
            // Sent is 2 and Waiting is 3.
            break;
        }
        // Dequeued after the server's write, not before: if the program stops in between, the run
        // is sent again and the server's copy stays as it is.
        Local().Dequeue(id);
        ++result.Sent;
        --result.Waiting;
    }
    return result;
}

int TRecordKeeper::Waiting() {
    // Checked first because Local() would open a store, and opening one sets up the schema.
    if (!std::filesystem::exists(place_.LocalFile)) return 0;
    return static_cast<int>(Local().Queued().size());
}

}  // namespace orbentix::records
