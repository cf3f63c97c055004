#pragma once
// Sets what ReadRegistryInteger reads: the value below HKEY_LOCAL_MACHINE where the system has
// a registry, else the settings file that stands in for it.

#include <cstdint>
#include <optional>
#include <string>

namespace orbentix::testing {

// Writes the value, or takes it away without one.
void SetRegistryInteger(const std::string& keyPath, const std::string& valueName, std::optional<int32_t> value);

}  // namespace orbentix::testing
