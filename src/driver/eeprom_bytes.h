#pragma once
// Single bytes of the card's EEPROM, each write checked by reading it back.

#include <cstdint>

namespace orbentix::driver {

bool WriteEepromByte(int32_t slot, uint16_t address, uint8_t data);
uint8_t ReadEepromByte(int32_t slot, uint16_t address);

}  // namespace orbentix::driver
