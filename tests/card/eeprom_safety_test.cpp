// What a simulated card's saved EEPROM goes through outside the happy path: damaged image
// files, storage that cannot be written, and the card pulled out while the host writes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "level1/level1.h"
#include "protocol/command_frames.h"
#include "sim/eeprom_file.h"
#include "support/pipes_and_links.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

namespace fs = std::filesystem;

// Cards here keep their EEPROM in image files under ImageDir. SetUp settles the factory profile
// and the image path first, because the helpers and the expected notices are built from them.
class EepromSafety : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        factory = sim::FactoryProfile(12);
        file = sim::EepromImageFile(ImageDir(), factory.serial);
    }

    static Bytes FileBytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The bytes of a good image of a card whose calibration was changed.
    Bytes GoodImage() {
        // Works on a copy, so factory stays the reference the tests compare with. The changed byte
        // tells a calibrated card from a factory one: a damaged image that got loaded after all
        // would show up as a difference from factory.eeprom.
        sim::EepromImage calibrated = factory.eeprom;
        calibrated[0x1900] = 0x42;
        EXPECT_TRUE(sim::SaveEepromImage(file, calibrated));
        Bytes bytes = FileBytes(file);
        // Removed again so that each case starts from bytes in memory and puts its own damage at
        // the path.
        fs::remove(file);
        return bytes;
    }
    // What lies beside the image under the name it was moved to.
    std::vector<fs::path> KeptAside() const {
        std::vector<fs::path> kept;
        // rfind with position 0 matches at the start of the name or not at all, so this is a
        // prefix check; whatever follows ".damaged-" is left open.
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().rfind(file.filename().string() + ".damaged-", 0) == 0)
                kept.push_back(entry.path());
        return kept;
    }

    sim::SimCardProfile factory;
    fs::path file;
};

TEST_F(EepromSafety, DamagedImagesAreKeptAsideAndTheUserIsTold) {
    const Bytes good = GoodImage();
    const auto write = [this](const Bytes& bytes) {
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return true;
    };
    // The why text is compared literally inside the notice, so the sizes must follow the image
    // length: a good image has 8204 bytes, and ten more make 8214. The regular files fail by their
    // content, the last three by the kind of object found at the path.
    const struct {
        const char* damage;
        const char* why;
        std::function<bool()> make;  // false: no such object on this system
        fs::file_type keptType;
    } cases[] = {
        {"one byte flipped", "check sum wrong", [&] { Bytes b = good; b[500] ^= 0x10; return write(b); }, fs::file_type::regular},
        {"truncated", "1000 bytes instead of 8204", [&] { return write(Bytes(good.begin(), good.begin() + 1000)); }, fs::file_type::regular},
        {"empty", "0 bytes instead of 8204", [&] { return write({}); }, fs::file_type::regular},
        {"oversized", "8214 bytes instead of 8204", [&] { Bytes b = good; b.resize(b.size() + 10, 0); return write(b); }, fs::file_type::regular},
        {"bad magic", "not an EEPROM image", [&] { Bytes b = good; b[0] = 'X'; return write(b); }, fs::file_type::regular},
        {"dangling link", "a link to nothing", [&] { return MakeSymbolicLink(ImageDir() / "nowhere", file); }, fs::file_type::symlink},
        {"directory", "not a regular file", [&] { return fs::create_directory(file); }, fs::file_type::directory},
        {"named pipe", "not a regular file", [&] { return MakeNamedPipe(file); }, fs::file_type::fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        // Files kept from the previous case would be found by KeptAside again and break the count
        // of one.
        fs::remove_all(ImageDir());
        fs::create_directories(ImageDir());
        if (!c.make()) continue;
        // Read before plugging in, because the damaged file is then moved away. The other kinds
        // have no bytes to compare, and opening a named pipe for reading could block.
        const Bytes damaged = c.keptType == fs::file_type::regular ? FileBytes(file) : Bytes{};

        PlugWithImages({12});
        EXPECT_EQ(sim->Card(0).EepromContents(), factory.eeprom);
        const auto kept = KeptAside();
        ASSERT_EQ(kept.size(), 1u);
        // symlink_status looks at the link itself; status would follow the dangling link and
        // report that nothing is there.
        EXPECT_EQ(fs::symlink_status(kept[0]).type(), c.keptType);
        if (c.keptType == fs::file_type::regular) {
            EXPECT_EQ(FileBytes(kept[0]), damaged);
        }
        const auto notices = platform::Notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], "[SIMCARD] EEPROM image " + file.string() + " is damaged (" + c.why + "); kept as " +
                                  kept[0].string() + "; the card starts with its factory image");
        sim::EepromImage reloaded{};
        // The path holds a loadable image again, so the next start finds the factory contents
        // instead of the damage.
        EXPECT_EQ(sim::LoadEepromImage(file, reloaded), sim::ImageLoad::Loaded);
        EXPECT_EQ(reloaded, factory.eeprom);
    }
}

