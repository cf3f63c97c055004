#pragma once
// A device system that passes every call to another one and writes it, with its answer, into
// a capture (platform/device_capture.h).

#include <memory>

#include "platform/device_capture.h"
#include "platform/device_system.h"

namespace orbentix::platform {

class CapturingDeviceSystem final : public DeviceSystem {
public:
    // `readCountMask`: the bits of a read's count that count its bytes (StreamShape).
    CapturingDeviceSystem(std::shared_ptr<DeviceSystem> inner, std::shared_ptr<CaptureWriter> writer,
                          uint32_t readCountMask);

    // The device system that answers.
    const std::shared_ptr<DeviceSystem>& Inner() const { return inner_; }

    std::vector<std::string> ListInterfacePaths(const std::string& classGuid) override;
    DeviceHandle Open(const std::string& path) override;
    bool Close(DeviceHandle handle) override;
    bool Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* bytesReturned) override;
    bool Read(DeviceHandle handle, void* buffer, uint32_t size, uint32_t* bytesRead) override;

private:
    const std::shared_ptr<DeviceSystem> inner_;
    const std::shared_ptr<CaptureWriter> writer_;
    const uint32_t readCountMask_;
};

}  // namespace orbentix::platform
