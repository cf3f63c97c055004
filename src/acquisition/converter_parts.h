#pragma once
// The pieces of the converter families' rules that more than one family shares.

#include <cstdint>

#include "acquisition/acquisition_slot.h"
#include "card/board.h"

namespace orbentix::acquisition::parts {

// Ties go to the even neighbour (the default rounding mode).
int64_t RoundEven(double value);

// ---- the scan list
// Entries by which the card's conversion list runs ahead of the stream.
int32_t ListRotation(int32_t slot, const card::TBoard& board, int32_t scanCount);
// AMC_SIZE and the scan words starting at entry `rotation`, then the A/D FIFO.
bool ProgramScanWords(int32_t slot, TAcquisitionSlot& acq, card::TBoard& board, int32_t rotation);
// Sized in 64 bits: a count that does not fit the FIFO's 32 bits fails like any allocation.
bool AllocateWords(TStreamFifo* fifo, int64_t words);
// The A/D FIFO for `words` words per scan at the chosen rate for the board's FIFO seconds.
bool AllocateAdFifo(TAcquisitionSlot& acq, card::TBoard& board, int32_t words);

// ---- the sample clock
// Channels converted side by side: each at the converter's rate.
double SideBySideTopRate(const card::TBoard& board);
// Their converter clocks take an asked rate up to this far above the top.
inline constexpr double SideBySideTolerance = 1000.0;

}  // namespace orbentix::acquisition::parts
