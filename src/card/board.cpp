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

}  // namespace orbentix::card
