#include <windows.h>

#include "platform/settings.h"

namespace orbentix::platform {

namespace {

// Closes the key on every way out.
struct TKey {
    HKEY handle = nullptr;
    ~TKey() {
        if (handle != nullptr) RegCloseKey(handle);
    }
};

}  // namespace

int32_t ReadRegistryInteger(const char* valueName, const char* keyPath, int32_t defaultValue) {
    if (valueName == nullptr || keyPath == nullptr) return defaultValue;
    TKey key;
    // Creating a key below HKEY_LOCAL_MACHINE takes an administrator: a user without that
    // right still reads a key that exists, and gets the default when there is none.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                        nullptr, &key.handle, nullptr) != ERROR_SUCCESS &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key.handle) != ERROR_SUCCESS) {
        key.handle = nullptr;
        return defaultValue;
    }
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExA(key.handle, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return defaultValue;
    return static_cast<int32_t>(value);
}

}  // namespace orbentix::platform
