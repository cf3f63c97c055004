#pragma once
// The user's directories for the program's files.

#include <filesystem>

namespace orbentix::platform {

// $ORBENTIX_CONFIG_DIR, else $XDG_CONFIG_HOME/orbentix, else ~/.config/orbentix.
std::filesystem::path ConfigDirectory();
// $ORBENTIX_DATA_DIR, else $XDG_DATA_HOME/orbentix, else ~/.local/share/orbentix.
std::filesystem::path DataDirectory();

}  // namespace orbentix::platform
