#pragma once
// A/D codes in volts, the D/A code of a voltage and where a value stands against its range: the
// card's units by the rules the window shows them with, one copy for the window, the recorder
// and the command-line tool, so that a recorded file, the tool and the screen never disagree.

#include <cmath>
#include <cstdint>

namespace orbentix::units {

// One scan channel as its codes are turned into volts at the input. The defaults are a
// bipolar ±10 V input without gain or correction.
//
// The card's converter is bipolar whatever range is chosen (the range reaches no control
// word): the range only says which volts the technician expects, and a value outside them is
// shown as measured and marked, never folded into them.
struct TChannelScale {
    int32_t Channel = 0;
    int32_t Gain = 0;   // 0..3, as asked
    int32_t Range = 1;  // 0 unipolar 0..10 V, 1 bipolar -10..10 V
    int32_t Mode = 0;   // 0 ground-referenced, 1 differential
    double LsbVolts = 20.0 / 65536;  // volts per code step at the converter
    double Offset = 0.0;             // volts (none: kept for the files' attribute)
    double Scale = 1.0;              // 1 / how many times the card amplifies the input
    double MinVoltage = -10.0;       // the chosen range at the input
    double MaxVoltage = 10.0;
    float LsbCorrection = 0.0f;  // the card's stored step-size correction, volts
};

// A 16-bit code is offset binary: volts = (code x Lsb - Zero + Offset) x Scale, with the
// channel's corrected step and the volts of its middle code 32768.
struct TLinearTerms {
    double Lsb, Zero, Offset, Scale;
};
inline TLinearTerms LinearTermsOf(const TChannelScale& channel) {
    const double lsb = channel.LsbVolts + static_cast<double>(channel.LsbCorrection);
    return {lsb, 32768 * lsb, channel.Offset, channel.Scale};
}

// A 16-bit code with the channel's corrected step, offset and scale, as measured (outside the
// range too: RangeMarkOf tells).
// Inline: the recorder converts every value of a stream with it.
inline double CodeToVolts(uint32_t code, const TChannelScale& channel) {
    const TLinearTerms terms = LinearTermsOf(channel);
    const double volts = static_cast<double>(code & 0xFFFFFF) * terms.Lsb - terms.Zero;
    return (volts + terms.Offset) * terms.Scale;
}
// The same rule in single precision, as the window's stream display has always shown a 16-bit
// code: the step rounded to float before its correction is added, every step after in float.
// Without offset, scale and correction (a default TChannelScale with the channel's LsbVolts) it
// gives the converter's volts the display's "Show Raw" shows.
// Inline: the display converts every sample of its channels with it.
inline float StreamCodeToVolts(uint32_t code, const TChannelScale& channel) {
    float lsb = static_cast<float>(channel.LsbVolts);
    lsb += channel.LsbCorrection;
    const float volts = static_cast<float>(code & 0xFFFFFF) * lsb - 32768.0f * lsb;
    return (volts + static_cast<float>(channel.Offset)) * static_cast<float>(channel.Scale);
}

// A 24-bit code (two's complement): 0x7FFFFF is +10 V, 0x800000 -10 V.
double Code24ToVolts(uint32_t code);
// A 24-bit card's code with the channel's scale, in single precision as the card's stream
// display shows it.
double Code24ToChannelVolts(uint32_t code, const TChannelScale& channel);

// The D/A code of a voltage on every card: 16 bits, 32767 at 0 V, 3276.7 codes a volt.
inline uint32_t OutputCodeForVolts(double volts) {
    return static_cast<uint32_t>(static_cast<int64_t>(std::nearbyint(volts * 3276.7)) + 32767);
}

// A channel as the programs set it up: +-10 V over 16 bits (the dual-converter cards, types 16
// and 17, +-10.24 V), divided by `gainFactor`, the amplification the card applies
// (GetChannelGainFactor); the range sets the limits only (unipolar: 0 V up).
TChannelScale StandardChannelScale(int32_t cardType, int32_t channel, int32_t gain, int32_t range, int32_t mode,
                                   double gainFactor, float lsbCorrection = 0.0f);
// A code of a channel in volts: the 24-bit card's rule or the 16-bit one.
inline double ChannelVolts(uint32_t code, const TChannelScale& channel, bool is24BitCard) {
    return is24BitCard ? Code24ToChannelVolts(code, channel) : CodeToVolts(code, channel);
}

// Where a value stands: within its channel's range, below or above it, or over range (the code
// at an end of the converter's span, so the input lies beyond what the converter measures at
// this gain and the value is that end, not the input).
enum class TRangeMark { InRange, Below, Above, OverRange };
TRangeMark RangeMarkOf(uint32_t code, double volts, const TChannelScale& channel, bool is24BitCard);
// A code at an end of the converter's span.
bool AtConverterEnd(uint32_t code, bool is24BitCard);

}  // namespace orbentix::units
