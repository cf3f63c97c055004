/*
 * Turns the register words a host writes for the card's D/A chips into output voltages and passes
 * them to the analog inputs. HostWrote sorts a write by chip and register, the decoding methods
 * change a stored code, trim or control word, and Volts works the voltage out of that state. Each
 * path that changes the state ends in Update, the one place that tells the inputs about a new
 * voltage.
 */
#include "sim/dac_converters.h"

#include <algorithm>

namespace orbentix::sim {

namespace {

constexpr double Span = 10.0;
// An eighth of a code step: 10 V / 32767 / 8 is about 38 microvolts.
constexpr double OffsetStep = Span / DacConverters::ZeroCode / 8.0;
constexpr uint32_t Bb8734GainBits = 0x3C;  // GAIN-0..3
constexpr uint32_t Bb8734PowerDownA = 1u << 12;
constexpr uint32_t Bb8734PowerDownB = 1u << 11;
constexpr uint32_t Bb8734Reset = 1u << 13;
constexpr uint32_t PcmEnable = 0x4;

// A two's-complement field of `bits` bits.
int Signed(uint32_t word, int bits) {
    const uint32_t field = word & ((1u << bits) - 1);
    // For 6 bits, 0x3F has its sign bit set and gives 63 - 64 = -1, while 0x1F stays 31.
    return (field & 1u << (bits - 1)) != 0 ? static_cast<int>(field) - (1 << bits) : static_cast<int>(field);
}

}  // namespace

DacConverters::DacConverters(DacChip chip, int outputs, AnalogInputs& inputs)
    : chip_(chip), outputs_(std::clamp(outputs, 0, MaxOutputs)), inputs_(inputs) {}

void DacConverters::PowerUp() {
    out_.fill(Output{ZeroCode, 0, 0});
    control_.fill(Bb8734GainBits);
    pcmEnabled_ = false;
    // outputScale_ is not reset here. With every code at 0 V and no trims the result is 0 V at
    // whatever scale.
    for (int k = 0; k < outputs_; ++k) Update(k);
}

void DacConverters::HostWrote(uint32_t reg, uint32_t value) {
    if (chip_ == DacChip::None) return;
    if (chip_ == DacChip::PCM1798) {
        if (reg == PCM1798) {
            pcmEnabled_ = (value & PcmEnable) != 0;
            // The mode bit acts on both outputs, so codes written while they were disabled show up
            // now.
            for (int k = 0; k < outputs_; ++k) Update(k);
        } else if (reg == DAC0_3 || reg == DAC4_7) {
            const int output = reg == DAC4_7 ? 0 : 1;  // crossed on this card
            if (output >= outputs_) return;
            out_[static_cast<std::size_t>(output)].code = value & 0xFFFF;
            Update(output);
        }
        return;
    }
    // The lower bound is tested first because the subtraction below is unsigned.
    if (reg < DAC0_3 || reg >= DAC0_3 + Groups) return;
    const int group = static_cast<int>(reg - DAC0_3);
    // With 8 outputs, group 1 passes (4 < 8) and group 2 is dropped (8 >= 8).
    if (4 * group >= outputs_) return;  // no chip fitted behind this register
    DecodeWord(group, value);
}

void DacConverters::DecodeWord(int group, uint32_t word) {
    const int output = 4 * group + static_cast<int>(word >> 16 & 3);
    Output& o = out_[static_cast<std::size_t>(output)];
    switch (chip_) {
        case DacChip::BB7713:
        case DacChip::BB7734: {
            // These chips carry the channel in other bits than the rest, so this case updates its
            // own target and returns before the shared Update.
            const int target = 4 * group + static_cast<int>(word >> 22 & 3);
            out_[static_cast<std::size_t>(target)].code = word & 0xFFFF;
            Update(target);
            return;
        }
        case DacChip::AD5764:
            switch (word >> 19 & 7) {
                case 2: o.code = word & 0xFFFF; break;
                case 4: o.gainTrim = Signed(word, 6); break;
                case 5: o.offsetTrim = Signed(word, 8); break;
                default: return;
            }
            break;
        case DacChip::BB8718:
            switch (word >> 19 & 3) {
                case 1: o.code = word & 0xFFFF; break;
                case 3: o.gainTrim = Signed(word, 16); break;
                default: return;
            }
            break;
        case DacChip::BB8734:
            DecodeBB8734(group, word);
            return;
        default:
            return;
    }
    Update(output);
}

void DacConverters::DecodeBB8734(int group, uint32_t word) {
    if ((word & 0xFF0000) == 0) {
        control_[static_cast<std::size_t>(group)] = word & 0xFFFF;
        // Reset acts once, as the word arrives: Volts does not look at the stored bit, so codes
        // written afterwards take effect. The trims survive it.
        if ((word & Bb8734Reset) != 0)
            for (int sub = 0; sub < 4; ++sub) out_[static_cast<std::size_t>(4 * group + sub)].code = ZeroCode;
        for (int sub = 0; sub < 4; ++sub) Update(4 * group + sub);
        return;
    }
    const int output = 4 * group + static_cast<int>(word >> 16 & 3);
    Output& o = out_[static_cast<std::size_t>(output)];
    switch (word >> 18 & 3) {
        case 1: o.code = word & 0xFFFF; break;
        case 2: o.offsetTrim = Signed(word, 9); break;
        case 3: o.gainTrim = Signed(word, 8); break;
        default: return;  // select 0 with a channel set names no register
    }
    Update(output);
}

double DacConverters::Volts(int output) const {
    const Output& o = out_[static_cast<std::size_t>(output)];
    if (chip_ == DacChip::PCM1798 && !pcmEnabled_) return 0.0;
    double span = Span;
    double gainStep = 1.0 / 65536.0;
    if (chip_ == DacChip::BB8718) gainStep = 1.0 / 524288.0;
    if (chip_ == DacChip::BB8734) {
        const uint32_t control = control_[static_cast<std::size_t>(output / 4)];
        const int sub = output % 4;
        const uint32_t powerDown = sub < 2 ? Bb8734PowerDownA : Bb8734PowerDownB;
        if ((control & powerDown) != 0) return 0.0;
        // Output 0 of the chip tests bit 2 and output 3 tests bit 5.
        if ((control >> (2 + sub) & 1) == 0) span = Span / 2;
    }
    // The code becomes a double before the subtraction, otherwise codes below 32767 would wrap as
    // unsigned numbers.
    const double ideal = span * (static_cast<double>(o.code) - ZeroCode) / ZeroCode;
    // The offset is added after the gain, so it shifts each code equally. A gain trim of 31 at
    // 2^-16 a step adds about 4.7 mV at 10 V.
    return (ideal * (1.0 + o.gainTrim * gainStep) + o.offsetTrim * OffsetStep) * outputScale_;
}

void DacConverters::SetOutputScale(double scale) {
    outputScale_ = scale;
    for (int k = 0; k < outputs_; ++k) Update(k);
}

void DacConverters::Update(int output) {
    // A command word can name a channel of a partly used chip; its state is kept in out_, but no
    // input hears of it.
    if (output < outputs_) inputs_.SetDacOutput(output, Volts(output));
}

}  // namespace orbentix::sim
