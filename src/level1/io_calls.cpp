// Level-1 forwards: digital I/O, the analog outputs and the virtual UART.

#include "level1/level1.h"

#include "io/analog_output.h"
#include "io/digital_io.h"
#include "io/virtual_uart.h"
#include "level1/exception_barrier.h"

using orbentix::level1::Guarded;
using orbentix::level1::GuardedSlot;

extern "C" {

// Exports digital I/O, analog output and virtual UART operations as C functions over the io
// functions of the same names. Each call holds its slot's turn for just its own duration, and an
// exception comes back as the failure value after a debug line. The lambdas capture by reference,
// which holds because GuardedSlot runs them before it returns.
int32_t SetTTLLineDirection(int32_t slot, int32_t line, int32_t direction) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::io::SetTTLLineDirection(slot, line, direction);
    });
}

int32_t ReadTTLPort(int32_t slot, int32_t group, uint32_t* value) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::io::ReadTTLPort(slot, group, value);
    });
}

// Reading a port, changing bits and writing it back takes two turns, so threads sharing a port
// need their own lock around the pair.
int32_t WriteTTLPort(int32_t slot, int32_t group, uint32_t value) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::io::WriteTTLPort(slot, group, value);
    });
}

int32_t GetDigitalIOState(int32_t slot) {
    // 0 is no valid port width, so an exception reads like a slot without digital I/O; check for 0
    // before dividing by the result.
    return GuardedSlot(__func__, slot, 0, [&] { return orbentix::io::GetDigitalIOState(slot); });
}

int32_t ResetDigitalIO(int32_t slot) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::io::ResetDigitalIO(slot);
    });
}

int32_t AddTTLStreamLine(int32_t slot, int32_t line) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::io::AddTTLStreamLine(slot, line);
    });
}

int32_t SetAnalogOutput(int32_t slot, int32_t channel, uint32_t value) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::io::SetAnalogOutput(slot, channel, value);
    });
}

int32_t VuartEnable(int32_t slot, int32_t port) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::io::VuartEnable(slot, port);
    });
}

int32_t VuartDisable(int32_t slot, int32_t port) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::io::VuartDisable(slot, port);
    });
}

int32_t VuartSetBaudRate(int32_t slot, int32_t port, uint32_t* baud) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::io::VuartSetBaudRate(slot, port, baud);
    });
}

// count goes in as the bytes offered and comes back as the bytes moved; after an exception this
// layer does not update it, so read it only on OK.
int32_t VuartWrite(int32_t slot, int32_t port, const uint8_t* data, int32_t* count) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::io::VuartWrite(slot, port, data, count);
    });
}

int32_t VuartRead(int32_t slot, int32_t port, uint8_t* buffer, int32_t* count) {
    // ORBENTIX_ERR_TRANSFER also answers a read with nothing to do, so a polling caller cannot
    // take it alone as a broken port; an exception differs by its debug line.
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::io::VuartRead(slot, port, buffer, count);
    });
}

}  // extern "C"
