// The simulated cards' stored EEPROM images through the level-1 calls: put back to the factory
// image (in the file and in the card at once), and copied elsewhere whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "level1/level1.h"
#include "platform/debug_output.h"
#include "platform/user_dirs.h"
#include "sim/card_profiles.h"
#include "sim/eeprom_file.h"
#include "support/pipes_and_links.h"
#include "support/scoped_environment.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

namespace fs = std::filesystem;

std::string FileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

sim::EepromImage Stored(const fs::path& file) {
    sim::EepromImage image{};
    EXPECT_EQ(sim::LoadEepromImage(file, image), sim::ImageLoad::Loaded) << file;
    return image;
}

class CardImages : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        fs::remove_all(Images());
        fs::remove_all(Scratch());
        platform::ClearNotices();
    }
    void TearDown() override {
        CloseAll();
        SimFixture::TearDown();
    }
    static fs::path Images() { return platform::DataDirectory() / "sim-eeprom"; }
    static fs::path Scratch() { return platform::DataDirectory() / "scratch"; }
    static void CloseAll() {
        for (int32_t slot = 0; slot < ORBENTIX_SLOT_COUNT; ++slot)
            while (::CloseCard(slot) > 0) {
            }
    }
    // Simulated cards of these types, each opened; their serial texts.
    std::vector<std::string> Cards(const char* types) {
        CloseAll();
        const int32_t count = ::UseSimulatedCards(types);
        EXPECT_GE(count, 0) << types;
        std::vector<std::string> serials;
        for (int32_t slot = 0; slot < count; ++slot) {
            EXPECT_EQ(::OpenCard(slot), ORBENTIX_DONE) << slot;
            char serial[64];
            EXPECT_EQ(::ReadSerialText(slot, serial, sizeof serial), ORBENTIX_OK);
            serials.push_back(serial);
        }
        return serials;
    }
    static fs::path ImageOf(const std::string& serial) { return sim::EepromImageFile(Images(), serial); }
    static void Change(int32_t slot) {
        const uint8_t bytes[3] = {0x11, 0x22, 0x33};
        ASSERT_EQ(::WriteEepromBytes(slot, 0x100, bytes, 3), ORBENTIX_OK);
        ::WriteEepromByte(slot, 0x200, 0x5A);
    }
    static bool Changed(int32_t slot) { return ::ReadEepromByte(slot, 0x100) == 0x11 && ::ReadEepromByte(slot, 0x200) == 0x5A; }

    ScopedEnvironment latency_{"ORBENTIX_SIM_LATENCY_US", "0"};
};

TEST_F(CardImages, ResetPutsBackTheFactoryImageOfOneCardOrOfEvery) {
    // A card of an earlier start, not in today's list, left a changed image behind.
    const std::string earlier = Cards("3").at(0);
    Change(0);
    const auto serials = Cards("6,17");
    Change(0);
    Change(1);
    // Beside the images: a kept damaged one, another file, a link out of the directory, and an
    // image-named file that tells no card.
    const fs::path damaged = ImageOf(serials[0]).string() + ".damaged-20240101T000000Z";
    WriteText(damaged, "kept");
    WriteText(Images() / "notes.txt", "notes");
    WriteText(Scratch() / "outside.eeprom", "outside");
    const bool linked = MakeSymbolicLink(Scratch() / "outside.eeprom", Images() / "card-link.eeprom");
    WriteText(ImageOf("2499-K9Z-0000-1-0001"), "not an image");

    EXPECT_EQ(::ResetSimulatedCardImage(serials[0].c_str()), ORBENTIX_ERR_NOT_POSSIBLE) << "slots are open";
    CloseAll();
    EXPECT_EQ(::ResetSimulatedCardImage("2499-K9Z-0000-9-0001"), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(::ResetSimulatedCardImage(""), ORBENTIX_ERR_ARGUMENT);

    // One card: its memory and its file, the other card untouched.
    EXPECT_EQ(::ResetSimulatedCardImage(serials[0].c_str()), 1);
    EXPECT_EQ(Stored(ImageOf(serials[0])), sim::FactoryProfile(6).eeprom);
    ASSERT_EQ(::OpenCard(0), ORBENTIX_DONE);
    ASSERT_EQ(::OpenCard(1), ORBENTIX_DONE);
    EXPECT_EQ(::ReadEepromByte(0, 0x100), 0xFF);
    EXPECT_EQ(::ReadEepromByte(0, 0x200), 0xFF);
    EXPECT_TRUE(Changed(1));
    EXPECT_NE(Stored(ImageOf(serials[1])), sim::FactoryProfile(17).eeprom);

    // A card not plugged in: its factory image is told by its file.
    CloseAll();
    EXPECT_EQ(::ResetSimulatedCardImage(earlier.c_str()), 1);
    EXPECT_EQ(Stored(ImageOf(earlier)), sim::FactoryProfile(3).eeprom);

    // Every card: the two in the list, the earlier one, and the file that tells no card, which
    // goes (its card would start factory-fresh) with a notice.
    EXPECT_EQ(::ResetSimulatedCardImage(nullptr), 4);
    EXPECT_EQ(Stored(ImageOf(serials[1])), sim::FactoryProfile(17).eeprom);
    EXPECT_FALSE(fs::exists(ImageOf("2499-K9Z-0000-1-0001")));
    const auto notices = platform::Notices();
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [](const std::string& line) {
        return line.find("card-2499-K9Z-0000-1-0001.eeprom") != std::string::npos && line.find("removed") != std::string::npos;
    }));
    EXPECT_EQ(FileBytes(damaged), "kept");
    EXPECT_EQ(FileBytes(Images() / "notes.txt"), "notes");
    EXPECT_EQ(fs::is_symlink(Images() / "card-link.eeprom"), linked);
    EXPECT_EQ(FileBytes(Scratch() / "outside.eeprom"), "outside");
    ASSERT_EQ(::OpenCard(1), ORBENTIX_DONE);
    EXPECT_EQ(::ReadEepromByte(1, 0x100), 0xFF);
    EXPECT_EQ(::ReadEepromByte(1, 0x200), 0xFF);
}

