#pragma once
// The device seam: what the driver layer needs from the operating system to reach a card.
// Backends (the simulator, later real drivers) implement DeviceSystem; one process-wide
// instance serves every adapter.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orbentix::platform {

using DeviceHandle = std::intptr_t;
// What a failed open answers. No backend ever hands out this value or the driver layer's
// "no handle" marker as a real handle.
inline constexpr DeviceHandle InvalidDeviceHandle = -1;

// Windows error numbers the callers tell apart.
namespace error {
inline constexpr uint32_t Success = 0;
inline constexpr uint32_t InvalidFunction = 1;
inline constexpr uint32_t FileNotFound = 2;
inline constexpr uint32_t AccessDenied = 5;
inline constexpr uint32_t InvalidHandle = 6;
inline constexpr uint32_t BadUnit = 20;
inline constexpr uint32_t NotReady = 21;
inline constexpr uint32_t BadCommand = 22;
inline constexpr uint32_t GenFailure = 31;
inline constexpr uint32_t InvalidParameter = 87;
inline constexpr uint32_t SemTimeout = 121;
inline constexpr uint32_t BusyDrive = 142;
inline constexpr uint32_t Busy = 170;
inline constexpr uint32_t DeviceNotConnected = 1167;
inline constexpr uint32_t Timeout = 1460;
// A driver status passed through as it is: the request was unsuccessful.
inline constexpr uint32_t Unsuccessful = 0xC0000001u;
}  // namespace error

// Thread-local last error, as the OS keeps it per thread.
uint32_t GetLastError();
void SetLastError(uint32_t code);

class DeviceSystem {
public:
    virtual ~DeviceSystem() = default;

    // Interface paths of the present devices of a device-interface class ("{xxxxxxxx-...}").
    virtual std::vector<std::string> ListInterfacePaths(const std::string& classGuid) = 0;
    // Opens a device path for reading and writing; InvalidDeviceHandle and the last error on failure.
    virtual DeviceHandle Open(const std::string& path) = 0;
    virtual bool Close(DeviceHandle handle) = 0;
    // One synchronous device-control request. On failure returns false and sets the last error.
    virtual bool Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize,
                         void* out, uint32_t outSize, uint32_t* bytesReturned) = 0;
    // Synchronous read of the handle's stream; the count may carry status bits.
    virtual bool Read(DeviceHandle handle, void* buffer, uint32_t size, uint32_t* bytesRead) = 0;
};

// Installs the process-wide device system (replacing any earlier one).
void InstallDeviceSystem(std::shared_ptr<DeviceSystem> system);
// Installs what `makeDefault` makes unless a device system is installed already.
void InstallDeviceSystemOnce(std::shared_ptr<DeviceSystem> (*makeDefault)());
// The installed device system; none before anybody installed one.
std::shared_ptr<DeviceSystem> CurrentDeviceSystem();

}  // namespace orbentix::platform
