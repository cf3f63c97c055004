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

enum class ImageLoad { Loaded, Missing, Damaged };
ImageLoad LoadEepromImage(const std::filesystem::path& file, EepromImage& image);
bool SaveEepromImage(const std::filesystem::path& file, const EepromImage& image);

}  // namespace orbentix::sim
