#pragma once
// Test fixture: a fresh library state with simulated cards, a manual clock and an empty
// debug ring for every test.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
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
    // Cards that keep their EEPROM images in a directory (a fresh one per test: ImageDir()).
    sim::SimDriver& PlugWithImages(const std::vector<int>& frontendTypes);
    std::filesystem::path ImageDir();

    // Opens a slot through its adapter; the adapter's status (0, or 6 when nothing was found).
    int32_t OpenSlot(int32_t slot);
    driver::TUSBAdapter& Adapter(int32_t slot) { return driver::EnsureAdapter(slot); }

    std::vector<std::string> Lines() const;
    // Requests of the transcript with this code.
    std::vector<sim::TranscriptEntry> Requests(uint32_t code) const;
    std::size_t RequestCount() const { return sim->Transcript().size(); }

    std::shared_ptr<sim::SimDriver> sim;
    std::shared_ptr<platform::ManualClock> clock;

private:
    void Install(std::shared_ptr<sim::SimDriver> driver);
    std::filesystem::path imageDir_;
};

// A profile with chosen firmware bytes and bus speed.
sim::SimCardProfile Profile(int frontendType, uint8_t r0, uint8_t r1, uint8_t r2,
                            bool highSpeed = true);

using Bytes = std::vector<uint8_t>;

}  // namespace orbentix::testing
