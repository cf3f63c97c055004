// Writing the boot sequence and the stored potentiometer entries it names.

#include "card/boot_sequence.h"

#include <cstdio>
#include <vector>

#include "card/board.h"
#include "card/eeprom_store.h"
#include "driver/command_exchange.h"
#include "driver/eeprom_bytes.h"
#include "protocol/registers.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "types/level1_types.h"

using namespace orbentix;
using namespace orbentix::card;

namespace {

// Collects the records in call order in one byte vector. Each record starts with a letter and a
// register byte, and 16-bit words go in high byte first, so Hash(0x47, 0x0080) appends '#', 47,
// 00, 80.
class RecordWriter {
public:
    void Word(uint16_t word) {
        bytes_.push_back(static_cast<uint8_t>(word >> 8));
        bytes_.push_back(static_cast<uint8_t>(word));
    }
    // Register writes of a 16-bit word.
    void T(uint8_t reg, uint16_t word) {
        Put({'T', reg, 0x01});
        Word(word);
    }
    void Hash(uint8_t reg, uint16_t word) {
        Put({'#', reg});
        Word(word);
    }
    // Register write of a 32-bit word.
    void V(uint8_t reg, uint16_t low, uint16_t high) {
        // The low half comes first although each half is stored high byte first: 0x00108000 ends
        // up as 80 00 00 10.
        Put({'V', reg, 0x02});
        Word(low);
        Word(high);
    }
    // Registers loaded from a stored entry.
    void C(uint8_t reg, uint16_t entry) {
        Put({'C', reg});
        Word(entry);
    }
    void D(uint8_t reg, uint16_t entry) {
        Put({'D', reg});
        Word(entry);
        Put({0x01});
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    void Put(std::initializer_list<uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes); }
    std::vector<uint8_t> bytes_;
};

// A record names its register in one byte.
constexpr uint8_t RegStreamRun = protocol::STREAM_RUN, RegSetPoti = protocol::SET_POTI,
                  RegSetPoti2 = protocol::SET_POTI2, RegDac0_3 = protocol::DAC0_3, RegSclkDelay = protocol::ADC_SCLK_DELAY;
// The sequence is written on protocol-2 cards: their configuration bytes 396 and 397, and the
// base-layout potentiometer bytes.
constexpr uint16_t ProtocolTwoBase = ConfigBase(2);
constexpr uint16_t SclkDelayEntry = ProtocolTwoBase + config::SclkDelayPad;
// The base layout keeps potentiometers 2 and 3 at the start of these bytes, with 0 and 1 four
// bytes further on.
constexpr uint16_t BasePoti2 = ProtocolTwoBase + config::PotiBytes, BasePoti3 = BasePoti2 + 1,
                   BasePoti0 = BasePoti2 + 4, BasePoti1 = BasePoti2 + 5;

bool IsVariantEightOrNine(const std::string& variant) { return variant == "-8-" || variant == "-9-"; }

// The first byte becomes the highest, so an entry 01 00 5A reads as 0x01005A and can be compared
// with an expected entry in one step.
uint32_t ReadEeprom24(int32_t slot, uint16_t address) {
    return uint32_t{driver::ReadEepromByte(slot, address)} << 16 |
           uint32_t{driver::ReadEepromByte(slot, static_cast<uint16_t>(address + 1))} << 8 |
           driver::ReadEepromByte(slot, static_cast<uint16_t>(address + 2));
}

// The three bytes of a potentiometer entry; false at the first that does not take its value.
bool WriteEntry(int32_t slot, uint16_t address, uint8_t b0, uint8_t b1, uint8_t b2) {
    // The && chain stops at the first failure, so a false result can leave an entry with only its
    // leading bytes changed.
    return driver::WriteEepromByte(slot, address, b0) &&
           driver::WriteEepromByte(slot, static_cast<uint16_t>(address + 1), b1) &&
           driver::WriteEepromByte(slot, static_cast<uint16_t>(address + 2), b2);
}

// Writes one byte until it reads back; false when it never does.
bool WriteCheckedByte(int32_t slot, uint16_t address, uint8_t value) {
    // The read-back alone decides success; the result of the write call itself is not looked at.
    for (int attempt = 1; attempt <= BootByteAttempts; ++attempt) {
        if (attempt > 1) platform::DebugOutput("In loop..");
        driver::WriteEepromByte(slot, address, value);
        platform::SleepMs(2);
        if (driver::ReadEepromByte(slot, address) == value) return true;
    }
    char line[64];
    std::snprintf(line, sizeof line, "[ADAPTER%d] boot sequence write %04X failed!", slot, address);
    platform::DebugOutput(line);
    return false;
}

}  // namespace

