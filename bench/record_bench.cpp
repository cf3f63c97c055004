// The recorder unpaced: synthetic 16-channel scans pushed as fast as its queue takes them, into
// an HDF5 file that holds each code and its volts as float, against a plain fwrite of those same
// bytes (the codes and the volts, worked out before the clock starts) to a file in the same
// directory. Reports both in MB/s of the file's bytes and their ratio (the goal: the recorder,
// its conversion included, at least half as fast as fwrite), and the recorder's rate in scan
// words alone. The program exits non-zero when a recording lost a scan, failed or came out
// incomplete.
//
//   ORBENTIX_BENCH_DIR   where the files go (default: the system's temporary directory)

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "checked_main.h"
#include "level1/level1.h"
#include "recording/recorder.h"

namespace {

namespace fs = std::filesystem;
using namespace orbentix::recording;
using namespace orbentix::units;

std::atomic<long> failedRecordings{0};

constexpr int32_t Channels = 16;
constexpr int32_t ScansPerPush = 8192;  // one block of the recorder's queue
constexpr int32_t Pushes = 128;         // 32 MiB of scan words a pass
constexpr double PassWordBytes = double(Pushes) * ScansPerPush * Channels * sizeof(uint16_t);
// The file holds each code beside its volts as float: three bytes per byte of scan words.
constexpr double PassFileBytes = 3 * PassWordBytes;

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

// Seconds for one pass written with fwrite, a block's codes and then its volts each push, closed
// included; negative when it failed.
double FwritePass(const fs::path& file, const std::vector<uint16_t>& words, const std::vector<float>& volts) {
    const auto start = std::chrono::steady_clock::now();
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return -1;
    bool ok = true;
    for (int32_t p = 0; p < Pushes; ++p) {
        ok = ok && std::fwrite(words.data(), sizeof(uint16_t), words.size(), out) == words.size() &&
             std::fwrite(volts.data(), sizeof(float), volts.size(), out) == volts.size();
    }
    ok = std::fclose(out) == 0 && ok;
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    fs::remove(file);
    return ok ? seconds : -1;
}

// One pass through the recorder: its Start (the queue's pages made ready, the file created) and,
// apart from it, the writing from the first push to the end of Finish. Negative when a scan is
// missing or the recording failed.
struct TPass {
    double Start = -1;
    double Writing = -1;
};

TPass RecorderPass(const fs::path& file, const std::vector<uint16_t>& words, const TRecordingInfo& info) {
    const auto start = std::chrono::steady_clock::now();
    auto [recorder, error] = TRecorder::Start(file, TFormat::Hdf5, info);
    if (!recorder) {
        std::fprintf(stderr, "record_bench: %s\n", error.c_str());
        return {};
    }
    const auto started = std::chrono::steady_clock::now();
    for (int32_t p = 0; p < Pushes; ++p) {
        // This producer may wait, so that the pass measures the writer and loses nothing.
        while (recorder->FreeBlocks() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        recorder->PushAD(words.data(), ScansPerPush);
    }
    recorder->Finish("stop");
    const TPass pass{Seconds(started - start), Seconds(std::chrono::steady_clock::now() - started)};
    const int64_t written = recorder->ScansWritten(TStreamKind::AD);
    const bool whole = written == int64_t{Pushes} * ScansPerPush && recorder->ScansLost() == 0 && recorder->Complete();
    if (!whole) {
        std::fprintf(stderr, "record_bench: %lld of %lld scans written, %lld lost, %s\n", static_cast<long long>(written),
                     static_cast<long long>(int64_t{Pushes} * ScansPerPush),
                     static_cast<long long>(recorder->ScansLost()), recorder->Error().c_str());
    }
    fs::remove(file);
    return whole ? pass : TPass{};
}

// Each iteration writes a pass both ways, one after the other, so both see the same load; the
// time reported is the recorder's writing.
void RecordVsFwrite(benchmark::State& state) {
    const TBenchDirectory directory;
    if (directory.path.empty()) {
        failedRecordings.fetch_add(1);
        state.SkipWithError("no directory for the files");
        return;
    }
    const auto words = SyntheticScans();
    const TRecordingInfo info = Info();
    std::vector<float> volts;
    for (std::size_t i = 0; i < words.size(); ++i)
        volts.push_back(static_cast<float>(CodeToVolts(words[i], info.Channels[i % Channels])));
    double recorderSeconds = 0, startSeconds = 0, fwriteSeconds = 0;
    for (auto _ : state) {
        const double plain = FwritePass(directory.path / "plain.bin", words, volts);
        const TPass recorded = RecorderPass(directory.path / "recorded.h5", words, info);
        if (plain < 0 || recorded.Writing < 0) {
            failedRecordings.fetch_add(1);
            state.SkipWithError(plain < 0 ? "fwrite failed" : "the recording lost or failed");
            return;
        }
        fwriteSeconds += plain;
        recorderSeconds += recorded.Writing;
        startSeconds += recorded.Start;
        state.SetIterationTime(recorded.Writing);
    }
    const double passes = static_cast<double>(state.iterations());
    state.counters["hdf5_file_MBps"] = PassFileBytes * passes / recorderSeconds / 1e6;
    state.counters["fwrite_MBps"] = PassFileBytes * passes / fwriteSeconds / 1e6;
    state.counters["hdf5_of_fwrite"] = fwriteSeconds / recorderSeconds;
    state.counters["hdf5_scan_words_MBps"] = PassWordBytes * passes / recorderSeconds / 1e6;
    // The one-time cost of a recording, and the ratio when it is counted as writing too.
    state.counters["start_ms"] = startSeconds / passes * 1e3;
    state.counters["hdf5_with_start_of_fwrite"] = fwriteSeconds / (recorderSeconds + startSeconds);
    state.counters["scans_per_pass"] = double(Pushes) * ScansPerPush;
}
BENCHMARK(RecordVsFwrite)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

// A simulated card's stream at its top rate, read through the header as the window or a script
// reads it, every scan handed to the recorder: type 7 (2 channels at 3 MHz) or type 17 (16 at
// 125 kHz), ORBENTIX_BENCH_RECORD_SECONDS long (default 30). Fails when the stream broke, the
// driver dropped a frame, fewer scans came than the card's real rate makes, or the file lost or
// missed one.
void RecordLiveStream(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const int32_t channels = type == 7 ? 2 : 16;
    const double rate = type == 7 ? 3e6 : 125000;
    const char* length = std::getenv("ORBENTIX_BENCH_RECORD_SECONDS");
    const double seconds = length != nullptr ? std::atof(length) : 30.0;
    const TBenchDirectory directory;
    const auto fail = [&](const char* what) {
        failedRecordings.fetch_add(1);
        std::fprintf(stderr, "record_bench: type %d: %s\n", type, what);
        state.SkipWithError(what);
    };
    if (directory.path.empty() || UseSimulatedCards(std::to_string(type).c_str()) != 1 || OpenCard(0) != 1)
        return fail("no simulated card");
    for (int32_t c = 0; c < channels; ++c) AddScanChannel(0, c, 0, 1);
    SetSampleRate(0, rate);
    TRecordingInfo info;
    info.CardName = "record_bench";
    info.CardType = type;
    info.RateAsked = rate;
    GetEffectiveSampleRate(0, &info.RateEffective);
    for (int32_t c = 0; c < channels; ++c) info.Channels.push_back({c});
    const fs::path file = directory.path / "live.h5";
    std::vector<uint16_t> words(1 << 20);
    for (auto _ : state) {
        if (PrepareAcquisition(0) != ORBENTIX_OK) return fail("no preparation");
        auto started = TRecorder::Start(file.string(), TFormat::Hdf5, info);
        if (!started.Recorder) return fail("the file cannot be written");
        TRecorder& recorder = *started.Recorder;
        int64_t read = 0;
        bool broke = false;
        const auto begin = std::chrono::steady_clock::now();
        StartAcquisition(0);
        while (std::chrono::steady_clock::now() - begin < std::chrono::duration<double>(seconds)) {
            const int32_t level = std::min<int32_t>(GetStreamLevel(0, ORBENTIX_STREAM_AD), static_cast<int32_t>(words.size()) / channels);
            if (level < 0) {
                broke = true;
                break;
            }
            if (level == 0 || GetDataStream(0, ORBENTIX_STREAM_AD, level, words.data()) != ORBENTIX_OK) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            recorder.PushAD(words.data(), level);
            read += level;
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        uint64_t dropped = 0;
        GetDriverDroppedFrames(0, &dropped);
        StopAcquisition(0);
        recorder.Finish("stop");
        const auto bytes = static_cast<double>(fs::file_size(file));
        state.counters["scans"] = static_cast<double>(read);
        state.counters["scans_lost"] = static_cast<double>(recorder.ScansLost());
        state.counters["writer_cpu_of_time"] = recorder.WriterCpuSeconds() / elapsed;
        state.counters["file_MBps"] = bytes / elapsed / 1e6;
        if (broke) return fail("the stream broke off");
        if (dropped > 0) return fail("the driver dropped frames");
        // The last fraction of a second may still wait in the buffers when the time is up.
        if (read < info.RateEffective * (elapsed - 0.5)) return fail("fewer scans than the card's rate makes");
        if (recorder.ScansLost() > 0 || recorder.Failed() || recorder.ScansWritten(TStreamKind::AD) != read)
            return fail("the file lost or missed scans");
    }
    CloseCard(0);
}
BENCHMARK(RecordLiveStream)->Arg(7)->Arg(17)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    return RunCheckedBenchmarks(argc, argv, failedRecordings, "recordings lost scans or failed");
}
