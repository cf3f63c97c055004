// The SQLite engine: one file in the user's data folder, written ahead (WAL) so that readers
// and one writer of other processes go on together; a writer waits its turn for up to 15 s.

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <unordered_map>

#include "records/database.h"

namespace orbentix::records {

namespace {

using TKind = TRecordsError::TKind;

// One connection to one records file, with the statements it has compiled. SQL with parameters and
// every Query go through Run, which takes its statement from a cache keyed by the SQL text;
// Execute without parameters goes through ExecuteScript, which compiles afresh. Both report errors
// through Fail, which turns SQLite's code into a TRecordsError. The class has no lock of its own,
// and two calls with the same text share one statement, so calls must not overlap.
class TSqliteDatabase final : public TDatabase {
public:
    explicit TSqliteDatabase(const std::string& path) : path_(path) {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        // A failure here is not reported by itself: the open below then fails and names the file.
        if (!folder.empty()) std::filesystem::create_directories(folder, error);
        sqlite3* db = nullptr;
        const int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        connection_.reset(db);  // closed however the constructor ends
        if (code != SQLITE_OK)
            throw TRecordsError(TKind::ReadOnly, "the records file " + path + " cannot be opened: " +
                                                     (db ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
        db_ = db;
        sqlite3_extended_result_codes(db_, 0);
        // Set before the first statement, so that one too waits for a lock instead of failing at
        // once.
        sqlite3_busy_timeout(db_, 15000);
        // The first statement reads the file's header: a damaged file says so here.
        Query("PRAGMA foreign_keys = ON");
        // The file keeps its journal mode: set once, by the first program that opens it. Changing it
        // needs the file to itself, and SQLite answers busy at once rather than waiting: stations
        // that open a new file together take turns. A file that cannot be written keeps its mode;
        // reading it still works.
        for (int attempt = 0; !sqlite3_db_readonly(db_, "main"); ++attempt) {
            // Up to 300 pauses of 50 ms give the same 15 s as the busy timeout; the try after the
            // last pause throws if the file is still busy.
            const int code = sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
            if (code == SQLITE_OK || (code & 0xFF) == SQLITE_READONLY) break;
            if ((code & 0xFF) != SQLITE_BUSY || attempt == 300) Fail(code);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::string_view Engine() const override { return "SQLite"; }
    const std::string& Where() const override { return path_; }

    void Execute(std::string_view sql, const std::vector<TValue>& parameters = {}) override {
        // Without parameters the text may hold several statements; with them it must be a single
        // one, as Run compiles only the first.
        if (parameters.empty()) {
            ExecuteScript(sql);
            return;
        }
        Run(sql, parameters, nullptr);
    }
    std::vector<TRow> Query(std::string_view sql, const std::vector<TValue>& parameters = {}) override {
        std::vector<TRow> rows;
        Run(sql, parameters, &rows);
        return rows;
    }
    // IMMEDIATE takes the write lock at the start, so the wait for another writer happens here and
    // not at a later statement, after reads have already been made. The flag makes no difference
    // to this engine.
    void BeginWrite(bool) override { Execute("BEGIN IMMEDIATE"); }
    // Calls SQLite directly and drops the result, because Execute can throw and this must not, for
    // instance while another error is being handled.
    void Rollback() noexcept override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

private:
    // Without a given reason it reads the connection's latest message, so a caller that resets or
    // finalizes a statement first must save the message and pass it in.
    [[noreturn]] void Fail(int code, std::string why = {}) const {
        if (why.empty()) why = sqlite3_errmsg(db_);
        // The low byte is the primary code: an extended code such as 517 gives 5, SQLITE_BUSY.
        switch (code & 0xFF) {
            case SQLITE_NOTADB:
            case SQLITE_CORRUPT:
                throw TRecordsError(TKind::Damaged, "the records file " + path_ +
                                                        " is damaged or no records database (" + why +
                                                        "); it is left as it is: move it aside to start a new one");
            case SQLITE_READONLY:
            case SQLITE_CANTOPEN:
            case SQLITE_PERM:
            case SQLITE_AUTH:
                throw TRecordsError(TKind::ReadOnly, "the records file " + path_ + " cannot be written: " + why);
            default:
                throw TRecordsError(TKind::Failed, "the records file " + path_ + ": " + why);
        }
    }

    // Several statements without parameters, as a schema's script.
    void ExecuteScript(std::string_view sql) {
        const char* text = sql.data();
        const char* end = sql.data() + sql.size();
        while (text < end) {
            sqlite3_stmt* statement = nullptr;
            const char* tail = nullptr;
            // Compiles the first statement of what is left and sets tail just past it. The length
            // is passed because a string_view need not end in a zero.
            const int prepared = sqlite3_prepare_v2(db_, text, static_cast<int>(end - text), &statement, &tail);
            if (prepared != SQLITE_OK) Fail(prepared);
            if (statement == nullptr) break;  // only white space and comments were left
            int code;
            // Rows a script's statement returns are stepped over and dropped.
            while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
            }
            // Copied before the finalize, which may change the connection's message. A failure
            // ends the script here; the statements before it have already run.
            const std::string why = code == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
            sqlite3_finalize(statement);
            if (code != SQLITE_DONE) Fail(code, why);
            text = tail;
        }
    }

    // One statement, kept prepared for the next time its text comes.
    void Run(std::string_view sql, const std::vector<TValue>& parameters, std::vector<TRow>* rows) {
        sqlite3_stmt* statement = Prepared(sql);
        sqlite3_reset(statement);
        // A reset keeps the old bindings. Without this line, a parameter not given this time would
        // silently keep its value from the previous call.
        sqlite3_clear_bindings(statement);
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const std::string name = "$" + std::to_string(i + 1);
            // SQLite numbers named parameters by first appearance, not by the digits in the name:
            // in "VALUES ($2, $1)" the name $2 has index 1. Hence the lookup by name;
            // parameters[0] is $1.
            const int index = sqlite3_bind_parameter_index(statement, name.c_str());
            // A parameter the SQL does not mention is passed over, so callers may give more than a
            // statement uses.
            if (index == 0) continue;
            const TValue& value = parameters[i];
            int code = SQLITE_OK;
            if (const auto* number = std::get_if<int64_t>(&value)) code = sqlite3_bind_int64(statement, index, *number);
            else if (const auto* real = std::get_if<double>(&value)) code = sqlite3_bind_double(statement, index, *real);
            else if (const auto* text = std::get_if<std::string>(&value))
                code = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            else code = sqlite3_bind_null(statement, index);
            if (code != SQLITE_OK) Fail(code);
        }
        int code;
        while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
            // The caller wants no rows, but the statement must still be stepped to its end to take
            // full effect.
            if (rows == nullptr) continue;
            TRow& row = rows->emplace_back();
            const int columns = sqlite3_column_count(statement);
            row.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                    case SQLITE_INTEGER: row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(statement, c))); break;
                    case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(statement, c)); break;
                    case SQLITE_NULL: row.emplace_back(std::monostate{}); break;
                    default: {
                        // Text and blobs both come back as a string of raw bytes, zeros inside
                        // included. SQLite gives a null pointer for an empty blob, which
                        // std::string must not be built from.
                        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, c));
                        row.emplace_back(std::string(bytes ? bytes : "", sqlite3_column_bytes(statement, c)));
                    }
                }
            }
        }
        const std::string why = code == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
        // Reset at once, also after an error, so that the cached statement is not left active
        // between calls.
        sqlite3_reset(statement);
        if (code != SQLITE_DONE) Fail(code, why);
    }

    // Returns a pointer that statements_ owns; entries are never removed, so it stays valid as
    // long as this object. The exact text is the key, so values belong in parameters: SQL with
    // values written into it would add an entry for each one.
    sqlite3_stmt* Prepared(std::string_view sql) {
        auto found = statements_.find(std::string(sql));
        if (found != statements_.end()) return found->second.get();
        sqlite3_stmt* statement = nullptr;
        if (const int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                                &statement, nullptr);
            code != SQLITE_OK)
            Fail(code);
        statements_.emplace(std::string(sql), TStatement(statement));
        return statement;
    }

    struct TClose {
        // sqlite3_close refuses while statements are still open, which is why the cache must be
        // destroyed first.
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    struct TFinalize {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    using TStatement = std::unique_ptr<sqlite3_stmt, TFinalize>;

    std::string path_;
    // Declared after the connection: the statements are finalized before it closes.
    std::unique_ptr<sqlite3, TClose> connection_;
    // The same handle as connection_, without ownership; set only once the open has succeeded.
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, TStatement> statements_;
};

}  // namespace

// Throws TRecordsError when the file cannot be opened or is damaged, so a returned database has
// already answered a statement.
std::unique_ptr<TDatabase> OpenSqlite(const std::string& path) { return std::make_unique<TSqliteDatabase>(path); }

bool HasRecordStore() { return true; }

}  // namespace orbentix::records
