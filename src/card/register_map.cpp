/*
 * Holds the lookup tables that tell how many bytes a register value takes on the wire, and the
 * texts for logged writes. Four tables, for reads and writes on protocol 2 and on the other
 * protocols, are built at compile time from short lists of register ranges. The register access
 * functions look up a width here when they build a frame, after checking the register number,
 * because the lookups do no range check of their own.
 */
#include "card/register_map.h"

#include <initializer_list>

namespace orbentix::card {

namespace {

// Both ends belong to the span, so {127, 127} is one register.
struct Span {
    uint32_t first, last;
};
using Widths = std::array<uint8_t, RegisterCount>;

constexpr Widths MakeWidths(std::initializer_list<Span> two, std::initializer_list<Span> three,
                            std::initializer_list<Span> four) {
    Widths widths{};
    // A register named in no list travels as one byte. If one stood in two lists, the wider width
    // would win, since the lists are applied in the order two, three, four.
    for (auto& w : widths) w = 1;
    const std::initializer_list<Span>* lists[] = {&two, &three, &four};
    for (uint8_t width = 2; width <= 4; ++width)
        for (const Span& span : *lists[width - 2])
            for (uint32_t reg = span.first; reg <= span.last; ++reg) widths[reg] = width;
    return widths;
}

// As the table is constexpr, a span reaching past RegisterCount stops the build instead of writing
// outside the array.
constexpr Widths ReadProtocol2 = MakeWidths(
    {{24, 25}, {31, 35}, {38, 39}, {43, 44}, {51, 52}, {127, 127}}, {}, {});

constexpr Widths ReadProtocol01 = MakeWidths(
    {{0, 0}, {2, 4}, {10, 10}, {17, 18}, {20, 22}, {29, 30}, {41, 42}, {47, 49}, {56, 56},
     {62, 62}, {64, 83}, {88, 88}, {90, 90}, {92, 104}, {120, 120}},
    {{24, 24}, {31, 32}, {34, 35}, {38, 39}, {127, 127}},
    {{43, 44}, {51, 52}});

constexpr Widths WriteProtocol2 = MakeWidths(
    {{24, 25}, {32, 35}, {39, 39}, {43, 44}, {51, 52}, {72, 79}, {127, 127}}, {}, {});

// Read and write widths differ for some registers: here 72 to 79 are written as four bytes but
// read as two, and 127 is written as four but read as three.
constexpr Widths WriteProtocol01 = MakeWidths(
    {{0, 0}, {2, 5}, {10, 10}, {17, 18}, {28, 28}, {36, 37}, {41, 42}, {47, 49}, {56, 56},
     {62, 62}, {80, 83}, {88, 88}, {90, 90}, {92, 104}, {120, 120}},
    {{24, 25}, {32, 35}, {39, 39}},
    {{43, 44}, {51, 52}, {72, 79}, {127, 127}});

}  // namespace

uint8_t ReadWidth(int32_t protocol, uint32_t reg) {
    return (protocol == 2 ? ReadProtocol2 : ReadProtocol01)[reg];
}

uint8_t WriteWidth(int32_t protocol, uint32_t reg) {
    return (protocol == 2 ? WriteProtocol2 : WriteProtocol01)[reg];
}

// The labels are string literals, so the pointer stays valid and the caller must not free it.
const char* WriteLogLabel(uint32_t reg) {
    switch (reg) {
        case LOWER_LIMIT: return "[ORBENTIX] lower limit = ";
        case UPPER_LIMIT: return "[ORBENTIX] upper limit = ";
        case SET_POTI:
        case SET_POTI2: return "[ORBENTIX] set poti = ";
        case XFER_FLAG: return "[ORBENTIX] xfer flag = ";
        case AMC_SIZE: return "[ORBENTIX] amc size = ";
        case SIGSIZE: return "[ORBENTIX] sigsize = ";
        case AMC_DATA: return "[ORBENTIX] amc data = ";
        case AD_DIVISOR: return "[ORBENTIX] ad divisor = ";
        case DAC0_3: return "[ORBENTIX] DAC0_3 = ";
        case DAC4_7: return "[ORBENTIX] DAC4_7 = ";
        case PCM4220_ADC0: return "[ORBENTIX] PCM4220_ADC0 = ";
        case PCM1798: return "[ORBENTIX] PCM1798 = ";
        case PCM4220_ADC1: return "[ORBENTIX] PCM4220_ADC1 = ";
        default: return nullptr;
    }
}

}  // namespace orbentix::card
