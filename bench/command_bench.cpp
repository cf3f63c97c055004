// Cost of the host side of a command exchange against a simulated card with no bus latency:
// what the library and the simulator add on top of the USB round trip itself.

#include <benchmark/benchmark.h>

#include "driver/adapter.h"
#include "level1/level1.h"
#include "platform/device_system.h"
#include "sim/sim_driver.h"

namespace {

using namespace orbentix;

struct OpenCards {
    explicit OpenCards(const std::vector<int>& types) {
        driver::ClearAdapterTable();
        simulator = sim::SimDriver::WithCards(types);
        platform::InstallDeviceSystem(simulator);
        for (int32_t slot = 0; slot < static_cast<int32_t>(types.size()); ++slot)
            driver::OpenAdapter(driver::EnsureAdapter(slot), slot);
    }
    ~OpenCards() { driver::ClearAdapterTable(); }
    std::shared_ptr<sim::SimDriver> simulator;
};

void RegisterRead(benchmark::State& state) {
    OpenCards cards({6, 17});
    const auto slot = static_cast<int32_t>(state.range(0));  // protocol 1, protocol 2
    uint32_t value = 0;
    for (auto _ : state) {
        ReadRegister(slot, 39, &value);
        benchmark::DoNotOptimize(value);
        if (state.iterations() % 4096 == 0) cards.simulator->ClearTranscript();
    }
}
BENCHMARK(RegisterRead)->Arg(0)->Arg(1);

void RegisterWrite(benchmark::State& state) {
    OpenCards cards({6});
    uint32_t value = 0;
    for (auto _ : state) {
        WriteRegister(0, 18, ++value);  // TTL output: not a logged register
        if (state.iterations() % 4096 == 0) cards.simulator->ClearTranscript();
    }
}
BENCHMARK(RegisterWrite);

void EepromByteRead(benchmark::State& state) {
    OpenCards cards({6});
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadEepromByte(0, 0x0100));
        if (state.iterations() % 4096 == 0) cards.simulator->ClearTranscript();
    }
}
BENCHMARK(EepromByteRead);

}  // namespace

BENCHMARK_MAIN();
