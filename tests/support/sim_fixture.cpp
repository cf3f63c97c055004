/*
 * Puts a manual clock and a simulated driver in place before each test and takes them out
 * afterwards. The Plug methods build a driver and hand it to Install, which resets the library
 * before it swaps the device system. OpenCards goes on to open each slot and then clears the
 * traffic. The temporary paths are named after the running test, so their helpers need one.
 */
#include "support/sim_fixture.h"

#include "level1/level1.h"
#include "library/library_state.h"
#include "platform/settings.h"
#include "platform/debug_output.h"
#include "platform/device_system.h"
#include "platform/user_dirs.h"

namespace orbentix::testing {

void SimFixture::SetUp() {
    clock = std::make_shared<platform::ManualClock>();
    platform::InstallClock(clock);
    // An empty list still installs a driver, so sim can be used before a test plugs cards.
    Plug({});
}

void SimFixture::TearDown() {
    if (!imageDir_.empty()) std::filesystem::remove_all(imageDir_);
    if (!settingsFile_.empty()) {
        platform::SetSettingsFile({});
        std::filesystem::remove(settingsFile_);
    }
    // The library drops its state while the simulator and the clock are still installed.
    library::ResetLibraryState();
    platform::InstallDeviceSystem(nullptr);
    platform::InstallClock(nullptr);
}

sim::SimDriver& SimFixture::Plug(const std::vector<int>& frontendTypes) {
    std::vector<sim::SimCardProfile> profiles;
    for (int type : frontendTypes) profiles.push_back(sim::FactoryProfile(type));
    return PlugProfiles(profiles);
}

sim::SimDriver& SimFixture::PlugProfiles(const std::vector<sim::SimCardProfile>& profiles) {
    platform::ClearDebugLines();
    auto driver = std::make_shared<sim::SimDriver>();
    for (const auto& profile : profiles) driver->PlugCard(profile);
    Install(driver);
    return *sim;
}

sim::SimDriver& SimFixture::PlugWithImages(const std::vector<int>& frontendTypes,
                                           const std::filesystem::path& directory) {
    platform::ClearDebugLines();  // before the cards power up: they may report their images
    platform::ClearNotices();
    // ImageDir() is called only when no directory is given, so TearDown leaves a caller's own
    // folder alone.
    Install(sim::SimDriver::WithCards(frontendTypes, directory.empty() ? ImageDir() : directory));
    return *sim;
}

std::filesystem::path SimFixture::ImageDir() {
    if (imageDir_.empty()) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test program's own data folder (test_main makes one per process).
        imageDir_ = platform::DataDirectory() /
                    ("images-" + std::string(test->test_suite_name()) + "-" + test->name());
        // Emptied only when the name is first made: a second PlugWithImages in one test finds the
        // images of the first.
        std::filesystem::remove_all(imageDir_);
    }
    return imageDir_;
}

void SimFixture::Install(std::shared_ptr<sim::SimDriver> driver) {
    library::ResetLibraryState();
    sim = std::move(driver);
    platform::InstallDeviceSystem(sim);
}

int32_t SimFixture::OpenSlot(int32_t slot) { return driver::OpenAdapter(Adapter(slot), slot); }

void SimFixture::OpenCards(const std::vector<int>& frontendTypes) {
    Plug(frontendTypes);
    // A failed ASSERT leaves only this helper: the traffic is then kept and the calling test goes
    // on.
    for (int32_t slot = 0; slot < static_cast<int32_t>(frontendTypes.size()); ++slot)
        ASSERT_EQ(OpenCard(slot), ORBENTIX_DONE) << "slot " << slot;
    ForgetTraffic();
}

void SimFixture::ForgetTraffic() {
    sim->ClearTranscript();
    platform::ClearDebugLines();
}

void SimFixture::UseTemporarySettings() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    settingsFile_ = platform::DataDirectory() /
                    ("settings-" + std::string(test->test_suite_name()) + "-" + test->name() + ".ini");
    std::filesystem::remove(settingsFile_);
    platform::SetSettingsFile(settingsFile_);
}

uint32_t LittleEndianWord(const Bytes& bytes) {
    uint32_t value = 0;
    // The bytes 34 12 give 0x1234; no bytes give 0, and those after the fourth are ignored.
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) value |= uint32_t{bytes[i]} << (8 * i);
    return value;
}

std::optional<std::pair<uint32_t, uint32_t>> RegisterWrite(const Bytes& f, bool protocol2) {
    if (f.size() < 4 || f[0] != 0x25) return std::nullopt;
    // Protocol 2 with value bytes 12 34 56 78 gives 0x1234 | 0x56000000 | 0x780000 = 0x56781234.
    // Byte 2 is skipped in both protocols, and a frame of another length is read as little-endian.
    if (protocol2 && f.size() == 7) return std::pair{uint32_t{f[1]}, uint32_t{f[3]} << 8 | f[4] | uint32_t{f[5]} << 24 | uint32_t{f[6]} << 16};
    return std::pair{uint32_t{f[1]}, LittleEndianWord(Bytes(f.begin() + 3, f.end()))};
}

std::vector<std::string> SimFixture::Lines() const { return platform::DebugLines(); }

std::vector<sim::TranscriptEntry> SimFixture::Requests(uint32_t code) const {
    std::vector<sim::TranscriptEntry> found;
    for (auto& entry : sim->Transcript())
        if (entry.kind == sim::TranscriptEntry::Kind::Control && entry.code == code)
            found.push_back(entry);
    return found;
}

sim::SimCardProfile Profile(int frontendType, uint8_t r0, uint8_t r1, uint8_t r2, bool highSpeed) {
    sim::SimCardProfile profile = sim::FactoryProfile(frontendType);
    profile.firmware[0] = r0;
    profile.firmware[1] = r1;
    profile.firmware[2] = r2;
    profile.highSpeed = highSpeed;
    return profile;
}

}  // namespace orbentix::testing
