/*
 * Checks integer settings stored as "Name=value" lines under "[key]" sections: what reads as
 * nothing, how equal names under different keys stay apart, and the exact text that writes leave
 * behind. Each fixture test points the settings path at its own folder first and passes an empty
 * path afterwards, so its reads and writes meet in that one file. The last test runs without the
 * fixture and checks the paths that apply then.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/settings.h"
#include "platform/user_dirs.h"

namespace orbentix::platform {
namespace {

namespace fs = std::filesystem;

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("orbentix-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        // The "sub" folder does not exist yet, so the writing test also needs the first write to
        // create missing folders.
        SetSettingsFile(dir / "sub" / "settings.ini");
    }
    void TearDown() override {
        // The path outlives the fixture: left set, it would fail the prefix check of TestIsolation
        // in the same process.
        SetSettingsFile({});
        fs::remove_all(dir);
    }
    void WriteFile(const std::string& text) {
        fs::create_directories(SettingsFile().parent_path());
        std::ofstream(SettingsFile()) << text;
    }
    fs::path dir;
};

const std::string Key = "Software\\Tarvelund\\QENDRA";

TEST_F(Settings, MissingFileKeyOrValueReadsAsNothing) {
    EXPECT_EQ(ReadSettingInteger(Key, "SecondsToBufferInKernel"), std::nullopt);
    WriteFile("[Other]\nSecondsToBufferInKernel=4\n[" + Key + "]\nSomethingElse=1\n");
    EXPECT_EQ(ReadSettingInteger(Key, "SecondsToBufferInKernel"), std::nullopt);
}

TEST_F(Settings, ValuesAreReadFromTheirOwnKey) {
    WriteFile("[Other]\nSecondsToBufferInKernel=4\n[" + Key +
              "]\n  SecondsToBufferInKernel = -20 \nBig=2147483648\nText=12a\nEmpty=\n");
    EXPECT_EQ(ReadSettingInteger(Key, "SecondsToBufferInKernel"), -20);
    EXPECT_EQ(ReadSettingInteger("Other", "SecondsToBufferInKernel"), 4);
    // 2147483648 is one more than a signed 32-bit integer holds; it must read as nothing, not
    // clipped.
    EXPECT_EQ(ReadSettingInteger(Key, "Big"), std::nullopt);
    EXPECT_EQ(ReadSettingInteger(Key, "Text"), std::nullopt);
    EXPECT_EQ(ReadSettingInteger(Key, "Empty"), std::nullopt);
}

TEST_F(Settings, WritingCreatesAndReplaces) {
    EXPECT_TRUE(EnsureSettingKey(Key));
    EXPECT_TRUE(EnsureSettingKey(Key));
    EXPECT_TRUE(WriteSettingInteger(Key, "SecondsToBufferInKernel", 12));
    EXPECT_TRUE(WriteSettingInteger("Other", "A", 1));
    EXPECT_TRUE(WriteSettingInteger(Key, "SecondsToBufferInKernel", 30));
    EXPECT_TRUE(WriteSettingInteger(Key, "Second", 2));
    EXPECT_EQ(ReadSettingInteger(Key, "SecondsToBufferInKernel"), 30);
    EXPECT_EQ(ReadSettingInteger(Key, "Second"), 2);
    EXPECT_EQ(ReadSettingInteger("Other", "A"), 1);
    std::ifstream in(SettingsFile());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Second was written after Other existed, yet belongs in its own key's section.
    EXPECT_EQ(text, "[" + Key + "]\nSecondsToBufferInKernel=30\nSecond=2\n[Other]\nA=1\n");
}

// Tests must never touch the user's own settings or simulated EEPROM images.
TEST(TestIsolation, SettingsAndDataLiveInATemporaryDirectory) {
    const std::string temporary = (fs::temp_directory_path() / "orbentix-test-").string();
    EXPECT_EQ(SettingsFile().string().rfind(temporary, 0), 0u) << SettingsFile();
    EXPECT_EQ(DataDirectory().string().rfind(temporary, 0), 0u) << DataDirectory();
}

}  // namespace
}  // namespace orbentix::platform
