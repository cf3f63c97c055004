// The card server through its gRPC calls, as its clients reach it: a real server on a Unix socket
// (and on loopback with TLS and a token), the simulated cards behind it, two or three sessions.

#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/credentials.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "level1/level1.h"
#include "server/card_service.h"
#include "server/serve.h"

namespace orbentix::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough for any machine; a wait that passes returns at once.
constexpr auto Patience = 20s;

fs::path TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "card-server-test-XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
}

// A session's call kept open, its events gathered on a thread of their own.
class TSessionClient {
public:
    TSessionClient(v1::CardServer::Stub& stub, const std::string& name) {
        v1::OpenSessionRequest request;
        request.set_client_name(name);
        reader_ = stub.OpenSession(&context_, request);
        v1::SessionEvent first;
        if (reader_->Read(&first) && first.has_opened()) Key = first.opened().session();
        reading_ = std::thread([this] {
            v1::SessionEvent event;
            while (reader_->Read(&event)) {
                const std::lock_guard lock(mutex_);
                events_.push_back(event);
                arrived_.notify_all();
            }
        });
    }
    ~TSessionClient() { End(); }

    // The client goes away: its call is cancelled.
    void End() {
        if (!reading_.joinable()) return;
        context_.TryCancel();
        reading_.join();
        reader_->Finish();
    }

    // The first control change that `match` accepts, waiting for it.
    std::optional<v1::ControlChanged> Await(const std::function<bool(const v1::ControlChanged&)>& match) {
        std::unique_lock lock(mutex_);
        std::optional<v1::ControlChanged> found;
        arrived_.wait_for(lock, Patience, [&] {
            for (const auto& event : events_)
                if (event.has_control_changed() && match(event.control_changed())) return found = event.control_changed(), true;
            return false;
        });
        return found;
    }

    std::string Key;

private:
    grpc::ClientContext context_;
    std::unique_ptr<grpc::ClientReader<v1::SessionEvent>> reader_;
    std::thread reading_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<v1::SessionEvent> events_;
};

class CardServer : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = TemporaryFolder();
        ASSERT_FALSE(folder_.empty());
        ASSERT_EQ(UseSimulatedCards("6,17"), 2);
        std::vector<TCardFacts> cards;
        for (int32_t slot = 0; slot < 2; ++slot) {
            ASSERT_EQ(OpenCard(slot), ORBENTIX_DONE);
            cards.push_back({slot, "card " + std::to_string(slot), "", "", slot == 0 ? 6 : 17});
        }
        service_ = std::make_unique<TCardService>(cards, true);
        address_ = "unix:" + (folder_ / "sockets" / "cards.sock").string();
        std::string error;
        server_ = TRunningServer::Start({address_, "", "", ""}, *service_, error);
        ASSERT_TRUE(server_) << error;
        stub_ = v1::CardServer::NewStub(grpc::CreateChannel(address_, grpc::InsecureChannelCredentials()));
    }
    void TearDown() override {
        server_.reset();
        while (CloseCard(0) > 0) {
        }
        while (CloseCard(1) > 0) {
        }
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }

    v1::ControlReply Control(bool acquire, const std::string& session, int32_t slot, bool force = false) {
        v1::ControlRequest request;
        request.set_session(session);
        request.set_slot(slot);
        request.set_force(force);
        v1::ControlReply reply;
        grpc::ClientContext context;
        const grpc::Status status = acquire ? stub_->AcquireControl(&context, request, &reply)
                                            : stub_->ReleaseControl(&context, request, &reply);
        EXPECT_TRUE(status.ok()) << status.error_message();
        return reply;
    }
    std::string HolderInList(int32_t slot) {
        v1::ListCardsReply reply;
        grpc::ClientContext context;
        EXPECT_TRUE(stub_->ListCards(&context, {}, &reply).ok());
        for (const auto& card : reply.cards())
            if (card.slot() == slot) return card.controlled_by();
        return "(no such card)";
    }

    fs::path folder_;
    std::unique_ptr<TCardService> service_;
    std::unique_ptr<TRunningServer> server_;
    std::string address_;
    std::unique_ptr<v1::CardServer::Stub> stub_;
};

