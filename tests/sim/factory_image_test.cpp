// A stored image tells the factory image of its card (so an image whose card is not plugged in
// can be put back to it), and nothing when what it records does not add up.

#include <gtest/gtest.h>

#include <string>

#include "sim/card_profiles.h"

namespace orbentix::sim {
namespace {

TEST(FactoryImage, StoredImageTellsItsCardsFactoryProfile) {
    // Protocols 0, 1 and 2, and types 19 and 119, whose serials are the same.
    for (const int type : {1, 3, 6, 15, 17, 19, 119, 255}) {
        for (const int copy : {0, 4}) {
            SimCardProfile profile = FactoryProfile(type, copy);
            const EepromImage factory = profile.eeprom;
            profile.eeprom[0x100] = 0x11;  // used since: a calibration, a boot sequence
            const auto found = FactoryProfileOfImage(profile.serial, profile.eeprom);
            ASSERT_TRUE(found.has_value()) << type << " copy " << copy;
            EXPECT_EQ(found->frontendType, type);
            EXPECT_EQ(found->serial, profile.serial);
            EXPECT_TRUE(found->eeprom == factory) << type << " copy " << copy;
        }
    }
}

TEST(FactoryImage, NothingWhenImageAndSerialDisagree) {
    const SimCardProfile profile = FactoryProfile(6, 1);  // serial ...-0002
    const uint16_t typeByte = ConfigBase(ProtocolOf(profile.firmware)) + 5;
    EepromImage retyped = profile.eeprom;
    retyped[typeByte] = 7;
    const struct {
        std::string serial;
        EepromImage image;
    } cases[] = {
        {profile.serial, retyped},                      // the type byte overwritten
        {FactoryProfile(8, 1).serial, profile.eeprom},  // another type's serial
        {"2406-K9E-5660-1", profile.eeprom},
        {"2406-K9E-5660-1-0000", profile.eeprom},
        {"2406-K9E-5660-1-x", profile.eeprom},
        {"", profile.eeprom},
    };
    for (const auto& c : cases) EXPECT_FALSE(FactoryProfileOfImage(c.serial, c.image).has_value()) << c.serial;
}

}  // namespace
}  // namespace orbentix::sim
