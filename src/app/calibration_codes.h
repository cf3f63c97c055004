#pragma once
// How the calibration panels code their values: the stored bytes' encodings and the D/A trim
// register words of each converter chip (the library stores the trims).

#include <cstdint>
#include <optional>

// m is 256 or 512; h = m / 2.
int32_t EncodeTwos(int32_t v, int32_t m);
// Bits above h stay when bit h is clear (a stored 0x1234 decodes to itself).
int32_t DecodeTwos(int32_t b, int32_t m);
int32_t EncodeSignMagnitude(int32_t v);
int32_t DecodeSignMagnitude(int32_t b);

// What of a card's calibration the window lets the user trim, by front-end type: the input
// potentiometers 2 and 3 with the D/A trims, the D/A trims alone, or nothing.
enum class TCalibrationKind { None, Potentiometers, Trims };
TCalibrationKind CalibrationKindOf(int32_t cardType);

// Steps a trim value by one within its range; the value stays at a limit.
struct TTrimSetting;
void StepTrim(TTrimSetting& trim, bool up);

// The word a trim button writes to DAC0_3 for converter channel `channel`; none for chips
// without trims.
std::optional<uint32_t> DAGainTrimWord(uint8_t dacKind, int channel, int32_t gain);
std::optional<uint32_t> DAOffsetTrimWord(uint8_t dacKind, int channel, int32_t offset);
