#pragma once
// The system's finest sleep, for the real clock's short waits.

#include <chrono>

namespace orbentix::platform {

// Sleeps until shortly before `deadline` (or not at all when it is that close): as late as the
// system's timer can be trusted to wake in time, so the rest is a short spin.
void SleepUntilShortlyBefore(std::chrono::steady_clock::time_point deadline);

}  // namespace orbentix::platform
