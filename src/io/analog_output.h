#pragma once
// The D/A outputs: one raw converter code per call.

#include <cstdint>

namespace orbentix::io {

int32_t SetAnalogOutput(int32_t slot, int32_t channel, uint32_t value);

}  // namespace orbentix::io
