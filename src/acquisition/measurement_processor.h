#pragma once
// The measurement processor: one thread per slot that drains the driver's stream buffer frame
// by frame and splits each frame into the slot's A/D FIFO, counter FIFO and TTL lines.

#include <array>
#include <atomic>
#include <memory>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/stream_fifo.h"
#include "acquisition/ttl_stream.h"
#include "platform/device_system.h"

namespace orbentix::acquisition {

struct TStreamRoute {
    enum : uint8_t { KindAd = 1, KindCounters = 2, KindTtl = 3 };
    enum : uint8_t { FormatFifo = 1, FormatTtl = 2, FormatSkip = 3 };
    uint8_t Kind = 0;
    uint8_t Format = 0;
    TStreamFifo* Fifo = nullptr;      // Format 1
    TTLStreamSink* Ttl = nullptr;     // Format 2
    int32_t Bytes = 0;
    int32_t Words = 0;
    int32_t Offset = 0;               // where the part begins in a frame (bytes)
};

struct TDemuxSegment {
    int32_t Dest = 0;
    int32_t Source = 0;
    int32_t ByteCount = 0;
};

// Puts the interleaved A/D part of a dual-converter card back into scan-list order.
struct TDataDemuxer {
    int32_t FrameCopyLength = 0;
    std::vector<TDemuxSegment> Segments;
    int32_t SegmentCount = 0;
    int32_t Rotation = 0;  // bytes
    // The rotation and the segments folded into one map: output word i comes from input word
    // WordSource[i]. The interleaved parts are runs of single words, so one gather per frame
    // replaces a copy per run.
    std::vector<uint16_t> WordSource;
};

class TMeasurementProcessor {
public:
    enum class State : uint8_t { Idle = 0, Prepared = 1, StopRequested = 2, Stopped = 3,
                                 StartRequested = 4, Running = 5 };
    static constexpr std::size_t ReadBufferSize = 32936;
    static constexpr int32_t ChunkBytes = 32678;
    static constexpr int MaxRoutes = 64;
    // A dual-converter frame carries at most 16 A/D words; room to spare.
    static constexpr std::size_t MaxReorderedWords = 64;
    // A running stream's thread wakes when about this much has come in (a few reads, still
    // within the cache), at least every MaxWakeMs so that readers see data promptly.
    static constexpr int64_t WakeBytes = 4 * int64_t{ChunkBytes};
    static constexpr int32_t MaxWakeMs = 10;

    // The thread starts parked; StartStreaming lets it run.
    explicit TMeasurementProcessor(int32_t slot);
    // Stops streaming and ends the thread.
    ~TMeasurementProcessor();
    TMeasurementProcessor(const TMeasurementProcessor&) = delete;
    TMeasurementProcessor& operator=(const TMeasurementProcessor&) = delete;

    int32_t Reset();
    int32_t BuildRoutes();
    int32_t StartStreaming();
    int32_t EnableInput();
    int32_t DisableInput();
    int32_t StopStreaming();
    int32_t EnterBusy();
    int32_t LeaveBusy();
    int32_t ServicePass();
    int32_t ReadStream();

    int32_t Slot() const { return slot_; }
    State CurrentState() const { return state_.load(); }
    // The thread ended the stream on a failure (the device gone, its status unreadable or
    // invalid): what is stored can still be read, nothing more will come.
    bool Broken() const { return broken_.load(); }
    // ... and the device answered that it is gone.
    bool DeviceGone() const;
    bool InputActive() const { return inputActive_.load(); }
    bool Parked() const;
    // What BuildRoutes made of the slot's description. The thread reads only this and the
    // snapshot below, both taken while it is parked, never the slot's record or adapter: other
    // threads may change those while it runs.
    int32_t RouteCount() const { return routeCount_; }
    const TStreamRoute& Route(int32_t index) const { return routes_.at(static_cast<std::size_t>(index)); }
    const TDataDemuxer& Demuxer() const { return demuxer_; }
    int32_t PrefixBytes() const { return prefixBytes_; }
    // Milliseconds between the passes of the running stream.
    int32_t WakeIntervalMs() const { return snapshot_.wakeMs; }
    // The thread, for measuring its CPU time.
    std::thread::native_handle_type NativeThread() { return thread_.native_handle(); }

private:
    void Execute();
    void Park();                  // GUI side: the thread stops at the top of its loop
    void Unpark();
    bool WaitWhileParked();       // thread side; false when terminated
    void BuildReordering(int32_t groupA, int32_t groupB, int32_t scanCount, int32_t otherBytes);
    void Reorder(uint8_t* frame);  // one A/D part in place
    void ReorderParts(uint8_t* parts, int32_t bytes, int32_t stride);
    // The single A/D route's frames read straight into its FIFO: a window, or nullptr when the
    // FIFO's contiguous room holds no whole frame; then published.
    uint8_t* DirectWindow(int64_t& frames);
    void Publish(uint8_t* window, int32_t got);
    void Distribute(int32_t got);
    int32_t ReadFailure() const;

    int32_t slot_;
    std::atomic<State> state_{State::Idle};
    std::mutex busyLock_;
    bool busy_ = false;  // under busyLock_
    std::atomic<bool> inputActive_{false};
    std::array<TStreamRoute, MaxRoutes> routes_{};
    int32_t routeCount_ = 0;
    TDataDemuxer demuxer_;
    int32_t ioctlFailures_ = 0;
    std::vector<uint8_t> readBuffer_;
    std::array<std::vector<uint8_t>, MaxRoutes> staging_;  // per FIFO or TTL route, one chunk
    // Per FIFO or TTL route, the frame word each of its words comes from: the part's place in
    // the frame and, for an interleaved A/D part, the scan-list order folded in.
    std::array<std::vector<uint16_t>, MaxRoutes> gathers_;
    int32_t prefixBytes_ = 0;
    struct Snapshot {
        std::shared_ptr<platform::DeviceSystem> devices;
        platform::DeviceHandle handle = platform::InvalidDeviceHandle;
        int32_t frameBytes = 0;
        int32_t scanCount = 0;
        int32_t counterCount = 0;
        int32_t ttlWords = 0;
        int32_t wakeMs = 1;
        TStreamFifo* adFifo = nullptr;  // with a buffer only
        TStreamFifo* ctFifo = nullptr;
        TTLStreamSink* ttl = nullptr;
    } snapshot_;
    std::atomic<bool> broken_{false};
    std::atomic<uint32_t> breakError_{0};  // the last error when the stream broke

    mutable std::mutex parkLock_;
    std::condition_variable parkChanged_;
    bool parkRequested_ = true;  // under parkLock_
    bool parked_ = false;        // under parkLock_
    std::atomic<bool> terminated_{false};
    std::thread thread_;
};

}  // namespace orbentix::acquisition
