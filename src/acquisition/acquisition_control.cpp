// Describing an automatic acquisition (scan list, counters, rate) and starting and stopping it
// on the card, in the driver and in the measurement thread.

#include "acquisition/acquisition_control.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <string>

#include "acquisition/acquisition_preparation.h"
#include "acquisition/acquisition_slot.h"
#include "acquisition/converter_family.h"
#include "acquisition/converter_parts.h"
#include "acquisition/measurement_processor.h"
#include "acquisition/single_conversion.h"
#include "card/board.h"
#include "card/card_types.h"
#include "card/register_map.h"
#include "card/register_access.h"
#include "driver/command_exchange.h"
#include "driver/raw_pipes.h"
#include "driver/stream_endpoint.h"
#include "platform/debug_output.h"
#include "protocol/command_frames.h"
#include "protocol/driver_requests.h"
#include "types/level1_types.h"

using namespace orbentix;
using namespace orbentix::card;
using acquisition::TAcquisitionSlot;

namespace {

// AddScanChannelEx refuses a further entry with ORBENTIX_ERR_NOT_POSSIBLE once the list holds this
// many.
constexpr int32_t MaxScanEntries = 16;

// From this FPGA version on the end-of-conversion delay is a plain count of 100 ns steps.
constexpr uint32_t LinearEocDelayFpga = 0x140201;
// From this FPGA version on the card takes larger transfer limits.
constexpr uint32_t LargeStreamFifoFpga = 0x80519;
// StartAcquisition writes this word to ACQ_CONTROL, joined with the differential bit (0x101 in
// all) when DifferentialInputs is set; StopAcquisition writes 0 there.
constexpr uint32_t StartWordRun = 0x001;
constexpr uint32_t StartWordDifferential = 0x100;

using acquisition::parts::RoundEven;

// The shortest text that reads back as the same double. Rates are logged only once they lie
// between 0.6 and the base clock, where the general format is always positional.
std::string RateText(double rate) {
    // to_chars adds no terminating zero, so the string is cut at end.ptr. A rate of 15625.0 comes
    // out as "15625".
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, rate, std::chars_format::fixed);
    return std::string(text, end.ptr);
}

// The end-of-conversion delay that leaves each channel of the list the time of its share of
// the scan period, beyond the converter's own conversion time; at least 500 ns.
int32_t ScanEocDelay(const TAcquisitionSlot& acq, const TBoard& board) {
    // Without a rate or scan entries, as on a counter card, the formula below would divide by
    // zero, so the floor value is returned directly.
    if (acq.SampleRateHz < 1 || acq.ScanCount < 1) return 500;
    const double scans = acq.ScanCount;
    // Two channels at 10000 Hz on a 100 kHz converter: the period is 100000 ns, the conversions
    // take 2 * 10000 ns, and the remaining 80000 ns split over two channels give 40000 ns each.
    // Near the converter's top rate the result falls towards zero or below, which the 500 ns floor
    // catches.
    const double x = (1e9 / acq.SampleRateHz - scans * 1e9 / (board.Descriptor.ADRateKHz * 1000.0)) / scans;
    return static_cast<int32_t>(RoundEven(std::max(x, 500.0)));
}

// Older FPGAs take the delay as three digits a, b, c of 20000 a + 1000 b + 100 c ns.
void OldEocDelayCode(int32_t ns, uint32_t& value, int32_t& real) {
    // The search keeps the largest delay the digits can form without exceeding the request. Since
    // b and c end at 7, there are gaps: 900 ns becomes 700 and 8500 ns becomes 7700. A request
    // below 100 ns still yields 100.
    int32_t chosen = 100;
    for (int32_t a = 0; a <= 2; ++a)
        for (int32_t b = 0; b <= 7; ++b)
            for (int32_t c = 0; c <= 7; ++c) {
                const int32_t delay = 20000 * a + 1000 * b + 100 * c;
                if (delay != 0 && delay <= ns && delay > chosen) chosen = delay;
            }
    // The digits can be recovered from the sum without ambiguity, because 1000 b + 100 c is at
    // most 7700 and 100 c at most 700, each below the next digit's step.
    const auto a = static_cast<uint32_t>(chosen / 20000);
    const auto b = static_cast<uint32_t>(chosen % 20000 / 1000);
    const auto c = static_cast<uint32_t>(chosen % 1000 / 100);
    value = c;
    // c sits in bits 0 to 2, b from bit 4 and a from bit 8; bits 3 and 7 are set only when b or a
    // is non-zero. For 45300 ns the digits are 2, 5, 3 and the code is 0x003 + 0x058 + 0x280 =
    // 0x2DB.
    if (b != 0) value += 0x08 + b * 16;
    if (a != 0) value += 0x80 + a * 256;
    real = chosen;
}

