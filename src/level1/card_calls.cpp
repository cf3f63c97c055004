// Level-1 forwards: registers, card identity and the configuration store in the card's EEPROM.

#include "level1/level1.h"

#include "card/boot_sequence.h"
#include "card/calibration_entries.h"
#include "card/card_identity.h"
#include "card/card_types.h"
#include "card/eeprom_store.h"
#include "card/register_access.h"
#include "level1/exception_barrier.h"

using orbentix::level1::Guarded;
using orbentix::level1::GuardedSlot;

extern "C" {

// Gives C callers access to the functions of orbentix::card, covering registers, identity,
// calibration and the EEPROM. Calls that concern a card go through GuardedSlot with the exported
// name and the slot; the two that need no card go through Guarded. The targets are fully qualified
// because the exported functions mostly share their names, and a bare name would call the export
// again. Pointers and sizes are handed on unchecked, and nothing is stored here between calls.
int32_t ReadRegister(int32_t slot, uint32_t reg, uint32_t* value) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::ReadRegister(slot, reg, value);
    });
}

int32_t WriteRegister(int32_t slot, uint32_t reg, uint32_t value) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::WriteRegister(slot, reg, value);
    });
}

uint32_t GetRegister(int32_t slot, uint32_t reg) {
    // A register that holds 0 gives the same result as the fallback 0u, so a caller that must
    // notice a failed read uses ReadRegister, which returns a status beside the value.
    return GuardedSlot(__func__, slot, 0u, [&] { return orbentix::card::GetRegister(slot, reg); });
}

int32_t SetRegister(int32_t slot, uint32_t reg, uint32_t value) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::SetRegister(slot, reg, value);
    });
}

// There is no return value, so GuardedSlot gets no fallback and the caller receives no status.
// This forward does not fill the descriptor itself.
void GetCardInfo(int32_t slot, TCardDescriptor* descriptor) {
    GuardedSlot(__func__, slot, [&] { orbentix::card::GetCardInfo(slot, descriptor); });
}

// Works on a block already in memory, so there is no slot to pass and the card type comes in as an
// argument. The fallback is false, in keeping with the bool result.
bool ParseIdentityBlock(const uint8_t* configBlock, TCardDescriptor* descriptor, int32_t cardType) {
    return Guarded(__func__, false, [&] {
        return orbentix::card::ParseIdentityBlock(configBlock, descriptor, cardType);
    });
}

int32_t DeriveCardFlags(int32_t slot) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::DeriveCardFlags(slot);
    });
}

int32_t GetBoardInfo(int32_t slot, TBoardInfo* info) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::GetBoardInfo(slot, info);
    });
}

int32_t IsKnownCardType(int32_t cardType) {
    // A row whose CardType is 0 counts as unknown and gives 0; any other row gives 1. The fallback
    // is 0 too, so it also reads as unknown.
    return Guarded(__func__, 0, [&] { return orbentix::card::CardTypeRowOf(cardType).CardType != 0 ? 1 : 0; });
}

int32_t WritePcm4220Setting(int32_t slot, int32_t converter, uint32_t value) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::WritePcm4220Setting(slot, converter, value);
    });
}

int32_t GetCalibrationLayout(int32_t slot, uint32_t* configBase, int32_t* entryLayout) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::GetCalibrationLayout(slot, configBase, entryLayout);
    });
}

// One capacity goes along for two arrays, so a caller should give addresses and sizes at least
// that many elements each.
int32_t GetCalibrationAreas(int32_t slot, uint32_t* addresses, uint32_t* sizes, int32_t capacity) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::GetCalibrationAreas(slot, addresses, sizes, capacity);
    });
}

int32_t WriteEepromBytes(int32_t slot, uint32_t address, const uint8_t* data, uint32_t count) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::WriteEepromBytes(slot, address, data, count);
    });
}

// An array parameter is really a pointer, so the compiler does not enforce the 4. The entries come
// back as int32_t while SavePotentiometerEntries takes uint8_t, so a caller has to convert each
// one before saving; a value outside 0..255 would not survive that, 256 for example becoming 0.
int32_t ReadPotentiometerEntries(int32_t slot, int32_t stored[4]) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::ReadPotentiometerEntries(slot, stored);
    });
}

int32_t SavePotentiometerEntries(int32_t slot, const uint8_t stored[4]) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::SavePotentiometerEntries(slot, stored);
    });
}

int32_t ReadDacTrimEntries(int32_t slot, int32_t converter, int32_t* gain, int32_t* offset) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::ReadDacTrimEntries(slot, converter, gain, offset);
    });
}

// Takes gain and offset by value, in the order in which ReadDacTrimEntries returns them through
// pointers. Both are int32_t, so a swap would compile.
int32_t SaveDacTrimEntries(int32_t slot, int32_t converter, int32_t gain, int32_t offset) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::SaveDacTrimEntries(slot, converter, gain, offset);
    });
}

// No size goes along, so the caller's buffer must already be large enough for the whole block;
// ReadSerialText, by contrast, passes a capacity.
int32_t ReadConfigBlock(int32_t slot, uint8_t* block) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::ReadConfigBlock(slot, block);
    });
}

int32_t WriteConfigBlock(int32_t slot, const uint8_t* block) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::WriteConfigBlock(slot, block);
    });
}

int32_t ReadSerialText(int32_t slot, char* text, uint32_t capacity) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::ReadSerialText(slot, text, capacity);
    });
}

int32_t ReadFpgaOptions(int32_t slot, uint32_t* options) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::ReadFpgaOptions(slot, options);
    });
}

int32_t ReadDacChipName(int32_t slot, char* text, uint32_t capacity) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::ReadDacChipName(slot, text, capacity);
    });
}

int32_t GetAdcSclkDelay(int32_t slot, int32_t* delay) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::GetAdcSclkDelay(slot, delay);
    });
}

int32_t SetAdcSclkDelay(int32_t slot, int32_t delay) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::SetAdcSclkDelay(slot, delay);
    });
}

int32_t LoadCalibration(int32_t slot) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::LoadCalibration(slot);
    });
}

// Has the same signature as GetLsbCorrection but a different target, so the compiler cannot catch
// a mix-up of the two. The float array travels without a length.
int32_t ReadStoredLsbCorrection(int32_t slot, float* corrections) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::ReadStoredLsbCorrection(slot, corrections);
    });
}

// Carries only the slot, so the caller hands over no values here; LSB corrections are passed in a
// separate call, SetLsbCorrection.
int32_t SaveCalibration(int32_t slot) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::SaveCalibration(slot);
    });
}

int32_t GetLsbCorrection(int32_t slot, float* corrections) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::GetLsbCorrection(slot, corrections);
    });
}

int32_t SetLsbCorrection(int32_t slot, const float* corrections) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::SetLsbCorrection(slot, corrections);
    });
}

// Only the slot is passed, so the caller has no say here in what the sequence contains.
int32_t WriteBootSequence(int32_t slot) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::card::WriteBootSequence(slot);
    });
}

}  // extern "C"
