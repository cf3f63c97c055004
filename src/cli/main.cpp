// orbentix: the cards from the command line, for scripts and the production line.
//
//   orbentix [--sim-cards LIST] [--capture FILE | --replay FILE] [--debug] [--verbose] COMMAND ...
//   (orbentix --help lists them)

#include <cstdio>
#include <exception>
#include <string>

#include "commands.h"
#include "run_records.h"
#include "os_process.h"

#ifndef ORBENTIX_VERSION
// Stands in when the build defines no version, so that --version still prints something.
#define ORBENTIX_VERSION "unknown"
#endif

namespace {

using namespace orbentix::cli;

constexpr const char* Environment = R"(Environment:
  ORBENTIX_SIM_CARDS       front-end types of the simulated cards, e.g. "6,17" (the default)
  ORBENTIX_SIM_LATENCY_US  a simulated bulk transfer's time in microseconds (default 125)
  ORBENTIX_SIM_FAULTS      faults of the simulated cards, e.g. "0/ttl-stuck=3:0, ao-offset=1:+0.5"
                           (README.md lists them)
  ORBENTIX_DEBUG=1         the card dialogue on standard error, as --debug
  ORBENTIX_CAPTURE=FILE    every call to the cards' driver written to FILE, as --capture
  ORBENTIX_REPLAY=FILE     the cards answer from a capture FILE instead, as --replay
  ORBENTIX_DATA_DIR        where the simulated cards keep their EEPROM (default ~/.local/share)
  ORBENTIX_CONFIG_DIR      where the settings are kept (default ~/.config)
  ORBENTIX_RECORDS         a PostgreSQL server for the records of runs, as --records (without it they
                           stay in records.sqlite in the data directory); its password from the URL,
                           PGPASSFILE or PGPASSWORD
  ORBENTIX_STATION         this station's name in the records (default: the host name)

Exit codes: 0 done, 1 a check failed, 2 a usage error, 3 no such card or the card failed.)";

// Returns the code it was given, so a caller can report and leave main in one statement.
int Fail(int code, const std::string& text) {
    std::fprintf(stderr, "orbentix: %s\n", text.c_str());
    return code;
}

}  // namespace

