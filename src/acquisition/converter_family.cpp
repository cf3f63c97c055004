// The families' lookup and the rules pieces they share.

#include "acquisition/converter_family.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "acquisition/converter_parts.h"
#include "card/register_map.h"
#include "card/register_access.h"
#include "driver/adapter.h"

namespace orbentix::acquisition {

const TConverterRules& ConverterRulesOf(card::TConverterFamily family) {
    switch (family) {
        case card::TConverterFamily::GroupedGain16: return GroupedGainConverterRules();
        case card::TConverterFamily::DualConverter16: return DualConverterRules();
        case card::TConverterFamily::Pcm24Bit: return Pcm24BitConverterRules();
        // Without a converter no channel enters the list; the rate and the frame follow the
        // plain rules.
        case card::TConverterFamily::None:
        case card::TConverterFamily::Multiplexed16: break;
    }
    static const TConverterRules plain;
    return plain;
}

}  // namespace orbentix::acquisition

namespace orbentix::acquisition::parts {

using card::TBoard;

namespace {

// From this FPGA version on the card starts its conversion list one entry later.
constexpr uint32_t ListRotationFpga = 0x170509;

// Whether the list goes out rotated: not on 8-channel cards and not where the TTL lines the
// card type's rotation depends on number 8.
bool KeepsRotation(int32_t slot, const TBoard& board) {
    int32_t lines = 0;
    if (driver::AdapterAt(slot)->CardInfoRead) {  // the record stays when a request closed the slot
        const int32_t ttl = board.Descriptor.TTLLineCount;
        switch (card::CardTypeRowOf(board.CardType).RotationTtlLines) {
            case card::TRotationTtlLines::InputHalf: lines = ttl / 2; break;
            case card::TRotationTtlLines::All: lines = ttl; break;
            case card::TRotationTtlLines::None: break;
        }
    }
    return !(board.Descriptor.ADChannelCount == 8 || lines == 8);
}

}  // namespace

int64_t RoundEven(double value) { return static_cast<int64_t>(std::nearbyint(value)); }

int32_t ListRotation(int32_t slot, const TBoard& board, int32_t scanCount) {
    int32_t n = 0;
    if (board.FpgaVersion >= ListRotationFpga) {
        if (scanCount > 1) n = 1;
    } else if (scanCount > 2) {
        n = 2;
    }
    if (!KeepsRotation(slot, board) && n > 0) --n;
    return n;
}

bool ProgramScanWords(int32_t slot, TAcquisitionSlot& acq, TBoard& board, int32_t rotation) {
    card::SetRegister(slot, card::AMC_SIZE, static_cast<uint32_t>(acq.ScanCount));
    for (int32_t i = 0; i < acq.ScanCount; ++i)
        card::SetRegister(slot, card::AMC_DATA, acq.ScanWords[static_cast<std::size_t>((i + rotation) % acq.ScanCount)]);
    return AllocateAdFifo(acq, board, acq.ScanCount);
}

bool AllocateWords(TStreamFifo* fifo, int64_t words) {
    return FifoInit(fifo, words > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(words));
}

bool AllocateAdFifo(TAcquisitionSlot& acq, TBoard& board, int32_t words) {
    board.FifoSeconds = std::max(board.FifoSeconds, 10);
    return AllocateWords(&acq.AdFifo, int64_t{acq.SampleRateHz} * words * board.FifoSeconds);
}

double SideBySideTopRate(const TBoard& board) {
    return std::min(board.Descriptor.ADRateKHz * 1000.0, double(board.BaseClock));
}

}  // namespace orbentix::acquisition::parts
