#include "driver/command_exchange.h"

#include <cstring>

#include "protocol/driver_requests.h"
#include "level1/level1.h"

namespace orbentix::driver {

bool IssueControlRequest(TUSBAdapter& adapter, uint32_t code, const void* in, uint32_t inSize,
                         void* out, uint32_t outSize, uint32_t* bytesReturned) {
    if (!IsAdapterOpen(adapter)) return false;
    if (adapter.Devices->Control(adapter.Handle, code, in, inSize, out, outSize, bytesReturned))
        return true;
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
    if (!IsAdapterOpen(adapter)) return -1;
    if (length < 1 || buffer == nullptr) return -2;
    std::lock_guard lock(adapter.ExchangeLock);
    uint32_t returned = 0;
    if (!IssueControlRequest(adapter, protocol::request::BulkWrite, &protocol::pipe::Command, sizeof protocol::pipe::Command,
                             buffer, static_cast<uint32_t>(length), &returned))
        return -99;
    std::memset(buffer, 0, static_cast<std::size_t>(length));
    if (replyLength <= 0) return 0;
    if (!IssueControlRequest(adapter, protocol::request::BulkRead, &protocol::pipe::Reply, sizeof protocol::pipe::Reply,
                             buffer, static_cast<uint32_t>(replyLength), &returned))
        return -99;
    return 0;
}

TUSBAdapter* OpenAdapterAt(int32_t slot) {
    TUSBAdapter* adapter = AdapterAt(slot);
    return adapter != nullptr && IsAdapterOpen(*adapter) ? adapter : nullptr;
}

}  // namespace orbentix::driver

using namespace orbentix::driver;

extern "C" bool IsCardOpen(int32_t slot) { return OpenAdapterAt(slot) != nullptr; }

extern "C" int32_t GetDriverVersion(int32_t slot, uint32_t* version) {
    const TUSBAdapter* adapter = AdapterAt(slot);
    if (adapter == nullptr) return -1;
    if (version == nullptr) return -2;
    *version = adapter->DriverVersion;
    return 0;
}
