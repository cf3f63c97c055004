/*
 * Answers questions about the process through Win32 calls, turns console events into a flag, and
 * runs another program to its end. The guard registers OnConsoleEvent, which sets the flag from
 * the console's thread, and Interrupted() reads it. RunProgram quotes the program and its
 * arguments one by one, joins them to a command line, starts it with inherited handles for its
 * input and output, and waits. SystemMessage turns the error of a failed start into text.
 */
#include <windows.h>
#include <io.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "os_process.h"
#include "platform/user_dirs.h"

namespace orbentix::platform {

namespace {

std::atomic<bool> interrupted{false};

// Console events arrive on a thread of their own: true keeps the process running.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            interrupted.store(true);
            return TRUE;
        // Other events, such as logging off and shutting down, go on to the next handler.
        default:
            return FALSE;
    }
}

double Seconds(const FILETIME& time) {  // in units of 100 ns
    // The high half is widened before the shift, which would otherwise leave its 32 bits. High 1
    // and low 0 make 4294967296 units, about 429.5 s.
    return static_cast<double>(static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime) * 1e-7;
}

}  // namespace

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
    return Seconds(kernel) + Seconds(user);
}

std::vector<int64_t> ThreadIds() {
    std::vector<int64_t> ids;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is filled in.
    entry.dwSize = sizeof entry;
    // A thread snapshot covers the whole system, so the owner's process id picks out this
    // process's threads.
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ids.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    std::sort(ids.begin(), ids.end());
    return ids;
}

double ThreadCpuSeconds(int64_t thread) {
    // A thread id that cannot be opened, as after the thread's end, counts as unknown and gives
    // -1.
    const HANDLE handle = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(thread));
    if (handle == nullptr) return -1.0;
    FILETIME created, exited, kernel, user;
    const bool known = GetThreadTimes(handle, &created, &exited, &kernel, &user);
    CloseHandle(handle);
    return known ? Seconds(kernel) + Seconds(user) : -1.0;
}

// Windows has no signal for a closed pipe: a write to one fails by itself.
TInterruptGuard::TInterruptGuard() {
    // Cleared before the handler goes in, so that an event arriving right after is kept.
    interrupted.store(false);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TInterruptGuard::~TInterruptGuard() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

bool Interrupted() { return interrupted.load(); }

std::string HostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
    // Goes in as the buffer's size and comes back as the name's length without its ending zero.
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

std::string LoginName() {
    const char* user = EnvironmentValue("USERNAME");
    return user != nullptr ? user : "";
}

std::filesystem::path UserDataDirectory() { return DataDirectory(); }
std::filesystem::path UserConfigDirectory() { return ConfigDirectory(); }

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void SetEnvironment(const char* name, const std::optional<std::string>& value) {
    // An empty value takes the variable away on Windows, as no value does.
    _putenv_s(name, value ? value->c_str() : "");
}

std::filesystem::path MakeTemporaryDirectory(const std::string& prefix) {
    const auto base = std::filesystem::temp_directory_path();
    // The process id keeps processes running side by side apart, the attempt number skips folders
    // left behind: prefix "run-" in process 4120 tries run-4120-0, then run-4120-1. Only a folder
    // that exists already leads to the next attempt; another failure throws from create_directory
    // at once.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const auto folder = base / (prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt));
        // Made here, or someone else's: create_directory tells them apart.
        if (std::filesystem::create_directory(folder)) return folder;
    }
    throw std::filesystem::filesystem_error("no temporary directory", base, std::make_error_code(std::errc::file_exists));
}

namespace {

// One argument as the C runtime's parser of a command line reads it back: quoted when it holds
// blanks or quotes, its quotes and the backslashes before them escaped.
std::string QuotedArgument(const std::string& argument) {
    // An empty argument must be quoted too, or it would vanish between the blanks of the command
    // line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        for (; i < argument.size() && argument[i] == '\\'; ++i) ++backslashes;
        if (i == argument.size()) {
            quoted.append(2 * backslashes, '\\');  // before the closing quote
            break;
        }
        // The backslashes are doubled and one more escapes the quote itself: one backslash and a
        // quote become three backslashes and a quote.
        if (argument[i] == '"')
            quoted.append(2 * backslashes + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        quoted.push_back(argument[i]);
    }
    return quoted + "\"";
}

std::string SystemMessage(DWORD error) {
    char text[256] = "";
    // Some system messages hold placeholders; as no values are given for them, they must be left
    // as they are. A length of 0 leads to the plain error number below.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof text, nullptr);
    std::string message(text, length);
    // The line end and full stop go, so that the text can stand inside a longer sentence.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : message;
}

}  // namespace

TProgramEnd RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& output) {
    using TWay = TProgramEnd::TWay;
    // Windows hands a program one command line: it is built so that the program's runtime splits
    // it into exactly these arguments again.
    std::string commandLine = QuotedArgument(program);
    for (const std::string& argument : arguments) commandLine += " " + QuotedArgument(argument);

    // TRUE makes the handles opened with it inheritable; without that the child could not use them
    // as its standard handles.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE outputFile = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (outputFile == INVALID_HANDLE_VALUE) return {TWay::NotStarted, -1, SystemMessage(GetLastError())};
    const HANDLE nothing = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                       OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = outputFile;
    // Both streams share one handle and so one file position: neither writes over the other's
    // text.
    startup.hStdError = outputFile;
    PROCESS_INFORMATION started{};
    // Without an application name, Windows takes the first word of the command line and searches
    // for it, the PATH included. Handles must be inherited (TRUE) for the standard handles to
    // reach the child.
    const BOOL ok = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                   nullptr, &startup, &started);
    // Taken before the handles are closed, as those calls may change the last error.
    const DWORD error = ok ? 0 : GetLastError();
    CloseHandle(outputFile);
    if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
    if (!ok) {
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        const TWay way = missing ? TWay::NotFound : TWay::NotStarted;
        return {way, -1, SystemMessage(error)};
    }
    // Both handles have to be closed here; the process's own is kept until its exit code is read.
    CloseHandle(started.hThread);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(started.hProcess, &exitCode);
    CloseHandle(started.hProcess);
    // A program that crashes also ends with an exit code here, so Killed is not answered:
    // 0xC0000005 comes out as -1073741819.
    return {TWay::Exited, static_cast<int>(exitCode), ""};
}

}  // namespace orbentix::platform