// Transfer thresholds and the driver's block size from the frame and the rate: about a
// millisecond of stream per transfer, in whole USB packets.
void ProgramTransferSizes(int32_t slot, const TAcquisitionSlot& acq, const TBoard& board,
                          const driver::TUSBAdapter& adapter) {
    const bool highSpeed = adapter.HighSpeedFlag;
    const int64_t a = acq.FrameBytes;
    const int64_t packet = highSpeed ? 512 : 64;
    // The product is formed in 64 bits so that a high rate with a large frame can't overflow. At
    // high speed, 125000 scans of 4 bytes give 500000 / 78125 = 6, then 6 * 256 * 2 = 3072 bytes.
    // When the quotient is 0 at low rates, two frames take its place.
    int64_t f = int64_t{acq.SampleRateHz} * a / (highSpeed ? 78125 : 14075);
    f = f == 0 ? a : f * (highSpeed ? 256 : 32);
    f *= 2;
    platform::DebugOutput("[ORBENTIX] frame size = " + std::to_string(f));
    // An odd packet count is rounded up to an even one. With less than one packet, four frames are
    // used instead, and never fewer than 16 bytes; this minimum also keeps the block count below
    // at 4 or more.
    int64_t q = f / packet;
    if (q % 2 != 0) ++q;
    int64_t t = std::max<int64_t>(q > 0 ? q * packet : 4 * a, 16);
    // Counted in units of four bytes and capped at 4096, so a block is at most 16384 bytes. The
    // 3072 bytes of the example make 768.
    const int64_t blocks = std::min<int64_t>(t / 4, 4096);

    acquisition::SetAdEocDelay(slot, ScanEocDelay(acq, board));
    driver::SetEp6BlockSize(slot, static_cast<uint32_t>(blocks));
    // From here on t is a byte count again, limited to one USB packet; the driver's block size
    // above may span many packets, the card's thresholds may not.
    t = 4 * blocks >= packet ? packet : 4 * blocks;

    if (adapter.ProtocolNumber == 2) {
        const int64_t s = std::min<int64_t>(t / 2, highSpeed ? 256 : 32);
        int64_t u = 1024;
        // The upper limit is this figure less one frame: 3996 for a 4-byte frame on a card that
        // isn't a counter card and has the larger limits.
        if (board.FpgaVersion >= LargeStreamFifoFpga) u = board.IsCounterCard ? 2000 : 4000;
        acquisition::SetTransferSizes(slot, static_cast<int32_t>(s), static_cast<int32_t>(s));
        if (2 * s < 16) {
            SetRegister(slot, XFER_FLAG, 8);
            SetRegister(slot, LOWER_LIMIT, 16);
        } else {
            SetRegister(slot, XFER_FLAG, static_cast<uint32_t>(2 * s - 2));
            SetRegister(slot, LOWER_LIMIT, static_cast<uint32_t>(2 * s));
        }
        SetRegister(slot, UPPER_LIMIT, static_cast<uint32_t>(u - a));
        return;
    }
    // Four frames, unless that passes the card's ceiling, in which case the ceiling less one frame
    // is used: 300-byte frames would need 1200, so they get 700 on newer FPGAs.
    int64_t u = 4 * a;
    if (board.FpgaVersion >= LargeStreamFifoFpga) {
        if (u > 1000) u = 1000 - a;
    } else if (u > 508) {
        u = 508 - a;
    }
    // The limit is never more than one second of stream. At 2 Hz with 4-byte frames it drops from
    // 16 to 8 bytes.
    if (int64_t{acq.SampleRateHz} * a < u) u = int64_t{acq.SampleRateHz} * a;
    SetRegister(slot, LOWER_LIMIT, static_cast<uint32_t>(a));
    SetRegister(slot, UPPER_LIMIT, static_cast<uint32_t>(u));
    acquisition::SetTransferSizes(slot, static_cast<int32_t>(t), static_cast<int32_t>(t));
}

}  // namespace

