#pragma once
// The acquisition engine's per-slot record: the scan description, the frame layout, the stream
// FIFOs and the measurement processor.

#include <array>
#include <cstdint>
#include <memory>

#include "acquisition/stream_fifo.h"
#include "acquisition/ttl_stream.h"

namespace orbentix::acquisition {

class TMeasurementProcessor;

// The description of an acquisition and its frame: plain values.
struct TAcquisitionSetup {
    int32_t ScanCount = 0;
    std::array<int32_t, 16> ScanChannels{};
    std::array<uint32_t, 16> ScanWords{};
    int32_t GroupACount = 0;
    int32_t GroupBCount = 0;
    std::array<uint32_t, 16> GroupAWords{};
    std::array<uint32_t, 16> GroupBWords{};
    std::array<int32_t, 16> ChannelGain{};
    bool DifferentialInputs = false;
    int32_t CounterChannelCount = 0;
    std::array<int32_t, 64> CounterList{};
    int32_t SampleRateHz = 0;
    uint32_t DividerValue = 0;
    int32_t FrameBytes = 0;
    int32_t FrameWords = 0;
    int32_t FrameWordPairs = 0;  // FrameWords div 2: the kernel buffer's unit
    bool DummyAdChannel = false;
};

struct TAcquisitionSlot : TAcquisitionSetup {
    TAcquisitionSlot() = default;
    ~TAcquisitionSlot();
    TAcquisitionSlot(const TAcquisitionSlot&) = delete;
    TAcquisitionSlot& operator=(const TAcquisitionSlot&) = delete;

    TStreamFifo AdFifo;
    TStreamFifo CtFifo;
    std::unique_ptr<TMeasurementProcessor> Processor;
    // PrepareAcquisition succeeded since the last Stop: only then can the stream start.
    bool Prepared = false;
    // The slot's digital I/O handler as the stream sees it; none without a handler.
    TTLStreamSink* TtlSink = nullptr;
};

// The slot's record; nullptr outside 0..16.
TAcquisitionSlot* AcquisitionAt(int32_t slot);
// Every record back to its start state (processors stopped, FIFOs freed).
void ClearAcquisitionTable();

}  // namespace orbentix::acquisition
