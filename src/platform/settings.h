#pragma once
// Integer settings by key path and value name, kept in a plain text file of the user's
// config directory:
//
//   [Software\Tarvelund\QENDRA]
//   SecondsToBufferInKernel=10
//
// The file is settings.ini in the user's config directory (platform/user_dirs.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orbentix::platform {

std::filesystem::path SettingsFile();
// Tests point the store at a file of their own; an empty path returns to the default.
void SetSettingsFile(const std::filesystem::path& file);

// The value's integer, or nothing when the key, the value or the file is missing or the
// text is not a 32-bit integer.
std::optional<int32_t> ReadSettingInteger(const std::string& keyPath, const std::string& valueName);
// Creates the key (section) when it does not exist yet; false when the file cannot be written.
bool EnsureSettingKey(const std::string& keyPath);
bool WriteSettingInteger(const std::string& keyPath, const std::string& valueName, int32_t value);

// The registry's way of reading an integer value: the key is created when it does not exist
// yet, and the default answers for a missing value (or a missing name or key path). Windows
// reads the real registry below HKEY_LOCAL_MACHINE; elsewhere the settings file stands in.
int32_t ReadRegistryInteger(const char* valueName, const char* keyPath, int32_t defaultValue);

}  // namespace orbentix::platform
