/*
 * Exercises the exchange that carries a command frame to the card and, if wanted, a reply back.
 * The caller's buffer serves both ways: it holds the frame on entry and the reply, padded with
 * zeros, afterwards. A bulk write goes out first and a bulk read follows if a reply length was
 * given. Some driver errors close the slot, after which calls are refused before they reach the
 * driver. The adapter is shared between threads, so the write and its read must stay together.
 */
#include <gtest/gtest.h>

#include <thread>

#include "driver/command_exchange.h"
#include "protocol/driver_requests.h"
#include "level1/level1.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using namespace driver;
using namespace protocol;
namespace err = platform::error;

class CommandExchange : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        Plug({6});
        ASSERT_EQ(OpenSlot(0), 0);
        sim->ClearTranscript();
    }
};

TEST_F(CommandExchange, BadArgumentsSendNothing) {
    uint8_t frame[4] = {0x10};
    // A zero length is refused even with a reply wanted, as are a null frame and a negative
    // length.
    EXPECT_EQ(ExchangeCommand(Adapter(0), frame, 0, 3), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(ExchangeCommand(Adapter(0), nullptr, 1, 0), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(ExchangeCommand(Adapter(0), frame, -1, 0), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(CommandExchange, NoReplyWantedSendsTheFrameOnly) {
    uint8_t frame[4] = {0x55, 0x01, 0x02, 0x5A};
    EXPECT_EQ(ExchangeCommand(Adapter(0), frame, 4, 0), ORBENTIX_OK);
    EXPECT_EQ(sim->CommandFrames(), (std::vector<Bytes>{{0x55, 0x01, 0x02, 0x5A}}));
    EXPECT_TRUE(Requests(request::BulkRead).empty());
    // The buffer doubles as the reply buffer, so with no reply it comes back as zeros. The frame
    // contents are lost after a call.
    EXPECT_EQ(Bytes(frame, frame + 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(sim->Card(0).Eeprom(0x0102), 0x5A);
}

TEST_F(CommandExchange, ReplyLandsInTheBufferAndTheRestReadsZero) {
    uint8_t frame[3] = {0x56, 0x00, 0x10};
    // The frame asks for EEPROM address 0x0010, so the answer must be this byte, placed at the
    // start of the buffer over the command code.
    sim->Card(0).SetEeprom(0x10, 0xC3);
    EXPECT_EQ(ExchangeCommand(Adapter(0), frame, 3, 1), ORBENTIX_OK);
    EXPECT_EQ(Bytes(frame, frame + 3), (Bytes{0xC3, 0, 0}));
    const auto reads = Requests(request::BulkRead);
    ASSERT_EQ(reads.size(), 1u);
    // The pipe number travels as a 32-bit value, low byte first: 1 for replies, 0 for commands.
    EXPECT_EQ(reads[0].input, (Bytes{1, 0, 0, 0}));  // reply pipe
    EXPECT_EQ(Requests(request::BulkWrite).at(0).input, (Bytes{0, 0, 0, 0}));  // command pipe
}

TEST_F(CommandExchange, ClosedSlotRefusesWithoutTouchingTheDriver) {
    CloseAdapter(Adapter(0));
    sim->ClearTranscript();
    uint8_t frame[1] = {0x10};
    uint32_t returned = 0;
    EXPECT_EQ(ExchangeCommand(Adapter(0), frame, 1, 3), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_FALSE(IssueControlRequest(Adapter(0), request::StreamStart, nullptr, 0, nullptr, 0,
                                     &returned));
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(CommandExchange, OnlyParameterAndBusyFailuresKeepTheSlotOpen) {
    const struct {
        uint32_t error;
        bool staysOpen;
    } cases[] = {{err::InvalidParameter, true}, {err::BusyDrive, true},   {err::Busy, true},
                 {err::GenFailure, false},      {err::DeviceNotConnected, false},
                 {err::AccessDenied, false},    {err::SemTimeout, false}};
    // Each case plugs in a new card, since an earlier failure may have closed the slot.
    for (const auto& c : cases) {
        Plug({6});
        ASSERT_EQ(OpenSlot(0), 0);
        // Opening twice still leaves one handle, and a single fatal error closes it despite the
        // second open.
        ASSERT_EQ(OpenSlot(0), 0);  // the count does not protect a failing device
        sim->FailRequest(request::BulkWrite, c.error);
        uint8_t frame[1] = {0x10};
        EXPECT_EQ(ExchangeCommand(Adapter(0), frame, 1, 3), ORBENTIX_ERR_TRANSFER) << c.error;
        EXPECT_EQ(IsCardOpen(0), c.staysOpen) << c.error;
        EXPECT_EQ(sim->OpenHandles(0), c.staysOpen ? 1 : 0) << c.error;
    }
}

TEST_F(CommandExchange, FailedReplyAfterWrittenFrameIsATransferFailure) {
    // The frame has already gone out when the reply fails, so a transfer error does not mean that
    // the card never got the command.
    sim->FailRequest(request::BulkRead, err::Busy);
    uint8_t frame[3] = {0x20, 31, 1};
    EXPECT_EQ(ExchangeCommand(Adapter(0), frame, 3, 1), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(sim->CommandFrames().size(), 1u);
    EXPECT_TRUE(IsCardOpen(0));
}

TEST_F(CommandExchange, UnpluggedCardClosesTheSlotForGood) {
    sim->Unplug(0);
    uint8_t frame[1] = {0x10};
    EXPECT_EQ(ExchangeCommand(Adapter(0), frame, 1, 3), ORBENTIX_ERR_TRANSFER);
    EXPECT_FALSE(IsCardOpen(0));
    // The slot is closed by now, so this read yields 0, while ReadRegister can tell the caller
    // why.
    EXPECT_EQ(GetRegister(0, 31), 0u);
    uint32_t value = 1;
    EXPECT_EQ(ReadRegister(0, 31, &value), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(OpenSlot(0), 6);  // gone from the device list too
}

TEST_F(CommandExchange, SlotRangeIsChecked) {
    EXPECT_TRUE(IsCardOpen(0));
    EXPECT_FALSE(IsCardOpen(17));
    EXPECT_FALSE(IsCardOpen(-1));
    EXPECT_FALSE(IsCardOpen(1));  // never had an adapter
}

}  // namespace
}  // namespace orbentix::testing

namespace orbentix::testing {
namespace {

// Two threads talking to one card: each exchange keeps the adapter to itself from its frame to
// its reply, so every reply belongs to its own question.
TEST_F(CommandExchange, ConcurrentExchangesNeverTakeEachOthersReplies) {
    // The two values have no byte in common, so a reply taken by the wrong thread cannot pass for
    // the right one.
    sim->Card(0).SetRegister(31, 0x0A0B0C);
    sim->Card(0).SetRegister(39, 0x060000);
    auto reader = [](uint32_t reg, uint32_t expected, int& wrong) {
        for (int i = 0; i < 2000; ++i) {
            uint32_t value = 0;
            if (ReadRegister(0, reg, &value) != ORBENTIX_OK || value != expected) ++wrong;
        }
    };
    // Each thread counts into its own variable, and both are read after the joins, so no lock is
    // needed. std::ref is required because std::thread copies its arguments.
    int wrongA = 0, wrongB = 0;
    std::thread a(reader, 31, 0x0A0B0Cu, std::ref(wrongA));
    std::thread b(reader, 39, 0x060000u, std::ref(wrongB));
    a.join();
    b.join();
    EXPECT_EQ(wrongA, 0);
    EXPECT_EQ(wrongB, 0);
    EXPECT_TRUE(IsCardOpen(0));
}

}  // namespace
}  // namespace orbentix::testing
