/*
 * Exercises the simulated driver through the calls an application would make: list the interface
 * paths, open one, then send control requests and reads on the handle. The fixture plugs in a
 * single card of type 17 and wraps the two requests that carry command frames to the card and
 * replies back. Failures show up in two places, a false return or invalid handle and the code left
 * in the platform's last error, so the tests read that code straight after the failing call.
 */
#include <gtest/gtest.h>

#include "platform/device_system.h"
#include "protocol/driver_requests.h"
#include "sim/card_profiles.h"
#include "sim/sim_driver.h"

namespace orbentix::sim {
namespace {

namespace err = platform::error;
using Bytes = std::vector<uint8_t>;

// Blanks around a number are accepted and an empty text is a valid empty list, but an empty item
// is not. The vector starts with 99 in it, so a parser that appended to old contents would fail.
TEST(SimCardList, ParsesFrontEndTypes) {
    const struct {
        const char* text;
        bool ok;
        std::vector<int> types;
    } cases[] = {
        {"6,17", true, {6, 17}}, {"", true, {}},      {" 6 , 17 ", true, {6, 17}},
        {"18", true, {18}},      {"0,255", true, {0, 255}}, {"6,", false, {}},
        {",6", false, {}},       {"abc", false, {}},  {"256", false, {}},
        {"-1", false, {}},       {"6;17", false, {}}, {"6,,7", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<int> types{99};
        EXPECT_EQ(ParseSimCardList(c.text, types), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(types, c.types) << c.text;
        }
    }
}

// The card as the firmware protocol describes it, driven straight through the device seam.
class SimDevice : public ::testing::Test {
protected:
    void SetUp() override {
        driver = SimDriver::WithCards({17});
        handle = driver->Open(driver->ListInterfacePaths(protocol::CardInterfaceGuid).at(0));
        ASSERT_NE(handle, platform::InvalidDeviceHandle);
    }
    // The pipe number goes in as the request's input, while the frame travels in the buffer that
    // follows it. True means the driver took the frame, not that the card understood it.
    bool Send(Bytes frame) {
        const uint32_t pipe = 0;
        uint32_t returned = 0;
        return driver->Control(handle, 0x222051, &pipe, 4, frame.data(),
                               static_cast<uint32_t>(frame.size()), &returned);
    }
    std::optional<Bytes> Receive(uint32_t size) {
        const uint32_t pipe = 1;
        Bytes buffer(size);
        uint32_t returned = 0;
        if (!driver->Control(handle, 0x22204E, &pipe, 4, buffer.data(), size, &returned))
            return std::nullopt;
        // A reply may be shorter than the space offered, so the buffer is cut to the returned
        // count before it is compared.
        buffer.resize(returned);
        return buffer;
    }
    std::shared_ptr<SimDriver> driver;
    platform::DeviceHandle handle = platform::InvalidDeviceHandle;
};

// A bad frame is accepted by the driver and ignored by the card, so it shows only as a timeout on
// the reply. For example, 56 00 lacks the last byte of the working 56 00 01, and 10 00 has one
// byte more than the working 10.
TEST_F(SimDevice, MalformedFramesAreIgnoredAndLeaveNoReply) {
    for (Bytes frame : {Bytes{0x20, 200, 1}, Bytes{0x20, 5}, Bytes{0x42}, Bytes{0x10, 0},
                        Bytes{0x25, 5, 1, 0xAA}, Bytes{0x56, 0x00}}) {
        ASSERT_TRUE(Send(frame));
        EXPECT_FALSE(Receive(4).has_value());
        EXPECT_EQ(platform::GetLastError(), err::SemTimeout);
    }
    EXPECT_EQ(driver->Card(0).Register(5), 0u);
}

// The reply to 0x10 is left unread, and the 0x55 command discards it without leaving one of its
// own. The 0x56 command then returns the 0x77 that 0x55 stored.
TEST_F(SimDevice, NewCommandDropsAnUnreadReply) {
    ASSERT_TRUE(Send({0x10}));
    ASSERT_TRUE(Send({0x55, 0x00, 0x01, 0x77}));
    EXPECT_FALSE(Receive(3).has_value());
    ASSERT_TRUE(Send({0x56, 0x00, 0x01}));
    EXPECT_EQ(Receive(1), Bytes{0x77});
}

// A count of 2 fails two requests and lets the third through, whereas -1 is still failing at the
// third.
TEST_F(SimDevice, FaultsFireAsOftenAsAsked) {
    driver->FailRequest(0x2220F4, err::Busy, 2);
    driver->FailRequest(0x2220F8, err::GenFailure, -1);
    uint32_t returned = 0;
    auto request = [&](uint32_t code) { return driver->Control(handle, code, nullptr, 0, nullptr, 0, &returned); };
    EXPECT_FALSE(request(0x2220F4));
    EXPECT_FALSE(request(0x2220F4));
    EXPECT_TRUE(request(0x2220F4));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(request(0x2220F8));
    EXPECT_EQ(platform::GetLastError(), err::GenFailure);
}

TEST_F(SimDevice, UnpluggedDeviceFailsEveryRequestAndLeavesTheList) {
    driver->Unplug(0, err::GenFailure);
    EXPECT_FALSE(Send({0x10}));
    EXPECT_EQ(platform::GetLastError(), err::GenFailure);
    uint32_t read = 0;
    uint8_t buffer[4];
    EXPECT_FALSE(driver->Read(handle, buffer, 4, &read));
    EXPECT_TRUE(driver->ListInterfacePaths(protocol::CardInterfaceGuid).empty());
    EXPECT_EQ(driver->Open("\\\\.\\TARNLO-0"), platform::InvalidDeviceHandle);
}

TEST_F(SimDevice, StartedStreamIsValidWithNothingWaiting) {
    uint32_t returned = 0, status = 0;
    ASSERT_TRUE(driver->Control(handle, 0x2220F4, nullptr, 0, nullptr, 0, &returned));
    ASSERT_TRUE(driver->Control(handle, 0x2220E8, nullptr, 0, &status, 4, &returned));
    // Bit 31 marks the stream as valid and the remaining bits are zero because nothing waits. The
    // read count below carries the same bit, so it must be masked off before use as a length.
    EXPECT_EQ(status, 0x80000000u);
    uint8_t buffer[64];
    uint32_t read = 0;
    ASSERT_TRUE(driver->Read(handle, buffer, sizeof buffer, &read));
    EXPECT_EQ(read, 0x80000000u);
}

TEST_F(SimDevice, OnlyTheCardClassIsListed) {
    EXPECT_EQ(driver->ListInterfacePaths("{36fc9e60-c465-11cf-8056-444553540000}").size(), 1u);
    EXPECT_TRUE(driver->ListInterfacePaths("{4D1E55B2-F16F-11CF-88CB-001111000030}").empty());
    EXPECT_EQ(driver->Open("\\\\.\\TARNLO-1"), platform::InvalidDeviceHandle);
    EXPECT_EQ(platform::GetLastError(), err::FileNotFound);
    uint32_t returned = 0;
    EXPECT_FALSE(driver->Control(12345, 0x2220F4, nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(platform::GetLastError(), err::InvalidHandle);
}

// The index returned for the bare chip also serves as its position in the path list. A handle
// yields no card if it belongs to the chip, was never issued or has been closed.
TEST(SimDriverHandles, OpenHandleReachesItsOwnCardOnly) {
    const auto driver = SimDriver::WithCards({6, 17});
    const int bareChip = driver->PlugDevice(DeviceKind::BareChip);
    const auto paths = driver->ListInterfacePaths(protocol::CardInterfaceGuid);
    ASSERT_EQ(paths.size(), 3u);
    const platform::DeviceHandle second = driver->Open(paths[1]);
    const platform::DeviceHandle chip = driver->Open(paths[static_cast<std::size_t>(bareChip)]);
    ASSERT_NE(second, platform::InvalidDeviceHandle);
    ASSERT_NE(chip, platform::InvalidDeviceHandle);

    EXPECT_EQ(driver->CardOfHandle(second).get(), &driver->Card(1));
    EXPECT_EQ(driver->CardOfHandle(chip), nullptr);
    EXPECT_EQ(driver->CardOfHandle(12345), nullptr);
    ASSERT_TRUE(driver->Close(second));
    EXPECT_EQ(driver->CardOfHandle(second), nullptr);
}

}  // namespace
}  // namespace orbentix::sim
