// The configuration and calibration blocks in the card's EEPROM, one byte request at a time.

#include "card/eeprom_store.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "card/board.h"
#include "card/card_identity.h"
#include "driver/command_exchange.h"
#include "driver/eeprom_bytes.h"
#include "types/level1_types.h"

using namespace orbentix;
using namespace orbentix::card;

namespace {

// The corrections are stored as little-endian floats, copied as they lie in memory.
static_assert(std::endian::native == std::endian::little);

// Six bytes lead the block, then the corrections follow at four bytes each: 6 + 4 * 16 = 70, so
// the block has room for sixteen.
constexpr std::size_t CalibrationBlockSize = 70;
constexpr std::size_t FirstCorrectionByte = 6;

// The slot's configuration base; 0 when the slot is not open.
uint16_t BaseOf(int32_t slot) {
    // ConfigBase gives 0x1000 or 0x1800, so 0 can stand for a closed slot without hiding a real
    // base. Callers test for it before they touch the EEPROM.
    const driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot);
    return adapter ? ConfigBase(adapter->ProtocolNumber) : 0;
}

std::array<uint8_t, CalibrationBlockSize> ReadCalibrationBlock(int32_t slot, uint16_t base) {
    std::array<uint8_t, CalibrationBlockSize> block;
    // The array starts uninitialised because this loop fills each of its 70 bytes, one EEPROM
    // request per byte.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = driver::ReadEepromByte(slot, static_cast<uint16_t>(base + i));
    return block;
}

// Writes bytes first..end-1 of a block at base + index, each read back; stops at the first
// that does not take its value.
bool WriteBlockBytes(int32_t slot, uint16_t base, const uint8_t* block, std::size_t first, std::size_t end) {
    // A false result leaves the bytes before the failing one already written. Nothing is rolled
    // back, so the block can then hold a mix of new and old values.
    for (std::size_t i = first; i < end; ++i)
        if (!driver::WriteEepromByte(slot, static_cast<uint16_t>(base + i), block[i])) return false;
    return true;
}

}  // namespace

namespace orbentix::card {
namespace {

// A text read from the EEPROM, handed to a caller's buffer whatever the read's status.
int32_t TextOut(int32_t slot, char* text, uint32_t capacity, int32_t (*read)(int32_t, std::string&)) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (text == nullptr || capacity == 0) return ORBENTIX_ERR_ARGUMENT;
    std::string value;
    // Both readers used here clear the string before anything else can fail, so after a failed
    // read the caller's buffer is given an empty text along with the status.
    const int32_t status = read(slot, value);
    driver::CopyText(value, text, capacity);
    return status;
}

}  // namespace


// The serial text has the form XXXX-XXX-XXXX-XXXXXX, 20 characters with hyphens at indexes 4, 8
// and 13. The text stays empty unless the three hyphens are in place.
int32_t ReadSerialString(int32_t slot, std::string& text) {
    text.clear();
    const uint16_t base = BaseOf(slot);
    if (base == 0) return ORBENTIX_ERR_NOT_OPEN;
    uint8_t bytes[config::SerialLength];
    for (std::size_t i = 0; i < config::SerialLength; ++i) {
        bytes[i] = driver::ReadEepromByte(slot, static_cast<uint16_t>(base + config::SerialText + i));
        // Each hyphen is tested as soon as it arrives, so an EEPROM without a serial text is given
        // up after five requests instead of twenty.
        if ((i == 4 || i == 8 || i == 13) && bytes[i] != '-') return ORBENTIX_ERR_TRANSFER;
    }
    text = CopyBoundedText(bytes, config::SerialLength);
    return ORBENTIX_OK;
}

int32_t ReadDacChipString(int32_t slot, std::string& text) {
    text.clear();
    uint8_t block[ConfigBlockSize];
    const int32_t status = ReadConfigBlock(slot, block);
    if (status == ORBENTIX_ERR_NOT_OPEN) return ORBENTIX_ERR_NOT_OPEN;
    if (status != ORBENTIX_OK) return ORBENTIX_ERR_TRANSFER;
    // The name field is ten bytes, 359 to 368 of the block. The whole configuration block is
    // fetched to get them.
    text = CopyBoundedText(&block[config::DacChipName], 10);
    return ORBENTIX_OK;
}

// The caller's buffer must hold ConfigBlockSize bytes. Bytes 0 to 160 are not fetched and come
// back as zero, so they say nothing about what the EEPROM holds there.
int32_t ReadConfigBlock(int32_t slot, uint8_t* block) {
    const uint16_t base = BaseOf(slot);
    if (base == 0) return ORBENTIX_ERR_NOT_OPEN;
    if (block == nullptr) return ORBENTIX_ERR_ARGUMENT;
    std::memset(block, 0, ConfigBlockSize);
    for (std::size_t i = config::FirstReadByte; i < ConfigBlockSize; ++i)
        block[i] = driver::ReadEepromByte(slot, static_cast<uint16_t>(base + i));
    return ORBENTIX_OK;
}

