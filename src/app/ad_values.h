#pragma once
// A/D codes as the window's edits show them: volts of a channel's code (16-bit offset binary,
// 24-bit two's complement) and their text.

#include <QString>
#include <cstdint>

struct sADCChannel;

// What an A/D edit shows for a code of a channel: volts with 4 decimals and a sign.
double CodeToVolts(uint32_t code, const sADCChannel& channel, float lsbCorrection);
// A 24-bit code (two's complement) in volts: 0x7FFFFF is +10 V, 0x800000 -10 V.
double Code24ToVolts(uint32_t code);
// A 24-bit card's code in volts with the channel's gain and range, as its stream shows them.
double Code24ToChannelVolts(uint32_t code, const sADCChannel& channel);
// Volts as the edits show them: 4 decimals in the user's locale, "+" before positive values.
QString VoltsText(double volts);
