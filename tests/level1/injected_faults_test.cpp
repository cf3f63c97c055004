// Faults put into the simulated cards from outside through ORBENTIX_SIM_FAULTS, as a self-test
// meets them: through the level-1 calls only, on cards made by UseSimulatedCards.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "level1/level1.h"
#include "platform/device_system.h"
#include "protocol/registers.h"
#include "sim/sim_driver.h"
#include "support/scoped_environment.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Each test makes its cards through Cards with a fault list, then looks for the effect through the
// level-1 calls; Simulator gives access to the recorded requests where the calls alone do not show
// enough.
class InjectedFaults : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        // Installed after the base SetUp so that it is the clock in force: these tests sleep and
        // wait in real time for serial bytes and stream data.
        platform::InstallClock(std::make_shared<platform::RealClock>());
    }
    // CloseCard returns the opens left, so each slot is closed until nothing holds it, and this
    // happens before the base fixture tears down.
    void TearDown() override {
        for (int32_t slot = 0; slot < ORBENTIX_SLOT_COUNT; ++slot)
            while (::CloseCard(slot) > 0) {
            }
        SimFixture::TearDown();
    }
    // Cards of these types made with these faults (none for nothing), every one opened.
    void Cards(const std::optional<std::string>& faults, const char* types) {
        // Set only while this helper makes and opens the cards. The faults stay with the cards
        // after the variable is restored on return.
        ScopedEnvironment variable("ORBENTIX_SIM_FAULTS", faults);
        for (int32_t slot = 0; slot < ORBENTIX_SLOT_COUNT; ++slot)
            while (::CloseCard(slot) > 0) {
            }
        const int32_t count = ::UseSimulatedCards(types);
        ASSERT_GT(count, 0) << types;
        for (int32_t slot = 0; slot < count; ++slot) ASSERT_EQ(::OpenCard(slot), ORBENTIX_DONE) << slot;
    }
    // Null if the current device system is not the simulator, so call it only after simulated
    // cards have been made.
    static std::shared_ptr<sim::SimDriver> Simulator() {
        return std::dynamic_pointer_cast<sim::SimDriver>(platform::CurrentDeviceSystem());
    }

    // A member, so the variable is set before SetUp runs and restored only after TearDown.
    ScopedEnvironment latency_{"ORBENTIX_SIM_LATENCY_US", "0"};
};

TEST_F(InjectedFaults, StuckTtlWireReadsItsLevelOnPortAAndPortB) {
    // Cards 0 and 1 have 8-line ports (PB group 1 drives PA group 0), card 2 ports of 4 lines,
    // which have no line 5.
    Cards("1/ttl-stuck=3:0, ttl-stuck=5:1", "17,17,6");
    const struct {
        int32_t slot;
        uint32_t written, read;
    } cases[] = {
        {0, 0x00, 0x20}, {0, 0xFF, 0xFF}, {1, 0xFF, 0xF7}, {1, 0x08, 0x20},
        {2, 0xF, 0xF},   {2, 0x0, 0x0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot) + " wrote " + std::to_string(c.written));
        ASSERT_EQ(::WriteTTLPort(c.slot, 1, c.written), ORBENTIX_OK);
        uint32_t value = 0;
        ASSERT_EQ(::ReadTTLPort(c.slot, 0, &value), ORBENTIX_OK);
        EXPECT_EQ(value, c.read);
        const uint32_t width = c.slot == 2 ? 4 : 8;
        ASSERT_EQ(::ReadRegister(c.slot, protocol::TTL_INPUT0, &value), ORBENTIX_OK);
        // The register holds port A in its low bits and port B directly above, so shifting by the
        // port's width brings B down: by 8 with mask 0xFF, or by 4 with mask 0xF on card 2.
        EXPECT_EQ(value >> width & ((1u << width) - 1), c.read) << "the driving side reads the stuck level too";
    }
}

