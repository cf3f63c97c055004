#pragma once
// File-system objects that only some systems have, for tests of what the program does when it
// meets one where a regular file belongs. Each maker answers false where the system has no such
// object (Windows: named pipes live apart from files, and its C++ library makes no links) and
// throws where it has one but making it failed.

#include <filesystem>

namespace orbentix::testing {

bool MakeNamedPipe(const std::filesystem::path& path);
bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace orbentix::testing
