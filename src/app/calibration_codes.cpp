/*
 * Codes signed trim values as bit fields and back, and composes the D/A trim register words from a
 * chip's prefix, the converter number and the masked value. The masks keep a value out of the
 * converter number, which starts at bit 16. A chip kind without trims yields no word, so callers
 * have to test the optional.
 */
#include "calibration_codes.h"

#include "channel_records.h"
#include "level1/level1.h"

// -3 with m = 256 becomes 253; v has to lie in -m/2..m/2-1 to decode to itself.
int32_t EncodeTwos(int32_t v, int32_t m) { return v < 0 ? v + m : v; }

int32_t DecodeTwos(int32_t b, int32_t m) {
    const int32_t h = m / 2;
    // 253 with m = 256: bit 128 is set, the lower bits give 125, and 125 - 128 is -3.
    return (b & h) == h ? (b & (h - 1)) - h : b;
}

// Bit 7 set means not negative: 5 becomes 0x85, -5 becomes 0x05 and 0 becomes 0x80.
int32_t EncodeSignMagnitude(int32_t v) { return v >= 0 ? (v & 0x7F) | 0x80 : -v & 0x7F; }

int32_t DecodeSignMagnitude(int32_t b) { return (b & 0x80) != 0 ? b & 0x7F : -(b & 0x7F); }

TCalibrationKind CalibrationKindOf(int32_t cardType) {
    const int32_t t = cardType;
    if (t == 1 || t == 2 || t == 3 || t == 10) return TCalibrationKind::Potentiometers;
    if ((t >= 4 && t <= 8) || (t >= 12 && t <= 17) || t == 23) return TCalibrationKind::Trims;
    return TCalibrationKind::None;
}

void StepTrim(TTrimSetting& trim, bool up) {
    if (up && trim.Current < trim.Upper) ++trim.Current;
    if (!up && trim.Lower < trim.Current) --trim.Current;
}

namespace {
uint32_t Word(uint32_t prefix, int channel, uint32_t value) {
    return prefix | static_cast<uint32_t>(channel) << 16 | value;
}
}  // namespace

std::optional<uint32_t> DAGainTrimWord(uint8_t dacKind, int channel, int32_t gain) {
    const auto g = static_cast<uint32_t>(gain);
    switch (dacKind) {
        case ORBENTIX_DAC_AD5764: return Word(0x200000, channel, g & 0x3F);
        case ORBENTIX_DAC_BB8718: return Word(0x180000, channel, g & 0xFFFF);
        case ORBENTIX_DAC_BB8734: return Word(0x0C0000, channel, static_cast<uint32_t>(EncodeTwos(gain, 256)) & 0xFF);
        default: return std::nullopt;
    }
}

std::optional<uint32_t> DAOffsetTrimWord(uint8_t dacKind, int channel, int32_t offset) {
    const auto o = static_cast<uint32_t>(offset);
    switch (dacKind) {
        case ORBENTIX_DAC_AD5764: return Word(0x280000, channel, o & 0xFF);
        case ORBENTIX_DAC_BB8718: return Word(0x080000, channel, o & 0xFFFF);
        // Converter 2 with offset -1: 0x080000 | 0x020000 | 0x1FF gives 0x0A01FF.
        case ORBENTIX_DAC_BB8734: return Word(0x080000, channel, static_cast<uint32_t>(EncodeTwos(offset, 512)) & 0x1FF);
        default: return std::nullopt;
    }
}
