// Turning an acquisition description into card settings, stream buffers and a route table:
// the conversion list ("amc" registers), the counter and digital stream set-up, the slot's
// FIFOs, the frame size and the driver's kernel-side stream buffer.

#include "acquisition/acquisition_preparation.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "acquisition/acquisition_control.h"
#include "acquisition/acquisition_slot.h"
#include "acquisition/converter_family.h"
#include "acquisition/converter_parts.h"
#include "acquisition/measurement_processor.h"
#include "card/board.h"
#include "card/register_map.h"
#include "card/register_access.h"
#include "driver/bus_speed.h"
#include "driver/command_exchange.h"
#include "driver/stream_endpoint.h"
#include "driver/transfer_lock.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/settings.h"
#include "types/level1_types.h"

using namespace orbentix;
using namespace orbentix::card;
using acquisition::TAcquisitionSlot;
using acquisition::TStreamFifo;
using acquisition::parts::AllocateWords;

namespace {

constexpr const char* KernelSecondsValue = "SecondsToBufferInKernel";
constexpr const char* KernelSecondsKey = "Software\\Tarvelund\\QENDRA";
constexpr int32_t DefaultKernelSeconds = 50;
// The driver's stream buffer is non-paged kernel memory; a setting that asks for more than
// this (or whose size does not even fit 32 bits) gets this much.
constexpr int64_t MaxKernelBufferBytes = int64_t{256} << 20;
constexpr int32_t KernelBufferSettleMs = 450;

// From this FPGA version on (protocol 2) counters are placed through DIO_CONFIG.
constexpr uint32_t CounterConfigFpga = 0x81004;
constexpr uint32_t TwelveCounterVariant = 3;  // bits 12..15 of VariantWord
// Registers 12..14 of the stream set-up have no other use here than being cleared.
constexpr uint32_t StreamSetup12 = 12, StreamSetup13 = 13, StreamSetup14 = 14;

int32_t TtlStreamLines(const TAcquisitionSlot& acq) {
    return acq.TtlSink != nullptr ? acq.TtlSink->StreamLineCount() : 0;
}
int32_t TtlStreamWords(const TAcquisitionSlot& acq) {
    return acq.TtlSink != nullptr ? acq.TtlSink->StreamWords() : 0;
}

uint32_t Bit(int64_t n) { return n >= 0 && n < 32 ? 1u << n : 0u; }

// The counter card: which counters the stream carries, as enable bits.
void SetUpCounterCard(int32_t slot, TAcquisitionSlot& acq, const TBoard& board, int32_t streamWords) {
    uint32_t mask = streamWords == 1 ? 1 : streamWords == 2 ? 3 : 0;
    const bool twelve = (board.VariantWord >> 12 & 0xF) == TwelveCounterVariant;
    for (int32_t i = 0; i < acq.CounterChannelCount; ++i) {
        const int32_t c = acq.CounterList[static_cast<std::size_t>(i)];
        if (twelve) mask |= c < 6 ? Bit(2 * c) : Bit(2 * (c % 6) + 1);
        else mask |= Bit(i + 2);
    }
    SetRegister(slot, CHANNEL_ENABLE, mask);
    for (int32_t i = 0; i < acq.CounterChannelCount; ++i) SetRegister(slot, COUNTER_SETUP, 0);
    if (acq.CounterChannelCount > 0)
        AllocateWords(&acq.CtFifo, int64_t{acq.SampleRateHz} * acq.CounterChannelCount * 20);
}

// Other cards: the frame word (2k + 1) at which each counter's value starts, counted behind
// the TTL words.
void SetUpCounterSlots(int32_t slot, TAcquisitionSlot& acq, const TBoard& board, int32_t streamWords) {
    SetRegister(slot, COUNTER_MASK, 0);
    SetRegister(slot, COUNTER_ENABLE, 1);
    uint32_t p[2] = {0xFF, 0xFF};
    int64_t k = streamWords;
    if (board.AdcSampleBits == 16) {
        // Even and odd counters share one setting each: the first of each parity decides.
        bool placed[2] = {false, false};
        for (int32_t i = 0; i < acq.CounterChannelCount; ++i) {
            const auto h = static_cast<std::size_t>(acq.CounterList[static_cast<std::size_t>(i)] & 1);
            if (placed[h]) continue;
            placed[h] = true;
            p[h] = static_cast<uint32_t>((2 * k + 1) | (2 * k + 3) << 4);
            k += 2;
        }
        if (acq.CounterChannelCount > 0)
            AllocateWords(&acq.CtFifo, int64_t{acq.SampleRateHz} * acq.CounterChannelCount * 20);
        if (driver::AdapterAt(slot)->ProtocolNumber == 2 && board.FpgaVersion >= CounterConfigFpga) {
            const uint32_t config = (GetRegister(slot, DIO_CONFIG) & 0xFF & 0xCE) | (placed[0] ? 0x10 : 0) |
                                    (placed[1] ? 0x20 : 0);
            SetRegister(slot, DIO_CONFIG, config);
        } else {
            SetRegister(slot, COUNTER_SLOTS, p[1] * 256 + p[0]);
        }
        acquisition::ConverterRulesOf(board).EnableCounterPart(slot, acq.CounterChannelCount);
        return;
    }
    // Narrower samples: counters 0..3 only, one 4-bit field each.
    bool seen[4] = {false, false, false, false};
    for (int32_t i = 0; i < acq.CounterChannelCount; ++i) {
        const int32_t c = acq.CounterList[static_cast<std::size_t>(i)];
        if (c < 0 || c > 3 || seen[c]) continue;
        seen[c] = true;
        const uint32_t shift = 4 * static_cast<uint32_t>(c % 2);
        uint32_t& byte = p[c / 2];
        byte = (byte & ~(0xFu << shift)) | static_cast<uint32_t>((2 * k + 1) & 0xF) << shift;
        k += 1;
    }
    if (acq.CounterChannelCount > 0)
        AllocateWords(&acq.CtFifo, int64_t{acq.SampleRateHz} * acq.CounterChannelCount * 10);
    SetRegister(slot, COUNTER_SLOTS, p[1] * 256 + p[0]);
}

// Bytes of the driver's stream buffer: (rate + 1) frame word pairs per second for the seconds
// of the setting. A setting that is not a positive number of seconds gives way to the
// default, and the size stays within MaxKernelBufferBytes; either correction is logged.
uint32_t KernelBufferBytes(const TAcquisitionSlot& acq, int32_t defaultSeconds) {
    int32_t seconds = platform::ReadRegistryInteger(KernelSecondsValue, KernelSecondsKey, defaultSeconds);
    bool corrected = false;
    if (seconds <= 0) {
        seconds = defaultSeconds;
        corrected = true;
    }
    int64_t bytes = (int64_t{acq.SampleRateHz} + 1) * acq.FrameWordPairs * seconds;
    if (bytes > MaxKernelBufferBytes) {
        bytes = MaxKernelBufferBytes;
        corrected = true;
    }
    if (corrected)
        platform::DebugOutput("[ORBENTIX] kernel buffer: " + std::to_string(bytes) + " bytes (" +
                              std::to_string(seconds) + " s)");
    return static_cast<uint32_t>(std::max<int64_t>(bytes, 0));
}

void SizeKernelBuffer(int32_t slot, TAcquisitionSlot& acq, int32_t streamWords, int32_t seconds) {
    acq.FrameBytes = 2 * (acq.ScanCount + 2 * acq.CounterChannelCount + streamWords);
    acq.FrameWords = acq.FrameBytes / 2;
    acq.FrameWordPairs = acq.FrameWords / 2;
    const bool highSpeed = driver::IsHighSpeedUsb(slot) == 1;
    if (acq.SampleRateHz <= 0 && acq.ScanCount > 0) acq.SampleRateHz = (highSpeed ? 500000 : 100000) / acq.ScanCount;
    SetRegister(slot, STREAM_CONTROL, acq.SampleRateHz >= 10 ? 0x46 : 0x0E);
    if (streamWords + acq.ScanCount + acq.CounterChannelCount <= 0) return;  // nothing to stream
    if (acq.SampleRateHz <= 0) acq.SampleRateHz = 10;
    driver::ResetEp6Fifo(slot);
    driver::InitEp6Fifo(slot, KernelBufferBytes(acq, seconds));
    driver::ResetEp6Fifo(slot);
    driver::SetStreamFrameSize(slot, static_cast<uint32_t>(acq.FrameWords));
    driver::SetEp6BlockSize(slot, highSpeed ? 4096 : 64);
    driver::SetStreamOption(slot, 0);
    platform::SleepMs(KernelBufferSettleMs);
}

}  // namespace

