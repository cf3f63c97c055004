/*
 * Runs the card-level EEPROM operations against two simulated cards and checks both the returned
 * values and the frames and bytes that reach the card. The cases seed and inspect the simulated
 * EEPROM directly, while the operations under test go through the slot's adapter. Offsets such as
 * 289 or 397 count from the slot's configuration base. Corrections also live in a record per slot:
 * LoadCalibration and SaveCalibration move them between EEPROM and record, while SetLsbCorrection
 * and GetLsbCorrection work on the record. Checks on frames need the transcript cleared first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "card/board.h"
#include "card/card_identity.h"
#include "card/eeprom_store.h"
#include "level1/level1.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using namespace card;

// Slot 0 is a protocol-1 card (configuration base 0x1000), slot 1 a protocol-2 card (0x1800).
class EepromStore : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        Plug({6, 12});
        ASSERT_EQ(OpenSlot(0), 0);
        ASSERT_EQ(OpenSlot(1), 0);
        // Opening the slots may leave traffic behind; without clearing it, the frame counts in the
        // cases would include it.
        sim->ClearTranscript();
    }
    // EEPROM addresses the host wrote, in order.
    std::vector<uint16_t> WrittenAddresses() {
        std::vector<uint16_t> addresses;
        // A write frame is 0x55, address high byte, address low byte, data. For example 0x55 0x19
        // 0x8D 0x00 yields address 0x198D. The length check keeps shorter frames from being
        // indexed past their end.
        for (const auto& frame : sim->CommandFrames())
            if (frame.size() == 4 && frame[0] == 0x55) addresses.push_back(uint16_t(frame[1] << 8 | frame[2]));
        return addresses;
    }
    void PutBytes(int device, uint16_t at, Bytes bytes) {
        // Goes straight into the simulated card, so seeding adds no host frames to the transcript.
        for (uint8_t b : bytes) sim->Card(device).SetEeprom(at++, b);
    }
};

// The first 161 bytes of the block are not fetched but returned as zero; offsets 161 to 431 come
// from the card, which makes 271 bytes. Each byte costs two read frames, hence 2 * 271.
TEST_F(EepromStore, ConfigBlockComesFromTheProtocolsBase) {
    for (int32_t slot : {0, 1}) {
        sim->ClearTranscript();
        const uint16_t base = slot == 0 ? 0x1000 : 0x1800;
        uint8_t block[ConfigBlockSize];
        // A non-zero filling proves that the call itself writes the leading zeros rather than
        // leaving the caller's bytes alone.
        std::memset(block, 0x5A, sizeof block);
        ASSERT_EQ(ReadConfigBlock(slot, block), ORBENTIX_OK);
        const auto eeprom = sim->Card(slot).EepromContents();
        for (std::size_t i = 0; i < ConfigBlockSize; ++i)
            ASSERT_EQ(block[i], i < 161 ? 0 : eeprom[base + i]) << slot << " " << i;
        const auto frames = sim->CommandFrames();
        ASSERT_EQ(frames.size(), 2u * 271);
        // For slot 1 the first address is 0x1800 + 161 = 0x18A1, so the frame is 0x56 0x18 0xA1;
        // the last one is 0x19AF.
        EXPECT_EQ(frames.front(), (Bytes{0x56, uint8_t((base + 161) >> 8), uint8_t(base + 161)}));
        EXPECT_EQ(frames.back(), (Bytes{0x56, uint8_t((base + 431) >> 8), uint8_t(base + 431)}));
    }
    EXPECT_EQ(ReadConfigBlock(1, nullptr), ORBENTIX_ERR_ARGUMENT);
}

TEST_F(EepromStore, ConfigBlockWriteBackTouchesOnlyItsReadPart) {
    uint8_t block[ConfigBlockSize];
    ASSERT_EQ(ReadConfigBlock(1, block), ORBENTIX_OK);
    // The pattern gives the leading 161 bytes mostly non-zero values too, so writing them by
    // mistake would alter the card. Offset 161 holds 1127 mod 256 = 103, expected at 0x18A1.
    for (std::size_t i = 0; i < ConfigBlockSize; ++i) block[i] = static_cast<uint8_t>(i * 7);
    const auto before = sim->Card(1).EepromContents();
    sim->ClearTranscript();
    ASSERT_EQ(WriteConfigBlock(1, block), ORBENTIX_OK);
    const auto after = sim->Card(1).EepromContents();
    // The whole EEPROM is compared, not just the block, so a write that strays to another address
    // fails here.
    for (std::size_t a = 0; a < after.size(); ++a) {
        const bool inBlock = a >= 0x1800 + 161 && a < 0x1800 + ConfigBlockSize;
        ASSERT_EQ(after[a], inBlock ? block[a - 0x1800] : before[a]) << std::hex << a;
    }
    EXPECT_EQ(WrittenAddresses().size(), 271u);
    EXPECT_EQ(WriteConfigBlock(1, nullptr), ORBENTIX_ERR_ARGUMENT);
}

TEST_F(EepromStore, SerialTextNeedsItsHyphens) {
    char text[32];
    ASSERT_EQ(ReadSerialText(0, text, sizeof text), ORBENTIX_OK);
    EXPECT_STREQ(text, "2406-K9E-5660-1-0001");
    char small[8];
    ASSERT_EQ(ReadSerialText(0, small, sizeof small), ORBENTIX_OK);
    EXPECT_STREQ(small, "2406-K9");  // cut to the buffer, NUL-terminated

    // The serial text starts at offset 289 and must have a hyphen at index 4, as in "2406-". Here
    // index 4 holds '5', so reading ends there with an error and an empty text, after five bytes
    // of two frames each.
    PutBytes(0, 0x1000 + 289, Bytes{'1', '2', '3', '4', '5', '-'});  // 12345-K9D...: digit at 4
    sim->ClearTranscript();
    EXPECT_EQ(ReadSerialText(0, text, sizeof text), ORBENTIX_ERR_TRANSFER);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(sim->CommandFrames().size(), 2u * 5);  // stopped at the fifth byte
    EXPECT_EQ(ReadSerialText(0, nullptr, 4), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(ReadSerialText(0, text, 0), ORBENTIX_ERR_ARGUMENT);
}

// The option value is bits 3 and 4 of the stored byte, shifted down: 0x18 gives 3, 0x10 gives 2,
// 0x08 gives 1, and 0xE7, which has the other six bits set, gives 0. The name has to match in
// full, so "3C5E1440" yields 0 although it begins with the right text.
TEST_F(EepromStore, FpgaOptionsOnlyForTheNamedFpga) {
    const std::tuple<std::string, uint8_t, uint32_t> cases[] = {
        {"3C5E144", 0x18, 3}, {"3C5E144", 0x10, 2}, {"3C5E144", 0x08, 1}, {"3C5E144", 0xE7, 0},
        {"3C16", 0x18, 0},    {"3C5E1440", 0x18, 0}};
    for (const auto& [type, bits, options] : cases) {
        // The zero padding wipes the previous case's name. Without it, "3C16" written over
        // "3C5E144" would leave "3C16144" on the card.
        Bytes field(16, 0);
        std::memcpy(field.data(), type.data(), type.size());
        PutBytes(1, 0x1800 + 376, field);
        // Offset 392 is the byte right after the 16-byte name field at 376.
        sim->Card(1).SetEeprom(0x1800 + 392, bits);
        uint32_t got = 99;
        ASSERT_EQ(ReadFpgaOptions(1, &got), ORBENTIX_OK);
        EXPECT_EQ(got, options) << type << " " << int(bits);
        EXPECT_EQ(Adapter(1).FpgaOptionFlags, options);
    }
}

TEST_F(EepromStore, ChipNameComesAsStored) {
    // The 'X' behind the zero byte must not show up in the text, and the lower-case letters must
    // come back unchanged.
    PutBytes(0, 0x1000 + 359, Bytes{'b', 'b', '8', '7', '1', '4', 0, 'X'});
    char text[16];
    ASSERT_EQ(ReadDacChipName(0, text, sizeof text), ORBENTIX_OK);
    EXPECT_STREQ(text, "bb8714");
}

TEST_F(EepromStore, SerialClockDelayIsOneByteWithAZeroBeforeIt) {
    int32_t delay = -1;
    ASSERT_EQ(GetAdcSclkDelay(1, &delay), ORBENTIX_OK);
    EXPECT_EQ(delay, 5);
    // Seeded with a non-zero value to show that setting the delay really writes the zero at offset
    // 396.
    sim->Card(1).SetEeprom(0x1800 + 396, 0x77);
    // Only the low byte is stored: 300 is 0x12C, so 0x2C goes to offset 397 and reads back as 44.
    ASSERT_EQ(SetAdcSclkDelay(1, 300), ORBENTIX_OK);
    EXPECT_EQ(sim->Card(1).Eeprom(0x1800 + 396), 0x00);
    EXPECT_EQ(sim->Card(1).Eeprom(0x1800 + 397), 0x2C);
    ASSERT_EQ(GetAdcSclkDelay(1, &delay), ORBENTIX_OK);
    EXPECT_EQ(delay, 44);
}

TEST_F(EepromStore, CorrectionsReadAsLittleEndianFloatsWithErasedAndNonNumbersAsZero) {
    // A first or last byte of 0xFF counts as erased, even where the other bytes would form a
    // number close to 1.0 as in the third case. The last case is 0x34000000, which is 2 to the
    // power of -23, and shows that tiny values are not flushed to zero.
    const std::pair<Bytes, float> cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0.0f}, {{0x00, 0x00, 0x80, 0x3F}, 1.0f},
        {{0xFF, 0x00, 0x80, 0x3F}, 0.0f}, {{0x00, 0x00, 0x80, 0xFF}, 0.0f},  // either end erased
        {{0x00, 0x00, 0xC0, 0x7F}, 0.0f}, {{0x00, 0x00, 0x80, 0x7F}, 0.0f},  // NaN, infinity
        {{0x00, 0x00, 0x80, 0xBF}, -1.0f}, {{0x00, 0x00, 0x00, 0x34}, 1.1920929e-07f}};
    for (std::size_t i = 0; i < std::size(cases); ++i) PutBytes(1, uint16_t(0x1800 + 6 + 4 * i), cases[i].first);
    // GetLsbCorrection answers from the slot's record, so the seeded bytes must be loaded into it
    // first.
    ASSERT_EQ(LoadCalibration(1), ORBENTIX_OK);
    float corrections[16];
    ASSERT_EQ(GetLsbCorrection(1, corrections), ORBENTIX_OK);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(corrections[i], cases[i].second) << i;
}

TEST_F(EepromStore, SavedCorrectionsKeepTheBlocksOwnBytes) {
    const auto before = sim->Card(0).EepromContents();
    float corrections[16];
    // Entry 3 is not a number on purpose: saving still succeeds, and loading turns it into 0.
    for (int i = 0; i < 16; ++i) corrections[i] = i == 3 ? NAN : float(i) * 0.25f;
    ASSERT_EQ(SetLsbCorrection(0, corrections), ORBENTIX_OK);
    ASSERT_EQ(SaveCalibration(0), ORBENTIX_OK);
    const auto after = sim->Card(0).EepromContents();
    for (uint16_t a = 0x1000; a < 0x1006; ++a) EXPECT_EQ(after[a], before[a]);
    // Channel n starts at offset 6 + 4 * n, so channel 2 occupies offsets 14 to 17. 0.5 is
    // 0x3F000000, stored low byte first.
    EXPECT_EQ((Bytes{after[0x1000 + 6 + 8], after[0x1000 + 7 + 8], after[0x1000 + 8 + 8], after[0x1000 + 9 + 8]}),
              (Bytes{0x00, 0x00, 0x00, 0x3F}));  // channel 2: 0.5
    // The sixteen floats end at offset 6 + 64 = 70, so this is the first byte behind them. The 70
    // writes cover offsets 0 to 69, the six leading bytes being written back with their old
    // values.
    EXPECT_EQ(after[0x1000 + 70], before[0x1000 + 70]);
    EXPECT_EQ(WrittenAddresses().size(), 70u);  // every byte, changed or not

    float loaded[16];
    ASSERT_EQ(LoadCalibration(0), ORBENTIX_OK);
    ASSERT_EQ(GetLsbCorrection(0, loaded), ORBENTIX_OK);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(loaded[i], i == 3 ? 0.0f : corrections[i]) << i;
}

// The areas a calibration record keeps before and after a Save hold every byte any of the
// calibration Saves writes, on both configuration bases.
TEST_F(EepromStore, CalibrationAreasHoldEveryByteTheSavesWrite) {
    for (int32_t slot : {0, 1}) {
        uint32_t addresses[ORBENTIX_CALIBRATION_AREAS], sizes[ORBENTIX_CALIBRATION_AREAS];
        ASSERT_EQ(GetCalibrationAreas(slot, addresses, sizes, ORBENTIX_CALIBRATION_AREAS), ORBENTIX_CALIBRATION_AREAS);
        EXPECT_EQ(addresses[0], slot == 0 ? 0x1000u : 0x1800u);
        sim->ClearTranscript();
        const uint8_t potis[4] = {1, 2, 3, 4};
        // The results of these calls are not checked; what counts is the addresses they leave in
        // the transcript.
        SavePotentiometerEntries(slot, potis);
        for (int32_t converter = 0; converter < 4; ++converter) SaveDacTrimEntries(slot, converter, 5, -6);
        WriteBootSequence(slot);
        SetAdcSclkDelay(slot, 3);
        SaveCalibration(slot);
        const auto written = WrittenAddresses();
        // Guards the loop below, which would pass without checking anything if the saves had
        // written nothing.
        EXPECT_GT(written.size(), 300u) << slot;
        for (const uint16_t address : written) {
            bool inside = false;
            // Each area is half open: it includes its start address and ends before start plus
            // size.
            for (int i = 0; i < ORBENTIX_CALIBRATION_AREAS; ++i)
                inside = inside || (address >= addresses[i] && address < addresses[i] + sizes[i]);
            EXPECT_TRUE(inside) << "slot " << slot << " wrote 0x" << std::hex << address;
        }
    }
    uint32_t addresses[ORBENTIX_CALIBRATION_AREAS], sizes[ORBENTIX_CALIBRATION_AREAS];
    EXPECT_EQ(GetCalibrationAreas(1, addresses, sizes, ORBENTIX_CALIBRATION_AREAS - 1), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(GetCalibrationAreas(1, nullptr, sizes, ORBENTIX_CALIBRATION_AREAS), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(GetCalibrationAreas(2, addresses, sizes, ORBENTIX_CALIBRATION_AREAS), ORBENTIX_ERR_NOT_OPEN);
}

// The stored corrections are the EEPROM's, whatever the slot's record was given since.
TEST_F(EepromStore, StoredCorrectionsAreTheEepromsNotTheSlots) {
    float given[ORBENTIX_LSB_CORRECTIONS], stored[ORBENTIX_LSB_CORRECTIONS], before[ORBENTIX_LSB_CORRECTIONS];
    ASSERT_EQ(ReadStoredLsbCorrection(1, before), ORBENTIX_OK);
    for (int i = 0; i < ORBENTIX_LSB_CORRECTIONS; ++i) given[i] = 1e-6f * static_cast<float>(i + 1);
    ASSERT_EQ(SetLsbCorrection(1, given), ORBENTIX_OK);
    ASSERT_EQ(ReadStoredLsbCorrection(1, stored), ORBENTIX_OK);
    // Compares bit patterns, so the stored values must be untouched by SetLsbCorrection, not
    // merely equal as numbers. After SaveCalibration the same comparison has to match the given
    // values.
    EXPECT_EQ(0, std::memcmp(stored, before, sizeof stored));
    ASSERT_EQ(SaveCalibration(1), ORBENTIX_OK);
    ASSERT_EQ(ReadStoredLsbCorrection(1, stored), ORBENTIX_OK);
    EXPECT_EQ(0, std::memcmp(stored, given, sizeof stored));
    EXPECT_EQ(ReadStoredLsbCorrection(1, nullptr), ORBENTIX_ERR_ARGUMENT);
}

TEST_F(EepromStore, ClosedSlotRefusesEveryOperation) {
    driver::CloseAdapter(Adapter(0));
    // Cleared after closing, so that the final count of zero requests covers the refused calls
    // alone.
    sim->ClearTranscript();
    uint8_t block[ConfigBlockSize];
    char text[32];
    uint32_t options;
    int32_t delay;
    float corrections[16] = {};
    EXPECT_EQ(ReadConfigBlock(0, block), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(WriteConfigBlock(0, block), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(ReadSerialText(0, text, sizeof text), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(ReadFpgaOptions(0, &options), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(ReadDacChipName(0, text, sizeof text), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(GetAdcSclkDelay(0, &delay), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(SetAdcSclkDelay(0, 3), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(LoadCalibration(0), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(SaveCalibration(0), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(GetLsbCorrection(0, corrections), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(ReadStoredLsbCorrection(0, corrections), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(SetLsbCorrection(0, corrections), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(WriteBootSequence(0), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(EepromStore, IdentificationLoadsTheFactoryCorrections) {
    TCardDescriptor d;
    ::GetCardInfo(0, &d);
    float corrections[16];
    ASSERT_EQ(GetLsbCorrection(0, corrections), ORBENTIX_OK);
    EXPECT_FLOAT_EQ(corrections[0], 1.5e-7f);
    EXPECT_FLOAT_EQ(corrections[1], -3.0e-7f);
    EXPECT_EQ(corrections[3], 0.0f);  // left erased at the factory
}

}  // namespace
}  // namespace orbentix::testing
