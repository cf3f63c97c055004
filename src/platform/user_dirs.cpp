#include "platform/user_dirs.h"

#include <cstdlib>

namespace orbentix::platform {

namespace {

const char* Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

std::filesystem::path UserDirectory(const char* own, const char* xdg, const char* homeRelative) {
    if (const char* dir = Environment(own)) return dir;
    if (const char* dir = Environment(xdg)) return std::filesystem::path(dir) / "orbentix";
    if (const char* home = Environment("HOME")) return std::filesystem::path(home) / homeRelative / "orbentix";
    return std::filesystem::current_path() / ".orbentix";
}

}  // namespace

std::filesystem::path ConfigDirectory() {
    return UserDirectory("ORBENTIX_CONFIG_DIR", "XDG_CONFIG_HOME", ".config");
}

std::filesystem::path DataDirectory() {
    return UserDirectory("ORBENTIX_DATA_DIR", "XDG_DATA_HOME", ".local/share");
}

}  // namespace orbentix::platform