TEST_F(CardServer, ListsTheCardsItOwns) {
    v1::ListCardsReply reply;
    grpc::ClientContext context;
    ASSERT_TRUE(stub_->ListCards(&context, {}, &reply).ok());
    EXPECT_EQ(reply.status().code(), ORBENTIX_OK);
    ASSERT_EQ(reply.cards_size(), 2);
    EXPECT_EQ(reply.cards(1).card_type(), 17);
    EXPECT_TRUE(reply.cards(0).simulated());
    EXPECT_EQ(reply.cards(0).controlled_by(), "");
    // The socket's folder is for its user alone.
    EXPECT_EQ(fs::status(folder_ / "sockets").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(CardServer, ControlIsHeldByOneSessionAtATimeAndTakenOverOnlyByForce) {
    TSessionClient window(*stub_, "window"), script(*stub_, "calibration script");
    ASSERT_FALSE(window.Key.empty());
    ASSERT_NE(window.Key, script.Key);

    EXPECT_EQ(Control(true, window.Key, 0).status().code(), ORBENTIX_OK);
    EXPECT_EQ(HolderInList(0), "window");
    const v1::ControlReply refused = Control(true, script.Key, 0);
    EXPECT_EQ(refused.status().code(), ORBENTIX_ERR_NOT_POSSIBLE);
    EXPECT_EQ(refused.status().name(), OrbentixStatusText(ORBENTIX_ERR_NOT_POSSIBLE));
    EXPECT_NE(refused.status().detail().find("\"window\""), std::string::npos) << refused.status().detail();
    EXPECT_EQ(refused.holder(), "window");
    EXPECT_EQ(Control(false, script.Key, 0).status().code(), ORBENTIX_ERR_NOT_POSSIBLE);  // not its to give
    // The other card is free.
    EXPECT_EQ(Control(true, script.Key, 1).status().code(), ORBENTIX_OK);

    // A forced take-over: the previous holder is told it lost the card, the others who has it.
    EXPECT_EQ(Control(true, script.Key, 0, true).status().code(), ORBENTIX_OK);
    const auto told = window.Await([](const v1::ControlChanged& c) { return c.slot() == 0 && c.taken_from_you(); });
    ASSERT_TRUE(told);
    EXPECT_EQ(told->holder(), "calibration script");
    EXPECT_EQ(HolderInList(0), "calibration script");

    EXPECT_EQ(Control(false, script.Key, 0).status().code(), ORBENTIX_OK);
    EXPECT_TRUE(window.Await([](const v1::ControlChanged& c) { return c.slot() == 0 && c.holder().empty(); }));
    EXPECT_EQ(HolderInList(0), "");
}

TEST_F(CardServer, AHoldersEndedSessionGivesItsCardsBack) {
    TSessionClient holder(*stub_, "window"), other(*stub_, "script");
    ASSERT_EQ(Control(true, holder.Key, 0).status().code(), ORBENTIX_OK);
    ASSERT_EQ(Control(true, holder.Key, 1).status().code(), ORBENTIX_OK);
    holder.End();  // as when its program is killed: the call ends without a word
    for (int32_t slot : {0, 1})
        EXPECT_TRUE(other.Await([slot](const v1::ControlChanged& c) { return c.slot() == slot && c.holder().empty(); }))
            << slot;
    EXPECT_EQ(HolderInList(0), "");
    // Its key is worth nothing now.
    EXPECT_EQ(Control(true, holder.Key, 0).status().code(), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(Control(true, other.Key, 0).status().code(), ORBENTIX_OK);
}

TEST_F(CardServer, BadRequestsGetAStatus) {
    TSessionClient session(*stub_, std::string("bell\a and\nnewline") + std::string(500, 'x'));
    EXPECT_EQ(Control(true, "not a session", 0).status().code(), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(Control(true, "", 0).status().code(), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(Control(true, session.Key, 5).status().code(), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(Control(true, session.Key, -1).status().code(), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(Control(false, session.Key, 999).status().code(), ORBENTIX_ERR_NOT_POSSIBLE);
    // The name others are shown: one line, no control characters, bounded.
    ASSERT_EQ(Control(true, session.Key, 0).status().code(), ORBENTIX_OK);
    const std::string shown = HolderInList(0);
    EXPECT_EQ(shown.size(), TCardService::MaxClientName);
    EXPECT_EQ(shown.substr(0, 18), "bell? and?newlinex");
}

TEST_F(CardServer, ListenOptionsThatCannotServeSafelyAreRefused) {
    TCardService service({}, true);
    std::string error;
    // A second server must not take the first one's socket.
    EXPECT_FALSE(TRunningServer::Start({address_, "", "", ""}, service, error));
    EXPECT_NE(error.find("another server already listens"), std::string::npos) << error;
    // A socket needs a file name; a bare one is in the working folder.
    error.clear();
    EXPECT_FALSE(TRunningServer::Start({"unix:" + (folder_ / "").string(), "", "", ""}, service, error));
    EXPECT_NE(error.find("names no socket file"), std::string::npos) << error;
    const fs::path working = fs::current_path();
    fs::current_path(folder_);
    EXPECT_TRUE(TRunningServer::Start({"unix:here.sock", "", "", ""}, service, error)) << error;
    fs::current_path(working);
    // The network only with TLS and a token.
    error.clear();
    EXPECT_FALSE(TRunningServer::Start({"127.0.0.1:0", "", "", ""}, service, error));
    EXPECT_NE(error.find("needs --tls-cert, --tls-key and --token-file"), std::string::npos) << error;
    // Files that cannot serve, each named (the checks look at the form only).
    const fs::path text = folder_ / "text", certificate = folder_ / "cert.pem", key = folder_ / "key.pem",
                   shortToken = folder_ / "short-token", missing = folder_ / "missing";
    std::ofstream(text) << "not a certificate\n";
    std::ofstream(certificate) << "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n";
    std::ofstream(key) << "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n";
    std::ofstream(shortToken) << "fifteen chars..\n";
    const struct {
        fs::path certificate, key;
        std::string says;
    } refused[] = {
        {missing, key, "cannot read " + missing.string()},
        {text, key, text.string() + " holds no certificate in PEM form"},
        {certificate, text, text.string() + " holds no private key in PEM form"},
        {certificate, key, "shorter than 16 characters"},
    };
    for (const auto& c : refused) {
        error.clear();
        EXPECT_FALSE(TRunningServer::Start({"127.0.0.1:0", c.certificate.string(), c.key.string(), shortToken.string()},
                                           service, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// Certificates made here with openssl, for 127.0.0.1; the server's token in a file.
TEST_F(CardServer, OnTheNetworkOnlyTlsWithTheTokenGetsIn) {
    const fs::path key = folder_ / "key.pem", certificate = folder_ / "cert.pem", tokenFile = folder_ / "token";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                             "subjectAltName=IP:127.0.0.1 -keyout " + key.string() + " -out " + certificate.string() +
                             " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";
    const std::string token = "a-token-of-thirty-two-characters";
    std::ofstream(tokenFile) << token << "\n";

    TCardService service({}, true);
    std::string error;
    const auto server =
        TRunningServer::Start({"127.0.0.1:0", certificate.string(), key.string(), tokenFile.string()}, service, error);
    ASSERT_TRUE(server) << error;
    const std::string address = server->Address();
    ASSERT_FALSE(address.ends_with(":0")) << address;

    std::ostringstream pem;
    pem << std::ifstream(certificate).rdbuf();
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = pem.str();
    const auto call = [&](std::shared_ptr<grpc::ChannelCredentials> credentials, const std::string& bearer) {
        auto stub = v1::CardServer::NewStub(grpc::CreateChannel(address, credentials));
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + Patience);
        if (!bearer.empty()) context.AddMetadata("authorization", "Bearer " + bearer);
        v1::ListCardsReply reply;
        return stub->ListCards(&context, {}, &reply);
    };
    EXPECT_TRUE(call(grpc::SslCredentials(tls), token).ok());
    const grpc::Status wrong = call(grpc::SslCredentials(tls), token.substr(0, 31) + "X");
    EXPECT_EQ(wrong.error_code(), grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_EQ(wrong.error_message().find(token), std::string::npos);
    EXPECT_EQ(call(grpc::SslCredentials(tls), "").error_code(), grpc::StatusCode::UNAUTHENTICATED);
    // Plain text is not spoken there at all.
    EXPECT_FALSE(call(grpc::InsecureChannelCredentials(), token).ok());
}

}  // namespace
}  // namespace orbentix::server
