/*
 * Checks how register reads and writes turn into command frames for the three card protocols, and
 * how failures come back. The register number and protocol select a width, the width goes into the
 * frame, and the simulated card answers or takes the value. ReadRegister and WriteRegister report
 * a status; GetRegister returns the value itself, and SetRegister can also log the write. The
 * cases inspect the transcript, so they clear it before the call of interest.
 */
#include <gtest/gtest.h>

#include "card/board.h"
#include "card/register_map.h"
#include "protocol/driver_requests.h"
#include "level1/level1.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using namespace card;
namespace err = platform::error;

// Slot 0 speaks protocol 0, slot 1 protocol 1, slot 2 protocol 2.
class Registers : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        Plug({1, 6, 17});
        // The loop relies on the slots being opened in plug order, which the protocol checks below
        // confirm.
        for (int32_t slot = 0; slot < 3; ++slot) ASSERT_EQ(OpenSlot(slot), 0);
        ASSERT_EQ(Adapter(0).ProtocolNumber, 0);
        ASSERT_EQ(Adapter(1).ProtocolNumber, 1);
        ASSERT_EQ(Adapter(2).ProtocolNumber, 2);
        sim->ClearTranscript();
        platform::ClearDebugLines();
    }
    // Bytes the register read asked for.
    uint32_t ReplyLengthAsked() { return Requests(protocol::request::BulkRead).back().output.size(); }
};

// Looks at the latest bulk read, so it must be called after a read and before the next one.
TEST_F(Registers, ReadFramesAndReplyLengthsFollowTheProtocol) {
    const struct {
        int32_t slot;
        uint32_t reg;
        uint32_t cardValue;
        uint8_t width;
        uint32_t expected;
    } cases[] = {
        {2, 39, 0xAABB0011, 2, 0xAABB0011},  // protocol 2: all four reply bytes count
        {2, 0, 0x12345678, 1, 0x12345678},
        {1, 43, 0x89ABCDEF, 4, 0x89ABCDEF},
        {1, 1, 0x1FF, 1, 0xFF},
        {1, 24, 0x01020304, 3, 0x020304},
        {0, 0, 0xFFFF1234, 2, 0x1234},
        {0, 127, 0x00ABCDEF, 3, 0xABCDEF},
    };
    // Protocols 0 and 1 ask for as many bytes as the width says, so register 1 with 0x1FF and
    // width 1 reads 0xFF. Protocol 2 asks for four bytes whatever the width in the frame is, so
    // register 0 returns 0x12345678 with width 1.
    for (const auto& c : cases) {
        sim->ClearTranscript();
        sim->Card(c.slot).SetRegister(c.reg, c.cardValue);
        uint32_t value = 0;
        EXPECT_EQ(ReadRegister(c.slot, c.reg, &value), ORBENTIX_OK);
        EXPECT_EQ(value, c.expected) << c.reg;
        EXPECT_EQ(sim->CommandFrames(), (std::vector<Bytes>{{0x20, uint8_t(c.reg), c.width}}));
        // Both transcript checks come before GetRegister, which sends a second read and would add
        // another frame.
        EXPECT_EQ(ReplyLengthAsked(), c.slot == 2 ? 4u : c.width);
        EXPECT_EQ(GetRegister(c.slot, c.reg), c.expected);
    }
}

