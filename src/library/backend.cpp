// The one place that knows the device backends: which device system the library talks to.

#include "library/backend.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/adapter.h"
#include "driver/command_exchange.h"
#include "library/library_state.h"
#include "platform/device_system.h"
#include "platform/user_dirs.h"
#include "sim/sim_driver.h"
#include "types/level1_types.h"

namespace orbentix::library {

namespace {

// Each bulk transfer of a command exchange takes about what it does on a USB 2.0 high-speed
// bus (a write and its reply: about a quarter of a millisecond); ORBENTIX_SIM_LATENCY_US
// changes it.
constexpr uint32_t DefaultTransferLatencyMicros = 125;

std::shared_ptr<sim::SimDriver> MakeSimulator(const std::vector<int>& types) {
    // The simulated cards keep their EEPROM in the user's data directory, as real ones keep it
    // across a power cycle.
    auto simulator = sim::SimDriver::WithCards(types, platform::DataDirectory() / "sim-eeprom");
    uint32_t latency = DefaultTransferLatencyMicros;
    if (const char* text = std::getenv("ORBENTIX_SIM_LATENCY_US")) latency = std::strtoul(text, nullptr, 10);
    simulator->SetTransferLatencyMicros(latency);
    simulator->SetBackgroundStreaming(true);
    return simulator;
}

// Simulated cards unless told otherwise: ORBENTIX_SIM_CARDS lists their front-end types.
std::shared_ptr<platform::DeviceSystem> DefaultDeviceSystem() {
    std::vector<int> types;
    const char* list = std::getenv("ORBENTIX_SIM_CARDS");
    if (list == nullptr || !sim::ParseSimCardList(list, types)) {
        if (list != nullptr)
            std::fprintf(stderr, "ORBENTIX_SIM_CARDS=\"%s\" is not a list of card types; "
                                 "using \"%s\"\n", list, std::string(sim::DefaultSimCards).c_str());
        sim::ParseSimCardList(sim::DefaultSimCards, types);
    }
    return MakeSimulator(types);
}

}  // namespace

void EnsureDeviceSystem() { platform::InstallDeviceSystemOnce(DefaultDeviceSystem); }

int32_t UseSimulatedCards(const char* cardTypes) {
    std::vector<int> types;
    if (cardTypes == nullptr || !sim::ParseSimCardList(cardTypes, types)) return ORBENTIX_ERR_ARGUMENT;
    for (int32_t slot = 0; slot < driver::SlotCount; ++slot)
        if (driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_POSSIBLE;
    // Adapters hold on to the device system they were made with: start afresh.
    ResetLibraryState();
    platform::InstallDeviceSystem(MakeSimulator(types));
    return static_cast<int32_t>(types.size());
}

bool UsesSimulatedCards() {
    EnsureDeviceSystem();
    return std::dynamic_pointer_cast<sim::SimDriver>(platform::CurrentDeviceSystem()) != nullptr;
}

int32_t SetSimulatedTestPattern(int32_t slot, bool on) {
    const driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    const auto simulator = std::dynamic_pointer_cast<sim::SimDriver>(adapter->Devices);
    const auto card = simulator ? simulator->CardOfHandle(adapter->Handle) : nullptr;
    if (!card) return ORBENTIX_ERR_NOT_POSSIBLE;
    card->SetTestPattern(on);
    return ORBENTIX_OK;
}

}  // namespace orbentix::library
