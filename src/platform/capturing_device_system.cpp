/*
 * Forwards each device call to the inner device system, hands its arguments and answer to the
 * capture writer, and returns the inner answer. The inner call comes first, so a record holds the
 * finished result. No lock spans the two steps: calls made at once by several threads are recorded
 * in the order they reach the writer.
 */
#include "platform/capturing_device_system.h"

#include <algorithm>

namespace orbentix::platform {

CapturingDeviceSystem::CapturingDeviceSystem(std::shared_ptr<DeviceSystem> inner, std::shared_ptr<CaptureWriter> writer,
                                             uint32_t readCountMask)
    : inner_(std::move(inner)), writer_(std::move(writer)), readCountMask_(readCountMask) {}

std::vector<std::string> CapturingDeviceSystem::ListInterfacePaths(const std::string& classGuid) {
    auto paths = inner_->ListInterfacePaths(classGuid);
    writer_->List(classGuid, paths);
    return paths;
}

DeviceHandle CapturingDeviceSystem::Open(const std::string& path) {
    const DeviceHandle handle = inner_->Open(path);
    // GetLastError is evaluated before the writer runs, so the writer's own file work cannot
    // change the recorded error.
    writer_->Open(path, handle, GetLastError());
    return handle;
}

bool CapturingDeviceSystem::Close(DeviceHandle handle) {
    const bool ok = inner_->Close(handle);
    writer_->Close(handle, ok, GetLastError());
    return ok;
}

bool CapturingDeviceSystem::Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                                    uint32_t outSize, uint32_t* bytesReturned) {
    // A local count lets the inner system always write one, even when the caller passed null.
    uint32_t returned = bytesReturned != nullptr ? *bytesReturned : 0;
    const bool ok = inner_->Control(handle, code, in, inSize, out, outSize, &returned);
    const uint32_t error = GetLastError();
    if (bytesReturned != nullptr) *bytesReturned = returned;
    // What the driver was sent in the output buffer, or what it wrote there.
    const bool sends = ControlSendsOutput(code);
    // The count may exceed the buffer: with 12 returned and an outSize of 8, 8 bytes are copied
    // while the record still tells 12.
    const uint32_t outBytes = out == nullptr || sends ? 0 : std::min(returned, outSize);
    writer_->Control(handle, code, in, in != nullptr ? inSize : 0, outSize, out, out != nullptr && sends ? outSize : 0,
                     out, outBytes, returned, ok, error);
    return ok;
}

bool CapturingDeviceSystem::Read(DeviceHandle handle, void* buffer, uint32_t size, uint32_t* bytesRead) {
    uint32_t count = bytesRead != nullptr ? *bytesRead : 0;
    const bool ok = inner_->Read(handle, buffer, size, &count);
    const uint32_t error = GetLastError();
    if (bytesRead != nullptr) *bytesRead = count;
    // A failed read records no bytes. With a mask of 0xFFFF, a count of 0x10040 means 64 bytes;
    // the unmasked count is recorded beside them.
    const uint32_t got = ok && buffer != nullptr ? std::min(count & readCountMask_, size) : 0;
    writer_->Read(handle, size, buffer, got, count, ok, error);
    return ok;
}

}  // namespace orbentix::platform
