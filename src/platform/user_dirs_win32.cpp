#include "platform/user_dirs.h"

namespace orbentix::platform {

// The settings and the simulated cards' images share the user's local application folder: they
// belong to this computer, not to a roaming profile.
std::filesystem::path SystemUserDirectory(UserFolder) {
    if (const char* dir = EnvironmentValue("LOCALAPPDATA")) return std::filesystem::path(dir) / "orbentix";
    return std::filesystem::current_path() / ".orbentix";
}

}  // namespace orbentix::platform
