// A/D codes in volts: 16-bit offset binary with the channel's step, correction, offset, scale
// and limits; 24-bit two's complement with gain and range.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "recording/volts.h"

namespace orbentix::recording {
namespace {

TChannelScale Unipolar() {
    TChannelScale channel;
    channel.Range = 0;
    channel.Offset = 10.0;
    channel.Scale = 0.5;
    channel.MinVoltage = 0.0;
    return channel;
}

TEST(Volts, SixteenBitCodes) {
    const TChannelScale bipolar;
    TChannelScale corrected;
    corrected.LsbCorrection = 1e-6f;
    TChannelScale amplified;
    amplified.Scale = 2.0;
    TChannelScale broken;
    broken.Scale = std::numeric_limits<double>::quiet_NaN();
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
        {0, corrected, -32768 * (lsb + double(1e-6f))},  // beyond -10 V: the limit
        {40000, corrected, 7232 * (lsb + double(1e-6f))},
        {0, Unipolar(), 0.0},
        {65535, Unipolar(), (10.0 - lsb + 10.0) / 2},
        {49152, amplified, 10.0},  // clamped to the upper limit
        {16384, amplified, -10.0},
        {0, amplified, -10.0},
        {32768, broken, -10.0},  // NaN shows as the lower limit
    };
    for (const auto& c : cases) {
        const double expected = std::clamp(c.volts, c.channel.MinVoltage, c.channel.MaxVoltage);
        EXPECT_NEAR(CodeToVolts(c.code, c.channel), expected, 1e-9) << c.code;
    }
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
        int32_t gain, range;
        uint32_t code;
        double volts;
    } channels[] = {
        {0, 1, 0x7FFFFF, 10.0}, {1, 1, 0x7FFFFF, 5.0}, {2, 1, 0x800000, -2.5}, {3, 1, 0x7FFFFF, 1.25},
        {4, 1, 0x7FFFFF, 10.0},                          // no such gain: none
        {0, 0, 0x800000, 0.0}, {0, 0, 0x7FFFFF, 10.0},   // unipolar: -10..10 V read as 0..10 V
        {2, 0, 0x000000, 1.25},
    };
    for (const auto& c : channels) {
        TChannelScale channel;
        channel.Gain = c.gain;
        channel.Range = c.range;
        const double volts = Code24ToChannelVolts(c.code, channel);
        EXPECT_EQ(volts, static_cast<double>(static_cast<float>(volts))) << "single precision";
        EXPECT_NEAR(volts, c.volts, 1e-6) << c.gain << " " << c.range << " " << std::hex << c.code;
    }
}

}  // namespace
}  // namespace orbentix::recording
