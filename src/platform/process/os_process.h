#pragma once
// What a program (the command-line tool, a test program) asks of the system about its own
// process: CPU times, its threads, an interrupt that ends a run instead of the program, whether
// stderr is a terminal, its environment variables, a temporary folder, and another program run to
// its end. A small library of its own beside the card library, which has no use for it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orbentix::platform {

// User and system CPU seconds of the whole process.
double ProcessCpuSeconds();
// The ids of the process's threads, ascending.
std::vector<int64_t> ThreadIds();
// CPU seconds of one of the process's threads; negative when unknown.
double ThreadCpuSeconds(int64_t thread);

// While one lives, Ctrl-C and a request to end (SIGTERM; on Windows Ctrl-Break and closing the
// console) set Interrupted() instead of ending the program, and a closed pipe fails writes
// instead of killing it. One at a time.
class TInterruptGuard {
public:
    TInterruptGuard();
    ~TInterruptGuard();
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;
};
bool Interrupted();

bool StandardErrorIsTerminal();

// Sets `name` to `value`, or takes it away without one.
void SetEnvironment(const char* name, const std::optional<std::string>& value);
// The machine's name on the network, and the name the user logged in with ("" when unknown).
std::string HostName();
std::string LoginName();
// The user's folders for the program's data and settings: $ORBENTIX_DATA_DIR and
// $ORBENTIX_CONFIG_DIR, else the system's places.
std::filesystem::path UserDataDirectory();
std::filesystem::path UserConfigDirectory();

// A new, empty folder of this process's own below the system's temporary folder; throws
// std::filesystem::filesystem_error when none can be made.
std::filesystem::path MakeTemporaryDirectory(const std::string& prefix);

// How a program RunProgram started ended.
struct TProgramEnd {
    enum class TWay {
        Exited,      // ExitCode holds its exit code
        Killed,      // a signal ended it (Why names it)
        NotFound,    // no such program on the PATH
        NotStarted,  // it could not be started (Why says why)
    };
    TWay Way = TWay::NotStarted;
    int ExitCode = -1;
    std::string Why;
};
// Starts `program`, found on the PATH, with `arguments` after its name as its argument vector
// (never a shell's command line: no argument is read as more than itself), and waits for its end.
// Its standard input is empty; its standard output and error go to the new file `output`.
TProgramEnd RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& output);

}  // namespace orbentix::platform
