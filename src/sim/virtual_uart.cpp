/*
 * Simulates a looped-back serial port without a timer of its own: elapsed time is caught up
 * whenever the host reads or writes. HostWrote and HostRead first call Advance, which moves
 * finished bytes to the receive FIFO and starts queued ones through StartNext, then act on the
 * register and refresh the status.
 */
#include "sim/virtual_uart.h"

#include <algorithm>

namespace orbentix::sim {

void VirtualUart::PowerUp(Registers& registers) {
    enabled_ = (registers[FRONTEND_CONFIG] & EnableBit) != 0;
    transmit_.clear();
    receive_.clear();
    onWire_ = false;
    counters_ = {};
    registers[UART_STATUS] = Status();
}

void VirtualUart::StartNext(const Registers& registers, double start) {
    if (transmit_.empty()) {
        onWire_ = false;
        return;
    }
    const uint32_t divisor = std::max<uint32_t>(registers[UART_BAUD_DIVISOR], 1);
    wireByte_ = transmit_.front();
    transmit_.pop_front();
    // A divisor of 4000 gives 10 x 4000 / 40 MHz = 1 ms per byte.
    wireEnd_ = start + BitsPerByte * static_cast<double>(divisor) / Clock;
    onWire_ = true;
}

void VirtualUart::Advance(const Registers& registers, double now) {
    while (onWire_ && wireEnd_ <= now) {
        if (!loopCut_) {
            if (receive_.size() < FifoBytes) receive_.push_back(wireByte_);
            else ++counters_.overruns;
        }
        // Starting from the old end time, not from now, keeps the timing independent of how often
        // the host looks. With 1 ms bytes queued from 0, a call at 2.5 ms delivers two and leaves
        // the third ending at 3 ms.
        StartNext(registers, wireEnd_);  // the next byte follows without a gap
    }
}

uint32_t VirtualUart::Status() const {
    const bool room = enabled_ && transmit_.size() < FifoBytes;  // a UART that is off takes nothing
    return (room ? TransmitRoom : 0) | (receive_.empty() ? 0 : ReceiveWaiting);
}

void VirtualUart::HostWrote(uint32_t reg, Registers& registers, double now) {
    // Bytes that finished before this write must arrive first, or switching off would discard them
    // too.
    Advance(registers, now);
    switch (reg) {
        case FRONTEND_CONFIG: {
            const bool on = (registers[reg] & EnableBit) != 0;
            if (enabled_ && !on) {
                transmit_.clear();
                onWire_ = false;
            }
            enabled_ = on;
            break;
        }
        case UART_TX:
            if (!enabled_ || transmit_.size() >= FifoBytes) {
                ++counters_.droppedTransmits;
                break;
            }
            transmit_.push_back(static_cast<uint8_t>(registers[reg]));
            if (!onWire_) StartNext(registers, now);
            break;
        default:
            break;
    }
    registers[UART_STATUS] = Status();
}

uint32_t VirtualUart::HostRead(uint32_t reg, Registers& registers, double now) {
    Advance(registers, now);
    if (reg == UART_RX && !receive_.empty()) {
        registers[UART_RX] = receive_.front();
        receive_.pop_front();
    }
    registers[UART_STATUS] = Status();
    return registers[reg];
}

}  // namespace orbentix::sim
