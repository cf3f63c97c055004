#pragma once
// The driver's transfer lock of a slot, held around exchanges that must not interleave with
// another program's.

#include <cstdint>

namespace orbentix::driver {

// The driver's answer; ORBENTIX_ERR_NOT_OPEN for a slot that is not open, 0 when the request
// failed.
int32_t AcquireTransferLock(int32_t slot);
int32_t ReleaseTransferLock(int32_t slot);

}  // namespace orbentix::driver
