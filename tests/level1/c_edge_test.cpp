// The C interface as a script sees it: what it tells about a slot, the debug lines it hands
// out, the simulated cards' test pattern, the statuses' texts, and exceptions that stop at it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "driver/adapter.h"
#include "level1/level1.h"
#include "library/library_state.h"
#include "platform/debug_output.h"
#include "sim/card_profiles.h"
#include "sim/eeprom_file.h"
#include "support/scoped_environment.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using CEdge = SimFixture;

// The protocol number follows from the firmware version: 3.6 gives 0, 3.7 gives 1 and 4.9 gives 2.
// The version itself is packed one byte per part, so 3.6.1 reads 0x030601.
TEST_F(CEdge, BoardInfoTellsProtocolFirmwareBusSpeedAndWhereTheCardIs) {
    struct Case {
        uint8_t r0, r1, r2;
        bool highSpeed;
        int32_t protocol;
    };
    const Case cases[] = {{3, 6, 1, true, 0}, {3, 7, 2, false, 1}, {4, 9, 5, true, 2}};
    for (const Case& c : cases) {
        PlugProfiles({Profile(6, c.r0, c.r1, c.r2, c.highSpeed)});
        ASSERT_EQ(::OpenCard(0), ORBENTIX_DONE);
        TBoardInfo info{};
        ASSERT_EQ(::GetBoardInfo(0, &info), ORBENTIX_OK);
        // The int{} makes a failure print the number; a uint8_t would print as a character.
        EXPECT_EQ(info.ProtocolNumber, c.protocol) << int{c.r1};
        EXPECT_EQ(info.FirmwareVersion, uint32_t{c.r0} << 16 | uint32_t{c.r1} << 8 | c.r2);
        EXPECT_EQ(info.HighSpeedUsb, c.highSpeed);
        EXPECT_EQ(info.CardType, 6);

        char path[300];
        ASSERT_EQ(::GetDevicePath(0, path, sizeof path), ORBENTIX_OK);
        EXPECT_EQ(std::string(path), driver::AdapterAt(0)->DevicePath);
        EXPECT_NE(std::string(path).find("vid_6e2b&pid_3c47"), std::string::npos) << path;
        char shortBuffer[5];
        ASSERT_EQ(::GetDevicePath(0, shortBuffer, sizeof shortBuffer), ORBENTIX_OK);
        // A path too long for the buffer is cut, not refused: five bytes hold four characters and
        // the NUL. Only a size of 0, with no room even for the NUL, is an argument error.
        EXPECT_EQ(std::string(shortBuffer), std::string(path).substr(0, 4));
        EXPECT_EQ(::GetDevicePath(0, path, 0), ORBENTIX_ERR_ARGUMENT);
        EXPECT_EQ(::CloseCard(0), 0);
        EXPECT_EQ(::GetDevicePath(0, path, sizeof path), ORBENTIX_ERR_NOT_OPEN);
        // Both queries need an open slot, although the card is still plugged in.
        EXPECT_EQ(::GetBoardInfo(0, &info), ORBENTIX_ERR_NOT_OPEN);
    }
    // The pairs test both sides of the edges: 1 and 17 are known, 0 and 18 are not.
    for (const auto& [type, known] : {std::pair{1, 1}, {6, 1}, {17, 1}, {0, 0}, {18, 0}, {-1, 0}})
        EXPECT_EQ(::IsKnownCardType(type), known) << type;
}

