#pragma once
// The simulated card's D/A converters: the chips behind DAC0_3, DAC4_7 and the two registers
// after them take the host's command words and drive their outputs, which the wiring feeds
// back to the analog inputs (sim/analog_inputs.h).
//
// Register DAC0_3 + g serves outputs 4g..4g+3 (one chip each; g = 2 and 3 only on the
// 16-output card). In a command word "ch" is bits 16..17 (output 4g + ch); bits not named are
// ignored.
//
//   BB7713, BB7734   ch in bits 22..23, code in bits 0..15. No trims.
//   AD5764           bits 19..21 select: 2 (0x10xxxx) code in bits 0..15,
//                    4 (0x20xxxx) gain trim, 6-bit two's complement in bits 0..5,
//                    5 (0x28xxxx) offset trim, 8-bit two's complement in bits 0..7.
//   BB8718           bits 19..20 select: 1 (0x08xxxx) code in bits 0..15,
//                    3 (0x18xxxx) gain trim, 16-bit two's complement in bits 0..15.
//                    The chip has no separate offset register: an offset word of the trim panel
//                    (0x08xxxx as well) lands in the code register.
//   BB8734           bits 16..23 all 0: the control word (bits 0..15), else bits 18..19 select:
//                    1 (0x04xxxx) code in bits 0..15,
//                    2 (0x08xxxx) offset trim, 9-bit two's complement in bits 0..8,
//                    3 (0x0Cxxxx) gain trim, 8-bit two's complement in bits 0..7.
//                    Control word: GAIN-0..3 (bits 2..5) give output 0..3 the +-10 V span when
//                    set, +-5 V when clear; PD-A (bit 12) and PD-B (bit 11) power down outputs
//                    0, 1 and 2, 3 (they sit at 0 V, their codes kept); RST (bit 13) puts all
//                    four codes back to the 0 V code. A/B, LD, GPIO-0/1 and DSDO are kept and
//                    change no output. At power-up the four GAIN bits are set.
//   PCM1798          the 24-bit card: two outputs with crossed data registers, DAC4_7 ->
//                    output 0 and DAC0_3 -> output 1, a 16-bit code in bits 0..15 read like
//                    the other chips' codes (the host's D/A codes are 16-bit on every card);
//                    bits 16..23 are ignored. No trims. PCM1798 (the mode register) bit 2
//                    enables the outputs: while it is clear both sit at 0 V, the codes
//                    written meanwhile kept. Bit 15 is kept and changes nothing.
//
// Voltage: 16-bit codes with 32767 at 0 V, v = span x (code - 32767) / 32767 (0 gives -10 V,
// 65534 +10 V), span 10 V. A gain trim step scales the output by 2^-16 (2^-19 on the BB8718),
// an offset trim step adds an eighth of a code step (10 V / 32767 / 8). At power-up every
// code is the 0 V code and every trim 0: 0 V out.
//
// The 24-bit card's reference potentiometer scales both outputs on top of that
// (sim/input_potentiometers.h owns the factor; it is 1 untrimmed and on every other card).

#include <array>
#include <cstdint>

#include "sim/analog_inputs.h"
#include "sim/card_profiles.h"

namespace orbentix::sim {

class DacConverters {
public:
    static constexpr int MaxOutputs = 16;
    static constexpr uint32_t ZeroCode = 32767;

    DacConverters(DacChip chip, int outputs, AnalogInputs& inputs);

    // Codes, trims and control words to their power-up state; every output to 0 V.
    void PowerUp();
    // After the host wrote a register (the value is already stored).
    void HostWrote(uint32_t reg, uint32_t value);
    // Every output's voltage times `scale` (the reference the chip runs from).
    void SetOutputScale(double scale);

private:
    struct Output {
        uint32_t code = 0;
        int gainTrim = 0;
        int offsetTrim = 0;
    };
    static constexpr int Groups = MaxOutputs / 4;

    void DecodeWord(int group, uint32_t word);
    void DecodeBB8734(int group, uint32_t word);
    void Update(int output);
    double Volts(int output) const;

    const DacChip chip_;
    const int outputs_;
    AnalogInputs& inputs_;
    std::array<Output, MaxOutputs> out_{};
    std::array<uint32_t, Groups> control_{};  // BB8734 control word per chip
    bool pcmEnabled_ = false;                // PCM1798 mode bit 2
    double outputScale_ = 1.0;
};

}  // namespace orbentix::sim
