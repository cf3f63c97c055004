// Where runs go: the local file with nothing set up; a server that is away or refuses us leaves
// the run in the local outbox, which a sync delivers exactly once; bad settings and damaged
// files are refused in one sentence, and no message holds a password.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "record_databases.h"
#include "records/record_keeper.h"
#include "support/scoped_environment.h"

namespace orbentix::records {
namespace {

using testing::NewPostgresDatabase;
using testing::NewSqliteFile;
using testing::PostgresServerUrl;
using TKind = TRecordsError::TKind;

TRunRecord MakeRun(const std::string& serial) {
    TRunRecord run;
    run.Id = NewRunId();
    run.Serial = serial;
    run.Station = "st";
    run.StartedUtc = run.EndedUtc = UtcNow();
    run.Steps = {{"identity serial", std::nullopt, serial, "", std::nullopt, std::nullopt, TStepOutcome::Pass}};
    return run;
}

// The password of a postgresql:// URL.
std::string PasswordOf(const std::string& url) {
    const auto colon = url.find(':', url.find("://") + 3), at = url.find('@');
    return url.substr(colon + 1, at - colon - 1);
}

// A URL of the test server with another password, or another port where nobody listens.
std::string WithPassword(const std::string& url, const std::string& password) {
    const auto colon = url.find(':', url.find("://") + 3), at = url.find('@');
    return url.substr(0, colon + 1) + password + url.substr(at);
}
std::string AtClosedPort(const std::string& url) {
    const auto port = url.rfind(':'), slash = url.rfind('/');
    return url.substr(0, port + 1) + "1" + url.substr(slash);
}

int64_t RunsIn(TRecordStore& store) { return static_cast<int64_t>(store.List({}).size()); }

TEST(RecordKeeper, WithNothingSetUpTheRunGoesToTheLocalFile) {
    testing::ScopedEnvironment noServer("ORBENTIX_RECORDS", std::nullopt);
    const TRecordsPlace place = RecordsPlace("");
    EXPECT_TRUE(place.ServerUrl.empty());
    EXPECT_EQ(place.LocalFile.filename(), "records.sqlite");
    EXPECT_EQ(place.LocalFile.parent_path(), std::filesystem::path(std::getenv("ORBENTIX_DATA_DIR")));

    TRecordKeeper keeper(place);
    const TKept kept = keeper.Keep(MakeRun("S1"));
    EXPECT_TRUE(kept.Written);
    EXPECT_FALSE(kept.Queued);
    EXPECT_EQ(RunsIn(keeper.Reader()), 1);
    EXPECT_EQ(keeper.Waiting(), 0);
}

TEST(RecordKeeper, ARunTheServerCannotTakeWaitsAndIsDeliveredOnce) {
    const auto server = PostgresServerUrl();
    if (!server) GTEST_SKIP() << testing::NoPostgresServer;
    const std::string url = NewPostgresDatabase(*server);
    const std::string local = NewSqliteFile();

    // Away, then refusing our password: both runs wait, and no message holds a password.
    TRecordKeeper away({AtClosedPort(url), local});
    const TRunRecord first = MakeRun("S1");
    const TKept kept = away.Keep(first);
    EXPECT_FALSE(kept.Written);
    EXPECT_TRUE(kept.Queued);
    EXPECT_NE(kept.Message.find("cannot be reached"), std::string::npos) << kept.Message;
    EXPECT_NE(kept.Message.find("records sync"), std::string::npos) << kept.Message;
    TRecordKeeper refused({WithPassword(url, "not-the-password"), local});
    const TKept second = refused.Keep(MakeRun("S2"));
    EXPECT_TRUE(second.Queued);
    EXPECT_NE(second.Message.find("refused"), std::string::npos) << second.Message;
    for (const std::string& message : {kept.Message, second.Message}) {
        EXPECT_EQ(message.find(PasswordOf(url)), std::string::npos) << message;
        EXPECT_EQ(message.find("not-the-password"), std::string::npos) << message;
    }
    EXPECT_EQ(refused.Waiting(), 2);
    const TSyncResult notYet = refused.Sync();
    EXPECT_EQ(notYet.Sent, 0);
    EXPECT_EQ(notYet.Waiting, 2);
    EXPECT_NE(notYet.Error.find("refused"), std::string::npos) << notYet.Error;

    // The first run reached the server before a sync could clear it from the outbox (the
    // program ended in between): the sync sends it again, and the server keeps it once.
    TRecordStore(OpenPostgres(url)).Write(first);

    TRecordKeeper back({url, local});
    const TSyncResult sync = back.Sync();
    EXPECT_EQ(sync.Sent, 2);
    EXPECT_EQ(sync.Waiting, 0);
    EXPECT_EQ(sync.Error, "");
    EXPECT_EQ(back.Sync().Sent, 0);
    EXPECT_EQ(back.Waiting(), 0);
    TRecordStore onServer(OpenPostgres(url));
    EXPECT_EQ(RunsIn(onServer), 2);
    EXPECT_EQ(onServer.Load(first.Id).value().Steps.size(), 1u);
}

TEST(RecordKeeper, BadSettingsAreRefusedInOneSentence) {
    try {
        RecordsPlace("mysql://line:secret-word@db/records");
        FAIL();
    } catch (const TRecordsError& e) {
        EXPECT_EQ(e.Kind, TKind::Usage);
        EXPECT_NE(std::string(e.what()).find("is not a PostgreSQL URL"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("secret-word"), std::string::npos) << e.what();
    }
    {
        testing::ScopedEnvironment setting("ORBENTIX_RECORDS", "sqlite:///tmp/x");
        EXPECT_THROW(RecordsPlace(""), TRecordsError);
    }
    {
        testing::ScopedEnvironment station("ORBENTIX_STATION", std::string(10240, 's'));
        try {
            StationName();
            FAIL();
        } catch (const TRecordsError& e) {
            EXPECT_EQ(e.Kind, TKind::Usage);
            EXPECT_NE(std::string(e.what()).find("10240 characters long"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(CheckedName("the operator", "two\nlines"), TRecordsError);
    EXPECT_EQ(CheckedName("the operator", std::string(LongestName, 'o')).size(), LongestName);

    EXPECT_EQ(RedactedUrl("postgresql://line:pw@db:5432/records?sslmode=require&password=x2"),
              "postgresql://line:***@db:5432/records?sslmode=require&password=***");
    EXPECT_EQ(RedactedUrl("postgresql://line@db/records"), "postgresql://line@db/records");
}

TEST(RecordKeeper, ADamagedFileIsLeftAsItIs) {
    const std::string path = NewSqliteFile();
    const std::string garbage(5000, 'x');
    std::ofstream(path, std::ios::binary) << garbage;
    TRecordKeeper keeper({"", path});
    try {
        keeper.Keep(MakeRun("S1"));
        FAIL() << "a damaged file took a run";
    } catch (const TRecordsError& e) {
        EXPECT_EQ(e.Kind, TKind::Damaged);
        EXPECT_NE(std::string(e.what()).find("is damaged or no records database"), std::string::npos) << e.what();
    }
    std::ifstream file(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), garbage);
}

}  // namespace
}  // namespace orbentix::records
