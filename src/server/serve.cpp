#include "serve.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/auth_metadata_processor.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "card_service.h"

namespace orbentix::server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view UnixPrefix = "unix:";

std::optional<std::string> FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The token file's first line, without its line end.
std::string TokenOf(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

// Equal texts, in a time that does not tell how much of them matched.
bool SameSecret(std::string_view given, std::string_view expected) {
    unsigned char differs = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        differs |= static_cast<unsigned char>(given[i] ^ expected[i % std::max<std::size_t>(expected.size(), 1)]);
    return differs == 0 && !expected.empty();
}

// Every call on the network carries "authorization: Bearer <token>"; others are refused before
// they reach the service.
class TTokenCheck final : public grpc::AuthMetadataProcessor {
public:
    explicit TTokenCheck(std::string token) : expected_("Bearer " + std::move(token)) {}
    bool IsBlocking() const override { return false; }
    grpc::Status Process(const InputMetadata& metadata, grpc::AuthContext*, OutputMetadata* consumed,
                         OutputMetadata*) override {
        const auto found = metadata.find("authorization");
        if (found == metadata.end() ||
            !SameSecret(std::string_view(found->second.data(), found->second.length()), expected_))
            return {grpc::StatusCode::UNAUTHENTICATED, "the server wants its token (authorization: Bearer ...)"};
        consumed->insert({std::string(found->first.data(), found->first.length()),
                          std::string(found->second.data(), found->second.length())});
        return grpc::Status::OK;
    }

private:
    const std::string expected_;
};

// Whether a server already answers on the address (a second one must not take its socket). A
// socket nobody answers on (left by a killed server) costs the whole wait.
bool SomeoneServes(const std::string& address) {
    const auto channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
    return channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(2));
}

// Whether only this user may enter the folder: it is theirs and closed to the others (a folder
// in /tmp may have been made by someone else first).
bool OwnFolder(const fs::path& folder) {
    struct stat facts {};
    return ::lstat(folder.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode) && facts.st_uid == getuid() &&
           (facts.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::shared_ptr<grpc::ServerCredentials> NetworkCredentials(const TServeOptions& options, std::string& error) {
    if (options.TlsCertificateFile.empty() || options.TlsKeyFile.empty() || options.TokenFile.empty()) {
        error = "a network address needs --tls-cert, --tls-key and --token-file: the cards would otherwise be "
                "open to anyone on the network (without --listen the server takes a local socket only)";
        return nullptr;
    }
    const auto certificate = FileText(options.TlsCertificateFile);
    const auto key = FileText(options.TlsKeyFile);
    const auto token = FileText(options.TokenFile);
    if (!certificate || !key || !token) {
        error = "cannot read " + (!certificate ? options.TlsCertificateFile : !key ? options.TlsKeyFile : options.TokenFile);
        return nullptr;
    }
    // gRPC would only say that it cannot listen.
    if (certificate->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        error = options.TlsCertificateFile + " holds no certificate in PEM form";
        return nullptr;
    }
    if (key->find("-----BEGIN") == std::string::npos || key->find("PRIVATE KEY-----") == std::string::npos) {
        error = options.TlsKeyFile + " holds no private key in PEM form";
        return nullptr;
    }
    if (TokenOf(*token).size() < 16) {
        error = "the token in " + options.TokenFile + " is shorter than 16 characters: too easy to guess";
        return nullptr;
    }
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({*key, *certificate});
    auto credentials = grpc::SslServerCredentials(tls);
    credentials->SetAuthMetadataProcessor(std::make_shared<TTokenCheck>(TokenOf(*token)));
    return credentials;
}

}  // namespace

std::string DefaultListenAddress() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path folder = runtime != nullptr && *runtime != '\0'
                                ? fs::path(runtime) / "orbentix"
                                : fs::temp_directory_path() / ("orbentix-" + std::to_string(getuid()));
    return std::string(UnixPrefix) + (folder / "cards.sock").string();
}

bool IsUnixAddress(const std::string& address) { return address.starts_with(UnixPrefix); }

std::unique_ptr<TRunningServer> TRunningServer::Start(const TServeOptions& options, TCardService& service,
                                                       std::string& error) {
    const std::string address = options.Listen.empty() ? DefaultListenAddress() : options.Listen;
    std::shared_ptr<grpc::ServerCredentials> credentials;
    fs::path socket;
    if (IsUnixAddress(address)) {
        // A folder made for the socket is one only its user may enter.
        std::error_code ec;
        socket = fs::absolute(address.substr(UnixPrefix.size()), ec);
        if (ec || socket.filename().empty()) {
            error = "\"" + address + "\" names no socket file";
            return nullptr;
        }
        if (fs::create_directories(socket.parent_path(), ec))
            fs::permissions(socket.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) {
            error = "cannot make " + socket.parent_path().string() + ": " + ec.message();
            return nullptr;
        }
        // The default folder is the only check on who may reach the cards; a folder given with
        // --listen is the user's choice (a group's, say).
        if (options.Listen.empty() && !OwnFolder(socket.parent_path())) {
            error = socket.parent_path().string() + " is not this user's alone: remove it, or choose a socket with --listen";
            return nullptr;
        }
        if (fs::exists(fs::symlink_status(socket, ec)) && SomeoneServes(address)) {
            error = "another server already listens on " + address;
            return nullptr;
        }
        credentials = grpc::InsecureServerCredentials();
    } else {
        credentials = NetworkCredentials(options, error);
        if (!credentials) return nullptr;
    }
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort(address, credentials, &port);
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || (!IsUnixAddress(address) && port == 0)) {
        error = "cannot listen on " + address + " (in use, or not an address of this machine)";
        return nullptr;
    }
    std::string shown = address;
    // A port of 0 asks for any free one: tell the one taken.
    if (!IsUnixAddress(address) && address.ends_with(":0")) shown = address.substr(0, address.size() - 1) + std::to_string(port);
    return std::unique_ptr<TRunningServer>(new TRunningServer(std::move(server), service, shown, socket));
}

TRunningServer::TRunningServer(std::unique_ptr<grpc::Server> server, TCardService& service, std::string address,
                               fs::path socket)
    : server_(std::move(server)), service_(service), address_(std::move(address)), socket_(std::move(socket)) {}

TRunningServer::~TRunningServer() { Stop(); }

void TRunningServer::Stop() {
    if (!server_) return;
    service_.Shutdown();
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    server_->Wait();
    server_.reset();
    std::error_code ec;
    if (!socket_.empty()) fs::remove(socket_, ec);
}

}  // namespace orbentix::server