TEST_F(Registers, WriteFramesFollowTheProtocol) {
    const struct {
        int32_t slot;
        uint32_t reg;
        uint32_t value;
        Bytes frame;
    } cases[] = {
        {2, 0, 0x1234, {0x25, 0, 1, 0x12, 0x34, 0, 0}},
        {2, 0, 0x10000, {0x25, 0, 1, 0, 0, 0, 0x01}},
        {2, 24, 0xA1B2C3D4, {0x25, 24, 2, 0xC3, 0xD4, 0xA1, 0xB2}},
        {0, 0, 0x1234, {0x25, 0, 2, 0x34, 0x12}},
        {0, 1, 0x1234, {0x25, 1, 1, 0x34}},
        {1, 24, 0xA1B2C3D4, {0x25, 24, 3, 0xD4, 0xC3, 0xB2}},
        {1, 127, 0xA1B2C3D4, {0x25, 127, 4, 0xD4, 0xC3, 0xB2, 0xA1}},
    };
    // Protocol 2 sends four data bytes, the low half first and each half high byte first:
    // 0xA1B2C3D4 becomes C3 D4 A1 B2. Protocols 0 and 1 send the low bytes first and stop at the
    // width, so width 3 gives D4 C3 B2 and drops A1.
    for (const auto& c : cases) {
        sim->ClearTranscript();
        EXPECT_EQ(WriteRegister(c.slot, c.reg, c.value), ORBENTIX_OK);
        EXPECT_EQ(sim->CommandFrames(), std::vector<Bytes>{c.frame}) << c.reg;
        EXPECT_TRUE(Requests(protocol::request::BulkRead).empty());
    }
    EXPECT_EQ(sim->Card(2).Register(24), 0xA1B2C3D4u);  // the card reassembles the word
    EXPECT_EQ(sim->Card(0).Register(0), 0x1234u);
}

TEST_F(Registers, ConverterKindFourWritesListAndChannelWordsAsShortWords) {
    // The kind is patched in the board's descriptor after opening, so the same card can show both
    // behaviours. With kind 4, registers 11 and 27 are written with width 2 instead of 1 on
    // protocol 2.
    BoardAt(2)->Descriptor.AdcKind = 4;
    for (uint32_t reg : {11u, 27u}) {
        sim->ClearTranscript();
        ASSERT_EQ(WriteRegister(2, reg, 0x00010203), ORBENTIX_OK);
        EXPECT_EQ(sim->CommandFrames().at(0), (Bytes{0x25, uint8_t(reg), 2, 0x02, 0x03, 0x00, 0x01}));
    }
    BoardAt(2)->Descriptor.AdcKind = 3;
    sim->ClearTranscript();
    ASSERT_EQ(WriteRegister(2, 11, 5), ORBENTIX_OK);
    EXPECT_EQ(sim->CommandFrames().at(0)[2], 1);
    // Only protocol 2 knows the exception.
    BoardAt(1)->Descriptor.AdcKind = 4;
    sim->ClearTranscript();
    ASSERT_EQ(WriteRegister(1, 27, 5), ORBENTIX_OK);
    EXPECT_EQ(sim->CommandFrames().at(0)[2], 1);
}

TEST_F(Registers, WidthTablesAtTheirEdges) {
    const struct {
        uint32_t reg;
        uint8_t read2, read01, write2, write01;
    } cases[] = {
        {0, 1, 2, 1, 2},    {1, 1, 1, 1, 1},    {5, 1, 1, 1, 2},    {11, 1, 1, 1, 1},
        {24, 2, 3, 2, 3},   {25, 2, 1, 2, 3},   {28, 1, 1, 1, 2},   {31, 2, 3, 1, 1},
        {33, 2, 1, 2, 3},   {39, 2, 3, 2, 3},   {43, 2, 4, 2, 4},   {63, 1, 1, 1, 1},
        {64, 1, 2, 1, 1},   {72, 1, 2, 2, 4},   {79, 1, 2, 2, 4},   {83, 1, 2, 1, 2},
        {84, 1, 1, 1, 1},   {104, 1, 2, 1, 2},  {105, 1, 1, 1, 1},  {120, 1, 2, 1, 2},
        {127, 2, 3, 2, 4},
    };
    // Protocols 0 and 1 share one table, and protocol 2 has its own. Reads and writes differ as
    // well: register 25 reads 1 byte but writes 3 on the older protocols. The rows sit on both
    // sides of range ends, such as 83 and 84, where the older write width drops from 2 to 1.
    for (const auto& c : cases) {
        EXPECT_EQ(ReadWidth(2, c.reg), c.read2) << c.reg;
        EXPECT_EQ(ReadWidth(0, c.reg), c.read01) << c.reg;
        EXPECT_EQ(ReadWidth(1, c.reg), c.read01) << c.reg;
        EXPECT_EQ(WriteWidth(2, c.reg), c.write2) << c.reg;
        EXPECT_EQ(WriteWidth(0, c.reg), c.write01) << c.reg;
    }
}

