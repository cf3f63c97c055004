/*
 * Carries driver requests and command frames to an open adapter and answers simple questions about
 * a slot. ExchangeCommand builds on IssueControlRequest: one request writes the frame to the
 * command pipe and a second reads the reply, both under ExchangeLock. Since IssueControlRequest
 * closes the adapter on errors other than invalid parameter or busy, a caller may find the slot
 * closed after a failed call.
 */
#include "driver/command_exchange.h"

#include <cstring>

#include "protocol/driver_requests.h"
#include "types/level1_types.h"

namespace orbentix::driver {

bool IssueControlRequest(TUSBAdapter& adapter, uint32_t code, const void* in, uint32_t inSize,
                         void* out, uint32_t outSize, uint32_t* bytesReturned) {
    if (!IsAdapterOpen(adapter)) return false;
    if (adapter.Devices->Control(adapter.Handle, code, in, inSize, out, outSize, bytesReturned))
        return true;
    // Read before CloseAdapterNow, whose own calls may change the last error.
    const uint32_t error = platform::GetLastError();
    if (error == platform::error::InvalidParameter || error == platform::error::BusyDrive ||
        error == platform::error::Busy)
        return false;
    CloseAdapterNow(adapter);
    platform::SetLastError(error);  // closing must not hide why the request failed
    return false;
}

int32_t ExchangeCommand(TUSBAdapter& adapter, uint8_t* buffer, int32_t length,
                        int32_t replyLength) {
    if (!IsAdapterOpen(adapter)) return ORBENTIX_ERR_NOT_OPEN;
    if (length < 1 || buffer == nullptr) return ORBENTIX_ERR_ARGUMENT;
    // The adapter may be closed while this waits for the lock; IssueControlRequest checks again
    // for that reason.
    std::lock_guard lock(adapter.ExchangeLock);
    uint32_t returned = 0;
    if (!IssueControlRequest(adapter, protocol::request::BulkWrite, &protocol::pipe::Command, sizeof protocol::pipe::Command,
                             buffer, static_cast<uint32_t>(length), &returned))
        return ORBENTIX_ERR_TRANSFER;
    // The sent frame is wiped so that its bytes cannot be taken for a reply when the read brings
    // nothing.
    std::memset(buffer, 0, static_cast<std::size_t>(length));
    if (replyLength <= 0) return ORBENTIX_OK;
    if (!IssueControlRequest(adapter, protocol::request::BulkRead, &protocol::pipe::Reply, sizeof protocol::pipe::Reply,
                             buffer, static_cast<uint32_t>(replyLength), &returned))
        return ORBENTIX_ERR_TRANSFER;
    return ORBENTIX_OK;
}

TUSBAdapter* OpenAdapterAt(int32_t slot) {
    TUSBAdapter* adapter = AdapterAt(slot);
    return adapter != nullptr && IsAdapterOpen(*adapter) ? adapter : nullptr;
}

bool IsCardOpen(int32_t slot) { return OpenAdapterAt(slot) != nullptr; }

int32_t GetDriverVersion(int32_t slot, uint32_t* version) {
    // Uses AdapterAt, not OpenAdapterAt: a slot that has been closed still answers ORBENTIX_OK,
    // with the 0 that ResetFields left.
    const TUSBAdapter* adapter = AdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    if (version == nullptr) return ORBENTIX_ERR_ARGUMENT;
    *version = adapter->DriverVersion;
    return ORBENTIX_OK;
}

int32_t GetDevicePath(int32_t slot, char* text, uint32_t capacity) {
    const TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    if (text == nullptr || capacity == 0) return ORBENTIX_ERR_ARGUMENT;
    CopyText(adapter->DevicePath, text, capacity);
    return ORBENTIX_OK;
}

void CopyText(std::string_view text, char* buffer, uint32_t capacity) {
    // At capacity 0 the subtraction would wrap round and lift the limit, so callers must rule it
    // out first. With capacity 5, "adapter" becomes "adap" and a NUL.
    const std::size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace orbentix::driver
