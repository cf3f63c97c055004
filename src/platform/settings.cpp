/*
 * Keeps integer settings as "name=value" lines under "[key path]" headers in a text file. Each
 * read or write works on a fresh copy of the whole file: the lines are loaded, the section header
 * is found, and the lines up to the next header are searched. A change edits that list and writes
 * it back whole, so unrelated lines keep their text and order. The choice of file is the state the
 * functions share, guarded by a mutex.
 */
#include "platform/settings.h"

#include "platform/user_dirs.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace orbentix::platform {

namespace fs = std::filesystem;

namespace {

// Guards overrideFile only; it is released before any file is read or written.
std::mutex settingsLock;
fs::path overrideFile;

fs::path DefaultSettingsFile() { return ConfigDirectory() / "settings.ini"; }

// Dropping "\r" lets files with Windows line ends match too.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A file that cannot be opened gives no lines, so a missing file reads as an empty one.
std::vector<std::string> ReadLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool WriteLines(const fs::path& file, const std::vector<std::string>& lines) {
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    // The new text goes to a sibling file first, so a failed write leaves the old settings whole.
    // The inner block closes the stream before the rename.
    const fs::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& line : lines) out << line << '\n';
        // Also catches a failed open, for instance when the directory could not be created.
        if (!out.flush()) return false;
    }
    fs::rename(temporary, file, ec);
    return !ec;
}

bool IsSection(const std::string& line, const std::string& keyPath) {
    return Trim(line) == "[" + keyPath + "]";
}

// Index of the section header line, or lines.size().
std::size_t FindSection(const std::vector<std::string>& lines, const std::string& keyPath) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (IsSection(lines[i], keyPath)) return i;
    return lines.size();
}

bool IsSectionStart(const std::string& line) {
    const std::string t = Trim(line);
    return !t.empty() && t.front() == '[';
}

// Splits "name=value"; false for other lines.
bool SplitValue(const std::string& line, std::string& name, std::string& value) {
    // Only the first "=" splits: "a=b=c" gives the name "a" and the value "b=c".
    const auto eq = line.find('=');
    if (eq == std::string::npos) return false;
    name = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return true;
}

}  // namespace

fs::path SettingsFile() {
    std::lock_guard lock(settingsLock);
    return overrideFile.empty() ? DefaultSettingsFile() : overrideFile;
}

void SetSettingsFile(const fs::path& file) {
    std::lock_guard lock(settingsLock);
    overrideFile = file;
}

std::optional<int32_t> ReadSettingInteger(const std::string& keyPath, const std::string& valueName) {
    const auto lines = ReadLines(SettingsFile());
    // With no such section the start is lines.size() + 1, so the loop never runs.
    for (std::size_t i = FindSection(lines, keyPath) + 1; i < lines.size(); ++i) {
        if (IsSectionStart(lines[i])) break;
        std::string name, value;
        if (!SplitValue(lines[i], name, value) || name != valueName) continue;
        errno = 0;
        char* end = nullptr;
        const long long number = std::strtoll(value.c_str(), &end, 10);
        // An empty text leaves end on the terminator just as a full parse does, hence its own
        // test; "12x" stops at "x" and is refused.
        if (value.empty() || *end != '\0' || errno != 0 || number < INT32_MIN || number > INT32_MAX)
            return std::nullopt;
        return static_cast<int32_t>(number);
    }
    return std::nullopt;
}

bool EnsureSettingKey(const std::string& keyPath) {
    const fs::path file = SettingsFile();
    auto lines = ReadLines(file);
    if (FindSection(lines, keyPath) < lines.size()) return true;
    lines.push_back("[" + keyPath + "]");
    return WriteLines(file, lines);
}

bool WriteSettingInteger(const std::string& keyPath, const std::string& valueName, int32_t value) {
    const fs::path file = SettingsFile();
    auto lines = ReadLines(file);
    const std::string entry = valueName + "=" + std::to_string(value);
    std::size_t section = FindSection(lines, keyPath);
    if (section == lines.size()) {
        lines.push_back("[" + keyPath + "]");
        lines.push_back(entry);
        return WriteLines(file, lines);
    }
    std::size_t i = section + 1;
    for (; i < lines.size() && !IsSectionStart(lines[i]); ++i) {
        std::string name, old;
        if (SplitValue(lines[i], name, old) && name == valueName) {
            // The first match is replaced, the same one that ReadSettingInteger takes when a name
            // occurs twice.
            lines[i] = entry;
            return WriteLines(file, lines);
        }
    }
    // Here i is the next header or the end: with "[A]", "x=1", "[B]", a new entry for A goes in at
    // index 2, before "[B]".
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), entry);
    return WriteLines(file, lines);
}

}  // namespace orbentix::platform
