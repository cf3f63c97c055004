/*
 * Declares the serve subcommand with CLI11 and binds its options to the strings of one struct, so
 * parsing fills the struct and callers attach their run callback to the subcommand returned.
 */
#pragma once
// orbentix serve's options, the same in a build with the card server and one without.

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace orbentix::cli {

struct TServeArguments {
    std::string Listen, TlsCertificateFile, TlsKeyFile, TokenFile;
};

// `o` has to live until parsing is over, since CLI11 holds references to its strings and writes
// them then. No option is required or checked here, so one left out leaves its string empty.
inline CLI::App* AddServeSubcommand(CLI::App& app, TServeArguments& o) {
    auto* serve = app.add_subcommand("serve", "Owns the cards and serves them to other programs (gRPC): the "
                                              "window, scripts, other machines");
    serve->add_option("--listen", o.Listen, "unix:PATH or HOST:PORT (default: a socket in the user's runtime folder, "
                                            "nothing on the network; a network address needs TLS and a token)")
        ->type_name("ADDR");
    serve->add_option("--tls-cert", o.TlsCertificateFile, "The server's certificate (PEM), for a network address")
        ->type_name("FILE");
    serve->add_option("--tls-key", o.TlsKeyFile, "Its private key (PEM)")->type_name("FILE");
    serve->add_option("--token-file", o.TokenFile, "A file whose first line is the token every client must send "
                                                   "(at least 16 characters)")
        ->type_name("FILE");
    return serve;
}

}  // namespace orbentix::cli
