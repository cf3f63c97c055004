// The recorder unpaced: synthetic 16-channel scans pushed as fast as its queue takes them, into
// an HDF5 file (raw codes and float volts), against a plain fwrite of the same words to a file
// in the same directory. Reports both in MB/s of scan words and their ratio (the goal: the
// recorder at least half as fast as fwrite), and what the recorder's file took in. The program
// exits non-zero when a recording lost a scan, failed or came out incomplete.
//
//   ORBENTIX_BENCH_DIR   where the files go (default: the system's temporary directory)

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "checked_main.h"
#include "recording/recorder.h"

namespace {

namespace fs = std::filesystem;
using namespace orbentix::recording;

std::atomic<long> failedRecordings{0};

constexpr int32_t Channels = 16;
constexpr int32_t ScansPerPush = 8192;  // one block of the recorder's queue
constexpr int32_t Pushes = 128;         // 32 MiB of scan words a pass
constexpr double PassBytes = double(Pushes) * ScansPerPush * Channels * sizeof(uint16_t);

class TBenchDirectory {
public:
    TBenchDirectory() {
        const char* base = std::getenv("ORBENTIX_BENCH_DIR");
        std::string pattern = ((base != nullptr ? fs::path(base) : fs::temp_directory_path()) / "record-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TBenchDirectory() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
};

std::vector<uint16_t> SyntheticScans() {
    std::vector<uint16_t> words(static_cast<std::size_t>(ScansPerPush) * Channels);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
    return words;
}

TRecordingInfo Info() {
    TRecordingInfo info;
    info.CardName = "record_bench";
    info.CardType = 17;
    info.RateAsked = info.RateEffective = 125000;
    for (int32_t c = 0; c < Channels; ++c) {
        TChannelScale channel;
        channel.Channel = c;
        info.Channels.push_back(channel);
    }
    return info;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds for one pass written with fwrite, closed included; negative when it failed.
double FwritePass(const fs::path& file, const std::vector<uint16_t>& words) {
    const auto start = std::chrono::steady_clock::now();
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return -1;
    bool ok = true;
    for (int32_t p = 0; p < Pushes; ++p) ok = ok && std::fwrite(words.data(), sizeof(uint16_t), words.size(), out) == words.size();
    ok = std::fclose(out) == 0 && ok;
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    fs::remove(file);
    return ok ? seconds : -1;
}

// Seconds for one pass through the recorder, Finish included; negative when a scan is missing.
double RecorderPass(const fs::path& file, const std::vector<uint16_t>& words, const TRecordingInfo& info) {
    const auto start = std::chrono::steady_clock::now();
    auto [recorder, error] = TRecorder::Start(file, TFormat::Hdf5, info);
    if (!recorder) {
        std::fprintf(stderr, "record_bench: %s\n", error.c_str());
        return -1;
    }
    for (int32_t p = 0; p < Pushes; ++p) {
        // This producer may wait, so that the pass measures the writer and loses nothing.
        while (recorder->FreeBlocks() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        recorder->PushAD(words.data(), ScansPerPush);
    }
    recorder->Finish("stop");
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    const int64_t written = recorder->ScansWritten(TStreamKind::AD);
    const bool whole = written == int64_t{Pushes} * ScansPerPush && recorder->ScansLost() == 0 && recorder->Complete();
    if (!whole) {
        std::fprintf(stderr, "record_bench: %lld of %lld scans written, %lld lost, %s\n", static_cast<long long>(written),
                     static_cast<long long>(int64_t{Pushes} * ScansPerPush),
                     static_cast<long long>(recorder->ScansLost()), recorder->Error().c_str());
    }
    fs::remove(file);
    return whole ? seconds : -1;
}

// Each iteration writes a pass both ways, one after the other, so both see the same load; the
// time reported is the recorder's.
void RecordVsFwrite(benchmark::State& state) {
    const TBenchDirectory directory;
    if (directory.path.empty()) {
        failedRecordings.fetch_add(1);
        state.SkipWithError("no directory for the files");
        return;
    }
    const auto words = SyntheticScans();
    const TRecordingInfo info = Info();
    double recorderSeconds = 0, fwriteSeconds = 0;
    for (auto _ : state) {
        const double plain = FwritePass(directory.path / "plain.bin", words);
        const double recorded = RecorderPass(directory.path / "recorded.h5", words, info);
        if (plain < 0 || recorded < 0) {
            failedRecordings.fetch_add(1);
            state.SkipWithError(plain < 0 ? "fwrite failed" : "the recording lost or failed");
            return;
        }
        fwriteSeconds += plain;
        recorderSeconds += recorded;
        state.SetIterationTime(recorded);
    }
    const double passes = static_cast<double>(state.iterations());
    state.counters["hdf5_MBps"] = PassBytes * passes / recorderSeconds / 1e6;
    // The file holds the codes and their volts as float: three bytes per byte of scan words.
    state.counters["hdf5_file_MBps"] = 3 * PassBytes * passes / recorderSeconds / 1e6;
    state.counters["fwrite_MBps"] = PassBytes * passes / fwriteSeconds / 1e6;
    state.counters["hdf5_of_fwrite"] = fwriteSeconds / recorderSeconds;
    state.counters["scans_per_pass"] = double(Pushes) * ScansPerPush;
}
BENCHMARK(RecordVsFwrite)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return RunCheckedBenchmarks(argc, argv, failedRecordings, "recordings lost scans or failed");
}
