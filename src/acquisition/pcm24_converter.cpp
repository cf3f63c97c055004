// Two 24-bit converters, channels 0 and 1 on the first and 2 and 3 on the second, each
// switched on in CHANNEL_ENABLE: a converter in the stream brings both its channels, two words
// each, and the A/D part leads the frame. The converters run on their own 49.152 MHz clock.

#include <algorithm>

#include "acquisition/converter_family.h"
#include "acquisition/converter_parts.h"
#include "card/register_map.h"
#include "card/register_access.h"
#include "types/level1_types.h"

namespace orbentix::acquisition {

namespace {

using card::CHANNEL_ENABLE;
using card::GetRegister;
using card::SetRegister;

constexpr double ConverterClockHz = 49152000.0;
constexpr uint32_t Pcm4220RateBits = 0x3000;  // bits 12..13: the converter's rate range
constexpr uint32_t Pcm4220Bit14 = 0x4000;     // set at every start
constexpr uint32_t Pcm4220Run = 0x8000;       // the converter is in the stream

// The converters oversample 256, 128 or 64 times by the rate band.
int32_t Pcm4220Oversampling(int32_t rateHz) { return rateHz <= 54000 ? 256 : rateHz <= 108000 ? 128 : 64; }

// CHANNEL_ENABLE's converter bits for the channels of the list.
uint32_t ConvertersOfList(const TAcquisitionSetup& acq) {
    uint32_t enabled = 0;
    for (int32_t i = 0; i < acq.ScanCount; ++i) {
        const int32_t channel = acq.ScanChannels[static_cast<std::size_t>(i)];
        if (channel < 2) enabled |= 1;
        else if (channel <= 3) enabled |= 2;
    }
    return enabled;
}

// The converter's setting with its rate range for the stream; bit 14 alone while the converter
// is not in the stream.
uint32_t StartConverter(int32_t slot, uint32_t reg, uint32_t setting, bool active, int32_t rate) {
    setting = (setting & ~(Pcm4220RateBits | Pcm4220Run)) | Pcm4220Bit14;
    SetRegister(slot, reg, setting);
    if (!active) return setting;
    uint32_t range = 0;
    if (rate >= 54001 && rate <= 108000) range = 1;
    else if (rate >= 108001 && rate <= 216000) range = 2;
    setting = (setting & ~Pcm4220RateBits) | range << 12 | Pcm4220Run;
    SetRegister(slot, reg, setting);
    return setting;
}

class TPcm24BitConverter final : public TConverterRules {
public:
    // No list words: the channels choose the converters, and the scan count becomes the
    // frame's A/D words.
    bool ProgramList(int32_t slot, TAcquisitionSlot& acq, card::TBoard& board, int32_t& seconds) const override {
        SetRegister(slot, card::AMC_SIZE, static_cast<uint32_t>(acq.ScanCount));
        const uint32_t enabled = GetRegister(slot, CHANNEL_ENABLE) & ~3u;
        const uint32_t converters = ConvertersOfList(acq);
        SetRegister(slot, CHANNEL_ENABLE, enabled);
        SetRegister(slot, CHANNEL_ENABLE, enabled | converters);
        // Two words for each of a converter's two channels: both converters, or one.
        acq.ScanCount = converters == 3 ? 8 : 4;
        seconds = 10;
        return parts::AllocateAdFifo(acq, board, acq.ScanCount);
    }

    double TopSampleRate(const card::TBoard& board, int32_t) const override { return parts::SideBySideTopRate(board); }
    double RateTolerance() const override { return parts::SideBySideTolerance; }
    // The converter runs at 49.152 MHz / (divider + 2) with 256, 128 or 64 times oversampling.
    void ChooseDivider(int32_t, const card::TBoard&, double rate, TAcquisitionSetup& acq) const override {
        acq.SampleRateHz = std::clamp(static_cast<int32_t>(parts::RoundEven(rate)), 8000, 216000);
        const int32_t oversampling = Pcm4220Oversampling(acq.SampleRateHz);
        const int64_t d = parts::RoundEven(ConverterClockHz / (double(acq.SampleRateHz) * oversampling)) - 2;
        acq.DividerValue = static_cast<uint32_t>(std::clamp<int64_t>(d, 2, 24));
    }
    double EffectiveSampleRate(const card::TBoard&, const TAcquisitionSetup& acq) const override {
        return ConverterClockHz / ((acq.DividerValue + 2.0) * Pcm4220Oversampling(acq.SampleRateHz));
    }

    bool AdPartLeads() const override { return true; }
    void StartConversion(int32_t slot, card::TBoard& board, const TAcquisitionSlot& acq) const override {
        const uint32_t enabled = GetRegister(slot, CHANNEL_ENABLE);
        board.Pcm4220Adc0Setting = StartConverter(slot, card::PCM4220_ADC0, board.Pcm4220Adc0Setting, (enabled & 1) != 0, acq.SampleRateHz);
        board.Pcm4220Adc1Setting = StartConverter(slot, card::PCM4220_ADC1, board.Pcm4220Adc1Setting, (enabled & 2) != 0, acq.SampleRateHz);
        if ((enabled & 3) != 0) SetRegister(slot, card::STREAM_SOURCES, 1);
    }
    void StopConversion(int32_t slot, card::TBoard& board) const override {
        board.Pcm4220Adc0Setting &= ~0xF000u;
        board.Pcm4220Adc1Setting &= ~0xF000u;
        SetRegister(slot, card::PCM4220_ADC0, board.Pcm4220Adc0Setting);
        SetRegister(slot, card::PCM4220_ADC1, board.Pcm4220Adc1Setting);
    }
    void EnableCounterPart(int32_t slot, int32_t counters) const override {
        const uint32_t enabled = GetRegister(slot, CHANNEL_ENABLE) & ~4u;
        SetRegister(slot, CHANNEL_ENABLE, enabled);
        SetRegister(slot, CHANNEL_ENABLE, counters >= 1 ? enabled | 4 : enabled);
    }
};

}  // namespace

const TConverterRules& Pcm24BitConverterRules() {
    static const TPcm24BitConverter rules;
    return rules;
}

}  // namespace orbentix::acquisition
