/*
 * Turns converter codes into volts and volts into output codes, and sends text through a card's
 * UART and collects what comes back. A conversion goes to the driver with the gain its card type
 * takes; the code is then put on the channel's scale, which gives the volts, the limits and the
 * range mark that MarkText puts into words. A UART session keeps the UART switched on from its
 * constructor to its destructor, and RoundTrip writes and reads in turns in between.
 */
#include "card_io.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace orbentix::cli {

namespace {

// The most bytes RoundTrip lets be written but not yet read back.
constexpr std::size_t UartFifoBytes = 16;

}  // namespace

// The corrections are fetched once and then serve Scale and StepVolts; bench passes false and
// measures without them.
TAnalogInputs::TAnalogInputs(const TOpenCard& card, bool corrected) : card_(card) {
    if (corrected && card.Board().HasCalibrationData) GetLsbCorrection(card.Slot(), corrections_);
}

std::string MarkText(const TReading& reading) {
    char range[64];
    std::snprintf(range, sizeof range, "the range %+.2f..%+.2f V", reading.Low, reading.High);
    switch (reading.Mark) {
        case units::TRangeMark::InRange: return "";
        case units::TRangeMark::Below: return std::string("below ") + range;
        case units::TRangeMark::Above: return std::string("above ") + range;
        case units::TRangeMark::OverRange: return "over range: the input is beyond the converter at this gain";
    }
    return "";
}

// Read and Scale both pass the gain through here, so the conversion and the gain factor belong to
// the same setting: on type 16 a gain of 0 or 3 goes out as 1. StandardChannelScale still gets the
// caller's own gain.
int32_t TAnalogInputs::CardGain(int32_t gain) const {
    const int32_t type = card_.Board().CardType;
    return type == 16 || type == 17 ? 1 : gain;  // the plain span of the dual converters
}

units::TChannelScale TAnalogInputs::Scale(int32_t channel, int32_t gain, int32_t range, int32_t mode) const {
    // Channels beyond the corrections' 16 take none.
    const float correction = channel < ORBENTIX_LSB_CORRECTIONS ? corrections_[channel] : 0.0f;
    double factor = 1.0;
    Check(GetChannelGainFactor(card_.Slot(), channel, CardGain(gain), &factor),
          "the card cannot tell the gain of channel " + std::to_string(channel));
    return units::StandardChannelScale(card_.Board().CardType, channel, gain, range, mode, factor, correction);
}

TReading TAnalogInputs::Read(int32_t channel, int32_t gain, int32_t range, int32_t mode) const {
    TReading reading;
    Check(ConvertAnalogSingle(card_.Slot(), static_cast<uint32_t>(channel), CardGain(gain), range, 0, mode, &reading.Code),
          "channel " + std::to_string(channel) + " cannot be converted");
    // After the conversion: it may have switched its channel's gain group.
    const units::TChannelScale scale = Scale(channel, gain, range, mode);
    reading.Volts = units::ChannelVolts(reading.Code, scale, card_.Board().Is24BitCard);
    reading.Mark = units::RangeMarkOf(reading.Code, reading.Volts, scale, card_.Board().Is24BitCard);
    reading.Low = scale.MinVoltage;
    reading.High = scale.MaxVoltage;
    return reading;
}

// The size of one code step without asking the card: the gain factor is taken as 1. A 24-bit card
// gives 20 / 16777216, about 1.19 µV; otherwise the correction is added to the step and the sign
// dropped.
double TAnalogInputs::StepVolts(int32_t channel) const {
    if (card_.Board().Is24BitCard) return 20.0 / (1 << 24);
    const units::TChannelScale scale = units::StandardChannelScale(card_.Board().CardType, channel, 0, 1, 0, 1.0,
                                                                           channel < ORBENTIX_LSB_CORRECTIONS ? corrections_[channel] : 0.0f);
    return std::abs(scale.LsbVolts + static_cast<double>(scale.LsbCorrection));
}

