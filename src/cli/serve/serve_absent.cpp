// A build without the card server (Debian's gRPC is for Linux: a Windows build has none).

#include "commands.h"
#include "serve/serve_options.h"

namespace orbentix::cli {

void AddServeCommand(CLI::App& app, const TGlobalOptions&, TRuns& runs) {
    auto o = std::make_shared<TServeArguments>();
    RunEachUse<TServeArguments>(AddServeSubcommand(app, *o), runs, o, [](const TServeArguments&) -> int {
        throw TCliError(UsageError, "this build of the program has no card server: run orbentix serve on Linux");
    });
}

}  // namespace orbentix::cli
