#include <gtest/gtest.h>

#include "sim/boot_firmware.h"
#include "sim/card_profiles.h"

namespace orbentix::sim {
namespace {

using Bytes = std::vector<uint8_t>;

std::optional<std::vector<BootRegisterWrite>> Boot(const Bytes& sequence, const Bytes& entries = {}) {
    EepromImage image;
    image.fill(0xFF);
    std::copy(sequence.begin(), sequence.end(), image.begin() + BootSequenceAddress);
    std::copy(entries.begin(), entries.end(), image.begin() + 0x1B00);
    return ReadBootSequence(image);
}

Bytes Framed(const Bytes& records) {
    const std::size_t n = records.size();
    Bytes s(n + 6);
    s[0] = 'S';
    s[1] = 'Q';
    s[2] = uint8_t(n >> 8);
    s[3] = uint8_t(n);
    std::copy(records.begin(), records.end(), s.begin() + 4);
    s[n + 4] = 'Q';
    s[n + 5] = 'S';
    return s;
}

TEST(BootFirmware, AppliesEveryRecordKind) {
    const Bytes entries = {0x01, 0x02, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0x1B00 potentiometer
                           0x02, 0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF,  // 0x1B08 trim
                           0x00, 0x07};                                     // 0x1B10 plain byte
    const auto writes = Boot(Framed({'T', 0x10, 0x01, 0x00, 0x03, '#', 0x47, 0x00, 0x80,
                                    'V', 0x20, 0x02, 0x80, 0x00, 0x00, 0x10, 'C', 0x04, 0x1B, 0x00,
                                    'D', 0x38, 0x1B, 0x08, 0x01, 'C', 0x3E, 0x1B, 0x10,
                                    'C', 0x20, 0x1B, 0x40}),  // erased entry: no write
                            entries);
    ASSERT_TRUE(writes);
    EXPECT_EQ(*writes, (std::vector<BootRegisterWrite>{{0x10, 3}, {0x47, 0x80}, {0x20, 0x00108000},
                                                       {0x04, 0x0280}, {0x38, 0x56781234}, {0x3E, 7}}));
}

TEST(BootFirmware, IgnoresAnythingMalformed) {
    const Bytes good = {'T', 0x10, 0x01, 0x00, 0x03};
    Bytes unterminated = Framed(good);
    unterminated.back() = 0xFF;
    Bytes tooLong = Framed(good);
    tooLong[2] = 0x01;  // 256 + 5 bytes: past the area
    const Bytes cases[] = {
        {},                                              // erased
        {'S', 'X', 0, 0, 'Q', 'S'},
        unterminated,
        tooLong,
        Framed({'T', 0x10, 0x01, 0x00}),                 // record cut by the trailer
        Framed({'X', 0x10, 0x01, 0x00, 0x03}),           // unknown kind
        Framed({'T', 0x80, 0x01, 0x00, 0x03}),           // register 128
        Framed({'T', 0x10, 0x02, 0x00, 0x03}),           // T without its 0x01
        Framed({'V', 0x20, 0x01, 0, 0, 0, 0}),           // V without its 0x02
        Framed({'D', 0x38, 0x1B, 0x10, 0x00}),           // D without its 0x01
        Framed({'T', 0x10, 0x01, 0x00, 0x03, 'Z'}),      // good record, then garbage
    };
    for (const Bytes& sequence : cases) EXPECT_FALSE(Boot(sequence).has_value()) << sequence.size();
    EXPECT_EQ(Boot(Framed({}))->size(), 0u);  // an empty sequence is well-formed
}

TEST(BootFirmware, NeverReadsPastTheImage) {
    EepromImage image;
    image.fill(0xFF);
    const Bytes sequence = Framed({'C', 0x04, 0x1F, 0xFE, 'C', 0x05, 0x1F, 0xFC});
    std::copy(sequence.begin(), sequence.end(), image.begin() + BootSequenceAddress);
    image[0x1FFE] = 0x01;  // a potentiometer entry would need 0x2000
    image[0x1FFC] = 0x02;  // a trim entry would need 0x2000
    const auto writes = ReadBootSequence(image);
    ASSERT_TRUE(writes);
    EXPECT_TRUE(writes->empty());
    EXPECT_FALSE(ReadBootSequence(std::span(image).first(0x1C80)).has_value());  // too short a span
}

}  // namespace
}  // namespace orbentix::sim
