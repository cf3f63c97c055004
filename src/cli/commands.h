#pragma once
// Each command adds itself to the program's options; each one the user named leaves its work in
// `runs`, which the program calls in the order given once the whole line is understood (so a
// later command sees what an earlier one set on a card, simulated cards included).

#include <functional>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli_common.h"

namespace orbentix::cli {

using TRuns = std::vector<std::function<int()>>;

// What COMMAND runs each time it is named, with the options given to it then: one line may name a
// command again ("read 0 --channels 0 read 1 --channels 3"). CLI11 starts a named-again command
// afresh; the options' storage goes back to its defaults here.
template <class TOptions>
void RunEachUse(CLI::App* command, TRuns& runs, const std::shared_ptr<TOptions>& options,
                std::function<int(const TOptions&)> run) {
    command->immediate_callback();
    command->callback([&runs, options, run = std::move(run)] {
        runs.push_back([given = *options, run] { return run(given); });
        *options = TOptions{};
    });
}

// An action of a command ("ttl 0 write 1 5") notes its name in the command's options as it is named.
inline CLI::App* NoteAction(CLI::App* action, std::string& named) {
    action->preparse_callback([&named, name = action->get_name()](std::size_t) { named = name; });
    return action;
}

// A finite number within [low, high]; CLI11's own range checks let NaN through and print
// the whole double range when a number is only meant to be above 0.
CLI::Validator NumberIn(double low, double high);
// A finite number above 0.
CLI::Validator PositiveNumber();

void AddCardCommands(CLI::App& app, const TGlobalOptions& options, TRuns& runs);    // list, info
void AddIoCommands(CLI::App& app, const TGlobalOptions& options, TRuns& runs);      // read, ao, ttl, uart
void AddStreamCommand(CLI::App& app, const TGlobalOptions& options, TRuns& runs);   // stream
void AddSelftestCommand(CLI::App& app, const TGlobalOptions& options, TRuns& runs); // selftest
void AddBenchCommand(CLI::App& app, const TGlobalOptions& options, TRuns& runs);    // bench
void AddSimCommands(CLI::App& app, const TGlobalOptions& options, TRuns& runs);     // sim reset, sim backup
void AddRecordsCommand(CLI::App& app, const TGlobalOptions& options, TRuns& runs);  // records list, show, ...
void AddServeCommand(CLI::App& app, const TGlobalOptions& options, TRuns& runs);    // serve

}  // namespace orbentix::cli