namespace orbentix::card {

// The records are collected first because the header carries their length. Chip, front end and
// variant only choose which records go in; the frame around them is the same for each card.
BootSequence BuildBootSequence(const std::string& dacChip, const std::string& frontend,
                               const std::string& variant) {
    RecordWriter r;
    r.T(RegStreamRun, 0x0003);
    r.Hash(0x47, 0x0080);
    r.Hash(0x3F, 0x0080);
    if (dacChip == "AD5764" || dacChip == "BB8734" || dacChip == "BB8714") {
        // Four writes to one register, differing in the high half: 0x00108000 up to 0x00138000.
        for (uint16_t high = 0x10; high <= 0x13; ++high) r.V(RegDac0_3, 0x8000, high);
    } else if (dacChip == "BB7734") {
        r.V(RegDac0_3, 0x8000, 0x0020);
    }
    // This front end gets no records that load stored entries, only the fixed register writes.
    const bool k9d = frontend == "K9D-5660";
    if (!k9d && !IsVariantEightOrNine(variant))
        for (uint16_t entry = DacGainEntryAddress; entry < DacGainEntryAddress + 4 * DacEntryStride; entry += 8)
            r.C(RegDac0_3, entry);
    if (!k9d) {
        r.C(RegSetPoti, PotiEntryAddress[0]);
        r.Hash(RegStreamRun, 0x01FE);
        r.C(RegSetPoti, PotiEntryAddress[1]);
        r.Hash(RegStreamRun, 0x0001);
        // These two front ends load entries 2 and 3 through SET_POTI2, so WriteBootSequence must
        // store those entries in a different form for them. On other front ends, variants -8- and
        // -9- load neither entry.
        if (frontend == "K9S-5660" || frontend == "K9I-5660") {
            r.D(RegSetPoti2, PotiEntryAddress[2]);
            r.D(RegSetPoti2, PotiEntryAddress[3]);
        } else if (!IsVariantEightOrNine(variant)) {
            r.C(RegSetPoti, PotiEntryAddress[2]);
            r.Hash(RegStreamRun, 0x01FE);
            r.C(RegSetPoti, PotiEntryAddress[3]);
            r.Hash(RegStreamRun, 0x0001);
        }
        r.C(RegSclkDelay, SclkDelayEntry);
    }
    r.T(RegStreamRun, 0x0001);

    BootSequence sequence;
    // The padding gives all 256 bytes a defined value, so the comparison in WriteBootSequence also
    // clears what a longer earlier sequence left behind.
    sequence.fill(0xFF);
    const auto& records = r.Bytes();
    // The length counts the records only. The frame adds six bytes, so the records must stay
    // within 250. K9D-5660 with a BB7734 has records of 5, 4, 4, 7 and 5 bytes: length 25, stored
    // as 00 19.
    const auto length = static_cast<uint16_t>(records.size());
    std::size_t at = 0;
    for (uint8_t b : {uint8_t('S'), uint8_t('Q'), uint8_t(length >> 8), uint8_t(length)}) sequence[at++] = b;
    for (uint8_t b : records) sequence[at++] = b;
    sequence[at++] = 'Q';
    sequence[at++] = 'S';
    return sequence;
}

// Reads the card's identity and its current EEPROM content, builds the sequence, writes the bytes
// that differ and then brings the potentiometer entries into line. Any byte that does not take its
// value ends the work with ORBENTIX_ERR_TRANSFER, and what was written before it stays.
int32_t WriteBootSequence(int32_t slot) {
    driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot);
    if (adapter == nullptr || adapter->ProtocolNumber == 0) return ORBENTIX_ERR_NOT_OPEN;
    std::string chip, serial;
    uint32_t options = 0;
    // The serial must have its full length before it is cut up, because substr throws when its
    // start lies past the end of the string.
    if (ReadDacChipString(slot, chip) != ORBENTIX_OK || ReadFpgaOptions(slot, &options) != ORBENTIX_OK ||
        ReadSerialString(slot, serial) != ORBENTIX_OK || serial.size() < config::SerialLength)
        return ORBENTIX_ERR_NOT_OPEN;
    // A serial whose characters from 5 on are "K9S-5660-8-" gives the front end "K9S-5660" and the
    // variant "-8-".
    const std::string frontend = serial.substr(5, 8);
    const std::string variant = serial.substr(13, 3);
    // Other protocol numbers report success with nothing written.
    if (adapter->ProtocolNumber != 2) return ORBENTIX_OK;

