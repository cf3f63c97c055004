// Two 16-bit converters working in parallel: group A (channels 0..7) and group B (8..15) go
// into the list as pairs, and their words arrive interleaved.

#include <algorithm>
#include <cmath>
#include <string>

#include "acquisition/converter_family.h"
#include "acquisition/converter_parts.h"
#include "card/register_map.h"
#include "card/register_access.h"
#include "platform/debug_output.h"
#include "types/level1_types.h"

namespace orbentix::acquisition {

namespace {

constexpr uint32_t IdleDualWord = 0x8CCF;  // a converter slot without a channel

class TDualConverter final : public TConverterRules {
public:
    int32_t ChannelWord(const card::TBoard&, uint32_t channel, int32_t gain, int32_t mode,
                        uint32_t* word) const override {
        uint32_t w = 0x804F | (channel & 7) << 12 | (static_cast<uint32_t>(gain) & 7) << 7;
        if (mode == 2) w += 0xC00;
        else if (mode != 1) w += 0x800;
        if (channel <= 7) w += 0x10000;
        else if (channel <= 15) w += 0x20000;
        *word = w;
        return ORBENTIX_OK;
    }
    void AddScanEntry(int32_t slot, TAcquisitionSetup& acq, int32_t channel, int32_t gain, uint32_t word) const override {
        TConverterRules::AddScanEntry(slot, acq, channel, gain, word);
        const uint32_t masked = acq.ScanWords[static_cast<std::size_t>(acq.ScanCount)];
        if (channel <= 7) acq.GroupAWords[static_cast<std::size_t>(acq.GroupACount++)] = masked;
        else acq.GroupBWords[static_cast<std::size_t>(acq.GroupBCount++)] = masked;
    }
    // A group without a channel left converts an idle word.
    bool ProgramList(int32_t slot, TAcquisitionSlot& acq, card::TBoard& board, int32_t& seconds) const override {
        const int32_t n = parts::ListRotation(slot, board, acq.ScanCount);
        seconds = 10;
        uint32_t a[8], b[8];
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t idle = IdleDualWord + i * 4096;
            a[i] = static_cast<int32_t>(i) < acq.GroupACount ? acq.GroupAWords[i] : idle;
            b[i] = static_cast<int32_t>(i) < acq.GroupBCount ? acq.GroupBWords[i] : idle;
        }
        const int32_t m = std::max(acq.GroupACount, acq.GroupBCount);
        const bool pairs = board.Descriptor.ADChannelCount >= 9;
        card::SetRegister(slot, card::AMC_SIZE, static_cast<uint32_t>(pairs ? 2 * m : m));
        std::string lineA = "[A] ", lineB = "[B] ";
        // The steps begin at entry n; a rotation of the whole list or more starts over at 0.
        int32_t s = n;
        for (int32_t step = 0; step < m; ++step, ++s) {
            if (s >= m) s = 0;
            const uint32_t wa = a[s], wb = b[s];
            card::SetRegister(slot, card::AMC_DATA, wa);
            if (!pairs) continue;
            card::SetRegister(slot, card::AMC_DATA, wb);
            lineA += ((wa & 0x10000) != 0 ? " A" : " X") + std::to_string(wa >> 12 & 7);
            lineB += ((wb & 0x20000) != 0 ? " B" : " Y") + std::to_string(wb >> 12 & 7);
        }
        if (pairs) {
            platform::DebugOutput(lineA);
            platform::DebugOutput(lineB);
        }
        return parts::AllocateAdFifo(acq, board, board.Descriptor.ADChannelCount);
    }

    bool InterleavesConverters() const override { return true; }

    // The gain code carries 3 bits, the plain span at code 1.
    int32_t ChannelGainFactor(int32_t, int32_t, int32_t gain, double* factor) const override {
        *factor = std::ldexp(1.0, (gain & 7) - 1);
        return ORBENTIX_OK;
    }
};

}  // namespace

const TConverterRules& DualConverterRules() {
    static const TDualConverter rules;
    return rules;
}

}  // namespace orbentix::acquisition
