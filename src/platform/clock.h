#pragma once
// Time as the card code sees it: a wrapping 32-bit millisecond tick, a high-resolution counter
// with its frequency, and sleeps. Tests install a ManualClock so long waits cost nothing.

#include <atomic>
#include <cstdint>
#include <memory>

namespace orbentix::platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t TickMs() = 0;
    virtual int64_t PerformanceCounter() = 0;
    virtual int64_t PerformanceFrequency() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
    virtual void SleepMicros(uint32_t us) = 0;
};

class RealClock final : public Clock {
public:
    uint32_t TickMs() override;
    int64_t PerformanceCounter() override;
    int64_t PerformanceFrequency() override;
    void SleepMs(uint32_t ms) override;
    void SleepMicros(uint32_t us) override;
};

// Time moves only when someone sleeps or the test advances it; a sleep returns at once.
class ManualClock final : public Clock {
public:
    uint32_t TickMs() override;
    int64_t PerformanceCounter() override;  // in nanoseconds
    int64_t PerformanceFrequency() override;
    void SleepMs(uint32_t ms) override;
    void SleepMicros(uint32_t us) override;

    void AdvanceMicros(int64_t us);
    int64_t NowMicros() const;
    // The tick starts here, so tests can walk it across the 32-bit wrap.
    void SetTickBase(uint32_t tickMs);
    // Sum of every sleep so far, in microseconds.
    int64_t SleptMicros() const;

private:
    std::atomic<int64_t> nowNs_{0};
    std::atomic<int64_t> sleptNs_{0};
    std::atomic<uint32_t> tickBase_{0};
};

void InstallClock(std::shared_ptr<Clock> clock);
Clock& CurrentClock();

// The calls the card code makes.
uint32_t GetTickCount();
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();
void SleepMs(uint32_t ms);
void SleepMicros(uint32_t us);

}  // namespace orbentix::platform
