#pragma once
// The card's EEPROM map: configuration block, calibration block, stored entries, boot sequence.

#include <array>
#include <cstdint>
#include <string>

namespace orbentix::card {

// Configuration base: where the configuration and calibration blocks start.
constexpr uint16_t ConfigBase(int32_t protocol) { return protocol == 2 ? 0x1800 : 0x1000; }

inline constexpr uint32_t EepromSize = 0x2000;
inline constexpr uint16_t BootSequenceAddress = 0x1C00;
inline constexpr std::size_t BootSequenceSize = 256;
// The stored entries the boot sequence replays: potentiometer k's, and D/A converter i's gain
// entry at DacGainEntryAddress + DacEntryStride * i with its offset entry 8 bytes after it.
inline constexpr uint16_t PotiEntryAddress[4] = {0x1B00, 0x1B08, 0x1B10, 0x1B18};
inline constexpr uint16_t DacGainEntryAddress = 0x1B40, DacOffsetEntryAddress = 0x1B48, DacEntryStride = 16;

// Offsets inside the configuration block.
namespace config {
inline constexpr std::size_t FirstReadByte = 161;
inline constexpr std::size_t SerialText = 289;
inline constexpr std::size_t SerialLength = 20;
inline constexpr std::size_t DacChipName = 359;
inline constexpr std::size_t FpgaType = 376;
inline constexpr std::size_t FpgaOptions = 392;
inline constexpr std::size_t SclkDelayPad = 396;
inline constexpr std::size_t SclkDelay = 397;
// The calibration bytes after the block: potentiometers 2 and 3, then 0 and 1 four bytes on;
// a gain and an offset byte per D/A converter.
inline constexpr std::size_t PotiBytes = 440;
inline constexpr std::size_t DacTrimBytes = 456;
}  // namespace config

// The serial text straight from the EEPROM: 0, -1, or -99 when a hyphen is missing.
int32_t ReadSerialString(int32_t slot, std::string& text);
int32_t ReadDacChipString(int32_t slot, std::string& text);

// The configuration block (bytes 161..431 travel), its texts and settings, and the A/D
// step-size corrections of the calibration block.
int32_t ReadConfigBlock(int32_t slot, uint8_t* block);
int32_t WriteConfigBlock(int32_t slot, const uint8_t* block);
int32_t ReadSerialText(int32_t slot, char* text, uint32_t capacity);
int32_t ReadFpgaOptions(int32_t slot, uint32_t* options);
int32_t ReadDacChipName(int32_t slot, char* text, uint32_t capacity);
int32_t GetAdcSclkDelay(int32_t slot, int32_t* delay);
int32_t SetAdcSclkDelay(int32_t slot, int32_t delay);
int32_t LoadCalibration(int32_t slot);
// The corrections as the calibration block holds them, the slot's own left as they are.
int32_t ReadStoredLsbCorrection(int32_t slot, float* corrections);
int32_t SaveCalibration(int32_t slot);
int32_t GetLsbCorrection(int32_t slot, float* corrections);

// Where the calibration panels keep their values: the configuration base, and whether the
// stored entries (firmware above 2099 and a boot sequence begun at 0x1C00) are in use.
int32_t GetCalibrationLayout(int32_t slot, uint32_t* configBase, int32_t* entryLayout);
// The areas a calibration Save may change, each its first address and size: the calibration
// block, the configuration block's travelling bytes, the calibration bytes after it, the boot
// sequence's entries and the boot sequence. The count, or a status.
int32_t GetCalibrationAreas(int32_t slot, uint32_t* addresses, uint32_t* sizes, int32_t capacity);
// Bytes written one at a time, each read back; stops at the first that does not take.
int32_t WriteEepromBytes(int32_t slot, uint32_t address, const uint8_t* data, uint32_t count);
int32_t SetLsbCorrection(int32_t slot, const float* corrections);

}  // namespace orbentix::card
