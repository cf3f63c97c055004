// The one place that knows the device backends: which device system the library talks to.

#include "library/backend.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "driver/adapter.h"
#include "driver/command_exchange.h"
#include "library/library_state.h"
#include "platform/debug_output.h"
#include "platform/device_system.h"
#include "platform/system_devices.h"
#include "platform/user_dirs.h"
#include "sim/eeprom_file.h"
#include "sim/sim_driver.h"
#include "sim/sim_faults.h"
#include "types/level1_types.h"

namespace orbentix::library {

namespace {

// Each bulk transfer of a command exchange takes about what it does on a USB 2.0 high-speed
// bus (a write and its reply: about a quarter of a millisecond); ORBENTIX_SIM_LATENCY_US
// changes it.
constexpr uint32_t DefaultTransferLatencyMicros = 125;
// Beyond a tenth of a second per transfer a card would only seem to hang.
constexpr uint32_t MaxTransferLatencyMicros = 100000;

// A simulated card list, at most one card per slot.
bool ParseCardList(std::string_view text, std::vector<int>& types) {
    return sim::ParseSimCardList(text, types) && types.size() <= ORBENTIX_SLOT_COUNT;
}

std::optional<uint32_t> ParseLatency(std::string_view text) {
    uint32_t micros = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), micros);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || micros > MaxTransferLatencyMicros)
        return std::nullopt;
    return micros;
}

// The problem with the simulation's environment variables, or nothing.
std::optional<std::string> EnvironmentProblem() {
    if (const char* list = std::getenv("ORBENTIX_SIM_CARDS")) {
        std::vector<int> types;
        if (!ParseCardList(list, types))
            return "ORBENTIX_SIM_CARDS=\"" + std::string(list) + "\" is not a list of card types: front-end "
                   "types 0..255 separated by commas, at most " + std::to_string(ORBENTIX_SLOT_COUNT) +
                   " (one per slot), e.g. \"6,17\"";
    }
    if (const char* latency = std::getenv("ORBENTIX_SIM_LATENCY_US"); latency != nullptr && !ParseLatency(latency))
        return "ORBENTIX_SIM_LATENCY_US=\"" + std::string(latency) + "\" is not a transfer time: whole "
               "microseconds 0.." + std::to_string(MaxTransferLatencyMicros);
    if (const char* faults = std::getenv("ORBENTIX_SIM_FAULTS")) {
        std::vector<sim::SimFault> parsed;
        if (const auto problem = sim::ParseSimFaults(faults, parsed))
            return "ORBENTIX_SIM_FAULTS=\"" + std::string(faults) + "\" is not a list of faults: " + *problem;
    }
    return std::nullopt;
}

std::shared_ptr<sim::SimDriver> MakeSimulator(const std::vector<int>& types) {
    // The simulated cards keep their EEPROM in the user's data directory, as real ones keep it
    // across a power cycle.
    auto simulator = sim::SimDriver::WithCards(types, platform::DataDirectory() / "sim-eeprom");
    const char* latency = std::getenv("ORBENTIX_SIM_LATENCY_US");
    simulator->SetTransferLatencyMicros(
        latency != nullptr ? ParseLatency(latency).value_or(DefaultTransferLatencyMicros) : DefaultTransferLatencyMicros);
    // A bad list puts in no fault at all: half of what the user meant would mislead a self-test.
    std::vector<sim::SimFault> faults;
    if (const char* text = std::getenv("ORBENTIX_SIM_FAULTS"); text != nullptr && !sim::ParseSimFaults(text, faults))
        simulator->ApplyFaults(faults);
    simulator->SetBackgroundStreaming(true);
    return simulator;
}

// The card's own driver where the system has one (Windows), else simulated cards; simulated
// cards also when ORBENTIX_SIM_CARDS lists their front-end types. A library cannot end its
// caller: bad values are told on stderr and the defaults used (the programs check first with
// CheckEnvironment and stop).
std::shared_ptr<platform::DeviceSystem> DefaultDeviceSystem() {
    if (const auto problem = EnvironmentProblem())
        std::fprintf(stderr, "%s; using the defaults\n", problem->c_str());
    const char* list = std::getenv("ORBENTIX_SIM_CARDS");
    if (list == nullptr)
        if (auto driver = platform::SystemDeviceSystem()) return driver;
    std::vector<int> types;
    if (list == nullptr || !ParseCardList(list, types)) sim::ParseSimCardList(sim::DefaultSimCards, types);
    return MakeSimulator(types);
}

