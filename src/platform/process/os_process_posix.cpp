/*
 * Answers questions about the process from getrusage, /proc and the environment, turns interrupts
 * into a flag, and runs another program to its end. The guard clears the flag and installs the
 * handler, the handler sets it, and Interrupted() reads it. The guard's destructor puts back the
 * three signal actions its constructor saved in globals, so a second guard living at the same time
 * would overwrite them. RunProgram opens the child's files, spawns it, closes its own descriptors
 * and then waits.
 */
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <system_error>

#include "os_process.h"
#include "platform/user_dirs.h"

extern char** environ;

namespace orbentix::platform {

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

// Relaxed order is enough: the flag stands for itself and publishes no other data.
extern "C" void OnInterrupt(int) { interrupted.store(true, std::memory_order_relaxed); }

struct sigaction oldInterrupt {};
struct sigaction oldTerminate {};
struct sigaction oldPipe {};

}  // namespace

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // 2 s and 500000 microseconds give 2.5.
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<int64_t> ThreadIds() {
    std::vector<int64_t> ids;
    std::error_code error;
    // With an error code given, a folder that cannot be opened yields an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error))
        ids.push_back(std::atoll(entry.path().filename().c_str()));
    // The folder promises no order of its entries.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The scheduler's own count in nanoseconds: the tick-sampled user and system times miss a
// thread that wakes, works a fraction of a tick and sleeps again.
double ThreadCpuSeconds(int64_t thread) {
    std::ifstream schedstat("/proc/self/task/" + std::to_string(thread) + "/schedstat");
    unsigned long long nanoseconds = 0;
    // Only the first field, the time spent on the CPU, is read. A thread that has ended has no
    // such file, so the read fails and gives -1.
    return schedstat >> nanoseconds ? static_cast<double>(nanoseconds) * 1e-9 : -1.0;
}

TInterruptGuard::TInterruptGuard() {
    // Cleared before the handlers go in, so that a signal arriving right after them is not lost.
    interrupted.store(false);
    // The flags stay zero, without SA_RESTART: a blocking call a signal interrupts returns with
    // EINTR, which the wait in RunProgram expects.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInterrupt);
    sigaction(SIGTERM, &action, &oldTerminate);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, &oldPipe);
}

TInterruptGuard::~TInterruptGuard() {
    sigaction(SIGINT, &oldInterrupt, nullptr);
    sigaction(SIGTERM, &oldTerminate, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
}

bool Interrupted() { return interrupted.load(std::memory_order_relaxed); }

std::string HostName() {
    char name[256] = "";
    // The last byte is held back, so the name ends in a zero even when it is cut.
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

std::string LoginName() {
    // The environment comes first; without USER the password database is asked for the effective
    // user.
    if (const char* user = EnvironmentValue("USER")) return user;
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : "";
}

std::filesystem::path UserDataDirectory() { return DataDirectory(); }
std::filesystem::path UserConfigDirectory() { return ConfigDirectory(); }

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void SetEnvironment(const char* name, const std::optional<std::string>& value) {
    // An empty string is a value here: the variable then exists and is empty.
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

std::filesystem::path MakeTemporaryDirectory(const std::string& prefix) {
    // mkdtemp replaces the six X in place, so afterwards the pattern holds the name of the folder
    // made.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::filesystem::filesystem_error("no temporary directory", pattern, std::error_code(errno, std::generic_category()));
    return pattern;
}

TProgramEnd RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& output) {
    using TWay = TProgramEnd::TWay;
    // argv points into these strings, so the vector must be complete before the pointers are taken
    // and must outlive the spawn.
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    // The files opened here, so that a spawn's "not found" can only be the program's.
    const int outputFd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (outputFd < 0) return {TWay::NotStarted, -1, output.string() + ": " + std::strerror(errno)};
    const int inputFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 stay open in the program started, while the descriptors they come
    // from close at exec through O_CLOEXEC.
    if (inputFd >= 0) posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    pid_t child = 0;
    // glibc reports a program that cannot be run (not found, not executable) here, not as the
    // child's exit code.
    const int error = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outputFd);
    if (inputFd >= 0) close(inputFd);
    if (error == ENOENT) return {TWay::NotFound, -1, std::strerror(error)};
    if (error != 0) return {TWay::NotStarted, -1, std::strerror(error)};

    int status = 0;
    // A signal caught while waiting, as under a TInterruptGuard, does not end the wait: the child
    // is still waited for.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return {TWay::NotStarted, -1, std::string("its end was not seen: ") + std::strerror(errno)};
    if (WIFEXITED(status)) return {TWay::Exited, WEXITSTATUS(status), ""};
    return {TWay::Killed, -1, WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "it stopped"};
}

}  // namespace orbentix::platform
