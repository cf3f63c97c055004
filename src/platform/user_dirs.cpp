/*
 * Picks the config and data directories: a non-empty environment variable wins, otherwise the
 * per-system function decides.
 */
#include "platform/user_dirs.h"

#include <cstdlib>

namespace orbentix::platform {

const char* EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so it cannot turn into an empty path.
    return value != nullptr && *value != '\0' ? value : nullptr;
}

std::filesystem::path ConfigDirectory() {
    const char* dir = EnvironmentValue("ORBENTIX_CONFIG_DIR");
    return dir != nullptr ? std::filesystem::path(dir) : SystemUserDirectory(UserFolder::Config);
}

std::filesystem::path DataDirectory() {
    const char* dir = EnvironmentValue("ORBENTIX_DATA_DIR");
    return dir != nullptr ? std::filesystem::path(dir) : SystemUserDirectory(UserFolder::Data);
}

}  // namespace orbentix::platform