TEST_F(InjectedFaults, AnalogOutputArrivesAtItsInputOffByTheVolts) {
    // Inputs 1 and 2 follow D/A outputs 1 and 2; +-10 V over 16 bits is 3276.8 codes a volt.
    const auto codes = [](int32_t slot) {
        std::vector<double> read;
        for (int32_t channel : {1, 2}) {
            EXPECT_EQ(::SetAnalogOutput(slot, channel, 0x9000), ORBENTIX_OK);
            uint32_t value = 0;
            EXPECT_EQ(::ConvertAnalogSingle(slot, static_cast<uint32_t>(channel), 0, 1, 0, 0, &value), ORBENTIX_OK);
            read.push_back(value);
        }
        return read;
    };
    Cards(std::nullopt, "6,6");
    const std::vector<double> plain = codes(0);
    // Equal readings without faults let card 0's values serve as the baseline for both cards
    // below.
    EXPECT_EQ(codes(1), plain);

    // The item for card 1 replaces the general one instead of adding to it: -0.25 V, not +0.25 V.
    // The item for card 3 names a card that is not there and must change nothing, so channel 2
    // stays exact.
    Cards("ao-offset=1:+0.5, 1/ao-offset=1:-0.25, 3/ao-offset=2:1", "6,6");
    const std::vector<double> card0 = codes(0), card1 = codes(1);
    // Half a volt is 1638.4 codes; the tolerance of one code covers the rounding to whole codes.
    EXPECT_NEAR(card0[0] - plain[0], 0.5 * 3276.8, 1.0);
    EXPECT_NEAR(card1[0] - plain[0], -0.25 * 3276.8, 1.0);
    EXPECT_EQ(card0[1], plain[1]);
    EXPECT_EQ(card1[1], plain[1]);
}

TEST_F(InjectedFaults, DeadUartSendsAndNothingComesBack) {
    const struct {
        std::optional<std::string> faults;
        bool arrives;
    } cases[] = {
        {std::nullopt, true},
        {"uart-dead", false},
        {"1/uart-dead", true},  // another card's
        // A list with a bad item puts in nothing (CheckEnvironment would have told).
        {"uart-dead, fog", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults.value_or("(unset)"));
        Cards(c.faults, "17");
        ASSERT_EQ(::VuartEnable(0, 0), ORBENTIX_OK);
        uint32_t baud = 230400;
        ASSERT_EQ(::VuartSetBaudRate(0, 0, &baud), ORBENTIX_OK);
        const uint8_t sent[3] = {'a', 'b', 'c'};
        // Goes in as the number of bytes offered and comes back as the number taken.
        int32_t count = 3;
        ASSERT_EQ(::VuartWrite(0, 0, sent, &count), ORBENTIX_OK);
        EXPECT_EQ(count, 3) << "the bytes leave either way";
        // Three bytes take about 150 us on the wire.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        uint8_t received[8] = {};
        // Now the room in the buffer; VuartRead replaces it with the number of bytes received.
        count = sizeof received;
        // An empty receiver is no error: the dead UART also gives ORBENTIX_OK, with a count of 0.
        ASSERT_EQ(::VuartRead(0, 0, received, &count), ORBENTIX_OK);
        if (c.arrives) {
            EXPECT_EQ(std::string(received, received + count), "abc");
        } else {
            EXPECT_EQ(count, 0);
        }
    }
}

