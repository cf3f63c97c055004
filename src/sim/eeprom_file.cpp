/*
 * Keeps the EEPROM bytes of simulated cards in files and accepts a file again only when its size,
 * magic and check sum agree. Writing goes through WriteFileWhole, which fills a temporary file
 * beside the target and renames it over the old one. The file name carries the card's serial:
 * EepromImageFile builds it and SerialOfImageFile takes it apart, which listing and resetting rely
 * on. No state is shared between calls; failures come back as results with an optional reason, and
 * the reset also raises notices.
 */
#include "sim/eeprom_file.h"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/debug_output.h"

namespace orbentix::sim {

namespace {

constexpr char Magic[8] = {'O', 'R', 'B', 'X', 'E', 'E', 'P', '1'};
// 8 + 8192 + 4 = 8204 bytes; LoadEepromImage takes a file of another size as damaged without
// reading it.
constexpr std::size_t FileSize = sizeof Magic + EepromSize + 4;
constexpr std::string_view NamePrefix = "card-", NameSuffix = ".eeprom";
constexpr std::size_t MaxNameSerial = 40;

bool SafeInName(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

uint32_t Crc32(const uint8_t* data, std::size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace

std::filesystem::path EepromImageFile(const std::filesystem::path& directory, const std::string& serial) {
    std::string name;
    // "A/1.2" gives "card-A_1_2.eeprom". Serials that differ only in replaced characters, or only
    // after the 40th, share one file.
    for (char c : serial.substr(0, MaxNameSerial)) name.push_back(SafeInName(c) ? c : '_');
    if (name.empty()) name = "unnamed";
    return directory / (std::string(NamePrefix) + name + std::string(NameSuffix));
}

// The image is filled in only after the last check, so a missing or damaged file leaves the
// caller's bytes as they were. The reason is set for damage alone.
ImageLoad LoadEepromImage(const std::filesystem::path& file, EepromImage& image, std::string* why) {
    namespace fs = std::filesystem;
    const auto damaged = [why](std::string reason) {
        if (why != nullptr) *why = std::move(reason);
        return ImageLoad::Damaged;
    };
    std::error_code ec;
    // The entry itself is looked at first, without following a link, so Missing means that the
    // name is free. A link whose target is gone is damage instead.
    const fs::file_status link = fs::symlink_status(file, ec);
    if (link.type() == fs::file_type::not_found) return ImageLoad::Missing;
    const fs::file_status target = fs::status(file, ec);
    if (target.type() == fs::file_type::not_found) return damaged("a link to nothing");
    // This has to come before the file is opened, since opening a named pipe for reading can wait
    // for a writer.
    if (target.type() != fs::file_type::regular) return damaged("not a regular file");
    const auto size = fs::file_size(file, ec);
    if (ec) return damaged("unreadable: " + ec.message());
    if (size != FileSize) return damaged(std::to_string(size) + " bytes instead of " + std::to_string(FileSize));
    std::vector<uint8_t> bytes(FileSize);
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return damaged("unreadable");
    if (std::memcmp(bytes.data(), Magic, sizeof Magic) != 0) return damaged("not an EEPROM image");
    const uint8_t* data = bytes.data() + sizeof Magic;
    uint32_t stored = 0;
    // The check sum sits at offset 8 + 8192 = 8200, in the same byte order in which
    // SaveEepromImage appends it.
    std::memcpy(&stored, data + EepromSize, 4);
    if (stored != Crc32(data, EepromSize)) return damaged("check sum wrong");
    std::memcpy(image.data(), data, EepromSize);
    return ImageLoad::Loaded;
}

bool SaveEepromImage(const std::filesystem::path& file, const EepromImage& image, std::string* why) {
    // Covers the EEPROM bytes only; the magic is compared on its own when loading.
    const uint32_t crc = Crc32(image.data(), image.size());
    std::string bytes(Magic, sizeof Magic);
    bytes.append(reinterpret_cast<const char*>(image.data()), image.size());
    bytes.append(reinterpret_cast<const char*>(&crc), 4);
    return WriteFileWhole(file, bytes, why);
}

bool WriteFileWhole(const std::filesystem::path& file, const std::string& bytes, std::string* why) {
    const auto failed = [why](std::string reason) {
        if (why != nullptr) *why = std::move(reason);
        return false;
    };
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return failed(file.parent_path().string() + ": " + ec.message());
    // In the same directory, so the rename stays within one file system. The added ending also
    // keeps a leftover out of EepromImageFiles.
    const std::filesystem::path temporary = file.string() + ".new";
    {
        // The enclosing block closes the stream before the rename, which Windows refuses for a
        // file opened this way.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return failed(temporary.string() + " cannot be created");
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing here brings out errors such as a full disk, which the destructor would swallow.
        if (!out.flush()) {
            std::filesystem::remove(temporary, ec);
            return failed(temporary.string() + " cannot be written");
        }
    }
    // Until this succeeds the old file is complete and untouched.
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        // The text is built before the clean-up, because remove reuses ec and would wipe the
        // reason.
        const std::string reason = file.string() + ": " + ec.message();
        std::filesystem::remove(temporary, ec);
        return failed(reason);
    }
    return true;
}

std::filesystem::path KeepDamagedImage(const std::filesystem::path& file) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    // Rounding down to the day splits the time into a calendar date and a remainder that holds
    // hours, minutes and seconds.
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss clock(floor<seconds>(now - day));
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                  int(clock.seconds().count()));
    std::error_code ec;
    for (int n = 0; n < 100; ++n) {
        const std::filesystem::path kept =
            file.string() + ".damaged-" + stamp + (n == 0 ? "" : "-" + std::to_string(n));
        // A taken name is skipped, as the rename could replace an earlier rescued image. Links
        // count as taken even when they lead nowhere. The names tried are the plain stamp, then
        // "-1" to "-99".
        if (std::filesystem::symlink_status(kept, ec).type() != std::filesystem::file_type::not_found) continue;
        std::filesystem::rename(file, kept, ec);
        return ec ? std::filesystem::path() : kept;
    }
    return {};
}

std::optional<std::string> SerialOfImageFile(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    // The prefix and ending take 5 + 7 = 12 characters, so a name needs at least 13;
    // "card-.eeprom" is turned down.
    if (name.size() <= NamePrefix.size() + NameSuffix.size() || !name.starts_with(NamePrefix) ||
        !name.ends_with(NameSuffix))
        return std::nullopt;
    std::string serial = name.substr(NamePrefix.size(), name.size() - NamePrefix.size() - NameSuffix.size());
    // An underscore is allowed because EepromImageFile puts it in place of other characters. The
    // text returned can therefore differ from the serial stored on the card.
    if (serial.size() > MaxNameSerial ||
        !std::all_of(serial.begin(), serial.end(), [](char c) { return SafeInName(c) || c == '_'; }))
        return std::nullopt;
    return serial;
}

std::vector<std::filesystem::path> EepromImageFiles(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // A directory that cannot be opened gives an empty list, and an error on the way ends the loop
    // with what was found so far.
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so that one entry whose status cannot be read is skipped without
        // ending the listing.
        std::error_code statusError;
        if (it->symlink_status(statusError).type() == std::filesystem::file_type::regular &&
            SerialOfImageFile(it->path()))
            files.push_back(it->path());
    }
    // Directory iteration has no defined order.
    std::sort(files.begin(), files.end());
    return files;
}

