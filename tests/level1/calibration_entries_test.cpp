// The calibration panels' values in the EEPROM through the level-1 calls: which bytes go where
// and in what order on each kind of card, what a read finds, and a write that does not take.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "level1/level1.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

// A run of EEPROM bytes from an address.
struct TRun {
    // Address of Data[0]; byte i of the run lies at At + i.
    uint16_t At;
    Bytes Data;
};
using TWrites = std::vector<std::pair<uint16_t, uint8_t>>;

// Spreads runs into single (address, byte) pairs in the order listed, so comparing with Written()
// checks the order of the writes as well as their content. The run {0x1B08, {1, 1, S3}} becomes
// (0x1B08, 1), (0x1B09, 1), (0x1B0A, 30).
TWrites Flatten(const std::vector<TRun>& runs) {
    TWrites writes;
    for (const TRun& run : runs)
        for (std::size_t i = 0; i < run.Data.size(); ++i) writes.emplace_back(uint16_t(run.At + i), run.Data[i]);
    return writes;
}

// Tests open a card with OpenCard0, which drops the traffic of the opening, then make their calls
// and compare Written() with the expected runs.
class CalibrationEntries : public SimFixture {
protected:
    // One card of this profile in slot 0, opened; `entries`: its boot sequence is there (so
    // firmware after 2099 keeps the values as entries).
    void OpenCard0(const sim::SimCardProfile& profile, bool entries) {
        // The marker byte goes in after plugging and before opening, so it is already in the
        // EEPROM when OpenCard runs. 0xFF stands for a card without the boot sequence.
        PlugProfiles({profile});
        sim->Card(0).SetEeprom(0x1C00, entries ? 'S' : 0xFF);
        // A failed ASSERT returns from this helper only, not from the test that called it; gtest
        // also requires the helper to return void for it.
        ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
        // Without this, frames sent while opening would count as writes of the call under test.
        ForgetTraffic();
    }
    // The EEPROM writes the host sent (address, byte), a byte tried again counted once.
    TWrites Written() const {
        // Rebuilds the writes from the command frames the simulator recorded. Bytes put in with
        // SetEeprom are not among them, so a test can prepare memory and still expect an empty
        // list.
        TWrites writes;
        for (const auto& frame : sim->CommandFrames()) {
            // A write frame is 0x55, address high, address low, data; frames of another length or
            // first byte are skipped.
            if (frame.size() != 4 || frame[0] != 0x55) continue;
            // The frame 55 1B 0A 1E gives address 0x1B0A and byte 30.
            const std::pair<uint16_t, uint8_t> write{uint16_t(frame[1] << 8 | frame[2]), frame[3]};
            // Only neighbouring equal pairs merge. The same byte sent again after a different
            // write is listed a second time.
            if (writes.empty() || writes.back() != write) writes.push_back(write);
        }
        return writes;
    }
};

constexpr uint16_t Block0 = 0x1000, Block2 = 0x1800;  // configuration base of protocols 0/1 and 2

// Potentiometer bytes 0..3 as the panel hands them over.
constexpr uint8_t S0 = 0x83, S1 = 0x05, S2 = 200, S3 = 30;

