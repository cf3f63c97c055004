#pragma once
// The boot sequence: register-write records the card's firmware runs at power-up.

#include <array>
#include <cstdint>
#include <string>

namespace orbentix::card {

using BootSequence = std::array<uint8_t, 256>;

// The sequence for a card with this D/A chip name, front-end code (serial characters 5..12)
// and variant (characters 13..15): "SQ", length, records, "QS", then 0xFF.
BootSequence BuildBootSequence(const std::string& dacChip, const std::string& frontend,
                               const std::string& variant);

// Attempts at one boot-sequence byte before the write is given up: each is a full checked
// EEPROM byte write, so a dead cell costs about 16 s instead of hanging the program.
inline constexpr int BootByteAttempts = 3;

// Writes the boot sequence and the potentiometer entries it names into the card's EEPROM.
int32_t WriteBootSequence(int32_t slot);

}  // namespace orbentix::card
