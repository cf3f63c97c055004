#pragma once
// The calibration panels' values in the card's EEPROM: the input stage's four potentiometer
// bytes and the D/A converters' gain and offset trims, kept as boot-sequence entries at
// 0x1B00.. on cards that use them and in the bytes after the configuration block otherwise.

#include <cstdint>

namespace orbentix::card {

// Potentiometers 0..3 as stored: from the entries when the card uses them, else from the
// configuration block.
int32_t ReadPotentiometerEntries(int32_t slot, int32_t stored[4]);
// The bytes into the configuration block and, on firmware after 2099, into the entries; each
// write only while the ones before took their values.
int32_t SavePotentiometerEntries(int32_t slot, const uint8_t stored[4]);
// D/A converter 0..3's stored trims: the entries' 16-bit values, else the block's bytes.
int32_t ReadDacTrimEntries(int32_t slot, int32_t converter, int32_t* gain, int32_t* offset);
// Gain and offset trim as the panel shows them, stored the way the card's D/A chip keeps them.
int32_t SaveDacTrimEntries(int32_t slot, int32_t converter, int32_t gain, int32_t offset);

}  // namespace orbentix::card
