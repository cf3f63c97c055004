/*
 * Answers Linux as the capture host for the POSIX build.
 */
#include "platform/device_capture.h"

namespace orbentix::platform {

CaptureHost ThisCaptureHost() { return CaptureHost::Linux; }

}  // namespace orbentix::platform