uint32_t OutputCode(double volts) { return units::OutputCodeForVolts(volts); }

// Code 32767 is 0 V. The cast comes before the subtraction, as unsigned codes below it would wrap:
// 32766 gives minus one step.
double OutputVolts(uint32_t code) { return (static_cast<double>(code) - 32767) * OutputStepVolts; }

uint32_t SetOutputVolts(const TOpenCard& card, int32_t channel, double volts) {
    const uint32_t code = OutputCode(volts);
    Check(SetAnalogOutput(card.Slot(), channel, code), "D/A output " + std::to_string(channel) + " cannot be set");
    return code;
}

TUartSession::TUartSession(int32_t slot, uint32_t baud) : slot_(slot), baud_(baud) {
    Check(VuartEnable(slot, 0), "the UART cannot be switched on");
    // The rate goes in by pointer, so `baud_` may come back changed; the messages below name the
    // rate asked for, `baud`.
    const int32_t status = VuartSetBaudRate(slot, 0, &baud_);
    if (status != ORBENTIX_OK) {
        // The destructor does not run when a constructor throws, so the UART is switched off by
        // hand here.
        VuartDisable(slot, 0);
        if (status == ORBENTIX_ERR_ARGUMENT)
            throw TCliError(UsageError, "--baud " + std::to_string(baud) + ": the card's UART cannot run at that rate");
        Check(status, "the UART cannot run at " + std::to_string(baud) + " baud");
    }
}

TUartSession::~TUartSession() { VuartDisable(slot_, 0); }

// May return less than `expected`, when the line falls quiet, or more, as a read takes up to 64
// bytes.
std::string TUartSession::RoundTrip(const std::string& text, std::size_t expected) {
    using Clock = std::chrono::steady_clock;
    // A byte is ten bit times on the wire; the line counts as quiet after eight bytes' time.
    const auto byteTime = std::chrono::duration<double>(10.0 / baud_);
    // At 9600 baud a byte takes 1.04 ms, so quiet means 8.3 + 50 = 58.3 ms without movement. At
    // high rates the fixed 50 ms is nearly all of it.
    const auto quiet = std::chrono::duration_cast<Clock::duration>(byteTime * 8) + std::chrono::milliseconds(50);
    std::string received;
    std::size_t sent = 0;
    auto lastActivity = Clock::now();
    while (received.size() < expected || sent < text.size()) {
        bool moved = false;
        // No more bytes ahead of what came back than the receive buffer holds: on the loopback
        // a faster UART than this loop polls could otherwise overrun it.
        const std::size_t ahead = sent - std::min(sent, received.size());
        // With 16 bytes sent and 5 back, 11 are ahead and up to 5 more may go. If nothing comes
        // back, writing stops at 16 bytes and the quiet time ends the loop.
        if (sent < text.size() && ahead < UartFifoBytes) {
            auto count = static_cast<int32_t>(std::min(text.size() - sent, UartFifoBytes - ahead));
            Check(VuartWrite(slot_, 0, reinterpret_cast<const uint8_t*>(text.data() + sent), &count),
                  "the UART does not take the text");
            // `count` now holds what the driver took, which may be less than offered; the rest
            // goes out on a later pass.
            sent += static_cast<std::size_t>(count);
            moved = count > 0;
        }
        uint8_t buffer[64];
        int32_t count = sizeof buffer;
        Check(VuartRead(slot_, 0, buffer, &count), "the UART cannot be read");
        if (count > 0) {
            received.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(count));
            moved = true;
        }
        const auto now = Clock::now();
        if (moved) {
            lastActivity = now;
        } else if (now - lastActivity > quiet) {
            break;
        } else {
            // Sleeps only when nothing moved either way, for one byte's time, so a byte can arrive
            // before the next poll.
            std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(byteTime));
        }
    }
    return received;
}

}  // namespace orbentix::cli
