#pragma once
// The simulated card's input potentiometers: digital potentiometers that trim the input stage
// (and, on the 24-bit card, the D/A reference), written by the host.
//
//   SET_POTI   (wiper << 8) | value: wiper bits 8..9 (0..3), value bits 0..7 (0..255). The
//              card keeps four wipers; the register reads back the last word.
//   SET_POTI2  potentiometer 0 in bits 0..7, potentiometer 1 in bits 8..15, sign-magnitude:
//              bit 7 set is +(b & 0x7F), clear -(b & 0x7F).
//
// Potentiometer n is wiper (n + 2) mod 4. Its nominal value, where it trims nothing, is the
// card's factory byte of it (sim/card_profiles.h; for SET_POTI2 decoded as sign-magnitude):
// each step away scales by 2e-4 (gain) or shifts by 1 mV (offset). What a potentiometer trims:
//
//   Input offsets in SET_POTI2 (HasInputPotis: types 6, 7, 8, 12, 13, 16, 17): the card's A/D
//       inputs in two halves, the first AdChannelsOf / 2 and the rest. SET_POTI2 potentiometer
//       0 / 1 shifts half 0 / 1, wiper 0 / 1 scales half 0 / 1. Wipers 2 and 3 trim nothing.
//   24-bit card (type 15): wiper 1 scales inputs 0, 1 and wiper 3 inputs 2, 3; wiper 2 shifts
//       every input; wiper 0 scales both D/A outputs (sim/dac_converters.h). SET_POTI2 trims
//       nothing.
//   Other cards with A/D inputs: wiper 0 scales, wiper 1 shifts every input. Wipers 2, 3 and
//       SET_POTI2 trim nothing.
//   Cards without A/D inputs: nothing.
//
// The trim acts where the converter sees the voltage (sim/analog_inputs.h), so single
// conversions and the stream carry it alike, on a fixed voltage at the connector too.
// At power-up, before the boot sequence, every potentiometer sits at its nominal value.

#include <array>
#include <cstdint>

#include "sim/analog_inputs.h"
#include "sim/card_profiles.h"
#include "sim/dac_converters.h"

namespace orbentix::sim {

class InputPotentiometers {
public:
    static constexpr double GainPerStep = 2e-4;
    static constexpr double VoltsPerStep = 1e-3;

    InputPotentiometers(const SimCardProfile& profile, AnalogInputs& inputs, DacConverters& dac);

    // Every potentiometer to its nominal value.
    void PowerUp();
    // After the host wrote a register.
    void HostWrote(uint32_t reg, uint32_t value);

private:
    enum class Stage { None, Halves, Wide, Whole };
    void Apply();
    double Gain(int wiper) const;
    double Offset(int wiper) const;

    const Stage stage_;
    const int adInputs_;
    AnalogInputs& inputs_;
    DacConverters& dac_;
    std::array<int, 4> nominalWiper_{};
    std::array<int, 2> nominalPoti2_{};
    std::array<int, 4> wiper_{};
    std::array<int, 2> poti2_{};
};

}  // namespace orbentix::sim
