/*
 * Turns 24-bit codes into volts and builds a channel's scale: gains 1 to 3 divide by 2, 4 or 8,
 * and range 0 shifts by 10 V and halves.
 */
#include "volts.h"

namespace orbentix::recording {

double Code24ToVolts(uint32_t code) {
    double volts = static_cast<double>(code & 0x7FFFFF) * 10 / 8388607;
    // 0x7FFFFF gives 10 V, 0x800000 gives -10 V and 0xFFFFFF gives 0 V.
    if ((code & 0x800000) != 0) volts -= 10.0;
    return volts;
}

double Code24ToChannelVolts(uint32_t code, const TChannelScale& channel) {
    double factor = channel.Gain >= 1 && channel.Gain <= 3 ? 1.0 / (1 << channel.Gain) : 1.0;
    double offset = 0.0;
    if (channel.Range == 0) {
        // Maps -10..10 V onto 0..10 V at gain 0.
        offset = 10.0;
        factor /= 2;
    }
    const auto raw = static_cast<float>(Code24ToVolts(code));
    return static_cast<float>((raw + offset) * factor);
}

TChannelScale StandardChannelScale(int32_t cardType, int32_t channel, int32_t gain, int32_t range, int32_t mode,
                                   float lsbCorrection) {
    TChannelScale scale{.Channel = channel, .Gain = gain, .Range = range, .Mode = mode, .LsbCorrection = lsbCorrection};
    // These types ignore the gain and range asked for; one step is 20.48 / 65536 = 0.0003125 V.
    if (cardType == 16 || cardType == 17) {
        scale.Gain = 1;
        scale.MinVoltage = -10.24;
        scale.MaxVoltage = 10.24;
        scale.LsbVolts = (10.24 + 10.24) / 65536;
        return scale;
    }
    if (gain >= 1 && gain <= 3) scale.Scale /= 1 << gain;
    if (range == 0) {
        scale.Offset = 10.0;
        scale.Scale /= 2;
    }
    return scale;
}

}  // namespace orbentix::recording
