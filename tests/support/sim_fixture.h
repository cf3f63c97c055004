#pragma once
// Test fixture: a fresh library state with simulated cards, a manual clock and an empty
// debug ring for every test.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "driver/adapter.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "sim/sim_driver.h"

namespace orbentix::testing {

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Installs a simulator with one card per front-end type (replacing any earlier one).
    sim::SimDriver& Plug(const std::vector<int>& frontendTypes);
    // A simulator with cards of these profiles.
    sim::SimDriver& PlugProfiles(const std::vector<sim::SimCardProfile>& profiles);
    // Cards that keep their EEPROM images in a directory (by default a fresh one per test:
    // ImageDir()).
    sim::SimDriver& PlugWithImages(const std::vector<int>& frontendTypes, const std::filesystem::path& directory = {});
    std::filesystem::path ImageDir();

    // Opens a slot through its adapter; the adapter's status (0, or 6 when nothing was found).
    int32_t OpenSlot(int32_t slot);
    driver::TUSBAdapter& Adapter(int32_t slot) { return driver::EnsureAdapter(slot); }

    // Plugs cards of these types, opens (and identifies) them slot by slot, and forgets the
    // traffic and lines of doing so.
    void OpenCards(const std::vector<int>& frontendTypes);
    void ForgetTraffic();
    // A settings file of the test's own, removed afterwards.
    void UseTemporarySettings();

    std::vector<std::string> Lines() const;
    // Requests of the transcript with this code.
    std::vector<sim::TranscriptEntry> Requests(uint32_t code) const;
    std::size_t RequestCount() const { return sim->Transcript().size(); }

    std::shared_ptr<sim::SimDriver> sim;
    std::shared_ptr<platform::ManualClock> clock;

private:
    void Install(std::shared_ptr<sim::SimDriver> driver);
    std::filesystem::path imageDir_;
    std::filesystem::path settingsFile_;
};

// A profile with chosen firmware bytes and bus speed.
sim::SimCardProfile Profile(int frontendType, uint8_t r0, uint8_t r1, uint8_t r2,
                            bool highSpeed = true);

using Bytes = std::vector<uint8_t>;

// The little-endian number in up to four bytes.
uint32_t LittleEndianWord(const Bytes& bytes);
// Register and value of a register write frame as the card's protocol carries them (protocol 2:
// low 16-bit half first, each half high byte first); nothing for other frames.
std::optional<std::pair<uint32_t, uint32_t>> RegisterWrite(const Bytes& frame, bool protocol2);

}  // namespace orbentix::testing
