#pragma once
// Where the card server listens and who may reach it: by default a Unix socket in a folder only
// its user can enter, nothing on the network; a network address only with TLS and a token.

#include <filesystem>
#include <memory>
#include <string>

namespace grpc {
class Server;
}

namespace orbentix::server {

class TCardService;

struct TServeOptions {
    std::string Listen;  // "unix:PATH" or HOST:PORT; empty: DefaultListenAddress()
    std::string TlsCertificateFile, TlsKeyFile;
    std::string TokenFile;  // its one line is the token clients must send
};

// unix:$XDG_RUNTIME_DIR/orbentix/cards.sock, or under /tmp/orbentix-<uid> without a runtime folder.
std::string DefaultListenAddress();

// Whether an address is a Unix socket's.
bool IsUnixAddress(const std::string& address);

class TRunningServer {
public:
    // Listens and serves until Stop. Null, with why in `error` (one sentence for the user),
    // when the options are refused or the address cannot be taken.
    static std::unique_ptr<TRunningServer> Start(const TServeOptions& options, TCardService& service,
                                                 std::string& error);
    ~TRunningServer();
    TRunningServer(const TRunningServer&) = delete;
    TRunningServer& operator=(const TRunningServer&) = delete;

    const std::string& Address() const { return address_; }
    // Ends the sessions' calls and stops serving.
    void Stop();

private:
    TRunningServer(std::unique_ptr<grpc::Server> server, TCardService& service, std::string address,
                   std::filesystem::path socket);
    std::unique_ptr<grpc::Server> server_;
    TCardService& service_;
    std::string address_;
    std::filesystem::path socket_;  // removed at Stop; empty on the network
};

}  // namespace orbentix::server
