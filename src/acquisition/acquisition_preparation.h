#pragma once
// Turning an acquisition description into card settings, stream buffers and a route table.

#include <cstdint>

namespace orbentix::acquisition {

int32_t PrepareAcquisition(int32_t slot);

}  // namespace orbentix::acquisition
