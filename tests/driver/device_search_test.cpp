/*
 * Drives card opening against a simulated driver and checks which device lands in which slot. A
 * device path is first judged by its text as card, bare chip or neither; the candidates that can
 * be opened are then numbered in list order, and the slot takes the device with its own number.
 * The opened device is asked for its versions, which set the adapter's protocol and speed fields.
 * Some of these fields outlive a close, so a later open can show what an earlier one left.
 */
#include <gtest/gtest.h>

#include "driver/adapter.h"
#include "driver/command_exchange.h"
#include "protocol/driver_requests.h"
#include "level1/level1.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using driver::CandidateBareChip;
using driver::CandidateCard;
using driver::NotCandidate;
using sim::DeviceKind;
using Kind = sim::TranscriptEntry::Kind;

TEST(DevicePathMatch, FollowsTheTableTopToBottom) {
    const std::string tail = "#5&1a2b3c&0&1#{36fc9e60-c465-11cf-8056-444553540000}";
    const struct {
        std::string path;
        int kind;
    } cases[] = {
        {"\\\\?\\usb#vid_6e2b&pid_3c47" + tail, CandidateCard},
        {"\\\\?\\usb#ven_6e2b&dev_3c47" + tail, CandidateCard},
        {"\\\\?\\usb#vid_6e2b&pid_3c46" + tail, NotCandidate},
        {"\\\\?\\usb#ven_6e2b&dev_3c46" + tail, NotCandidate},
        {"\\\\?\\usb#vid_04b4&pid_8613" + tail, CandidateBareChip},
        {"\\\\?\\usb#ven_04b4&dev_8613" + tail, CandidateBareChip},
        {"\\\\?\\usb#vid_0547&pid_2131" + tail, CandidateBareChip},
        {"\\\\?\\usb#ven_0547&dev_2131" + tail, CandidateBareChip},
        {"\\\\?\\pci#ven_6e2b&dev_3c47" + tail, NotCandidate},
        {"\\\\?\\pci#x\\?\\usb#vid_6e2b&pid_3c47" + tail, NotCandidate},  // pci row wins
        {"\\\\?\\usb#vid_6e2b&pid_3c48" + tail, NotCandidate},
        {"\\\\?\\USB#VID_6E2B&PID_3C47" + tail, NotCandidate},  // compared exactly as written
        {"\\\\?\\hid#vid_6e2b&pid_3c47" + tail, NotCandidate},
    };
    for (const auto& c : cases) EXPECT_EQ(driver::MatchDevicePath(c.path), c.kind) << c.path;
}

class DeviceSearch : public SimFixture {};

// Of the six devices three count: the first card is slot 0, the old bare chip slot 1 and the
// second card slot 2, so slot 3 finds nothing and gives 6. A skipped candidate takes a number only
// if it could be opened.
TEST_F(DeviceSearch, SlotsCountTheOpenableCandidatesInListOrder) {
    sim::SimDriver& s = Plug({});
    s.PlugDevice(DeviceKind::PciCard);
    s.PlugDevice(DeviceKind::OtherModel);
    const int refusing = s.PlugDevice(DeviceKind::BareChip);  // cannot be opened: not counted
    s.RefuseInterfacePath(refusing);
    const int first = s.PlugCard(sim::FactoryProfile(6));
    const int chip = s.PlugDevice(DeviceKind::BareChipOld);
    const int second = s.PlugCard(sim::FactoryProfile(17));

    EXPECT_EQ(OpenSlot(0), 0);
    EXPECT_EQ(s.OpenHandles(first), 1);
    EXPECT_EQ(OpenSlot(2), 0);
    EXPECT_EQ(s.OpenHandles(second), 1);
    EXPECT_EQ(OpenSlot(3), 6);
    EXPECT_FALSE(IsCardOpen(3));
    // The search closes every candidate it passed over.
    EXPECT_EQ(s.OpenHandles(chip), 0);
    EXPECT_EQ(Adapter(2).SlotIndex, 2);
    EXPECT_EQ(Adapter(2).DevicePath.find("vid_6e2b&pid_3c47"), 8u);
}

TEST_F(DeviceSearch, OneCardFillsSlotZeroOnly) {
    Plug({6});
    EXPECT_EQ(OpenSlot(0), 0);
    EXPECT_EQ(OpenSlot(1), 6);
    EXPECT_TRUE(IsCardOpen(0));
    EXPECT_FALSE(IsCardOpen(1));
}

// The refused interface path is followed by one attempt on the device name, in that order.
// Protocol 1 shows that the version queries also work through the second handle.
TEST_F(DeviceSearch, CardRefusingItsPathIsOpenedByItsDeviceName) {
    sim::SimDriver& s = Plug({7});
    s.RefuseInterfacePath(0);
    ASSERT_EQ(OpenSlot(0), 0);
    EXPECT_EQ(Adapter(0).DevicePath, "\\\\.\\TARNLO-0");
    std::vector<std::string> opened;
    for (const auto& e : s.Transcript())
        if (e.kind == Kind::Open) opened.push_back(e.path + (e.ok ? " ok" : " refused"));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[0].find("refused"), std::string::npos);
    EXPECT_EQ(opened[1], "\\\\.\\TARNLO-0 ok");
    EXPECT_EQ(Adapter(0).ProtocolNumber, 1);
}

