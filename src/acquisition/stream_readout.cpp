// Reading a running acquisition: how much of each stream is stored, and taking whole blocks
// of it (A/D scans, counter scans, one TTL line's samples). Every request is all or nothing.

#include "acquisition/stream_readout.h"

#include <cstdint>
#include <exception>
#include <string>

#include "acquisition/acquisition_slot.h"
#include "acquisition/measurement_processor.h"
#include "driver/adapter.h"
#include "driver/command_exchange.h"
#include "driver/stream_endpoint.h"
#include "platform/debug_output.h"
#include "types/level1_types.h"

using namespace orbentix;
using acquisition::TAcquisitionSlot;
using acquisition::TStreamFifo;

namespace {

constexpr uint32_t TtlKindFirst = ORBENTIX_STREAM_TTL_LINE(0);
constexpr uint32_t TtlKindLast = ORBENTIX_STREAM_TTL_LINE(0xFF);

bool IsTtlKind(uint32_t kind) { return kind >= TtlKindFirst && kind <= TtlKindLast; }

// Units of `wordsPerUnit` words stored in a FIFO (0 without a buffer).
int32_t Units(TStreamFifo& fifo, int32_t wordsPerUnit, int32_t (*measure)(TStreamFifo*)) {
    if (wordsPerUnit <= 0 || fifo.Buffer == nullptr) return 0;
    return measure(&fifo) / wordsPerUnit;
}

int32_t FifoCapacity(TStreamFifo* fifo) { return fifo->Capacity; }

// Takes count units of wordsPerUnit words, or nothing: -99 when fewer are stored. The word
// count is formed in 64 bits, so a huge count cannot wrap round to a small request.
// Too little stored: wait for more, unless the stream broke and no more will come. A device
// that is gone closes the slot, as a failed command exchange does.
int32_t TooLittle(int32_t slot, const TAcquisitionSlot& acq, int32_t waiting) {
    if (!acq.Processor->Broken()) return waiting;
    if (!acq.Processor->DeviceGone()) return ORBENTIX_ERR_NO_ACQUISITION;
    if (driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot)) driver::CloseAdapterNow(*adapter);
    return ORBENTIX_ERR_NOT_OPEN;
}

int32_t TakeUnits(int32_t slot, const TAcquisitionSlot& acq, TStreamFifo& fifo, int32_t count, int32_t wordsPerUnit, uint16_t* buffer) {
    const int64_t words = int64_t{count} * wordsPerUnit;
    if (acquisition::FifoLevel(&fifo) < words) return TooLittle(slot, acq, ORBENTIX_ERR_TRANSFER);
    const auto len = static_cast<int32_t>(words);
    // Only a second reader could have taken the data in between.
    return acquisition::FifoRead(&fifo, len, buffer) == len ? 0 : ORBENTIX_ERR_TRANSFER;
}

}  // namespace

namespace orbentix::acquisition {

int32_t GetStreamLevel(int32_t slot, uint32_t kind) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
    if (!acq.Processor) return ORBENTIX_ERR_NOT_OPEN;
    if (kind == ORBENTIX_STREAM_AD) return Units(acq.AdFifo, acq.ScanCount, acquisition::FifoLevel);
    if (kind == ORBENTIX_STREAM_COUNTERS) return Units(acq.CtFifo, 2 * acq.CounterChannelCount, acquisition::FifoLevel);
    if (IsTtlKind(kind))
        return acq.TtlSink != nullptr ? acq.TtlSink->LineLevel(static_cast<int32_t>(kind & 0xFF)) : ORBENTIX_ERR_ARGUMENT;
    if (kind == ORBENTIX_STREAM_AD_FREE) return Units(acq.AdFifo, acq.ScanCount, acquisition::FifoFreeSpace);
    return ORBENTIX_ERR_ARGUMENT;
}

