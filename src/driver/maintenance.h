#pragma once
// Slot-indexed requests to the driver and the card's endpoints (declared for callers in
// level1/level1.h); here only what the library itself needs besides.

namespace orbentix::driver {

// Forgets every measured USB speed, as at program start.
void ClearSpeedCache();

}  // namespace orbentix::driver
