/*
 * Turns raw A/D codes into volts and shows them, or the lack of a reading, in line edits. The
 * channel conversions repack the window's record as the scale orbentix::units takes, so the
 * arithmetic lives there alone. ApplyCardScale fills the record fields those conversions read, so
 * it has to run after a change of gain or range and before codes are converted with that record.
 * Both Show functions set text, colour and tooltip on each call, so an edit keeps nothing of its
 * previous state.
 */
#include "ad_values.h"

#include <QLineEdit>
#include <QLocale>

#include "level1/level1.h"
#include "channel_records.h"

namespace {

using orbentix::units::TRangeMark;

// The window's channel record as the shared conversions take it.
orbentix::units::TChannelScale Scale(const sADCChannel& channel, float lsbCorrection = 0.0f) {
    // Only CodeToVolts hands in a correction; the 24-bit conversion and the range mark work with
    // 0.
    return {.Gain = channel.Gain,
            .Range = channel.Range,
            .LsbVolts = channel.LSBVoltage,
            .Offset = channel.Offset,
            .Scale = channel.Scale,
            .MinVoltage = channel.MinVoltage,
            .MaxVoltage = channel.MaxVoltage,
            .LsbCorrection = lsbCorrection};
}

void Mark(QLineEdit* edit, bool marked, const QString& why) {
    // An empty style sheet takes the red away again and gives the edit its inherited look.
    edit->setStyleSheet(marked ? "QLineEdit { color: #C00000; }" : QString());
    edit->setToolTip(why);
}

}  // namespace

double Code24ToVolts(uint32_t code) { return orbentix::units::Code24ToVolts(code); }

double Code24ToChannelVolts(uint32_t code, const sADCChannel& channel) {
    return orbentix::units::Code24ToChannelVolts(code, Scale(channel));
}

TRangeMark RangeMarkOf(uint32_t code, double volts, const sADCChannel& channel, bool is24BitCard) {
    return orbentix::units::RangeMarkOf(code, volts, Scale(channel), is24BitCard);
}

QString VoltsText(double volts, const QLocale& locale) {
    const QString text = locale.toString(volts, 'f', 4);
    // The locale writes the minus itself, so only the plus is added; zero gets one too, as
    // "+0.0000" where the point is the decimal sign.
    return volts >= 0 ? "+" + text : text;
}

double CodeToVolts(uint32_t code, const sADCChannel& channel, float lsbCorrection) {
    return orbentix::units::CodeToVolts(code, Scale(channel, lsbCorrection));
}

void ApplyCardScale(sADCChannel& channel, const TBoardInfo& board, int32_t slot, int32_t index) {
    // Card types 16 and 17 are asked for the factor of gain 1, whatever gain the channel holds.
    const bool spanCard = board.CardType == 16 || board.CardType == 17;
    double factor = 1.0;
    // A card that cannot tell (gone) converts nothing either; its edits say so.
    if (GetChannelGainFactor(slot, index, spanCard ? 1 : channel.Gain, &factor) != ORBENTIX_OK) factor = 1.0;
    const auto scale = orbentix::units::StandardChannelScale(board.CardType, index, channel.Gain, channel.Range, 0, factor);
    // Gain is taken back from the result too, so the record holds the gain its scale was computed
    // for; Range stays as it was.
    channel.Gain = scale.Gain;
    channel.LSBVoltage = scale.LsbVolts;
    channel.Offset = scale.Offset;
    channel.Scale = scale.Scale;
    channel.MinVoltage = scale.MinVoltage;
    channel.MaxVoltage = scale.MaxVoltage;
}

void ShowVolts(QLineEdit* edit, double volts, TRangeMark mark, const sADCChannel& channel) {
    edit->setText(VoltsText(volts));
    const QString range = QString("%1..%2 V").arg(VoltsText(channel.MinVoltage), VoltsText(channel.MaxVoltage));
    switch (mark) {
        case TRangeMark::InRange: Mark(edit, false, QString()); break;
        case TRangeMark::Below: Mark(edit, true, "Unter dem Bereich " + range); break;
        case TRangeMark::Above: Mark(edit, true, QString("Über dem Bereich ") + range); break;
        case TRangeMark::OverRange:
            Mark(edit, true, "Übersteuert: der Eingang liegt jenseits dessen, was der Wandler bei dieser "
                             "Verstärkung misst; der Wert ist dessen Ende");
            break;
    }
}

void ShowNoReading(QLineEdit* edit, const QString& text, const QString& why) {
    edit->setText(text);
    // The reason doubles as the switch: with an empty `why` the text appears in the normal colour
    // and without a tooltip.
    Mark(edit, !why.isEmpty(), why);
}
