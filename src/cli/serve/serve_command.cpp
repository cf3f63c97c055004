// orbentix serve: this process owns the cards and serves them to other programs over gRPC (the
// window, scripts, other machines), each card's control a lease of one session at a time.

#include <chrono>
#include <cstdio>
#include <thread>

#include "commands.h"
#include "os_process.h"
#include "serve/serve_options.h"
#include "server/card_service.h"
#include "server/serve.h"

namespace orbentix::cli {

namespace {

int Serve(const server::TServeOptions& options) {
    // The cards stay open while the server runs: they are its to share.
    std::vector<std::unique_ptr<TOpenCard>> open;
    std::vector<server::TCardFacts> facts;
    for (int32_t slot = 0; slot < ORBENTIX_SLOT_COUNT; ++slot) {
        auto card = TOpenCard::TryOpen(slot);
        if (!card) break;  // slots follow the devices found
        facts.push_back({slot, card->Name(), card->Serial(), VersionText(card->Board().FirmwareVersion),
                         card->Board().CardType});
        open.push_back(std::move(card));
    }
    if (facts.empty())
        throw TCliError(CardFailed, "no card found to serve: plug one in, or choose simulated cards with --sim-cards 6,17");
    server::TCardService service(facts, UsesSimulatedCards() == 1);
    const platform::TInterruptGuard interrupts;
    std::string error;
    const auto running = server::TRunningServer::Start(options, service, error);
    if (!running) throw TCliError(UsageError, error);
    std::printf("serving %zu card%s on %s; Ctrl-C ends\n  %s\n", facts.size(), facts.size() == 1 ? "" : "s",
                running->Address().c_str(), CardSourceText().c_str());
    std::fflush(stdout);
    while (!platform::Interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    running->Stop();
    std::printf("server stopped\n");
    return Done;
}

}  // namespace

void AddServeCommand(CLI::App& app, const TGlobalOptions&, TRuns& runs) {
    auto o = std::make_shared<TServeArguments>();
    RunEachUse<TServeArguments>(AddServeSubcommand(app, *o), runs, o, [](const TServeArguments& given) {
        return Serve({given.Listen, given.TlsCertificateFile, given.TlsKeyFile, given.TokenFile});
    });
}

}  // namespace orbentix::cli