int32_t WriteConfigBlock(int32_t slot, const uint8_t* block) {
    const uint16_t base = BaseOf(slot);
    if (base == 0) return ORBENTIX_ERR_NOT_OPEN;
    if (block == nullptr) return ORBENTIX_ERR_ARGUMENT;
    // The write starts at the same byte as ReadConfigBlock's loop. Starting at 0 would put that
    // function's filler zeros over the EEPROM bytes ahead of FirstReadByte.
    return WriteBlockBytes(slot, base, block, config::FirstReadByte, ConfigBlockSize) ? ORBENTIX_OK
                                                                                      : ORBENTIX_ERR_TRANSFER;
}

int32_t ReadSerialText(int32_t slot, char* text, uint32_t capacity) {
    return TextOut(slot, text, capacity, ReadSerialString);
}

int32_t ReadDacChipName(int32_t slot, char* text, uint32_t capacity) {
    return TextOut(slot, text, capacity, ReadDacChipString);
}

// The options are returned and also kept in the adapter's FpgaOptionFlags. When the block cannot
// be read, the caller gets 0 and the adapter keeps its earlier flags.
int32_t ReadFpgaOptions(int32_t slot, uint32_t* options) {
    driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    if (options == nullptr) return ORBENTIX_ERR_ARGUMENT;
    *options = 0;
    uint8_t block[ConfigBlockSize];
    if (ReadConfigBlock(slot, block) != ORBENTIX_OK) return ORBENTIX_ERR_TRANSFER;
    // The option byte counts for this one FPGA type; with another type text the result is 0, and
    // that 0 is stored in the adapter too.
    if (CopyBoundedText(&block[config::FpgaType], 16) == "3C5E144") {
        // Bit 4 becomes 2 and bit 3 becomes 1: an option byte of 0x18 gives 3, 0x10 gives 2, and
        // 0xE7 gives 0.
        const uint8_t bits = block[config::FpgaOptions];
        *options = ((bits & 0x10) ? 2u : 0u) | ((bits & 0x08) ? 1u : 0u);
    }
    adapter->FpgaOptionFlags = *options;
    return ORBENTIX_OK;
}

// The delay is read from the EEPROM on each call and lies in 0..255. On an error the caller's
// variable is left unchanged.
int32_t GetAdcSclkDelay(int32_t slot, int32_t* delay) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (delay == nullptr) return ORBENTIX_ERR_ARGUMENT;
    uint8_t block[ConfigBlockSize];
    if (ReadConfigBlock(slot, block) != ORBENTIX_OK) return ORBENTIX_ERR_TRANSFER;
    *delay = block[config::SclkDelay];
    return ORBENTIX_OK;
}

// A read, change and write of the whole travelling block: the other settings go back with the
// values just read, so the read must succeed before anything is written.
int32_t SetAdcSclkDelay(int32_t slot, int32_t delay) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    uint8_t block[ConfigBlockSize];
    if (ReadConfigBlock(slot, block) != ORBENTIX_OK) return ORBENTIX_ERR_TRANSFER;
    block[config::SclkDelayPad] = 0;
    // Only the low byte is stored: 300 becomes 44 and -1 becomes 255, and GetAdcSclkDelay then
    // reports those values.
    block[config::SclkDelay] = static_cast<uint8_t>(delay & 0xFF);
    return WriteConfigBlock(slot, block) == ORBENTIX_OK ? ORBENTIX_OK : ORBENTIX_ERR_TRANSFER;
}

int32_t ReadStoredLsbCorrection(int32_t slot, float* corrections) {
    const uint16_t base = BaseOf(slot);
    if (base == 0) return ORBENTIX_ERR_NOT_OPEN;
    if (corrections == nullptr) return ORBENTIX_ERR_ARGUMENT;
    const auto block = ReadCalibrationBlock(slot, base);
    for (std::size_t i = 0; i < ORBENTIX_LSB_CORRECTIONS; ++i) {
        const uint8_t* bytes = &block[FirstCorrectionByte + 4 * i];
        float value = 0.0f;
        // Erased EEPROM bytes read 0xFF, and one at either end is enough to count the entry as
        // none. The finite test below catches what this lets by, such as the bytes 00 00 C0 7F,
        // which are not a number.
        if (bytes[0] != 0xFF && bytes[3] != 0xFF) std::memcpy(&value, bytes, 4);  // little-endian
        // A correction that is no number would make every reading of its channel meaningless:
        // it counts as none, like an erased one.
        corrections[i] = std::isfinite(value) ? value : 0.0f;
    }
    return ORBENTIX_OK;
}

