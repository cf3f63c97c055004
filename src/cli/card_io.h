#pragma once
// A card's analog inputs and outputs and its UART as the commands and the self-test use them:
// codes turned into volts by the window's rules, volts into D/A codes, texts through the UART.

#include <cstdint>
#include <string>

#include "cli_common.h"
#include "units/volts.h"

namespace orbentix::cli {

struct TReading {
    uint32_t Code = 0;
    double Volts = 0.0;  // at the input, as measured
    units::TRangeMark Mark = units::TRangeMark::InRange;
    double Low = -10.0, High = 10.0;  // the range asked
};
// What a reading's mark says, "" within the range: "below the range 0..+10 V", ...
std::string MarkText(const TReading& reading);

class TAnalogInputs {
public:
    // With `corrected` the card's stored step-size corrections apply, as the window shows volts.
    TAnalogInputs(const TOpenCard& card, bool corrected);
    // One conversion; throws CardFailed when it fails.
    TReading Read(int32_t channel, int32_t gain, int32_t range, int32_t mode) const;
    // Volts per code step of a channel at gain 0, bipolar: the input's resolution.
    double StepVolts(int32_t channel) const;
    // How a channel's codes become volts with the card's amplification as it stands (after the
    // conversion or the scan list that set it); throws CardFailed when the card cannot tell.
    units::TChannelScale Scale(int32_t channel, int32_t gain, int32_t range, int32_t mode) const;
    // The gain a conversion asks for: the dual-converter cards always take their plain span.
    int32_t CardGain(int32_t gain) const;

private:
    const TOpenCard& card_;
    float corrections_[ORBENTIX_LSB_CORRECTIONS] = {};
};

// The D/A codes of every card: 16 bits, 32767 at 0 V, 10 V / 32767 a step.
inline constexpr double OutputStepVolts = 10.0 / 32767;
uint32_t OutputCode(double volts);
double OutputVolts(uint32_t code);
// Sets the output; the code sent. Throws CardFailed when the card refuses.
uint32_t SetOutputVolts(const TOpenCard& card, int32_t channel, double volts);

// The UART, enabled for as long as this lives.
class TUartSession {
public:
    TUartSession(int32_t slot, uint32_t baud);
    ~TUartSession();
    TUartSession(const TUartSession&) = delete;
    TUartSession& operator=(const TUartSession&) = delete;
    uint32_t Baud() const { return baud_; }
    // Sends `text` on the loopback fixture and collects what comes back until `expected` bytes
    // arrived or the line stayed quiet for the time of a few bytes after the last one. At most
    // the receive buffer's 16 bytes go out ahead of what came back.
    std::string RoundTrip(const std::string& text, std::size_t expected);

private:
    int32_t slot_;
    uint32_t baud_;
};

}  // namespace orbentix::cli
