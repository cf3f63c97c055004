/*
 * Makes both objects with mkfifo and the C++ library; both makers throw a std::system_error or a
 * class derived from it on failure, so neither answers false.
 */
#include "support/pipes_and_links.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace orbentix::testing {

bool MakeNamedPipe(const std::filesystem::path& path) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), path.string());
    return true;
}

bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_symlink(target, link);
    return true;
}

}  // namespace orbentix::testing
