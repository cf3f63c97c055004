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
uint64_t firstNumber = 0;  // the number of ring.front(), under ringLock
std::atomic<bool> echo{EchoFromEnvironment()};

}  // namespace

void DebugOutput(std::string_view line) {
    {
        std::lock_guard lock(ringLock);
        if (ring.size() == DebugRingCapacity) {
            ring.pop_front();
            ++firstNumber;
        }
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
    firstNumber += ring.size();
    ring.clear();
}

std::size_t CopyDebugLines(uint64_t& next, char* buffer, std::size_t capacity) {
    std::lock_guard lock(ringLock);
    if (next < firstNumber) next = firstNumber;
    std::size_t used = 0, copied = 0;
    for (uint64_t number = next; number - firstNumber < ring.size(); ++number) {
        const std::string& line = ring[static_cast<std::size_t>(number - firstNumber)];
        std::size_t length = line.size();
        if (used + length + 2 > capacity) {
            if (copied > 0) break;
            length = capacity - 2;  // one line longer than the whole buffer: its start
        }
        std::memcpy(buffer + used, line.data(), length);
        used += length;
        buffer[used++] = '\n';
        ++copied;
        next = number + 1;
    }
    buffer[used] = '\0';
    return copied;
}

void SetDebugEcho(bool on) { echo.store(on); }
bool DebugEcho() { return echo.load(); }

}  // namespace orbentix::platform
