// The public header's register numbers and D/A chip kinds are the core's, checked when this file
// compiles: a register added to protocol's list without its ORBENTIX_REG_ name, or with another
// number, stops the build here.

#include <cstddef>
#include <iterator>

#include "card/card_identity.h"
#include "level1/level1.h"
#include "protocol/registers.h"

namespace {

using namespace orbentix;

#define ORBENTIX_SAME_NUMBER(name, number)                                                             \
    static_assert(uint32_t{ORBENTIX_REG_##name} == protocol::name && protocol::name == (number), "register " #name);
ORBENTIX_PROTOCOL_REGISTERS(ORBENTIX_SAME_NUMBER)
#undef ORBENTIX_SAME_NUMBER

// DacKind is the index of the chip's name in identification's table.
static_assert(card::DacChipNames[ORBENTIX_DAC_BB7713] == "BB7713");
static_assert(card::DacChipNames[ORBENTIX_DAC_BB7734] == "BB7734");
static_assert(card::DacChipNames[ORBENTIX_DAC_AD5764] == "AD5764");
static_assert(card::DacChipNames[ORBENTIX_DAC_BB8718] == "BB8718");
static_assert(card::DacChipNames[ORBENTIX_DAC_BB8734] == "BB8734");
static_assert(card::DacChipNames[ORBENTIX_DAC_PCM1798] == "PCM1798");
static_assert(std::size(card::DacChipNames) == ORBENTIX_DAC_PCM1798 + 1, "every chip kind named in the header");

}  // namespace
