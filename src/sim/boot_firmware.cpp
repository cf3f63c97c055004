/*
 * Turns the boot sequence in an EEPROM image into a list of register writes, without touching any
 * register itself. ReadBootSequence checks the frame first, then walks the records, taking values
 * from the record or, through StoredEntry, from elsewhere in the image. A malformed record drops
 * the writes gathered so far, whereas a missing stored entry skips just its own write.
 */
#include "sim/boot_firmware.h"

#include "protocol/registers.h"

namespace orbentix::sim {

namespace {

uint16_t Word(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The value of the stored entry at `address`, or nothing.
std::optional<uint32_t> StoredEntry(std::span<const uint8_t> eeprom, std::size_t address) {
    // Two bytes after the tag are demanded even for the 0x00 entry, which uses one.
    if (address + 2 >= eeprom.size()) return std::nullopt;
    switch (eeprom[address]) {
        case 0x00: return eeprom[address + 1];
        case 0x01: return Word(eeprom, address + 1);
        case 0x02:
            if (address + 4 >= eeprom.size()) return std::nullopt;
            // The low word comes first: 02 12 34 56 78 reads as 0x56781234.
            return uint32_t{Word(eeprom, address + 3)} << 16 | Word(eeprom, address + 1);
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<std::vector<BootRegisterWrite>> ReadBootSequence(std::span<const uint8_t> eeprom) {
    if (eeprom.size() < BootSequenceAddress + BootSequenceSize) return std::nullopt;
    const auto seq = eeprom.subspan(BootSequenceAddress, BootSequenceSize);
    if (seq[0] != 'S' || seq[1] != 'Q') return std::nullopt;
    // Index of the trailer. The check below lets L reach 250, since 4 + 250 + 2 = 256.
    const std::size_t end = 4 + std::size_t{Word(seq, 2)};
    if (end + 2 > seq.size() || seq[end] != 'Q' || seq[end + 1] != 'S') return std::nullopt;

    std::vector<BootRegisterWrite> writes;
    for (std::size_t at = 4; at < end;) {
        const uint8_t kind = seq[at];
        const std::size_t size = kind == 'T' ? 5 : kind == '#' ? 4 : kind == 'V' ? 7 : kind == 'C' ? 4 : kind == 'D' ? 5 : 0;
        if (size == 0 || at + size > end) return std::nullopt;
        const uint8_t reg = seq[at + 1];
        if (reg >= protocol::RegisterCount) return std::nullopt;
        switch (kind) {
            case 'T':
                if (seq[at + 2] != 0x01) return std::nullopt;
                writes.push_back({reg, Word(seq, at + 3)});
                break;
            case '#':
                writes.push_back({reg, Word(seq, at + 2)});
                break;
            case 'V':
                if (seq[at + 2] != 0x02) return std::nullopt;
                writes.push_back({reg, uint32_t{Word(seq, at + 5)} << 16 | Word(seq, at + 3)});
                break;
            default:  // 'C', 'D'
                if (kind == 'D' && seq[at + 4] != 0x01) return std::nullopt;
                // The address counts from the start of the EEPROM, not of the sequence.
                if (auto value = StoredEntry(eeprom, Word(seq, at + 2))) writes.push_back({reg, *value});
                break;
        }
        at += size;
    }
    return writes;
}

}  // namespace orbentix::sim
