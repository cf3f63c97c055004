#pragma once
// A simulated card's EEPROM kept in a file between runs: "ORBXEEP1", the 8192 bytes, and a
// CRC-32 of them (little-endian).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
// Bytes written to a new file that then replaces `file` (its directory made when missing), so
// that no reader ever sees half of them; false (and why) when that failed.
bool WriteFileWhole(const std::filesystem::path& file, const std::string& bytes, std::string* why = nullptr);
// Moves a damaged image out of the way, beside it as "<name>.damaged-<UTC time>": the new
// name, or nothing when it could not be moved.
std::filesystem::path KeepDamagedImage(const std::filesystem::path& file);

// The serial in an image file's name, or nothing when the name is not one EepromImageFile makes.
std::optional<std::string> SerialOfImageFile(const std::filesystem::path& file);
// The image files in `directory` by name: regular files only, so no link leads out of it (a
// kept damaged image, a half-written ".new" file and anything else are left out).
std::vector<std::filesystem::path> EepromImageFiles(const std::filesystem::path& directory);
// Puts the image file of a card that is not plugged in back to its factory image, worked out
// from the file (sim/card_profiles.h: FactoryProfileOfImage); a file it cannot be worked out
// from is removed instead, so that its card starts with its factory image when next plugged
// in (a notice says so). False, told in a notice, when the file can be neither.
bool ResetEepromImageFile(const std::filesystem::path& file);
// A copy of an image file in `directory` (made when missing) under the same name, written whole.
bool CopyEepromImageFile(const std::filesystem::path& file, const std::filesystem::path& directory,
                         std::string* why = nullptr);

}  // namespace orbentix::sim
