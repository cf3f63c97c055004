#include "platform/debug_output.h"

namespace orbentix::platform {

// No system-wide debugger channel here: the ring and the echo carry the lines.
void SystemDebugLine(std::string_view) {}

}  // namespace orbentix::platform
