#pragma once
// A/D codes as the window's edits show them: volts at the input of a channel's code (16-bit
// offset binary, 24-bit two's complement), their text, and a value outside the channel's range
// marked as such.

#include <QLocale>
#include <QString>
#include <cstdint>

#include "units/volts.h"

class QLineEdit;
struct sADCChannel;
struct TBoardInfo;

// What an A/D edit shows for a code of a channel: volts with 4 decimals and a sign.
double CodeToVolts(uint32_t code, const sADCChannel& channel, float lsbCorrection);
// A 24-bit code (two's complement) in volts: 0x7FFFFF is +10 V, 0x800000 -10 V.
double Code24ToVolts(uint32_t code);
// A 24-bit card's code in volts with the channel's scale, as its stream shows them.
double Code24ToChannelVolts(uint32_t code, const sADCChannel& channel);
// Where a channel's value stands against its range (units/volts.h).
orbentix::units::TRangeMark RangeMarkOf(uint32_t code, double volts, const sADCChannel& channel, bool is24BitCard);
// Volts as the edits show them: 4 decimals in the user's locale, "+" before positive values.
QString VoltsText(double volts, const QLocale& locale = QLocale());

// A channel's conversion fields for the card as it stands: its type's span, the limits of its
// range, and how many times the card amplifies its input (asked of the card: a grouped-gain
// card switches whole groups, whatever one channel asked).
void ApplyCardScale(sADCChannel& channel, const TBoardInfo& board, int32_t slot, int32_t index);

// An edit showing a value: its volts as measured, and outside the channel's range in red with
// the reason as its tooltip.
void ShowVolts(QLineEdit* edit, double volts, orbentix::units::TRangeMark mark, const sADCChannel& channel);
// An edit showing no reading (`text` such as "-" or "Fehler"), `why` as its tooltip.
void ShowNoReading(QLineEdit* edit, const QString& text, const QString& why);