TEST_F(CEdge, DebugLinesArriveInOrderAndTheReaderResumesWhereItLeftOff) {
    // The reader's place is kept by the caller and moved on by each call, so every reader needs a
    // variable of its own. The return value is the number of lines handed out.
    uint64_t next = 0;
    char buffer[64];
    ASSERT_EQ(::ReadDebugLines(&next, buffer, sizeof buffer), 0);  // the fixture starts afresh
    EXPECT_STREQ(buffer, "");

    platform::DebugOutput("first");
    platform::DebugOutput("second");
    platform::DebugOutput(std::string(100, 'x'));
    // A line that does not fit after others is held back whole for the next call; it is not split.
    ASSERT_EQ(::ReadDebugLines(&next, buffer, 13), 1);  // "first\n" + "second\n" needs 14 with the NUL
    EXPECT_STREQ(buffer, "first\n");
    ASSERT_EQ(::ReadDebugLines(&next, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "second\n");
    // A line longer than the whole buffer comes cut, so the reader still moves on.
    ASSERT_EQ(::ReadDebugLines(&next, buffer, sizeof buffer), 1);
    // 62 characters, the newline and the NUL fill the 64 bytes exactly.
    EXPECT_EQ(std::string(buffer), std::string(62, 'x') + "\n");
    EXPECT_EQ(::ReadDebugLines(&next, buffer, sizeof buffer), 0);

    // A reader that fell behind the ring starts at the oldest line kept.
    for (std::size_t i = 0; i < platform::DebugRingCapacity + 3; ++i) platform::DebugOutput(std::to_string(i));
    uint64_t late = 1;
    ASSERT_EQ(::ReadDebugLines(&late, buffer, 4), 1);
    EXPECT_STREQ(buffer, "3\n");

    EXPECT_EQ(::ReadDebugLines(nullptr, buffer, sizeof buffer), ORBENTIX_ERR_ARGUMENT);
    // One byte could hold only the NUL, so no call with it could ever move the reader on.
    EXPECT_EQ(::ReadDebugLines(&next, buffer, 1), ORBENTIX_ERR_ARGUMENT);
}

// A device system that serves simulated cards without being the simulator: a real backend,
// as far as the library can tell.
class ForwardingDevices final : public platform::DeviceSystem {
public:
    explicit ForwardingDevices(std::shared_ptr<platform::DeviceSystem> inner, bool throwing = false)
        : inner_(std::move(inner)), throwing_(throwing) {}
    std::vector<std::string> ListInterfacePaths(const std::string& guid) override {
        // Only the listing throws; the other calls still forward. That is enough to break the
        // search for cards.
        if (throwing_) throw std::runtime_error("device list unreadable");
        return inner_->ListInterfacePaths(guid);
    }
    platform::DeviceHandle Open(const std::string& path) override { return inner_->Open(path); }
    bool Close(platform::DeviceHandle handle) override { return inner_->Close(handle); }
    bool Control(platform::DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                 uint32_t outSize, uint32_t* returned) override {
        return inner_->Control(handle, code, in, inSize, out, outSize, returned);
    }
    bool Read(platform::DeviceHandle handle, void* buffer, uint32_t size, uint32_t* read) override {
        return inner_->Read(handle, buffer, size, read);
    }

private:
    std::shared_ptr<platform::DeviceSystem> inner_;
    bool throwing_;
};

TEST_F(CEdge, TestPatternSwitchAndSimulationQueryKnowSimulatedCards) {
    // The wait below sleeps in real time while the stream fills, so this test replaces the
    // fixture's hand-stepped clock.
    platform::InstallClock(std::make_shared<platform::RealClock>());
    Plug({6});
    sim->SetBackgroundStreaming(true);
    EXPECT_EQ(::UsesSimulatedCards(), 1);
    // The slot is checked first: a simulated card that is plugged but not open is still refused.
    EXPECT_EQ(::SetSimulatedTestPattern(0, true), ORBENTIX_ERR_NOT_OPEN);
    ASSERT_EQ(::OpenCard(0), ORBENTIX_DONE);
    ASSERT_EQ(::SetSimulatedTestPattern(0, true), ORBENTIX_OK);

    // The stream's words then carry channel (high 4 bits) and sample index.
    ASSERT_EQ(::ClearAcquisition(0), ORBENTIX_DONE);
    // Two channels make each scan two words, channel 0 and then channel 5.
    for (int32_t channel : {0, 5}) ASSERT_EQ(::AddScanChannel(0, channel, 0, 1), ORBENTIX_OK);
    ASSERT_EQ(::SetSampleRate(0, 2000), 2000);
    ASSERT_EQ(::PrepareAcquisition(0), ORBENTIX_OK);
    ASSERT_EQ(::StartAcquisition(0), ORBENTIX_OK);
    // The deadline keeps a stalled stream from hanging the test; the read of 50 scans below then
    // reports the failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::GetStreamLevel(0, ORBENTIX_STREAM_AD) < 50 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    uint16_t words[100];
    // The count is in scans, not words: 50 scans of two channels fill the 100 words.
    ASSERT_EQ(::GetDataStream(0, ORBENTIX_STREAM_AD, 50, words), 0);
    EXPECT_EQ(::StopAcquisition(0), ORBENTIX_DONE);
    // Steps one scan at a time, with channel 0 at i and channel 5 at i + 1. The top four bits name
    // the channel, so 0x5003 would be channel 5, sample 3.
    for (int i = 0; i < 100; i += 2) {
        ASSERT_EQ(words[i] >> 12, 0) << i;
        ASSERT_EQ(words[i + 1] >> 12, 5) << i;
        if (i > 0) {
            // The index has 12 bits and wraps from 4095 to 0, hence the mask on both sides.
            ASSERT_EQ(words[i] & 0xFFF, (words[i - 2] + 1) & 0xFFF) << i;
        }
    }
    EXPECT_EQ(::CloseCard(0), 0);

    // The same card behind a device system that is not the simulator: not possible.
    platform::InstallDeviceSystem(std::make_shared<ForwardingDevices>(sim));
    // The reset follows the install so that the library starts over with the new device system.
    library::ResetLibraryState();
    EXPECT_EQ(::UsesSimulatedCards(), 0);
    ASSERT_EQ(::OpenCard(0), ORBENTIX_DONE);
    // The card opens and works as before; what rules the pattern out is the device system it is
    // reached through.
    EXPECT_EQ(::SetSimulatedTestPattern(0, true), ORBENTIX_ERR_NOT_POSSIBLE);
    EXPECT_EQ(::CloseCard(0), 0);
}

TEST_F(CEdge, EveryNamedStatusHasATextOfItsOwn) {
    const int32_t statuses[] = {ORBENTIX_OK, ORBENTIX_DONE, ORBENTIX_ERR_NOT_OPEN, ORBENTIX_ERR_ARGUMENT,
                                ORBENTIX_ERR_NO_ACQUISITION, ORBENTIX_ERR_NOT_POSSIBLE, ORBENTIX_ERR_DIRECTION,
                                ORBENTIX_ERR_TRANSFER, ORBENTIX_ERR_LINE_REGISTERED, ORBENTIX_REQUEST_FAILED,
                                ORBENTIX_STOP_NO_DEVICE, ORBENTIX_STOP_NOT_WRITTEN};
    std::vector<std::string> texts;
    for (int32_t status : statuses) {
        const std::string text = ::OrbentixStatusText(status);
        // 12345 is no named status, so its text is the fallback. A status that was forgotten in
        // the text table would return the same and fail here.
        EXPECT_NE(text, ::OrbentixStatusText(12345)) << status;
        // Comparing with the texts gathered so far covers each pair once.
        for (const auto& other : texts) EXPECT_NE(text, other) << status;
        texts.push_back(text);
    }
    EXPECT_STREQ(::OrbentixStatusText(ORBENTIX_ERR_NOT_OPEN), "card slot not open");
}

TEST_F(CEdge, ExceptionsStopAtTheEdgeWithOneDebugLine) {
    // A backend that throws while the library looks for cards.
    platform::InstallDeviceSystem(std::make_shared<ForwardingDevices>(sim, true));
    library::ResetLibraryState();
    // Cleared after the reset and just before the call, so the exact comparison below sees only
    // what OpenCard wrote.
    platform::ClearDebugLines();
    // The exception becomes the ordinary failure value 0, and the slot stays closed. Its message
    // survives only in the debug line, after the name of the call.
    EXPECT_EQ(::OpenCard(0), 0);
    EXPECT_FALSE(::IsCardOpen(0));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"[ORBENTIX] OpenCard failed: device list unreadable"}));
}

