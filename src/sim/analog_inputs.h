#pragma once
// The simulated card's wiring: the voltage at each analog input.
//
// D/A output k is wired to input k (for the card's D/A channels); a faulty wire (sim/sim_faults.h)
// adds a fixed offset on the way. The other inputs carry test
// signals chosen by the input number: n % 3 == 0 a DC level of (n - 8) / 2 V, n % 3 == 1 a 5 V
// sine of 1 + n / 4 Hz, n % 3 == 2 a ramp from -8 V to +8 V every 2 s. A fixed voltage set on
// an input replaces whatever drives it (a reference source clipped on by the technician).
//
// Behind the connector the input stage trims every input (sim/input_potentiometers.h sets
// it): the converter sees volts x gain + offset. Untrimmed (gain 1, offset 0) that is the
// connector's voltage exactly.

#include <array>
#include <mutex>
#include <optional>

namespace orbentix::sim {

struct InputTrim {
    double gain = 1.0;
    double offset = 0.0;  // volts
};

class AnalogInputs {
public:
    static constexpr int Count = 32;
    using Trims = std::array<InputTrim, Count>;
    explicit AnalogInputs(int dacChannels) : dacChannels_(dacChannels) {}

    void SetDacOutput(int channel, double volts);
    double DacOutput(int channel) const;
    // Volts each D/A output's wire adds on the way to its input.
    void SetWireOffsets(const std::array<double, 16>& volts);
    void SetInputVoltage(int input, double volts);
    void ClearInputVoltage(int input);
    // The input stage's trim of every input, at once.
    void SetTrims(const Trims& trims);
    // Volts at an input as the converter sees them, at a moment (seconds on the platform clock).
    double Voltage(int input, double seconds) const;

private:
    double ConnectorVoltage(int input, double seconds) const;  // with lock_ held

    const int dacChannels_;
    mutable std::mutex lock_;
    std::array<double, 16> dacOutputs_{};
    std::array<double, 16> wireOffsets_{};
    std::array<std::optional<double>, Count> fixed_{};
    Trims trims_{};
};

}  // namespace orbentix::sim
