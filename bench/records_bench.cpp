// The records' speed: runs written a second by one station and by eight at once, to SQLite and
// to PostgreSQL (a self-test's run of 60 steps); the time a self-test spends keeping its run as
// a share of the self-test; and `orbentix records list --serial` among 100,000 runs. Every figure
// is checked against what arrived (each run whole, each list exactly the serial's runs); the
// program exits non-zero when anything is missing or misplaced.
//
//   records_bench CLI            CLI: the orbentix program, for the self-test and the list
//   ORBENTIX_BENCH_POSTGRES=URL  also PostgreSQL (bench/run_records_bench.sh starts a server)
//   ORBENTIX_BENCH_DIR           where the SQLite files go (default: the temporary directory)

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "os_process.h"
#include "records/record_keeper.h"
#include "records/record_store.h"

namespace {

namespace fs = std::filesystem;
using namespace orbentix::records;
using Clock = std::chrono::steady_clock;

int failures = 0;
void Check(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "records_bench: %s\n", what.c_str());
    ++failures;
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A self-test's run: 60 steps, as a two-card line's loopback and checks make them.
TRunRecord SelfTestRun(const std::string& serial, const std::string& station) {
    TRunRecord run;
    run.Id = NewRunId();
    run.Serial = serial;
    run.FrontEndType = 17;
    run.Firmware = "3.8.4";
    run.ProgramVersion = "orbentix bench";
    run.Station = station;
    run.Operator = "bench";
    run.StartedUtc = run.EndedUtc = UtcNow();
    for (int i = 0; i < 60; ++i)
        run.Steps.push_back({"ao" + std::to_string(i / 5) + "->ai" + std::to_string(i / 5) + " step " + std::to_string(i),
                             9.0 - 0.0001 * i, "+8.99990 V", "V", 8.9990, 9.0010, TStepOutcome::Pass});
    return run;
}

int64_t Count(TDatabase& database, const std::string& sql) {
    const auto rows = database.Query(sql);
    return std::get<int64_t>(rows.at(0).at(0));
}

struct TEngine {
    std::string Name;
    std::function<std::unique_ptr<TDatabase>()> Open;
};

// Runs a second: `stations` threads, each its own connection, `runs` runs each.
double WriteRate(const TEngine& engine, int stations, int runs) {
    { TRecordStore made(engine.Open()); }
    std::atomic<int> written{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s)
        threads.emplace_back([&, s] {
            TRecordStore store(engine.Open());
            for (int r = 0; r < runs; ++r)
                written += store.Write(SelfTestRun("W" + std::to_string(s) + "-" + std::to_string(r),
                                                   "station-" + std::to_string(s)));
        });
    for (auto& t : threads) t.join();
    const double seconds = Seconds(start);
    auto database = engine.Open();
    Check(written == stations * runs, engine.Name + ": " + std::to_string(written) + " runs written of " +
                                          std::to_string(stations * runs));
    Check(Count(*database, "SELECT count(*) FROM runs") == stations * runs, engine.Name + ": runs missing");
    Check(Count(*database, "SELECT count(*) FROM steps") == 60LL * stations * runs, engine.Name + ": steps missing");
    // Each run whole: its own 60 steps, none of another's.
    Check(Count(*database, "SELECT count(*) FROM (SELECT run_id FROM steps GROUP BY run_id HAVING count(*) <> 60) "
                           "AS broken") == 0,
          engine.Name + ": a run without its 60 steps");
    return stations * runs / seconds;
}

// Wall time of a program run on a simulated type-17 card, its output into `output` (dropped
// without one), in seconds; negative when it failed.
double Timed(const std::vector<std::string>& arguments, const std::string& dataDir, const std::string& output = "/dev/null") {
    orbentix::platform::SetEnvironment("ORBENTIX_DATA_DIR", dataDir);
    orbentix::platform::SetEnvironment("ORBENTIX_SIM_CARDS", "17");
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t child = 0;
    int status = -1;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(child, &status, 0);
    const double seconds = Seconds(start);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

// 100,000 runs of 10,000 serials (60 steps each) made by the engine itself, in one statement
// per table.
void Fill(TDatabase& database, bool postgres) {
    TWriteTransaction transaction(database);
    if (postgres) {
        database.Execute(
            "INSERT INTO runs SELECT 'fill-' || lpad(i::text, 6, '0'), 'self-test', 'S' || lpad((i % 10000)::text, 5, '0'), "
            "17, '3.8.4', 'bench', 'station-' || (i % 8), 'bench', "
            "to_char(timestamp '2026-01-01' + i * interval '5 minutes', 'YYYY-MM-DD\"T\"HH24:MI:SS.000\"Z\"'), "
            "to_char(timestamp '2026-01-01' + i * interval '5 minutes', 'YYYY-MM-DD\"T\"HH24:MI:SS.000\"Z\"'), "
            "CASE WHEN i % 50 = 0 THEN 'FAIL' ELSE 'PASS' END, '' FROM generate_series(0, 99999) AS i");
        database.Execute("INSERT INTO steps SELECT r.id, s, 'step ' || s, 9.0 - 0.0001 * s, '', 'V', 8.999, 9.001, 'PASS' "
                         "FROM runs r CROSS JOIN generate_series(0, 59) AS s WHERE r.id LIKE 'fill-%'");
    } else {
        database.Execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
            "INSERT INTO runs SELECT printf('fill-%06d', i), 'self-test', printf('S%05d', i % 10000), 17, '3.8.4', "
            "'bench', 'station-' || (i % 8), 'bench', "
            "strftime('%Y-%m-%dT%H:%M:%S.000Z', '2026-01-01', '+' || (5 * i) || ' minutes'), "
            "strftime('%Y-%m-%dT%H:%M:%S.000Z', '2026-01-01', '+' || (5 * i) || ' minutes'), "
            "CASE WHEN i % 50 = 0 THEN 'FAIL' ELSE 'PASS' END, '' FROM n");
        database.Execute(
            "WITH RECURSIVE s(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM s WHERE k < 59) "
            "INSERT INTO steps SELECT r.id, k, 'step ' || k, 9.0 - 0.0001 * k, '', 'V', 8.999, 9.001, 'PASS' "
            "FROM runs r CROSS JOIN s WHERE r.id LIKE 'fill-%'");
    }
    transaction.Commit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: records_bench PATH/TO/orbentix\n");
        return 2;
    }
    const std::string cli = fs::absolute(argv[1]).string();
    const char* base = std::getenv("ORBENTIX_BENCH_DIR");
    std::string pattern = ((base ? fs::path(base) : fs::temp_directory_path()) / "records-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 2;
    const fs::path dir = pattern;

    std::vector<TEngine> engines;
    fs::path sqliteFile;  // the file the SQLite measurements use: a new one for each
    engines.push_back({"SQLite", [&sqliteFile] { return OpenSqlite(sqliteFile.string()); }});
    const char* server = std::getenv("ORBENTIX_BENCH_POSTGRES");
    if (server) engines.push_back({"PostgreSQL", [server] { return OpenPostgres(server); }});

    std::printf("%-11s %-34s %12s\n", "engine", "what", "figure");
    for (TEngine& engine : engines) {
        const bool postgres = engine.Name == "PostgreSQL";
        // A new file (or emptied database) for each measurement.
        int files = 0;
        const auto fresh = [&](fs::path file) {
            if (postgres) {
                auto database = engine.Open();
                database->Execute("DROP TABLE IF EXISTS outbox, recordings, eeprom_areas, calibration_values, steps, "
                                  "runs, orbentix_schema");
            } else {
                sqliteFile = file.empty() ? dir / ("w" + std::to_string(++files) + ".sqlite") : file;
                fs::create_directories(sqliteFile.parent_path());
            }
        };
        fresh({});
        std::printf("%-11s %-34s %9.0f /s\n", engine.Name.c_str(), "runs written, one station", WriteRate(engine, 1, 300));
        fresh({});
        std::printf("%-11s %-34s %9.0f /s\n", engine.Name.c_str(), "runs written, eight at once", WriteRate(engine, 8, 60));

        // Keeping one self-test's run as the tool does it: the keeper opened, the run written.
        const fs::path data = dir / ("keep-" + engine.Name);
        std::vector<double> keeps;
        for (int i = 0; i < 20; ++i) {
            const auto start = Clock::now();
            TRecordKeeper keeper({postgres ? server : "", data / "records.sqlite"});
            const TKept kept = keeper.Keep(SelfTestRun("K" + std::to_string(i), "station-k"));
            keeps.push_back(Seconds(start));
            Check(kept.Written, engine.Name + ": a run was not kept: " + kept.Message);
        }
        std::vector<double> selftests;
        for (int i = 0; i < 3; ++i) {
            const double seconds =
                Timed({cli, "selftest", "0", "--quick"}, (dir / ("selftest-" + std::to_string(i))).string());
            Check(seconds > 0, "the self-test failed");
            selftests.push_back(seconds);
        }
        const double keep = Median(keeps), selftest = Median(selftests);
        std::printf("%-11s %-34s %9.2f ms\n", engine.Name.c_str(), "keeping a self-test's run", 1000 * keep);
        std::printf("%-11s %-34s %9.2f %% of a %.2f s self-test (--quick)\n", engine.Name.c_str(),
                    "  as a share of the self-test", 100 * keep / selftest, selftest);

        // 100,000 runs, and one serial's runs listed through the tool, which finds the SQLite file
        // as the station's own.
        const fs::path listData = dir / ("list-" + engine.Name);
        fresh(listData / "records.sqlite");
        auto database = engine.Open();
        { TRecordStore made(engine.Open()); }
        const auto started = Clock::now();
        Fill(*database, postgres);
        std::printf("%-11s %-34s %9.1f s\n", engine.Name.c_str(), "100,000 runs of 60 steps made in", Seconds(started));
        Check(Count(*database, "SELECT count(*) FROM runs") == 100000, engine.Name + ": the fill missed runs");
        TRecordStore store(engine.Open());
        std::vector<double> lists;
        for (int i = 0; i < 50; ++i) {
            const auto start = Clock::now();
            const auto runs = store.List({"S0" + std::to_string(1234 + i), "", std::nullopt, 0});
            lists.push_back(Seconds(start));
            Check(runs.size() == 10 && std::all_of(runs.begin(), runs.end(), [&](const auto& r) {
                      return r.Serial == "S0" + std::to_string(1234 + i);
                  }),
                  engine.Name + ": a serial's list is not its 10 runs");
        }
        std::printf("%-11s %-34s %9.2f ms\n", engine.Name.c_str(), "list --serial, the query", 1000 * Median(lists));
        // What the index is worth: the same query without it.
        {
            auto bare = engine.Open();
            bare->Execute("DROP INDEX runs_by_serial");
            TRecordStore without(std::move(bare));
            std::vector<double> scans;
            for (int i = 0; i < 5; ++i) {
                const auto start = Clock::now();
                Check(without.List({"S01234", "", std::nullopt, 0}).size() == 10, engine.Name + ": unindexed list");
                scans.push_back(Seconds(start));
            }
            std::printf("%-11s %-34s %9.2f ms\n", engine.Name.c_str(), "  the same without its index", 1000 * Median(scans));
            without.Database().Execute("CREATE INDEX runs_by_serial ON runs (serial, started_utc)");
        }
        // The same through the program, as a user runs it (its start included).
        fs::create_directories(listData);
        const std::string listed = (dir / "listed.txt").string();
        std::vector<double> programs;
        for (int i = 0; i < 10; ++i) {
            std::vector<std::string> args{cli};
            if (postgres) args.insert(args.end(), {"--records", server});
            args.insert(args.end(), {"records", "list", "--serial", "S04321"});
            const double seconds = Timed(args, listData.string(), listed);
            std::ifstream out(listed);
            std::string first;
            std::getline(out, first);
            Check(seconds > 0 && first.rfind("10 runs in", 0) == 0, "records list answered \"" + first + "\"");
            programs.push_back(seconds);
        }
        std::printf("%-11s %-34s %9.2f ms\n", engine.Name.c_str(), "orbentix records list --serial", 1000 * Median(programs));
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (failures > 0) std::fprintf(stderr, "records_bench: %d checks failed\n", failures);
    return failures > 0 ? 1 : 0;
}
