// The PostgreSQL engine: many stations write to one server at once. Values travel as parameters
// in text form; the connection gives up on a server that does not answer instead of hanging.

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>

#include "records/database.h"

namespace orbentix::records {

namespace {

using TKind = TRecordsError::TKind;

// The type numbers of the columns that come back as numbers (pg_type.h).
constexpr Oid Int8Type = 20, Int2Type = 21, Int4Type = 23, Float4Type = 700, Float8Type = 701, NumericType = 1700;

// The first line of libpq's message, without the "FATAL:  " prefix.
std::string FirstLine(const char* message) {
    std::string text = message ? message : "";
    if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    for (const char* prefix : {"FATAL:  ", "ERROR:  "})
        if (text.rfind(prefix, 0) == 0) text.erase(0, std::char_traits<char>::length(prefix));
    return text.empty() ? "no reason given" : text;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Owns one connection from constructor to destructor. Execute and Query both go through Run, which
// turns a failed statement into a TRecordsError by way of Fail. where_ holds the URL without its
// password, and the messages name the server by it.
class TPostgresDatabase final : public TDatabase {
public:
    explicit TPostgresDatabase(const std::string& url) : where_(RedactedUrl(url)) {
        // The URL's own settings come last and win; these are defaults.
        const char* keywords[] = {"connect_timeout", "application_name", "keepalives", "keepalives_idle",
                                  "keepalives_interval", "keepalives_count", "tcp_user_timeout", "dbname", nullptr};
        // Each value belongs to the keyword at the same place, and both lists end in a null. An
        // idle connection is probed after 10 s and then every 5 s, so after three lost probes it
        // counts as dead in about 25 s.
        const char* values[] = {"5", "orbentix", "1", "10", "5", "3", "15000", url.c_str(), nullptr};
        // The last argument lets libpq take the dbname value apart as a URL; with 0 the whole URL
        // would be read as a database's name.
        connection_ = PQconnectdbParams(keywords, values, 1);
        if (connection_ == nullptr) throw TRecordsError(TKind::Failed, "no memory to connect to " + where_);
        PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
        if (PQstatus(connection_) != CONNECTION_OK) {
            // The text is copied before PQfinish, which frees the connection's own message.
            const std::string why = FirstLine(PQerrorMessage(connection_));
            // A failed connection comes without an error code, so the kind is read from the words
            // of the message. Usage is tested before refusal below: a message with both invalid
            // and password counts as a URL problem.
            const bool refused = PQconnectionNeedsPassword(connection_) || Contains(why, "password") ||
                                 Contains(why, "authentication") || Contains(why, "role") ||
                                 Contains(why, "permission denied") || Contains(why, "does not exist");
            const bool usage = Contains(why, "invalid") || Contains(why, "URI");
            // The destructor does not run when the constructor throws, so the connection is closed
            // here; libpq wants that even after a failed attempt.
            PQfinish(connection_);
            connection_ = nullptr;
            if (usage) throw TRecordsError(TKind::Usage, "the records server's URL " + where_ + " is not usable: " + why);
            if (refused) throw TRecordsError(TKind::Refused, "the records server " + where_ + " refused us: " + why);
            throw TRecordsError(TKind::Unavailable, "the records server " + where_ + " cannot be reached: " + why);
        }
    }
    ~TPostgresDatabase() override { PQfinish(connection_); }

    std::string_view Engine() const override { return "PostgreSQL"; }
    const std::string& Where() const override { return where_; }

    void Execute(std::string_view sql, const std::vector<TValue>& parameters = {}) override {
        Run(sql, parameters, nullptr);
    }
    std::vector<TRow> Query(std::string_view sql, const std::vector<TValue>& parameters = {}) override {
        std::vector<TRow> rows;
        Run(sql, parameters, &rows);
        return rows;
    }
    void BeginWrite(bool schema) override {
        // The lock belongs to the transaction, so BEGIN has to come first; commit or rollback lets
        // it go. The stations exclude each other only while they use the same lock number.
        Execute("BEGIN");
        // Stations that start together on a new database change its schema one after another.
        if (schema) Execute("SELECT pg_advisory_xact_lock(7243195)");
    }
    void Rollback() noexcept override {
        // On a broken connection there is nothing to send: the server drops the open transaction
        // itself. A failing ROLLBACK comes back as a result, not an exception, which keeps
        // noexcept true.
        if (PQstatus(connection_) == CONNECTION_OK) PQclear(PQexec(connection_, "ROLLBACK"));
    }

private:
    using TResult = std::unique_ptr<PGresult, decltype(&PQclear)>;

    void Run(std::string_view sql, const std::vector<TValue>& parameters, std::vector<TRow>* rows) {
        TResult result(nullptr, &PQclear);
        // PQexecParams takes a single statement, so a script has to go without parameters; PQexec
        // then hands back the result of its last statement.
        if (parameters.empty()) {
            result.reset(PQexec(connection_, std::string(sql).c_str()));  // a script may hold several statements
        } else {
            // values points into texts, so texts gets its full size at once and must live until
            // the call returns.
            std::vector<std::string> texts(parameters.size());
            std::vector<const char*> values(parameters.size());
            for (std::size_t i = 0; i < parameters.size(); ++i) {
                const TValue& value = parameters[i];
                if (const auto* number = std::get_if<int64_t>(&value)) texts[i] = std::to_string(*number);
                else if (const auto* real = std::get_if<double>(&value)) {
                    char text[32];
                    // 17 significant digits bring the same double back: 0.1 is sent as
                    // 0.10000000000000001.
                    std::snprintf(text, sizeof text, "%.17g", *real);
                    texts[i] = text;
                } else if (const auto* string = std::get_if<std::string>(&value)) texts[i] = *string;
                values[i] = std::holds_alternative<std::monostate>(value) ? nullptr : texts[i].c_str();
            }
            // Without type numbers the server infers each parameter's type from the statement; the
            // final 0 asks for the results as text, which the conversions below rely on.
            result.reset(PQexecParams(connection_, std::string(sql).c_str(), static_cast<int>(values.size()), nullptr,
                                      values.data(), nullptr, nullptr, 0));
        }
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(result.get());
        if (rows == nullptr) return;
        const int count = PQntuples(result.get()), columns = PQnfields(result.get());
        rows->reserve(count);
        for (int r = 0; r < count; ++r) {
            TRow& row = rows->emplace_back();
            row.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(result.get(), r, c)) {
                    row.emplace_back(std::monostate{});
                    continue;
                }
                const char* text = PQgetvalue(result.get(), r, c);
                // Integers of any width become int64_t and the other numbers double, so a NUMERIC
                // keeps only a double's precision. Other types, such as timestamps or booleans,
                // arrive as the server's text.
                switch (PQftype(result.get(), c)) {
                    case Int8Type:
                    case Int4Type:
                    case Int2Type: row.emplace_back(static_cast<int64_t>(std::strtoll(text, nullptr, 10))); break;
                    case Float4Type:
                    case Float8Type:
                    case NumericType: row.emplace_back(std::strtod(text, nullptr)); break;
                    default: row.emplace_back(std::string(text, PQgetlength(result.get(), r, c)));
                }
            }
        }
    }

    [[noreturn]] void Fail(const PGresult* result) const {
        const std::string why = FirstLine(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_));
        // The connection is checked first, since any statement fails once it is lost and its own
        // error says little.
        if (PQstatus(connection_) != CONNECTION_OK)
            throw TRecordsError(TKind::Unavailable, "the records server " + where_ + " went away: " + why);
        const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        if (state != nullptr && std::string_view(state) == "42501")
            throw TRecordsError(TKind::Refused, "the records server " + where_ + " refused: " + why);
        throw TRecordsError(TKind::Failed, "the records server " + where_ + ": " + why);
    }

    std::string where_;
    PGconn* connection_ = nullptr;
};

}  // namespace

std::unique_ptr<TDatabase> OpenPostgres(const std::string& url) {
    if (!IsPostgresUrl(url))
        throw TRecordsError(TKind::Usage, "\"" + RedactedUrl(url) +
                                              "\" is not a PostgreSQL URL: postgresql://USER@HOST[:PORT]/DATABASE");
    return std::make_unique<TPostgresDatabase>(url);
}

bool HasPostgres() { return true; }

}  // namespace orbentix::records
