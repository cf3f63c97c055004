// Where the system has no registry, the registry's values live in the settings file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "level1/level1.h"
#include "platform/settings.h"
#include "platform/user_dirs.h"

namespace orbentix::testing {
namespace {

TEST(RegistryInteger, ReadsTheSettingOrTheDefaultAndCreatesTheKey) {
    const auto file = platform::DataDirectory() / "registry.ini";
    // A file left from an earlier run could hold a value and hide the default.
    std::filesystem::remove(file);
    platform::SetSettingsFile(file);
    const char* key = "Software\\Tarvelund\\QENDRA";
    EXPECT_EQ(ReadRegistryInteger("SecondsToBufferInKernel", key, 10), 10);
    // Creating the key adds no values to it: a read of another name finds nothing.
    EXPECT_TRUE(platform::ReadSettingInteger(key, "x") == std::nullopt);
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "[Software\\Tarvelund\\QENDRA]");  // the key exists now
    // From here the stored 3 wins over the default of 10, while a null name still gives the
    // default.
    platform::WriteSettingInteger(key, "SecondsToBufferInKernel", 3);
    EXPECT_EQ(ReadRegistryInteger("SecondsToBufferInKernel", key, 10), 3);
    EXPECT_EQ(ReadRegistryInteger(nullptr, key, 7), 7);
    // The settings file is shared by the whole process, so it is reset before the file goes.
    platform::SetSettingsFile({});
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace orbentix::testing
