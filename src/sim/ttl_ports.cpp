/*
 * Models the TTL lines as three 16-bit register offsets whose input registers are recomputed from
 * output latches, outside levels, directions and stuck wires. Host writes, card-side settings and
 * wire faults change one of these sources and then call Refresh, which rewrites the input
 * registers. Stream words are read back from those registers, so they show the same levels as the
 * host sees. The SimCard methods at the end take the card's lock before they touch the ports or
 * registers.
 */
#include "sim/ttl_ports.h"

#include <mutex>

#include "sim/sim_card.h"

namespace orbentix::sim {

TtlPorts::TtlPorts(int frontendType) {
    switch (frontendType) {
        case 1: case 12: case 13: case 17:
            groups_ = {{0, 0, 8, 0, 0}, {0, 8, 8, 1, 0}};
            portWidth_ = 8;
            break;
        case 3: case 8: case 16:
            groups_ = {{0, 0, 4, 0, 0}, {0, 4, 4, 1, 0}};
            portWidth_ = 4;
            break;
        case 2: case 6: case 7: case 9:
            for (uint32_t i = 0; i < 4; ++i) groups_.push_back({0, 4 * i, 4, -1, i});
            portWidth_ = 4;
            break;
        case 10: case 14:
            // Group 3, for example, lands on offset 1, bits 8 to 15, and is switched by direction
            // bit 6.
            for (uint32_t i = 0; i < 6; ++i) groups_.push_back({i / 2, 8 * (i % 2), 8, -1, 2 * i});
            portWidth_ = 8;
            break;
        default:
            break;
    }
}

// Stuck wires are left as they are, so a fault set before a power-up still shows in the refreshed
// inputs.
void TtlPorts::PowerUp(Registers& registers) {
    latch_.fill(0);
    outside_ = FloatingLevels;
    Refresh(registers);
}

void TtlPorts::HostWrote(uint32_t reg, Registers& registers) {
    if (reg == TTL_OUTPUT) {
        const uint32_t select = registers[TTL_SELECT];
        // Several select bits may be set at once: 0b101 loads the same value into the latches of
        // offsets 0 and 2. A write to TTL_SELECT alone changes no latch.
        for (uint32_t offset = 0; offset < Offsets; ++offset)
            if ((select >> offset & 1) != 0) latch_[offset] = static_cast<uint16_t>(registers[TTL_OUTPUT]);
    }
    Refresh(registers);  // also undoes a host write to an input register
}

void TtlPorts::CardSet(uint32_t reg, Registers& registers) {
    // The outside level is kept even where the card drives the line. Refresh then puts the driven
    // level back in the register, and the outside one appears once the line is an undriven input.
    if (IsInputRegister(reg)) outside_[reg - TTL_INPUT0] = static_cast<uint16_t>(registers[reg]);
    Refresh(registers);
}

void TtlPorts::SetOutsideLevels(uint32_t offset, uint16_t levels, Registers& registers) {
    if (offset >= Offsets) return;
    outside_[offset] = levels;
    Refresh(registers);
}

void TtlPorts::SetStuckWires(uint8_t lines, uint8_t levels, Registers& registers) {
    stuckLines_ = lines;
    stuckLevels_ = levels;
    Refresh(registers);
}

uint16_t TtlPorts::OutputLatch(uint32_t offset) const { return offset < Offsets ? latch_[offset] : 0; }

// A fixed direction wins over the register. With four switchable 4-line groups, direction 0b0101
// drives groups 0 and 2, which gives the mask 0x0F0F.
uint16_t TtlPorts::Driven(uint32_t offset, uint32_t direction) const {
    uint32_t driven = 0;
    for (const Group& g : groups_) {
        const bool output = g.fixedDirection >= 0 ? g.fixedDirection == 1 : (direction >> g.directionBit & 1) != 0;
        if (g.offset == offset && output) driven |= ((1u << g.width) - 1) << g.bitOffset;
    }
    return static_cast<uint16_t>(driven);
}

void TtlPorts::Refresh(Registers& registers) const {
    const uint32_t direction = registers[TTL_DIRECTION];
    for (uint32_t offset = 0; offset < Offsets; ++offset) {
        const uint32_t driven = Driven(offset, direction);
        uint32_t level = (latch_[offset] & driven) | (outside_[offset] & ~driven);
        if (offset == 0 && portWidth_ != 0) {
            // PA and PB share their wires: an undriven side follows a driving partner.
            const uint32_t w = portWidth_;
            const uint32_t portMask = (1u << w) - 1;
            const uint32_t paDriven = driven & portMask;
            const uint32_t pbDriven = (driven >> w) & portMask;
            // A side follows only where its partner drives and it does not; if both drive, each
            // reads its own latch. With PA a fixed input, PB a fixed output and latch 0xA500, PA
            // follows on all 8 lines and the register reads 0xA5A5.
            const uint32_t paFollows = ~paDriven & pbDriven & portMask;
            const uint32_t pbFollows = ~pbDriven & paDriven & portMask;
            level = (level & ~paFollows) | ((latch_[0] >> w) & paFollows);
            level = (level & ~(pbFollows << w)) | ((latch_[0] & pbFollows) << w);
            const uint32_t stuck = stuckLines_ & portMask;
            const uint32_t high = stuckLevels_ & stuck;
            level = (level & ~(stuck | stuck << w)) | high | high << w;
        }
        registers[TTL_INPUT0 + offset] = level & 0xFFFF;
    }
}

std::vector<uint32_t> TtlPorts::StreamBlocks(const Registers& registers, bool newConfiguration) {
    const uint32_t config = registers[DIO_CONFIG];
    std::vector<uint32_t> blocks;
    if (newConfiguration) {
        for (uint32_t block = 0; block < Offsets; ++block)
            if ((config >> (block + 1) & 1) != 0) blocks.push_back(block);
        return blocks;
    }
    // Looks up the block for each frame position in turn. 0x1F3 puts block 2 first and block 0
    // second and leaves block 1 out. A position without a block ends the list, and if two blocks
    // claim the same position the lower one gets it.
    for (uint32_t position = 0; position < Offsets; ++position) {
        bool found = false;
        for (uint32_t block = 0; block < Offsets && !found; ++block)
            if ((config >> (4 * block) & 0xF) == 2 * position + 1) {
                blocks.push_back(block);
                found = true;
            }
        if (!found) break;
    }
    return blocks;
}

std::vector<uint16_t> TtlPorts::StreamWords(const Registers& registers, bool newConfiguration) const {
    std::vector<uint16_t> words;
    for (uint32_t block : StreamBlocks(registers, newConfiguration))
        words.push_back(static_cast<uint16_t>(registers[TTL_INPUT0 + block]));
    return words;
}

// SimCard's TTL side (declared in sim_card.h).

void SimCard::SetTtlInput(uint32_t offset, uint16_t levels) {
    std::lock_guard lock(lock_);
    ttl_.SetOutsideLevels(offset, levels, registers_);
}

uint16_t SimCard::TtlOutputLatch(uint32_t offset) const {
    std::lock_guard lock(lock_);
    return ttl_.OutputLatch(offset);
}

std::vector<uint16_t> SimCard::TtlStreamWords() const {
    std::lock_guard lock(lock_);
    // The FPGA version register carries the version bytes in reverse order.
    const uint32_t v = registers_[FPGA_VERSION];
    // A register value of 0x041008 becomes 0x081004, which can then be compared as an ordinary
    // number.
    const uint32_t fpga = (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
    return ttl_.StreamWords(registers_, Protocol() == 2 && fpga >= 0x81004);
}

}  // namespace orbentix::sim