std::shared_ptr<sim::SimDriver> CurrentSimulator() {
    EnsureDeviceSystem();
    return std::dynamic_pointer_cast<sim::SimDriver>(platform::CurrentDeviceSystem());
}

}  // namespace

void EnsureDeviceSystem() { platform::InstallDeviceSystemOnce(DefaultDeviceSystem); }

int32_t UseSimulatedCards(const char* cardTypes) {
    std::vector<int> types;
    if (cardTypes == nullptr || !ParseCardList(cardTypes, types)) return ORBENTIX_ERR_ARGUMENT;
    for (int32_t slot = 0; slot < driver::SlotCount; ++slot)
        if (driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_POSSIBLE;
    // Adapters hold on to the device system they were made with: start afresh.
    ResetLibraryState();
    platform::InstallDeviceSystem(MakeSimulator(types));
    return static_cast<int32_t>(types.size());
}

int32_t CheckEnvironment(char* text, uint32_t capacity) {
    const auto problem = EnvironmentProblem();
    if (text != nullptr && capacity > 0) driver::CopyText(problem.value_or(""), text, capacity);
    return problem ? ORBENTIX_ERR_ARGUMENT : ORBENTIX_OK;
}

bool UsesSimulatedCards() { return CurrentSimulator() != nullptr; }

int32_t SetSimulatedTestPattern(int32_t slot, bool on) {
    const driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    const auto simulator = std::dynamic_pointer_cast<sim::SimDriver>(adapter->Devices);
    const auto card = simulator ? simulator->CardOfHandle(adapter->Handle) : nullptr;
    if (!card) return ORBENTIX_ERR_NOT_POSSIBLE;
    card->SetTestPattern(on);
    return ORBENTIX_OK;
}

int32_t SetSimulatedCardPlugged(int32_t card, bool plugged) {
    const auto simulator = CurrentSimulator();
    if (!simulator) return ORBENTIX_ERR_NOT_POSSIBLE;
    if (card < 0 || card >= simulator->DeviceCount()) return ORBENTIX_ERR_ARGUMENT;
    if (plugged)
        simulator->Replug(card);
    else
        simulator->Unplug(card);
    return ORBENTIX_OK;
}

int32_t ResetSimulatedCardImage(const char* serial) {
    const auto simulator = CurrentSimulator();
    if (!simulator) return ORBENTIX_ERR_NOT_POSSIBLE;
    // An open session has read the card's EEPROM and would go on believing it.
    for (int32_t slot = 0; slot < driver::SlotCount; ++slot)
        if (driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_POSSIBLE;
    const auto reset = simulator->ResetToFactory(serial != nullptr ? std::optional<std::string>(serial) : std::nullopt);
    if (reset.failed) return ORBENTIX_ERR_TRANSFER;
    if (serial != nullptr && reset.cards == 0) return ORBENTIX_ERR_ARGUMENT;
    return reset.cards;
}

int32_t BackupSimulatedCardImages(const char* directory) {
    if (directory == nullptr || *directory == '\0') return ORBENTIX_ERR_ARGUMENT;
    const auto simulator = CurrentSimulator();
    if (!simulator) return ORBENTIX_ERR_NOT_POSSIBLE;
    const std::filesystem::path target(directory);
    const auto failed = [](const std::string& why) {
        platform::DebugOutput("[ORBENTIX] BackupSimulatedCardImages: " + why);
        return ORBENTIX_ERR_TRANSFER;
    };
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    if (ec) return failed(target.string() + " cannot be made: " + ec.message());
    int32_t copied = 0;
    for (const auto& file : sim::EepromImageFiles(simulator->ImageDirectory())) {
        std::string why;
        if (!sim::CopyEepromImageFile(file, target, &why)) return failed(why);
        ++copied;
    }
    return copied;
}

}  // namespace orbentix::library
