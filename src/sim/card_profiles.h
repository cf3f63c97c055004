#pragma once
// Factory settings of the simulated cards, one per front-end type: firmware, bus speed, the
// identity registers and the EEPROM image as the factory leaves it (configuration block with
// the identity texts, calibration block, base-layout potentiometer and trim bytes; no boot
// sequence).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/registers.h"

namespace orbentix::sim {

using enum protocol::Register;
using protocol::RegisterCount;

inline constexpr std::size_t EepromSize = 8192;
using EepromImage = std::array<uint8_t, EepromSize>;

// The D/A converter chip a card carries (sim/dac_converters.h decodes its command words).
enum class DacChip { None, BB7713, BB7734, AD5764, BB8718, BB8734, PCM1798 };

struct SimCardProfile {
    int frontendType = 0;
    uint8_t firmware[3] = {0, 0, 0};  // r0, r1 (selects the protocol), r2
    bool highSpeed = true;
    int dacChannels = 0;  // D/A outputs, wired back to the first analog inputs
    DacChip dacChip = DacChip::None;
    std::array<uint32_t, RegisterCount> registers{};  // at power-up, before the boot sequence
    std::string serial;                                // also names the EEPROM image file
    EepromImage eeprom{};
};

// What the converter side of a card type is like.
enum class ConverterFamily { Default, GroupedGain, Dual, Wide };
ConverterFamily FamilyOf(int frontendType);
int AdChannelsOf(int frontendType);
// Inputs wired so that the converter pipeline is one conversion shorter (8 inputs, or ports
// of 8 lines counted by halves).
bool NarrowWiring(int frontendType);

// The factory profile of a card type; `copy` tells apart cards of the same type (serial).
SimCardProfile FactoryProfile(int frontendType, int copy = 0);
// The configuration base of a protocol, where the card keeps its configuration block.
uint16_t ConfigBase(int protocol);
int ProtocolOf(const uint8_t firmware[3]);

// The cards plugged in when nobody says otherwise.
inline constexpr std::string_view DefaultSimCards = "6,17";

// "6,17" -> {6, 17}; "" -> {}. Types are 0..255; false for anything else.
bool ParseSimCardList(std::string_view text, std::vector<int>& types);

}  // namespace orbentix::sim