int32_t GetStreamCapacity(int32_t slot, uint32_t kind) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
    if (!acq.Processor) return ORBENTIX_ERR_NOT_OPEN;
    if (kind == ORBENTIX_STREAM_AD) return Units(acq.AdFifo, acq.ScanCount, FifoCapacity);
    if (kind == ORBENTIX_STREAM_COUNTERS) return Units(acq.CtFifo, 2 * acq.CounterChannelCount, FifoCapacity);
    if (IsTtlKind(kind))
        return acq.TtlSink != nullptr ? acq.TtlSink->LineCapacity(static_cast<int32_t>(kind & 0xFF)) : ORBENTIX_ERR_ARGUMENT;
    return ORBENTIX_ERR_ARGUMENT;
}

namespace {

// A count of the driver's in whole frames of the prepared acquisition.
int32_t DriverFrames(int32_t slot, uint64_t* frames, int32_t (*query)(int32_t, uint64_t*)) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (frames == nullptr) return ORBENTIX_ERR_ARGUMENT;
    const TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
    if (!acq.Processor || acq.FrameBytes == 0) return ORBENTIX_ERR_NO_ACQUISITION;
    uint64_t bytes = 0;
    const int32_t status = query(slot, &bytes);
    if (status == ORBENTIX_OK) *frames = bytes / acq.FrameBytes;
    return status;
}

}  // namespace

int32_t GetDriverDroppedFrames(int32_t slot, uint64_t* frames) {
    return DriverFrames(slot, frames, driver::QueryStreamDrops);
}

int32_t GetCardSentFrames(int32_t slot, uint64_t* frames) { return DriverFrames(slot, frames, driver::QueryStreamSent); }

int32_t GetDataStream(int32_t slot, uint32_t kind, int32_t count, uint16_t* buffer) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (!acquisition::AcquisitionAt(slot)->Processor) return ORBENTIX_ERR_NO_ACQUISITION;
    if (kind == ORBENTIX_STREAM_AD) return GetADDataStream(slot, count, buffer);
    if (kind == ORBENTIX_STREAM_COUNTERS) return GetCTDataStream(slot, count, buffer);
    if (IsTtlKind(kind)) return GetTTLDataStream(slot, static_cast<int32_t>(kind & 0xFF), count, buffer);
    return ORBENTIX_ERR_ARGUMENT;
}

int32_t GetADDataStream(int32_t slot, int32_t count, uint16_t* buffer) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
    if (count <= 0 || buffer == nullptr) return ORBENTIX_ERR_ARGUMENT;
    if (acq.FrameBytes == 0 || acq.ScanCount <= 0) return ORBENTIX_ERR_ARGUMENT;
    if (!acq.Processor) return ORBENTIX_ERR_NO_ACQUISITION;
    return TakeUnits(slot, acq, acq.AdFifo, count, acq.ScanCount, buffer);
}

int32_t GetCTDataStream(int32_t slot, int32_t count, uint16_t* buffer) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
    if (count <= 0 || buffer == nullptr) return ORBENTIX_ERR_ARGUMENT;
    if (acq.FrameBytes == 0 || acq.CounterChannelCount <= 0) return ORBENTIX_ERR_ARGUMENT;
    if (!acq.Processor) return ORBENTIX_ERR_NO_ACQUISITION;
    return TakeUnits(slot, acq, acq.CtFifo, count, 2 * acq.CounterChannelCount, buffer);
}

int32_t GetTTLDataStream(int32_t slot, int32_t line, int32_t count, uint16_t* buffer) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
    if (count <= 0 || buffer == nullptr) return ORBENTIX_ERR_ARGUMENT;
    if (!acq.Processor) return ORBENTIX_ERR_NO_ACQUISITION;
    try {
        // Too few samples (or no such line): 0 and nothing copied; callers ask the level first.
        if (GetStreamLevel(slot, TtlKindFirst + static_cast<uint32_t>(line)) < count) return TooLittle(slot, acq, ORBENTIX_OK);
        return acq.TtlSink->ReadLine(line, count, buffer);
    } catch (const std::exception& error) {
        platform::DebugOutput(std::string("[ORBENTIX] GetTTLDataStream error:") + error.what());
    } catch (...) {
        platform::DebugOutput("[ORBENTIX] GetTTLDataStream error:");
    }
    return ORBENTIX_ERR_TRANSFER;
}

}  // namespace orbentix::acquisition
