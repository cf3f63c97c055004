/*
 * Hands each line to the Windows debugger, copied because a string_view need not end in NUL.
 */
#include <windows.h>

#include <string>

#include "platform/debug_output.h"

namespace orbentix::platform {

void SystemDebugLine(std::string_view line) { OutputDebugStringA(std::string(line).c_str()); }

}  // namespace orbentix::platform
