/*
 * Keeps one record per slot in a single program-lifetime table and hands out pointers into it, so
 * a change made through one is seen by later callers. The converter family comes from a record's
 * flags, then from its card type's row.
 */
#include "card/board.h"

namespace orbentix::card {

TBoardTable& BoardTable() {
    static TBoardTable table{};
    return table;
}

TBoard* BoardAt(int32_t slot) {
    if (slot < 0 || slot >= driver::SlotCount) return nullptr;
    return &BoardTable()[static_cast<std::size_t>(slot)];
}

void ClearBoardTable() { BoardTable().fill(TBoard{}); }

// The flags are tested first; the row only separates a multiplexed card from one without a
// converter.
TConverterFamily ConverterFamilyOf(const TBoard& board) {
    if (board.Is24BitCard) return TConverterFamily::Pcm24Bit;
    if (board.HasDualAdc) return TConverterFamily::DualConverter16;
    if (board.HasCalibrationData) return TConverterFamily::GroupedGain16;
    // No flag for the plain converter: a card type without a converter has none.
    return CardTypeRowOf(board.CardType).Converter == TConverterFamily::None ? TConverterFamily::None
                                                                            : TConverterFamily::Multiplexed16;
}

}  // namespace orbentix::card
