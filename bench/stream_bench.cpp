// The stream path: real-time runs of each card family's top rate with every sample checked,
// the data path's throughput against memcpy, and the TTL line ring against a lock-free queue
// with writer and reader on two threads. The program exits non-zero when a run lost, doubled
// or misrouted anything, or delivered at another rate than the card was programmed for.
//
//   ORBENTIX_BENCH_STREAM_SECONDS   seconds per real-time run (default 8)

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/acquisition_slot.h"
#include "acquisition/fifo_buffer.h"
#include "acquisition/measurement_processor.h"
#include "checked_main.h"
#include "level1/level1.h"
#include "library/library_state.h"
#include "platform/clock.h"
#include "platform/device_system.h"
#include "sim/sim_driver.h"

namespace {

using namespace orbentix;

std::atomic<long> failedRuns{0};

void Fail(benchmark::State& state, const std::string& what) {
    failedRuns.fetch_add(1);
    std::fprintf(stderr, "stream_bench: %s\n", what.c_str());
    state.SkipWithError(what.c_str());
}

double CpuSeconds(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ThreadCpuSeconds(pthread_t thread) {
    clockid_t clock;
    return pthread_getcpuclockid(thread, &clock) == 0 ? CpuSeconds(clock) : 0.0;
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

// The scan rate the card was programmed for, 0 when the acquisition could not be prepared.
double Describe(const Card& card) {
    if (OpenCard(0) != 1) return 0;
    ClearAcquisition(0);
    for (int32_t line : card.ttlLines) AddTTLStreamLine(0, line);
    for (int32_t counter : card.counters) AddCounterChannel(0, counter);
    for (int32_t channel : card.channels) AddScanChannel(0, channel, 0, 1);
    const double rate = SetSampleRate(0, card.rate);
    return rate > 0 && PrepareAcquisition(0) == 0 ? rate : 0;
}

// The reader's checks on the A/D stream in test-pattern mode: every scan position carries the
// channel the scan list put there (the top four bits of a 16-bit word; the high word of a
// 24-bit sample) and counts its samples on by one.
class AdChecker {
public:
    AdChecker(const std::vector<int32_t>& channels, bool wide)
        : channels_(channels), wide_(wide), words_(static_cast<int>(channels.size()) * (wide ? 2 : 1)),
          last_(channels.size(), -1) {}
    void Check(const uint16_t* data, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const int word = position_;
            position_ = (position_ + 1) % words_;
            const std::size_t p = static_cast<std::size_t>(wide_ ? word / 2 : word);
            const uint32_t channel = static_cast<uint32_t>(channels_[p]);
            if (wide_ && word % 2 == 1) {
                if (data[i] != channel) ++errors;
                continue;
            }
            if (!wide_ && data[i] >> 12 != (channel & 0xF)) ++errors;
            const uint32_t modulo = wide_ ? 0x10000 : 0x1000;
            const uint32_t index = data[i] % modulo;
            if (last_[p] >= 0 && index != (static_cast<uint32_t>(last_[p]) + 1) % modulo) ++errors;
            last_[p] = index;
            ++samples;
        }
    }
    int64_t errors = 0;
    int64_t samples = 0;

private:
    std::vector<int32_t> channels_;
    bool wide_;
    int words_;
    int position_ = 0;
    std::vector<int64_t> last_;
};

// An empty 1 ms polling loop: the yardstick for the measurement thread's cost.
class IdleLoop {
public:
    IdleLoop() : thread_([this] {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }) {}
    ~IdleLoop() {
        stop_ = true;
        thread_.join();
    }
    double CpuSeconds() { return ThreadCpuSeconds(thread_.native_handle()); }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// CPU seconds of the process and of its threads at one moment.
struct CpuSample {
    double process, measurement, simulator, idle, reader;
};

void RealTime(benchmark::State& state, Card card) {
    platform::InstallClock(std::make_shared<platform::RealClock>());
    auto driver = Install(card.type, true);
    const bool wide = card.type == 15;
    for (auto _ : state) {
        const double rate = Describe(card);
        if (rate <= 0 || StartAcquisition(0) != 0) {
            Fail(state, "acquisition did not start");
            break;
        }
        const auto started = std::chrono::steady_clock::now();
        // What the card's divider makes of the rate asked: the rate its frames come at.
        const double cardRate = driver->Card(0).StreamRate();
        acquisition::TAcquisitionSlot& acq = *acquisition::AcquisitionAt(0);
        const int scanWords = acq.ScanCount;
        const int counterWords = 2 * acq.CounterChannelCount;
        AdChecker checker(card.channels, wide);
        std::vector<uint16_t> buffer;
        IdleLoop idle;
        const pthread_t measurement = acq.Processor->NativeThread();
        auto sample = [&] {
            return CpuSample{CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), ThreadCpuSeconds(measurement),
                             ThreadCpuSeconds(driver->PumpThread()), idle.CpuSeconds(),
                             CpuSeconds(CLOCK_THREAD_CPUTIME_ID)};
        };
        const CpuSample cpu0 = sample();
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(StreamSeconds());
        // Counters count frames (low word, then high word); TTL line L of block 0 is bit L of
        // the frame index.
        int64_t otherErrors = 0, counterScans = 0;
        int64_t firstFrame = -1, nextFrame = -1;
        std::vector<int64_t> ttlCount(card.ttlLines.size(), 0);
        auto lastRead = start;
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            lastRead = std::chrono::steady_clock::now();
            const int32_t scans = GetStreamLevel(0, ORBENTIX_STREAM_AD);
            if (scans > 0) {
                buffer.resize(static_cast<std::size_t>(scans * scanWords));
                if (GetDataStream(0, ORBENTIX_STREAM_AD, scans, buffer.data()) == 0)
                    checker.Check(buffer.data(), buffer.size());
            }
            const int32_t counted = counterWords > 0 ? GetStreamLevel(0, ORBENTIX_STREAM_COUNTERS) : 0;
            if (counted > 0) {
                buffer.resize(static_cast<std::size_t>(counted * counterWords));
                if (GetDataStream(0, ORBENTIX_STREAM_COUNTERS, counted, buffer.data()) == 0) {
                    for (int32_t scan = 0; scan < counted; ++scan) {
                        const uint16_t* words = &buffer[static_cast<std::size_t>(scan * counterWords)];
                        if (firstFrame < 0) firstFrame = nextFrame = words[0] | words[1] << 16;
                        for (int c = 0; c < counterWords; c += 2)
                            if (words[c] != static_cast<uint16_t>(nextFrame) ||
                                words[c + 1] != static_cast<uint16_t>(nextFrame >> 16))
                                ++otherErrors;
                        ++nextFrame;
                        ++counterScans;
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
                for (uint16_t bit : buffer) {
                    if (bit != (((firstFrame + ttlCount[l]) & 0xFFFF) >> line & 1)) ++otherErrors;
                    ++ttlCount[l];
                }
            }
        }
        const CpuSample cpu1 = sample();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double streamed = std::chrono::duration<double>(lastRead - started).count();
        StopAcquisition(0);
        CloseCard(0);

        const double measurementCpu = cpu1.measurement - cpu0.measurement;
        const double simulatorCpu = cpu1.simulator - cpu0.simulator;
        const double idleCpu = cpu1.idle - cpu0.idle;
        const double readerCpu = cpu1.reader - cpu0.reader;
        const double processCpu = cpu1.process - cpu0.process;
        auto pct = [seconds](double cpu) { return 100.0 * cpu / seconds; };
        state.counters["thread_cpu_pct"] = pct(measurementCpu);
        state.counters["idle_loop_cpu_pct"] = pct(idleCpu);
        state.counters["cpu_ratio"] = idleCpu > 0 ? measurementCpu / idleCpu : 0.0;
        state.counters["sim_cpu_pct"] = pct(simulatorCpu);
        state.counters["reader_cpu_pct"] = pct(readerCpu);
        state.counters["process_cpu_pct"] = pct(processCpu);
        // What the library costs besides the simulator, the yardstick and the checking reader.
        state.counters["library_cpu_pct"] = pct(processCpu - simulatorCpu - idleCpu - readerCpu);

        // Delivered against programmed: what is read by the last read, over the time since the
        // start; at most the reader's pause and the thread's wake-up interval may still wait.
        state.counters["rate_asked"] = rate;
        state.counters["rate_programmed"] = cardRate;
        const double expectedScans = cardRate * streamed;
        const double adRatio = static_cast<double>(checker.samples) / static_cast<double>(card.channels.size()) / expectedScans;
        state.counters["ad_samples_per_s"] = static_cast<double>(checker.samples) / streamed;
        state.counters["delivered_of_programmed"] = adRatio;
        const int64_t errors = checker.errors + otherErrors;
        state.counters["sample_errors"] = static_cast<double>(errors);
        state.counters["dropped_bytes"] = static_cast<double>(driver->StreamBytesDropped(0));
        std::vector<double> ratios{adRatio};
        if (counterWords > 0) ratios.push_back(static_cast<double>(counterScans) / expectedScans);
        for (int64_t count : ttlCount) ratios.push_back(static_cast<double>(count) / expectedScans);
        const double lag = 0.1 / streamed;  // the reader's pause and the thread's interval, with room
        for (double ratio : ratios)
            if (ratio < 1.0 - lag || ratio > 1.0 + 0.001)
                Fail(state, "delivered " + std::to_string(ratio) + " of the programmed rate");
        if (errors > 0) Fail(state, std::to_string(errors) + " samples lost, doubled or misrouted");
        if (driver->StreamBytesDropped(0) > 0) Fail(state, "the driver's buffer overflowed");
    }
    library::ResetLibraryState();
}

const std::vector<int32_t> Sixteen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
BENCHMARK_CAPTURE(RealTime, type1_16ch_15625Hz, Card{1, Sixteen, {}, {}, 15625})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(RealTime, type7_2ch_3MHz, Card{7, {0, 1}, {}, {}, 3000000})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(RealTime, type17_16ch_125kHz_2ct_ttl, Card{17, Sixteen, {0, 1}, {0, 1, 2, 3}, 125000})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
// Divider 2 with 64-fold oversampling: the 24-bit converter's top rate.
BENCHMARK_CAPTURE(RealTime, type15_24bit_192kHz, Card{15, {0, 1, 2, 3}, {}, {}, 192000})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- the data path without pacing ------------------------------------------------------------

constexpr std::size_t StreamBlock = 8u << 20;  // bytes copied per memcpy iteration
// Bytes fed per refill: a few times what the measurement thread takes in one pass at the top
// rates, well within every stream's buffer.
constexpr std::size_t FeedBlock = 1u << 20;

// A block copied with memcpy in pieces of a driver read.
void CopyBlock(const std::vector<uint8_t>& source, std::vector<uint8_t>& destination) {
    for (std::size_t at = 0; at < StreamBlock; at += 32670)
        std::memcpy(destination.data() + at, source.data() + at, std::min<std::size_t>(32670, StreamBlock - at));
    benchmark::DoNotOptimize(destination.data());
}

void Memcpy(benchmark::State& state) {
    std::vector<uint8_t> source(StreamBlock, 0x5A), destination(StreamBlock);
    for (auto _ : state) CopyBlock(source, destination);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * StreamBlock));
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

// Bytes a second memcpy moves, measured for half a second now: the yardstick of a data path
// measured in the same run (a machine's speed drifts between runs).
double MemcpyRate() {
    std::vector<uint8_t> source(StreamBlock, 0x5A), destination(StreamBlock);
    CopyBlock(source, destination);  // pages in
    int64_t copies = 0;
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0.0;
    do {
        CopyBlock(source, destination);
        ++copies;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 0.5);
    return static_cast<double>(copies) * StreamBlock / seconds;
}

// Stream bytes go from the driver's buffer through the route walk into the FIFOs and out to a
// reader, as fast as they can. Every unit fed must come out of its stream.
void DataPath(benchmark::State& state, Card card) {
    platform::InstallClock(std::make_shared<platform::RealClock>());
    auto driver = Install(card.type, false);
    if (Describe(card) <= 0) {
        Fail(state, "no acquisition");
        return;
    }
    acquisition::TAcquisitionSlot& acq = *acquisition::AcquisitionAt(0);
    acquisition::TMeasurementProcessor& processor = *acq.Processor;
    const std::size_t frameBytes = static_cast<std::size_t>(acq.FrameBytes);
    const std::size_t frames = FeedBlock / frameBytes;
    const std::vector<uint8_t> block(frames * frameBytes, 0x21);
    // The driver's buffer takes a whole block; the converters' pipeline words come once.
    InitEp6Fifo(0, static_cast<uint32_t>(block.size() + processor.PrefixBytes()));
    driver->FeedStream(0, std::vector<uint8_t>(static_cast<std::size_t>(processor.PrefixBytes()), 0x21));
    std::vector<uint16_t> sink(1 << 20);
    // Everything stored, in whole units of at most what the reader's buffer holds.
    auto take = [&](uint32_t kind, int32_t wordsPerUnit) -> int64_t {
        int64_t total = 0;
        for (;;) {
            const int32_t units = std::min(GetStreamLevel(0, kind), static_cast<int32_t>(sink.size()) / wordsPerUnit);
            if (units <= 0 || GetDataStream(0, kind, units, sink.data()) != 0) return total;
            total += units;
        }
    };
    const std::size_t streams = 2 + card.ttlLines.size();
    std::vector<int64_t> taken(streams, 0);
    double spent = 0.0;  // the timed part, for the ratio to memcpy
    for (auto _ : state) {
        state.PauseTiming();
        driver->FeedStream(0, block);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        while (driver->StreamBytesWaiting(0) >= frameBytes) {
            processor.ReadStream();
            taken[0] += take(ORBENTIX_STREAM_AD, acq.ScanCount);
            if (acq.CounterChannelCount > 0) taken[1] += take(ORBENTIX_STREAM_COUNTERS, 2 * acq.CounterChannelCount);
            for (std::size_t l = 0; l < card.ttlLines.size(); ++l)
                taken[2 + l] += take(ORBENTIX_STREAM_TTL_LINE(card.ttlLines[l]), 1);
        }
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const auto fed = static_cast<int64_t>(state.iterations() * frames);
    for (std::size_t k = 0; k < streams; ++k) {
        if (k == 1 && card.counters.empty()) continue;
        if (taken[k] != fed) Fail(state, "stream " + std::to_string(k) + ": " + std::to_string(taken[k]) + " of " + std::to_string(fed) + " frames");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
    if (spent > 0) state.counters["of_memcpy"] = static_cast<double>(state.iterations() * block.size()) / spent / MemcpyRate();
    library::ResetLibraryState();
}
BENCHMARK_CAPTURE(DataPath, ad_only_type7, Card{7, {0, 1}, {}, {}, 100000})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DataPath, dual_mixed_type17, Card{17, Sixteen, {0, 1}, {0, 1, 2, 3}, 20000})->Unit(benchmark::kMillisecond);

// ---- the TTL line ring against a lock-free single-producer queue -----------------------------
// As the stream uses a line's ring: the measurement thread puts a block of samples in per read
// (one per frame), the reader takes what has gathered, each on its own thread. 2^22 words per
// iteration in blocks of 512, checked in order at the reader.

constexpr std::size_t RingWords = 1 << 16;
constexpr std::size_t Block = 512;
constexpr std::size_t TransferWords = 1 << 22;

// Runs `put` (words in, true when they went in) on a second thread and `get` (words out, how
// many) here until TransferWords went through; the number of words out of order.
template <typename Put, typename Get>
int64_t TwoThreads(Put put, Get get) {
    std::thread producer([&] {
        // On a page of its own, as the rings' buffers are: where a block on the stack happened
        // to lie against a page-aligned buffer decided, run by run, between two speeds of the
        // copy (4K aliasing), for either contender.
        alignas(4096) uint16_t words[Block];
        for (std::size_t done = 0; done < TransferWords; done += Block) {
            for (std::size_t i = 0; i < Block; ++i) words[i] = static_cast<uint16_t>(done + i);
            while (!put(words, Block)) std::this_thread::yield();
        }
    });
    std::vector<uint16_t> out(RingWords);
    int64_t wrong = 0;
    for (std::size_t done = 0; done < TransferWords;) {
        const std::size_t n = get(out.data(), out.size());
        if (n == 0) std::this_thread::yield();
        for (std::size_t i = 0; i < n; ++i) wrong += out[i] != static_cast<uint16_t>(done + i);
        done += n;
    }
    producer.join();
    return wrong;
}

void TtlRing(benchmark::State& state) {
    acquisition::TWordFifoBuffer ring(RingWords);
    ring.Prefault();  // as PrepareStream does for a stream line
    int64_t wrong = 0;
    for (auto _ : state) {
        wrong += TwoThreads(
            // More room than the block: the ring counts a write of exactly its free space as
            // leaving it empty, which the stream allows and this transfer must not.
            [&](const uint16_t* words, std::size_t n) {
                if (ring.FreeWords() <= n) return false;
                ring.Write(words, static_cast<uint32_t>(2 * n));
                return true;
            },
            [&](uint16_t* out, std::size_t room) -> std::size_t {
                const std::size_t n = std::min<std::size_t>(ring.UsedWords(), room);
                if (n > 0) ring.ReadWords(out, static_cast<uint32_t>(n));
                return n;
            });
    }
    if (wrong > 0) Fail(state, std::to_string(wrong) + " words out of order");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * TransferWords));
}
BENCHMARK(TtlRing)->Unit(benchmark::kMillisecond)->UseRealTime();

void SpscQueue(benchmark::State& state) {
    boost::lockfree::spsc_queue<uint16_t> queue(RingWords);
    int64_t wrong = 0;
    for (auto _ : state) {
        wrong += TwoThreads(
            [&](const uint16_t* words, std::size_t n) {
                if (queue.write_available() < n) return false;
                queue.push(words, n);
                return true;
            },
            [&](uint16_t* out, std::size_t room) { return queue.pop(out, room); });
    }
    if (wrong > 0) Fail(state, std::to_string(wrong) + " words out of order");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * TransferWords));
}
BENCHMARK(SpscQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return RunCheckedBenchmarks(argc, argv, failedRuns, "runs lost, misrouted or mis-timed data");
}
