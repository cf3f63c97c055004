/*
 * Runs the virtual UART calls against a simulated card and checks each result from up to three
 * sides: the status and count the call hands back, the card's registers, and the command frames
 * recorded on the way. A call travels from the library through a forwarding device system to the
 * simulator, and the forwarder can make one chosen frame fail. Bytes written come back on the same
 * card's receive side once the test clock has moved far enough, so the tests step time by hand.
 * The card has to be opened and its transcript cleared before frames are counted.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "card/register_map.h"
#include "protocol/driver_requests.h"
#include "level1/level1.h"
#include "platform/device_system.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using namespace card;

// Passes every request on to the simulator; once armed, the n-th command frame starting with
// given bytes fails as a busy device does (the slot stays open).
class FailingFrame final : public platform::DeviceSystem {
public:
    explicit FailingFrame(std::shared_ptr<platform::DeviceSystem> inner) : inner_(std::move(inner)) {}
    // Counting starts at this call and replaces any earlier arming; nth 1 fails the very next
    // match. Once the failure has fired, left_ is 0 and everything passes again until the next
    // Arm.
    void Arm(Bytes start, int nth) {
        start_ = std::move(start);
        left_ = nth;
    }

    std::vector<std::string> ListInterfacePaths(const std::string& guid) override { return inner_->ListInterfacePaths(guid); }
    platform::DeviceHandle Open(const std::string& path) override { return inner_->Open(path); }
    bool Close(platform::DeviceHandle handle) override { return inner_->Close(handle); }
    bool Read(platform::DeviceHandle handle, void* buffer, uint32_t size, uint32_t* read) override {
        return inner_->Read(handle, buffer, size, read);
    }
    bool Control(platform::DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                 uint32_t outSize, uint32_t* returned) override {
        // The frame's bytes travel in the out buffer. The size test comes first so that a frame
        // shorter than start_ is not read past its end, and the decrement comes last so that only
        // matching frames count. With nth 2, the first match takes left_ from 2 to 1 and goes on;
        // the second takes it to 0 and fails.
        if (left_ > 0 && code == protocol::request::BulkWrite && outSize >= start_.size() &&
            Bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + start_.size()) == start_ && --left_ == 0) {
            // The failing frame never reaches inner_, so the simulator neither records it nor
            // changes a register.
            platform::SetLastError(platform::error::Busy);
            return false;
        }
        return inner_->Control(handle, code, in, inSize, out, outSize, returned);
    }

private:
    std::shared_ptr<platform::DeviceSystem> inner_;
    Bytes start_;
    int left_ = 0;
};

// Opening bytes of a command frame: 0x20 reads a register, 0x25 writes one, and the register
// follows. Whatever comes after these two bytes is not compared.
const Bytes ReadStatus{0x20, UART_STATUS};
const Bytes ReadRx{0x20, UART_RX};
const Bytes WriteTx{0x25, UART_TX};

class VirtualUart : public SimFixture {
protected:
    // A card with protocol 2 firmware, opened through a device system that can fail frames.
    void Card() {
        // The order matters: the wrapper needs the sim that Plug sets up, and it must be installed
        // before OpenCard for the card's requests to pass through it. Clearing the transcript last
        // keeps the opening traffic out of later counts.
        Plug({17});
        failing = std::make_shared<FailingFrame>(sim);
        platform::InstallDeviceSystem(failing);
        ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
        sim->ClearTranscript();
    }
    // Switched on at a baud rate (the rate the card runs at comes back).
    uint32_t Running(uint32_t baud) {
        // Works once per opened card: enabling a UART that is already on returns
        // ORBENTIX_ERR_TRANSFER, which would fail this check.
        EXPECT_EQ(VuartEnable(0, 0), ORBENTIX_OK);
        EXPECT_EQ(VuartSetBaudRate(0, 0, &baud), ORBENTIX_OK);
        return baud;
    }
    // The count goes in as the bytes offered and comes back as the bytes taken. The status is
    // expected to be OK even when fewer, or none, were taken.
    int32_t Write(const Bytes& bytes) {
        int32_t count = static_cast<int32_t>(bytes.size());
        EXPECT_EQ(VuartWrite(0, 0, bytes.data(), &count), ORBENTIX_OK);
        return count;
    }
    // The capacity goes in as room and comes back as bytes received. The 0xEE filling makes a byte
    // that was counted but never stored stand out.
    Bytes Read(int32_t capacity = 32) {
        Bytes buffer(static_cast<std::size_t>(capacity), 0xEE);
        EXPECT_EQ(VuartRead(0, 0, buffer.data(), &capacity), ORBENTIX_OK);
        buffer.resize(static_cast<std::size_t>(capacity));
        return buffer;
    }
    std::vector<Bytes> Frames(uint8_t kind, uint32_t reg) const {
        std::vector<Bytes> found;
        for (const auto& f : sim->CommandFrames())
            if (f.size() >= 2 && f[0] == kind && f[1] == reg) found.push_back(f);
        return found;
    }

    std::shared_ptr<FailingFrame> failing;
};

// The divisor is 50,000,000 / baud and the reported rate 40,000,000 / divisor, both cut to whole
// numbers. For 9600 that gives 5208, then 7680. Rates outside 2400 to 230400 are refused and leave
// the caller's value alone.
TEST_F(VirtualUart, BaudRateDivisorFromFiftyReportedFromFortyMegahertz) {
    Card();
    const struct {
        uint32_t baud;
        int32_t status;
        uint32_t divisor, reported;
    } cases[] = {
        {2399, ORBENTIX_ERR_ARGUMENT, 0, 2399},     {230401, ORBENTIX_ERR_ARGUMENT, 0, 230401},
        {2400, ORBENTIX_OK, 20833, 1920},           {230400, ORBENTIX_OK, 217, 184331},
        {9600, ORBENTIX_OK, 5208, 7680},
    };
    for (const auto& c : cases) {
        sim->ClearTranscript();
        uint32_t baud = c.baud;
        EXPECT_EQ(VuartSetBaudRate(0, 0, &baud), c.status) << c.baud;
        EXPECT_EQ(baud, c.reported) << c.baud;
        if (c.status != ORBENTIX_OK) {
            // A refused rate must be caught before anything is sent to the card.
            EXPECT_EQ(RequestCount(), 0u) << c.baud;
            continue;
        }
        EXPECT_EQ(sim->CommandFrames().size(), 1u);
        EXPECT_EQ(sim->Card(0).Register(UART_BAUD_DIVISOR), c.divisor) << c.baud;
    }
    sim->FailRequest(protocol::request::BulkWrite, platform::error::Busy);
    uint32_t baud = 9600;
    EXPECT_EQ(VuartSetBaudRate(0, 0, &baud), ORBENTIX_ERR_TRANSFER);
    // The reported rate is stored only after the divisor was written, so a failed transfer leaves
    // the caller's value.
    EXPECT_EQ(baud, 9600u);
}

TEST_F(VirtualUart, BadPortOrClosedSlotReachNoRegister) {
    Card();
    uint8_t bytes[4] = {1, 2, 3, 4};
    int32_t count = 4;
    uint32_t baud = 9600;
    EXPECT_EQ(VuartEnable(0, 1), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(VuartDisable(0, 1), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(VuartSetBaudRate(0, 1, &baud), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(VuartWrite(0, 1, bytes, &count), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(VuartRead(0, 1, bytes, &count), ORBENTIX_ERR_ARGUMENT);
    // One check covers all five calls above, as Card() cleared the transcript and nothing else has
    // been sent since.
    EXPECT_EQ(RequestCount(), 0u);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(VuartEnable(3, 0), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(VuartDisable(3, 0), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(VuartSetBaudRate(3, 0, &baud), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(VuartWrite(3, 0, bytes, &count), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(VuartRead(3, 0, bytes, &count), ORBENTIX_ERR_NOT_OPEN);
}

TEST_F(VirtualUart, EnableAndDisableChangeOnlyBitTwelveAndOnlyWhenNeeded) {
    Card();
    sim->Card(0).SetRegister(FRONTEND_CONFIG, 0x0205);
    EXPECT_EQ(VuartEnable(0, 0), ORBENTIX_OK);
    // 0x0205 with bit 12 (0x1000) added is 0x1205; the other bits must survive.
    EXPECT_EQ(sim->Card(0).Register(FRONTEND_CONFIG), 0x1205u);
    sim->ClearTranscript();
    EXPECT_EQ(VuartEnable(0, 0), ORBENTIX_ERR_TRANSFER);
    // The whole list is compared: the register was read, the bit found set already, and no write
    // followed.
    EXPECT_EQ(sim->CommandFrames(), (std::vector<Bytes>{{0x20, FRONTEND_CONFIG, 1}}));

    EXPECT_EQ(VuartDisable(0, 0), ORBENTIX_OK);
    EXPECT_EQ(sim->Card(0).Register(FRONTEND_CONFIG), 0x0205u);
    sim->ClearTranscript();
    EXPECT_EQ(VuartDisable(0, 0), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(Frames(0x25, FRONTEND_CONFIG).size(), 0u);

    sim->FailRequest(protocol::request::BulkRead, platform::error::Busy);
    EXPECT_EQ(VuartEnable(0, 0), ORBENTIX_ERR_TRANSFER);
    // Without the old value there is nothing to change bit 12 in, so a failed read must not lead
    // to a write.
    EXPECT_EQ(Frames(0x25, FRONTEND_CONFIG).size(), 0u);
    sim->FailRequest(protocol::request::BulkWrite, platform::error::Busy, 2);  // the read, then the write
    EXPECT_EQ(VuartEnable(0, 0), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(sim->Card(0).Register(FRONTEND_CONFIG), 0x0205u);
}

TEST_F(VirtualUart, BytesComeBackInOrderPacedByTheReportedRate) {
    Card();
    EXPECT_EQ(Running(9600), 7680u);  // 10 bit times a byte: 1.302 ms
    const Bytes message{0x40, 0x37, 0x3A, 0x54, 0x0A};
    EXPECT_EQ(Write(message), 5);
    EXPECT_TRUE(Read().empty());
    // Byte k has arrived after k x 1302.08 us.
    clock->AdvanceMicros(1300);
    EXPECT_TRUE(Read().empty()) << "the first byte is still on the wire";
    clock->AdvanceMicros(10);
    EXPECT_EQ(Read(), (Bytes{0x40}));
    // At 6500 us four bytes are in (the fourth at 5208) and the fifth is due at 6510. Read(1)
    // takes one and leaves the others waiting for the next call.
    clock->AdvanceMicros(6500 - 1310);
    EXPECT_EQ(Read(1), (Bytes{0x37}));
    EXPECT_EQ(Read(), (Bytes{0x3A, 0x54}));
    clock->AdvanceMicros(20);
    EXPECT_EQ(Read(), (Bytes{0x0A}));

    // At the top rate sixteen bytes take under a millisecond.
    uint32_t baud = 230400;
    // Set directly, not through Running(), because the UART is already on.
    ASSERT_EQ(VuartSetBaudRate(0, 0, &baud), ORBENTIX_OK);
    Bytes many;
    for (uint8_t b = 0; b < 16; ++b) many.push_back(static_cast<uint8_t>(0xA0 + b));
    EXPECT_EQ(Write(many), 16);
    // At the reported 184331 baud a byte takes about 54 us, so sixteen need about 868.
    clock->AdvanceMicros(1000);
    EXPECT_EQ(Read(), many);
}

TEST_F(VirtualUart, WriteStopsWhenTheCardTakesNoMore) {
    Card();
    Running(2400);
    Bytes twenty(20);
    for (std::size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<uint8_t>(i);
    // One byte goes on the wire, sixteen wait in the transmit FIFO.
    EXPECT_EQ(Write(twenty), 17);
    EXPECT_EQ(Write({1, 2, 3, 4, 5}), 0);
    // The total over both writes: the status is read before a byte is sent, so refused bytes
    // produce no transmit frame.
    EXPECT_EQ(Frames(0x25, UART_TX).size(), 17u);

    // Everything arrives; the seventeenth byte finds the receive FIFO full and is lost.
    clock->AdvanceMicros(200000);
    // At 1920 baud seventeen bytes need about 89 ms, well inside the 200 ms. The receive FIFO
    // keeps the oldest sixteen.
    EXPECT_EQ(Read(), Bytes(twenty.begin(), twenty.begin() + 16));
    EXPECT_EQ(sim->Card(0).UartCounters().overruns, 1u);
}

TEST_F(VirtualUart, SwitchedOffUartTakesNothingAndDropsWhatIsOnTheWire) {
    Card();
    int32_t count = 3;
    const uint8_t bytes[3] = {7, 8, 9};
    EXPECT_EQ(VuartWrite(0, 0, bytes, &count), ORBENTIX_OK);
    EXPECT_EQ(count, 0) << "status bit 0 is clear while the UART is off";
    // A raw register write skips the status check, so the byte does reach the card and is dropped
    // there. A count of exactly 1 also shows that VuartWrite above sent none.
    ASSERT_EQ(WriteRegister(0, UART_TX, 0x55), ORBENTIX_OK);
    EXPECT_EQ(sim->Card(0).UartCounters().droppedTransmits, 1u);

    Running(2400);
    EXPECT_EQ(Write({1, 2, 3}), 3);
    // At 1920 baud a byte takes 5208 us, so 6000 lies between the first arrival and the second at
    // 10417.
    clock->AdvanceMicros(6000);  // the first byte has arrived, the second is on the wire
    EXPECT_EQ(VuartDisable(0, 0), ORBENTIX_OK);
    clock->AdvanceMicros(100000);
    // Switching off loses the bytes still to be sent, but what was already received stays
    // readable.
    EXPECT_EQ(Read(), (Bytes{1}));
}

TEST_F(VirtualUart, ReadTakesWhatWaits) {
    Card();
    Running(230400);
    EXPECT_EQ(Write({0x31}), 1);
    clock->AdvanceMicros(1000);
    int32_t count = 3;
    uint8_t buffer[3] = {0, 0, 0};
    EXPECT_EQ(VuartRead(0, 0, buffer, &count), ORBENTIX_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(buffer[0], 0x31);
    // The room was for three, yet only one receive read went out: the status is asked before each
    // byte, and an empty FIFO ends the loop.
    EXPECT_EQ(Frames(0x20, UART_RX).size(), 1u);
}

// Both transfers alternate a status read with a data access, so nth decides how many bytes got
// through. A read whose third status read fails has done status, receive, status, receive, and
// reports 2. If the very first status read fails, count keeps the 4 it came in with.
TEST_F(VirtualUart, FailedRegisterAccessEndsTheTransferWithTheBytesMovedSoFar) {
    const struct {
        const char* what;
        bool write;
        Bytes failing;
        int nth;
        int32_t count;  // after the call
    } cases[] = {
        {"write, first status read", true, ReadStatus, 1, 4},  // count unchanged
        {"write, second status read", true, ReadStatus, 2, 1},
        {"write, second transmit", true, WriteTx, 2, 1},
        {"read, first status read", false, ReadStatus, 1, 4},
        {"read, second receive", false, ReadRx, 2, 1},
        {"read, third status read", false, ReadStatus, 3, 2},
    };
    const Bytes data{1, 2, 3, 4};
    for (const auto& c : cases) {
        // A new card each round, so that Running() finds the UART switched off.
        Card();
        Running(230400);
        if (!c.write) {
            ASSERT_EQ(Write(data), 4);
            clock->AdvanceMicros(1000);
        }
        // Armed only now, because the status reads of the preparing Write would otherwise use up
        // the count.
        failing->Arm(c.failing, c.nth);
        sim->ClearTranscript();
        int32_t count = 4;
        Bytes buffer(4, 0xEE);
        const int32_t status = c.write ? VuartWrite(0, 0, data.data(), &count) : VuartRead(0, 0, buffer.data(), &count);
        EXPECT_EQ(status, ORBENTIX_ERR_TRANSFER) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_TRUE(IsCardOpen(0)) << c.what;
        if (c.write) {
            // The transmit that was made to fail is not in the transcript, so both cases that
            // moved one byte show one frame.
            EXPECT_EQ(Frames(0x25, UART_TX).size(), c.count == 4 ? 0u : 1u) << c.what;
        } else if (c.count < 4) {
            buffer.resize(static_cast<std::size_t>(c.count));
            EXPECT_EQ(buffer, Bytes(data.begin(), data.begin() + c.count)) << c.what;
        }
    }
}

}  // namespace
}  // namespace orbentix::testing
