#pragma once
// Recording a running acquisition to a file: the thread that fetches the streams hands every
// run of words to the recorder, which copies it into a queue and returns; the recorder's own
// writer thread turns codes into volts and writes them (HDF5 or CSV). A slow or failing disk
// costs counted scans, never a stalled or crashed acquisition.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "block_queue.h"
#include "units/volts.h"

namespace orbentix::recording {

enum class TFormat { Hdf5, Csv };
enum class TStreamKind { AD, Counters, Ttl };

// What the file says about the acquisition it holds; filled by the caller before Start.
struct TRecordingInfo {
    std::string CardName;
    std::string Serial;
    int32_t CardType = 0;
    std::string Firmware;
    double RateAsked = 0.0;      // Hz per channel
    double RateEffective = 0.0;  // Hz per channel, as the card was programmed
    // A/D channels in the order their values come in a scan (on dual-converter cards the
    // converters' order, not the order they were added).
    std::vector<units::TChannelScale> Channels;
    bool Is24BitCard = false;  // codes of two words per channel, low word first
    int32_t Counters = 0;      // counters per counter scan
    std::vector<int32_t> TtlLines;
    std::string StartTimeUtc;  // ISO 8601; empty: the moment Start runs
    std::string ProgramVersion;
};

struct TRecorderOptions {
    int32_t QueueBlocks = 64;
    int32_t BlockWords = 128 * 1024;
    // HDF5 rows per chunk: few writes and a small chunk index (16 channels of volts: 1 MiB a
    // chunk, the most a reader's default chunk cache holds).
    int32_t ChunkScans = 16384;
};

// "2026-12-16T03:12:00Z".
std::string UtcIsoTime(std::chrono::system_clock::time_point time);

class TSink;

// The path of a CSV recording on standard output.
inline constexpr const char* StandardOutput = "-";

class TRecorder {
public:
    struct TStarted {
        std::unique_ptr<TRecorder> Recorder;  // null when the file could not be started
        std::string Error;
    };
    // Creates (or replaces) the file, writes what is known at the start and starts the writer.
    // A CSV recording to StandardOutput goes to the program's standard output.
    static TStarted Start(const std::string& path, TFormat format, const TRecordingInfo& info,
                          const TRecorderOptions& options = {});
    ~TRecorder();  // finishes with "closed" unless Finish ran

    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    // The producer: one thread, copies the words and returns without waiting. A/D scans (one
    // word per channel, two on the 24-bit card), counter scans (two words per counter, low word
    // first), one TTL line's samples. Streams the format does not hold (CSV keeps A/D scans
    // only) and lines not in the info are ignored. Nothing is taken after Finish.
    void PushAD(const uint16_t* words, int32_t scans);
    void PushCounters(const uint16_t* words, int32_t scans);
    void PushTtl(int32_t line, const uint16_t* words, int32_t samples);

    // Writes what is queued, then the end facts ("stop", "stream break: ...", "window closed";
    // `droppedFrames`, the frames the driver had no room for while this file was written, as
    // "frames_dropped"), and closes the file. Once; later calls do nothing. Call it after the
    // producer's last push.
    void Finish(const std::string& reason, uint64_t droppedFrames = 0);

    // Any thread. Scans written (TTL: samples of all lines), scans lost (no free block, or
    // arriving after a write failed), and the first write failure.
    int64_t ScansWritten(TStreamKind kind) const;
    int64_t ScansLost() const;
    bool Failed() const;
    std::string Error() const;
    // After Finish: nothing lost (by the recorder or the driver) and nothing failed.
    bool Complete() const;
    int32_t FreeBlocks() const;
    // The writer thread's CPU time in seconds, known once Finish returned.
    double WriterCpuSeconds() const { return writerCpuSeconds_.load(); }

private:
    TRecorder(std::unique_ptr<TSink> sink, TFormat format, const TRecordingInfo& info,
              const TRecorderOptions& options);
    void Push(TStreamKind kind, uint32_t line, const uint16_t* words, int32_t units);
    void WriterLoop();
    void Write(const TBlockQueue::TBlock& block);
    void Fail(const std::string& text);

    std::unique_ptr<TSink> sink_;
    const TRecordingInfo info_;
    const std::array<int32_t, 3> wordsPerUnit_;  // by TStreamKind; 0: not recorded
    TBlockQueue queue_;
    // The producer's own: units handed in per stream (A/D, counters, each TTL line), the
    // dropped ones included, so that a block knows where its first unit stands.
    std::vector<int64_t> pushed_;

    std::array<std::atomic<int64_t>, 3> written_{};
    std::atomic<int64_t> lostAfterFailure_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> complete_{false};
    std::atomic<double> writerCpuSeconds_{0.0};
    mutable std::mutex errorMutex_;
    std::string error_;
    std::mutex finishMutex_;

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::thread writer_;
    std::thread populating_;  // the queue's pages faulted in while the recording starts
};

}  // namespace orbentix::recording
