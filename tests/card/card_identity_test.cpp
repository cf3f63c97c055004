/*
 * Checks how a card is identified, from raw bytes to the answer a caller gets. The first tests
 * feed hand-made identity blocks to the parser and compare names, years, chip kinds and the counts
 * set by the card type. CardFlags then fills a board record directly and derives its flags without
 * reading a card. GetCardInfoTest runs the whole path on simulated cards: a slot is opened, the
 * first query reads block and registers, and later queries use the kept result until the slot is
 * closed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "card/board.h"
#include "card/card_identity.h"
#include "card/register_map.h"
#include "level1/level1.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using namespace card;
using Block = std::array<uint8_t, ConfigBlockSize>;

// Copies each text to its offset in a block of zeros, without a terminator of its own. Offset plus
// length must stay inside the block, and a later field overwrites an earlier one where they
// overlap.
Block BlockWith(std::initializer_list<std::pair<std::size_t, std::string>> fields) {
    Block block{};
    for (const auto& [at, text] : fields) std::memcpy(&block[at], text.data(), text.size());
    return block;
}

TCardDescriptor Parse(const Block& block, int32_t cardType) {
    TCardDescriptor d;
    std::memset(&d, 0xAB, sizeof d);  // every field must be written
    EXPECT_TRUE(::ParseIdentityBlock(block.data(), &d, cardType));
    return d;
}

// Taking the field as an array reference restricts this to the fixed-size fields, whose first byte
// is the length and whose text follows.
template <std::size_t N>
std::string Text(const uint8_t (&field)[N]) {
    return ShortStringText(field);
}

// The bytes are tried from the lowest up: 0x1200 has a zero low byte, so the next one, 0x12 = 18,
// is the type. In 0x12345678 the low byte 0x78 already decides, and an id of zero gives type 0.
TEST(CardIdentity, CardTypeIsTheLowestNonzeroByteOfTheFrontEndId) {
    const std::pair<uint32_t, int32_t> cases[] = {
        {0x1200, 18}, {0x0F000000, 15}, {0, 0}, {0x06, 6}, {0x0600, 6},
        {0x00110000, 17}, {0x12345678, 0x78}, {0x01000100, 1}};
    for (auto [id, type] : cases) EXPECT_EQ(CardTypeFromFrontendId(id), type) << std::hex << id;
}

// A stored text that begins with 9 gets "19" in front and the other short ones "20", while four
// digits stay as they are. The rule looks at the text and not at a number, so a single "9" becomes
// "199".
TEST(CardIdentity, YearsOfTwoDigitsGainTheirCentury) {
    const std::pair<std::string, std::string> cases[] = {
        {"98", "1998"}, {"07", "2007"}, {"2011", "2011"}, {"1987", "1987"}, {"9", "199"}, {"", "20"}};
    for (const auto& [stored, shown] : cases)
        EXPECT_EQ(Text(Parse(BlockWith({{355, stored}}), 0).DateYear), shown) << stored;
}

TEST(CardIdentity, CardNameLosesTrailingBlanksButKeepsItsLength) {
    TCardDescriptor d = Parse(BlockWith({{257, "ABCD  "}}), 0);
    // The length byte still counts the two blanks although the text ends after ABCD, so code that
    // needs the visible length must not take it from byte 0.
    EXPECT_EQ(d.CardName[0], 6);
    EXPECT_EQ(Text(d.CardName), "ABCD");
    EXPECT_EQ(0, std::memcmp(d.ModelName, d.CardName, sizeof d.CardName));

    EXPECT_EQ(Text(Parse(BlockWith({{257, "    "}}), 0).CardName), "");
    // The name field starts at 257 and has 32 bytes, so the serial number follows at 289 with no
    // zero between them. The length has to come from the field size, otherwise SERIAL would be
    // read as part of the name.
    const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // all 32 characters, no room for a NUL
    d = Parse(BlockWith({{257, full}, {289, "SERIAL"}}), 0);
    EXPECT_EQ(d.CardName[0], 32);
    EXPECT_EQ(Text(d.CardName), full);
    EXPECT_EQ(Text(d.SerialNumber), "SERIAL");  // the name ran into the next field's bytes only
}

// The kind is found by searching the upper-cased name, not by comparing it whole: "bb8734x" still
// gives 4 and "XBB7734" gives 1. BB7713 and BB8714 belong to no kind and give 0. The builder of
// the boot sequence, in contrast, compares the chip name exactly.
TEST(CardIdentity, ChipNameIsUpperCasedAndNamesTheConverterKind) {
    const std::tuple<std::string, std::string, uint8_t> cases[] = {
        {"bb8734x", "BB8734X", 4}, {"AD5764", "AD5764", 2}, {"pcm1798", "PCM1798", 5},
        {"BB7713", "BB7713", 0},   {"XBB7734", "XBB7734", 1}, {"BB8714", "BB8714", 0},
        {"bb8718", "BB8718", 3},   {"", "", 0}};
    for (const auto& [stored, shown, kind] : cases) {
        const TCardDescriptor d = Parse(BlockWith({{359, stored}}), 0);
        EXPECT_EQ(Text(d.DacChipName), shown) << stored;
        EXPECT_EQ(d.DacKind, kind) << stored;
    }
}

TEST(CardIdentity, CardTypeTableSetsCountsAndOverridesTheChip) {
    // The members stand in the order of the rows below, which are filled in by position, so a new
    // member must go to the same place in both.
    struct Row {
        int32_t type;
        uint8_t ad, adBytes;
        uint16_t adRate;
        uint8_t da, daBytes;
        uint16_t daRate;
        uint8_t ttl, ct, ctBytes;
        uint16_t ctClock;
        uint8_t adcKind;
        const char* chip;
        uint8_t dacKind;
    };
    // The block's chip is a BB8718 (kind 3); overrides change the name only, type 17 the kind.
    const Row rows[] = {
        {1, 16, 2, 250, 4, 2, 10, 16, 2, 4, 10000, 0, "BB8718", 3},
        {2, 16, 2, 250, 4, 2, 10, 16, 2, 4, 10000, 0, "BB8718", 3},
        {3, 8, 2, 250, 0, 0, 0, 8, 1, 4, 10000, 0, "BB8718", 3},
        {4, 0, 0, 100, 8, 2, 100, 0, 0, 0, 0, 0, "BB8718", 3},
        {5, 0, 0, 100, 16, 2, 100, 0, 0, 0, 0, 0, "BB8718", 3},
        {6, 12, 2, 225, 4, 2, 10, 16, 2, 4, 10000, 1, "AD5764", 3},
        {7, 2, 2, 3000, 4, 2, 10, 16, 2, 4, 10000, 2, "AD5764", 3},
        {8, 6, 2, 225, 0, 0, 0, 8, 1, 4, 10000, 1, "AD5764", 3},
        {9, 0, 0, 100, 0, 0, 0, 16, 8, 4, 10000, 0, "", 3},
        {10, 16, 2, 250, 4, 2, 10, 48, 2, 4, 10000, 0, "BB8718", 3},
        {11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "BB8718", 3},
        {12, 12, 2, 225, 4, 2, 400, 16, 2, 4, 10000, 1, "AD5764", 3},
        {13, 2, 2, 3000, 4, 2, 400, 16, 2, 4, 10000, 2, "AD5764", 3},
        {14, 12, 2, 225, 4, 2, 10, 48, 2, 4, 10000, 1, "AD5764", 3},
        {15, 4, 3, 216, 2, 3, 400, 0, 2, 4, 10000, 3, "PCM1798", 3},
        {16, 8, 2, 1000, 0, 0, 0, 8, 1, 4, 10000, 4, "BB8718", 3},
        {17, 16, 2, 2000, 4, 2, 10, 16, 2, 4, 10000, 4, "BB8718", 4},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "BB8718", 3},
        {18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "BB8718", 3},
    };
    // All numeric fields are compared as one list, so a failure prints the whole row and shows
    // which columns moved. Types 0, 11 and 18 expect zero in the counts, which after the 0xAB fill
    // proves that the parser sets these fields for types without counts too.
    for (const Row& r : rows) {
        const TCardDescriptor d = Parse(BlockWith({{359, "BB8718"}}), r.type);
        EXPECT_EQ((std::vector<int>{d.ADChannelCount, d.ADSampleBytes, d.ADRateKHz, d.DAChannelCount,
                                    d.DASampleBytes, d.DARateKHz, d.TTLLineCount, d.CounterCount,
                                    d.CounterBytes, d.CounterClockKHz, d.AdcKind, d.DacKind}),
                  (std::vector<int>{r.ad, r.adBytes, r.adRate, r.da, r.daBytes, r.daRate, r.ttl, r.ct,
                                    r.ctBytes, r.ctClock, r.adcKind, r.dacKind}))
            << "type " << r.type;
        EXPECT_EQ(Text(d.DacChipName), r.chip) << "type " << r.type;
        EXPECT_EQ(d.SpareCounterCount, 0);
        EXPECT_EQ(d.SoftwareExtensions | d.HardwareExtensions, 0u);
    }
}

// Blocks of one repeated byte have no sensible text, and 0x20, 0x7F and 0xFF contain no terminator
// either. Each length must then stop at its field size, since a larger one would make readers run
// past the field. Type 255 checks a card type outside the table.
TEST(CardIdentity, AnyBlockGivesBoundedFields) {
    for (uint8_t fill : {0x00, 0x20, 0x7F, 0xFF}) {
        Block block;
        block.fill(fill);
        const TCardDescriptor d = Parse(block, 255);
        EXPECT_LE(d.CardName[0], 32);
        EXPECT_LE(d.SerialNumber[0], 20);
        EXPECT_LE(d.IdentityText2[0], 10);
        EXPECT_LE(d.DateYear[0], 4);
        EXPECT_LE(d.DacChipName[0], 10);
        EXPECT_EQ(d.MakerName[0], 0);  // parsing starts from zero, not from the defaults
    }
    TCardDescriptor d;
    // Without a block the parser reports failure instead of reading.
    EXPECT_FALSE(::ParseIdentityBlock(nullptr, &d, 1));
}

class CardFlags : public SimFixture {};

TEST_F(CardFlags, FollowTheCardTypeAndTheHardwareWords) {
    const char* names[] = {"IsAnalogOutputCard", "HasCalibrationData", "IsCounterCard",
                           "Is24BitCard", "HasInputPotis", "HasDualAdc"};
    const std::pair<int32_t, std::array<bool, 6>> cases[] = {
        {4, {1, 0, 0, 0, 0, 0}},  {5, {1, 0, 0, 0, 0, 0}},  {6, {0, 1, 0, 0, 1, 0}},
        {7, {0, 1, 0, 0, 1, 0}},  {8, {0, 1, 0, 0, 1, 0}},  {9, {0, 0, 1, 0, 0, 0}},
        {12, {0, 1, 0, 0, 1, 0}}, {13, {0, 1, 0, 0, 1, 0}}, {14, {0, 1, 0, 0, 0, 0}},
        {15, {0, 0, 0, 1, 0, 0}}, {16, {0, 0, 0, 0, 1, 1}}, {17, {0, 0, 0, 0, 1, 1}},
        {1, {0, 0, 0, 0, 0, 0}},  {0, {0, 0, 0, 0, 0, 0}},  {18, {0, 0, 0, 0, 0, 0}}};
    // The board record of slot 3 is filled by hand, so no card has to be plugged in here.
    TBoard& b = *BoardAt(3);
    for (const auto& [type, flags] : cases) {
        // The record starts fresh for each type, otherwise a flag set for the type before could
        // hide a missing one.
        b = TBoard{};
        b.CardType = type;
        ASSERT_EQ(DeriveCardFlags(3), ORBENTIX_OK);
        const bool got[] = {b.IsAnalogOutputCard, b.HasCalibrationData, b.IsCounterCard,
                            b.Is24BitCard, b.HasInputPotis, b.HasDualAdc};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], flags[i]) << "type " << type << " " << names[i];
        // On these types the fixed wiring goes together with the dual converter, so both are set
        // for 16 and 17 alone.
        EXPECT_EQ(b.FixedInputWiring, b.HasDualAdc);
        EXPECT_EQ(b.FifoSeconds, 10);
    }

    // The top three bits choose the sample size: 1, 2 and 3 give 8, 16 and 24 bits, while 0 and 7
    // give 32. The low two bits of the next byte choose the clock: 0x4100 to 0x4300 run at 80 MHz,
    // but 0x4400 leaves both clear and stays at 10 MHz.
    const std::tuple<uint32_t, int32_t, uint32_t> words[] = {
        {0x2000, 8, 10000000}, {0x4000, 16, 10000000}, {0x6000, 24, 10000000},
        {0x0000, 32, 10000000}, {0xE000, 32, 10000000}, {0x4100, 16, 80000000},
        {0x4200, 16, 80000000}, {0x4300, 16, 80000000}, {0x4400, 16, 10000000}};
    for (const auto& [options, bits, clock] : words) {
        // The board is not reset between the words, so each call has to set size and clock anew
        // and not keep the previous ones.
        b.HardwareOptions = options;
        DeriveCardFlags(3);
        EXPECT_EQ(b.AdcSampleBits, bits) << std::hex << options;
        EXPECT_EQ(b.BaseClock, clock) << std::hex << options;
    }

    // The twelve-counter variant of the counter card.
    for (auto [variant, counters, lines] : {std::tuple{0x3000u, 12, 0}, std::tuple{0x2000u, 8, 16}}) {
        // Only the counter card is tried here, starting from the 8 counters and 16 lines its type
        // gives. Variant 0x3000 trades the lines for four more counters, 0x2000 changes nothing.
        b = TBoard{};
        b.CardType = 9;
        b.Descriptor.CounterCount = 8;
        b.Descriptor.TTLLineCount = 16;
        b.VariantWord = variant;
        DeriveCardFlags(3);
        EXPECT_EQ(b.Descriptor.CounterCount, counters);
        EXPECT_EQ(b.Descriptor.TTLLineCount, lines);
    }
}

class GetCardInfoTest : public SimFixture {
protected:
    // The descriptor is not initialised here, so what the tests compare was written by
    // GetCardInfo.
    TCardDescriptor Info(int32_t slot) {
        TCardDescriptor d;
        ::GetCardInfo(slot, &d);
        return d;
    }
};

TEST_F(GetCardInfoTest, IdentifiesEachFactoryCard) {
    const struct {
        int type;
        const char* name;
        const char* serial;
        const char* chip;
        const char* year;
        int32_t cardType;
    } cases[] = {
        {6, "Varnistello AD12-225", "2406-K9E-5660-1-0001", "AD5764", "1998", 6},
        {7, "Varnistello AD2-3000", "2407-K9E-5660-2-0001", "AD5764", "2011", 7},
        {15, "Varnistello AD24-216", "2415-K9I-5660-9-0001", "PCM1798", "1998", 15},
        {16, "PELDRIX/USB", "2416-K9E-5660-8-0001", "", "2011", 16},
        {5, "Varnistello DA16-USB", "2405-K9C-5660-2-0001", "BB8718A", "2007", 5},
        {18, "Varnistello Custom", "2418-K9D-5660-5-0001", "BB7734", "1998", 0x12},
    };
    // Each round plugs in one card and goes from opening to the board record. The front-end id
    // leads to the type, so 0x12 in the last row is type 18.
    for (const auto& c : cases) {
        Plug({c.type});
        ASSERT_EQ(OpenSlot(0), 0);
        const TCardDescriptor d = Info(0);
        EXPECT_EQ(Text(d.CardName), c.name);
        EXPECT_EQ(Text(d.ModelName), c.name);
        EXPECT_EQ(Text(d.SerialNumber), c.serial);
        EXPECT_EQ(Text(d.DacChipName), c.chip);
        EXPECT_EQ(Text(d.DateYear), c.year);
        EXPECT_EQ(Text(d.IdentityText1), "Tarvelund GmbH Q-Line");
        TBoardInfo info;
        ASSERT_EQ(::GetBoardInfo(0, &info), ORBENTIX_OK);
        EXPECT_EQ(info.CardType, c.cardType);
        EXPECT_TRUE(Adapter(0).CardInfoRead);
    }
}

TEST_F(GetCardInfoTest, ReadsTheIdentityRegistersOnce) {
    Plug({9, 15});
    // The registers are set before the first query, because that query reads them and later ones
    // do not.
    sim->Card(0).SetRegister(FPGA_VERSION, 0x00A1B2C3);
    sim->Card(1).SetRegister(PCM4220_ADC0, 0x1234);
    sim->Card(1).SetRegister(PCM4220_ADC1, 0x5678);
    ASSERT_EQ(OpenSlot(0), 0);
    ASSERT_EQ(OpenSlot(1), 0);
    const TCardDescriptor counter = Info(0);
    EXPECT_EQ(counter.CounterCount, 12);  // the factory counter card is the twelve-counter variant
    EXPECT_EQ(counter.TTLLineCount, 0);
    TBoardInfo info;
    ::GetBoardInfo(0, &info);
    // The three low bytes arrive in reverse order: A1 B2 C3 in the register becomes C3 B2 A1.
    EXPECT_EQ(info.FpgaVersion, 0xC3B2A1u);
    // The low digit does not matter for the variant: 0x3001 gives twelve counters here just as
    // 0x3000 does in the flag test.
    EXPECT_EQ(info.VariantWord, 0x3001u);

    Info(1);
    ::GetBoardInfo(1, &info);
    EXPECT_TRUE(info.Is24BitCard);
    EXPECT_EQ(info.AdcSampleBits, 24);
    EXPECT_EQ(info.BaseClock, 80000000u);
    EXPECT_EQ(info.Pcm4220Adc0Setting, 0x1234u);
    EXPECT_EQ(info.Pcm4220Adc1Setting, 0x5678u);

    sim->ClearTranscript();
    EXPECT_EQ(Text(Info(1).CardName), "Varnistello AD24-216");
    // An empty transcript proves that the name came from the kept descriptor and not from a second
    // read.
    EXPECT_EQ(RequestCount(), 0u);  // identified already
}

TEST_F(GetCardInfoTest, ClosedSlotsGetTheDefaults) {
    Plug({6});
    // The second round follows a card with 12 channels, so the defaults must replace its data
    // completely, down to the channel count of 0.
    for (int round = 0; round < 2; ++round) {  // before any open, and after an identified one
        const TCardDescriptor d = Info(0);
        EXPECT_EQ(Text(d.ModelName), "Uninstalled Device");
        EXPECT_EQ(Text(d.MakerName), "Tarvelund GmbH");
        EXPECT_EQ(Text(d.VendorName), "Tarvelund GmbH");
        EXPECT_EQ(Text(d.CardName), "");
        EXPECT_EQ(Text(d.DatePart1) + Text(d.DatePart2) + Text(d.DateYear), "000");
        EXPECT_EQ(d.ADChannelCount, 0);
        ASSERT_EQ(OpenSlot(0), 0);
        EXPECT_EQ(Info(0).ADChannelCount, 12);
        driver::CloseAdapter(Adapter(0));
    }
    GetCardInfo(0, nullptr);  // no buffer: nothing happens
}

// Covers a slot whose card changes between two openings. Unplugging the first card moves the
// second to its place, and identity and flags of the old card must not survive.
TEST_F(GetCardInfoTest, ReopenedSlotIsIdentifiedAgain) {
    sim::SimDriver& s = Plug({6, 15});
    ASSERT_EQ(OpenSlot(0), 0);
    Info(0);
    TBoardInfo info;
    ::GetBoardInfo(0, &info);
    EXPECT_TRUE(info.HasCalibrationData);
    driver::CloseAdapter(Adapter(0));
    s.Unplug(0);
    ASSERT_EQ(OpenSlot(0), 0);  // the 24-bit card now
    // Opening clears the mark but does not identify the card; the next query does that.
    EXPECT_FALSE(Adapter(0).CardInfoRead);
    EXPECT_EQ(Info(0).ADSampleBytes, 3);
    ::GetBoardInfo(0, &info);
    EXPECT_TRUE(info.Is24BitCard);
    // The flag was true for the first card, so it has to be cleared actively when the new one is
    // identified.
    EXPECT_FALSE(info.HasCalibrationData);
}

}  // namespace
}  // namespace orbentix::testing