TEST_F(InjectedFaults, StreamDropLosesEveryNthFrameAndCountsIt) {
    Cards("stream-drop=4", "6");
    // The pattern makes each word tell its scan, so a missing frame shows as a gap in the numbers.
    ASSERT_EQ(::SetSimulatedTestPattern(0, true), ORBENTIX_OK);
    ASSERT_EQ(::ClearAcquisition(0), ORBENTIX_DONE);
    ASSERT_EQ(::AddScanChannel(0, 0, 0, 1), ORBENTIX_OK);
    ASSERT_GT(::SetSampleRate(0, 5000), 0);
    ASSERT_EQ(::PrepareAcquisition(0), ORBENTIX_OK);
    ASSERT_EQ(::StartAcquisition(0), ORBENTIX_OK);

    // One channel: a frame is one scan, its word the scan's index. Frames 4, 8, ... are lost.
    constexpr int32_t Scans = 600;
    std::vector<uint16_t> words(Scans);
    // Starts as the "not enough yet" answer, so running out of time without data fails the ASSERT
    // after the loop.
    int32_t status = ORBENTIX_ERR_TRANSFER;
    for (const auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
        status = ::GetDataStream(0, ORBENTIX_STREAM_AD, Scans, words.data());
        // ORBENTIX_ERR_TRANSFER is taken as too few scans so far and tried again; success or any
        // other error ends the wait.
        if (status != ORBENTIX_ERR_TRANSFER) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(status, ORBENTIX_OK);
    uint32_t expected = 0;
    for (int32_t i = 0; i < Scans; ++i, ++expected) {
        // Scans count from 0, so the fourth frame is index 3. The words run 0, 1, 2, 4, 5, 6, 8:
        // at i = 3 the expected value steps from 3 to 4.
        if (expected % 4 == 3) ++expected;
        ASSERT_EQ(words[static_cast<std::size_t>(i)], expected) << "scan " << i;
    }
    uint64_t dropped = 0;
    ASSERT_EQ(::GetDriverDroppedFrames(0, &dropped), ORBENTIX_OK);
    // A lower bound, because the stream keeps running and losing frames while the count is read.
    EXPECT_GE(dropped, static_cast<uint64_t>(Scans / 3));
    // The stream goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(::GetStreamLevel(0, ORBENTIX_STREAM_AD), 0);
    EXPECT_EQ(::StopAcquisition(0), ORBENTIX_DONE);
}

TEST_F(InjectedFaults, UnplugAfterPullsTheCardAtTheNthRequest) {
    // Picks control and read requests out of the transcript, the kinds this test counts towards
    // the fault; other entries are left out.
    const auto hostRequests = [] {
        std::vector<sim::TranscriptEntry> requests;
        for (const auto& entry : Simulator()->Transcript())
            if (entry.kind == sim::TranscriptEntry::Kind::Control || entry.kind == sim::TranscriptEntry::Kind::Read)
                requests.push_back(entry);
        return requests;
    };
    uint32_t value = 0;
    // How many requests the open and a register read make.
    Cards(std::nullopt, "6");
    const std::size_t opening = hostRequests().size();
    ASSERT_EQ(::ReadRegister(0, protocol::TTL_INPUT0, &value), ORBENTIX_OK);
    // The read must make at least two requests, or the fault placed at opening + 2 would not fall
    // within it.
    ASSERT_GE(hostRequests().size(), opening + 2);

    // Lets the whole opening and the read's first request pass; the second one pulls the card.
    Cards("unplug-after=" + std::to_string(opening + 2), "6");
    EXPECT_EQ(::ReadRegister(0, protocol::TTL_INPUT0, &value), ORBENTIX_ERR_TRANSFER);
    const auto requests = hostRequests();
    // An exact count: after the failed request the host sends nothing more to the missing card.
    ASSERT_EQ(requests.size(), opening + 2);
    for (std::size_t i = 0; i + 1 < requests.size(); ++i) EXPECT_TRUE(requests[i].ok) << i;
    EXPECT_FALSE(requests.back().ok);
    EXPECT_EQ(requests.back().error, platform::error::DeviceNotConnected);
    EXPECT_FALSE(::IsCardOpen(0));
    EXPECT_EQ(::ReadRegister(0, protocol::TTL_INPUT0, &value), ORBENTIX_ERR_NOT_OPEN);

    // Plugged back in, it stays: the fault is spent.
    ASSERT_EQ(::SetSimulatedCardPlugged(0, true), ORBENTIX_OK);
    while (::CloseCard(0) > 0) {
    }
    ASSERT_EQ(::OpenCard(0), ORBENTIX_DONE);
    // Each read makes at least two requests, so this runs well past the count at which the fault
    // struck before.
    for (int i = 0; i < 3 * static_cast<int>(opening); ++i)
        ASSERT_EQ(::ReadRegister(0, protocol::TTL_INPUT0, &value), ORBENTIX_OK) << i;

    // At the first request the open itself fails; another card's fault leaves this one alone.
    while (::CloseCard(0) > 0) {
    }
    // Set here instead of through Cards, which asserts that every card opens; card 1 must fail to.
    ScopedEnvironment first("ORBENTIX_SIM_FAULTS", "1/unplug-after=1");
    ASSERT_EQ(::UseSimulatedCards("6,6"), 2);
    EXPECT_EQ(::OpenCard(0), ORBENTIX_DONE);
    // A failed open returns 0, not an ORBENTIX_ERR_ code.
    EXPECT_EQ(::OpenCard(1), 0);
    EXPECT_EQ(hostRequests().back().error, platform::error::DeviceNotConnected);
}

TEST_F(InjectedFaults, CheckEnvironmentNamesTheVariableTheItemAndTheSyntax) {
    ScopedEnvironment variable("ORBENTIX_SIM_FAULTS", "uart-dead, 0/ao-offset=3:25");
    char text[600];
    ASSERT_EQ(::CheckEnvironment(text, sizeof text), ORBENTIX_ERR_ARGUMENT);
    const std::string sentence = text;
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning of the sentence. The item is refused because 25 lies above +20; the valid
    // "uart-dead" before it is not blamed.
    EXPECT_EQ(sentence.rfind("ORBENTIX_SIM_FAULTS=\"uart-dead, 0/ao-offset=3:25\" is not a list of faults: item "
                             "\"0/ao-offset=3:25\" names no volts -20..+20; faults are [CARD/]NAME[=VALUE] "
                             "separated by commas",
                             0),
              0u)
        << sentence;
    for (const char* name : {"ttl-stuck=LINE:LEVEL", "ao-offset=CHANNEL:VOLTS", "uart-dead", "stream-drop=N",
                             "unplug-after=N"})
        EXPECT_NE(sentence.find(name), std::string::npos) << name;
    // The message must stay on one line.
    EXPECT_EQ(sentence.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace orbentix::testing
