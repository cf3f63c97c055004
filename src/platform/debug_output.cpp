#include "platform/debug_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace orbentix::platform {

namespace {

bool EchoFromEnvironment() {
    const char* value = std::getenv("ORBENTIX_DEBUG");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::mutex ringLock;
std::deque<std::string> ring;
std::atomic<bool> echo{EchoFromEnvironment()};

}  // namespace

void DebugOutput(std::string_view line) {
    {
        std::lock_guard lock(ringLock);
        if (ring.size() == DebugRingCapacity) ring.pop_front();
        ring.emplace_back(line);
    }
    if (echo.load(std::memory_order_relaxed)) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
}

std::vector<std::string> DebugLines() {
    std::lock_guard lock(ringLock);
    return {ring.begin(), ring.end()};
}

void ClearDebugLines() {
    std::lock_guard lock(ringLock);
    ring.clear();
}

void SetDebugEcho(bool on) { echo.store(on); }
bool DebugEcho() { return echo.load(); }

}  // namespace orbentix::platform
