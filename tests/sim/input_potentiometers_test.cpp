/*
 * Puts known voltages on the inputs of simulated cards, turns the trim potentiometers by register
 * writes and checks how far the results move. Each write is a command frame handed to the card;
 * each result is read back from its registers, turned into signed steps and compared with the
 * steps computed from the expected volts. Trims count from a nominal byte, so a potentiometer at
 * its nominal must leave a result alone. The later tests carry this to the outputs, the boot
 * sequence and the stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "sim/sim_card.h"

namespace orbentix::sim {
namespace {

// Factory bytes of wipers 0..3 (potentiometers 2, 3, 0, 1); SET_POTI2 nominal is 0 and +1.
constexpr uint32_t NominalWiper[4] = {0x82, 0x83, 0x80, 0x81};
// Each byte is sign and magnitude: bit 7 set means positive, the low seven bits count steps.
// Potentiometer 0 is the low byte, potentiometer 1 the high byte; a byte of 0x32 would mean -50.
constexpr uint32_t NominalPoti2 = 0x8180;

constexpr uint32_t Wiper(uint32_t wiper, uint32_t value) { return wiper << 8 | value; }

// A register write frame as the card's protocol carries it.
void Write(SimCard& card, uint32_t reg, uint32_t value) {
    const uint8_t b0 = uint8_t(value), b1 = uint8_t(value >> 8), b2 = uint8_t(value >> 16), b3 = uint8_t(value >> 24);
    const uint8_t little[7] = {0x25, uint8_t(reg), 4, b0, b1, b2, b3};
    // Protocol 2 swaps the bytes within each 16-bit half: the value 0x8180 travels as 81 80 00 00
    // here and as 80 81 00 00 in the other layout.
    const uint8_t halves[7] = {0x25, uint8_t(reg), 4, b1, b0, b3, b2};
    card.ReceiveCommand(card.Protocol() == 2 ? halves : little, 7);
}

bool Wide(const SimCard& card) { return FamilyOf(card.Profile().frontendType) == ConverterFamily::Wide; }

// The conversion word for an input at gain 1 in the card's converter family.
uint32_t SelectWord(const SimCard& card, int input) {
    const auto in = static_cast<uint32_t>(input);
    switch (FamilyOf(card.Profile().frontendType)) {
        case ConverterFamily::GroupedGain: return in;
        // Bits 12 and up hold the channel within its half, and a separate flag picks the half, so
        // input 9 becomes 0x21080.
        case ConverterFamily::Dual: return 0x80 | (in & 7) << 12 | (in < 8 ? 0x10000 : 0x20000);
        default: return in < 8 ? in : 0x10 | (in - 8);
    }
}

// The raw result register(s) of a single conversion.
uint32_t ConvertRaw(SimCard& card, int input) {
    Write(card, AD_SINGLE, SelectWord(card, input));
    Write(card, AD_START, 0);
    // The result comes back in the registers just written. Protocol 2 delivers it whole in
    // AD_SINGLE; otherwise AD_START holds the upper byte.
    if (card.Protocol() == 2) return card.Register(AD_SINGLE);
    return card.Register(AD_SINGLE) | card.Register(AD_START) << 8;
}

// A single conversion as code steps from the 0 V code.
long Convert(SimCard& card, int input) {
    const uint32_t raw = ConvertRaw(card, input);
    // Wide results are 24-bit two's complement: moving bit 23 up to the sign bit and back extends
    // the sign, so 0xFFFFFF becomes -1. The 16-bit results are offset binary with 32768 at 0 V.
    if (Wide(card)) return static_cast<long>(static_cast<int32_t>(raw << 8) >> 8);
    return static_cast<long>(raw) - 32768;
}

// The steps a converter seeing `volts` at gain 1 answers.
long Steps(const SimCard& card, double volts) {
    const double full = FullScaleOf(FamilyOf(card.Profile().frontendType));
    // The positive span covers 2^23 or 2^15 steps. With a full scale of 10.24 V, 5.0 V on a 16-bit
    // card gives 16000 steps.
    return std::lround(volts / full * (Wide(card) ? 8388608.0 : 32768.0));
}

// Keeps the wiper number and swaps in that wiper's nominal value: 0x15B gives 0x183. SET_POTI2
// holds both potentiometers in one word, so its nominal is fixed.
uint32_t NominalFor(uint32_t reg, uint32_t word) {
    return reg == SET_POTI2 ? NominalPoti2 : (word & 0x300) | NominalWiper[word >> 8 & 3];
}

struct TrimCase {
    const char* what;
    int type;
    uint32_t reg;
    uint32_t word;
    double volts;                               // at the connector of every input read
    std::vector<std::pair<int, double>> reads;  // input, volts the converter must see
};

// One gain step scales by 2e-4 and one offset step adds 1 mV: 50 gain steps up turn 5.0 V into
// 5.05 V, and 40 offset steps down give -0.040 V. Rows also list inputs that must not move.
TEST(InputPotentiometers, EachCardTrimsTheInputsItsPotentiometersReach) {
    const TrimCase cases[] = {
        {"gain", 1, SET_POTI, Wiper(0, 0x82 + 50), 5.0, {{0, 5.05}, {15, 5.05}}},
        {"offset", 1, SET_POTI, Wiper(1, 0x83 - 40), 0.0, {{3, -0.040}, {12, -0.040}}},
        {"wiper 2 trims nothing", 1, SET_POTI, Wiper(2, 0x00), 5.0, {{0, 5.0}}},
        {"wiper 3 trims nothing", 1, SET_POTI, Wiper(3, 0xFF), 0.0, {{0, 0.0}}},
        {"SET_POTI2 trims nothing", 1, SET_POTI2, 0xFFFF, 0.0, {{0, 0.0}, {15, 0.0}}},
        {"no SET_POTI2 inputs: wiper 1 is the offset", 14, SET_POTI, Wiper(1, 0x83 + 30), 0.0,
         {{0, 0.030}, {11, 0.030}}},
        {"offset sim0", 8, SET_POTI2, 0x8100 | 0x32, 0.0, {{0, -0.050}, {2, -0.050}, {3, 0.0}}},
        {"offset sim1 from its nominal +1", 8, SET_POTI2, 0xC080, 0.0, {{3, 0.063}, {5, 0.063}, {2, 0.0}}},
        {"gain 0", 8, SET_POTI, Wiper(0, 0x82 + 100), 5.0, {{2, 5.1}, {3, 5.0}}},
        {"gain 1", 8, SET_POTI, Wiper(1, 0x83 - 100), 5.0, {{3, 4.9}, {5, 4.9}, {2, 5.0}}},
        {"wiper 3 trims nothing", 8, SET_POTI, Wiper(3, 0x00), 5.0, {{0, 5.0}, {5, 5.0}}},
        {"gain 1, dual", 17, SET_POTI, Wiper(1, 0x83 + 25), 5.0, {{8, 5.025}, {15, 5.025}, {7, 5.0}}},
        {"offset sim1, dual", 17, SET_POTI2, 0x0180, 0.0, {{15, -0.002}, {0, 0.0}}},
        {"ref ADC0", 15, SET_POTI, Wiper(1, 0x83 + 50), 5.0, {{0, 5.05}, {1, 5.05}, {2, 5.0}}},
        {"ref ADC1", 15, SET_POTI, Wiper(3, 0x81 - 50), 5.0, {{2, 4.95}, {3, 4.95}, {1, 5.0}}},
        {"ref DIFF", 15, SET_POTI, Wiper(2, 0x80 + 20), 0.0, {{0, 0.020}, {3, 0.020}}},
        {"ref DAC0 leaves a source at the connector alone", 15, SET_POTI, Wiper(0, 0x00), 5.0, {{0, 5.0}}},
        {"SET_POTI2 trims nothing", 15, SET_POTI2, 0xFFFF, 0.0, {{0, 0.0}, {3, 0.0}}},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << ": " << c.what);
        SimCard card(FactoryProfile(c.type));
        std::vector<uint32_t> untrimmed;
        for (const auto& [input, volts] : c.reads) {
            card.Inputs().SetInputVoltage(input, c.volts);
            untrimmed.push_back(ConvertRaw(card, input));
            EXPECT_EQ(Convert(card, input), Steps(card, c.volts)) << "input " << input << " before";
        }
        Write(card, c.reg, c.word);
        for (const auto& [input, volts] : c.reads) EXPECT_EQ(Convert(card, input), Steps(card, volts)) << "input " << input;
        // Going back to nominal must restore the exact raw code, so a trim that piled up from
        // write to write would show here.
        Write(card, c.reg, NominalFor(c.reg, c.word));
        for (std::size_t i = 0; i < c.reads.size(); ++i)
            EXPECT_EQ(ConvertRaw(card, c.reads[i].first), untrimmed[i]) << "input " << c.reads[i].first << " at nominal";
    }
}

// The stored bytes are changed before the card is built, and its first conversions must still be
// exact. Writing 0x82 against a stored 0x90 is then 14 steps down, so 5.0 V reads as 4.986 V.
TEST(InputPotentiometers, NominalIsTheCardsFactoryByte) {
    SimCardProfile gainCard = FactoryProfile(1);
    gainCard.eeprom[ConfigBase(0) + 440] = 0x90;  // potentiometer 2: wiper 0, the gain
    SimCard one(gainCard);
    one.Inputs().SetInputVoltage(4, 5.0);
    EXPECT_EQ(Convert(one, 4), Steps(one, 5.0));
    Write(one, SET_POTI, Wiper(0, 0x82));
    EXPECT_EQ(Convert(one, 4), Steps(one, 5.0 * (1 - 14 * 2e-4)));

    SimCardProfile offsetCard = FactoryProfile(8);
    offsetCard.eeprom[ConfigBase(1) + 445] = 0x05;  // potentiometer 1 at -5
    SimCard eight(offsetCard);
    eight.Inputs().SetInputVoltage(4, 0.0);
    EXPECT_EQ(Convert(eight, 4), 0);
    Write(eight, SET_POTI2, 0x8580);  // +5: ten steps above
    EXPECT_EQ(Convert(eight, 4), Steps(eight, 0.010));
}

TEST(InputPotentiometers, RefDac0ScalesBothOutputsOfTheTwentyFourBitCard) {
    SimCard card(FactoryProfile(15));
    Write(card, PCM1798, 0x4);
    Write(card, DAC4_7, 0xC000);  // output 0, about +5 V
    const double before = card.Inputs().DacOutput(0);
    ASSERT_GT(before, 4.9);
    Write(card, SET_POTI, Wiper(0, 0x82 - 60));
    EXPECT_DOUBLE_EQ(card.Inputs().DacOutput(0), before * (1 - 60 * 2e-4));
    // 0xC000 and 0x3FFE both lie 0x4001 away from 0x7FFF, so the two outputs differ only in sign.
    Write(card, DAC0_3, 0x3FFE);  // output 1 at the mirror code, written while trimmed
    EXPECT_DOUBLE_EQ(card.Inputs().DacOutput(1), -before * (1 - 60 * 2e-4));
    // Output 0 is wired back to input 0, untouched by the input trims.
    EXPECT_EQ(Convert(card, 0), Steps(card, before * (1 - 60 * 2e-4)));
    Write(card, SET_POTI, Wiper(0, 0x82));
    // Compared exactly, unlike the scaled values: the nominal wiper must leave no rounding behind.
    EXPECT_EQ(card.Inputs().DacOutput(0), before);
}

// The sequence is framed as S Q, a two-byte length, the records, then Q S. Voltages applied at the
// inputs outlast the power cycle, so they are set only once.
TEST(InputPotentiometers, BootSequenceTrimsAgainAtPowerUpAndNothingElseSurvives) {
    SimCard card(FactoryProfile(17));
    // SET_POTI wiper 0 := 0x82 + 50 (gain 0 x 1.01), SET_POTI2 := +20 mV on the first half.
    const uint8_t records[] = {'T', SET_POTI, 0x01, 0x00, 0x82 + 50, '#', SET_POTI2, 0x81, 0x94};
    const uint8_t length = sizeof records;
    uint16_t at = BootSequenceAddress;
    for (uint8_t b : {uint8_t('S'), uint8_t('Q'), uint8_t(0), length}) card.SetEeprom(at++, b);
    for (uint8_t b : records) card.SetEeprom(at++, b);
    for (uint8_t b : {uint8_t('Q'), uint8_t('S')}) card.SetEeprom(at++, b);
    card.Inputs().SetInputVoltage(0, 5.0);
    card.Inputs().SetInputVoltage(8, 5.0);
    Write(card, SET_POTI, Wiper(1, 0x00));  // a trim nobody stored
    // Wiper 1 at 0 is 131 steps down, about 4.869 V. Without this check the last one could pass
    // although the trim had never taken hold.
    ASSERT_NE(Convert(card, 8), Steps(card, 5.0));

    card.PowerCycle();
    ASSERT_EQ(card.BootWrites().size(), 2u);
    // The expected value takes the gain first, then the offset: 5.05 + 0.020 = 5.07 V.
    EXPECT_EQ(Convert(card, 0), Steps(card, 5.0 * 1.01 + 0.020));
    EXPECT_EQ(Convert(card, 8), Steps(card, 5.0));
}

TEST(InputPotentiometers, StreamCarriesTheTrimOfSingleConversions) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::InstallClock(clock);
    SimCard card(FactoryProfile(7));  // two inputs: one per half
    for (int input : {0, 1}) card.Inputs().SetInputVoltage(input, 5.0);
    const uint32_t untrimmed = ConvertRaw(card, 0);
    Write(card, SET_POTI, Wiper(0, 0x82 + 50));
    Write(card, SET_POTI2, 0xA080);  // potentiometer 1 at +32
    const std::vector<uint16_t> single = {uint16_t(ConvertRaw(card, 0)), uint16_t(ConvertRaw(card, 1))};
    EXPECT_NE(single[0], untrimmed);
    EXPECT_NE(single[1], untrimmed);

    Write(card, AMC_SIZE, 2);
    for (uint32_t word : {0u, 1u}) Write(card, AMC_DATA, word);
    Write(card, AD_DIVISOR, 79997);  // 1000 frames per second on the 80 MHz clock
    Write(card, DIGITAL_STREAM, 1);
    Write(card, ACQ_CONTROL, 1);
    // Frames fall due at 0, 1 and 2 ms, so 2.5 ms yield three frames of two words, the six
    // expected below.
    clock->AdvanceMicros(2500);
    ByteRing ring;
    ring.Resize(1 << 12);
    uint64_t dropped = 0;
    card.ProduceStream(static_cast<double>(clock->NowMicros()) / 1e6, ring, dropped);
    std::vector<uint16_t> words(ring.Size() / 2);
    ring.Read(reinterpret_cast<uint8_t*>(words.data()), 2 * words.size());
    // The manual clock is taken out before the assertion, because a failing ASSERT returns at once
    // and would leave it installed for later tests.
    platform::InstallClock(nullptr);

    ASSERT_EQ(words.size(), 6u);
    for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i], single[i % 2]) << "word " << i;
}

}  // namespace
}  // namespace orbentix::sim
