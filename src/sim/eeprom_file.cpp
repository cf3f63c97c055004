#include "sim/eeprom_file.h"

#include <cstring>
#include <fstream>
#include <iterator>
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

ImageLoad LoadEepromImage(const std::filesystem::path& file, EepromImage& image) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return ImageLoad::Missing;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != FileSize || std::memcmp(bytes.data(), Magic, sizeof Magic) != 0)
        return ImageLoad::Damaged;
    const uint8_t* data = bytes.data() + sizeof Magic;
    uint32_t stored = 0;
    std::memcpy(&stored, data + EepromSize, 4);
    if (stored != Crc32(data, EepromSize)) return ImageLoad::Damaged;
    std::memcpy(image.data(), data, EepromSize);
    return ImageLoad::Loaded;
}

bool SaveEepromImage(const std::filesystem::path& file, const EepromImage& image) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const std::filesystem::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        const uint32_t crc = Crc32(image.data(), image.size());
        out.write(Magic, sizeof Magic);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        out.write(reinterpret_cast<const char*>(&crc), 4);
        if (!out.flush()) return false;
    }
    std::filesystem::rename(temporary, file, ec);
    return !ec;
}

}  // namespace orbentix::sim
