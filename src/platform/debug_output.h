#pragma once
// Diagnostic lines: every call is exactly one line. Lines go to an in-memory ring (tests and
// the window read it), to the system's debugger channel where it has one (Windows), and, when
// asked for, to stderr.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbentix::platform {

void DebugOutput(std::string_view line);

// The ring's lines, oldest first, and a way to start afresh.
std::vector<std::string> DebugLines();
void ClearDebugLines();
inline constexpr std::size_t DebugRingCapacity = 4096;

// Every line gets the next number (from 0 at start-up). Copies the lines from number `next` on
// (or from the oldest kept, when that one is gone) into `buffer`, each ending in '\n', as many
// whole lines as fit with the closing NUL; a first line longer than the buffer is cut to it,
// so the reader always moves on. `next` then numbers the line after the last one copied.
// The number of lines copied; capacity must be at least 2.
std::size_t CopyDebugLines(uint64_t& next, char* buffer, std::size_t capacity);

// What the user must learn even without the debug echo (a damaged or unwritable EEPROM image):
// a debug line, a line on stderr, and a line in the notice ring, read like the debug lines.
void UserNotice(std::string_view line);
std::vector<std::string> Notices();
void ClearNotices();
inline constexpr std::size_t NoticeRingCapacity = 256;
std::size_t CopyNotices(uint64_t& next, char* buffer, std::size_t capacity);

// Per system: one line to its debugger channel (Windows: OutputDebugStringA; elsewhere none).
void SystemDebugLine(std::string_view line);

// stderr echo: on when ORBENTIX_DEBUG=1 at start-up, or switched here (the --debug option).
void SetDebugEcho(bool on);
bool DebugEcho();

}  // namespace orbentix::platform
