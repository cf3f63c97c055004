/*
 * Sends and receives raw bytes on the pipe whose index the caller passes, with one driver request
 * per transfer, and forwards pipe aborts and resets. Both transfers look up the slot's open
 * adapter, check the buffer and issue the request; on failure CloseOnLostDevice decides from the
 * system's last error whether the slot stays open.
 */
#include "driver/raw_pipes.h"

#include <cstring>

#include "driver/command_exchange.h"
#include "driver/slot_requests.h"
#include "protocol/driver_requests.h"
#include "types/level1_types.h"

namespace orbentix::driver {

namespace {

// After a failed raw transfer: a device that is gone closes the slot.
void CloseOnLostDevice(int32_t slot) {
    // Read before anything else, as another system call could overwrite the failed request's
    // error.
    const uint32_t error = platform::GetLastError();
    if (error != platform::error::GenFailure && error != platform::error::DeviceNotConnected)
        return;
    if (TUSBAdapter* adapter = OpenAdapterAt(slot)) CloseAdapterNow(*adapter);
}

}  // namespace

int32_t RawWrite(int32_t slot, uint32_t pipeIndex, const uint8_t* data, uint32_t length) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    if (data == nullptr || length == 0) return ORBENTIX_ERR_ARGUMENT;
    uint32_t returned = 0;
    // The driver only reads the bytes to send, though they travel in its output buffer.
    if (IssueControlRequest(*adapter, protocol::request::BulkWrite, &pipeIndex, sizeof pipeIndex,
                            const_cast<uint8_t*>(data), length, &returned))
        return ORBENTIX_OK;
    CloseOnLostDevice(slot);
    return ORBENTIX_ERR_TRANSFER;
}

// Success answers the number of bytes received, which can be below length; RawWrite answers only
// ORBENTIX_OK.
int32_t RawRead(int32_t slot, uint32_t pipeIndex, uint8_t* buffer, uint32_t length) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    if (buffer == nullptr || length == 0) return ORBENTIX_ERR_ARGUMENT;
    uint32_t returned = 0;
    if (IssueControlRequest(*adapter, protocol::request::BulkRead, &pipeIndex, sizeof pipeIndex, buffer,
                            length, &returned))
        return static_cast<int32_t>(returned);
    CloseOnLostDevice(slot);
    // After a failure the caller finds zeros, not stale or partial data.
    std::memset(buffer, 0, length);
    return ORBENTIX_ERR_TRANSFER;
}

int32_t AbortPipe(int32_t slot, uint32_t pipeIndex) {
    return StatusRequest(slot, protocol::request::AbortPipe, &pipeIndex);
}

int32_t ResetPipe(int32_t slot, uint32_t pipeIndex) {
    return StatusRequest(slot, protocol::request::ResetPipe, &pipeIndex);
}

}  // namespace orbentix::driver
