#include "volts.h"

namespace orbentix::recording {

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
