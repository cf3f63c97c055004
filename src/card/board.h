#pragma once
// What the library knows about the card in each slot.

#include <array>
#include <cstdint>

#include "driver/adapter.h"
#include "level1/level1.h"

namespace orbentix::card {

struct TBoard {
    uint32_t FpgaVersion = 0;
    TCardDescriptor Descriptor{};
};

using TBoardTable = std::array<TBoard, driver::SlotCount>;
TBoardTable& BoardTable();
// The slot's record; nullptr outside 0..16.
TBoard* BoardAt(int32_t slot);
// Every record back to zero, as at program start.
void ClearBoardTable();

}  // namespace orbentix::card
