// Cost of the host side of a command exchange against a simulated card with no bus latency:
// what the library and the simulator add on top of the USB round trip itself. Every call's
// answer is checked; the program exits non-zero when one was wrong.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "checked_main.h"
#include "driver/adapter.h"
#include "level1/level1.h"
#include "platform/device_system.h"
#include "protocol/driver_requests.h"
#include "sim/sim_driver.h"

namespace {

using namespace orbentix;

std::atomic<long> wrongAnswers{0};

void Expect(bool right) {
    if (!right) wrongAnswers.fetch_add(1, std::memory_order_relaxed);
}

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
    const uint32_t frontend = cards.simulator->Card(slot).Register(39);
    uint32_t value = 0;
    for (auto _ : state) {
        Expect(ReadRegister(slot, 39, &value) == 0 && value == frontend);
        benchmark::DoNotOptimize(value);
        if (state.iterations() % 4096 == 0) cards.simulator->ClearTranscript();
    }
}
BENCHMARK(RegisterRead)->Arg(0)->Arg(1);

void RegisterWrite(benchmark::State& state) {
    OpenCards cards({6});
    uint32_t value = 0;
    for (auto _ : state) {
        Expect(WriteRegister(0, 18, ++value) == 0);  // TTL output: not a logged register
        if (state.iterations() % 4096 == 0) cards.simulator->ClearTranscript();
    }
}
BENCHMARK(RegisterWrite);

void EepromByteRead(benchmark::State& state) {
    OpenCards cards({6});
    const uint8_t stored = cards.simulator->Card(0).Eeprom(0x0100);
    for (auto _ : state) {
        const uint8_t byte = ReadEepromByte(0, 0x0100);
        Expect(byte == stored);
        benchmark::DoNotOptimize(byte);
        if (state.iterations() % 4096 == 0) cards.simulator->ClearTranscript();
    }
}
BENCHMARK(EepromByteRead);

// The simulated bus latency: a register read against a card whose transfers each take 125 µs
// (a USB 2.0 high-speed round trip is two of them). Reported: the time per transfer and its
// ratio to the time asked.
void SimulatedLatency(benchmark::State& state) {
    OpenCards cards({6});
    constexpr uint32_t Latency = 125;
    cards.simulator->SetTransferLatencyMicros(Latency);
    const uint32_t frontend = cards.simulator->Card(0).Register(39);
    uint32_t value = 0;
    int64_t transfers = 0;
    std::chrono::duration<double, std::micro> spent{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Expect(ReadRegister(0, 39, &value) == 0 && value == frontend);
        spent += std::chrono::steady_clock::now() - start;
        state.PauseTiming();
        for (const sim::TranscriptEntry& entry : cards.simulator->Transcript())
            transfers += entry.code == protocol::request::BulkWrite || entry.code == protocol::request::BulkRead;
        cards.simulator->ClearTranscript();
        state.ResumeTiming();
    }
    if (transfers == 0) return;
    state.counters["us_per_transfer"] = spent.count() / static_cast<double>(transfers);
    state.counters["of_asked"] = spent.count() / static_cast<double>(transfers) / Latency;
}
BENCHMARK(SimulatedLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return RunCheckedBenchmarks(argc, argv, wrongAnswers, "calls answered wrongly"); }
