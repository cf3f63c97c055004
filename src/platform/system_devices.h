#pragma once
// The card's own driver, where the system has one.

#include <memory>

#include "platform/device_system.h"

namespace orbentix::platform {

// Windows: the kernel driver's device system (win32_device_system.h). Elsewhere there is no
// driver for the card: nullptr, and the simulated cards stand in.
std::shared_ptr<DeviceSystem> SystemDeviceSystem();

}  // namespace orbentix::platform
