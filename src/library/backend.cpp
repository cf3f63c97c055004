// The one place that knows the device backends: which device system the library talks to.

#include "library/backend.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "driver/adapter.h"
#include "driver/command_exchange.h"
#include "library/library_state.h"
#include "platform/capturing_device_system.h"
#include "platform/debug_output.h"
#include "platform/device_capture.h"
#include "platform/device_system.h"
#include "platform/replaying_device_system.h"
#include "platform/system_devices.h"
#include "platform/user_dirs.h"
#include "protocol/driver_requests.h"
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

// A file the process's device calls go to, or come from (docs/capture-format.md).
constexpr const char* CaptureVariable = "ORBENTIX_CAPTURE";
constexpr const char* ReplayVariable = "ORBENTIX_REPLAY";

// What a capture and its replay know of the card's stream.
platform::StreamShape CardStream() {
    return {protocol::request::StreamStatus, protocol::StreamStatusCountMask, protocol::StreamReadCountMask,
            {protocol::request::StreamBufferInit, protocol::request::StreamBufferReset}};
}

// The capture to replay, read once: the capture, or why it cannot be replayed.
struct ReplaySource {
    std::shared_ptr<const platform::Capture> capture;
    std::string problem;
};

ReplaySource LoadReplay(const std::string& path) {
    static std::mutex lock;
    static std::optional<std::string> loadedPath;
    static ReplaySource loaded;
    std::lock_guard guard(lock);
    if (loadedPath != path) {
        std::string why;
        auto capture = platform::ReadCapture(path, why);
        loaded = capture ? ReplaySource{std::make_shared<const platform::Capture>(std::move(*capture)), {}}
                         : ReplaySource{nullptr, "the capture \"" + path + "\" cannot be replayed: " + why};
        loadedPath = path;
    }
    return loaded;
}

std::string CannotCapture(const char* path, const std::string& why) {
    return "the capture file \"" + std::string(path) + "\" cannot be written: " + why;
}

// The problem with the capture and replay variables, or nothing.
std::optional<std::string> SessionFileProblem() {
    const char* capture = std::getenv(CaptureVariable);
    const char* replay = std::getenv(ReplayVariable);
    if (capture != nullptr && replay != nullptr)
        return std::string(CaptureVariable) + " and " + ReplayVariable +
               " are both set: a session is either captured or replayed";
    if (capture != nullptr) {
        // Made now, as the capture will make it: an unwritable place is told before any card is asked.
        std::FILE* file = std::fopen(capture, "ab");
        if (file == nullptr) return CannotCapture(capture, std::strerror(errno));
        std::fclose(file);
    }
    if (replay != nullptr) {
        if (auto problem = LoadReplay(replay).problem; !problem.empty()) return problem;
    }
    return std::nullopt;
}

// The problem with the environment variables, or nothing.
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
    return SessionFileProblem();
}

// The capture the environment asks to replay; none when it asks for none or the capture is refused.
std::shared_ptr<const platform::Capture> ReplayCapture() {
    const char* replay = std::getenv(ReplayVariable);
    if (replay == nullptr || std::getenv(CaptureVariable) != nullptr) return nullptr;
    return LoadReplay(replay).capture;
}

// `system` with its calls captured when the environment asks for it. One capture a process:
// a device system installed later writes into the same file.
std::shared_ptr<platform::DeviceSystem> Captured(std::shared_ptr<platform::DeviceSystem> system,
                                                 platform::CapturedDevices devices) {
    const char* path = std::getenv(CaptureVariable);
    if (path == nullptr || std::getenv(ReplayVariable) != nullptr) return system;
    static std::mutex lock;
    static std::shared_ptr<platform::CaptureWriter> writer;
    std::lock_guard guard(lock);
    if (!writer) {
        platform::CaptureHeader header;
        header.host = platform::ThisCaptureHost();
        header.devices = devices;
        header.startedUtcMicros = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                            std::chrono::system_clock::now().time_since_epoch())
                                                            .count());
        header.program = std::string("orbentix ") + ORBENTIX_VERSION;
        std::string why;
        writer = platform::CaptureWriter::Create(path, header, why);
        if (!writer) {
            std::fprintf(stderr, "%s; nothing is captured\n", CannotCapture(path, why).c_str());
            return system;
        }
    }
    return std::make_shared<platform::CapturingDeviceSystem>(std::move(system), writer, protocol::StreamReadCountMask);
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
    if (auto capture = ReplayCapture()) return std::make_shared<platform::ReplayingDeviceSystem>(capture, CardStream());
    const char* list = std::getenv("ORBENTIX_SIM_CARDS");
    if (list == nullptr)
        if (auto driver = platform::SystemDeviceSystem()) return Captured(driver, platform::CapturedDevices::CardDriver);
    std::vector<int> types;
    if (list == nullptr || !ParseCardList(list, types)) sim::ParseSimCardList(sim::DefaultSimCards, types);
    return Captured(MakeSimulator(types), platform::CapturedDevices::SimulatedCards);
}

// The simulator behind a device system, also behind its capture.
std::shared_ptr<sim::SimDriver> SimulatorOf(std::shared_ptr<platform::DeviceSystem> system) {
    if (const auto captured = std::dynamic_pointer_cast<platform::CapturingDeviceSystem>(system))
        system = captured->Inner();
    return std::dynamic_pointer_cast<sim::SimDriver>(system);
}

std::shared_ptr<sim::SimDriver> CurrentSimulator() {
    EnsureDeviceSystem();
    return SimulatorOf(platform::CurrentDeviceSystem());
}

// Whether the device system replays a capture of simulated cards.
bool ReplaysSimulatedCards(const std::shared_ptr<platform::DeviceSystem>& system) {
    const auto replay = std::dynamic_pointer_cast<platform::ReplayingDeviceSystem>(system);
    return replay && replay->Header().devices == platform::CapturedDevices::SimulatedCards;
}

}  // namespace

void EnsureDeviceSystem() { platform::InstallDeviceSystemOnce(DefaultDeviceSystem); }

int32_t UseSimulatedCards(const char* cardTypes) {
    std::vector<int> types;
    if (cardTypes == nullptr || !ParseCardList(cardTypes, types)) return ORBENTIX_ERR_ARGUMENT;
    for (int32_t slot = 0; slot < driver::SlotCount; ++slot)
        if (driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_POSSIBLE;
    // A replay answers with the cards of its capture, whatever the program asks.
    if (ReplayCapture()) {
        EnsureDeviceSystem();
        return static_cast<int32_t>(types.size());
    }
    // Adapters hold on to the device system they were made with: start afresh.
    ResetLibraryState();
    platform::InstallDeviceSystem(Captured(MakeSimulator(types), platform::CapturedDevices::SimulatedCards));
    return static_cast<int32_t>(types.size());
}

int32_t CheckEnvironment(char* text, uint32_t capacity) {
    const auto problem = EnvironmentProblem();
    if (text != nullptr && capacity > 0) driver::CopyText(problem.value_or(""), text, capacity);
    return problem ? ORBENTIX_ERR_ARGUMENT : ORBENTIX_OK;
}

bool UsesSimulatedCards() {
    return CurrentSimulator() != nullptr || ReplaysSimulatedCards(platform::CurrentDeviceSystem());
}

int32_t SetSimulatedTestPattern(int32_t slot, bool on) {
    const driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    // The captured reads hold the pattern the captured card was asked for.
    if (ReplaysSimulatedCards(adapter->Devices)) return ORBENTIX_OK;
    const auto simulator = SimulatorOf(adapter->Devices);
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
