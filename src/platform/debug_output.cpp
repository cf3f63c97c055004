/*
 * Keeps the latest diagnostic lines and user notices in two bounded rings and passes each line on
 * to the debugger channel and, where wanted, to stderr. Each ring has its own lock and numbering,
 * so a notice has one number among the notices and another among the debug lines. Readers take a
 * copy of a ring or poll it with the number of the next line they want.
 */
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
    // Only exactly "1" switches the echo on; "true" or "01" leave it off.
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// Numbered lines, the oldest dropped when full; readers resume by number.
class LineRing {
public:
    explicit LineRing(std::size_t capacity) : capacity_(capacity) {}

    void Append(std::string_view line) {
        std::lock_guard lock(lock_);
        // Dropping a line raises the first number, so the kept lines keep theirs: with a capacity
        // of 3, the fourth line drops number 0 and the front becomes number 1.
        if (lines_.size() == capacity_) {
            lines_.pop_front();
            ++firstNumber_;
        }
        lines_.emplace_back(line);
    }

    std::vector<std::string> Lines() const {
        std::lock_guard lock(lock_);
        return {lines_.begin(), lines_.end()};
    }

    void Clear() {
        std::lock_guard lock(lock_);
        // Numbers are not used again after a clear, so a polling reader's `next` stays valid and
        // neither repeats nor misses later lines.
        firstNumber_ += lines_.size();
        lines_.clear();
    }

    std::size_t Copy(uint64_t& next, char* buffer, std::size_t capacity) const {
        std::lock_guard lock(lock_);
        // Lines dropped since the last poll are skipped. A `next` past the newest line ends the
        // loop at once and copies nothing.
        if (next < firstNumber_) next = firstNumber_;
        std::size_t used = 0, copied = 0;
        for (uint64_t number = next; number - firstNumber_ < lines_.size(); ++number) {
            const std::string& line = lines_[static_cast<std::size_t>(number - firstNumber_)];
            std::size_t length = line.size();
            // The 2 is for the newline and the closing NUL. With a capacity of 10, "abc" takes 4
            // bytes and "defg" still fits (4 + 4 + 2 = 10); a five-letter line would wait for the
            // next call.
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

private:
    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::deque<std::string> lines_;
    uint64_t firstNumber_ = 0;  // the number of lines_.front()
};

LineRing debugRing(DebugRingCapacity);
LineRing noticeRing(NoticeRingCapacity);
std::atomic<bool> echo{EchoFromEnvironment()};

// A string_view need not end in NUL, so the precision gives the length.
void Echo(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

}  // namespace

void DebugOutput(std::string_view line) {
    debugRing.Append(line);
    SystemDebugLine(line);
    // Relaxed is enough: the flag guards no other data.
    if (echo.load(std::memory_order_relaxed)) Echo(line);
}

std::vector<std::string> DebugLines() { return debugRing.Lines(); }
void ClearDebugLines() { debugRing.Clear(); }
std::size_t CopyDebugLines(uint64_t& next, char* buffer, std::size_t capacity) {
    return debugRing.Copy(next, buffer, capacity);
}

void UserNotice(std::string_view line) {
    noticeRing.Append(line);
    debugRing.Append(line);
    SystemDebugLine(line);
    Echo(line);  // with or without the debug echo
}

std::vector<std::string> Notices() { return noticeRing.Lines(); }
void ClearNotices() { noticeRing.Clear(); }
std::size_t CopyNotices(uint64_t& next, char* buffer, std::size_t capacity) {
    return noticeRing.Copy(next, buffer, capacity);
}

void SetDebugEcho(bool on) { echo.store(on); }
bool DebugEcho() { return echo.load(); }

}  // namespace orbentix::platform
