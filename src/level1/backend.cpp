// The one place that knows the device backends: which device system the library talks to.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/adapter.h"
#include "level1/level1.h"
#include "level1/library_state.h"
#include "platform/debug_output.h"
#include "platform/device_system.h"
#include "platform/user_dirs.h"
#include "sim/sim_driver.h"

namespace {

// Each bulk transfer of a command exchange takes about what it does on a USB 2.0 high-speed
// bus (a write and its reply: about a quarter of a millisecond); ORBENTIX_SIM_LATENCY_US
// changes it.
constexpr uint32_t DefaultTransferLatencyMicros = 125;

std::shared_ptr<orbentix::sim::SimDriver> MakeSimulator(const std::vector<int>& types) {
    // The simulated cards keep their EEPROM in the user's data directory, as real ones keep it
    // across a power cycle.
    auto simulator = orbentix::sim::SimDriver::WithCards(
        types, orbentix::platform::DataDirectory() / "sim-eeprom");
    uint32_t latency = DefaultTransferLatencyMicros;
    if (const char* text = std::getenv("ORBENTIX_SIM_LATENCY_US")) latency = std::strtoul(text, nullptr, 10);
    simulator->SetTransferLatencyMicros(latency);
    simulator->SetBackgroundStreaming(true);
    return simulator;
}

}  // namespace

namespace orbentix::platform {

// Simulated cards unless told otherwise: ORBENTIX_SIM_CARDS lists their front-end types.
std::shared_ptr<DeviceSystem> CreateDefaultDeviceSystem() {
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

}  // namespace orbentix::platform

extern "C" int32_t UseSimulatedCards(const char* cardTypes) {
    using namespace orbentix;
    std::vector<int> types;
    if (cardTypes == nullptr || !sim::ParseSimCardList(cardTypes, types)) return -2;
    for (int32_t slot = 0; slot < driver::SlotCount; ++slot)
        if (IsCardOpen(slot)) return -5;
    // Adapters hold on to the device system they were made with: start afresh.
    level1::ResetLibraryState();
    platform::InstallDeviceSystem(MakeSimulator(types));
    return static_cast<int32_t>(types.size());
}

extern "C" void SetDebugEcho(bool on) { orbentix::platform::SetDebugEcho(on); }