// Save writes potentiometers 2 and 3 before 0 and 1, first into the configuration block and then
// as entries 8 bytes apart. Cards with input potentiometers get 0 and 1 together in one entry, {1,
// S1, S0}, written twice; the others get an entry for each. The first case shows that entries are
// written even before the boot sequence is there, the last that old firmware gets the block alone.
TEST_F(CalibrationEntries, PotentiometersAreWrittenByCardAndFirmware) {
    const struct {
        const char* card;
        sim::SimCardProfile profile;
        bool entries;
        std::vector<TRun> writes;
    } cases[] = {
        {"input potentiometers, protocol 1, no boot sequence yet", sim::FactoryProfile(6), false,
         {{Block0 + 440, {S2, S3}}, {Block0 + 444, {S0, S1}}, {0x1B00, {1, 0, S2}}, {0x1B08, {1, 1, S3}},
          {0x1B10, {1, S1, S0}}, {0x1B18, {1, S1, S0}}}},
        {"input potentiometers, protocol 2, entries in use", sim::FactoryProfile(13), true,
         {{Block2 + 440, {S2, S3}}, {Block2 + 444, {S0, S1}}, {0x1B00, {1, 0, S2}}, {0x1B08, {1, 1, S3}},
          {0x1B10, {1, S1, S0}}, {0x1B18, {1, S1, S0}}}},
        {"24-bit card", sim::FactoryProfile(15), true,
         {{Block2 + 440, {S2, S3}}, {Block2 + 444, {S0, S1}}, {0x1B00, {1, 0, S2}}, {0x1B08, {1, 1, S3}},
          {0x1B10, {1, 2, S0}}, {0x1B18, {1, 3, S1}}}},
        {"older layout, protocol 0", sim::FactoryProfile(1), true,
         {{Block0 + 440, {S2, S3}}, {Block0 + 444, {S0, S1}}, {0x1B00, {1, 0, S2}}, {0x1B08, {1, 1, S3}},
          {0x1B10, {1, 2, S0}}, {0x1B18, {1, 3, S1}}}},
        {"firmware 2099 or older", Profile(6, 0, 7, 3), true, {{Block0 + 440, {S2, S3}}, {Block0 + 444, {S0, S1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        OpenCard0(c.profile, c.entries);
        // Indexed by potentiometer number, unlike the order in which the bytes reach the EEPROM.
        const uint8_t stored[4] = {S0, S1, S2, S3};
        ASSERT_EQ(SavePotentiometerEntries(0, stored), ORBENTIX_OK);
        EXPECT_EQ(Written(), Flatten(c.writes));
        // No stored byte can be -1, so an element the read leaves alone fails the comparison.
        int32_t read[4] = {-1, -1, -1, -1};
        ASSERT_EQ(ReadPotentiometerEntries(0, read), ORBENTIX_OK);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(read[k], stored[k]) << "potentiometer " << k;
    }
}

// Here from[k] is the address potentiometer k must come from. An entry's value is its third byte,
// so the entry at 0x1B00 is read at 0x1B02. With input potentiometers, number 1 is the middle byte
// of the entry at 0x1B10; on a plain card it has its own, read at 0x1B1A.
TEST_F(CalibrationEntries, PotentiometersAreReadFromWhereTheCardKeepsThem) {
    const struct {
        const char* card;
        int type;
        bool entries;
        std::array<uint16_t, 4> from;
    } cases[] = {
        {"input potentiometers, entries", 13, true, {0x1B12, 0x1B11, 0x1B02, 0x1B0A}},
        {"plain potentiometers, entries", 15, true, {0x1B12, 0x1B1A, 0x1B02, 0x1B0A}},
        {"protocol 2, no entries", 13, false, {Block2 + 444, Block2 + 445, Block2 + 440, Block2 + 441}},
        {"protocol 1, no entries", 6, false, {Block0 + 444, Block0 + 445, Block0 + 440, Block0 + 441}},
    };
    // Every candidate byte differs, so a byte read from the wrong place shows.
    const auto mark = [](uint16_t address) { return uint8_t(address * 7 + 3); };
    // The value bytes of both entry layouts. Their marks are 17, 73, 122, 129 and 185, so taking
    // one entry byte for another changes the result.
    const uint16_t candidates[] = {0x1B02, 0x1B0A, 0x1B11, 0x1B12, 0x1B1A};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        OpenCard0(sim::FactoryProfile(c.type), c.entries);
        // Marked after the card is opened, so the read has to fetch the bytes from the EEPROM now;
        // values kept from the opening would not match.
        for (uint16_t a : candidates) sim->Card(0).SetEeprom(a, mark(a));
        // Offsets 442 and 443 are marked too, though no case reads them: a read running straight
        // on from 441 would return their marks.
        for (uint16_t a : {Block0, Block2})
            for (uint16_t offset = 440; offset < 446; ++offset) sim->Card(0).SetEeprom(a + offset, mark(a + offset));
        int32_t read[4];
        ASSERT_EQ(ReadPotentiometerEntries(0, read), ORBENTIX_OK);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(read[k], mark(c.from[k])) << "potentiometer " << k;
        EXPECT_TRUE(Written().empty());
    }
}

// Converter 1 only. An entry holds 2, the value's high and low byte, 0, and the command with the
// channel added: offset -2 in 9 bits is 0x1FE, stored as 01 FE. The value reads back without its
// sign, so a gain of -40 returns as 0xD8, which is 216.
TEST_F(CalibrationEntries, DacTrimsAreStoredAsTheChipKeepsThem) {
    const struct {
        const char* card;
        int type;
        bool entries;
        // Signed, as handed to SaveDacTrimEntries; the stored pair below is what the read returns
        // afterwards.
        int32_t gain, offset;
        std::vector<TRun> writes;  // converter 1's
        // The -1 in rows without writes is never compared, since those rows expect the values read
        // before the Save.
        int32_t storedGain, storedOffset;
    } cases[] = {
        // AD5764: gain command 0x20 and offset command 0x28 of channel 1, 8- and 9-bit values.
        {"AD5764, entries", 13, true, -40, -2,
         {{0x1B50, {0x02, 0x00, 0xD8, 0x00, 0x21}}, {0x1B58, {0x02, 0x01, 0xFE, 0x00, 0x29}}}, 0xD8, 0x1FE},
        {"AD5764, entries, positive", 13, true, 5, 255,
         {{0x1B50, {0x02, 0x00, 0x05, 0x00, 0x21}}, {0x1B58, {0x02, 0x00, 0xFF, 0x00, 0x29}}}, 0x05, 0xFF},
        // Without entries: a positive gain keeps five bits, a positive offset seven.
        {"AD5764, configuration block", 13, false, 40, 100, {{Block2 + 458, {40 & 0x1F, 100}}}, 8, 100},
        {"AD5764, configuration block, negative", 6, false, -40, -2, {{Block0 + 458, {0x18, 0xFE}}}, 0x18, 0xFE},
        {"AD5764, configuration block, top bits cut", 6, false, 127, 255, {{Block0 + 458, {0x1F, 0x7F}}}, 0x1F, 0x7F},
        // BB8734: gain command 0x0C, offset command 0x08.
        {"BB8734, entries", 17, true, -128, 17,
         {{0x1B50, {0x02, 0x00, 0x80, 0x00, 0x0D}}, {0x1B58, {0x02, 0x00, 0x11, 0x00, 0x09}}}, 0x80, 0x11},
        {"BB8734 without entries", 17, false, 3, 4, {}, -1, -1},
        {"BB8718", 4, true, 3, 4, {}, -1, -1},
        {"BB7734", 1, true, 3, 4, {}, -1, -1},
        {"PCM1798", 15, true, 3, 4, {}, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        OpenCard0(sim::FactoryProfile(c.type), c.entries);
        int32_t gainBefore = 0, offsetBefore = 0;
        // Read before saving, because a card that stores no trims must still return these values
        // afterwards.
        ASSERT_EQ(ReadDacTrimEntries(0, 1, &gainBefore, &offsetBefore), ORBENTIX_OK);
        // Save reports ORBENTIX_OK even where the card has no place for trims and nothing is
        // written.
        ASSERT_EQ(SaveDacTrimEntries(0, 1, c.gain, c.offset), ORBENTIX_OK);
        EXPECT_EQ(Written(), Flatten(c.writes));
        int32_t gain = 0, offset = 0;
        ASSERT_EQ(ReadDacTrimEntries(0, 1, &gain, &offset), ORBENTIX_OK);
        // Nothing stored: what was there stays.
        EXPECT_EQ(gain, c.writes.empty() ? gainBefore : c.storedGain);
        EXPECT_EQ(offset, c.writes.empty() ? offsetBefore : c.storedOffset);
    }
}

// Converter 3's entries start 0x20 above those of converter 1: gain at 0x1B70, offset at 0x1B78.
TEST_F(CalibrationEntries, DacTrimsAreReadFromWhereTheCardKeepsThem) {
    OpenCard0(sim::FactoryProfile(13), true);
    const uint8_t entry[] = {0x02, 0x12, 0x34, 0x00, 0x20};
    for (std::size_t i = 0; i < sizeof entry; ++i) {
        sim->Card(0).SetEeprom(uint16_t(0x1B70 + i), entry[i]);
        // Every byte is one higher than in the gain entry, giving 03 13 35 01 21. The middle pair
        // makes the offset 0x1335, and the read accepts it although the first byte is no longer 2.
        sim->Card(0).SetEeprom(uint16_t(0x1B78 + i), uint8_t(entry[i] + 1));
    }
    int32_t gain = 0, offset = 0;
    ASSERT_EQ(ReadDacTrimEntries(0, 3, &gain, &offset), ORBENTIX_OK);
    EXPECT_EQ(gain, 0x1234);
    EXPECT_EQ(offset, 0x1335);

    OpenCard0(sim::FactoryProfile(6), false);
    // In the block each converter has two bytes from offset 456, gain then offset, so converter 3
    // starts at 456 + 2 * 3 = 462.
    sim->Card(0).SetEeprom(Block0 + 462, 0xA1);
    sim->Card(0).SetEeprom(Block0 + 463, 0xB2);
    ASSERT_EQ(ReadDacTrimEntries(0, 3, &gain, &offset), ORBENTIX_OK);
    EXPECT_EQ(gain, 0xA1);
    EXPECT_EQ(offset, 0xB2);
}

// A byte that does not take its value ends the Save there: nothing after it is written.
TEST_F(CalibrationEntries, WritingStopsAtTheFirstByteThatDoesNotTake) {
    OpenCard0(sim::FactoryProfile(13), true);
    // 0x1B09 is the second byte of potentiometer 2's neighbour entry, so the block and the first
    // entry are complete before the failure.
    sim->Card(0).InjectEepromFault(0x1B09, 1000);
    const uint8_t stored[4] = {S0, S1, S2, S3};
    EXPECT_EQ(SavePotentiometerEntries(0, stored), ORBENTIX_ERR_TRANSFER);
    // The failing byte itself is listed, once however often it was sent; S3 at 0x1B0A never goes
    // out.
    EXPECT_EQ(Written(), Flatten({{Block2 + 440, {S2, S3}}, {Block2 + 444, {S0, S1}}, {0x1B00, {1, 0, S2}}, {0x1B08, {1, 1}}}));

    OpenCard0(sim::FactoryProfile(17), true);
    sim->Card(0).InjectEepromFault(0x1B52, 1000);
    EXPECT_EQ(SaveDacTrimEntries(0, 1, 1, 1), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(Written(), Flatten({{0x1B50, {0x02, 0x00, 0x01}}}));

    OpenCard0(sim::FactoryProfile(6), false);
    // This is converter 0's gain byte, the first of its pair; the offset byte at 457 must not
    // follow.
    sim->Card(0).InjectEepromFault(Block0 + 456, 1000);
    EXPECT_EQ(SaveDacTrimEntries(0, 0, 1, 1), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(Written(), Flatten({{Block0 + 456, {1}}}));
}

TEST_F(CalibrationEntries, BadArgumentsAndClosedSlots) {
    OpenCard0(sim::FactoryProfile(13), true);
    int32_t read[4], gain = 0, offset = 0;
    const uint8_t stored[4] = {};
    EXPECT_EQ(ReadPotentiometerEntries(0, nullptr), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(SavePotentiometerEntries(0, nullptr), ORBENTIX_ERR_ARGUMENT);
    // The nearest values outside the valid converters 0 to 3.
    for (int32_t converter : {-1, 4}) {
        EXPECT_EQ(ReadDacTrimEntries(0, converter, &gain, &offset), ORBENTIX_ERR_ARGUMENT);
        EXPECT_EQ(SaveDacTrimEntries(0, converter, 0, 0), ORBENTIX_ERR_ARGUMENT);
    }
    EXPECT_EQ(ReadDacTrimEntries(0, 0, nullptr, &offset), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(ReadDacTrimEntries(0, 0, &gain, nullptr), ORBENTIX_ERR_ARGUMENT);
    // Checked while slot 0 is open, so it shows that refused calls sent no write to a card that
    // could have taken one.
    EXPECT_TRUE(Written().empty());

    // Slot 1 exists but is closed, the other two are out of range; all three give the same error.
    // The other arguments are valid, leaving the slot as the only reason to refuse.
    for (int32_t slot : {1, -1, ORBENTIX_SLOT_COUNT}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(ReadPotentiometerEntries(slot, read), ORBENTIX_ERR_NOT_OPEN);
        EXPECT_EQ(SavePotentiometerEntries(slot, stored), ORBENTIX_ERR_NOT_OPEN);
        EXPECT_EQ(ReadDacTrimEntries(slot, 0, &gain, &offset), ORBENTIX_ERR_NOT_OPEN);
        EXPECT_EQ(SaveDacTrimEntries(slot, 0, 0, 0), ORBENTIX_ERR_NOT_OPEN);
    }
}

}  // namespace
}  // namespace orbentix::testing
