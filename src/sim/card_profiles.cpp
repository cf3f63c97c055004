/*
 * Builds simulated cards from a type number. FactoryProfile takes a row from DataFor, adds what
 * the small lookups say about that type, and fills in both the registers and an EEPROM image. The
 * firmware version decides the protocol, which in turn decides where the configuration block
 * starts. FactoryProfileOfImage goes the other way: it reads the type byte out of an image, builds
 * that card again and accepts it if the serial matches. ParseSimCardList turns a comma-separated
 * text into type numbers.
 */
#include "sim/card_profiles.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

namespace orbentix::sim {

namespace {

// Configuration block offsets (from the configuration base).
constexpr std::size_t CardNameAt = 257, SerialAt = 289, Identity1At = 309, Identity2At = 341;
constexpr std::size_t DayAt = 351, MonthAt = 353, YearAt = 355, DacChipAt = 359;
constexpr std::size_t FpgaTypeAt = 376, FpgaOptionsAt = 392, SclkDelayAt = 396;
// Not in ascending order: potentiometer 0 is at 444 but potentiometer 2 at 440.
constexpr std::size_t PotiAt[4] = {444, 445, 440, 441};  // potentiometers 0..3, base layout
constexpr std::size_t TrimAt = 456;                      // gain, offset per D/A converter
constexpr std::size_t CalibrationTypeAt = 5;             // the type byte of the calibration head

struct FactoryData {
    const char* name;      // card name, blanks included
    const char* frontend;  // serial characters 5..12
    char variant;          // serial character 14
    const char* dacChip;
    uint8_t firmware[3];
    uint32_t frontendId;
    const char* fpgaType;
    uint8_t fpgaOptions;
    uint32_t sampleCode;  // HW_OPTIONS bits 13..15: 1 = 8, 2 = 16, 3 = 24 bit
    bool fastClock;       // HW_OPTIONS bits 8..9: 80 MHz instead of 10 MHz
};

// A type that gets 0 here also ends up with no D/A chip in its profile, even where its row in
// DataFor names one.
int DacChannels(int type) {
    switch (type) {
        case 1: case 2: case 6: case 7: case 10: case 12: case 13: case 14: case 17: return 4;
        case 4: return 8;
        case 5: return 16;
        case 15: return 2;
        default: return 0;
    }
}

// The FPGA version as the host reads it (bytes 0 and 2 of the register exchanged).
uint32_t FpgaVersionFor(int type) {
    switch (type) {
        case 16: case 17: return 0x150201;  // conversion status in DAC4_7, new TTL stream set-up
        case 15: return 0x140200;
        case 12: case 13: case 18: return 0x081004;
        case 14: return 0x081003;
        default: return 0x030100 + static_cast<uint32_t>(type);
    }
}

// The middle firmware number does more than identify a version: ProtocolOf picks the protocol from
// it, and with it the address of the configuration block. Types with no row of their own share the
// last one and differ in their front-end id.
FactoryData DataFor(int type) {
    switch (type) {
        case 1: return {"Varnistello AD16-USB", "K9A-5660", '1', "BB7734", {1, 5, 12}, 0x01, "3C16", 0, 2, false};
        case 2: return {"Varnistello AD16-USB/2    ", "K9A-5660", '2', "BB7734", {1, 5, 12}, 0x02, "3C16", 0, 2, false};
        case 3: return {"Varnistello AD8-USB", "K9B-5660", '1', "", {1, 5, 12}, 0x03, "3C16", 0, 2, false};
        case 4: return {"Varnistello DA8-USB  ", "K9C-5660", '1', "BB8718", {1, 6, 2}, 0x04, "3C16", 0, 2, false};
        case 5: return {"Varnistello DA16-USB", "K9C-5660", '2', "bb8718a", {1, 6, 2}, 0x05, "3C16", 0, 2, false};
        case 6: return {"Varnistello AD12-225", "K9E-5660", '1', "AD5764", {2, 7, 3}, 0x0600, "3C5E144", 0x18, 2, false};
        case 7: return {"Varnistello AD2-3000     ", "K9E-5660", '2', "AD5764", {2, 7, 3}, 0x0700, "3C5E144", 0x10, 2, true};
        case 8: return {"Varnistello AD6-225", "K9E-5660", '3', "AD5764", {2, 7, 3}, 0x0800, "3C5E144", 0x08, 2, false};
        case 9: return {"Varnistello CT8-USB", "K9G-5660", '1', "NONE", {1, 5, 12}, 0x0900, "3C16", 0, 2, false};
        case 10: return {"Varnistello AD16-TTL48", "K9A-5660", '4', "BB7734", {1, 5, 12}, 0x0A00, "3C16", 0, 2, false};
        case 11: return {"Varnistello Prototype", "K9X-5660", '1', "BB7713", {0, 2, 5}, 0x0B0000, "3C16", 0, 2, false};
        case 12: return {"Varnistello AD12-DA400   ", "K9A-5660", '1', "AD5764", {3, 8, 2}, 0x0C0000, "3C5E144", 0x18, 2, true};
        case 13: return {"Varnistello AD2-DA400", "K9S-5660", '2', "AD5764", {3, 8, 2}, 0x0D0000, "3C5E144", 0x18, 2, true};
        case 14: return {"Varnistello AD12-TTL48", "K9D-5660", '8', "AD5764", {3, 8, 2}, 0x0E0000, "3C5E144", 0x10, 2, true};
        case 15: return {"Varnistello AD24-216    ", "K9I-5660", '9', "PCM1798", {3, 9, 1}, 0x0F000000, "3C5E144", 0x18, 3, true};
        case 16: return {"PELDRIX/USB", "K9E-5660", '8', "", {3, 8, 4}, 0x10000000, "3C5E144", 0x18, 2, true};
        case 17: return {"Varnistello AD16-2000 Dual", "K9F-5660", '3', "BB8734", {3, 8, 4}, 0x11000000, "3C5E144", 0x18, 2, true};
        case 18: return {"Varnistello Custom", "K9D-5660", '5', "BB7734", {3, 8, 1}, 0x1200, "3C5E144", 0x08, 0, true};
        default: return {"Varnistello", "K9A-5660", '1', "", {1, 5, 12}, static_cast<uint32_t>(type), "3C16", 0, 2, false};
    }
}

// The chip behind a chip name of the identity block ("bb8718a" is a BB8718 variant).
DacChip ChipNamed(const char* name) {
    const std::pair<const char*, DacChip> chips[] = {
        {"BB7713", DacChip::BB7713}, {"BB7734", DacChip::BB7734}, {"AD5764", DacChip::AD5764},
        {"BB8718", DacChip::BB8718}, {"BB8734", DacChip::BB8734}, {"PCM1798", DacChip::PCM1798}};
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (const auto& [prefix, chip] : chips) {
        std::size_t i = 0;
        while (prefix[i] != 0 && upper(name[i]) == prefix[i]) ++i;
        // The whole prefix matched; what follows it, such as the last letter of bb8718a, is
        // ignored. A shorter name stops at its end, because its zero byte differs from the prefix.
        if (prefix[i] == 0) return chip;
    }
    return DacChip::None;
}

// FamilyOf uses this too, so a type added here also moves to the GroupedGain family.
bool HasCalibration(int type) { return type == 6 || type == 7 || type == 8 || (type >= 12 && type <= 14); }

// Zeroes the field first, so shorter text is followed by zeros. Text as long as the field leaves
// no terminator, and longer text is cut.
void PutText(EepromImage& image, std::size_t at, std::size_t field, const std::string& text) {
    std::memset(&image[at], 0, field);
    std::memcpy(&image[at], text.data(), text.size() < field ? text.size() : field);
}

}  // namespace

ConverterFamily FamilyOf(int type) {
    if (HasCalibration(type)) return ConverterFamily::GroupedGain;
    if (type == 16 || type == 17) return ConverterFamily::Dual;
    if (type == 15) return ConverterFamily::Wide;
    return ConverterFamily::Default;
}

double FullScaleOf(ConverterFamily family) { return family == ConverterFamily::Dual ? 10.24 : 10.0; }

int AdChannelsOf(int type) {
    switch (type) {
        case 1: case 2: case 10: case 17: return 16;
        case 3: case 16: return 8;
        case 6: case 12: case 14: return 12;
        case 7: case 13: return 2;
        case 8: return 6;
        case 15: return 4;
        default: return 0;
    }
}

bool HasInputPotis(int type) {
    switch (type) {
        case 6: case 7: case 8: case 12: case 13: case 16: case 17: return true;
        default: return false;
    }
}

bool NarrowWiring(int type) {
    return AdChannelsOf(type) == 8 || type == 1 || type == 12 || type == 13;
}

int ProtocolOf(const uint8_t firmware[3]) {
    if (firmware[1] == 7) return 1;
    if (firmware[1] == 8 || firmware[1] == 9) return 2;
    return 0;
}

// Protocols 0 and 1 share a base; FactoryProfileOfImage relies on this when it tries just 0 and 2.
uint16_t ConfigBase(int protocol) { return protocol == 2 ? 0x1800 : 0x1000; }

std::array<uint8_t, 4> FactoryPotentiometers(const SimCardProfile& profile) {
    const std::size_t base = ConfigBase(ProtocolOf(profile.firmware));
    std::array<uint8_t, 4> bytes{};
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = profile.eeprom[base + PotiAt[i]];
    return bytes;
}

// The same arguments give the same card. The copy number, counted from 0, changes nothing but the
// end of the serial and its text in the image.
SimCardProfile FactoryProfile(int type, int copy) {
    const FactoryData data = DataFor(type);
    SimCardProfile p;
    p.frontendType = type;
    std::memcpy(p.firmware, data.firmware, 3);
    p.highSpeed = type != 3;  // the 8-channel card sits on a full-speed bus
    p.dacChannels = DacChannels(type);
    p.dacChip = p.dacChannels > 0 ? ChipNamed(data.dacChip) : DacChip::None;
    const int protocol = ProtocolOf(p.firmware);

    p.registers[FRONTEND_ID] = data.frontendId;
    const uint32_t fpga = FpgaVersionFor(type);
    // Type 16 has 0x150201, which is stored as 0x010215.
    p.registers[FPGA_VERSION] = (fpga >> 16 & 0xFF) | (fpga & 0xFF00) | (fpga & 0xFF) << 16;
    p.registers[HW_OPTIONS] = data.sampleCode << 13 | (data.fastClock ? 0x100u : 0u);
    p.registers[FRONTEND_CONFIG] = static_cast<uint32_t>(protocol) << 8;  // front-end revision
    if (type == 9) p.registers[VARIANT_ID] = 0x3001;  // the 12-counter variant

    char serial[32];
    // Type 7, copy 0 gives 2407-K9E-5660-2-0001: 20 characters, exactly the width of the serial
    // field in the image.
    std::snprintf(serial, sizeof serial, "%04d-%s-%c-%04d", 2400 + type % 100, data.frontend,
                  data.variant, copy + 1);
    p.serial = serial;

    EepromImage& e = p.eeprom;
    // Bytes not written below stay 0xFF, which reads as erased. The boot sequence area is among
    // them, so a new card has no sequence.
    e.fill(0xFF);
    const std::size_t base = ConfigBase(protocol);
    // The text fields from here to the D/A chip lie end to end, so a wider one would run into the
    // next: 257 + 32 = 289, where the serial starts.
    PutText(e, base + CardNameAt, 32, data.name);
    PutText(e, base + SerialAt, 20, p.serial);
    PutText(e, base + Identity1At, 32, "Tarvelund GmbH Q-Line");
    PutText(e, base + Identity2At, 10, std::string("Rev ") + char('A' + type % 26));
    // The type varies the form of the date, with days of one or two digits and years of two or
    // four. A four-digit year fills its field without a terminator.
    PutText(e, base + DayAt, 2, type % 3 == 0 ? "3" : "14");
    PutText(e, base + MonthAt, 2, "06");
    PutText(e, base + YearAt, 4, type % 3 == 0 ? "98" : type % 3 == 1 ? "2011" : "07");
    PutText(e, base + DacChipAt, 10, data.dacChip);
    PutText(e, base + FpgaTypeAt, 16, data.fpgaType);
    e[base + FpgaOptionsAt] = data.fpgaOptions;
    // The two bytes together form a stored entry as the boot firmware reads it: a 0x00 tag, then
    // the plain value.
    e[base + SclkDelayAt] = 0;
    e[base + SclkDelayAt + 1] = std::strcmp(data.fpgaType, "3C5E144") == 0 ? 5 : 0;
    // Values follow the potentiometer's number, not its address: offset 444 gets 0x80 and 440 gets
    // 0x82.
    for (std::size_t i = 0; i < 4; ++i) e[base + PotiAt[i]] = static_cast<uint8_t>(0x80 + i);
    for (std::size_t i = 0; i < 4; ++i) {
        e[base + TrimAt + 2 * i] = static_cast<uint8_t>(0x80 + i);      // gain
        e[base + TrimAt + 2 * i + 1] = static_cast<uint8_t>(0x7C + i);  // offset
    }
    // Calibration block: six bytes of its own, then sixteen step-size corrections; on cards
    // calibrated at the factory every fourth channel was left erased.
    uint8_t head[6] = {'C', 'A', 'L', 0x01, 0x00, 0x00};
    head[CalibrationTypeAt] = static_cast<uint8_t>(type);
    std::memcpy(&e[base], head, sizeof head);
    if (HasCalibration(type)) {
        for (std::size_t i = 0; i < 16; ++i) {
            if (i % 4 == 3) continue;
            const float correction = static_cast<float>(i + 1) * 1.5e-7f * (i % 2 ? -1.0f : 1.0f);
            std::memcpy(&e[base + 6 + 4 * i], &correction, 4);
        }
    }
    return p;
}

// Takes nothing but the type byte from the image. The returned profile carries a fresh factory
// image, not the one passed in.
std::optional<SimCardProfile> FactoryProfileOfImage(const std::string& serial, const EepromImage& image) {
    const auto dash = serial.rfind('-');
    int number = 0;
    if (dash == std::string::npos) return std::nullopt;
    const char* end = serial.data() + serial.size();
    const auto [last, error] = std::from_chars(serial.data() + dash + 1, end, number);
    // Numbers in serials start at 1, so 0001 becomes copy 0 and 0000 is refused.
    if (error != std::errc{} || last != end || number < 1) return std::nullopt;
    for (const int protocol : {0, 2}) {
        const std::size_t base = ConfigBase(protocol);
        // The serial alone does not settle the type, because it holds the type modulo 100: types 1
        // and 101 both begin 2401-K9A-5660-1.
        SimCardProfile profile = FactoryProfile(image[base + CalibrationTypeAt], number - 1);
        // The base must agree as well: a type byte of 1 found at 0x1800 builds a card whose block
        // is at 0x1000.
        if (profile.serial == serial && ConfigBase(ProtocolOf(profile.firmware)) == base) return profile;
    }
    return std::nullopt;
}

// Empty text is a valid list of no cards. On false the list may still hold the types read before
// the bad item.
bool ParseSimCardList(std::string_view text, std::vector<int>& types) {
    types.clear();
    while (!text.empty()) {
        const auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        int type = -1;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), type);
        // The number must fill the item, so 7x is refused. The upper limit matches the single byte
        // that holds the type in the image.
        if (item.empty() || error != std::errc{} || end != item.data() + item.size() || type < 0 ||
            type > 255)
            return false;
        types.push_back(type);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
        if (text.empty()) return false;  // a trailing comma names no card
    }
    return true;
}

}  // namespace orbentix::sim
