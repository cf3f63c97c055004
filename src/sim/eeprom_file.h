#pragma once
// A simulated card's EEPROM kept in a file between runs: "ORBXEEP1", the 8192 bytes, and a
// CRC-32 of them (little-endian).

#include <filesystem>
#include <string>

#include "sim/card_profiles.h"

namespace orbentix::sim {

// The image file of the card with this serial text, inside `directory`. Only letters, digits
// and '-' make it into the name, so no card data can point the path elsewhere.
std::filesystem::path EepromImageFile(const std::filesystem::path& directory, const std::string& serial);

// Only a regular file of the right size is read (a directory, a named pipe or a device there is
// damage, never opened); `why` says what is wrong with a damaged one.
enum class ImageLoad { Loaded, Missing, Damaged };
ImageLoad LoadEepromImage(const std::filesystem::path& file, EepromImage& image, std::string* why = nullptr);
// Written to a new file that then replaces the old one; false (and why) when that failed.
bool SaveEepromImage(const std::filesystem::path& file, const EepromImage& image, std::string* why = nullptr);
// Moves a damaged image out of the way, beside it as "<name>.damaged-<UTC time>": the new
// name, or nothing when it could not be moved.
std::filesystem::path KeepDamagedImage(const std::filesystem::path& file);

}  // namespace orbentix::sim