TEST_F(CardImages, ResetOfAnUnwritableImageFailsAndTheCardKeepsWhatItHad) {
    const auto serials = Cards("6");
    Change(0);
    CloseAll();
    // Its file's place taken by a directory the new file cannot replace.
    fs::remove(ImageOf(serials[0]));
    WriteText(ImageOf(serials[0]) / "inside", "x");
    platform::ClearNotices();
    EXPECT_EQ(::ResetSimulatedCardImage(serials[0].c_str()), ORBENTIX_ERR_TRANSFER);
    EXPECT_FALSE(platform::Notices().empty());
    ASSERT_EQ(::OpenCard(0), ORBENTIX_DONE);
    EXPECT_TRUE(Changed(0));
}

TEST_F(CardImages, BackupCopiesEveryImageWhole) {
    EXPECT_EQ(::BackupSimulatedCardImages(nullptr), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(::BackupSimulatedCardImages(""), ORBENTIX_ERR_ARGUMENT);
    Cards("");
    EXPECT_EQ(::BackupSimulatedCardImages((Scratch() / "none").string().c_str()), 0);
    EXPECT_TRUE(fs::is_directory(Scratch() / "none"));

    const auto serials = Cards("6,17");
    Change(1);
    WriteText(ImageOf(serials[0]).string() + ".damaged-20240101T000000Z", "kept");
    WriteText(Scratch() / "outside.eeprom", "outside");
    MakeSymbolicLink(Scratch() / "outside.eeprom", Images() / "card-link.eeprom");

    const fs::path target = Scratch() / "backups" / "monday";
    ASSERT_EQ(::BackupSimulatedCardImages(target.string().c_str()), 2);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{ImageOf(serials[0]).filename().string(),
                                               ImageOf(serials[1]).filename().string()}));
    for (const auto& serial : serials) {
        EXPECT_EQ(FileBytes(target / ImageOf(serial).filename()), FileBytes(ImageOf(serial))) << serial;
        EXPECT_EQ(Stored(target / ImageOf(serial).filename()), Stored(ImageOf(serial))) << serial;
    }

    // Again over the same files: they follow the cards.
    ::WriteEepromByte(0, 0x300, 0x77);
    ASSERT_EQ(::BackupSimulatedCardImages(target.string().c_str()), 2);
    EXPECT_EQ(Stored(target / ImageOf(serials[0]).filename())[0x300], 0x77);

    // A directory that cannot be made: a path under a regular file.
    WriteText(Scratch() / "plain", "file");
    platform::ClearDebugLines();
    EXPECT_EQ(::BackupSimulatedCardImages((Scratch() / "plain" / "sub").string().c_str()), ORBENTIX_ERR_TRANSFER);
    const auto lines = Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("BackupSimulatedCardImages") != std::string::npos && line.find("plain") != std::string::npos;
    }));
}

}  // namespace
}  // namespace orbentix::testing
