#pragma once
// A/D codes in volts, by the rules the window shows them with: one copy for the window and
// the recorder, so a recorded file and the screen never disagree.

#include <cmath>
#include <cstdint>

namespace orbentix::recording {

// One scan channel as its codes are turned into volts. The defaults are a bipolar ±10 V input
// without gain or correction.
struct TChannelScale {
    int32_t Channel = 0;
    int32_t Gain = 0;   // 0..3
    int32_t Range = 1;  // 0 unipolar 0..10 V, 1 bipolar -10..10 V
    int32_t Mode = 0;   // 0 ground-referenced, 1 differential
    double LsbVolts = 20.0 / 65536;  // volts per code step
    double Offset = 0.0;             // volts
    double Scale = 1.0;
    double MinVoltage = -10.0;
    double MaxVoltage = 10.0;
    float LsbCorrection = 0.0f;  // the card's stored step-size correction, volts
};

// A 16-bit code (offset binary) with the channel's corrected step, offset, scale and limits.
// Inline: the recorder converts every value of a stream with it.
inline double CodeToVolts(uint32_t code, const TChannelScale& channel) {
    const double lsb = channel.LsbVolts + static_cast<double>(channel.LsbCorrection);
    double volts = static_cast<double>(code & 0xFFFFFF) * lsb - 32768 * lsb;
    volts = (volts + channel.Offset) * channel.Scale;
    // Written so that a NaN (a broken scale) shows as the lower limit.
    if (!(volts >= channel.MinVoltage)) volts = channel.MinVoltage;
    if (volts > channel.MaxVoltage) volts = channel.MaxVoltage;
    return volts;
}
// A 24-bit code (two's complement): 0x7FFFFF is +10 V, 0x800000 -10 V.
double Code24ToVolts(uint32_t code);
// A 24-bit card's code with the channel's gain and range, in single precision as the card's
// stream display shows it.
double Code24ToChannelVolts(uint32_t code, const TChannelScale& channel);

// The D/A code of a voltage on every card: 16 bits, 32767 at 0 V, 3276.7 codes a volt.
inline uint32_t OutputCodeForVolts(double volts) {
    return static_cast<uint32_t>(static_cast<int64_t>(std::nearbyint(volts * 3276.7)) + 32767);
}

// A channel as the window sets it up for a gain (0..3) and range (0 unipolar, 1 bipolar):
// +-10 V over 16 bits, the gain dividing, a unipolar range shifted by 10 V and halved; the
// dual-converter cards (types 16 and 17) measure every channel over +-10.24 V.
TChannelScale StandardChannelScale(int32_t cardType, int32_t channel, int32_t gain, int32_t range, int32_t mode,
                                   float lsbCorrection = 0.0f);
// A code of a channel in volts: the 24-bit card's rule or the 16-bit one.
inline double ChannelVolts(uint32_t code, const TChannelScale& channel, bool is24BitCard) {
    return is24BitCard ? Code24ToChannelVolts(code, channel) : CodeToVolts(code, channel);
}

}  // namespace orbentix::recording
