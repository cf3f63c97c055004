// Turning an acquisition description into card settings, stream buffers and a route table:
// the conversion list ("amc" registers), the counter and digital stream set-up, the slot's
// FIFOs, the frame size and the driver's kernel-side stream buffer.

#include "acquisition/acquisition_preparation.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>

#include "acquisition/acquisition_control.h"
#include "acquisition/acquisition_slot.h"
#include "acquisition/measurement_processor.h"
#include "card/board.h"
#include "card/card_types.h"
#include "card/register_map.h"
#include "card/registers.h"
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

namespace {

constexpr const char* KernelSecondsValue = "SecondsToBufferInKernel";
constexpr const char* KernelSecondsKey = "Software\\Tarvelund\\QENDRA";
constexpr int32_t DefaultKernelSeconds = 50;
// The driver's stream buffer is non-paged kernel memory; a setting that asks for more than
// this (or whose size does not even fit 32 bits) gets this much.
constexpr int64_t MaxKernelBufferBytes = int64_t{256} << 20;
constexpr int32_t KernelBufferSettleMs = 450;

// From this FPGA version on the card starts its conversion list one entry later.
constexpr uint32_t ListRotationFpga = 0x170509;
// From this FPGA version on (protocol 2) counters are placed through DIO_CONFIG.
constexpr uint32_t CounterConfigFpga = 0x81004;
constexpr uint32_t TwelveCounterVariant = 3;  // bits 12..15 of VariantWord
constexpr uint32_t IdleDualWord = 0x8CCF;     // a converter slot without a channel
// Registers 12..14 of the stream set-up have no other use here than being cleared.
constexpr uint32_t StreamSetup12 = 12, StreamSetup13 = 13, StreamSetup14 = 14;

int32_t TtlStreamLines(const TAcquisitionSlot& acq) {
    return acq.TtlSink != nullptr ? acq.TtlSink->StreamLineCount() : 0;
}
int32_t TtlStreamWords(const TAcquisitionSlot& acq) {
    return acq.TtlSink != nullptr ? acq.TtlSink->StreamWords() : 0;
}

uint32_t Bit(int64_t n) { return n >= 0 && n < 32 ? 1u << n : 0u; }

// Sizes in 64 bits: a count that does not fit the FIFO's 32 bits fails like any allocation.
bool AllocateWords(TStreamFifo* fifo, int64_t words) {
    return acquisition::FifoInit(fifo, words > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(words));
}

bool AllocateAdFifo(TAcquisitionSlot& acq, TBoard& board, int32_t channels) {
    board.FifoSeconds = std::max(board.FifoSeconds, 10);
    return AllocateWords(&acq.AdFifo, int64_t{acq.SampleRateHz} * channels * board.FifoSeconds);
}

// Whether the list goes out rotated: not on 8-channel cards and not where the TTL lines the
// card type's rotation depends on number 8.
bool KeepsRotation(int32_t slot, const TBoard& board) {
    int32_t lines = 0;
    if (driver::AdapterAt(slot)->CardInfoRead) {  // the record stays when a request closed the slot
        const int32_t ttl = board.Descriptor.TTLLineCount;
        switch (CardTypeRowOf(board.CardType).RotationTtlLines) {
            case TRotationTtlLines::InputHalf: lines = ttl / 2; break;
            case TRotationTtlLines::All: lines = ttl; break;
            case TRotationTtlLines::None: break;
        }
    }
    return !(board.Descriptor.ADChannelCount == 8 || lines == 8);
}

// Entries by which the card's conversion list runs ahead of the stream.
int32_t ListRotation(const TBoard& board, int32_t scanCount, bool keep) {
    int32_t n = 0;
    if (board.FpgaVersion >= ListRotationFpga) {
        if (scanCount > 1) n = 1;
    } else if (scanCount > 2) {
        n = 2;
    }
    if (!keep && n > 0) --n;
    return n;
}

bool ProgramDefaultList(int32_t slot, TAcquisitionSlot& acq, TBoard& board, int32_t& seconds) {
    const bool keep = KeepsRotation(slot, board);
    int32_t n = 0;
    seconds = 5;
    if (!board.HasCalibrationData) {
        n = ListRotation(board, acq.ScanCount, keep);
        seconds = 10;
    }
    for (int32_t i = 0; i < acq.ScanCount; ++i)
        SetRegister(slot, AMC_DATA, acq.ScanWords[static_cast<std::size_t>((i + n) % acq.ScanCount)]);
    return AllocateAdFifo(acq, board, acq.ScanCount);
}

// Two converters, channels 0 and 1 on the first and 2 and 3 on the second; a converter in the
// stream brings both its channels, two words each.
bool Program24BitList(int32_t slot, TAcquisitionSlot& acq, TBoard& board, int32_t& seconds) {
    uint32_t enabled = GetRegister(slot, CHANNEL_ENABLE) & ~3u;
    SetRegister(slot, CHANNEL_ENABLE, enabled);
    for (int32_t i = 0; i < acq.ScanCount; ++i) {
        const int32_t channel = acq.ScanChannels[static_cast<std::size_t>(i)];
        if (channel < 2) enabled |= 1;
        else if (channel <= 3) enabled |= 2;
    }
    SetRegister(slot, CHANNEL_ENABLE, enabled);
    acq.ScanCount = (enabled & 3) == 3 ? 8 : 4;
    seconds = 10;
    return AllocateAdFifo(acq, board, acq.ScanCount);
}

// Two converters working in parallel: group A (channels 0..7) and group B (8..15) go into
// the list as pairs, a group without a channel left converting an idle word.
bool ProgramDualList(int32_t slot, TAcquisitionSlot& acq, TBoard& board, int32_t& seconds) {
    const int32_t n = ListRotation(board, acq.ScanCount, KeepsRotation(slot, board));
    seconds = 10;
    uint32_t a[8], b[8];
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t idle = IdleDualWord + i * 4096;
        a[i] = static_cast<int32_t>(i) < acq.GroupACount ? acq.GroupAWords[i] : idle;
        b[i] = static_cast<int32_t>(i) < acq.GroupBCount ? acq.GroupBWords[i] : idle;
    }
    const int32_t m = std::max(acq.GroupACount, acq.GroupBCount);
    const bool pairs = board.Descriptor.ADChannelCount >= 9;
    SetRegister(slot, AMC_SIZE, static_cast<uint32_t>(pairs ? 2 * m : m));
    std::string lineA = "[A] ", lineB = "[B] ";
    // The steps begin at entry n; a rotation of the whole list or more starts over at 0.
    int32_t s = n;
    for (int32_t step = 0; step < m; ++step, ++s) {
        if (s >= m) s = 0;
        const uint32_t wa = a[s], wb = b[s];
        SetRegister(slot, AMC_DATA, wa);
        if (!pairs) continue;
        SetRegister(slot, AMC_DATA, wb);
        lineA += ((wa & 0x10000) != 0 ? " A" : " X") + std::to_string(wa >> 12 & 7);
        lineB += ((wb & 0x20000) != 0 ? " B" : " Y") + std::to_string(wb >> 12 & 7);
    }
    if (pairs) {
        platform::DebugOutput(lineA);
        platform::DebugOutput(lineB);
    }
    return AllocateAdFifo(acq, board, board.Descriptor.ADChannelCount);
}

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
        if (board.Is24BitCard) {
            const uint32_t enabled = GetRegister(slot, CHANNEL_ENABLE) & ~4u;
            SetRegister(slot, CHANNEL_ENABLE, enabled);
            SetRegister(slot, CHANNEL_ENABLE, acq.CounterChannelCount >= 1 ? enabled | 4 : enabled);
        }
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
        if (board.Is24BitCard) {
            SetRegister(slot, AMC_SIZE, static_cast<uint32_t>(acq.ScanCount));
            adBuffer = Program24BitList(slot, acq, board, seconds);
        } else if (board.Descriptor.AdcKind == 4) {
            adBuffer = ProgramDualList(slot, acq, board, seconds);
        } else {
            SetRegister(slot, AMC_SIZE, static_cast<uint32_t>(acq.ScanCount));
            adBuffer = ProgramDefaultList(slot, acq, board, seconds);
        }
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