TEST_F(CEdge, EnvironmentIsCheckedLikeTheOptions) {
    // One card more than there are slots. Cutting off the first two characters drops one card and
    // gives the longest list that is accepted.
    const std::string eighteen = "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1";
    const struct {
        const char* name;
        std::string value;
        bool good;
    } cases[] = {
        {"ORBENTIX_SIM_LATENCY_US", "0", true},           {"ORBENTIX_SIM_LATENCY_US", "100000", true},
        {"ORBENTIX_SIM_LATENCY_US", "-1", false},         {"ORBENTIX_SIM_LATENCY_US", "1000000", false},
        {"ORBENTIX_SIM_LATENCY_US", "4294967295", false}, {"ORBENTIX_SIM_LATENCY_US", "abc", false},
        {"ORBENTIX_SIM_LATENCY_US", "", false},           {"ORBENTIX_SIM_CARDS", "", true},
        {"ORBENTIX_SIM_CARDS", eighteen.substr(2), true}, {"ORBENTIX_SIM_CARDS", eighteen, false},
        {"ORBENTIX_SIM_CARDS", "6,x", false},             {"ORBENTIX_SIM_FAULTS", "", true},
        {"ORBENTIX_SIM_FAULTS", "0/ttl-stuck=3:0, ao-offset=1:+0.5", true},
        {"ORBENTIX_SIM_FAULTS", "uart-dead, ttl-stuck=8:0", false},
    };
    char text[300];
    // With none of the variables set by this test the check passes and leaves an empty text.
    EXPECT_EQ(::CheckEnvironment(text, sizeof text), ORBENTIX_OK);
    EXPECT_STREQ(text, "");
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so each case is judged by its own variable.
        ScopedEnvironment variable(c.name, c.value);
        if (std::getenv(c.name) == nullptr) continue;  // an empty value is no variable on Windows
        EXPECT_EQ(::CheckEnvironment(text, sizeof text), c.good ? ORBENTIX_OK : ORBENTIX_ERR_ARGUMENT)
            << c.name << "=" << c.value;
        if (!c.good) {
            // rfind with position 0 matches only at the start, so this asks whether the text
            // begins with, for example, ORBENTIX_SIM_LATENCY_US="-1" is not.
            EXPECT_EQ(std::string(text).rfind(std::string(c.name) + "=\"" + c.value + "\" is not", 0), 0u) << text;
        }
    }
    // A caller that wants only the status may pass no buffer.
    EXPECT_EQ(::CheckEnvironment(nullptr, 0), ORBENTIX_OK);
    // More cards than slots are refused, not cut to the slots.
    EXPECT_EQ(::UseSimulatedCards(eighteen.c_str()), ORBENTIX_ERR_ARGUMENT);
    // The call returns the number of cards, here one for each slot.
    EXPECT_EQ(::UseSimulatedCards(eighteen.substr(2).c_str()), ORBENTIX_SLOT_COUNT);

    // Unchecked, the library goes on with its defaults instead of hanging on the latency.
    ScopedEnvironment latency("ORBENTIX_SIM_LATENCY_US", "4294967295");
    ScopedEnvironment cards("ORBENTIX_SIM_CARDS", eighteen);
    // With the real clock a latency would be truly waited for, so the time limit at the end means
    // something.
    platform::InstallClock(std::make_shared<platform::RealClock>());
    // Takes the fixture's simulator away, so that after the reset the library has to set up its
    // cards from the environment or its defaults.
    platform::InstallDeviceSystem(nullptr);
    library::ResetLibraryState();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(::OpenCard(1), ORBENTIX_DONE);  // the default cards: a second one
    // The defaults are two cards, in slots 0 and 1. Had the list of eighteen been used, even if
    // cut to the slots, slot 2 would open too.
    EXPECT_EQ(::OpenCard(2), 0);
    // 4294967295 us is more than 71 minutes, so a single wait of that length would break the
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace orbentix::testing
