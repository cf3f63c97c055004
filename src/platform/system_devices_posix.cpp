/*
 * Answers with a null device system where no card driver exists.
 */
#include "platform/system_devices.h"

namespace orbentix::platform {

std::shared_ptr<DeviceSystem> SystemDeviceSystem() { return nullptr; }

}  // namespace orbentix::platform
