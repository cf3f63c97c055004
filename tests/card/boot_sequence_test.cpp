/*
 * Checks the boot sequence that is built from chip, front end and variant, stored in the card's
 * EEPROM and run by the simulated firmware at power-up. Expected byte tables are compared both
 * with the builder's result and with the memory of a card after WriteBootSequence. The remaining
 * tests follow the write itself: which cards get a sequence, which cells are touched again, how
 * often a failing cell is retried and how long that takes. The transcript and the debug lines
 * accumulate, so tests clear them just before the call they measure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "card/boot_sequence.h"
#include "card/card_identity.h"
#include "level1/level1.h"
#include "sim/eeprom_file.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using namespace card;
using sim::BootRegisterWrite;

// The sequence area is 256 bytes and an erased cell reads 0xFF, so comparing the padded table also
// proves that nothing follows the closing bytes.
Bytes WithTrailingErased(Bytes sequence) {
    sequence.resize(256, 0xFF);
    return sequence;
}

// The length word counts the records alone, without the four bytes before them and the two closing
// ones: 0x0019 = 25 = 5 + 4 + 4 + 7 + 5, so the table has 31 bytes.
const Bytes ExampleSequence = {0x53, 0x51, 0x00, 0x19, 0x54, 0x10, 0x01, 0x00, 0x03, 0x23, 0x47,
                               0x00, 0x80, 0x23, 0x3F, 0x00, 0x80, 0x56, 0x20, 0x02, 0x80, 0x00,
                               0x00, 0x20, 0x54, 0x10, 0x01, 0x00, 0x01, 0x51, 0x53};

// AD5764 chip, front end K9A-5660, variant -1-: every record the sequence can hold.
const Bytes LongestSequence = {
    0x53, 0x51, 0x00, 0x72,                                                  // "SQ", 114
    0x54, 0x10, 0x01, 0x00, 0x03,                                            // T 10 0003
    0x23, 0x47, 0x00, 0x80, 0x23, 0x3F, 0x00, 0x80,                          // # 47, # 3F
    0x56, 0x20, 0x02, 0x80, 0x00, 0x00, 0x10, 0x56, 0x20, 0x02, 0x80, 0x00, 0x00, 0x11,
    0x56, 0x20, 0x02, 0x80, 0x00, 0x00, 0x12, 0x56, 0x20, 0x02, 0x80, 0x00, 0x00, 0x13,
    0x43, 0x20, 0x1B, 0x40, 0x43, 0x20, 0x1B, 0x48, 0x43, 0x20, 0x1B, 0x50, 0x43, 0x20, 0x1B, 0x58,
    0x43, 0x20, 0x1B, 0x60, 0x43, 0x20, 0x1B, 0x68, 0x43, 0x20, 0x1B, 0x70, 0x43, 0x20, 0x1B, 0x78,
    0x43, 0x04, 0x1B, 0x00, 0x23, 0x10, 0x01, 0xFE, 0x43, 0x04, 0x1B, 0x08, 0x23, 0x10, 0x00, 0x01,
    0x43, 0x04, 0x1B, 0x10, 0x23, 0x10, 0x01, 0xFE, 0x43, 0x04, 0x1B, 0x18, 0x23, 0x10, 0x00, 0x01,
    0x43, 0x3E, 0x19, 0x8C,                                                  // C 3E 198C
    0x54, 0x10, 0x01, 0x00, 0x01,                                            // T 10 0001
    0x51, 0x53};

class BootSequenceTest : public SimFixture {
protected:
    // The 256 bytes at 0x1C00 of a simulated card.
    Bytes StoredSequence(int device) {
        // One copy is kept in a variable so that both iterators below belong to the same
        // container.
        const auto eeprom = sim->Card(device).EepromContents();
        return Bytes(eeprom.begin() + 0x1C00, eeprom.begin() + 0x1D00);
    }
    Bytes EepromBytes(int device, uint16_t at, std::size_t n) {
        const auto eeprom = sim->Card(device).EepromContents();
        return Bytes(eeprom.begin() + at, eeprom.begin() + at + n);
    }
    // Picks the four-byte frames that start with 0x55 and joins their address, high byte first: 55
    // 1B 02 xx gives 0x1B02. Repeated writes stay in the list, in the order sent since the
    // transcript was last cleared.
    std::vector<uint16_t> WrittenAddresses() {
        std::vector<uint16_t> addresses;
        for (const auto& frame : sim->CommandFrames())
            if (frame.size() == 4 && frame[0] == 0x55) addresses.push_back(uint16_t(frame[1] << 8 | frame[2]));
        return addresses;
    }
    std::size_t Count(const std::string& line) {
        const auto lines = Lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
};

// Checks the builder alone first and then the whole path, where the three inputs come from the
// card's identity. If just the second half fails, the fault lies in reading the identity or in
// writing.
TEST_F(BootSequenceTest, ExampleCardGetsTheShortSequence) {
    const BootSequence built = BuildBootSequence("BB7734", "K9D-5660", "-5-");
    EXPECT_EQ(Bytes(built.begin(), built.end()), WithTrailingErased(ExampleSequence));

    Plug({18});  // BB7734, serial 2418-K9D-5660-5-0001, protocol 2
    ASSERT_EQ(OpenSlot(0), 0);
    ASSERT_EQ(WriteBootSequence(0), ORBENTIX_OK);
    EXPECT_EQ(StoredSequence(0), WithTrailingErased(ExampleSequence));
}

TEST_F(BootSequenceTest, LongestSequenceByteForByte) {
    Plug({12});
    ASSERT_EQ(OpenSlot(0), 0);
    // Guards the hand-typed table: 4 head bytes, 114 of records and 2 closing ones make 120.
    ASSERT_EQ(LongestSequence.size(), 120u);
    ASSERT_EQ(WriteBootSequence(0), ORBENTIX_OK);
    EXPECT_EQ(StoredSequence(0), WithTrailingErased(LongestSequence));
    // These two chips lead to the same bytes as the AD5764, even with a front end and a variant
    // that the other cases do not use.
    for (const char* chip : {"BB8734", "BB8714"}) {
        const BootSequence built = BuildBootSequence(chip, "K9Q-1234", "-7-");
        EXPECT_EQ(Bytes(built.begin(), built.end()), WithTrailingErased(LongestSequence)) << chip;
    }
}

TEST_F(BootSequenceTest, ChipFrontEndAndVariantChooseTheRecords) {
    // The lengths follow from the record sizes. Two T and two # records take 5 + 5 + 4 + 4 = 18
    // bytes, so the first case, with four V records of 7 bytes, has 18 + 28 = 46. A changed record
    // set therefore needs both its length and its counts changed here.
    const struct {
        const char *chip, *frontend, *variant;
        uint16_t length;
        int vRecords, cRecords, dRecords;
    } cases[] = {
        {"BB8714", "K9D-5660", "-8-", 46, 4, 0, 0},
        {"AD5764", "K9S-5660", "-2-", 108, 4, 11, 2},
        {"PCM1798", "K9I-5660", "-9-", 48, 0, 3, 2},
        {"", "K9E-5660", "-8-", 38, 0, 3, 0},
        {"bb8734", "K9A-5660", "-1-", 86, 0, 13, 0},  // the chip name is compared exactly
        {"BB7734", "K9A-5660", "-9-", 45, 1, 3, 0},
        {"BB7734", "K9D-5660", "-1-", 25, 1, 0, 0},
    };
    for (const auto& c : cases) {
        const BootSequence s = BuildBootSequence(c.chip, c.frontend, c.variant);
        const uint16_t length = uint16_t(s[2] << 8 | s[3]);
        EXPECT_EQ(length, c.length) << c.chip << " " << c.frontend << " " << c.variant;
        EXPECT_EQ(Bytes(s.begin() + 4 + length, s.begin() + 6 + length), (Bytes{'Q', 'S'}));
        int v = 0, cr = 0, d = 0;
        // Walks from record to record by size, since a data byte may equal a kind letter and plain
        // counting would be wrong. The last 5 stands for D and for any unknown kind, so a new kind
        // of another size must be added here or the walk loses its place.
        for (std::size_t at = 4; at < 4u + length;) {
            const uint8_t kind = s[at];
            v += kind == 'V';
            cr += kind == 'C';
            d += kind == 'D';
            at += kind == 'T' ? 5 : kind == '#' ? 4 : kind == 'V' ? 7 : kind == 'C' ? 4 : 5;
        }
        EXPECT_EQ(std::tuple(v, cr, d), std::tuple(c.vRecords, c.cRecords, c.dRecords)) << c.frontend;
    }
    const BootSequence k9s = BuildBootSequence("AD5764", "K9S-5660", "-2-");
    const Bytes dRecords = {0x44, 0x38, 0x1B, 0x10, 0x01, 0x44, 0x38, 0x1B, 0x18, 0x01};
    // The two D records must stand next to each other in this order; the counts above would not
    // notice wrong bytes inside them.
    EXPECT_NE(std::search(k9s.begin(), k9s.end(), dRecords.begin(), dRecords.end()), k9s.end());
}

// The two cards are turned down differently. Protocol 1 reports success and leaves the memory
// erased, while protocol 0 returns an error before a single request goes out. The transcript is
// cleared after opening because opening sends requests of its own.
TEST_F(BootSequenceTest, OnlyProtocolTwoCardsGetOne) {
    Plug({6, 1});  // protocol 1, protocol 0
    ASSERT_EQ(OpenSlot(0), 0);
    ASSERT_EQ(OpenSlot(1), 0);
    sim->ClearTranscript();
    EXPECT_EQ(WriteBootSequence(0), ORBENTIX_OK);
    EXPECT_TRUE(WrittenAddresses().empty());
    EXPECT_EQ(StoredSequence(0), Bytes(256, 0xFF));
    sim->ClearTranscript();
    EXPECT_EQ(WriteBootSequence(1), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(BootSequenceTest, SerialWithoutHyphensOrTooShortWritesNothing) {
    for (const Bytes& serial : {Bytes{'1', '2', '3', '4', '5'}, Bytes{'2', '4', '1', '2', '-', 'K', '9', 'A', '-',
                                                                        '5', '6', '6', '0', '-', '1', '-', '0', '0', 0}}) {
        Plug({12});
        // The serial number starts at offset 289 of the block at 0x1800, which is 0x1921. It is
        // changed before the slot is opened. Bytes after the given ones keep their old content:
        // the first entry replaces five characters, the second ends the serial after 18 with its
        // zero.
        for (std::size_t i = 0; i < serial.size(); ++i) sim->Card(0).SetEeprom(uint16_t(0x1800 + 289 + i), serial[i]);
        ASSERT_EQ(OpenSlot(0), 0);
        sim->ClearTranscript();
        EXPECT_EQ(WriteBootSequence(0), ORBENTIX_ERR_NOT_OPEN);
        EXPECT_TRUE(WrittenAddresses().empty());
    }
}

// The stored bytes are compared before writing, so a second run on an unchanged card sends no
// write. The entries lie eight bytes apart and hold 0x01, a wiper number and a value; wipers 0 and
// 1 carry potentiometers 2 and 3, wipers 2 and 3 carry potentiometers 0 and 1.
TEST_F(BootSequenceTest, RewritingAnUnchangedSequenceWritesOnlyChangedEntries) {
    Plug({12});
    ASSERT_EQ(OpenSlot(0), 0);
    ASSERT_EQ(WriteBootSequence(0), ORBENTIX_OK);
    // The first sequence on the card brought all four potentiometer entries from the base layout.
    EXPECT_EQ(EepromBytes(0, 0x1B00, 3), (Bytes{0x01, 0x00, 0x82}));
    EXPECT_EQ(EepromBytes(0, 0x1B08, 3), (Bytes{0x01, 0x01, 0x83}));
    EXPECT_EQ(EepromBytes(0, 0x1B10, 3), (Bytes{0x01, 0x02, 0x80}));
    EXPECT_EQ(EepromBytes(0, 0x1B18, 3), (Bytes{0x01, 0x03, 0x81}));

    sim->ClearTranscript();
    const int64_t before = clock->SleptMicros();
    ASSERT_EQ(WriteBootSequence(0), ORBENTIX_OK);
    EXPECT_TRUE(WrittenAddresses().empty());
    EXPECT_EQ(clock->SleptMicros() - before, 200'000);  // only the closing pause

    sim->Card(0).SetEeprom(0x19B8, 0x90);  // potentiometer 2 changed in the base layout
    sim->Card(0).SetEeprom(0x1B12, 0x00);
    sim->Card(0).SetEeprom(0x1B1A, 0x00);  // wiper entries 2 and 3 are only set the first time
    sim->ClearTranscript();
    ASSERT_EQ(WriteBootSequence(0), ORBENTIX_OK);
    // One changed value rewrites its whole three-byte entry: 0x82 became 0x90, yet the unchanged
    // 0x01 and 0x00 are sent as well. The zeroed entries 2 and 3 stay as they are, and so does the
    // sequence at 0x1C00.
    EXPECT_EQ(WrittenAddresses(), (std::vector<uint16_t>{0x1B00, 0x1B01, 0x1B02}));
    EXPECT_EQ(EepromBytes(0, 0x1B00, 3), (Bytes{0x01, 0x00, 0x90}));
    EXPECT_EQ(EepromBytes(0, 0x1B10, 3), (Bytes{0x01, 0x02, 0x00}));
}

// Here the last two bytes form one word with both values, 0x8180, in place of the wiper number and
// single value of the other cards, and two entries carry the same word.
TEST_F(BootSequenceTest, PairedPotentiometerCardsShareTheirFirstEntries) {
    Plug({13});  // front end K9S-5660
    ASSERT_EQ(OpenSlot(0), 0);
    ASSERT_EQ(WriteBootSequence(0), ORBENTIX_OK);
    // The SET_POTI2 word: potentiometer 1 (base byte 445) high, potentiometer 0 (444) low.
    EXPECT_EQ(EepromBytes(0, 0x1B10, 3), (Bytes{0x01, 0x81, 0x80}));
    EXPECT_EQ(EepromBytes(0, 0x1B18, 3), (Bytes{0x01, 0x81, 0x80}));
}

TEST_F(BootSequenceTest, DeadEepromCellEndsTheWriteWithAFailure) {
    Plug({12});
    ASSERT_EQ(OpenSlot(0), 0);
    // A million wrong reads outlast all attempts, so the cell counts as dead for the whole test.
    sim->Card(0).InjectEepromFault(0x1C00, 1'000'000);
    platform::ClearDebugLines();
    sim->ClearTranscript();
    // The sum over n = 1 to 101 of n + 2 is 5151 + 202 = 5353 ms, and 2 ms more end each attempt.
    // The exact match also shows that a failed write skips the closing pause of 200 ms.
    const int64_t before = clock->SleptMicros();
    EXPECT_EQ(WriteBootSequence(0), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(Count("In loop.."), static_cast<std::size_t>(BootByteAttempts - 1));
    EXPECT_EQ(Lines().back(), "[ADAPTER0] boot sequence write 1C00 failed!");
    // Each attempt is a full checked byte write (101 tries, n + 2 ms each) and 2 ms.
    EXPECT_EQ(clock->SleptMicros() - before, BootByteAttempts * (5353 + 2) * 1000);
    const auto written = WrittenAddresses();
    // No other address may appear: the write stops at the first dead cell and leaves the
    // potentiometer entries alone.
    EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](uint16_t a) { return a == 0x1C00; }));
}

TEST_F(BootSequenceTest, ByteThatTakesASecondAttemptIsRepeatedAfterInLoop) {
    Plug({12});
    ASSERT_EQ(OpenSlot(0), 0);
    // Wrong long enough for the comparison read (202 reads), then to defeat one checked write
    // (101 reads) and its read-back (202 reads).
    sim->Card(0).InjectEepromFault(0x1C05, 202 + 101 + 202);
    platform::ClearDebugLines();
    EXPECT_EQ(WriteBootSequence(0), ORBENTIX_OK);
    EXPECT_EQ(Count("In loop.."), 1u);
    EXPECT_EQ(StoredSequence(0), WithTrailingErased(LongestSequence));
}

// The 25 records of the longest sequence give 17 register writes, because the eight C records that
// point to erased trim entries write nothing. A C record takes its value from the entry it names:
// 0x1B00 holds 01 00 82, which arrives as 0x0082 in register 0x04.
TEST_F(BootSequenceTest, FirmwareRunsTheSequenceAtPowerUp) {
    Plug({12});
    ASSERT_EQ(OpenSlot(0), 0);
    EXPECT_TRUE(sim->Card(0).BootWrites().empty());  // factory cards carry no sequence
    ASSERT_EQ(WriteBootSequence(0), ORBENTIX_OK);
    sim->Card(0).PowerCycle();
    const std::vector<BootRegisterWrite> expected = {
        {0x10, 0x0003},     {0x47, 0x0080},     {0x3F, 0x0080},     {0x20, 0x00108000},
        {0x20, 0x00118000}, {0x20, 0x00128000}, {0x20, 0x00138000},  // the trim entries are erased
        {0x04, 0x0082},     {0x10, 0x01FE},     {0x04, 0x0183},     {0x10, 0x0001},
        {0x04, 0x0280},     {0x10, 0x01FE},     {0x04, 0x0381},     {0x10, 0x0001},
        {0x3E, 5},          {0x10, 0x0001}};
    EXPECT_EQ(sim->Card(0).BootWrites(), expected);
    EXPECT_EQ(sim->Card(0).Register(0x3E), 5u);
    // The four potentiometer words go to the same register one after another, so the last of them,
    // 0x0381, remains.
    EXPECT_EQ(sim->Card(0).Register(0x04), 0x0381u);
}

// Plugging in the cards a second time stands for a restart, so the values have to come back
// through the image file. The boot writes are checked before the slot is opened, which shows that
// the sequence ran on power-up and not on opening.
TEST_F(BootSequenceTest, CalibrationSurvivesAPowerCycleInTheImageFile) {
    PlugWithImages({12});
    ASSERT_EQ(OpenSlot(0), 0);
    float corrections[16];
    // Each channel gets its own value, so swapped or shifted entries show up in the exact
    // comparison at the end.
    for (int i = 0; i < 16; ++i) corrections[i] = float(i) * 1e-6f;
    ASSERT_EQ(SetLsbCorrection(0, corrections), ORBENTIX_OK);
    ASSERT_EQ(SaveCalibration(0), ORBENTIX_OK);
    ASSERT_EQ(WriteBootSequence(0), ORBENTIX_OK);
    const auto saved = sim->Card(0).EepromContents();

    PlugWithImages({12});  // the program starts again
    EXPECT_EQ(sim->Card(0).EepromContents(), saved);
    EXPECT_FALSE(sim->Card(0).BootWrites().empty());
    ASSERT_EQ(OpenSlot(0), 0);
    float loaded[16];
    ASSERT_EQ(LoadCalibration(0), ORBENTIX_OK);
    ASSERT_EQ(GetLsbCorrection(0, loaded), ORBENTIX_OK);
    EXPECT_TRUE(std::equal(std::begin(loaded), std::end(loaded), std::begin(corrections)));
}

// Letters, digits and hyphens of the serial survive and each other character shown becomes one
// underscore, so "../../" turns into six of them and the name cannot leave its folder. The
// explicit length 3 keeps the zero byte inside the string.
TEST(EepromImageFile, NameKeepsToASafeAlphabet) {
    EXPECT_EQ(sim::EepromImageFile("/data", "2412-K9A-5660-1-0001"), "/data/card-2412-K9A-5660-1-0001.eeprom");
    EXPECT_EQ(sim::EepromImageFile("/data", "../../etc/pass wd"), "/data/card-______etc_pass_wd.eeprom");
    EXPECT_EQ(sim::EepromImageFile("/data", ""), "/data/card-unnamed.eeprom");
    EXPECT_EQ(sim::EepromImageFile("/data", std::string("a\0b", 3)), "/data/card-a_b.eeprom");
}

}  // namespace
}  // namespace orbentix::testing
