#pragma once
// The slot's USB speed, asked of the card once per run, and the command round trip.

#include <cstdint>

namespace orbentix::driver {

int32_t IsHighSpeedUsb(int32_t slot);
int32_t MeasureCommandDelay(int32_t slot, uint8_t* r0, uint8_t* r1, uint8_t* r2);

// Forgets every measured USB speed, as at program start.
void ClearSpeedCache();

}  // namespace orbentix::driver
