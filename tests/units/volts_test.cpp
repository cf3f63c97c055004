// A/D codes in volts at the input: 16-bit offset binary with the channel's step, correction
// and the card's amplification; 24-bit two's complement alike; the range's limits and where a
// value stands against them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "units/volts.h"

namespace orbentix::units {
namespace {

// The 16-bit code of volts at the converter, as a bipolar +-10 V converter makes it.
uint32_t AdCodeOf(double volts) { return static_cast<uint32_t>(std::lround(32768 + volts / 10.0 * 32768)); }

TEST(Volts, SixteenBitCodesAsMeasured) {
    const TChannelScale bipolar;
    TChannelScale corrected;
    corrected.LsbCorrection = 1e-6f;
    TChannelScale amplified;  // the card amplifies twice
    amplified.Scale = 0.5;
    const double lsb = 20.0 / 65536;
    const struct {
        uint32_t code;
        TChannelScale channel;
        double volts;
    } cases[] = {
        {32768, bipolar, 0.0},
        {0, bipolar, -10.0},
        {65535, bipolar, 10.0 - lsb},
        {0x1000000 | 32768, bipolar, 0.0},  // above 24 bits: not part of the code
        {49152, bipolar, 5.0},
        {0, corrected, -32768 * (lsb + double(1e-6f))},  // beyond -10 V: as measured
        {40000, corrected, 7232 * (lsb + double(1e-6f))},
        {49152, amplified, 2.5},
        {0, amplified, -5.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(CodeToVolts(c.code, c.channel), c.volts, 1e-9) << c.code;
}

// The range sets the limits only: the converter is bipolar whatever was chosen, so a unipolar
// channel reads -3 V as -3 V (below its range), never as (V + 10) / 2.
TEST(Volts, StandardScalesAndWhereAValueStands) {
    const TChannelScale unipolar = StandardChannelScale(6, 0, 0, 0, 0, 1.0);
    EXPECT_EQ(unipolar.Offset, 0.0);
    EXPECT_EQ(unipolar.Scale, 1.0);
    EXPECT_EQ(unipolar.MinVoltage, 0.0);
    EXPECT_EQ(unipolar.MaxVoltage, 10.0);
    EXPECT_NEAR(CodeToVolts(AdCodeOf(-3.0), unipolar), -3.0, 20.0 / 65536);
    // A grouped-gain card asked for gain 3 amplifies twice: the card's factor divides.
    const TChannelScale grouped = StandardChannelScale(6, 0, 3, 1, 0, 2.0);
    EXPECT_EQ(grouped.Gain, 3);
    EXPECT_NEAR(CodeToVolts(AdCodeOf(1.8), grouped), 0.9, 20.0 / 65536);
    // The dual converters: +-10.24 V at their plain gain, whatever was asked.
    const TChannelScale dual = StandardChannelScale(17, 9, 3, 0, 0, 1.0);
    EXPECT_EQ(dual.Gain, 1);
    EXPECT_EQ(dual.LsbVolts, 20.48 / 65536);
    EXPECT_EQ(dual.MinVoltage, 0.0);
    EXPECT_EQ(dual.MaxVoltage, 10.24);

    const TChannelScale bipolar = StandardChannelScale(1, 0, 0, 1, 0, 1.0);
    const struct {
        uint32_t code;
        double volts;
        const TChannelScale& channel;
        bool wide;
        TRangeMark mark;
    } marks[] = {
        {40000, 2.0, unipolar, false, TRangeMark::InRange},
        {30000, -0.5, unipolar, false, TRangeMark::Below},
        {30000, 10.01, bipolar, false, TRangeMark::Above},  // a correction beyond the span
        {0, -10.0, bipolar, false, TRangeMark::OverRange},
        {0xFFFF, 9.9997, bipolar, false, TRangeMark::OverRange},
        {0x1FFFF, 9.9997, bipolar, false, TRangeMark::OverRange},  // above 16 bits: not part of it
        {0x7FFFFF, 10.0, bipolar, true, TRangeMark::OverRange},
        {0x800000, -10.0, unipolar, true, TRangeMark::OverRange},
        {0xFFFF, 0.0, bipolar, true, TRangeMark::InRange},  // a small 24-bit code
    };
    for (const auto& m : marks)
        EXPECT_EQ(RangeMarkOf(m.code, m.volts, m.channel, m.wide), m.mark) << std::hex << m.code << " " << m.volts;
}

TEST(Volts, TwentyFourBitCodes) {
    const struct {
        uint32_t code;
        double volts;
    } plain[] = {
        {0x000000, 0.0}, {0x7FFFFF, 10.0}, {0x800000, -10.0}, {0xFFFFFF, 0.0},
        {0x400000, 4194304 * 10.0 / 8388607}, {0xC00000, 4194304 * 10.0 / 8388607 - 10.0},
        {0xFF7FFFFF, 10.0},  // above 24 bits: not part of the code
    };
    for (const auto& c : plain) EXPECT_DOUBLE_EQ(Code24ToVolts(c.code), c.volts) << std::hex << c.code;

    const struct {
        double factor;
        int32_t range;
        uint32_t code;
        double volts;
    } channels[] = {
        {1, 1, 0x7FFFFF, 10.0}, {2, 1, 0x7FFFFF, 5.0}, {4, 1, 0x800000, -2.5}, {8, 1, 0x7FFFFF, 1.25},
        {1, 0, 0x800000, -10.0}, {1, 0, 0x7FFFFF, 10.0},  // unipolar: the same volts, other limits
        {4, 0, 0x000000, 0.0},
    };
    for (const auto& c : channels) {
        const TChannelScale channel = StandardChannelScale(15, 0, 0, c.range, 0, c.factor);
        const double volts = Code24ToChannelVolts(c.code, channel);
        EXPECT_EQ(volts, static_cast<double>(static_cast<float>(volts))) << "single precision";
        EXPECT_NEAR(volts, c.volts, 1e-6) << c.factor << " " << c.range << " " << std::hex << c.code;
    }
}

// The table the Python package's tests check as well (tests/data/volts_cases.json).
TEST(Volts, SharedTableOfCases) {
    std::ifstream file(ORBENTIX_VOLTS_CASES);
    ASSERT_TRUE(file) << ORBENTIX_VOLTS_CASES;
    const nlohmann::json table = nlohmann::json::parse(file);
    const std::map<std::string, TRangeMark> marks = {{"in_range", TRangeMark::InRange},
                                                     {"below", TRangeMark::Below},
                                                     {"above", TRangeMark::Above},
                                                     {"over_range", TRangeMark::OverRange}};
    ASSERT_FALSE(table["codes"].empty());
    for (const auto& c : table["codes"]) {
        SCOPED_TRACE(c.dump());
        const bool wide = c["bits"] == 24;
        const TChannelScale scale = StandardChannelScale(c["card_type"], 0, c["gain"], c["range"], c["mode"],
                                                         c["gain_factor"], c["lsb_correction"].get<float>());
        const uint32_t code = c["code"];
        const double volts = ChannelVolts(code, scale, wide);
        // The 24-bit card's volts are single precision.
        EXPECT_NEAR(volts, c["volts"].get<double>(), wide ? 1e-6 : 1e-12);
        EXPECT_EQ(RangeMarkOf(code, volts, scale, wide), marks.at(c["mark"]));
        if (!wide) {
            EXPECT_NEAR(StreamCodeToVolts(code, scale), c["volts"].get<double>(), 1e-5) << "single precision";
        }
    }
    ASSERT_FALSE(table["output_codes"].empty());
    for (const auto& c : table["output_codes"]) EXPECT_EQ(OutputCodeForVolts(c["volts"]), c["code"].get<uint32_t>()) << c.dump();
}

// The stream display's single-precision values, bit for bit as the window has always worked
// them out: the step rounded to float, the correction added in float, offset and scale in float.
TEST(Volts, StreamValuesInSinglePrecision) {
    const auto asWindow = [](uint32_t code, double lsbVolts, float correction, double offset, double scale) {
        float lsb = static_cast<float>(lsbVolts);
        lsb += correction;
        float value = static_cast<float>(code & 0xFFFFFF) * lsb - 32768.0f * lsb;
        return (value + static_cast<float>(offset)) * static_cast<float>(scale);
    };
    const struct {
        double lsb;
        float correction;
        double offset, scale;
    } channels[] = {
        {20.0 / 65536, 0.0f, 0.0, 1.0},
        {20.0 / 65536, 1.7e-6f, 0.0, 0.5},
        {20.0 / 65536, -3.1e-7f, 0.013, 0.125},
        {20.48 / 65536, 2.2e-6f, -0.2, 1.0 / 3},
    };
    for (const auto& ch : channels) {
        const TChannelScale scale{.LsbVolts = ch.lsb, .Offset = ch.offset, .Scale = ch.scale, .LsbCorrection = ch.correction};
        for (uint32_t code = 0; code <= 0xFFFF; ++code) {
            const float expected = asWindow(code, ch.lsb, ch.correction, ch.offset, ch.scale);
            const float got = StreamCodeToVolts(code, scale);
            ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << code << ": " << got << " != " << expected;
        }
        // Bits above the 24 of a code are no part of it.
        EXPECT_EQ(StreamCodeToVolts(0x1000000 | 40000, scale), StreamCodeToVolts(40000, scale));
    }
    // Not the double rule rounded: single precision differs from it somewhere.
    const TChannelScale corrected{.LsbCorrection = 1.7e-6f};
    bool differs = false;
    for (uint32_t code = 0; code <= 0xFFFF && !differs; ++code)
        differs = StreamCodeToVolts(code, corrected) != static_cast<float>(CodeToVolts(code, corrected));
    EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace orbentix::units
