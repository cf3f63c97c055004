/*
 * Writes or deletes one REG_DWORD below HKEY_LOCAL_MACHINE, creating the key first if it is
 * absent, and throws when the registry refuses.
 */
#include "support/registry_value.h"

#include <windows.h>

#include <stdexcept>

namespace orbentix::testing {

void SetRegistryInteger(const std::string& keyPath, const std::string& valueName, std::optional<int32_t> value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open HKEY_LOCAL_MACHINE\\" + keyPath);
    // A negative value keeps its bits: -1 is stored as 0xFFFFFFFF.
    const DWORD word = value ? static_cast<DWORD>(*value) : 0;
    const LONG result = value ? RegSetValueExA(key, valueName.c_str(), 0, REG_DWORD,
                                               reinterpret_cast<const BYTE*>(&word), sizeof word)
                              : RegDeleteValueA(key, valueName.c_str());
    RegCloseKey(key);
    // Deleting a value that does not exist counts as done; a failed write throws.
    if (result != ERROR_SUCCESS && !(result == ERROR_FILE_NOT_FOUND && !value))
        throw std::runtime_error("cannot set " + valueName + " below HKEY_LOCAL_MACHINE\\" + keyPath);
}

}  // namespace orbentix::testing
