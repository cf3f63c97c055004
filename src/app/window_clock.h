#pragma once
// The window's clock: the millisecond tick its timers compare with, and a wait on it.

#include <cstdint>
#include <functional>

// The millisecond tick (wrapping at 32 bits); a test may put a clock of its own in (an empty
// function brings the real one back).
uint32_t GetTickCountMs();
void SetTickSource(std::function<uint32_t()> source);
// Waits `ms` milliseconds of that tick with the window repainted meanwhile; the user's clicks
// and keys wait until it is over.
void WaitTicks(uint32_t ms);
