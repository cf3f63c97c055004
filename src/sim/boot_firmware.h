#pragma once
// How the simulated firmware reads the boot sequence at power-up.
//
// The sequence lives at 0x1C00: "SQ", a 16-bit big-endian length L, L bytes of records, "QS".
// It is taken only whole: the trailer must close it within its 256 bytes, the records must
// fill L exactly, every register must be one the card has (below RegisterCount) and every
// record kind known; otherwise the firmware ignores all of it.
//
// Records (words big-endian):
//   'T' reg 0x01 w16          register := w16
//   '#' reg w16               register := w16
//   'V' reg 0x02 lo16 hi16    register := hi16 << 16 | lo16
//   'C' reg addr16            register := the stored entry at addr
//   'D' reg addr16 0x01       the same ('D' names an entry holding both potentiometers of a
//                             SET_POTI2 word; the firmware reads it like any entry)
// A stored entry is read by its first byte:
//   0x01 w16                  potentiometer entry: the word
//   0x02 b15..8 b7..0 b31..24 b23..16   trim entry: the 32-bit word
//   0x00 v                    a plain byte value (the serial-clock delay in the configuration
//                             block is kept this way)
//   anything else             no entry (erased): the record writes nothing
// An entry that would reach past the end of the EEPROM writes nothing either.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orbentix::sim {

inline constexpr uint16_t BootSequenceAddress = 0x1C00;
inline constexpr std::size_t BootSequenceSize = 256;

struct BootRegisterWrite {
    uint8_t reg;
    uint32_t value;
    bool operator==(const BootRegisterWrite&) const = default;
};

// The register writes the sequence in this EEPROM image stands for, in order; nothing when
// there is no well-formed sequence.
std::optional<std::vector<BootRegisterWrite>> ReadBootSequence(std::span<const uint8_t> eeprom);

}  // namespace orbentix::sim
