#pragma once
// The databases the record tests run on: a new SQLite file, or a new database on the test's
// PostgreSQL server (ctest starts it: ORBENTIX_TEST_POSTGRES names the folder holding its URL).

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "os_process.h"
#include "records/database.h"

namespace orbentix::testing {

// The test server's URL; nothing when ctest started none.
inline std::optional<std::string> PostgresServerUrl() {
    const char* dir = std::getenv("ORBENTIX_TEST_POSTGRES");
    if (dir == nullptr) return std::nullopt;
    std::ifstream file(std::filesystem::path(dir) / "url");
    std::string url;
    if (!std::getline(file, url) || url.empty()) return std::nullopt;
    return url;
}

inline constexpr const char* NoPostgresServer =
    "no PostgreSQL test server (its programs are missing: scripts/setup test installs them)";

// `url` with another database in place of its own.
inline std::string WithDatabase(const std::string& url, const std::string& database) {
    return url.substr(0, url.rfind('/') + 1) + database;
}

// A URL of a new, empty database of its own on the test server.
inline std::string NewPostgresDatabase(const std::string& url) {
    static std::atomic<int> made{0};
    const std::string name = "test_" + std::to_string(::getpid()) + "_" + std::to_string(made++);
    records::OpenPostgres(url)->Execute("CREATE DATABASE " + name);
    return WithDatabase(url, name);
}

// A new SQLite file in a folder of its own.
inline std::string NewSqliteFile() {
    return (platform::MakeTemporaryDirectory("orbentix-records-") / "records.sqlite").string();
}

}  // namespace orbentix::testing
