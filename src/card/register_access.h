#pragma once
// Reading and writing the card's registers as command frames.

#include <cstdint>

namespace orbentix::card {

int32_t ReadRegister(int32_t slot, uint32_t reg, uint32_t* value);
int32_t WriteRegister(int32_t slot, uint32_t reg, uint32_t value);
// The value read, 0 when the read failed.
uint32_t GetRegister(int32_t slot, uint32_t reg);
// ORBENTIX_DONE on success, else WriteRegister's status.
int32_t SetRegister(int32_t slot, uint32_t reg, uint32_t value);

}  // namespace orbentix::card
