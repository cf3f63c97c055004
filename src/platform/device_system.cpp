/*
 * Keeps the process-wide device system behind one mutex, and a last error for each thread. Callers
 * get a shared_ptr of their own, so a system replaced meanwhile lives on until they let go of it.
 */
#include "platform/device_system.h"

#include <mutex>

namespace orbentix::platform {

namespace {
thread_local uint32_t lastError = 0;
std::mutex systemLock;
std::shared_ptr<DeviceSystem> installed;
}  // namespace

uint32_t GetLastError() { return lastError; }
void SetLastError(uint32_t code) { lastError = code; }

void InstallDeviceSystem(std::shared_ptr<DeviceSystem> system) {
    std::lock_guard lock(systemLock);
    installed = std::move(system);
}

void InstallDeviceSystemOnce(std::shared_ptr<DeviceSystem> (*makeDefault)()) {
    std::lock_guard lock(systemLock);
    // makeDefault runs with systemLock held, so it must not install or ask for a device system
    // itself.
    if (!installed) installed = makeDefault();
}

std::shared_ptr<DeviceSystem> CurrentDeviceSystem() {
    std::lock_guard lock(systemLock);
    return installed;
}

}  // namespace orbentix::platform
