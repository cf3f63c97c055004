#pragma once
// The one small interface the record store speaks to an engine through: statements with their
// values bound as parameters ($1, $2, ... in both engines; never spliced into the text), rows of
// plain values back, and write transactions.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orbentix::records {

using TValue = std::variant<std::monostate, int64_t, double, std::string>;
using TRow = std::vector<TValue>;

// Why the records could not be used; the message is one sentence for the user, and never holds
// a password.
class TRecordsError : public std::runtime_error {
public:
    enum class TKind {
        Usage,        // a setting or an argument is wrong: a URL, a name, an id
        Unavailable,  // the server is not there or went away
        Refused,      // the server would not let us in (password, rights)
        Damaged,      // the file is no records database, or from a newer program
        ReadOnly,     // the file or folder cannot be written
        Failed,       // anything else the engine reported
    };
    TRecordsError(TKind kind, const std::string& what) : std::runtime_error(what), Kind(kind) {}
    TKind Kind;
};

class TDatabase {
public:
    virtual ~TDatabase() = default;
    // "SQLite" or "PostgreSQL", and where: the file, or the server's URL without its password.
    virtual std::string_view Engine() const = 0;
    virtual const std::string& Where() const = 0;

    virtual void Execute(std::string_view sql, const std::vector<TValue>& parameters = {}) = 0;
    virtual std::vector<TRow> Query(std::string_view sql, const std::vector<TValue>& parameters = {}) = 0;

    // A write transaction; `schema` also keeps other processes out of the schema's change until
    // Commit. Rollback never throws.
    virtual void BeginWrite(bool schema) = 0;
    void Commit() { Execute("COMMIT"); }
    virtual void Rollback() noexcept = 0;
};

// A write transaction that rolls back unless committed.
class TWriteTransaction {
public:
    TWriteTransaction(TDatabase& database, bool schema = false) : database_(database) { database_.BeginWrite(schema); }
    ~TWriteTransaction() {
        if (!done_) database_.Rollback();
    }
    TWriteTransaction(const TWriteTransaction&) = delete;
    TWriteTransaction& operator=(const TWriteTransaction&) = delete;
    void Commit() {
        database_.Commit();
        done_ = true;
    }

private:
    TDatabase& database_;
    bool done_ = false;
};

// The engines. OpenSqlite creates the file (and its folder) when missing.
std::unique_ptr<TDatabase> OpenSqlite(const std::string& path);
// `url` is a postgresql:// or postgres:// URL; the password comes from it, PGPASSFILE or the
// environment, as libpq takes them.
std::unique_ptr<TDatabase> OpenPostgres(const std::string& url);
// Whether this build has each engine (the Windows cross build has neither).
bool HasRecordStore();
bool HasPostgres();

// A postgresql:// URL with its password (and any password= parameter) replaced by "***".
std::string RedactedUrl(std::string_view url);
bool IsPostgresUrl(std::string_view url);

}  // namespace orbentix::records