namespace orbentix::acquisition {

// The stop has to come before the counts are zeroed, because StopAcquisition skips the card's
// shutdown when ScanCount is 0 on a card that isn't a counter card. For the same reason its status
// is ignored here: on an empty list it reports an argument error.
int32_t ClearAcquisition(int32_t slot) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    StopAcquisition(slot);
    SetRegister(slot, STREAM_CONTROL, 0);
    TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
    acq.ScanChannels.fill(0);
    acq.ScanWords.fill(0);
    acq.ChannelGain.fill(0);
    acquisition::ConverterRulesOf(*BoardAt(slot)).ClearScanList(slot);
    acq.ScanCount = 0;
    acq.CounterChannelCount = 0;
    acq.GroupACount = 0;
    acq.GroupBCount = 0;
    acq.DifferentialInputs = false;
    if (acq.TtlSink != nullptr) acq.TtlSink->ResetStreamLines();
    return ORBENTIX_DONE;
}

// Once an entry has made the acquisition differential, later channels added this way are
// differential too. A missing slot just gives mode 0 and leaves the error to AddScanChannelEx.
int32_t AddScanChannel(int32_t slot, int32_t channel, int32_t gain, int32_t range) {
    const TAcquisitionSlot* acq = acquisition::AcquisitionAt(slot);
    const int32_t mode = acq != nullptr && acq->DifferentialInputs ? 1 : 0;
    return AddScanChannelEx(slot, channel, gain, range, 0, mode);
}

// All checks and the building of the channel word come before the slot is changed, so a refused
// channel leaves ScanCount and the input mode as they were. A channel already in the list is not
// rejected here.
int32_t AddScanChannelEx(int32_t slot, int32_t channel, int32_t gain, int32_t range,
                         int32_t reserved, int32_t mode) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (channel < 0 || gain < 0 || range < 0) return ORBENTIX_ERR_ARGUMENT;
    TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
    const TBoard& board = *BoardAt(slot);
    if (channel >= board.Descriptor.ADChannelCount || acq.ScanCount >= MaxScanEntries || board.IsCounterCard)
        return ORBENTIX_ERR_NOT_POSSIBLE;
    const acquisition::TConverterRules& converter = acquisition::ConverterRulesOf(board);
    if (!converter.TakesScanChannel(channel)) return ORBENTIX_ERR_NOT_POSSIBLE;
    uint32_t word = 0;
    if (BuildChannelWord(slot, static_cast<uint32_t>(channel), gain, range, reserved, mode, &word) != ORBENTIX_OK)
        return ORBENTIX_ERR_TRANSFER;
    // The flag covers the whole acquisition, not one entry: it stays set until ClearAcquisition
    // and also selects the start word. Cards with fixed input wiring never set it here.
    if (!board.FixedInputWiring && mode == 1) acq.DifferentialInputs = true;

    // The converter's rules still see the old ScanCount, which is the new entry's zero-based
    // position; the count moves on only afterwards.
    converter.AddScanEntry(slot, acq, channel, gain, word);
    ++acq.ScanCount;
    return ORBENTIX_OK;
}

int32_t AddCounterChannel(int32_t slot, int32_t counter) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    // A negative counter has no place in the frame and would shift the counter set-up by a
    // negative amount.
    if (counter < 0) return ORBENTIX_ERR_ARGUMENT;
    TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
    // Up to CounterCount + 1 counters are accepted; the list itself holds 64.
    if (acq.CounterChannelCount > BoardAt(slot)->Descriptor.CounterCount) return ORBENTIX_ERR_NOT_POSSIBLE;
    // Keeps the write below inside CounterList even if a card's descriptor allows more counters
    // than the list holds.
    if (acq.CounterChannelCount >= static_cast<int32_t>(acq.CounterList.size())) return ORBENTIX_ERR_NOT_POSSIBLE;
    acq.CounterList[static_cast<std::size_t>(acq.CounterChannelCount++)] = counter;
    return ORBENTIX_OK;
}