TEST_F(EepromSafety, NoticesReachTheCallerThroughTheInterface) {
    fs::create_directories(ImageDir());
    std::ofstream(file) << "short";
    PlugWithImages({12});
    uint64_t next = 0;
    char text[1000];
    // The call returns the number of notices delivered and moves next past them, so the second
    // call with the same cursor returns 0.
    ASSERT_EQ(ReadNotices(&next, text, sizeof text), 1);
    EXPECT_EQ(std::string(text).rfind("[SIMCARD] EEPROM image " + file.string() + " is damaged", 0), 0u) << text;
    EXPECT_EQ(ReadNotices(&next, text, sizeof text), 0);
    EXPECT_EQ(ReadNotices(nullptr, text, sizeof text), ORBENTIX_ERR_ARGUMENT);
}

TEST_F(EepromSafety, StorageThatCannotBeWrittenFailsTheSave) {
    // The data directory lies under a regular file: nothing can be created there.
    fs::create_directories(ImageDir());
    std::ofstream(ImageDir() / "blocker") << "x";
    // A path below a regular file cannot be created whatever the user's rights, so the failure
    // also occurs under a privileged account.
    const fs::path unwritable = ImageDir() / "blocker" / "sim-eeprom";
    PlugWithImages({12}, unwritable);
    ASSERT_EQ(OpenSlot(0), 0);
    float corrections[ORBENTIX_LSB_CORRECTIONS];
    for (float& c : corrections) c = 1e-6f;
    ASSERT_EQ(SetLsbCorrection(0, corrections), ORBENTIX_OK);
    EXPECT_EQ(SaveCalibration(0), ORBENTIX_ERR_TRANSFER);
    // The failed save leaves the slot open: this call gets a transfer error as well, not the one
    // for a closed slot.
    EXPECT_EQ(SetAdcSclkDelay(0, 7), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(sim->Card(0).EepromContents(), factory.eeprom);  // nothing taken without its storage
    const auto notices = platform::Notices();
    ASSERT_EQ(notices.size(), 1u);  // told once, not per byte
    EXPECT_EQ(notices[0].rfind("[SIMCARD] EEPROM image " + sim::EepromImageFile(unwritable, factory.serial).string() +
                                   " cannot be written (",
                               0),
              0u)
        << notices[0];
}

TEST_F(EepromSafety, CardPulledWhileWritingIsAFailure) {
    const struct {
        const char* operation;
        std::function<int32_t()> run;
    } writes[] = {
        {"SaveCalibration", [] { return SaveCalibration(0); }},
        {"SetAdcSclkDelay", [] { return SetAdcSclkDelay(0, 99); }},
        {"WriteConfigBlock", [] {
             uint8_t block[ORBENTIX_CONFIG_BLOCK_SIZE];
             ReadConfigBlock(0, block);
             // Each byte changes, 0xFF wrapping to 0, so no byte handed back equals the one just
             // read.
             for (uint8_t& b : block) b = static_cast<uint8_t>(b + 1);
             return WriteConfigBlock(0, block);
         }},
        {"WriteBootSequence", [] { return WriteBootSequence(0); }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.operation);
        PlugWithImages({12});
        ASSERT_EQ(OpenSlot(0), 0);
        float corrections[ORBENTIX_LSB_CORRECTIONS];
        for (float& c : corrections) c = 2e-6f;
        ASSERT_EQ(SetLsbCorrection(0, corrections), ORBENTIX_OK);
        // Armed after the slot is open and the corrections are set, right before the operation, so
        // that the pull falls among the operation's own EEPROM writes.
        sim->UnplugAtCommand(0, protocol::frame::WriteEeprom, 3);
        EXPECT_EQ(w.run(), ORBENTIX_ERR_TRANSFER);
        EXPECT_FALSE(IsCardOpen(0));
    }
}

}  // namespace
}  // namespace orbentix::testing
