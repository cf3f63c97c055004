/*
 * Holds what drives the simulated inputs and works out a voltage when asked; nothing is sampled or
 * advanced in the background. The setters store D/A levels, wire offsets, fixed voltages and trims
 * under one mutex, and Voltage combines them for the moment it is given. The same moment therefore
 * gives the same result until a setter changes something.
 */
#include "sim/analog_inputs.h"

#include <cmath>
#include <numbers>

namespace orbentix::sim {

void AnalogInputs::SetDacOutput(int channel, double volts) {
    std::lock_guard lock(lock_);
    if (channel >= 0 && channel < static_cast<int>(dacOutputs_.size())) dacOutputs_[static_cast<std::size_t>(channel)] = volts;
}

double AnalogInputs::DacOutput(int channel) const {
    std::lock_guard lock(lock_);
    return channel >= 0 && channel < static_cast<int>(dacOutputs_.size()) ? dacOutputs_[static_cast<std::size_t>(channel)] : 0.0;
}

void AnalogInputs::SetWireOffsets(const std::array<double, 16>& volts) {
    std::lock_guard lock(lock_);
    wireOffsets_ = volts;
}

void AnalogInputs::SetInputVoltage(int input, double volts) {
    std::lock_guard lock(lock_);
    if (input >= 0 && input < Count) fixed_[static_cast<std::size_t>(input)] = volts;
}

void AnalogInputs::ClearInputVoltage(int input) {
    std::lock_guard lock(lock_);
    if (input >= 0 && input < Count) fixed_[static_cast<std::size_t>(input)].reset();
}

void AnalogInputs::SetTrims(const Trims& trims) {
    std::lock_guard lock(lock_);
    trims_ = trims;
}

double AnalogInputs::Voltage(int input, double seconds) const {
    if (input < 0 || input >= Count) return 0.0;
    std::lock_guard lock(lock_);
    const InputTrim& trim = trims_[static_cast<std::size_t>(input)];
    return ConnectorVoltage(input, seconds) * trim.gain + trim.offset;
}

// The mutex is not recursive, so this must not lock it again, and the index must already be
// checked. A fixed voltage wins over the D/A wire, and that over the test signals.
double AnalogInputs::ConnectorVoltage(int input, double seconds) const {
    if (const auto& fixed = fixed_[static_cast<std::size_t>(input)]) return *fixed;
    if (input < dacChannels_)
        return dacOutputs_[static_cast<std::size_t>(input)] + wireOffsets_[static_cast<std::size_t>(input)];
    switch (input % 3) {
        case 0: return (input - 8) / 2.0;
        case 1: return 5.0 * std::sin(2.0 * std::numbers::pi * (1.0 + input / 4.0) * seconds);
        default: {
            // At 3.5 s the phase is 0.75, which gives 4 V.
            const double phase = std::fmod(seconds, 2.0) / 2.0;
            return -8.0 + 16.0 * phase;
        }
    }
}

}  // namespace orbentix::sim
