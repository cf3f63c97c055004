#include "ad_values.h"

#include <QLocale>

#include "recording/volts.h"
#include "window_state.h"

namespace {

// The window's channel record as the shared conversions take it.
orbentix::recording::TChannelScale Scale(const sADCChannel& channel, float lsbCorrection = 0.0f) {
    return {.Gain = channel.Gain,
            .Range = channel.Range,
            .LsbVolts = channel.LSBVoltage,
            .Offset = channel.Offset,
            .Scale = channel.Scale,
            .MinVoltage = channel.MinVoltage,
            .MaxVoltage = channel.MaxVoltage,
            .LsbCorrection = lsbCorrection};
}

}  // namespace

double Code24ToVolts(uint32_t code) { return orbentix::recording::Code24ToVolts(code); }

double Code24ToChannelVolts(uint32_t code, const sADCChannel& channel) {
    return orbentix::recording::Code24ToChannelVolts(code, Scale(channel));
}

QString VoltsText(double volts) {
    const QString text = QLocale().toString(volts, 'f', 4);
    return volts >= 0 ? "+" + text : text;
}

double CodeToVolts(uint32_t code, const sADCChannel& channel, float lsbCorrection) {
    return orbentix::recording::CodeToVolts(code, Scale(channel, lsbCorrection));
}
