#pragma once
// The simulated card's virtual UART, a serial port in the card's logic:
//
//   FRONTEND_CONFIG     bit 12: the UART runs. Switching it off cuts the byte on the wire
//                       and empties the transmit FIFO; received bytes stay readable.
//   UART_RX             a read takes the oldest received byte (low 8 bits); with none
//                       waiting it reads the last byte taken again.
//   UART_TX             a write queues the low 8 bits for sending; dropped (and counted)
//                       while the UART is off or the transmit FIFO is full.
//   UART_BAUD_DIVISOR   bit time = divisor / 40 MHz (0 counts as 1); read when a byte
//                       starts on the wire.
//   UART_STATUS         bit 0: the UART runs and its transmit FIFO has room; bit 2: a
//                       received byte waits.
//
// Transmit FIFO and receive FIFO hold 16 bytes each. A byte takes 10 bit times on the wire
// (start bit, 8 data bits, stop bit); bytes leave back to back. The transmit line is looped back
// to the receive line: a byte that has left the wire waits in the receive FIFO, and one arriving
// at a full receive FIFO is lost (counted as an overrun); a cut loop (sim/sim_faults.h) lets the
// bytes leave and none arrive. Time is the platform clock, read when
// the host touches a UART register.

#include <array>
#include <cstdint>
#include <deque>

#include "sim/card_profiles.h"

namespace orbentix::sim {

class VirtualUart {
public:
    using Registers = std::array<uint32_t, RegisterCount>;
    static constexpr uint32_t EnableBit = 0x1000;
    static constexpr uint32_t TransmitRoom = 0x1;
    static constexpr uint32_t ReceiveWaiting = 0x4;
    static constexpr std::size_t FifoBytes = 16;
    static constexpr double Clock = 40e6;  // Hz
    static constexpr int BitsPerByte = 10;

    struct Counters {
        uint64_t overruns = 0;         // received bytes lost to a full receive FIFO
        uint64_t droppedTransmits = 0;  // bytes written while off or with the transmit FIFO full
    };

    static bool IsUartRegister(uint32_t reg) {
        return reg == FRONTEND_CONFIG || (reg >= UART_RX && reg <= UART_STATUS);
    }

    // FIFOs empty, line idle, counters 0; `registers` at their power-up values (the status
    // register follows).
    void PowerUp(Registers& registers);
    // After the host wrote a UART register (the value is already stored), at `now` seconds.
    void HostWrote(uint32_t reg, Registers& registers, double now);
    // What a host read of a UART register sees at `now`; the register follows.
    uint32_t HostRead(uint32_t reg, Registers& registers, double now);
    Counters Count() const { return counters_; }
    // The transmit line cut from the receive line (kept over a power-up: it is the wiring).
    void CutLoop(bool cut) { loopCut_ = cut; }

private:
    // Moves the bytes whose last bit has gone by `now` from the wire to the receive FIFO.
    void Advance(const Registers& registers, double now);
    void StartNext(const Registers& registers, double start);
    uint32_t Status() const;

    bool enabled_ = false;
    std::deque<uint8_t> transmit_;
    std::deque<uint8_t> receive_;
    bool onWire_ = false;
    uint8_t wireByte_ = 0;
    double wireEnd_ = 0.0;
    Counters counters_;
    bool loopCut_ = false;
};

}  // namespace orbentix::sim
