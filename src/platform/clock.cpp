#include "platform/clock.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system_sleep.h"

namespace orbentix::platform {

namespace {
using Steady = std::chrono::steady_clock;

int64_t SteadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
        .count();
}

std::mutex clockLock;
std::shared_ptr<Clock> installed = std::make_shared<RealClock>();
// Read without the lock on hot paths; the shared_ptr above keeps the object alive.
std::atomic<Clock*> current{installed.get()};
}  // namespace

uint32_t RealClock::TickMs() { return static_cast<uint32_t>(SteadyNanos() / 1'000'000); }
int64_t RealClock::PerformanceCounter() { return SteadyNanos(); }
int64_t RealClock::PerformanceFrequency() { return 1'000'000'000; }
void RealClock::SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void RealClock::SleepMicros(uint32_t us) {
    // Short waits (a simulated bus transfer) should take what they ask: a plain sleep adds the
    // timer's slack and the wake-up. Against an absolute deadline, the thread sleeps as finely
    // as the system allows until shortly before it and spins the rest.
    const auto deadline = Steady::now() + std::chrono::microseconds(us);
    SleepUntilShortlyBefore(deadline);
    while (Steady::now() < deadline) std::this_thread::yield();
}

uint32_t ManualClock::TickMs() {
    return tickBase_.load() + static_cast<uint32_t>(nowNs_.load() / 1'000'000);
}
int64_t ManualClock::PerformanceCounter() { return nowNs_.load(); }
int64_t ManualClock::PerformanceFrequency() { return 1'000'000'000; }
void ManualClock::SleepMs(uint32_t ms) { SleepMicros(ms * 1000u); }
void ManualClock::SleepMicros(uint32_t us) {
    const int64_t ns = int64_t{us} * 1000;
    sleptNs_ += ns;
    nowNs_ += ns;
    std::this_thread::yield();  // a thread polling in a sleep loop must not starve the others
}
void ManualClock::AdvanceMicros(int64_t us) { nowNs_ += us * 1000; }
int64_t ManualClock::NowMicros() const { return nowNs_.load() / 1000; }
void ManualClock::SetTickBase(uint32_t tickMs) { tickBase_ = tickMs; }
int64_t ManualClock::SleptMicros() const { return sleptNs_.load() / 1000; }

void InstallClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(clockLock);
    if (!clock) clock = std::make_shared<RealClock>();
    current = clock.get();
    // The previous clock stays alive: a thread may still be inside one of its calls.
    static std::vector<std::shared_ptr<Clock>> retired;
    retired.push_back(std::move(installed));
    installed = std::move(clock);
}

Clock& CurrentClock() { return *current.load(); }

uint32_t GetTickCount() { return CurrentClock().TickMs(); }
int64_t QueryPerformanceCounter() { return CurrentClock().PerformanceCounter(); }
int64_t QueryPerformanceFrequency() { return CurrentClock().PerformanceFrequency(); }
void SleepMs(uint32_t ms) { CurrentClock().SleepMs(ms); }
void SleepMicros(uint32_t us) { CurrentClock().SleepMicros(us); }

}  // namespace orbentix::platform
