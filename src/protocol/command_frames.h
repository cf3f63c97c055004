#pragma once
// The first byte of each command frame the card's firmware takes on the command pipe.

#include <cstdint>

namespace orbentix::protocol::frame {

inline constexpr uint8_t FirmwareVersion = 0x10;  // reply: r0, r1 (protocol), r2
inline constexpr uint8_t ReadRegister = 0x20;     // register, width; reply: the value
inline constexpr uint8_t WriteRegister = 0x25;    // register, width, value bytes
inline constexpr uint8_t WriteEeprom = 0x55;      // address high, low, byte
inline constexpr uint8_t ReadEeprom = 0x56;       // address high, low; reply: the byte
inline constexpr uint8_t TransferSizes = 0x70;    // in high, low, out high, low, 1
inline constexpr uint8_t StopStream = 0x90;
inline constexpr uint8_t BusSpeed = 0xFF;         // reply: bit 7 set on a high-speed bus

}  // namespace orbentix::protocol::frame
