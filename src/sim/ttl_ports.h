#pragma once
// The simulated card's TTL ports as its firmware presents them on TTL_DIRECTION..TTL_INPUT2:
//
//   TTL_DIRECTION      one bit per switchable group: bit i for a 4-line group i, bit 2i for an
//                      8-line group i (set: output). Fixed ports ignore it.
//   TTL_OUTPUT         a write lands in the output latch of each register offset selected in
//                      TTL_SELECT bits 0..2 (one-hot); the register reads back the last value.
//   TTL_SELECT         bits 0..2: the register offset TTL_OUTPUT writes.
//   TTL_INPUT0..2      the levels of the 16 lines of register offset 0..2.
//
// Port groups by front-end type (group i):
//   1, 12, 13, 17   PA = bits 0..7 fixed input, PB = bits 8..15 fixed output (offset 0)
//   3, 8, 16        PA = bits 0..3 fixed input, PB = bits 4..7 fixed output (offset 0)
//   2, 6, 7, 9      four switchable 4-line groups, bits 4i..4i+3 of offset 0
//   10, 14          six switchable 8-line groups, offset i div 2, bits 8 x (i mod 2)
//   others          no ports: the inputs only float
//
// Wiring: each line of port PB is wired to the line of port PA at the same position in its
// port (PB line j <-> PA line j). The level of a line:
//   - a line of an output group drives its own latch bit (and reads it back);
//   - an input wired to a driving line reads that line's latch bit;
//   - any other input reads the level from outside: by default the lines float to the fixed
//     pattern 0x3C5A (offset 0), 0x96E1 (offset 1), 0x0FF0 (offset 2); a test drives other
//     levels with SimCard::SetTtlInput or SimCard::SetRegister on TTL_INPUT0..2.
// A wire stuck at a level (sim/sim_faults.h) makes its PA line and its PB line read that level,
// whatever drives them.
//
// TTL part of a stream frame: the word of 16-line block b is the level of register offset b.
// Which blocks and in which order follows DIO_CONFIG: on the new stream configuration
// (protocol 2 firmware with FPGA version 0x81004 or later) bit b + 1 streams block b and the
// words come in block order; otherwise the 4-bit field b holds 2p + 1 for the block's
// position p in the frame, 0xF leaves it out.

#include <array>
#include <cstdint>
#include <vector>

#include "sim/card_profiles.h"

namespace orbentix::sim {

class TtlPorts {
public:
    using Registers = std::array<uint32_t, RegisterCount>;
    static constexpr uint32_t Offsets = 3;
    static constexpr std::array<uint16_t, Offsets> FloatingLevels{0x3C5A, 0x96E1, 0x0FF0};

    explicit TtlPorts(int frontendType);

    static bool IsTtlRegister(uint32_t reg) { return reg >= TTL_DIRECTION && reg < TTL_INPUT0 + Offsets; }
    static bool IsInputRegister(uint32_t reg) { return reg >= TTL_INPUT0 && reg < TTL_INPUT0 + Offsets; }

    // Latches cleared, outside levels floating; the input registers follow.
    void PowerUp(Registers& registers);
    // After the host wrote one of the TTL registers (the value is already stored).
    void HostWrote(uint32_t reg, Registers& registers);
    // A value set from the card's side (already stored): on an input register it is the
    // levels driven from outside on that offset's lines.
    void CardSet(uint32_t reg, Registers& registers);
    // The levels the outside world drives on the lines of a register offset.
    void SetOutsideLevels(uint32_t offset, uint16_t levels, Registers& registers);
    uint16_t OutputLatch(uint32_t offset) const;
    // The PA-PB wires of the lines in `lines` (bit i: line i) stuck at their bit of `levels`;
    // lines beyond the port width have no wire.
    void SetStuckWires(uint8_t lines, uint8_t levels, Registers& registers);
    // The 16-line blocks of one stream frame's TTL part, in frame order.
    static std::vector<uint32_t> StreamBlocks(const Registers& registers, bool newConfiguration);
    // The TTL words of one stream frame, in frame order.
    std::vector<uint16_t> StreamWords(const Registers& registers, bool newConfiguration) const;

private:
    struct Group {
        uint32_t offset = 0;
        uint32_t bitOffset = 0;
        uint32_t width = 4;
        int fixedDirection = -1;  // 0 input, 1 output, -1 from TTL_DIRECTION
        uint32_t directionBit = 0;
    };
    // Lines of a register offset that the card drives.
    uint16_t Driven(uint32_t offset, uint32_t direction) const;
    void Refresh(Registers& registers) const;

    std::vector<Group> groups_;
    uint32_t portWidth_ = 0;  // lines of PA and PB; 0 without ports
    std::array<uint16_t, Offsets> latch_{};
    std::array<uint16_t, Offsets> outside_ = FloatingLevels;
    uint8_t stuckLines_ = 0;
    uint8_t stuckLevels_ = 0;
};

}  // namespace orbentix::sim
