/*
 * Checks the calls that work on an opened slot, from pipe and stream requests to EEPROM access,
 * bus speed, locking and raw transfers. A call goes out as a driver request with its own code or
 * as a command frame through the bulk pipes, and the simulated driver records both, so the tests
 * compare exact bytes as well as results. Failures are injected per request code ahead of a call.
 * Failure is reported differently from call to call, by an error code, by -1, by 0 or by a log
 * line alone, and the tests pin each form.
 */
#include <gtest/gtest.h>

#include <functional>

#include "driver/command_exchange.h"
#include "protocol/driver_requests.h"
#include "level1/level1.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using namespace driver;
using namespace protocol;
namespace err = platform::error;
// Stands for a refused request as well as a closed slot. QueryDeviceOption differs: a refused
// request gives -1 there, and a closed slot gives this value.
constexpr int32_t Failed = ORBENTIX_REQUEST_FAILED;

class Maintenance : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        Plug({6, 3});  // a high-speed and a full-speed card
        ASSERT_EQ(OpenSlot(0), 0);
        ASSERT_EQ(OpenSlot(1), 0);
        // Opening sends version frames and requests of its own and logs the protocol; left in
        // place, they would upset the exact counts and lists in the tests.
        sim->ClearTranscript();
        platform::ClearDebugLines();
    }
    // Lowest byte first: 102400 is 0x00019000 and becomes 00 90 01 00.
    Bytes Word(uint32_t value) {
        return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    }
};

TEST_F(Maintenance, StreamRequestsSendTheirCodeAndValue) {
    const struct {
        const char* name;
        std::function<int32_t()> call;
        uint32_t code;
        Bytes input;
    } cases[] = {
        {"AbortPipe", [] { return AbortPipe(0, 3); }, request::AbortPipe, Word(3)},
        {"ResetPipe", [] { return ResetPipe(0, 1); }, request::ResetPipe, Word(1)},
        {"SetStreamOption", [] { return SetStreamOption(0, 0x11); }, request::StreamOption, Word(0x11)},
        {"StartStreamTransfer", [] { return StartStreamTransfer(0); }, request::StreamStart, {}},
        {"StopStreamTransfer", [] { return StopStreamTransfer(0); }, request::StreamStop, {}},
        {"SetStreamFrameSize", [] { return SetStreamFrameSize(0, 38); }, request::StreamFrameSize, Word(38)},
        {"InitEp6Fifo", [] { return InitEp6Fifo(0, 2000000); }, request::StreamBufferInit, Word(2000000)},
        {"DeinitEp6Fifo", [] { return DeinitEp6Fifo(0); }, request::StreamBufferDeinit, {}},
        {"ResetEp6Fifo", [] { return ResetEp6Fifo(0); }, request::StreamBufferReset, {}},
        {"QueryDeviceOption", [] { return QueryDeviceOption(0); }, request::DeviceOption, Word(1)},
    };
    for (const auto& c : cases) {
        sim->ClearTranscript();
        EXPECT_EQ(c.call(), 0) << c.name;
        const auto requests = Requests(c.code);
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].input, c.input) << c.name;
    }
    // Failures: the request family answers 0x55000000, the device option -1.
    for (const auto& c : cases) {
        sim->FailRequest(c.code, err::Busy);
        EXPECT_EQ(c.call(), c.code == request::DeviceOption ? -1 : Failed) << c.name;
    }
    EXPECT_TRUE(IsCardOpen(0));
}

