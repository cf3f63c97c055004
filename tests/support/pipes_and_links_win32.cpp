/*
 * Answers false from both makers and leaves the file system untouched.
 */
#include "support/pipes_and_links.h"

namespace orbentix::testing {

bool MakeNamedPipe(const std::filesystem::path&) { return false; }
bool MakeSymbolicLink(const std::filesystem::path&, const std::filesystem::path&) { return false; }

}  // namespace orbentix::testing
