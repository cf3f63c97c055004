#pragma once
// Raw transfers on a slot's bulk pipes, and the pipes' abort and reset.

#include <cstdint>

namespace orbentix::driver {

int32_t RawWrite(int32_t slot, uint32_t pipe, const uint8_t* data, uint32_t length);
int32_t RawRead(int32_t slot, uint32_t pipe, uint8_t* buffer, uint32_t length);

int32_t AbortPipe(int32_t slot, uint32_t pipe);
int32_t ResetPipe(int32_t slot, uint32_t pipe);

}  // namespace orbentix::driver
