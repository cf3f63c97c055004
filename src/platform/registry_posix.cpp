/*
 * Reads an integer from the settings where Windows would ask its registry; a null name or a
 * missing value gives the default.
 */
#include "platform/settings.h"

namespace orbentix::platform {

int32_t ReadRegistryInteger(const char* valueName, const char* keyPath, int32_t defaultValue) {
    if (valueName == nullptr || keyPath == nullptr) return defaultValue;
    EnsureSettingKey(keyPath);
    return ReadSettingInteger(keyPath, valueName).value_or(defaultValue);
}

}  // namespace orbentix::platform