// The rate is written only on success. Zero channels are accepted and passed on to the converter's
// rules.
int32_t GetTopSampleRate(int32_t slot, int32_t channels, double* rate) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (rate == nullptr || channels < 0) return ORBENTIX_ERR_ARGUMENT;
    const TBoard& board = *BoardAt(slot);
    *rate = acquisition::ConverterRulesOf(board).TopSampleRate(board, channels);
    return ORBENTIX_OK;
}

// Call this after the scan channels are added, since the highest rate accepted depends on
// ScanCount. On success the result is SampleRateHz, a whole number, rather than a status code.
// StopAcquisition zeroes that rate, so it must be set again before the next run.
int32_t SetSampleRate(int32_t slot, double rate) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
    const TBoard& board = *BoardAt(slot);
    // Written so that a NaN fails as well.
    if (!(rate >= MinSampleRate && rate <= board.BaseClock)) return ORBENTIX_ERR_ARGUMENT;
    platform::DebugOutput("[ORBENTIX] Set samplerate per channel to " + RateText(rate));
    const acquisition::TConverterRules& converter = acquisition::ConverterRulesOf(board);
    if (rate > converter.TopSampleRate(board, acq.ScanCount) + converter.RateTolerance()) return ORBENTIX_ERR_ARGUMENT;
    converter.ChooseDivider(slot, board, rate, acq);
    SetRegister(slot, AD_DIVISOR, acq.DividerValue);
    return acq.SampleRateHz;
}

int32_t GetEffectiveSampleRate(int32_t slot, double* rate) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (rate == nullptr) return ORBENTIX_ERR_ARGUMENT;
    const TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
    // A rate of 0 means that none has been set since the last stop.
    if (acq.SampleRateHz <= 0) return ORBENTIX_ERR_NO_ACQUISITION;
    const TBoard& board = *BoardAt(slot);
    *rate = acquisition::ConverterRulesOf(board).EffectiveSampleRate(board, acq);
    return ORBENTIX_OK;
}

// The order is input off, transfer sizes, driver stream, converter, start word, measurement
// thread, and input on last, so data is let in only when both ends run. PrepareAcquisition must
// have succeeded since the last stop.
int32_t StartAcquisition(int32_t slot) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
    TBoard& board = *BoardAt(slot);
    if (acq.ScanCount <= 0 && !CardTypeRowOf(board.CardType).IsCounterCard) return ORBENTIX_ERR_ARGUMENT;
    // Without a successful preparation there are no buffers and no list on the card: the
    // stream would start and never deliver.
    if (!acq.Prepared) return ORBENTIX_ERR_NO_ACQUISITION;
    acq.Processor->DisableInput();
    // The adapter outlives a slot that a failing request closes on the way.
    const driver::TUSBAdapter& adapter = *driver::AdapterAt(slot);

    ProgramTransferSizes(slot, acq, board, adapter);

    driver::StartStreamTransfer(slot);
    acquisition::ConverterRulesOf(board).StartConversion(slot, board, acq);

    const uint32_t start = acq.DifferentialInputs ? StartWordRun | StartWordDifferential : StartWordRun;
    // The stream needs bit 3 of TTL_SELECT and bit 13 of TTL_DIRECTION clear; their other bits
    // belong to the digital I/O.
    SetRegister(slot, TTL_SELECT, GetRegister(slot, TTL_SELECT) & ~0x8u);
    SetRegister(slot, TTL_DIRECTION, GetRegister(slot, TTL_DIRECTION) & ~0x2000u);
    SetRegister(slot, ACQ_CONTROL, start);

    // A failure here returns with the input still disabled, and the registers written above are
    // not rolled back by this method; StopAcquisition clears ACQ_CONTROL.
    if (acq.Processor->StartStreaming() != ORBENTIX_OK) return ORBENTIX_ERR_TRANSFER;
    return acq.Processor->EnableInput();
}