TEST_F(DeviceSearch, NoDeviceSystemEntriesMeansNothingFound) {
    Plug({});
    EXPECT_EQ(OpenSlot(0), 6);
    EXPECT_EQ(Adapter(0).Handle, driver::NoHandle);
}

TEST_F(DeviceSearch, FirstOpenAsksDriverAndFirmwareInOrder) {
    sim::SimDriver& s = Plug({16});
    ASSERT_EQ(OpenSlot(0), 0);
    std::vector<uint32_t> codes;
    for (const auto& e : s.Transcript())
        if (e.kind == Kind::Control) codes.push_back(e.code);
    using namespace protocol::request;
    // Each firmware query is a write and read pair, frame 0xFF first and then 0x10; the device
    // option comes last.
    EXPECT_EQ(codes, (std::vector<uint32_t>{DriverVersion, DeviceDescriptor, BulkWrite, BulkRead,
                                            BulkWrite, BulkRead, DeviceOption}));
    EXPECT_EQ(s.CommandFrames(), (std::vector<Bytes>{{0xFF}, {0x10}}));
    EXPECT_EQ(Requests(DeviceOption).at(0).input, (Bytes{1, 0, 0, 0}));

    const driver::TUSBAdapter& a = Adapter(0);
    // Versions are packed one byte per number: 2, 4 and 17 give 0x020411, and firmware 3, 8, 4
    // gives 0x030804, whose middle 8 selects protocol 2.
    EXPECT_EQ(a.DriverVersion, (2u << 16) | (4u << 8) | 17u);
    EXPECT_EQ(a.FirmwareVersion, 0x030804u);
    EXPECT_EQ(a.ProtocolNumber, 2);
    EXPECT_TRUE(a.HighSpeedFlag);
    EXPECT_EQ(a.OpenCount, 1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"[ADAPTER0] protocol: 2"}));
}

TEST_F(DeviceSearch, FirmwareMinorVersionSelectsTheProtocol) {
    const struct {
        uint8_t minor;
        int protocol;
    } cases[] = {{7, 1}, {8, 2}, {9, 2}, {5, 0}, {10, 0}, {6, 0}};
    for (const auto& c : cases) {
        // Plugging afresh must also clear the slot: minor 9 leaves protocol 2 there, and the
        // unknown minor 5 after it would otherwise keep that 2 instead of giving 0.
        PlugProfiles({Profile(1, 1, c.minor, 0, false)});
        ASSERT_EQ(OpenSlot(0), 0);
        EXPECT_EQ(Adapter(0).ProtocolNumber, c.protocol) << int(c.minor);
        EXPECT_FALSE(Adapter(0).HighSpeedFlag);
    }
}

// Minor 5 selects no protocol, so the open leaves the number that the first card set, although the
// firmware version is already the second card's.
TEST_F(DeviceSearch, UnknownMinorVersionKeepsTheSlotsEarlierProtocol) {
    sim::SimDriver& s = PlugProfiles({Profile(16, 3, 8, 0), Profile(1, 1, 5, 0)});
    ASSERT_EQ(OpenSlot(0), 0);
    ASSERT_EQ(Adapter(0).ProtocolNumber, 2);
    driver::CloseAdapter(Adapter(0));
    s.Unplug(0);
    ASSERT_EQ(OpenSlot(0), 0);  // now the second card
    EXPECT_EQ(Adapter(0).FirmwareVersion, 0x010500u);
    EXPECT_EQ(Adapter(0).ProtocolNumber, 2);
}

// Each open adds one to the count and each close takes one off; only the close that reaches zero
// gives up the handle.
TEST_F(DeviceSearch, ReopeningCountsWithoutSearchingAgain) {
    sim::SimDriver& s = Plug({6});
    ASSERT_EQ(OpenSlot(0), 0);
    const std::size_t requests = RequestCount();
    ASSERT_EQ(OpenSlot(0), 0);
    EXPECT_EQ(RequestCount(), requests);
    EXPECT_EQ(Adapter(0).OpenCount, 2);

    EXPECT_EQ(driver::CloseAdapter(Adapter(0)), 0);
    EXPECT_TRUE(IsCardOpen(0));
    EXPECT_EQ(s.OpenHandles(0), 1);
    EXPECT_EQ(driver::CloseAdapter(Adapter(0)), 0);
    EXPECT_FALSE(IsCardOpen(0));
    EXPECT_EQ(s.OpenHandles(0), 0);
    EXPECT_EQ(driver::CloseAdapter(Adapter(0)), 0);  // closing a closed adapter is harmless
    // Closing resets the per-open fields but keeps what the firmware said.
    EXPECT_EQ(Adapter(0).DriverVersion, 0u);
    EXPECT_FALSE(Adapter(0).HighSpeedFlag);
    EXPECT_EQ(Adapter(0).ProtocolNumber, 1);
    EXPECT_EQ(Adapter(0).FirmwareVersion, 0x020703u);
}

// A result of 0 says only that a device was found and opened, so IsCardOpen is needed to learn
// whether the slot is still usable.
TEST_F(DeviceSearch, BareChipOpensButCannotTalkAndEndsClosed) {
    sim::SimDriver& s = Plug({});
    s.PlugDevice(DeviceKind::BareChip);
    EXPECT_EQ(OpenSlot(0), 0);
    EXPECT_FALSE(IsCardOpen(0));  // its command pipe failed hard during the version queries
    EXPECT_EQ(s.OpenHandles(0), 0);
}

}  // namespace
}  // namespace orbentix::testing
