// The registry value the stream preparation reads, on wine's own registry: the value written
// beforehand (ctest's wine_registry_value: 7), the default for a value that is not there, and a
// key that does not exist yet is made.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/settings.h"

namespace orbentix::platform {
namespace {

constexpr const char* Key = "Software\\Tarvelund\\QENDRA";

TEST(Win32Registry, ReadsTheValueBelowTheMachineKeyOrGivesTheDefault) {
    EXPECT_EQ(ReadRegistryInteger("SecondsToBufferInKernel", Key, 10), 7);
    EXPECT_EQ(ReadRegistryInteger("NoSuchValue", Key, 10), 10);
}

TEST(Win32Registry, AKeyThatIsMissingIsMade) {
    const char* fresh = "Software\\Tarvelund\\QENDRA-test-made";
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, fresh);
    EXPECT_EQ(ReadRegistryInteger("SecondsToBufferInKernel", fresh, 3), 3);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, fresh, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, fresh);
}

}  // namespace
}  // namespace orbentix::platform