TEST_F(Registers, LoggedWritesNameTheRegisterAndValue) {
    SetRegister(1, 24, 300);
    SetRegister(1, 0, 1);  // not a logged register
    // Printed as unsigned, so the largest value appears as 4294967295 and not as -1.
    SetRegister(1, 56, 0xFFFFFFFF);
    SetRegister(2, 61, 0x0000BEEF);
    SetRegister(1, 9, 7);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "[ORBENTIX] ad divisor = 300 [0000012C]",
                           "[ORBENTIX] set poti = 4294967295 [FFFFFFFF]",
                           "[ORBENTIX] PCM4220_ADC1 = 48879 [0000BEEF]",
                           "[ORBENTIX] sigsize = 7 [00000007]"}));
}

TEST_F(Registers, BadArgumentsAndClosedSlots) {
    uint32_t value = 5;
    // 128 is the first number beyond the valid range, which ends at 127. GetRegister has no status
    // to return and answers 0.
    for (uint32_t reg : {128u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ReadRegister(1, reg, &value), ORBENTIX_ERR_ARGUMENT);
        EXPECT_EQ(WriteRegister(1, reg, 1), ORBENTIX_ERR_ARGUMENT);
        EXPECT_EQ(SetRegister(1, reg, 1), ORBENTIX_ERR_ARGUMENT);
        EXPECT_EQ(GetRegister(1, reg), 0u);
    }
    EXPECT_EQ(ReadRegister(1, 24, nullptr), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(WriteRegister(3, 24, 300), ORBENTIX_ERR_NOT_OPEN);  // no card there
    EXPECT_EQ(SetRegister(3, 24, 300), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(SetRegister(-1, 24, 300), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(ReadRegister(17, 24, &value), ORBENTIX_ERR_NOT_OPEN);
    // Refusal happens before any request is sent and before anything is logged.
    EXPECT_EQ(RequestCount(), 0u);
    EXPECT_TRUE(Lines().empty());
    // On success SetRegister returns ORBENTIX_DONE, unlike WriteRegister, which returns
    // ORBENTIX_OK.
    EXPECT_EQ(SetRegister(1, 24, 300), ORBENTIX_DONE);
}

TEST_F(Registers, TransferFailureReadsAsZero) {
    sim->Card(1).SetRegister(31, 0x123456);
    sim->FailRequest(protocol::request::BulkRead, err::Busy);
    uint32_t value = 9;
    EXPECT_EQ(ReadRegister(1, 31, &value), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(value, 0u);
    // An injected failure hits a single request, so it is armed again for GetRegister; the read
    // after that succeeds. A busy error leaves the slot open, which makes that recovery possible.
    sim->FailRequest(protocol::request::BulkRead, err::Busy);
    EXPECT_EQ(GetRegister(1, 31), 0u);
    EXPECT_EQ(GetRegister(1, 31), 0x123456u);

    // This error, unlike busy, closes the slot, so the repeated call finds it no longer open.
    sim->FailRequest(protocol::request::BulkWrite, err::GenFailure);
    EXPECT_EQ(SetRegister(1, 24, 300), ORBENTIX_ERR_TRANSFER);  // logged before the transfer, then the slot is gone
    EXPECT_FALSE(IsCardOpen(1));
    EXPECT_EQ(SetRegister(1, 24, 300), ORBENTIX_ERR_NOT_OPEN);
}

}  // namespace
}  // namespace orbentix::testing
