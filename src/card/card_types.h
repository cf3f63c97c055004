#pragma once
// What each front-end type is: the one place that knows the card types. Adding a type is one
// row in card_types.cpp.

#include <cstdint>
#include <optional>

namespace orbentix::card {

// Counts of one converter side as the descriptor gives them.
struct TConverterCounts {
    uint8_t Channels = 0;
    uint8_t SampleBytes = 0;
    uint16_t RateKHz = 0;
};

struct TCounterCounts {
    uint8_t Count = 0;
    uint8_t Bytes = 0;
    uint16_t ClockKHz = 0;
};

// How the TTL lines form port groups.
struct TTtlPortLayout {
    int32_t Groups = 0;  // 0: the card has no TTL ports
    uint32_t Width = 0;  // lines per group
    bool FixedDirections = false;  // group 0 a fixed input, group 1 a fixed output
};

// The TTL lines the conversion list's rotation depends on (8 of them keep the list from
// rotating): none, the input half of a fixed-direction card, or all of the card's lines.
enum class TRotationTtlLines : uint8_t { None, InputHalf, All };

// The A/D converter families: how a card's channels go into its conversion list, how its
// sample clock is divided and how its A/D words sit in a frame.
enum class TConverterFamily : uint8_t {
    None,             // no A/D converter: the analog-output and the counter cards
    Multiplexed16,    // one 16-bit converter multiplexed over the scan list
    GroupedGain16,    // 16-bit channels converted side by side, the gain switched per group of
                      // six channels; calibration stored in the EEPROM
    DualConverter16,  // two 16-bit converters (channels 0..7 and 8..15) converting in pairs
    Pcm24Bit,         // two 24-bit converters of two channels each, two words per code
};

struct TCardTypeRow {
    int32_t CardType = 0;
    // descriptor
    TConverterCounts Ad{};
    TConverterFamily Converter = TConverterFamily::None;  // the A/D side's family
    TConverterCounts Da{};
    uint8_t TtlLines = 0;
    TCounterCounts Counters{};
    uint8_t AdcKind = 0;
    const char* DacChipName = nullptr;  // replaces the block's chip name ("" empties it)
    std::optional<uint8_t> DacKind{};   // replaces the kind the chip name gives
    // flags (the board's HasCalibrationData, Is24BitCard and HasDualAdc follow from Converter)
    bool IsAnalogOutputCard = false;
    bool IsCounterCard = false;  // streams counters without any A/D channel; has a variant word
    bool HasInputPotis = false;
    bool FixedInputWiring = false;
    // digital I/O and acquisition
    TTtlPortLayout Ports{};
    TRotationTtlLines RotationTtlLines = TRotationTtlLines::None;
};

// The row of a front-end type; an empty row (all zero) for a type without one.
const TCardTypeRow& CardTypeRowOf(int32_t cardType);

}  // namespace orbentix::card
