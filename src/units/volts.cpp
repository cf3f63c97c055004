/*
 * Builds a channel's scale, turns 24-bit codes into volts with it and marks where a value stands
 * against the channel's limits. Marking takes the raw code beside the volts, because an end of the
 * converter is recognised by its bits. The functions share no state.
 */
#include "volts.h"

namespace orbentix::units {

double Code24ToVolts(uint32_t code) {
    // Bits above 23 are ignored. 0x400000 gives about 5 V, and 0xC00000 the same less 10, about -5
    // V.
    double volts = static_cast<double>(code & 0x7FFFFF) * 10 / 8388607;
    if ((code & 0x800000) != 0) volts -= 10.0;
    return volts;
}

double Code24ToChannelVolts(uint32_t code, const TChannelScale& channel) {
    const auto raw = static_cast<float>(Code24ToVolts(code));
    return static_cast<float>((raw + channel.Offset) * channel.Scale);
}

TChannelScale StandardChannelScale(int32_t cardType, int32_t channel, int32_t gain, int32_t range, int32_t mode,
                                   double gainFactor, float lsbCorrection) {
    TChannelScale scale{.Channel = channel, .Gain = gain, .Range = range, .Mode = mode, .LsbCorrection = lsbCorrection};
    double span = 10.0;
    if (cardType == 16 || cardType == 17) {
        scale.Gain = 1;  // the plain span of their converters
        span = 10.24;
        scale.LsbVolts = (span + span) / 65536;
    }
    scale.Scale = 1.0 / gainFactor;
    scale.MinVoltage = range == 0 ? 0.0 : -span;
    scale.MaxVoltage = span;
    return scale;
}

bool AtConverterEnd(uint32_t code, bool is24BitCard) {
    const uint32_t low = is24BitCard ? 0x800000 : 0, high = is24BitCard ? 0x7FFFFF : 0xFFFF;
    const uint32_t bits = code & (is24BitCard ? 0xFFFFFF : 0xFFFF);
    return bits == low || bits == high;
}

TRangeMark RangeMarkOf(uint32_t code, double volts, const TChannelScale& channel, bool is24BitCard) {
    // The code is tested first: a 16-bit 0xFFFF converts to about 9.9997 V at the default scale,
    // which the limits alone would call InRange.
    if (AtConverterEnd(code, is24BitCard)) return TRangeMark::OverRange;
    if (volts < channel.MinVoltage) return TRangeMark::Below;
    if (volts > channel.MaxVoltage) return TRangeMark::Above;
    return TRangeMark::InRange;
}

}  // namespace orbentix::units
