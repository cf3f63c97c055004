#pragma once
// Factory settings of the simulated cards, one per front-end type: firmware, bus speed, the
// identity registers and the EEPROM image as the factory leaves it (configuration block with
// the identity texts, calibration block, base-layout potentiometer and trim bytes; no boot
// sequence).

#include <array>
#include <cstdint>
#include <optional>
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

// What the converter side of a card type is like, and how the gain code of a conversion word
// scales the input voltage:
//   Default      gain code g (bits 5..6) amplifies 2^g; full scale +-10 V.
//   GroupedGain  no code: a channel whose group of six is switched in AD_GAIN_GROUPS is
//                amplified twice; +-10 V.
//   Dual         types 16 and 17: gain code g (bits 7..9) amplifies 2^(g - 1), so code 1 is
//                the plain +-10.24 V span (the code the hosts set on every channel), 0 gives
//                +-20.48 V, 2 +-5.12 V and each code on halves the span again.
//   Wide         the 24-bit card: as Default, 24-bit codes.
// A/D code = middle + volts x gain / full scale x middle (middle 32768), clipped to the code
// range; 24-bit samples are two's complement instead: volts x gain / full scale x 0x800000,
// clipped to -0x800000..0x7FFFFF, in the low 24 bits.
enum class ConverterFamily { Default, GroupedGain, Dual, Wide };
ConverterFamily FamilyOf(int frontendType);
// Volts at the ends of a family's code range at gain 1.
double FullScaleOf(ConverterFamily family);
int AdChannelsOf(int frontendType);
// Cards whose input offsets are trimmed by the two potentiometers of SET_POTI2
// (sim/input_potentiometers.h).
bool HasInputPotis(int frontendType);
// Inputs wired so that the converter pipeline is one conversion shorter (8 inputs, or ports
// of 8 lines counted by halves).
bool NarrowWiring(int frontendType);

// The factory profile of a card type; `copy` tells apart cards of the same type (serial).
SimCardProfile FactoryProfile(int frontendType, int copy = 0);
// The factory profile of the card a stored image belongs to, from what the image records: the
// card type in its calibration block's head (at the configuration base of the type's protocol),
// checked against the serial its file is named by (whose last field numbers the card among
// cards of its type). Nothing when they do not agree, as after those bytes were overwritten.
std::optional<SimCardProfile> FactoryProfileOfImage(const std::string& serial, const EepromImage& image);
// The configuration base of a protocol, where the card keeps its configuration block.
uint16_t ConfigBase(int protocol);
int ProtocolOf(const uint8_t firmware[3]);
// The potentiometer bytes 0..3 of a profile's factory image (base layout): the values at which
// the input stage is trimmed right.
std::array<uint8_t, 4> FactoryPotentiometers(const SimCardProfile& profile);

// The cards plugged in when nobody says otherwise.
inline constexpr std::string_view DefaultSimCards = "6,17";

// "6,17" -> {6, 17}; "" -> {}. Types are 0..255; false for anything else.
bool ParseSimCardList(std::string_view text, std::vector<int>& types);

}  // namespace orbentix::sim
