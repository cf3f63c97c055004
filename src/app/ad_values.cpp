#include "ad_values.h"

#include <QLocale>

#include "window_state.h"

double Code24ToVolts(uint32_t code) {
    double volts = static_cast<double>(code & 0x7FFFFF) * 10 / 8388607;
    if ((code & 0x800000) != 0) volts -= 10.0;
    return volts;
}

double Code24ToChannelVolts(uint32_t code, const sADCChannel& channel) {
    double factor = channel.Gain >= 1 && channel.Gain <= 3 ? 1.0 / (1 << channel.Gain) : 1.0;
    double offset = 0.0;
    if (channel.Range == 0) {
        offset = 10.0;
        factor /= 2;
    }
    const auto raw = static_cast<float>(Code24ToVolts(code));
    return static_cast<float>((raw + offset) * factor);
}

QString VoltsText(double volts) {
    const QString text = QLocale().toString(volts, 'f', 4);
    return volts >= 0 ? "+" + text : text;
}

double CodeToVolts(uint32_t code, const sADCChannel& channel, float lsbCorrection) {
    const double lsb = channel.LSBVoltage + static_cast<double>(lsbCorrection);
    double volts = static_cast<double>(code & 0xFFFFFF) * lsb - 32768 * lsb;
    volts = (volts + channel.Offset) * channel.Scale;
    if (!(volts >= channel.MinVoltage)) volts = channel.MinVoltage;
    if (volts > channel.MaxVoltage) volts = channel.MaxVoltage;
    return volts;
}