// The scan and counter lists survive a stop, but the rate, the FIFOs, the processor and the
// preparation do not, so a restart needs SetSampleRate and PrepareAcquisition again.
int32_t StopAcquisition(int32_t slot) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
    TBoard& board = *BoardAt(slot);
    // The measurement thread has to be gone before the FIFOs are freed further down. Clearing
    // Prepared together with the processor keeps StartAcquisition from dereferencing a null
    // Processor. Both happen even when the empty-list check then returns an error.
    if (acq.Processor) {
        acq.Processor->StopStreaming();
        acq.Processor.reset();
    }
    acq.Prepared = false;
    if (acq.ScanCount < 1 && !CardTypeRowOf(board.CardType).IsCounterCard) return ORBENTIX_ERR_ARGUMENT;
    acquisition::ConverterRulesOf(board).StopConversion(slot, board);
    SetRegister(slot, STREAM_RUN, 3);
    SetRegister(slot, STREAM_SOURCES, 0);
    driver::StopStreamTransfer(slot);
    SetRegister(slot, ACQ_CONTROL, 0);
    driver::DeinitEp6Fifo(slot);
    acq.SampleRateHz = 0;
    acq.DummyAdChannel = false;
    acquisition::FifoFree(&acq.AdFifo);
    acquisition::FifoFree(&acq.CtFifo);
    // The stream pipe is aborted before the stop command is sent and reset only after it;
    // STREAM_RUN gets its final value once the pipe has been reset.
    driver::AbortPipe(slot, protocol::pipe::Stream);
    driver::SendStopCommand(slot);
    driver::ResetPipe(slot, protocol::pipe::Stream);
    SetRegister(slot, STREAM_RUN, 1);
    return ORBENTIX_DONE;
}

int32_t SetTransferSizes(int32_t slot, int32_t in, int32_t out) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    // Both sizes go out high byte first and only their low 16 bits are sent: 256 becomes 0x01,
    // 0x00.
    const uint8_t frame[6] = {protocol::frame::TransferSizes, static_cast<uint8_t>(in >> 8), static_cast<uint8_t>(in),
                              static_cast<uint8_t>(out >> 8), static_cast<uint8_t>(out), 1};
    driver::RawWrite(slot, protocol::pipe::Command, frame, sizeof frame);
    platform::DebugOutput("[ORBENTIX] IN(" + std::to_string(in) + ") OUT(" + std::to_string(out) + ")");
    return ORBENTIX_OK;
}

int32_t SetAdEocDelay(int32_t slot, int32_t nanoseconds) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (nanoseconds < 0) return ORBENTIX_ERR_ARGUMENT;
    // Zero leaves the delay register untouched and counts as success.
    if (nanoseconds == 0) return ORBENTIX_OK;
    uint32_t value = 0;
    int32_t real = 0;
    if (BoardAt(slot)->FpgaVersion < LinearEocDelayFpga) {
        OldEocDelayCode(nanoseconds, value, real);
    } else {
        // 40000 ns becomes 400 steps. Requests under 500 ns are raised to 5 steps, and those above
        // 51200 ns are cut to 512.
        real = std::clamp(nanoseconds / 100, 5, 512);
        value = static_cast<uint32_t>(real);
    }
    const int32_t written = SetRegister(slot, AD_EOC_DELAY, value);
    // SetRegister reports success as ORBENTIX_DONE, while callers of this method get ORBENTIX_OK;
    // other codes pass through unchanged.
    const int32_t status = written == ORBENTIX_DONE ? ORBENTIX_OK : written;
    platform::DebugOutput("[ADAPTER" + std::to_string(slot) + "] AD-EOC-Delay " + std::to_string(nanoseconds) +
                          " ns (real: " + std::to_string(real) + (status == ORBENTIX_OK ? ") " : ") failed!!!"));
    return status;
}

}  // namespace orbentix::acquisition
