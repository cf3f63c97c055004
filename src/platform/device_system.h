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
inline constexpr uint32_t FileNotFound = 2;
inline constexpr uint32_t AccessDenied = 5;
inline constexpr uint32_t InvalidHandle = 6;
inline constexpr uint32_t GenFailure = 31;
inline constexpr uint32_t InvalidParameter = 87;
inline constexpr uint32_t SemTimeout = 121;
inline constexpr uint32_t BusyDrive = 142;
inline constexpr uint32_t Busy = 170;
inline constexpr uint32_t DeviceNotConnected = 1167;
inline constexpr uint32_t Timeout = 1460;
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
// The installed device system; on first use without one, the library's default backend.
std::shared_ptr<DeviceSystem> CurrentDeviceSystem();

// Supplied by the library's composition point: the backend used when nobody installed one.
std::shared_ptr<DeviceSystem> CreateDefaultDeviceSystem();

}  // namespace orbentix::platform
