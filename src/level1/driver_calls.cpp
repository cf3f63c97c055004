// Level-1 forwards: the driver channel and the card maintenance requests.

#include "level1/level1.h"

#include "driver/bus_speed.h"
#include "driver/command_exchange.h"
#include "driver/eeprom_bytes.h"
#include "driver/raw_pipes.h"
#include "driver/stream_endpoint.h"
#include "driver/transfer_lock.h"
#include "level1/exception_barrier.h"

using orbentix::level1::Guarded;
using orbentix::level1::GuardedSlot;

extern "C" {

// Exports the driver channel and card maintenance requests as C functions, each handing its
// arguments unchanged to the driver function of the same name. GuardedSlot first takes the slot's
// turn, then runs the lambda, so two calls on one slot never overlap. An exception, even one from
// taking the turn, becomes a debug line and the failure value given here. __func__ stands outside
// the lambda because inside it would name the lambda's operator() instead of the exported
// function.
bool IsCardOpen(int32_t slot) {
    return GuardedSlot(__func__, slot, false, [&] { return orbentix::driver::IsCardOpen(slot); });
}

int32_t GetDriverVersion(int32_t slot, uint32_t* version) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::driver::GetDriverVersion(slot, version);
    });
}

int32_t GetDevicePath(int32_t slot, char* text, uint32_t capacity) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::driver::GetDevicePath(slot, text, capacity);
    });
}

int32_t IsHighSpeedUsb(int32_t slot) {
    return GuardedSlot(__func__, slot, 0, [&] { return orbentix::driver::IsHighSpeedUsb(slot); });
}

// After an exception this layer writes none of the three outputs, so they count only when the
// status is OK.
int32_t MeasureCommandDelay(int32_t slot, uint8_t* r0, uint8_t* r1, uint8_t* r2) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::driver::MeasureCommandDelay(slot, r0, r1, r2);
    });
}

uint8_t ReadEepromByte(int32_t slot, uint16_t address) {
    // The failure value fixes GuardedSlot's Result type: a plain 0 would make it int and narrow
    // the byte on return. A stored 0 and a failed read look the same to the caller.
    return GuardedSlot(__func__, slot, uint8_t{0}, [&] {
        return orbentix::driver::ReadEepromByte(slot, address);
    });
}

void WriteEepromByte(int32_t slot, uint16_t address, uint8_t data) {
    // Without a failure value the void overload is chosen, so an exception leaves just its debug
    // line and the caller gets no sign of it.
    GuardedSlot(__func__, slot, [&] { orbentix::driver::WriteEepromByte(slot, address, data); });
}

int32_t AcquireTransferLock(int32_t slot) {
    // 0 reads as a failed request, distinct from ORBENTIX_LOCK_REFUSED. The slot's turn ends when
    // this call returns, so between acquire and release other threads' calls on the slot can still
    // run.
    return GuardedSlot(__func__, slot, 0, [&] { return orbentix::driver::AcquireTransferLock(slot); });
}

int32_t ReleaseTransferLock(int32_t slot) {
    return GuardedSlot(__func__, slot, 0, [&] { return orbentix::driver::ReleaseTransferLock(slot); });
}

int32_t RawWrite(int32_t slot, uint32_t pipe, const uint8_t* data, uint32_t length) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::driver::RawWrite(slot, pipe, data, length);
    });
}

int32_t RawRead(int32_t slot, uint32_t pipe, uint8_t* buffer, uint32_t length) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::driver::RawRead(slot, pipe, buffer, length);
    });
}

// Waits for the slot's turn like the rest, so it cannot cut short a RawRead that another thread
// has running on the same slot; it runs after that read returns.
int32_t AbortPipe(int32_t slot, uint32_t pipe) {
    return GuardedSlot(__func__, slot, ORBENTIX_REQUEST_FAILED, [&] {
        return orbentix::driver::AbortPipe(slot, pipe);
    });
}

int32_t ResetPipe(int32_t slot, uint32_t pipe) {
    return GuardedSlot(__func__, slot, ORBENTIX_REQUEST_FAILED, [&] {
        return orbentix::driver::ResetPipe(slot, pipe);
    });
}

int32_t InitEp6Fifo(int32_t slot, uint32_t size) {
    // Success may be a byte count here, so callers compare with ORBENTIX_REQUEST_FAILED rather
    // than test for nonzero.
    return GuardedSlot(__func__, slot, ORBENTIX_REQUEST_FAILED, [&] {
        return orbentix::driver::InitEp6Fifo(slot, size);
    });
}

int32_t DeinitEp6Fifo(int32_t slot) {
    return GuardedSlot(__func__, slot, ORBENTIX_REQUEST_FAILED, [&] {
        return orbentix::driver::DeinitEp6Fifo(slot);
    });
}

int32_t ResetEp6Fifo(int32_t slot) {
    return GuardedSlot(__func__, slot, ORBENTIX_REQUEST_FAILED, [&] {
        return orbentix::driver::ResetEp6Fifo(slot);
    });
}

int32_t SetEp6BlockSize(int32_t slot, uint32_t size) {
    return GuardedSlot(__func__, slot, ORBENTIX_REQUEST_FAILED, [&] {
        return orbentix::driver::SetEp6BlockSize(slot, size);
    });
}

int32_t SetStreamOption(int32_t slot, uint32_t value) {
    return GuardedSlot(__func__, slot, ORBENTIX_REQUEST_FAILED, [&] {
        return orbentix::driver::SetStreamOption(slot, value);
    });
}

int32_t StartStreamTransfer(int32_t slot) {
    return GuardedSlot(__func__, slot, ORBENTIX_REQUEST_FAILED, [&] {
        return orbentix::driver::StartStreamTransfer(slot);
    });
}

int32_t StopStreamTransfer(int32_t slot) {
    return GuardedSlot(__func__, slot, ORBENTIX_REQUEST_FAILED, [&] {
        return orbentix::driver::StopStreamTransfer(slot);
    });
}

int32_t SetStreamFrameSize(int32_t slot, uint32_t size) {
    return GuardedSlot(__func__, slot, ORBENTIX_REQUEST_FAILED, [&] {
        return orbentix::driver::SetStreamFrameSize(slot, size);
    });
}

int32_t QueryDeviceOption(int32_t slot) {
    // -1 puts an exception with the failed requests; ORBENTIX_REQUEST_FAILED would wrongly say
    // that the slot is not open.
    return GuardedSlot(__func__, slot, -1, [&] { return orbentix::driver::QueryDeviceOption(slot); });
}

int32_t SendStopCommand(int32_t slot) {
    // An exception counts as a stop that was not written, which keeps it apart from
    // ORBENTIX_STOP_NO_DEVICE.
    return GuardedSlot(__func__, slot, ORBENTIX_STOP_NOT_WRITTEN, [&] {
        return orbentix::driver::SendStopCommand(slot);
    });
}

}  // extern "C"
