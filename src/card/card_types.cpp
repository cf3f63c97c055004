/*
 * Maps a front-end type number to a constant row that says what such a card has: converters, TTL
 * lines, counters and special wiring. The descriptor, the board flags and the choice of converter
 * family are all filled from these rows, so a new card type starts with a row here. A lookup
 * always yields a row; types without one share an empty row. Rows are checked for duplicates while
 * compiling.
 */
#include "card/card_types.h"

#include <iterator>

#include "types/level1_types.h"

namespace orbentix::card {

namespace {

// The first two numbers multiply to the TtlLines of the rows using the layout: 2 times 4 is 8 for
// Fixed4, 2 times 8 is 16 for Fixed8.
constexpr TTtlPortLayout Fixed4{2, 4, true}, Fixed8{2, 8, true};
// Here 4 times 4 gives 16 lines and 6 times 8 gives 48. A row's Ports and TtlLines have to be
// changed together.
constexpr TTtlPortLayout Switchable4x4{4, 4, false}, Switchable6x8{6, 8, false};
using enum TRotationTtlLines;
constexpr auto Multiplexed16 = TConverterFamily::Multiplexed16, GroupedGain16 = TConverterFamily::GroupedGain16,
               DualConverter16 = TConverterFamily::DualConverter16, Pcm24Bit = TConverterFamily::Pcm24Bit;

// Ad and Da: {channels, sample bytes, rate kHz}; Counters: {count, bytes, clock kHz}. Flags
// not named are false, a converter not named is none; type 11 has no row.
constexpr TCardTypeRow Rows[] = {
    {.CardType = 1, .Ad = {16, 2, 250}, .Converter = Multiplexed16, .Da = {4, 2, 10}, .TtlLines = 16, .Counters = {2, 4, 10000},
     .Ports = Fixed8, .RotationTtlLines = InputHalf},
    {.CardType = 2, .Ad = {16, 2, 250}, .Converter = Multiplexed16, .Da = {4, 2, 10}, .TtlLines = 16, .Counters = {2, 4, 10000},
     .Ports = Switchable4x4, .RotationTtlLines = All},
    {.CardType = 3, .Ad = {8, 2, 250}, .Converter = Multiplexed16, .TtlLines = 8, .Counters = {1, 4, 10000},
     .Ports = Fixed4, .RotationTtlLines = InputHalf},
    {.CardType = 4, .Ad = {0, 0, 100}, .Da = {8, 2, 100}, .IsAnalogOutputCard = true},
    {.CardType = 5, .Ad = {0, 0, 100}, .Da = {16, 2, 100}, .IsAnalogOutputCard = true},
    {.CardType = 6, .Ad = {12, 2, 225}, .Converter = GroupedGain16, .Da = {4, 2, 10}, .TtlLines = 16, .Counters = {2, 4, 10000},
     .AdcKind = 1, .DacChipName = "AD5764", .HasInputPotis = true,
     .Ports = Switchable4x4, .RotationTtlLines = All},
    {.CardType = 7, .Ad = {2, 2, 3000}, .Converter = GroupedGain16, .Da = {4, 2, 10}, .TtlLines = 16, .Counters = {2, 4, 10000},
     .AdcKind = 2, .DacChipName = "AD5764", .HasInputPotis = true,
     .Ports = Switchable4x4, .RotationTtlLines = All},
    {.CardType = 8, .Ad = {6, 2, 225}, .Converter = GroupedGain16, .TtlLines = 8, .Counters = {1, 4, 10000},
     .AdcKind = 1, .DacChipName = "AD5764", .HasInputPotis = true,
     .Ports = Fixed4, .RotationTtlLines = InputHalf},
    {.CardType = 9, .Ad = {0, 0, 100}, .TtlLines = 16, .Counters = {8, 4, 10000},
     .DacChipName = "", .IsCounterCard = true,
     .Ports = Switchable4x4, .RotationTtlLines = All},
    {.CardType = 10, .Ad = {16, 2, 250}, .Converter = Multiplexed16, .Da = {4, 2, 10}, .TtlLines = 48, .Counters = {2, 4, 10000},
     .Ports = Switchable6x8, .RotationTtlLines = All},
    {.CardType = 12, .Ad = {12, 2, 225}, .Converter = GroupedGain16, .Da = {4, 2, 400}, .TtlLines = 16, .Counters = {2, 4, 10000},
     .AdcKind = 1, .DacChipName = "AD5764", .HasInputPotis = true,
     .Ports = Fixed8, .RotationTtlLines = InputHalf},
    {.CardType = 13, .Ad = {2, 2, 3000}, .Converter = GroupedGain16, .Da = {4, 2, 400}, .TtlLines = 16, .Counters = {2, 4, 10000},
     .AdcKind = 2, .DacChipName = "AD5764", .HasInputPotis = true,
     .Ports = Fixed8, .RotationTtlLines = InputHalf},
    {.CardType = 14, .Ad = {12, 2, 225}, .Converter = GroupedGain16, .Da = {4, 2, 10}, .TtlLines = 48, .Counters = {2, 4, 10000},
     .AdcKind = 1, .DacChipName = "AD5764",
     .Ports = Switchable6x8, .RotationTtlLines = All},
    {.CardType = 15, .Ad = {4, 3, 216}, .Converter = Pcm24Bit, .Da = {2, 3, 400}, .Counters = {2, 4, 10000},
     .AdcKind = 3, .DacChipName = "PCM1798"},
    {.CardType = 16, .Ad = {8, 2, 1000}, .Converter = DualConverter16, .TtlLines = 8, .Counters = {1, 4, 10000},
     .AdcKind = 4, .HasInputPotis = true, .FixedInputWiring = true,
     .Ports = Fixed4},
    {.CardType = 17, .Ad = {16, 2, 2000}, .Converter = DualConverter16, .Da = {4, 2, 10}, .TtlLines = 16, .Counters = {2, 4, 10000},
     .AdcKind = 4, .DacKind = ORBENTIX_DAC_BB8734, .HasInputPotis = true, .FixedInputWiring = true,
     .Ports = Fixed8},
};

// Compares each row with the ones after it, so each pair is looked at once. Type 0 is refused
// because CardTypeFromFrontendId returns it for an empty register, and that lookup has to end at
// NoRow.
constexpr bool TypesAreUnique() {
    for (auto a = std::begin(Rows); a != std::end(Rows); ++a) {
        if (a->CardType == 0) return false;
        for (auto b = a + 1; b != std::end(Rows); ++b)
            if (a->CardType == b->CardType) return false;
    }
    return true;
}
// Without this check a second row for a type would go unnoticed, since the lookup stops at the
// first match.
static_assert(TypesAreUnique(), "one row per front-end type, and none for type 0");

// Its converter is none, which ConverterFamilyOf relies on for unknown types.
constexpr TCardTypeRow NoRow{};

}  // namespace

// The reference points to constant data that lasts as long as the program, so callers may keep it
// and need no null check. Type 11, for example, passes all rows and gets NoRow, whose counts are
// zero.
const TCardTypeRow& CardTypeRowOf(int32_t cardType) {
    for (const TCardTypeRow& row : Rows)
        if (row.CardType == cardType) return row;
    return NoRow;
}

}  // namespace orbentix::card
