// The plain rules: one 16-bit converter multiplexed over the scan list. The list goes out
// rotated by the converter's pipeline depth, and the channels share the converter's rate.

#include <algorithm>

#include "acquisition/converter_family.h"
#include "acquisition/converter_parts.h"
#include "card/register_map.h"
#include "card/register_access.h"
#include "types/level1_types.h"

namespace orbentix::acquisition {

int32_t TConverterRules::ChannelWord(const card::TBoard& board, uint32_t channel, int32_t gain, int32_t mode,
                                     uint32_t* word) const {
    const uint32_t channels = board.Descriptor.ADChannelCount;
    if (mode == 1 && (channels <= 8 || channels / 2 < channel)) return ORBENTIX_ERR_NOT_POSSIBLE;
    uint32_t w = (channel & 7) | (channel <= 7 ? 0x08 : 0x10) | (static_cast<uint32_t>(gain) & 3) << 5;
    if (mode == 1) w |= 0x18;
    *word = w;
    return ORBENTIX_OK;
}

bool TConverterRules::TakesScanChannel(int32_t) const { return true; }

// The list keeps the word's low 20 bits.
void TConverterRules::AddScanEntry(int32_t, TAcquisitionSetup& acq, int32_t channel, int32_t, uint32_t word) const {
    const auto entry = static_cast<std::size_t>(acq.ScanCount);
    acq.ScanChannels[entry] = channel;
    acq.ScanWords[entry] = word & 0xFFFFF;
}

void TConverterRules::ClearScanList(int32_t) const {}

bool TConverterRules::ProgramList(int32_t slot, TAcquisitionSlot& acq, card::TBoard& board, int32_t& seconds) const {
    seconds = 10;
    return parts::ProgramScanWords(slot, acq, board, parts::ListRotation(slot, board, acq.ScanCount));
}

// Without A/D channels only the sample clock limits the rate.
double TConverterRules::TopSampleRate(const card::TBoard& board, int32_t channels) const {
    const double converterRate = board.Descriptor.ADRateKHz * 1000.0;
    return channels == 0 ? board.BaseClock : std::min(converterRate / channels, double(board.BaseClock));
}

double TConverterRules::RateTolerance() const { return 0.0; }

void TConverterRules::ChooseDivider(int32_t, const card::TBoard& board, double rate, TAcquisitionSetup& acq) const {
    int64_t divider = parts::RoundEven(board.BaseClock / rate);
    if (divider > 4) divider -= 3;
    acq.DividerValue = static_cast<uint32_t>(divider);
    acq.SampleRateHz = static_cast<int32_t>(parts::RoundEven(rate));
}

// The card divides its clock by the divider plus the converter's own cycles.
double TConverterRules::EffectiveSampleRate(const card::TBoard& board, const TAcquisitionSetup& acq) const {
    return board.BaseClock / (acq.DividerValue + 3.0);
}

bool TConverterRules::AdPartLeads() const { return false; }

bool TConverterRules::InterleavesConverters() const { return false; }

// The A/D part, with the TTL and counter parts when there are any.
void TConverterRules::StartConversion(int32_t slot, card::TBoard&, const TAcquisitionSlot& acq) const {
    const bool ttl = acq.TtlSink != nullptr && acq.TtlSink->StreamLineCount() > 0;
    card::SetRegister(slot, card::STREAM_SOURCES, ttl || acq.CounterChannelCount > 0 ? 9 : 1);
}

void TConverterRules::StopConversion(int32_t, card::TBoard&) const {}

void TConverterRules::EnableCounterPart(int32_t, int32_t) const {}

int32_t TConverterRules::SelectSingleChannel(int32_t slot, uint32_t, int32_t, uint32_t word) const {
    return card::WriteRegister(slot, card::AD_SINGLE, word);
}

// The channel word's 2-bit gain code, from gain 1.
int32_t TConverterRules::ChannelGainFactor(int32_t, int32_t, int32_t gain, double* factor) const {
    *factor = static_cast<double>(1 << (gain & 3));
    return ORBENTIX_OK;
}

}  // namespace orbentix::acquisition
