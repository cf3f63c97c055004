#pragma once
// The user's directories for the program's files.

#include <filesystem>

namespace orbentix::platform {

// $ORBENTIX_CONFIG_DIR, else the system's place: $XDG_CONFIG_HOME/orbentix, else
// ~/.config/orbentix (Windows: %LOCALAPPDATA%\orbentix).
std::filesystem::path ConfigDirectory();
// $ORBENTIX_DATA_DIR, else the system's place: $XDG_DATA_HOME/orbentix, else
// ~/.local/share/orbentix (Windows: %LOCALAPPDATA%\orbentix).
std::filesystem::path DataDirectory();

// Per system: where the program's files go when no variable names a directory.
enum class UserFolder { Config, Data };
std::filesystem::path SystemUserDirectory(UserFolder folder);
// An environment variable's value; nullptr when it is unset or empty.
const char* EnvironmentValue(const char* name);

}  // namespace orbentix::platform
