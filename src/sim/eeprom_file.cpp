#include "sim/eeprom_file.h"

#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

namespace orbentix::sim {

namespace {

constexpr char Magic[8] = {'O', 'R', 'B', 'X', 'E', 'E', 'P', '1'};
constexpr std::size_t FileSize = sizeof Magic + EepromSize + 4;

uint32_t Crc32(const uint8_t* data, std::size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace

std::filesystem::path EepromImageFile(const std::filesystem::path& directory, const std::string& serial) {
    std::string name;
    for (char c : serial.substr(0, 40)) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        name.push_back(safe ? c : '_');
    }
    if (name.empty()) name = "unnamed";
    return directory / ("card-" + name + ".eeprom");
}

ImageLoad LoadEepromImage(const std::filesystem::path& file, EepromImage& image, std::string* why) {
    namespace fs = std::filesystem;
    const auto damaged = [why](std::string reason) {
        if (why != nullptr) *why = std::move(reason);
        return ImageLoad::Damaged;
    };
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(file, ec);
    if (link.type() == fs::file_type::not_found) return ImageLoad::Missing;
    const fs::file_status target = fs::status(file, ec);
    if (target.type() == fs::file_type::not_found) return damaged("a link to nothing");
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
    std::memcpy(&stored, data + EepromSize, 4);
    if (stored != Crc32(data, EepromSize)) return damaged("check sum wrong");
    std::memcpy(image.data(), data, EepromSize);
    return ImageLoad::Loaded;
}

bool SaveEepromImage(const std::filesystem::path& file, const EepromImage& image, std::string* why) {
    const auto failed = [why](std::string reason) {
        if (why != nullptr) *why = std::move(reason);
        return false;
    };
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return failed(file.parent_path().string() + ": " + ec.message());
    const std::filesystem::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return failed(temporary.string() + " cannot be created");
        const uint32_t crc = Crc32(image.data(), image.size());
        out.write(Magic, sizeof Magic);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        out.write(reinterpret_cast<const char*>(&crc), 4);
        if (!out.flush()) {
            std::filesystem::remove(temporary, ec);
            return failed(temporary.string() + " cannot be written");
        }
    }
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        const std::string reason = file.string() + ": " + ec.message();
        std::filesystem::remove(temporary, ec);
        return failed(reason);
    }
    return true;
}

std::filesystem::path KeepDamagedImage(const std::filesystem::path& file) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::error_code ec;
    for (int n = 0; n < 100; ++n) {
        const std::filesystem::path kept =
            file.string() + ".damaged-" + stamp + (n == 0 ? "" : "-" + std::to_string(n));
        if (std::filesystem::symlink_status(kept, ec).type() != std::filesystem::file_type::not_found) continue;
        std::filesystem::rename(file, kept, ec);
        return ec ? std::filesystem::path() : kept;
    }
    return {};
}

}  // namespace orbentix::sim
