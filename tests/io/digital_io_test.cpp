/*
 * Drives the digital I/O handler and its level-1 calls against simulated cards, checking both the
 * returned status and what reached the card. Open plugs the cards, lets a test preset registers,
 * then opens, identifies and equips the slots and clears the transcript, so frame checks see just
 * the test's own exchanges. Port tests follow a value through the direction, select and output
 * registers to the latch and back through the input registers. Stream tests need an order: set the
 * sample rate and register lines, call PrepareStream, store words, then read samples. Handlers and
 * acquisition slots live in tables outside the fixture, so loops that reopen a card clear the
 * handler table and TearDown clears both.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "acquisition/acquisition_slot.h"
#include "card/board.h"
#include "card/register_map.h"
#include "io/digital_io.h"
#include "io/digital_io_handler.h"
#include "level1/level1.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using namespace card;
using io::TDigitalIOHandler;

// First byte of a register frame. The register number and the byte count follow, then, in a write,
// the data: {0x25, TTL_OUTPUT, 2, 0x00, 0xFF} writes 0xFF00 on a protocol 0 card, low byte first.
constexpr uint8_t ReadFrame = 0x20;
constexpr uint8_t WriteFrame = 0x25;

class DigitalIO : public SimFixture {
protected:
    // Both tables are reached through free functions and outlast the fixture object, so a handler
    // or sample rate left here would show up in the next test.
    void TearDown() override {
        acquisition::ClearAcquisitionTable();
        io::ClearDigitalIOTable();
        SimFixture::TearDown();
    }

    // One card per type, slot i = card i: opened, identified and given its digital I/O.
    // `setUp` runs between plugging and opening (card-side presets).
    template <typename SetUp>
    void Open(const std::vector<int>& types, SetUp setUp) {
        Plug(types);
        // The presets must be in the card before SetUpDigitalIO runs, because the handler takes
        // the directions of switchable groups from TTL_DIRECTION as it finds it.
        setUp();
        for (int32_t slot = 0; slot < static_cast<int32_t>(types.size()); ++slot) {
            ASSERT_EQ(OpenSlot(slot), 0);
            // The descriptor itself is not used. The call is made for the identification, which
            // the next line checks on the board, as the port layout follows the card type.
            TCardDescriptor descriptor;
            GetCardInfo(slot, &descriptor);
            ASSERT_EQ(BoardAt(slot)->CardType, types[static_cast<std::size_t>(slot)]);
            io::SetUpDigitalIO(slot);
        }
        // Drops the frames of opening and port configuration, so a test can expect an exact frame
        // list or none at all.
        sim->ClearTranscript();
    }
    void Open(const std::vector<int>& types) {
        Open(types, [] {});
    }

    // Dereferences the table entry unchecked: the slot must have had SetUpDigitalIO, and no
    // ClearDigitalIOTable since, which leaves a null entry.
    TDigitalIOHandler& Handler(int32_t slot = 0) { return *io::DigitalIOAt(slot); }
    sim::SimCard& Card(int device = 0) { return sim->Card(device); }

    // Register reads (0x20) and writes (0x25) of one register in the transcript.
    std::vector<Bytes> FramesOf(uint32_t reg) const {
        std::vector<Bytes> found;
        // The size check comes first so that the opcode and register bytes exist before they are
        // compared; frames with other opcodes are passed over.
        for (const auto& frame : sim->CommandFrames())
            if (frame.size() >= 3 && (frame[0] == ReadFrame || frame[0] == WriteFrame) && frame[1] == reg)
                found.push_back(frame);
        return found;
    }
    bool AnyRegisterWritten() const {
        for (const auto& frame : sim->CommandFrames())
            if (!frame.empty() && frame[0] == WriteFrame) return true;
        return false;
    }

    std::vector<uint16_t> ReadSamples(int32_t line, int32_t count) {
        // Samples are 0 or 1, so an entry ReadLine left unfilled stands out as 0xEEEE. The read is
        // always from slot 0.
        std::vector<uint16_t> samples(static_cast<std::size_t>(count), 0xEEEE);
        EXPECT_EQ(Handler().ReadLine(line, count, samples.data()), ORBENTIX_OK);
        return samples;
    }
};

// Opens each card type with a preset TTL_DIRECTION and checks the layout the handler builds from
// it. The same preset means different groups on different cards: in 0x2005, bits 0 and 2 are
// groups 0 and 2 on a card with 4-line groups (outputs 0b0101), but groups 0 and 1 on one with
// 8-line groups (0b11), where group g uses bit 2g.
TEST_F(DigitalIO, PortLayoutFollowsCardType) {
    struct Layout {
        uint32_t offset, bitOffset;
    };
    const struct {
        int type;
        uint32_t directionBefore;  // TTL_DIRECTION as the card holds it at the open
        uint32_t width;
        bool fixed;
        std::vector<Layout> groups;
        uint32_t outputs;         // groups configured as outputs, bit per group
        // For type 6, 0x2005 becomes 0x2035: the bits found set stay, and bits 4 and 5, for the
        // two groups this card lacks, are added. Type 10 has six groups, so nothing is added.
        uint32_t directionAfter;  // TTL_DIRECTION written by the configuration
    } cases[] = {
        // Unused groups count as "not configured" and set their bits 2..5.
        {1, 0x0000, 8, true, {{0, 0}, {0, 8}}, 0b10, 0x003C},
        {1, 0x2005, 8, true, {{0, 0}, {0, 8}}, 0b10, 0x203D},
        {17, 0x0000, 8, true, {{0, 0}, {0, 8}}, 0b10, 0x003C},
        {3, 0x0000, 4, true, {{0, 0}, {0, 4}}, 0b10, 0x003E},
        {6, 0x0000, 4, false, {{0, 0}, {0, 4}, {0, 8}, {0, 12}}, 0b0000, 0x0030},
        {6, 0x2005, 4, false, {{0, 0}, {0, 4}, {0, 8}, {0, 12}}, 0b0101, 0x2035},
        {10, 0x0000, 8, false, {{0, 0}, {0, 8}, {1, 0}, {1, 8}, {2, 0}, {2, 8}}, 0, 0x0000},
        // Bits 0 and 2 are groups 0 and 1; bit 13 is not the handler's and stays.
        {10, 0x2005, 8, false, {{0, 0}, {0, 8}, {1, 0}, {1, 8}, {2, 0}, {2, 8}}, 0b11, 0x2005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " direction " << c.directionBefore);
        Open({c.type}, [&] { Card().SetRegister(TTL_DIRECTION, c.directionBefore); });
        const TDigitalIOHandler& h = Handler();
        EXPECT_EQ(GetDigitalIOState(0), static_cast<int32_t>(c.width));
        EXPECT_EQ(Card().Register(TTL_DIRECTION), c.directionAfter);
        for (int32_t g = 0; g < io::TtlGroupCount; ++g) {
            const io::TTTLGroup& group = h.Group(g);
            if (g >= static_cast<int32_t>(c.groups.size())) {
                // A group beyond the card's layout must be marked as absent, since the port calls
                // refuse it on that ground.
                EXPECT_EQ(group.Capability, io::CapabilityNone) << g;
                continue;
            }
            EXPECT_EQ(group.Width, c.width) << g;
            EXPECT_EQ(group.RegisterOffset, c.groups[g].offset) << g;
            EXPECT_EQ(group.BitOffset, c.groups[g].bitOffset) << g;
            EXPECT_EQ(group.Capability, c.fixed ? io::CapabilityFixed : io::CapabilitySwitchable) << g;
            EXPECT_EQ(group.Locked, c.fixed) << g;
            EXPECT_EQ(group.Direction, (c.outputs >> g) & 1) << g;
        }
        const int32_t lineCount = static_cast<int32_t>(c.groups.size() * c.width);
        for (int32_t line = 0; line < io::TtlLineCount; ++line) {
            const io::TTTLGroup* expected = line < lineCount ? &h.Group(line / static_cast<int32_t>(c.width)) : nullptr;
            EXPECT_EQ(h.Line(line).Group, expected) << line;
        }
        // SetUpDigitalIO keeps a handler it finds in the slot, so without this the next case would
        // start from the handler of this one.
        io::ClearDigitalIOTable();
    }
}

TEST_F(DigitalIO, FirstLineDecidesAGroupsDirectionUntilReset) {
    Open({6});
    EXPECT_EQ(SetTTLLineDirection(0, 0, 1), ORBENTIX_OK);
    // The mask keeps groups 0 to 3. Bits 4 and 5 are set as well, for the groups this card lacks.
    EXPECT_EQ(Card().Register(TTL_DIRECTION) & 0xF, 0x1u);

    sim->ClearTranscript();
    EXPECT_EQ(SetTTLLineDirection(0, 1, 0), ORBENTIX_ERR_DIRECTION);  // group 0 is locked as output
    // The refusal comes from the handler's own lock, before any exchange with the card.
    EXPECT_TRUE(sim->CommandFrames().empty());
    EXPECT_EQ(SetTTLLineDirection(0, 1, 1), ORBENTIX_OK);  // the same direction is fine
    EXPECT_EQ(SetTTLLineDirection(0, 4, 0), ORBENTIX_OK);  // group 1 is still free
    EXPECT_EQ(WriteTTLPort(0, 1, 3), ORBENTIX_ERR_DIRECTION);  // ... and now locked as input

    EXPECT_EQ(ResetDigitalIO(0), ORBENTIX_OK);
    // Reset does not put groups back to input: bit 0 of TTL_DIRECTION is still set in the card, so
    // group 0 comes back as an output, only unlocked.
    EXPECT_EQ(Handler().Group(0).Direction, io::DirectionOutput);  // taken from the card again
    EXPECT_FALSE(Handler().Group(0).Locked);
    EXPECT_EQ(SetTTLLineDirection(0, 1, 0), ORBENTIX_OK);
    EXPECT_EQ(Card().Register(TTL_DIRECTION) & 0xF, 0x0u);

    for (int32_t line : {16, 47, 48, -1}) EXPECT_EQ(SetTTLLineDirection(0, line, 0), ORBENTIX_ERR_ARGUMENT) << line;
}

TEST_F(DigitalIO, FixedPortsRefuseTheOtherDirection) {
    Open({1});  // protocol 0: TTL_SELECT travels as 1 byte, TTL_OUTPUT and TTL_INPUT0 as 2
    uint32_t value = 0;
    EXPECT_EQ(WriteTTLPort(0, 0, 5), ORBENTIX_ERR_DIRECTION);  // PA is a fixed input
    EXPECT_EQ(ReadTTLPort(0, 1, &value), ORBENTIX_ERR_DIRECTION);  // PB a fixed output
    EXPECT_EQ(SetTTLLineDirection(0, 9, 0), ORBENTIX_ERR_DIRECTION);
    EXPECT_TRUE(sim->CommandFrames().empty());

    EXPECT_EQ(WriteTTLPort(0, 1, 0x1FF), ORBENTIX_OK);
    // The offset is selected first, as bit 0 of TTL_SELECT for offset 0. The value is cut to the
    // group's 8 bits, 0x1FF to 0xFF, and moved to bit 8, giving 0xFF00, which travels low byte
    // first.
    EXPECT_EQ(sim->CommandFrames(), (std::vector<Bytes>{{ReadFrame, TTL_SELECT, 1},
                                                        {WriteFrame, TTL_SELECT, 1, 0x01},
                                                        {WriteFrame, TTL_OUTPUT, 2, 0x00, 0xFF}}));
    sim->ClearTranscript();
    // A repeated value costs no exchange, not even the select, because the handler compares it
    // with its own copy of the latch.
    EXPECT_EQ(WriteTTLPort(0, 1, 0x1FF), ORBENTIX_OK);  // the latch holds it already
    EXPECT_TRUE(sim->CommandFrames().empty());

    // 0xFF is what the write above put on PB, which the card feeds back to PA. The read selects
    // its offset again rather than relying on the earlier write.
    EXPECT_EQ(ReadTTLPort(0, 0, &value), ORBENTIX_OK);
    EXPECT_EQ(value, 0xFFu);
    EXPECT_EQ(sim->CommandFrames(), (std::vector<Bytes>{{ReadFrame, TTL_SELECT, 1},
                                                        {WriteFrame, TTL_SELECT, 1, 0x01},
                                                        {ReadFrame, TTL_INPUT0, 2}}));
}

TEST_F(DigitalIO, UpperGroupsUseTheirOwnRegisterOffset) {
    Open({10});
    // No direction was set beforehand: writing an unlocked switchable group makes it an output.
    // Group 3 is the upper half of offset 1, so 0x5A lands as 0x5A00.
    EXPECT_EQ(WriteTTLPort(0, 3, 0x5A), ORBENTIX_OK);
    EXPECT_EQ(Card().Register(TTL_DIRECTION), 0x40u);  // group 3: bit 6
    EXPECT_EQ(Card().Register(TTL_SELECT), 0x2u);      // offset 1
    EXPECT_EQ(Card().TtlOutputLatch(1), 0x5A00);
    EXPECT_EQ(Card().TtlOutputLatch(0), 0);

    // Groups 2 and 3 share the latch of offset 1: writing one keeps the other's field.
    EXPECT_EQ(WriteTTLPort(0, 2, 0x11), ORBENTIX_OK);
    // 0x5A00 with its low byte replaced by 0x11. Sending group 2's field alone would clear the
    // lines of group 3.
    EXPECT_EQ(Card().Register(TTL_OUTPUT), 0x5A11u);
    EXPECT_EQ(Card().Register(TTL_DIRECTION), 0x50u);

    // Outside levels do not show while a group drives its lines, so the register still reads the
    // latch value.
    Card().SetTtlInput(1, 0xC3E7);
    EXPECT_EQ(Card().Register(TTL_INPUT1), 0x5A11u);  // both groups drive their own lines
    sim->ClearTranscript();
    uint32_t value = 0;
    // Port calls change direction without locking, so the read turns group 3 back into an input:
    // 0x50 becomes 0x10 and group 2 goes on driving. The outside level 0xC3E7 now shows in the
    // upper byte, as 0xC3.
    EXPECT_EQ(ReadTTLPort(0, 3, &value), ORBENTIX_OK);
    EXPECT_EQ(value, 0xC3u);  // bits 8..15 of TTL_INPUT1, now an input
    EXPECT_EQ(Card().Register(TTL_DIRECTION), 0x10u);
    EXPECT_EQ(sim->CommandFrames().back(), (Bytes{ReadFrame, TTL_INPUT1, 2}));
}

TEST_F(DigitalIO, WriteAfterResetReachesTheCard) {
    Open({6});
    EXPECT_EQ(WriteTTLPort(0, 1, 0xF), ORBENTIX_OK);
    EXPECT_EQ(Card().TtlOutputLatch(0), 0x00F0);
    EXPECT_EQ(ResetDigitalIO(0), ORBENTIX_OK);  // forgets the written value, the card keeps it

    sim->ClearTranscript();
    // After the reset the handler must count its latch copy as unknown, not as 0. Otherwise this
    // write of 0 would look like a repeat, be skipped, and leave 0x00F0 on the lines.
    EXPECT_EQ(WriteTTLPort(0, 1, 0), ORBENTIX_OK);
    EXPECT_EQ(FramesOf(TTL_OUTPUT), (std::vector<Bytes>{{WriteFrame, TTL_OUTPUT, 2, 0x00, 0x00}}));
    EXPECT_EQ(Card().TtlOutputLatch(0), 0);
    sim->ClearTranscript();
    // The copy is known again, so the same value is now skipped.
    EXPECT_EQ(WriteTTLPort(0, 1, 0), ORBENTIX_OK);
    EXPECT_TRUE(sim->CommandFrames().empty());
}

TEST_F(DigitalIO, PortBIsWiredBackToPortA) {
    const struct {
        int type;
        uint32_t mask;
    } cases[] = {{1, 0xFF}, {17, 0xFF}, {3, 0xF}, {6, 0xF}, {10, 0xFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Open({c.type});
        // 0x1A5 is wider than any port: it comes back as 0xA5 from 8 lines and as 5 from 4. The
        // final 0 shows that lines also go low again.
        for (uint32_t written : {0x1A5u, 0x3Cu, 0u}) {
            EXPECT_EQ(WriteTTLPort(0, 1, written), ORBENTIX_OK);
            // A start value that no port can return, so a read that leaves it alone is noticed.
            uint32_t value = 0xDEAD;
            EXPECT_EQ(ReadTTLPort(0, 0, &value), ORBENTIX_OK);
            EXPECT_EQ(value, written & c.mask);
            // The output lines read back their own level too.
            const uint32_t width = c.mask == 0xFF ? 8 : 4;
            // Group 1 sits directly above group 0 in TTL_INPUT0, so shifting by the group width
            // brings its own lines down to bit 0.
            EXPECT_EQ((Card().Register(TTL_INPUT0) >> width) & c.mask, written & c.mask);
        }
        io::ClearDigitalIOTable();
    }
}

TEST_F(DigitalIO, UnwiredInputsReadTheLevelsOutside) {
    Open({6, 10});
    uint32_t value = 0;
    // Group 2 with 4 lines covers bits 8 to 11 of the first input register; group 4 with 8 lines,
    // below, covers the low byte of the third.
    EXPECT_EQ(ReadTTLPort(0, 2, &value), ORBENTIX_OK);
    EXPECT_EQ(value, (sim::TtlPorts::FloatingLevels[0] >> 8) & 0xF);
    EXPECT_EQ(ReadTTLPort(1, 4, &value), ORBENTIX_OK);
    EXPECT_EQ(value, sim::TtlPorts::FloatingLevels[2] & 0xFFu);

    Card(1).SetTtlInput(2, 0x1234);
    EXPECT_EQ(ReadTTLPort(1, 5, &value), ORBENTIX_OK);
    EXPECT_EQ(value, 0x12u);
    Card(0).SetRegister(TTL_INPUT0, 0x0900);  // the same from the card's register side
    EXPECT_EQ(ReadTTLPort(0, 2, &value), ORBENTIX_OK);
    EXPECT_EQ(value, 0x9u);
}

// Separates two refusals: a group number in range that the card lacks is not possible, a number
// outside 0 to 5 is a wrong argument. Type 15 has no ports, so even group 0 is not possible there.
TEST_F(DigitalIO, GroupsTheCardLacksAreRefusedWithoutTouchingTheCard) {
    Open({6, 15});
    uint32_t value = 0;
    const struct {
        int32_t slot, group, status;
    } cases[] = {
        {0, 4, ORBENTIX_ERR_NOT_POSSIBLE}, {0, 5, ORBENTIX_ERR_NOT_POSSIBLE},
        {0, 6, ORBENTIX_ERR_ARGUMENT},     {0, 13, ORBENTIX_ERR_ARGUMENT},
        {0, -1, ORBENTIX_ERR_ARGUMENT},    {1, 0, ORBENTIX_ERR_NOT_POSSIBLE},
        {1, 1, ORBENTIX_ERR_NOT_POSSIBLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "slot " << c.slot << " group " << c.group);
        EXPECT_EQ(ReadTTLPort(c.slot, c.group, &value), c.status);
        EXPECT_EQ(WriteTTLPort(c.slot, c.group, 1), c.status);
    }
    EXPECT_EQ(ReadTTLPort(0, 0, nullptr), ORBENTIX_ERR_ARGUMENT);
    EXPECT_TRUE(sim->CommandFrames().empty());
    EXPECT_EQ(Card(0).Register(TTL_DIRECTION), 0x30u);  // bit 13 and the rest untouched

    // The card type without TTL ports.
    EXPECT_EQ(Handler(1).ConfigurePorts(), ORBENTIX_ERR_TRANSFER);
    // The answer is 4 even on this card without ports, so a width other than 0 does not prove that
    // a group exists.
    EXPECT_EQ(GetDigitalIOState(1), 4);
    // The two calls report a line without a group differently: a wrong argument here, a failed
    // transfer when it is added to the stream.
    EXPECT_EQ(SetTTLLineDirection(1, 0, 0), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(AddTTLStreamLine(1, 0), ORBENTIX_ERR_TRANSFER);
    EXPECT_FALSE(AnyRegisterWritten());
}

// Register reads come back as signed numbers, and a negative one counts as a failed read. A change
// that starts from such a value must stop before anything is written back.
TEST_F(DigitalIO, NegativeRegisterReadsStopTheChange) {
    // Protocol 2 reads all four bytes, so bit 31 can come back set.
    Open({14}, [&] { Card().SetRegister(TTL_DIRECTION, 0x1); });
    ASSERT_EQ(Handler().Group(0).Direction, io::DirectionOutput);
    Card().SetRegister(TTL_DIRECTION, 0x80000001);
    uint32_t value = 0;
    // Each of these three calls needs a direction change and stops at the same bad read. The port
    // read reports it as a transfer error, the other two as a direction error.
    EXPECT_EQ(ReadTTLPort(0, 0, &value), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(WriteTTLPort(0, 2, 1), ORBENTIX_ERR_DIRECTION);
    EXPECT_EQ(SetTTLLineDirection(0, 16, 1), ORBENTIX_ERR_DIRECTION);
    EXPECT_FALSE(AnyRegisterWritten());

    Card().SetRegister(TTL_SELECT, 0x80000000);
    // Group 0 is still an output, so no direction change is needed and the call gets as far as the
    // select, whose negative read stops it before TTL_OUTPUT.
    EXPECT_EQ(WriteTTLPort(0, 0, 1), ORBENTIX_ERR_TRANSFER);
    EXPECT_TRUE(FramesOf(TTL_OUTPUT).empty());
}

TEST_F(DigitalIO, StreamLinesAreRegisteredOnceAsInputs) {
    Open({1, 6});
    // Registering a line also claims its group as an input, so a line of the fixed output PB, or
    // one without a group, cannot join the stream.
    EXPECT_EQ(AddTTLStreamLine(0, 3), ORBENTIX_OK);
    EXPECT_EQ(AddTTLStreamLine(0, 3), ORBENTIX_ERR_LINE_REGISTERED);
    for (int32_t line : {9, 16}) EXPECT_EQ(AddTTLStreamLine(0, line), ORBENTIX_ERR_TRANSFER) << line;  // 9: PB
    for (int32_t line : {48, -1}) EXPECT_EQ(AddTTLStreamLine(0, line), ORBENTIX_ERR_ARGUMENT) << line;
    EXPECT_EQ(Handler(0).StreamLineCount(), 1);
    EXPECT_EQ(Handler(0).StreamLine(0), 3);

    EXPECT_EQ(AddTTLStreamLine(1, 5), ORBENTIX_OK);
    EXPECT_EQ(SetTTLLineDirection(1, 6, 1), ORBENTIX_ERR_DIRECTION);  // its group stays an input
    EXPECT_EQ(ResetDigitalIO(1), ORBENTIX_OK);
    EXPECT_EQ(Handler(1).StreamLineCount(), 0);
    EXPECT_EQ(Handler(1).StreamLine(0), -1);
    EXPECT_EQ(SetTTLLineDirection(1, 6, 1), ORBENTIX_OK);
    EXPECT_EQ(AddTTLStreamLine(1, 5), ORBENTIX_ERR_TRANSFER);  // group 1 is an output now
}

TEST_F(DigitalIO, PrepareStreamConfiguresTheStreamBlocks) {
    const struct {
        const char* name;
        int type;
        uint32_t fpga;  // 0: as identified
        std::vector<int32_t> lines;
        uint32_t dioConfig;
        int32_t streamWords;
    } cases[] = {
        // New configuration: bits 0..3 cleared, bit b + 1 per block; bits 4 and up stay.
        {"new, lines 3 and 20", 14, 0x81004, {3, 20}, 0x36, 2},
        {"new, only block 2", 14, 0x81004, {45}, 0x38, 1},
        {"new, no lines", 14, 0x81004, {}, 0x30, 0},
        // Older cards: the 4-bit field of each block takes 1, 3, 5 in order of registration.
        {"old fpga, lines 3 and 20", 14, 0x81003, {3, 20}, 0xFFFFFF31, 2},
        {"protocol 0, lines 3 and 20", 10, 0, {3, 20}, 0xFF31, 2},
        {"protocol 0, lines 20 and 3", 10, 0, {20, 3}, 0xFF13, 2},
        {"protocol 0, lines 45, 3, 4", 10, 0, {45, 3, 4}, 0xF1F3, 2},
        {"protocol 0, no lines", 10, 0, {}, 0xFFFF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open({c.type}, [&] { Card().SetRegister(DIO_CONFIG, 0x3F); });
        // Must come after Open, which identifies the card, and before PrepareStream, which chooses
        // the kind of configuration by this version.
        if (c.fpga != 0) BoardAt(0)->FpgaVersion = c.fpga;
        acquisition::AcquisitionAt(0)->SampleRateHz = 1000;
        for (int32_t line : c.lines) ASSERT_EQ(AddTTLStreamLine(0, line), ORBENTIX_OK);

        sim->ClearTranscript();
        TDigitalIOHandler& h = Handler();
        EXPECT_EQ(h.PrepareStream(), 0);
        EXPECT_EQ(Card().Register(DIO_CONFIG), c.dioConfig);
        EXPECT_EQ(h.StreamWords(), c.streamWords);
        EXPECT_EQ(h.SelectShadow(), 0);
        // Tells the two kinds apart by the expected value: the older one leaves F in its unused
        // upper fields, so its results are far above 0x100.
        const bool newConfig = c.dioConfig < 0x100;
        // The new kind reads the register to keep its upper bits and then writes it, 2 frames; the
        // older one replaces it whole, 1 frame. With lines registered this happens twice, giving 4
        // or 2.
        EXPECT_EQ(FramesOf(DIO_CONFIG).size(), (newConfig ? 2u : 1u) * (c.lines.empty() ? 1u : 2u));
        if (c.lines.empty()) {
            EXPECT_EQ(h.FifoRate(), io::InitialFifoRate);  // buffers untouched
        } else {
            // Re-sized buffers take 10 x FifoRate bytes: 5 x FifoRate samples.
            EXPECT_EQ(h.FifoRate(), 1000);
            EXPECT_EQ(h.StreamFreeWords(), 5000u);
        }
        io::ClearDigitalIOTable();
    }
}

TEST_F(DigitalIO, LineBuffersAreSizedFromTheSampleRate) {
    Open({6});
    // New buffers count words, re-sized ones bytes.
    EXPECT_EQ(Handler().Line(0).Buffer->FreeWords(), 300000u);
    EXPECT_EQ(Handler().StreamFreeWords(), 0u);  // no stream lines
    // The reset re-sizes the buffers with the same number, now taken as bytes. At 2 bytes a
    // sample, 300000 becomes room for 150000.
    ASSERT_EQ(ResetDigitalIO(0), ORBENTIX_OK);
    EXPECT_EQ(Handler().Line(0).Buffer->FreeWords(), 150000u);

    // Without a sample rate the buffers keep their start size instead of none at all.
    ASSERT_EQ(AddTTLStreamLine(0, 2), ORBENTIX_OK);
    acquisition::AcquisitionAt(0)->SampleRateHz = 0;
    EXPECT_EQ(Handler().PrepareStream(), ORBENTIX_OK);
    EXPECT_EQ(Handler().FifoRate(), io::InitialFifoRate);
    EXPECT_EQ(Handler().StreamFreeWords(), 150000u);
}

TEST_F(DigitalIO, StreamWordsAreSplitIntoLineSamples) {
    {
        SCOPED_TRACE("4-line groups");
        Open({6});
        acquisition::AcquisitionAt(0)->SampleRateHz = 1000;
        for (int32_t line : {1, 6, 15}) ASSERT_EQ(AddTTLStreamLine(0, line), ORBENTIX_OK);
        TDigitalIOHandler& h = Handler();
        ASSERT_EQ(h.PrepareStream(), 0);
        ASSERT_EQ(h.StreamWords(), 1);
        for (uint16_t word : {0x0002, 0x8040, 0xFFFF, 0x0000}) EXPECT_EQ(h.StoreStreamWords(&word, 1), 0);
        EXPECT_EQ(h.LineLevel(1), 4);
        EXPECT_EQ(h.LineLevel(2), 0);
        EXPECT_EQ(h.LineLevel(48), ORBENTIX_ERR_ARGUMENT);
        // Room for 5000 samples at 1000 Hz, less the 4 stored.
        EXPECT_EQ(h.StreamFreeWords(), 4996u);
        EXPECT_EQ(ReadSamples(1, 4), (std::vector<uint16_t>{1, 0, 1, 0}));
        EXPECT_EQ(ReadSamples(6, 4), (std::vector<uint16_t>{0, 1, 1, 0}));
        EXPECT_EQ(ReadSamples(15, 4), (std::vector<uint16_t>{0, 1, 1, 0}));
        EXPECT_EQ(h.LineLevel(1), 0);
        io::ClearDigitalIOTable();
    }
    {
        SCOPED_TRACE("8-line groups, blocks in order of registration");
        Open({10});
        acquisition::AcquisitionAt(0)->SampleRateHz = 1000;
        for (int32_t line : {20, 3, 45}) ASSERT_EQ(AddTTLStreamLine(0, line), ORBENTIX_OK);
        TDigitalIOHandler& h = Handler();
        ASSERT_EQ(h.PrepareStream(), 0);
        ASSERT_EQ(h.StreamWords(), 3);
        const uint16_t frames[2][3] = {{0x0010, 0x0000, 0x2000}, {0xFFEF, 0x0008, 0xDFFF}};
        for (const auto& frame : frames) EXPECT_EQ(h.StoreStreamWords(frame, 3), 0);
        EXPECT_EQ(ReadSamples(20, 2), (std::vector<uint16_t>{1, 0}));
        EXPECT_EQ(ReadSamples(3, 2), (std::vector<uint16_t>{0, 1}));
        EXPECT_EQ(ReadSamples(45, 2), (std::vector<uint16_t>{1, 0}));

        // A short TTL part carries only the first blocks' words.
        const uint16_t word = 0x0010;
        EXPECT_EQ(h.StoreStreamWords(&word, 1), 0);
        EXPECT_EQ(h.LineLevel(20), 1);
        EXPECT_EQ(h.LineLevel(3), 0);
        io::ClearDigitalIOTable();
    }
    {
        SCOPED_TRACE("a single block that is not block 0");
        Open({14});
        acquisition::AcquisitionAt(0)->SampleRateHz = 1000;
        ASSERT_EQ(AddTTLStreamLine(0, 20), ORBENTIX_OK);
        TDigitalIOHandler& h = Handler();
        ASSERT_EQ(h.PrepareStream(), 0);
        ASSERT_EQ(h.StreamWords(), 1);
        // The word index is the block's place in the stream, not its number: block 1 is word 0
        // here. With a heap buffer of exactly one word, a memory checker can catch a read at index
        // 1.
        const std::vector<uint16_t> part{0x0010};  // exactly one word, on the heap
        EXPECT_EQ(h.StoreStreamWords(part.data(), 1), 0);
        EXPECT_EQ(ReadSamples(20, 1), (std::vector<uint16_t>{1}));
    }
}

// The measurement thread hands over a read's frames at once: each line gets the samples that
// storing frame by frame would give it, also past the handler's stretch of 1024 frames.
TEST_F(DigitalIO, ABlockOfFramesGivesEachLineItsSamplesInOrder) {
    Open({10});
    acquisition::AcquisitionAt(0)->SampleRateHz = 1000;
    const std::pair<int32_t, int32_t> lines[] = {{20, 0}, {3, 1}, {45, 2}};  // line, word in the part
    for (auto [line, word] : lines) ASSERT_EQ(AddTTLStreamLine(0, line), ORBENTIX_OK);
    TDigitalIOHandler& h = Handler();
    ASSERT_EQ(h.PrepareStream(), 0);
    ASSERT_EQ(h.StreamWords(), 3);
    // 2500 frames make two full stretches of 1024 and a rest of 452, and fit the 5000 samples a
    // line buffer holds at this rate.
    constexpr int32_t Frames = 2500;
    std::vector<uint16_t> parts(3 * Frames);
    uint32_t x = 12345;
    // A fixed start value gives the same pseudo-random words on every run; the upper half of the
    // 32-bit state is used.
    for (uint16_t& w : parts) w = static_cast<uint16_t>((x = x * 1103515245u + 12345u) >> 16);
    EXPECT_EQ(h.StoreStreamWords(parts.data(), 3, Frames), 0);
    for (auto [line, word] : lines) {
        std::vector<uint16_t> expected;
        for (int32_t f = 0; f < Frames; ++f) expected.push_back(parts[static_cast<std::size_t>(3 * f + word)] >> (line % 16) & 1);
        EXPECT_EQ(ReadSamples(line, Frames), expected) << line;
    }
}

TEST_F(DigitalIO, StreamSamplesMatchTheCardsLineLevels) {
    for (int type : {14, 10}) {  // new and old stream configuration
        SCOPED_TRACE(type);
        Open({type});
        acquisition::AcquisitionAt(0)->SampleRateHz = 1000;
        const std::vector<int32_t> lines{40, 20, 3, 17};
        for (int32_t line : lines) ASSERT_EQ(AddTTLStreamLine(0, line), ORBENTIX_OK);
        TDigitalIOHandler& h = Handler();
        ASSERT_EQ(h.PrepareStream(), 0);

        const uint16_t levels[][3] = {{0x0008, 0x0002, 0x0100}, {0xFFF7, 0x0010, 0xFEFF}, {0, 0xFFFF, 0}};
        for (const auto& frame : levels) {
            for (uint32_t offset = 0; offset < 3; ++offset) Card().SetTtlInput(offset, frame[offset]);
            const std::vector<uint16_t> words = Card().TtlStreamWords();
            ASSERT_EQ(static_cast<int32_t>(words.size()), h.StreamWords());
            EXPECT_EQ(h.StoreStreamWords(words.data(), static_cast<int32_t>(words.size())), 0);
        }
        for (int32_t line : lines) {
            std::vector<uint16_t> expected;
            for (const auto& frame : levels) expected.push_back((frame[line / 16] >> (line % 16)) & 1);
            EXPECT_EQ(ReadSamples(line, 3), expected) << line;
        }
        io::ClearDigitalIOTable();
    }
}

// One thread stores while another reads the same line buffers. 20000 frames through 500-sample
// buffers make each buffer wrap about 40 times, so a lost, doubled or swapped sample breaks the
// pattern.
TEST_F(DigitalIO, ReaderThreadGetsEverySampleInOrder) {
    Open({10});
    acquisition::AcquisitionAt(0)->SampleRateHz = 100;  // 500 samples per line: wraps often
    for (int32_t line : {3, 20}) ASSERT_EQ(AddTTLStreamLine(0, line), ORBENTIX_OK);
    TDigitalIOHandler& h = Handler();
    ASSERT_EQ(h.PrepareStream(), 0);
    ASSERT_EQ(h.StreamWords(), 2);

    constexpr std::size_t Frames = 20000;
    std::atomic<bool> readerGaveUp{false};
    std::thread measurement([&] {
        for (std::size_t i = 0; i < Frames; ++i) {
            // As the measurement thread does: never more than the lines can take.
            while (h.StreamFreeWords() <= 1) {
                // Without this way out, a reader stopped by its deadline would leave the buffers
                // full and the join below would wait forever.
                if (readerGaveUp) return;
                std::this_thread::yield();
            }
            const uint16_t words[2] = {static_cast<uint16_t>((i & 1) << 3), static_cast<uint16_t>((i >> 1 & 1) << 4)};
            h.StoreStreamWords(words, 2);
        }
    });
    std::vector<uint16_t> line3, line20;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((line3.size() < Frames || line20.size() < Frames) && std::chrono::steady_clock::now() < deadline) {
        for (auto [line, samples] : {std::pair{3, &line3}, std::pair{20, &line20}}) {
            // Asks for just the samples already there, so ReadLine is never called for more than
            // the line holds; the level can only grow meanwhile, as this is the sole reader.
            const int32_t level = h.LineLevel(line);
            if (level <= 0) continue;
            std::vector<uint16_t> chunk(static_cast<std::size_t>(level));
            EXPECT_EQ(h.ReadLine(line, level, chunk.data()), 0);  // no ASSERT: the thread must be joined
            samples->insert(samples->end(), chunk.begin(), chunk.end());
        }
        std::this_thread::yield();
    }
    // Has to be set before the join, since the storing thread may still be waiting for room.
    readerGaveUp = true;
    measurement.join();
    // The lengths are checked first because the loop below indexes both vectors up to Frames.
    ASSERT_EQ(line3.size(), Frames);
    ASSERT_EQ(line20.size(), Frames);
    for (std::size_t i = 0; i < Frames; ++i) {
        ASSERT_EQ(line3[i], i & 1) << i;
        ASSERT_EQ(line20[i], i >> 1 & 1) << i;
    }
}

TEST_F(DigitalIO, SlotsClosedOrWithoutHandlerAreRefused) {
    Plug({6, 6});
    uint32_t value = 0;
    // Calls each level-1 function once on a slot and collects the answers in order, so one
    // comparison covers them all.
    auto statuses = [&](int32_t slot) {
        return std::vector<int32_t>{SetTTLLineDirection(slot, 0, 0), ReadTTLPort(slot, 0, &value),
                                    WriteTTLPort(slot, 1, 1), GetDigitalIOState(slot),
                                    ResetDigitalIO(slot), AddTTLStreamLine(slot, 0)};
    };
    // The fourth, GetDigitalIOState, answers bits per port: none.
    const std::vector<int32_t> closed{ORBENTIX_ERR_NOT_OPEN, ORBENTIX_ERR_NOT_OPEN, ORBENTIX_ERR_NOT_OPEN, 0,
                                      ORBENTIX_ERR_NOT_OPEN, ORBENTIX_ERR_NOT_OPEN};
    const std::vector<int32_t> noHandler{ORBENTIX_ERR_ARGUMENT, ORBENTIX_ERR_ARGUMENT, ORBENTIX_ERR_ARGUMENT, 0,
                                         ORBENTIX_ERR_ARGUMENT, ORBENTIX_ERR_ARGUMENT};
    // Slot 0 is plugged but not opened, -1 and 17 are no slots at all; the answers are alike. Slot
    // 0 has no handler either, so the open check comes before the handler check.
    for (int32_t slot : {0, -1, 17}) EXPECT_EQ(statuses(slot), closed) << slot;

    ASSERT_EQ(OpenSlot(0), 0);
    EXPECT_EQ(statuses(0), noHandler);
    EXPECT_EQ(ReadTTLPort(0, 0, nullptr), ORBENTIX_ERR_ARGUMENT);

    // A handler made while its slot was closed stays without slot until it is set up again.
    io::SetUpDigitalIO(1);
    ASSERT_EQ(OpenSlot(1), 0);
    TCardDescriptor descriptor;
    GetCardInfo(1, &descriptor);
    EXPECT_EQ(Handler(1).Slot(), -1);
    EXPECT_EQ(SetTTLLineDirection(1, 0, 0), ORBENTIX_ERR_ARGUMENT);  // no layout: the lines have no group
    // The slot is open by now, but the handler still holds slot -1 and so reports it as not open.
    EXPECT_EQ(WriteTTLPort(1, 1, 1), ORBENTIX_ERR_NOT_OPEN);
    io::SetUpDigitalIO(1);
    EXPECT_EQ(Handler(1).Slot(), 1);
    EXPECT_EQ(WriteTTLPort(1, 1, 1), ORBENTIX_OK);

    ASSERT_EQ(driver::CloseAdapter(Adapter(1)), 0);
    EXPECT_EQ(statuses(1), closed);
}

TEST_F(DigitalIO, SetUpKeepsOneHandlerPerSlotAsTheStreamSink) {
    Open({6});
    TDigitalIOHandler* first = io::DigitalIOAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(acquisition::AcquisitionAt(0)->TtlSink, first);
    ASSERT_EQ(AddTTLStreamLine(0, 5), ORBENTIX_OK);

    io::SetUpDigitalIO(0);  // re-initialised: unlocked, the stream list kept
    EXPECT_EQ(io::DigitalIOAt(0), first);
    EXPECT_EQ(acquisition::AcquisitionAt(0)->TtlSink, first);
    EXPECT_FALSE(first->Group(1).Locked);
    EXPECT_EQ(first->StreamLineCount(), 1);

    // Clearing the table must also take the handler out of the acquisition slot, or the stream
    // would keep a pointer to a handler that is no longer there.
    io::ClearDigitalIOTable();
    EXPECT_EQ(io::DigitalIOAt(0), nullptr);
    EXPECT_EQ(acquisition::AcquisitionAt(0)->TtlSink, nullptr);
}

}  // namespace
}  // namespace orbentix::testing
