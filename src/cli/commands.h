#pragma once
// Each command adds itself to the program's options; each one the user named leaves its work in
// `runs`, which the program calls in the order given once the whole line is understood (so a
// later command sees what an earlier one set on a card, simulated cards included).

#include <functional>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli_common.h"

namespace orbentix::cli {

using TRuns = std::vector<std::function<int()>>;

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

}  // namespace orbentix::cli
