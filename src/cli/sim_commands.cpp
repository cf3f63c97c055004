// orbentix sim reset, orbentix sim backup: the simulated cards' stored EEPROM images, for a
// user who wants a factory card back.

#include <cstdio>

#include "commands.h"

namespace orbentix::cli {

namespace {

void RequireSimulatedCards() {
    if (UsesSimulatedCards() != 1)
        throw TCliError(UsageError, "orbentix sim works on simulated cards only; these are real ones");
}

int Reset(const std::string& serial, bool all) {
    RequireSimulatedCards();
    const int32_t count = ResetSimulatedCardImage(all ? nullptr : serial.c_str());
    if (count == ORBENTIX_ERR_ARGUMENT)
        throw TCliError(CardFailed, "no simulated card has the serial " + serial + " (orbentix list shows them)");
    if (count == ORBENTIX_ERR_TRANSFER)
        throw TCliError(CardFailed, "an image could not be written back (the notice above says why)");
    Check(count < 0 ? count : ORBENTIX_OK, "the images cannot be reset");
    std::printf("%d simulated card%s back to the factory EEPROM\n", count, count == 1 ? "" : "s");
    return Done;
}

int Backup(const std::string& directory) {
    RequireSimulatedCards();
    const int32_t count = BackupSimulatedCardImages(directory.c_str());
    if (count == ORBENTIX_ERR_TRANSFER)
        throw TCliError(UsageError, "the images cannot be copied into " + directory +
                                        ": choose a directory you can write (--debug tells why)");
    Check(count < 0 ? count : ORBENTIX_OK, "the images cannot be copied");
    std::printf("%d EEPROM image%s copied into %s\n", count, count == 1 ? "" : "s", directory.c_str());
    return Done;
}

}  // namespace

void AddSimCommands(CLI::App& app, const TGlobalOptions&, TRuns& runs) {
    auto* sim = app.add_subcommand("sim", "The simulated cards' stored EEPROM images: reset, backup");
    sim->require_subcommand(1, 1);

    struct TReset {
        std::string Serial;
        bool All = false;
    };
    auto reset = std::make_shared<TReset>();
    auto* r = sim->add_subcommand("reset", "Puts a simulated card (or every one) back to its factory EEPROM");
    auto* serial = r->add_option("SERIAL", reset->Serial, "The card's serial (orbentix list shows it)");
    auto* all = r->add_flag("--all", reset->All, "Every simulated card");
    serial->excludes(all);
    r->callback([&runs, reset] {
        if (reset->Serial.empty() && !reset->All) throw CLI::RequiredError("SERIAL or --all");
        runs.push_back([reset] { return Reset(reset->Serial, reset->All); });
    });

    auto directory = std::make_shared<std::string>();
    auto* b = sim->add_subcommand("backup", "Copies the simulated cards' EEPROM images into a directory");
    b->add_option("DIR", *directory, "Where the copies go (made when missing)")->required();
    b->callback([&runs, directory] { runs.push_back([directory] { return Backup(*directory); }); });
}

}  // namespace orbentix::cli
