#pragma once
// Diagnostic lines: every call is exactly one line. Lines go to an in-memory ring (tests and
// the window read it) and, when asked for, to stderr.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orbentix::platform {

void DebugOutput(std::string_view line);

// The ring's lines, oldest first, and a way to start afresh.
std::vector<std::string> DebugLines();
void ClearDebugLines();
inline constexpr std::size_t DebugRingCapacity = 4096;

// stderr echo: on when ORBENTIX_DEBUG=1 at start-up, or switched here (the --debug option).
void SetDebugEcho(bool on);
bool DebugEcho();

}  // namespace orbentix::platform