namespace orbentix::acquisition {

int32_t PrepareAcquisition(int32_t slot) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    int32_t seconds = DefaultKernelSeconds;
    TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
    TBoard& board = *BoardAt(slot);
    acq.DummyAdChannel = false;
    acq.Prepared = false;

    if (acq.Processor) {
        // A processor still streaming would write into the buffers re-made below: park its
        // thread first (at once when it is not running).
        acq.Processor->StopStreaming();
        acq.Processor->Reset();
    } else {
        try {
            acq.Processor = std::make_unique<acquisition::TMeasurementProcessor>(slot);
        } catch (const std::exception&) {  // no memory or no thread
            return ORBENTIX_ERR_TRANSFER;
        }
    }

    driver::SetEp6BlockSize(slot, 4096);
    driver::ReleaseTransferLock(slot);

    // Counters or TTL lines alone still need an A/D channel to clock the frames; its samples
    // are dropped.
    if (!board.IsCounterCard && !board.IsAnalogOutputCard && acq.ScanCount == 0 &&
        (acq.CounterChannelCount > 0 || TtlStreamLines(acq) > 0)) {
        AddScanChannel(slot, 0, 0, 0);
        acq.DummyAdChannel = true;
    }

    SetRegister(slot, STREAM_SOURCES, 0);
    SetRegister(slot, AMC_SIZE, 0);
    SetRegister(slot, StreamSetup12, 0);
    bool adBuffer = true;
    if (acq.ScanCount > 0) {
        adBuffer = acquisition::ConverterRulesOf(board).ProgramList(slot, acq, board, seconds);
        uint32_t listSize = 0;
        if (ReadRegister(slot, AMC_SIZE, &listSize) == ORBENTIX_OK)
            SetRegister(slot, StreamSetup12, listSize + static_cast<uint32_t>(TtlStreamWords(acq) + acq.CounterChannelCount));
    }
    SetRegister(slot, StreamSetup12, 0);
    SetRegister(slot, StreamSetup14, 0);
    SetRegister(slot, StreamSetup13, 0);

    if (acq.TtlSink != nullptr) acq.TtlSink->PrepareStream();
    const int32_t streamWords = TtlStreamWords(acq);
    const bool twelveCounters = (board.VariantWord >> 12 & 0xF) == TwelveCounterVariant;
    SetRegister(slot, DIGITAL_STREAM, board.IsCounterCard && twelveCounters
                                          ? 49u
                                          : static_cast<uint32_t>(2 * (streamWords + 2 * acq.CounterChannelCount) + 1));

    if (board.IsCounterCard) SetUpCounterCard(slot, acq, board, streamWords);
    else SetUpCounterSlots(slot, acq, board, streamWords);

    SizeKernelBuffer(slot, acq, streamWords, seconds);

    const int32_t routes = acq.Processor->BuildRoutes();
    const int32_t status = adBuffer ? routes : ORBENTIX_ERR_TRANSFER;
    acq.Prepared = status == ORBENTIX_OK;
    return status;
}

}  // namespace orbentix::acquisition
