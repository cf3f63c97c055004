#include "support/registry_value.h"

#include <filesystem>
#include <stdexcept>

#include "platform/settings.h"

namespace orbentix::testing {

void SetRegistryInteger(const std::string& keyPath, const std::string& valueName, std::optional<int32_t> value) {
    // A test's settings file holds nothing else: without a value it goes.
    if (!value) {
        std::filesystem::remove(platform::SettingsFile());
    } else if (!platform::WriteSettingInteger(keyPath, valueName, *value)) {
        throw std::runtime_error("cannot write " + platform::SettingsFile().string());
    }
}

}  // namespace orbentix::testing
