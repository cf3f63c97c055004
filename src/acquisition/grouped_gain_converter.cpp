// 16-bit channels converted side by side, the gain switched for groups of six channels at once
// (AD_GAIN_GROUPS bits 0 and 1; bit 2 for rates from 100 kHz). The list goes out as added.

#include <algorithm>
#include <array>

#include "acquisition/converter_family.h"
#include "acquisition/converter_parts.h"
#include "card/register_map.h"
#include "card/register_access.h"
#include "types/level1_types.h"

namespace orbentix::acquisition {

namespace {

using card::AD_GAIN_GROUPS;
using card::GetRegister;
using card::SetRegister;

// Whether a gain is asked of any channel of the channel's group of six.
bool GroupWantsGain(const std::array<int32_t, 16>& gains, uint32_t channel) {
    const uint32_t first = channel / 6 * 6;
    const uint32_t last = std::min(first + 5, 15u);
    for (uint32_t c = first; c <= last; ++c)
        if (gains[c] > 0) return true;
    return false;
}

// Selects the channel by its number and sets its group's gain switch as the gains asked so far
// want it.
int32_t SelectGroupedGainChannel(int32_t slot, uint32_t channel, int32_t gain) {
    int32_t status = card::WriteRegister(slot, card::AD_SINGLE, channel);
    if (status != ORBENTIX_OK) return status;
    auto& gains = AcquisitionAt(slot)->ChannelGain;
    gains[channel] = gain;
    // A bit once set stays until the acquisition is cleared.
    if (!GroupWantsGain(gains, channel)) return ORBENTIX_OK;
    gains[channel] = 1;
    uint32_t groups = 0;
    status = card::ReadRegister(slot, AD_GAIN_GROUPS, &groups);
    if (status != ORBENTIX_OK) return status;
    const uint32_t bit = channel / 6;
    const uint32_t wanted = static_cast<uint32_t>(gains[channel]) & 1;
    if ((groups >> bit & 1) != wanted) status = card::WriteRegister(slot, AD_GAIN_GROUPS, (groups & ~(1u << bit)) | wanted << bit);
    return status;
}

class TGroupedGainConverter final : public TConverterRules {
public:
    int32_t ChannelWord(const card::TBoard& board, uint32_t channel, int32_t, int32_t mode,
                        uint32_t* word) const override {
        const uint32_t channels = board.Descriptor.ADChannelCount;
        if (mode == 1 && (channels <= 6 || channels / 2 < channel)) return ORBENTIX_ERR_NOT_POSSIBLE;
        *word = (channel & 0xF) | (mode == 1 ? 0x10 : 0);
        return ORBENTIX_OK;
    }
    // The gain table has one entry per channel of the 16 a grouped-gain card can have.
    bool TakesScanChannel(int32_t channel) const override {
        return channel < static_cast<int32_t>(TAcquisitionSetup{}.ChannelGain.size());
    }
    void AddScanEntry(int32_t slot, TAcquisitionSetup& acq, int32_t channel, int32_t gain,
                      uint32_t word) const override {
        const auto entry = static_cast<std::size_t>(acq.ScanCount);
        const auto at = static_cast<std::size_t>(channel);
        acq.ChannelGain[at] = gain;
        acq.ScanChannels[entry] = channel;
        acq.ScanWords[entry] = word;
        if (GroupWantsGain(acq.ChannelGain, static_cast<uint32_t>(channel))) {
            acq.ChannelGain[at] = 1;
            const auto bit = static_cast<uint32_t>(channel / 6);
            const uint32_t groups = GetRegister(slot, AD_GAIN_GROUPS) & ~(1u << bit);
            SetRegister(slot, AD_GAIN_GROUPS, groups | (static_cast<uint32_t>(acq.ChannelGain[at]) & 1) << bit);
        }
    }
    void ClearScanList(int32_t slot) const override {
        SetRegister(slot, AD_GAIN_GROUPS, GetRegister(slot, AD_GAIN_GROUPS) & ~3u);
    }
    // The converters need no pipeline rotation.
    bool ProgramList(int32_t slot, TAcquisitionSlot& acq, card::TBoard& board, int32_t& seconds) const override {
        seconds = 5;
        return parts::ProgramScanWords(slot, acq, board, 0);
    }

    double TopSampleRate(const card::TBoard& board, int32_t) const override { return parts::SideBySideTopRate(board); }
    double RateTolerance() const override { return parts::SideBySideTolerance; }
    void ChooseDivider(int32_t slot, const card::TBoard& board, double rate, TAcquisitionSetup& acq) const override {
        TConverterRules::ChooseDivider(slot, board, rate, acq);
        SetRegister(slot, AD_GAIN_GROUPS, (GetRegister(slot, AD_GAIN_GROUPS) & ~4u) | (rate >= 100000 ? 4u : 0u));
    }

    int32_t SelectSingleChannel(int32_t slot, uint32_t channel, int32_t gain, uint32_t) const override {
        return SelectGroupedGainChannel(slot, channel, gain);
    }
    // One switch for channels 0..5 and one for 6..11, whatever gain was asked of which
    // channel: the card's register tells. Channels above have none.
    int32_t ChannelGainFactor(int32_t slot, int32_t channel, int32_t, double* factor) const override {
        *factor = 1.0;
        if (channel >= 12) return ORBENTIX_OK;
        uint32_t groups = 0;
        const int32_t status = card::ReadRegister(slot, AD_GAIN_GROUPS, &groups);
        if (status == ORBENTIX_OK && (groups >> (channel / 6) & 1) != 0) *factor = 2.0;
        return status;
    }
};

}  // namespace

const TConverterRules& GroupedGainConverterRules() {
    static const TGroupedGainConverter rules;
    return rules;
}

}  // namespace orbentix::acquisition