// Works in a fixed order: parse the whole line, pass settings on to the library, check them, plug
// in simulated cards, then run the queued commands. A mistake found while parsing therefore stops
// the program before any command has touched a card.
int main(int argc, char** argv) {
    CLI::App app{"The cards from the command line: list them, read and set their channels, stream to a "
                 "file, test them on their loopback fixture.",
                 "orbentix"};
    app.footer(Environment);
    app.set_version_flag("--version", std::string("orbentix ") + ORBENTIX_VERSION);
    // At least one command; a maximum of 0 means no upper limit in CLI11.
    app.require_subcommand(1, 0);  // several run in order, on the same cards
    app.fallthrough();  // the global options also after the command
    // A path such as /data/cards is an argument on Windows too, not an option.
    app.allow_windows_style_options(false);

    TGlobalOptions options;
    std::string simCards;
    // The flag is needed because an empty list is a valid request for no simulated cards and must
    // not look like an absent option.
    bool simCardsGiven = false, debug = false;
    app.add_option_function<std::string>(
           "--sim-cards", [&](const std::string& list) { simCards = list, simCardsGiven = true; },
           "Front-end types of the simulated cards, e.g. 6,17 (\"\" for none)")
        ->type_name("LIST");
    std::string capture, replay;
    // The option is kept in a variable so that --replay can exclude it; giving both is a parse
    // error.
    auto* captureOption = app.add_option("--capture", capture, "Writes every call to the cards' driver into FILE "
                                                                "(for a bug report)")
                              ->type_name("FILE");
    app.add_option("--replay", replay, "The cards answer from a capture FILE instead")
        ->type_name("FILE")
        ->excludes(captureOption);
    app.add_flag("--debug", debug, "The card dialogue on standard error");
    app.add_flag("--verbose", options.Verbose, "Also the driver's device paths");
    app.add_option("--records", options.RecordsUrl, "A PostgreSQL server for the records of self-tests and "
                                                    "recordings, as ORBENTIX_RECORDS")
        ->type_name("postgresql://USER@HOST/DB");
    app.add_option("--operator", options.Operator, "Who runs the tests, for the records (default: the login name)")
        ->type_name("NAME");

    // The command callbacks hold a reference to this list and fill it during parsing, so it has to
    // live until the loop at the end.
    TRuns runs;
    AddCardCommands(app, options, runs);
    AddIoCommands(app, options, runs);
    AddSelftestCommand(app, options, runs);
    AddSimCommands(app, options, runs);
    AddStreamCommand(app, options, runs);
    AddBenchCommand(app, options, runs);
    AddRecordsCommand(app, options, runs);
    AddServeCommand(app, options, runs);

    try {
        // Runs the callbacks that queue the work, not the work itself. Help and version requests
        // arrive as exceptions derived from ParseError, so their handlers must stand before the
        // general one, or they would be reported as usage errors.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // A misspelt command is left over rather than parsed: name it instead of the missing one.
        if (app.get_subcommands().empty() && !app.remaining().empty())
            return Fail(UsageError, "unknown command \"" + app.remaining().front() + "\" (orbentix --help shows the commands)");
        // Parse errors get the program's own exit code 2 instead of the number CLI11 would choose.
        return Fail(UsageError, std::string(e.what()) + " (orbentix --help shows the commands)");
    } catch (const TCliError& e) {
        return Fail(e.Code, e.what());
    }

    // As their variables: read when the library chooses its device system.
    if (!capture.empty()) orbentix::platform::SetEnvironment("ORBENTIX_CAPTURE", capture);
    // An option given here replaces the variable of the same purpose; an empty one leaves the
    // environment as it was.
    if (!replay.empty()) orbentix::platform::SetEnvironment("ORBENTIX_REPLAY", replay);
    // Comes after the two assignments above, so values from the command line are in place when the
    // environment is checked. On failure the message is taken from the buffer.
    if (char problem[400]; CheckEnvironment(problem, sizeof problem) != ORBENTIX_OK) return Fail(UsageError, problem);
    try {
        // Checked before any command starts, so a bad records setting does not surface only after
        // a long test.
        CheckRecordsSettings(options);
    } catch (const TCliError& e) {
        return Fail(e.Code, e.what());
    }
    // `records` looks at the runs as they are (its sync sends them itself).
    if (app.got_subcommand("records") == false) SendWaitingRuns(options);
    // Switched on before the simulated cards are set up and before the first command opens a card.
    if (debug) SetDebugEcho(true);
    if (simCardsGiven) {
        const int32_t plugged = UseSimulatedCards(simCards.c_str());
        // A malformed list is the user's mistake and exits with 2; other negative results are card
        // failures and exit with 3.
        if (plugged == ORBENTIX_ERR_ARGUMENT)
            return Fail(UsageError, "--sim-cards \"" + simCards + "\" is not a list of card types: front-end types "
                                    "0..255 separated by commas, e.g. 6,17");
        if (plugged < 0)
            return Fail(CardFailed, std::string("the simulated cards cannot be plugged in: ") + OrbentixStatusText(plugged));
    }
    try {
        // The first result other than Done ends the loop and becomes the exit code. With "uart 0
        // --send a --expect b read 0 --channels 0", a failed comparison returns 1 and the read
        // never starts.
        for (const auto& run : runs)
            if (const int code = run(); code != Done) return code;
        return Done;
    } catch (const TCliError& e) {
        // By the time this handler runs, unwinding has destroyed the command's local objects, so a
        // card held by TOpenCard is already closed.
        return Fail(e.Code, e.what());
    } catch (const std::exception& e) {
        // Other standard exceptions, such as running out of memory, also become one line and exit
        // code 3 instead of an abrupt termination.
        return Fail(CardFailed, e.what());
    }
}
