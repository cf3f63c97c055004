#include "volts.h"

namespace orbentix::recording {

double CodeToVolts(uint32_t code, const TChannelScale& channel) {
    const double lsb = channel.LsbVolts + static_cast<double>(channel.LsbCorrection);
    double volts = static_cast<double>(code & 0xFFFFFF) * lsb - 32768 * lsb;
    volts = (volts + channel.Offset) * channel.Scale;
    // Written so that a NaN (a broken scale) shows as the lower limit.
    if (!(volts >= channel.MinVoltage)) volts = channel.MinVoltage;
    if (volts > channel.MaxVoltage) volts = channel.MaxVoltage;
    return volts;
}

double Code24ToVolts(uint32_t code) {
    double volts = static_cast<double>(code & 0x7FFFFF) * 10 / 8388607;
    if ((code & 0x800000) != 0) volts -= 10.0;
    return volts;
}

double Code24ToChannelVolts(uint32_t code, const TChannelScale& channel) {
    double factor = channel.Gain >= 1 && channel.Gain <= 3 ? 1.0 / (1 << channel.Gain) : 1.0;
    double offset = 0.0;
    if (channel.Range == 0) {
        offset = 10.0;
        factor /= 2;
    }
    const auto raw = static_cast<float>(Code24ToVolts(code));
    return static_cast<float>((raw + offset) * factor);
}

}  // namespace orbentix::recording