// Slot 0 was open before, 5 and 17 never were, and -1 is no slot at all. WriteEepromByte returns
// nothing, so only the empty request count and log cover it. The three bytes start at 9, so
// finding zero after the first slot proves that a refused call still clears them.
TEST_F(Maintenance, ClosedSlotRefusesEveryOperationSilently) {
    CloseAdapter(Adapter(0));
    sim->ClearTranscript();
    platform::ClearDebugLines();
    uint8_t buffer[4] = {1, 2, 3, 4};
    uint8_t r0 = 9, r1 = 9, r2 = 9;
    for (int32_t slot : {0, 5, 17, -1}) {
        EXPECT_EQ(AcquireTransferLock(slot), ORBENTIX_ERR_NOT_OPEN);
        EXPECT_EQ(ReleaseTransferLock(slot), ORBENTIX_ERR_NOT_OPEN);
        EXPECT_EQ(RawWrite(slot, 0, buffer, 1), ORBENTIX_ERR_NOT_OPEN);
        EXPECT_EQ(RawRead(slot, 1, buffer, 1), ORBENTIX_ERR_NOT_OPEN);
        EXPECT_EQ(AbortPipe(slot, 0), Failed);
        EXPECT_EQ(ResetPipe(slot, 0), Failed);
        EXPECT_EQ(InitEp6Fifo(slot, 1000), Failed);
        EXPECT_EQ(DeinitEp6Fifo(slot), Failed);
        EXPECT_EQ(ResetEp6Fifo(slot), Failed);
        EXPECT_EQ(SetEp6BlockSize(slot, 512), Failed);
        EXPECT_EQ(SetStreamOption(slot, 1), Failed);
        EXPECT_EQ(StartStreamTransfer(slot), Failed);
        EXPECT_EQ(StopStreamTransfer(slot), Failed);
        EXPECT_EQ(SetStreamFrameSize(slot, 8), Failed);
        EXPECT_EQ(QueryDeviceOption(slot), Failed);
        EXPECT_EQ(SendStopCommand(slot), ORBENTIX_STOP_NO_DEVICE);
        EXPECT_EQ(ReadEepromByte(slot, 0x10), 0);
        WriteEepromByte(slot, 0x10, 0x22);
        EXPECT_EQ(IsHighSpeedUsb(slot), 0);
        EXPECT_EQ(MeasureCommandDelay(slot, &r0, &r1, &r2), ORBENTIX_ERR_NOT_OPEN);
        EXPECT_EQ(r0 | r1 | r2, 0);
    }
    EXPECT_EQ(RequestCount(), 0u);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(Maintenance, StreamBufferSizeHasALowerBoundAndIsLogged) {
    EXPECT_EQ(InitEp6Fifo(0, 1000), 0);
    EXPECT_EQ(Requests(request::StreamBufferInit).at(0).input, Word(102400));
    EXPECT_EQ(DeinitEp6Fifo(0), 0);
    EXPECT_EQ(ResetEp6Fifo(0), 0);
    sim->FailRequest(request::StreamBufferInit, err::Busy);
    sim->FailRequest(request::StreamBufferDeinit, err::Busy);
    sim->FailRequest(request::StreamBufferReset, err::Busy);
    EXPECT_EQ(InitEp6Fifo(0, 1000), Failed);
    EXPECT_EQ(DeinitEp6Fifo(0), Failed);
    EXPECT_EQ(ResetEp6Fifo(0), Failed);
    // The logged size is the one sent, not the 1000 asked for.
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "[ADAPTER0] ep6 fifo init with 102400", "[ADAPTER0] ep6 fifo deinit",
                           "[ADAPTER0] ep6 fifo reset", "[ADAPTER0] ep6 fifo init failed!!!",
                           "[ADAPTER0] ep6 fifo deinit failed!!!",
                           "[ADAPTER0] ep6 fifo reset failed!!!"}));
    // Sizes no driver allocates are refused at once.
    EXPECT_EQ(InitEp6Fifo(0, 0xFFFFFFFF), Failed);
    EXPECT_EQ(InitEp6Fifo(0, sim::SimDriver::MaxStreamBuffer + 1), Failed);
    // Success here also shows that the failure injected earlier for this request does not stick.
    EXPECT_EQ(InitEp6Fifo(0, 2000000), 0);
}

// The limit is 4096 at high speed (slot 0) and 64 at full speed (slot 1): 8192 is cut to these,
// while 32 and exactly 4096 pass unchanged.
TEST_F(Maintenance, BlockSizeIsCutByBusSpeed) {
    const struct {
        int32_t slot;
        uint32_t size, sent;
    } cases[] = {{0, 8192, 4096}, {1, 8192, 64}, {0, 32, 32}, {1, 32, 32}, {0, 4096, 4096}};
    for (const auto& c : cases) {
        sim->ClearTranscript();
        platform::ClearDebugLines();
        EXPECT_EQ(SetEp6BlockSize(c.slot, c.size), ORBENTIX_OK);
        EXPECT_EQ(Requests(request::StreamBlockSize).at(0).input, Word(c.sent));
        EXPECT_EQ(Lines().back(),
                  "[ADAPTER" + std::to_string(c.slot) + "] ep6 blocksize: " + std::to_string(c.sent));
    }
    sim->FailRequest(request::StreamBlockSize, err::Busy);
    EXPECT_EQ(SetEp6BlockSize(0, 512), Failed);
    EXPECT_EQ(Lines().back(), "[ADAPTER0] set ep6 blocksize: failed");
}

