// orbentix list, orbentix info: what the driver and each card's firmware tell about the cards.

#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands.h"

namespace orbentix::cli {

namespace {

using nlohmann::ordered_json;

// What `list` shows of a card.
ordered_json Summary(const TOpenCard& card, const TGlobalOptions& options) {
    const int32_t slot = card.Slot();
    // The status of the version call is not looked at: should the call leave `driver` alone,
    // VersionText gets 0 and the summary still comes out.
    uint32_t driver = 0;
    GetDriverVersion(slot, &driver);
    const bool simulated = UsesSimulatedCards() == 1;
    // PrintSummary reads firmware, driver, usb, location and simulated back by these keys and with
    // these types, so a renamed key or a changed type must be changed there too. ordered_json
    // keeps the order of insertion, which makes the order here the order in the JSON.
    ordered_json facts{
        {"slot", slot},
        {"name", card.Name()},
        {"serial", card.Serial()},
        {"card_type", card.Board().CardType},
        {"known_type", card.KnownType()},
        {"firmware", VersionText(card.Board().FirmwareVersion)},
        {"driver", VersionText(driver)},
        {"protocol", card.Board().ProtocolNumber},
        {"usb", IsHighSpeedUsb(slot) == 1 ? "2.0 high speed (480 Mbit/s)" : "1.1 full speed (12 Mbit/s)"},
        {"simulated", simulated},
    };
    facts["location"] = simulated ? "simulated card in slot " + std::to_string(slot) + ", no hardware"
                                  : "USB card on the card's driver";
    // A card on the driver is told by its device path; a simulated one's path is only of its form.
    if (options.Verbose || !simulated) {
        // Starts as an empty string, so the fact is still valid text if the call writes nothing.
        char path[300] = "";
        GetDevicePath(slot, path, sizeof path);
        facts["device_path"] = path;
    }
    return facts;
}

// An unknown type is told and not refused: list and info only report, whereas bench calls
// RequireKnownType before it measures.
std::string TypeText(const TOpenCard& card) {
    const std::string type = "front-end type " + std::to_string(card.Board().CardType);
    return card.KnownType() ? type : type + " (unknown to this program: it cannot place this card)";
}

// `facts` must come from Summary for the same card. A const JSON object may not be indexed with a
// key it lacks, which is why the optional device_path is asked for with contains() first, while
// the other keys are taken for granted.
void PrintSummary(const TOpenCard& card, const ordered_json& facts) {
    std::printf("slot %d: %s, serial %s, %s\n", card.Slot(), card.Name().c_str(), card.Serial().c_str(),
                TypeText(card).c_str());
    std::printf("  firmware %s, driver %s, protocol %d, USB %s\n", facts["firmware"].get<std::string>().c_str(),
                facts["driver"].get<std::string>().c_str(), card.Board().ProtocolNumber,
                facts["usb"].get<std::string>().c_str());
    std::printf("  where    %s\n", facts["location"].get<std::string>().c_str());
    // A simulated card answers with a device path of the same form as the card's driver on Windows.
    if (facts.contains("device_path"))
        std::printf("  path     %s%s\n", facts["device_path"].get<std::string>().c_str(),
                    facts["simulated"].get<bool>() ? " (simulated, in the form of the Windows driver's paths)" : "");
}

// In text mode each card is printed as soon as it has been read; in JSON mode the cards are
// gathered and printed once as a single document, so nothing else may go to stdout, not even the
// source line.
int List(const TGlobalOptions& options, bool json) {
    ordered_json cards = ordered_json::array();
    if (!json) std::printf("%s\n", CardSourceText().c_str());
    for (int32_t slot = 0; slot < ORBENTIX_SLOT_COUNT; ++slot) {
        // `card` lives for one pass only, so a card's handle is given up before the next slot is
        // tried. With cards in slots 0 and 1 the loop ends at slot 2.
        const auto card = TOpenCard::TryOpen(slot);
        if (!card) break;  // slots follow the devices found
        ordered_json facts = Summary(*card, options);
        if (!json) PrintSummary(*card, facts);
        // The facts are moved away here, so the printing has to come before. They are gathered in
        // text mode too, because the check for an empty list below relies on them.
        cards.push_back(std::move(facts));
    }
    // Finding no card is an error in both modes: --json then gives no empty array but this
    // message.
    if (cards.empty())
        throw TCliError(CardFailed, "no card found: plug one in, or choose simulated cards with --sim-cards 6,17");
    if (json) std::printf("%s\n", ordered_json{{"simulated", UsesSimulatedCards() == 1}, {"cards", cards}}.dump(2).c_str());
    return Done;
}

// The descriptor's fields under their JSON names; numbers stay numbers, and character fields go
// through `text`.
ordered_json Descriptor(const TCardDescriptor& d) {
    // The parameter must stay a reference: it keeps the field's array type, so sizeof gives the
    // whole field's size. Taken by value the field would decay to a pointer and sizeof would give
    // the pointer's size.
    const auto text = [](const auto& field) { return ShortString(field, sizeof field); };
    return {
        {"ad_channels", d.ADChannelCount},     {"ad_sample_bytes", d.ADSampleBytes},
        {"ad_rate_khz", d.ADRateKHz},          {"da_channels", d.DAChannelCount},
        {"da_sample_bytes", d.DASampleBytes},  {"da_rate_khz", d.DARateKHz},
        {"ttl_lines", d.TTLLineCount},         {"counters", d.CounterCount},
        {"spare_counters", d.SpareCounterCount}, {"counter_bytes", d.CounterBytes},
        {"counter_clock_khz", d.CounterClockKHz}, {"model", text(d.ModelName)},
        {"maker", text(d.MakerName)},          {"vendor", text(d.VendorName)},
        {"card_name", text(d.CardName)},       {"serial", text(d.SerialNumber)},
        {"identity_text_1", text(d.IdentityText1)}, {"identity_text_2", text(d.IdentityText2)},
        {"date", text(d.DatePart1) + "." + text(d.DatePart2) + "." + text(d.DateYear)},
        {"software_extensions", d.SoftwareExtensions}, {"hardware_extensions", d.HardwareExtensions},
        {"adc_kind", d.AdcKind},               {"dac_chip", text(d.DacChipName)},
        {"dac_kind", d.DacKind},
    };
}

// Passes the board's values on as they stand, except the firmware word, which goes through
// VersionText and so reads the same as in Summary.
ordered_json Board(const TBoardInfo& b) {
    return {
        {"card_type", b.CardType},
        {"fpga_version", b.FpgaVersion},
        {"hardware_options", b.HardwareOptions},
        {"base_clock_hz", b.BaseClock},
        {"variant_word", b.VariantWord},
        {"adc_sample_bits", b.AdcSampleBits},
        {"analog_output_card", b.IsAnalogOutputCard},
        {"calibration_data", b.HasCalibrationData},
        {"counter_card", b.IsCounterCard},
        {"24_bit_card", b.Is24BitCard},
        {"input_potentiometers", b.HasInputPotis},
        {"dual_adc", b.HasDualAdc},
        {"fixed_input_wiring", b.FixedInputWiring},
        {"high_speed_usb", b.HighSpeedUsb},
        {"protocol", b.ProtocolNumber},
        {"firmware", VersionText(b.FirmwareVersion)},
    };
}

// The card's stored step-size corrections, when its type keeps any: present when one is not 0.
ordered_json Calibration(const TOpenCard& card) {
    // Failures in this function become a "why" and are not thrown, so info can still show the
    // other facts of the card.
    if (!card.Board().HasCalibrationData) return {{"present", false}, {"why", "this card type keeps no calibration"}};
    float corrections[ORBENTIX_LSB_CORRECTIONS] = {};
    // The order matters: the corrections are asked for only once loading has succeeded, since ||
    // stops at the first failure.
    if (LoadCalibration(card.Slot()) != ORBENTIX_OK || GetLsbCorrection(card.Slot(), corrections) != ORBENTIX_OK)
        return {{"present", false}, {"why", "the calibration cannot be read"}};
    bool present = false;
    // One correction other than 0 is enough: 0, 0, 0.0001 counts as present, all zeros does not.
    for (const float c : corrections) present = present || c != 0.0f;
    // All zeros gives present = false with the array and no "why"; that tells a calibration which
    // was read but is empty from one that could not be read.
    return {{"present", present}, {"lsb_corrections_volts", corrections}};
}

// Strings are printed bare, since dump() would put them in quotes; other values are printed as
// compact JSON, the corrections as one bracketed row. The column of 22 just holds the longest key
// in use, lsb_corrections_volts with 21 characters.
void PrintObject(const char* title, const ordered_json& object) {
    std::printf("%s\n", title);
    for (const auto& [key, value] : object.items())
        std::printf("  %-22s %s\n", key.c_str(), value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
}

int Info(int32_t slot, const TGlobalOptions& options, bool json) {
    const TOpenCard card(slot);
    // Everything is read before the first line is printed, so an error on the way leaves no half
    // report on stdout. The entries of a braced list are evaluated from left to right, which puts
    // loading the calibration last.
    const ordered_json facts = {{"card", Summary(card, options)},
                                {"descriptor", Descriptor(card.Descriptor())},
                                {"board", Board(card.Board())},
                                {"calibration", Calibration(card)}};
    if (json) {
        std::printf("%s\n", facts.dump(2).c_str());
        return Done;
    }
    std::printf("%s\n", CardSourceText().c_str());
    PrintSummary(card, facts["card"]);
    PrintObject("descriptor", facts["descriptor"]);
    PrintObject("board", facts["board"]);
    PrintObject("calibration", facts["calibration"]);
    return Done;
}

}  // namespace

// Only declares the commands; List and Info run later, through what RunEachUse is given. The
// lambdas hold `options` by reference and read it when they run, so the caller's object must live
// until then.
void AddCardCommands(CLI::App& app, const TGlobalOptions& options, TRuns& runs) {
    auto* list = app.add_subcommand("list", "The cards: slot, name, serial, front-end type, firmware, driver, "
                                            "protocol, USB speed");
    // CLI11 keeps a reference to this bool and writes it while parsing, after this function has
    // returned. A plain local would be gone by then, hence the shared_ptr.
    auto listJson = std::make_shared<bool>(false);
    list->add_flag("--json", *listJson, "As JSON");
    RunEachUse<bool>(list, runs, listJson, [&options](bool json) { return List(options, json); });

    // RunEachUse hands the command one options object, so the slot and the flag travel together in
    // a struct.
    struct TInfo {
        int32_t Slot = 0;
        bool Json = false;
    };
    auto info = std::make_shared<TInfo>();
    auto* command = app.add_subcommand("info", "A card's descriptor, board facts and whether it holds a calibration");
    command->add_option("SLOT", info->Slot, "The card's slot (orbentix list shows them)")->required();
    command->add_flag("--json", info->Json, "As JSON");
    RunEachUse<TInfo>(command, runs, info, [&options](const TInfo& o) { return Info(o.Slot, options, o.Json); });
}

}  // namespace orbentix::cli
