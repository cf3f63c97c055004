#include "platform/system_sleep.h"

#include <sys/prctl.h>

#include <thread>

namespace orbentix::platform {

void SleepUntilShortlyBefore(std::chrono::steady_clock::time_point deadline) {
    // The timer's slack is 50 µs by default; 1 ns for this thread makes it wake on time.
    thread_local const bool fineSlack = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)fineSlack;
    constexpr auto Spin = std::chrono::microseconds(40);
    if (deadline - std::chrono::steady_clock::now() > Spin) std::this_thread::sleep_until(deadline - Spin);
}

}  // namespace orbentix::platform