// Each attempt reads the address twice and accepts only equal answers. One fault spoils the first
// pair, and the second pair brings the frames to four. Under lasting faults the call gives up
// after 101 attempts, or 202 frames, and returns 0, which only the log line tells apart from a
// stored 0.
TEST_F(Maintenance, EepromReadWantsTwoEqualAnswers) {
    sim->Card(0).SetEeprom(0x0123, 0x12);
    sim->Card(0).InjectEepromFault(0x0123, 1);  // first answer wrong, then right
    EXPECT_EQ(ReadEepromByte(0, 0x0123), 0x12);
    EXPECT_EQ(sim->CommandFrames().size(), 4u);
    EXPECT_EQ(sim->CommandFrames()[0], (Bytes{0x56, 0x01, 0x23}));
    EXPECT_TRUE(Lines().empty());

    sim->ClearTranscript();
    sim->Card(0).InjectEepromFault(0x0123, 1000);
    EXPECT_EQ(ReadEepromByte(0, 0x0123), 0);
    EXPECT_EQ(sim->CommandFrames().size(), 202u);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"[ADAPTER0] eep read 0123 failed!"}));
}

// An attempt is one write frame and a single read back, not the paired reading of ReadEepromByte.
// Two faults therefore mean three attempts, six frames and waits of 3, 4 and 5 ms.
TEST_F(Maintenance, EepromWriteChecksAndWaitsLongerEachAttempt) {
    WriteEepromByte(0, 0x1B00, 0xA5);
    EXPECT_EQ(sim->Card(0).Eeprom(0x1B00), 0xA5);
    EXPECT_EQ(sim->CommandFrames(), (std::vector<Bytes>{{0x55, 0x1B, 0x00, 0xA5}, {0x56, 0x1B, 0x00}}));
    EXPECT_EQ(clock->SleptMicros(), 3000);
    EXPECT_TRUE(Lines().empty());

    sim->ClearTranscript();
    const int64_t before = clock->SleptMicros();
    sim->Card(0).InjectEepromFault(0x0ABC, 2);
    WriteEepromByte(0, 0x0ABC, 0x01);
    EXPECT_EQ(sim->CommandFrames().size(), 6u);
    EXPECT_EQ(clock->SleptMicros() - before, (3 + 4 + 5) * 1000);

    const int64_t start = clock->SleptMicros();
    sim->Card(0).InjectEepromFault(0x0ABC, 1000);
    WriteEepromByte(0, 0x0ABC, 0x02);
    // With n from 1 to 101 the waits add up to 5151 + 202 = 5353 ms.
    EXPECT_EQ(clock->SleptMicros() - start, 5353 * 1000);  // 101 attempts of n + 2 ms
    EXPECT_EQ(Lines(), (std::vector<std::string>{"[ADAPTER0] eep write 0ABC failed!"}));
    EXPECT_EQ(sim->Card(0).Eeprom(0x0ABC), 0x02);  // what the last attempt left
}

// The answer belongs to the slot, not to the card in it. The two queries counted are one per slot,
// which also shows that the query sent while opening is not reused.
TEST_F(Maintenance, BusSpeedIsAskedOncePerSlotForTheWholeRun) {
    auto speedQueries = [&] {
        int n = 0;
        for (const auto& frame : sim->CommandFrames()) n += frame == Bytes{0xFF};
        return n;
    };
    EXPECT_EQ(IsHighSpeedUsb(0), 1);
    EXPECT_EQ(IsHighSpeedUsb(0), 1);
    EXPECT_EQ(IsHighSpeedUsb(1), 0);
    EXPECT_EQ(speedQueries(), 2);

    // Another card, at full speed, in slot 0: the first answer stands.
    CloseAdapter(Adapter(0));
    // Slot 1 lets go of its card too, because after the unplugging that card is the first
    // candidate and moves to slot 0.
    CloseAdapter(Adapter(1));
    sim->Unplug(0);
    ASSERT_EQ(OpenSlot(0), 0);
    ASSERT_FALSE(Adapter(0).HighSpeedFlag);
    // Reopening sent a 0xFF frame itself, which would spoil the zero expected below.
    sim->ClearTranscript();
    EXPECT_EQ(IsHighSpeedUsb(0), 1);
    EXPECT_EQ(speedQueries(), 0);
}

// The 0 for a closed slot is a fallback and must not be stored, or the high-speed card opened next
// would be reported as full speed.
TEST_F(Maintenance, UnmeasuredClosedSlotReadsFullSpeedAndStaysUnmeasured) {
    CloseAdapter(Adapter(0));
    EXPECT_EQ(IsHighSpeedUsb(0), 0);
    ASSERT_EQ(OpenSlot(0), 0);
    EXPECT_EQ(IsHighSpeedUsb(0), 1);
}

