#pragma once
// Card sessions: opening and closing a slot across the layers.

#include <cstdint>

namespace orbentix::library {

// ORBENTIX_DONE when open, 0 otherwise; the first open identifies the card.
int32_t OpenCard(int32_t slot);
// The remaining open count; at 0 the slot's measurement processor is stopped and freed.
int32_t CloseCard(int32_t slot);
int32_t ResetCard(int32_t slot);
void SetUpSlotIO(int32_t slot);
// Opens and closes slots 0..3 once each.
void ResetSequence();

}  // namespace orbentix::library