// Replaces the slot's corrections in memory with the stored ones. The open check comes first
// because the board is looked up before ReadStoredLsbCorrection makes its own check.
int32_t LoadCalibration(int32_t slot) {
    if (BaseOf(slot) == 0) return ORBENTIX_ERR_NOT_OPEN;
    auto& corrections = BoardAt(slot)->LsbCorrection;
    // The reader writes through a bare float pointer, so the array must have exactly as many
    // floats as it fills.
    static_assert(sizeof corrections == ORBENTIX_LSB_CORRECTIONS * sizeof(float));
    return ReadStoredLsbCorrection(slot, corrections.data());
}

int32_t SaveCalibration(int32_t slot) {
    const uint16_t base = BaseOf(slot);
    if (base == 0) return ORBENTIX_ERR_NOT_OPEN;
    // The block is read first so that its six leading bytes are written back with their own
    // values; only the corrections from byte 6 on are replaced.
    auto block = ReadCalibrationBlock(slot, base);
    const auto& corrections = BoardAt(slot)->LsbCorrection;
    std::memcpy(&block[FirstCorrectionByte], corrections.data(), 4 * corrections.size());
    return WriteBlockBytes(slot, base, block.data(), 0, block.size()) ? ORBENTIX_OK : ORBENTIX_ERR_TRANSFER;
}

// Copies the corrections in use from memory without an EEPROM request. They can differ from what
// ReadStoredLsbCorrection returns until SaveCalibration has run.
int32_t GetLsbCorrection(int32_t slot, float* corrections) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (corrections == nullptr) return ORBENTIX_ERR_ARGUMENT;
    const auto& stored = BoardAt(slot)->LsbCorrection;
    std::memcpy(corrections, stored.data(), sizeof stored);
    return ORBENTIX_OK;
}

int32_t GetCalibrationLayout(int32_t slot, uint32_t* configBase, int32_t* entryLayout) {
    const driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    if (configBase == nullptr || entryLayout == nullptr) return ORBENTIX_ERR_ARGUMENT;
    *configBase = ConfigBase(adapter->ProtocolNumber);
    *entryLayout = adapter->FirmwareVersion > 2099 && driver::ReadEepromByte(slot, BootSequenceAddress) == 'S';
    return ORBENTIX_OK;
}

int32_t GetCalibrationAreas(int32_t slot, uint32_t* addresses, uint32_t* sizes, int32_t capacity) {
    const uint16_t base = BaseOf(slot);
    if (base == 0) return ORBENTIX_ERR_NOT_OPEN;
    if (addresses == nullptr || sizes == nullptr || capacity < ORBENTIX_CALIBRATION_AREAS) return ORBENTIX_ERR_ARGUMENT;
    // The calibration bytes: the potentiometers' eight, then a gain and an offset byte for each of
    // the four D/A converters.
    constexpr uint32_t CalibrationBytesEnd = config::DacTrimBytes + 8;
    // These copies are 32 bits wide so that the sums with base below stay uint32_t. With a 64-bit
    // size_t they would be narrowing conversions, which a braced list does not allow.
    constexpr uint32_t FirstRead = config::FirstReadByte, PotiBytes = config::PotiBytes;
    // With base 0x1000 the third area starts at 0x11B8 and has 456 + 8 - 440 = 24 bytes. The
    // fourth runs from 0x1B00 up to 0x1B40 + 4 * 16 = 0x1B80, which is 128 bytes.
    const uint32_t areas[ORBENTIX_CALIBRATION_AREAS][2] = {
        {base, CalibrationBlockSize},
        {base + FirstRead, ConfigBlockSize - FirstRead},
        {base + PotiBytes, CalibrationBytesEnd - PotiBytes},
        {PotiEntryAddress[0], DacGainEntryAddress + 4u * DacEntryStride - PotiEntryAddress[0]},
        {BootSequenceAddress, BootSequenceSize},
    };
    for (int32_t i = 0; i < ORBENTIX_CALIBRATION_AREAS; ++i) addresses[i] = areas[i][0], sizes[i] = areas[i][1];
    return ORBENTIX_CALIBRATION_AREAS;
}

int32_t WriteEepromBytes(int32_t slot, uint32_t address, const uint8_t* data, uint32_t count) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    // The address is checked before the subtraction, which therefore cannot wrap, while address +
    // count could. At 0x1FFF one byte is accepted and two are refused; at 0x2000 only a count of 0
    // passes, and it writes nothing.
    if (data == nullptr || address > EepromSize || count > EepromSize - address) return ORBENTIX_ERR_ARGUMENT;
    return WriteBlockBytes(slot, static_cast<uint16_t>(address), data, 0, count) ? ORBENTIX_OK
                                                                                      : ORBENTIX_ERR_TRANSFER;
}

// Changes the corrections in memory only; SaveCalibration carries them to the EEPROM, and
// LoadCalibration overwrites them.
int32_t SetLsbCorrection(int32_t slot, const float* corrections) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (corrections == nullptr) return ORBENTIX_ERR_ARGUMENT;
    auto& stored = BoardAt(slot)->LsbCorrection;
    std::memcpy(stored.data(), corrections, sizeof stored);
    return ORBENTIX_OK;
}

}  // namespace orbentix::card
