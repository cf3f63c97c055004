// The stream path: real-time runs of each card family's top rate with every sample checked,
// the data path's throughput against memcpy, and the TTL line ring against a lock-free queue.
//
//   ORBENTIX_BENCH_STREAM_SECONDS   seconds per real-time run (default 8)

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "acquisition/acquisition_slot.h"
#include "acquisition/fifo_buffer.h"
#include "acquisition/measurement_processor.h"
#include "level1/level1.h"
#include "library/library_state.h"
#include "platform/clock.h"
#include "platform/device_system.h"
#include "sim/sim_driver.h"

namespace {

using namespace orbentix;

double ThreadCpuSeconds(pthread_t thread) {
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int StreamSeconds() {
    const char* text = std::getenv("ORBENTIX_BENCH_STREAM_SECONDS");
    return text ? std::max(1, std::atoi(text)) : 8;
}

struct Card {
    int type;
    std::vector<int32_t> channels, counters, ttlLines;
    double rate;
};

std::shared_ptr<sim::SimDriver> Install(int type, bool background) {
    library::ResetLibraryState();
    auto driver = sim::SimDriver::WithCards({type});
    driver->Card(0).SetTestPattern(true);
    driver->SetBackgroundStreaming(background);
    platform::InstallDeviceSystem(driver);
    return driver;
}

bool Describe(const Card& card) {
    if (OpenCard(0) != 1) return false;
    ClearAcquisition(0);
    for (int32_t line : card.ttlLines) AddTTLStreamLine(0, line);
    for (int32_t counter : card.counters) AddCounterChannel(0, counter);
    for (int32_t channel : card.channels) AddScanChannel(0, channel, 0, 1);
    return SetSampleRate(0, card.rate) > 0 && PrepareAcquisition(0) == 0;
}

// The reader's checks: every scan position keeps its channel and counts its samples on.
class Checker {
public:
    explicit Checker(int words, bool wide) : words_(words), wide_(wide), last_(static_cast<std::size_t>(words), -1) {}
    void Check(const std::vector<uint16_t>& data, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t p = static_cast<std::size_t>(position_);
            position_ = (position_ + 1) % words_;
            if (wide_ && p % 2 == 1) continue;  // high word: the channel
            const uint32_t index = wide_ ? data[i] : data[i] & 0xFFFu;
            const uint32_t modulo = wide_ ? 0x10000 : 0x1000;
            if (last_[p] >= 0 && index != (static_cast<uint32_t>(last_[p]) + 1) % modulo) ++errors;
            if (!wide_ && last_[p] >= 0 && (data[i] >> 12) != channel_[p]) ++errors;
            if (!wide_ && last_[p] < 0) channel_[p] = data[i] >> 12;
            last_[p] = static_cast<int64_t>(index);
            ++samples;
        }
    }
    int64_t errors = 0;
    int64_t samples = 0;

private:
    int words_;
    bool wide_;
    int position_ = 0;
    std::vector<int64_t> last_;
    std::vector<uint32_t> channel_ = std::vector<uint32_t>(64, 0);
};

void RealTime(benchmark::State& state, Card card) {
    platform::InstallClock(std::make_shared<platform::RealClock>());
    auto driver = Install(card.type, true);
    for (auto _ : state) {
        if (!Describe(card) || StartAcquisition(0) != 0) {
            state.SkipWithError("acquisition did not start");
            break;
        }
        acquisition::TAcquisitionSlot& acq = *acquisition::AcquisitionAt(0);
        const int scanWords = acq.ScanCount;
        const int counterWords = 2 * acq.CounterChannelCount;
        Checker checker(scanWords, card.type == 15);
        std::vector<uint16_t> buffer;

        std::atomic<bool> stop{false};
        std::thread idle([&] {
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        const pthread_t measurement = acq.Processor->NativeThread();
        const double cpu0 = ThreadCpuSeconds(measurement), idle0 = ThreadCpuSeconds(idle.native_handle());
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(StreamSeconds());
        // Counters count frames; TTL line L of block 0 is bit L of the frame index.
        int64_t otherErrors = 0, ttlSamples = 0;
        int64_t firstFrame = -1, nextFrame = -1;
        std::vector<int64_t> ttlCount(card.ttlLines.size(), 0);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const int32_t scans = GetStreamLevel(0, ORBENTIX_STREAM_AD);
            if (scans > 0) {
                buffer.resize(static_cast<std::size_t>(scans * scanWords));
                if (GetDataStream(0, ORBENTIX_STREAM_AD, scans, buffer.data()) == 0) checker.Check(buffer, buffer.size());
            }
            const int32_t counterScans = counterWords > 0 ? GetStreamLevel(0, ORBENTIX_STREAM_COUNTERS) : 0;
            if (counterScans > 0) {
                buffer.resize(static_cast<std::size_t>(counterScans * counterWords));
                if (GetDataStream(0, ORBENTIX_STREAM_COUNTERS, counterScans, buffer.data()) == 0) {
                    for (int32_t scan = 0; scan < counterScans; ++scan) {
                        const uint16_t* words = &buffer[static_cast<std::size_t>(scan * counterWords)];
                        if (firstFrame < 0) firstFrame = nextFrame = words[0];
                        for (int c = 0; c < counterWords; c += 2)
                            if (words[c] != static_cast<uint16_t>(nextFrame)) ++otherErrors;
                        ++nextFrame;
                    }
                }
            }
            for (std::size_t l = 0; l < card.ttlLines.size() && firstFrame >= 0; ++l) {
                const int32_t line = card.ttlLines[l];
                const uint32_t kind = ORBENTIX_STREAM_TTL_LINE(line);
                const int32_t n = GetStreamLevel(0, kind);
                if (n <= 0) continue;
                buffer.resize(static_cast<std::size_t>(n));
                if (GetDataStream(0, kind, n, buffer.data()) != 0) continue;
                for (uint16_t sample : buffer) {
                    if (sample != (((firstFrame + ttlCount[l]) & 0xFFFF) >> line & 1)) ++otherErrors;
                    ++ttlCount[l];
                    ++ttlSamples;
                }
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = ThreadCpuSeconds(measurement) - cpu0;
        const double idleCpu = ThreadCpuSeconds(idle.native_handle()) - idle0;
        stop = true;
        idle.join();
        StopAcquisition(0);
        CloseCard(0);

        state.counters["samples_per_s"] = static_cast<double>(checker.samples) / seconds;
        state.counters["sample_errors"] = static_cast<double>(checker.errors + otherErrors);
        state.counters["dropped_bytes"] = static_cast<double>(driver->StreamBytesDropped(0));
        state.counters["thread_cpu_pct"] = 100.0 * cpu / seconds;
        state.counters["idle_loop_cpu_pct"] = 100.0 * idleCpu / seconds;
        state.counters["cpu_ratio"] = idleCpu > 0 ? cpu / idleCpu : 0.0;
        state.counters["ttl_samples_per_s"] = static_cast<double>(ttlSamples) / seconds;
    }
    library::ResetLibraryState();
}

const std::vector<int32_t> Sixteen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
BENCHMARK_CAPTURE(RealTime, type1_16ch_15625Hz, Card{1, Sixteen, {}, {}, 15625})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(RealTime, type7_2ch_3MHz, Card{7, {0, 1}, {}, {}, 3000000})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(RealTime, type17_16ch_125kHz_2ct_ttl, Card{17, Sixteen, {0, 1}, {0, 1, 2, 3}, 125000})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(RealTime, type15_24bit_216kHz, Card{15, {0, 1, 2, 3}, {}, {}, 216000})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- the data path without pacing ------------------------------------------------------------

constexpr std::size_t StreamBlock = 8u << 20;  // bytes fed per refill

void Memcpy(benchmark::State& state) {
    std::vector<uint8_t> source(StreamBlock, 0x5A), destination(StreamBlock);
    for (auto _ : state) {
        for (std::size_t at = 0; at < StreamBlock; at += 32670)
            std::memcpy(destination.data() + at, source.data() + at, std::min<std::size_t>(32670, StreamBlock - at));
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * StreamBlock));
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

// Stream bytes go from the driver's buffer through the route walk into the FIFOs and out to a
// reader, as fast as they can.
void DataPath(benchmark::State& state, Card card) {
    platform::InstallClock(std::make_shared<platform::RealClock>());
    auto driver = Install(card.type, false);
    if (!Describe(card)) {
        state.SkipWithError("no acquisition");
        return;
    }
    acquisition::TAcquisitionSlot& acq = *acquisition::AcquisitionAt(0);
    acquisition::TMeasurementProcessor& processor = *acq.Processor;
    const std::size_t frameBytes = static_cast<std::size_t>(acq.FrameBytes);
    const std::vector<uint8_t> block(StreamBlock / frameBytes * frameBytes + processor.PrefixBytes(), 0x21);
    InitEp6Fifo(0, static_cast<uint32_t>(block.size()));  // the driver's buffer takes a whole block
    std::vector<uint16_t> sink(1 << 20);
    // Whole units, at most what the reader's buffer holds.
    auto take = [&](uint32_t kind, int32_t wordsPerUnit) {
        const int32_t units = std::min(GetStreamLevel(0, kind), static_cast<int32_t>(sink.size()) / wordsPerUnit);
        if (units > 0) GetDataStream(0, kind, units, sink.data());
    };
    for (auto _ : state) {
        state.PauseTiming();
        driver->FeedStream(0, block);
        state.ResumeTiming();
        while (driver->StreamBytesWaiting(0) >= frameBytes) {
            processor.ReadStream();
            take(ORBENTIX_STREAM_AD, acq.ScanCount);
            if (acq.CounterChannelCount > 0) take(ORBENTIX_STREAM_COUNTERS, 2 * acq.CounterChannelCount);
            for (int32_t line : card.ttlLines) take(ORBENTIX_STREAM_TTL_LINE(line), 1);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
    library::ResetLibraryState();
}
BENCHMARK_CAPTURE(DataPath, ad_only_type7, Card{7, {0, 1}, {}, {}, 100000})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DataPath, dual_mixed_type17, Card{17, Sixteen, {0, 1}, {0, 1, 2, 3}, 20000})->Unit(benchmark::kMillisecond);

// ---- the TTL line ring against a lock-free single-producer queue -----------------------------
// As the stream uses a line's ring: one word per frame goes in, the reader takes what has
// gathered in one block. Batches of 4096 words, 2^22 words per iteration.

constexpr std::size_t RingWords = 1 << 16;
constexpr std::size_t Batch = 4096;
constexpr std::size_t TransferWords = 1 << 22;

void TtlRing(benchmark::State& state) {
    acquisition::TWordFifoBuffer ring(RingWords);
    std::vector<uint16_t> out(Batch);
    for (auto _ : state) {
        for (std::size_t done = 0; done < TransferWords; done += Batch) {
            for (std::size_t i = 0; i < Batch; ++i) ring.WriteWord(static_cast<uint16_t>(done + i));
            ring.ReadWords(out.data(), Batch);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * TransferWords));
}
BENCHMARK(TtlRing)->Unit(benchmark::kMillisecond);

void SpscQueue(benchmark::State& state) {
    boost::lockfree::spsc_queue<uint16_t> queue(RingWords);
    std::vector<uint16_t> out(Batch);
    for (auto _ : state) {
        for (std::size_t done = 0; done < TransferWords; done += Batch) {
            for (std::size_t i = 0; i < Batch; ++i) queue.push(static_cast<uint16_t>(done + i));
            queue.pop(out.data(), Batch);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * TransferWords));
}
BENCHMARK(SpscQueue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
