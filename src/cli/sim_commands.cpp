// orbentix sim reset, orbentix sim backup: the simulated cards' stored EEPROM images, for a
// user who wants a factory card back.

#include <cstdio>
#include <filesystem>

#include "commands.h"

namespace orbentix::cli {

namespace {

// Called first by Reset and Backup, before either touches an image. Any answer other than 1 is
// refused.
void RequireSimulatedCards() {
    if (UsesSimulatedCards() != 1)
        throw TCliError(UsageError, "orbentix sim works on simulated cards only; these are real ones");
}

int Reset(const std::string& serial, bool all) {
    RequireSimulatedCards();
    // A null serial stands for every simulated card. The result is either a count of cards or a
    // negative error code, so the two codes with a message of their own are picked out first.
    const int32_t count = ResetSimulatedCardImage(all ? nullptr : serial.c_str());
    if (count == ORBENTIX_ERR_ARGUMENT)
        throw TCliError(CardFailed, "no simulated card has the serial " + serial + " (orbentix list shows them)");
    if (count == ORBENTIX_ERR_TRANSFER)
        throw TCliError(CardFailed, "an image could not be written back (the notice above says why)");
    // A count is no status, so only a negative value goes to Check: 3 becomes ORBENTIX_OK and is
    // then printed as "3 simulated cards".
    Check(count < 0 ? count : ORBENTIX_OK, "the images cannot be reset");
    std::printf("%d simulated card%s back to the factory EEPROM\n", count, count == 1 ? "" : "s");
    return Done;
}

int Backup(const std::string& directory, bool overwrite) {
    RequireSimulatedCards();
    // An older backup in the same place would be replaced unseen.
    std::error_code ec;
    // The error_code overloads report trouble without throwing. A path that does not exist yet, or
    // is no directory, passes here and is left to BackupSimulatedCardImages; with --overwrite the
    // directory is not looked at.
    if (!overwrite && std::filesystem::is_directory(directory, ec) && !std::filesystem::is_empty(directory, ec))
        throw TCliError(UsageError, directory + " already holds files: a backup goes into a new or empty directory "
                                                "(--overwrite replaces the images there)");
    const int32_t count = BackupSimulatedCardImages(directory.c_str());
    // A usage error, unlike the same code in Reset: here the user chose the place that could not
    // be written.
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
    struct TSim {
        std::string Action, Serial, Directory;
        bool All = false, Overwrite = false;
    };
    // CLI11 writes into this object while parsing, after this function has returned, so it is
    // shared with RunEachUse and not a local.
    auto o = std::make_shared<TSim>();

    auto* r = NoteAction(sim->add_subcommand("reset", "Puts a simulated card (or every one) back to its factory EEPROM"),
                         o->Action);
    auto* serial = r->add_option("SERIAL", o->Serial, "The card's serial (orbentix list shows it)");
    auto* all = r->add_flag("--all", o->All, "Every simulated card");
    serial->excludes(all);
    // Exactly one of the two: `excludes` refuses both together, and this also refuses neither,
    // which would reach Reset with an empty serial.
    r->require_option(1);  // SERIAL or --all

    auto* b = NoteAction(sim->add_subcommand("backup", "Copies the simulated cards' EEPROM images into a directory"),
                         o->Action);
    b->add_option("DIR", o->Directory, "Where the copies go: a new or empty directory")->required();
    b->add_flag("--overwrite", o->Overwrite, "Into a directory that holds files, replacing images of the same cards");

    // Whatever is not "reset" runs Backup, so a third subcommand needs a branch of its own here.
    RunEachUse<TSim>(sim, runs, o, [](const TSim& given) {
        return given.Action == "reset" ? Reset(given.Serial, given.All) : Backup(given.Directory, given.Overwrite);
    });
}

}  // namespace orbentix::cli
