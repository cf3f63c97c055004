#include "platform/system_sleep.h"

#include <windows.h>

namespace orbentix::platform {

namespace {

using Steady = std::chrono::steady_clock;

// Not in every MinGW header set: Windows 10 1803 and later take it, older ones refuse the timer.
constexpr DWORD HighResolutionTimer = 0x00000002;

// A high-resolution waitable timer of this thread's, or none where the system has none.
class ThreadTimer {
public:
    ThreadTimer()
        : handle_(CreateWaitableTimerExW(nullptr, nullptr, HighResolutionTimer, TIMER_ALL_ACCESS)) {}
    ~ThreadTimer() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;

    // False when there is no timer or it cannot be set.
    bool Wait(Steady::duration span) {
        if (handle_ == nullptr) return false;
        LARGE_INTEGER due;
        due.QuadPart = -std::chrono::duration_cast<std::chrono::nanoseconds>(span).count() / 100;  // relative, 100 ns
        if (!SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE)) return false;
        return WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0;
    }

private:
    HANDLE handle_;
};

}  // namespace

void SleepUntilShortlyBefore(Steady::time_point deadline) {
    thread_local ThreadTimer timer;
    // The high-resolution timer wakes within about 0.1 ms.
    constexpr auto FineSpin = std::chrono::microseconds(200);
    const auto left = deadline - Steady::now();
    if (left > FineSpin && timer.Wait(left - FineSpin)) return;
    // Sleep() wakes on the system's tick, up to 16 ms late: it sleeps only what lies before that.
    constexpr auto CoarseSpin = std::chrono::milliseconds(16);
    const auto coarse = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now() - CoarseSpin);
    if (coarse.count() > 0) Sleep(static_cast<DWORD>(coarse.count()));
}

}  // namespace orbentix::platform
