/*
 * Checks that the manual clock moves only when told to, and that the real clock's counter keeps up
 * with a sleep.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"

namespace orbentix::platform {
namespace {

TEST(ManualClock, SleepsMoveTimeAndTheTickWraps) {
    auto clock = std::make_shared<ManualClock>();
    InstallClock(clock);
    clock->SetTickBase(0xFFFFFFFEu);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFFEu);
    SleepMs(3);
    // Three milliseconds on from 0xFFFFFFFE: 0xFFFFFFFF, 0, 1.
    EXPECT_EQ(GetTickCount(), 1u);
    SleepMicros(250);
    EXPECT_EQ(clock->SleptMicros(), 3250);
    EXPECT_EQ(QueryPerformanceCounter() * 1'000'000 / QueryPerformanceFrequency(), 3250);
    clock->AdvanceMicros(1000);
    EXPECT_EQ(clock->SleptMicros(), 3250);
    // 3250 slept and 1000 advanced make 4250 microseconds, so 4 whole ticks past the base.
    EXPECT_EQ(GetTickCount(), 2u);
    InstallClock(nullptr);
}

TEST(RealClock, CounterMovesForward) {
    RealClock clock;
    const int64_t before = clock.PerformanceCounter();
    clock.SleepMicros(100);
    EXPECT_GE(clock.PerformanceCounter() - before, 100 * clock.PerformanceFrequency() / 1'000'000);
}

}  // namespace
}  // namespace orbentix::platform