bool ResetEepromImageFile(const std::filesystem::path& file) {
    std::string why = "its name holds no serial";
    std::optional<SimCardProfile> factory;
    if (const auto serial = SerialOfImageFile(file)) {
        EepromImage image{};
        const ImageLoad load = LoadEepromImage(file, image, &why);
        if (load == ImageLoad::Loaded) {
            factory = FactoryProfileOfImage(*serial, image);
            // Set whether or not a profile was found. If one was, this text is not shown, since a
            // failing save puts its own reason in its place.
            why = "its card type and serial are not a factory pair";
        }
    }
    if (factory) {
        // A failed save returns without removing anything, so the calibration in the old file is
        // not lost.
        if (SaveEepromImage(file, factory->eeprom, &why)) return true;
        platform::UserNotice("[SIMCARD] EEPROM image " + file.string() + " cannot be written (" + why +
                             "); it keeps what it had");
        return false;
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) {
        platform::UserNotice("[SIMCARD] EEPROM image " + file.string() + " cannot be removed (" + ec.message() + ")");
        return false;
    }
    platform::UserNotice("[SIMCARD] EEPROM image " + file.string() + " does not tell its factory image (" + why +
                         "); removed, so its card starts with its factory image when next plugged in");
    return true;
}

bool CopyEepromImageFile(const std::filesystem::path& file, const std::filesystem::path& directory,
                         std::string* why) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (why != nullptr) *why = file.string() + " cannot be read";
        return false;
    }
    // The bytes are copied without checking them, so a damaged image arrives just as it is.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return WriteFileWhole(directory / file.filename(), bytes, why);
}

}  // namespace orbentix::sim
