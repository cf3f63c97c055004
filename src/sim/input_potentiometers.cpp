/*
 * Turns the host's potentiometer words into a gain and an offset for each A/D input and, on the
 * 24-bit card, a scale for the D/A outputs. The constructor takes the nominal positions from the
 * factory image, HostWrote moves the current ones, and Apply works out every trim from the
 * difference. PowerUp has to run before the first HostWrote, because until then the current
 * positions are 0 and not nominal.
 */
#include "sim/input_potentiometers.h"

namespace orbentix::sim {

namespace {

// 0x85 gives +5 and 0x05 gives -5; 0x80 and 0x00 both give 0.
int SignMagnitude(uint32_t byte) {
    const int magnitude = static_cast<int>(byte & 0x7F);
    return (byte & 0x80) != 0 ? magnitude : -magnitude;
}

}  // namespace

InputPotentiometers::InputPotentiometers(const SimCardProfile& profile, AnalogInputs& inputs, DacConverters& dac)
    : stage_(AdChannelsOf(profile.frontendType) == 0 ? Stage::None
             : HasInputPotis(profile.frontendType)   ? Stage::Halves
             : profile.frontendType == 15            ? Stage::Wide
                                                     : Stage::Whole),
      adInputs_(AdChannelsOf(profile.frontendType)),
      inputs_(inputs),
      dac_(dac) {
    const std::array<uint8_t, 4> factory = FactoryPotentiometers(profile);
    // Wipers 0, 1, 2, 3 take factory bytes 2, 3, 0, 1.
    for (std::size_t w = 0; w < 4; ++w) nominalWiper_[w] = factory[(w + 2) % 4];
    for (std::size_t n = 0; n < 2; ++n) nominalPoti2_[n] = SignMagnitude(factory[n]);
}

void InputPotentiometers::PowerUp() {
    wiper_ = nominalWiper_;
    poti2_ = nominalPoti2_;
    Apply();
}

void InputPotentiometers::HostWrote(uint32_t reg, uint32_t value) {
    if (reg == SET_POTI) {
        // 0x1A0 sets wiper 1 to 160. The mask keeps the index within the four wipers.
        wiper_[value >> 8 & 3] = static_cast<int>(value & 0xFF);
    } else if (reg == SET_POTI2) {
        poti2_[0] = SignMagnitude(value & 0xFF);
        poti2_[1] = SignMagnitude(value >> 8 & 0xFF);
    } else {
        return;
    }
    Apply();
}

// At the nominal value these are exactly 1 and 0, so an untrimmed card reads as the connector.
double InputPotentiometers::Gain(int wiper) const {
    const auto w = static_cast<std::size_t>(wiper);
    // Ten steps above nominal give 1 + 10 x 2e-4 = 1.002.
    return 1.0 + (wiper_[w] - nominalWiper_[w]) * GainPerStep;
}

double InputPotentiometers::Offset(int wiper) const {
    const auto w = static_cast<std::size_t>(wiper);
    return (wiper_[w] - nominalWiper_[w]) * VoltsPerStep;
}

void InputPotentiometers::Apply() {
    if (stage_ == Stage::None) return;
    AnalogInputs::Trims trims{};
    for (int input = 0; input < adInputs_ && input < AnalogInputs::Count; ++input) {
        InputTrim& trim = trims[static_cast<std::size_t>(input)];
        switch (stage_) {
            case Stage::Halves: {
                // With 16 inputs, 0 to 7 belong to half 0 and 8 to 15 to half 1.
                const int half = input < adInputs_ / 2 ? 0 : 1;
                const auto h = static_cast<std::size_t>(half);
                trim = {Gain(half), (poti2_[h] - nominalPoti2_[h]) * VoltsPerStep};
                break;
            }
            case Stage::Wide: trim = {Gain(input < 2 ? 1 : 3), Offset(2)}; break;
            default: trim = {Gain(0), Offset(1)}; break;
        }
    }
    inputs_.SetTrims(trims);
    if (stage_ == Stage::Wide) dac_.SetOutputScale(Gain(0));
}

}  // namespace orbentix::sim
