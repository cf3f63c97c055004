// The card's virtual UART: a serial port in the card's logic, reached through five registers.

#include "io/virtual_uart.h"

#include "card/register_map.h"
#include "card/register_access.h"
#include "driver/command_exchange.h"
#include "types/level1_types.h"

using namespace orbentix::card;

namespace {

// Switches the UART on and off through one bit of FRONTEND_CONFIG, sets its rate through a
// divisor, and moves bytes by polling UART_STATUS. The slot is checked before the port and the
// other arguments, so a closed slot gives ORBENTIX_ERR_NOT_OPEN whatever else is passed. Transfers
// do not wait: they stop as soon as the status bit clears and report through count how many bytes
// moved. No state is kept here between calls.
constexpr uint32_t UartEnableBit = 0x1000;     // FRONTEND_CONFIG
constexpr uint32_t TransmitReady = 0x1;        // UART_STATUS: a byte to send is accepted
constexpr uint32_t ReceiveWaiting = 0x4;       // UART_STATUS: a received byte waits
constexpr uint32_t DivisorClock = 50000000;    // the divisor is computed from this clock...
constexpr uint32_t UartClock = 40000000;       // ...while the card's UART runs from this one
constexpr uint32_t MinBaud = 2400;
constexpr uint32_t MaxBaud = 230400;

// -1 or -2 when the call cannot reach the UART, else 0.
int32_t CheckPort(int32_t slot, int32_t port) {
    if (!orbentix::driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    return port == 0 ? ORBENTIX_OK : ORBENTIX_ERR_ARGUMENT;
}

int32_t SwitchUart(int32_t slot, int32_t port, bool on) {
    if (const int32_t status = CheckPort(slot, port); status != ORBENTIX_OK) return status;
    uint32_t config = 0;
    if (ReadRegister(slot, FRONTEND_CONFIG, &config) != ORBENTIX_OK) return ORBENTIX_ERR_TRANSFER;
    if (((config & UartEnableBit) != 0) == on) return ORBENTIX_ERR_TRANSFER;  // already so: nothing to do
    // Keeps the other bits of FRONTEND_CONFIG: 0x0003 becomes 0x1003 when switching on, and 0x1003
    // becomes 0x0003 when switching off.
    const uint32_t wanted = on ? config | UartEnableBit : config & ~UartEnableBit;
    return WriteRegister(slot, FRONTEND_CONFIG, wanted) == ORBENTIX_OK ? ORBENTIX_OK : ORBENTIX_ERR_TRANSFER;
}

}  // namespace

namespace orbentix::io {

int32_t VuartEnable(int32_t slot, int32_t port) { return SwitchUart(slot, port, true); }

int32_t VuartDisable(int32_t slot, int32_t port) { return SwitchUart(slot, port, false); }

int32_t VuartSetBaudRate(int32_t slot, int32_t port, uint32_t* baud) {
    if (!orbentix::driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (baud == nullptr || *baud < MinBaud || *baud > MaxBaud) return ORBENTIX_ERR_ARGUMENT;
    if (port != 0) return ORBENTIX_ERR_ARGUMENT;
    // Integer division; the range check keeps the divisor between 217 and 20833, so the division
    // by it below cannot meet zero. A request for 9600 gives divisor 5208 and hands 7680 back;
    // passing that result in again would select a lower rate still.
    const uint32_t divisor = DivisorClock / *baud;
    if (WriteRegister(slot, UART_BAUD_DIVISOR, divisor) != ORBENTIX_OK) return ORBENTIX_ERR_TRANSFER;
    *baud = UartClock / divisor;
    return ORBENTIX_OK;
}

int32_t VuartWrite(int32_t slot, int32_t port, const uint8_t* data, int32_t* count) {
    if (const int32_t status = CheckPort(slot, port); status != ORBENTIX_OK) return status;
    if (count == nullptr || (data == nullptr && *count > 0)) return ORBENTIX_ERR_ARGUMENT;
    uint32_t status = 0;
    if (ReadRegister(slot, UART_STATUS, &status) != ORBENTIX_OK) return ORBENTIX_ERR_TRANSFER;
    int32_t sent = 0;
    bool failed = false;
    // A short count with ORBENTIX_OK is normal: if 10 bytes are offered and the ready bit clears
    // after 4, *count becomes 4 and the caller offers the rest from data + 4. A zero or negative
    // count skips the loop and comes back as 0.
    while (sent < *count && !failed && (status & TransmitReady) != 0) {
        if (WriteRegister(slot, UART_TX, data[sent]) != ORBENTIX_OK) {
            failed = true;
            break;
        }
        ++sent;
        // The byte is counted before this read, so *count still includes it when the read fails.
        failed = ReadRegister(slot, UART_STATUS, &status) != ORBENTIX_OK;
    }
    *count = sent;
    return failed ? ORBENTIX_ERR_TRANSFER : ORBENTIX_OK;
}

int32_t VuartRead(int32_t slot, int32_t port, uint8_t* buffer, int32_t* count) {
    if (const int32_t status = CheckPort(slot, port); status != ORBENTIX_OK) return status;
    if (count == nullptr || (buffer == nullptr && *count > 0)) return ORBENTIX_ERR_ARGUMENT;
    uint32_t status = 0;
    if (ReadRegister(slot, UART_STATUS, &status) != ORBENTIX_OK) return ORBENTIX_ERR_TRANSFER;
    int32_t received = 0;
    bool failed = false;
    while (received < *count && !failed && (status & ReceiveWaiting) != 0) {
        uint32_t byte = 0;
        if (ReadRegister(slot, UART_RX, &byte) != ORBENTIX_OK) {
            failed = true;
            break;
        }
        // Keeps only the low 8 bits of the register, so 0x141 is stored as 0x41.
        buffer[received++] = static_cast<uint8_t>(byte);
        failed = ReadRegister(slot, UART_STATUS, &status) != ORBENTIX_OK;
    }
    *count = received;
    return failed ? ORBENTIX_ERR_TRANSFER : ORBENTIX_OK;
}

}  // namespace orbentix::io