// One write and one read at 125 microseconds each make 0.250 ms. The three bytes are the card's
// firmware version.
TEST_F(Maintenance, CommandDelayReportsFirmwareAndRoundTrip) {
    sim->SetTransferLatencyMicros(125);
    uint8_t r0 = 0, r1 = 0, r2 = 0;
    EXPECT_EQ(MeasureCommandDelay(0, &r0, &r1, &r2), ORBENTIX_OK);
    EXPECT_EQ((Bytes{r0, r1, r2}), (Bytes{2, 7, 3}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"[USBTVL] Command Delay: 0.250 ms"}));
}

// A failed read still logs, with a time of zero, while a failed write ends the call before the log
// line.
TEST_F(Maintenance, CommandDelayWithoutAnswerLogsAndFails) {
    sim->FailRequest(request::BulkRead, err::Busy);
    uint8_t r0 = 7, r1 = 7, r2 = 7;
    EXPECT_EQ(MeasureCommandDelay(0, &r0, &r1, &r2), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ((Bytes{r0, r1, r2}), (Bytes{0, 0, 0}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"[USBTVL] Command Delay: 0.000 ms"}));

    platform::ClearDebugLines();
    sim->FailRequest(request::BulkWrite, err::Busy);
    EXPECT_EQ(MeasureCommandDelay(0, &r0, &r1, &r2), ORBENTIX_ERR_TRANSFER);
    EXPECT_TRUE(Lines().empty());
}

// The result is the driver's answer and not a status: 1 is passed on as it is, and a failed
// request gives 0, the same as the ordinary answer of the first call. Acquire and release share
// one request code and differ only in the value.
TEST_F(Maintenance, TransferLockHandsBackTheDriversAnswer) {
    EXPECT_EQ(AcquireTransferLock(0), 0);
    EXPECT_EQ(ReleaseTransferLock(0), 0);
    const auto requests = Requests(request::TransferLock);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].input, Word(0x80000000u));
    EXPECT_EQ(requests[1].input, Word(0x40000000u));
    sim->SetTransferLockAnswer(1);
    EXPECT_EQ(AcquireTransferLock(0), 1);
    sim->FailRequest(request::TransferLock, err::Busy);
    EXPECT_EQ(AcquireTransferLock(0), 0);
}

TEST_F(Maintenance, RawTransfers) {
    const uint8_t ask[1] = {0x10};
    uint8_t answer[8] = {};
    EXPECT_EQ(RawWrite(0, 0, ask, 1), ORBENTIX_OK);
    // The result is the number of bytes received, 3 here, not the 8 asked for.
    EXPECT_EQ(RawRead(0, 1, answer, 8), 3);
    EXPECT_EQ(Bytes(answer, answer + 3), (Bytes{2, 7, 3}));
    EXPECT_EQ(RawWrite(0, 0, nullptr, 1), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(RawWrite(0, 0, ask, 0), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(RawRead(0, 1, nullptr, 1), ORBENTIX_ERR_ARGUMENT);

    // A failed read zeroes the caller's buffer; a busy device stays open.
    std::fill(std::begin(answer), std::end(answer), 0xEE);
    sim->FailRequest(request::BulkRead, err::Busy);
    EXPECT_EQ(RawRead(0, 1, answer, 8), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(Bytes(answer, answer + 8), Bytes(8, 0));
    EXPECT_TRUE(IsCardOpen(0));

    // A lost device, unlike a busy one, closes the slot as a side effect of the failed transfer.
    sim->FailRequest(request::BulkWrite, err::DeviceNotConnected);
    EXPECT_EQ(RawWrite(0, 0, ask, 1), ORBENTIX_ERR_TRANSFER);
    EXPECT_FALSE(IsCardOpen(0));
}

TEST_F(Maintenance, StopCommand) {
    EXPECT_EQ(SendStopCommand(0), ORBENTIX_OK);
    EXPECT_EQ(sim->CommandFrames(), (std::vector<Bytes>{{0x90}}));
    EXPECT_EQ(sim->Card(0).StopCommands(), 1);
    sim->FailRequest(request::BulkWrite, err::Busy);
    EXPECT_EQ(SendStopCommand(0), ORBENTIX_STOP_NOT_WRITTEN);
    EXPECT_EQ(SendStopCommand(2), ORBENTIX_STOP_NO_DEVICE);  // no adapter in that slot
}

}  // namespace
}  // namespace orbentix::testing
