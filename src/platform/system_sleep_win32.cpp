#include "platform/system_sleep.h"

#include <windows.h>

#include <algorithm>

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
    using std::chrono::microseconds;
    thread_local ThreadTimer timer;
    // How late this thread's high-resolution timer wakes, learnt from its waits: about 0.1 ms on
    // Windows, 0.35 ms under wine. A later wake is followed at once, an earlier one slowly.
    thread_local Steady::duration fineSpin = microseconds(200);
    const auto wake = deadline - fineSpin;
    if (wake > Steady::now() && timer.Wait(wake - Steady::now())) {
        const auto late = Steady::now() - wake;
        fineSpin = std::clamp<Steady::duration>(late > fineSpin ? late + microseconds(50) : fineSpin - (fineSpin - late) / 16,
                                                microseconds(100), microseconds(4000));
        return;
    }
    // Sleep() wakes on the system's tick, up to 16 ms late: it sleeps only what lies before that.
    constexpr auto CoarseSpin = std::chrono::milliseconds(16);
    const auto coarse = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now() - CoarseSpin);
    if (coarse.count() > 0) Sleep(static_cast<DWORD>(coarse.count()));
}

}  // namespace orbentix::platform