    // Taken before the first write: the test for "SQ" further down needs to know what the card
    // held on entry.
    BootSequence old;
    for (std::size_t i = 0; i < old.size(); ++i)
        old[i] = driver::ReadEepromByte(slot, static_cast<uint16_t>(BootSequenceAddress + i));
    const uint32_t entry0 = ReadEeprom24(slot, PotiEntryAddress[0]);
    const uint32_t entry1 = ReadEeprom24(slot, PotiEntryAddress[1]);

    const BootSequence sequence = BuildBootSequence(chip, frontend, variant);
    // Bytes that already match are skipped, so a repeated run on an up-to-date card writes none of
    // the sequence again.
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        if (sequence[i] == old[i]) continue;
        if (!WriteCheckedByte(slot, static_cast<uint16_t>(BootSequenceAddress + i), sequence[i]))
            return ORBENTIX_ERR_TRANSFER;
    }

    bool written = true;
    // When a sequence was already there, entries 2 and 3 are left alone, which keeps the values a
    // calibration Save has put into them.
    if (old[0] != 'S' || old[1] != 'Q') {
        // First boot sequence on this card: wipers 2 and 3 get entries from the base layout.
        const uint8_t poti0 = driver::ReadEepromByte(slot, BasePoti0);
        const uint8_t poti1 = driver::ReadEepromByte(slot, BasePoti1);
        if (frontend == "K9S-5660" || frontend == "K9I-5660") {
            // One SET_POTI2 word for both: potentiometer 1 in the high byte, as the calibration
            // Save stores it (the other order would trade the two offsets at the next power-up).
            written = WriteEntry(slot, PotiEntryAddress[2], 0x01, poti1, poti0) &&
                      WriteEntry(slot, PotiEntryAddress[3], 0x01, poti1, poti0);
        } else {
            // The second byte names the wiper and the third holds its setting.
            written = WriteEntry(slot, PotiEntryAddress[2], 0x01, 0x02, poti0) &&
                      WriteEntry(slot, PotiEntryAddress[3], 0x01, 0x03, poti1);
        }
    }
    // Unlike entries 2 and 3, entries 0 and 1 are compared on each run. With a base byte of 0x5A,
    // entry 0 must read 0x01005A; any other content is replaced. An earlier failure leaves written
    // false and skips both writes.
    const uint8_t poti2 = driver::ReadEepromByte(slot, BasePoti2);
    if (written && (0x010000u | poti2) != entry0) written = WriteEntry(slot, PotiEntryAddress[0], 0x01, 0x00, poti2);
    const uint8_t poti3 = driver::ReadEepromByte(slot, BasePoti3);
    if (written && (0x010100u | poti3) != entry1) written = WriteEntry(slot, PotiEntryAddress[1], 0x01, 0x01, poti3);
    if (!written) return ORBENTIX_ERR_TRANSFER;

    platform::SleepMs(200);
    return ORBENTIX_OK;
}

}  // namespace orbentix::card
