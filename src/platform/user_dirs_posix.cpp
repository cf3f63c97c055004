/*
 * Builds the user's folder from the first non-empty variable, XDG before HOME.
 */
#include "platform/user_dirs.h"

namespace orbentix::platform {

std::filesystem::path SystemUserDirectory(UserFolder folder) {
    const bool config = folder == UserFolder::Config;
    if (const char* dir = EnvironmentValue(config ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME"))
        return std::filesystem::path(dir) / "orbentix";
    if (const char* home = EnvironmentValue("HOME"))
        return std::filesystem::path(home) / (config ? ".config" : ".local/share") / "orbentix";
    // Without either variable, config and data share one folder under the working directory.
    return std::filesystem::current_path() / ".orbentix";
}

}  // namespace orbentix::platform
