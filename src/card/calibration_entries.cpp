#include "card/calibration_entries.h"

#include <array>
#include <initializer_list>

#include "card/board.h"
#include "card/card_identity.h"
#include "card/eeprom_store.h"
#include "driver/command_exchange.h"
#include "driver/eeprom_bytes.h"
#include "types/level1_types.h"

namespace orbentix::card {
namespace {

// Where the slot's card keeps its values, and what decides how.
struct TLayout {
    uint32_t Base = 0;
    bool Entries = false;
    uint32_t FirmwareVersion = 0;
    bool HasInputPotis = false;
    uint8_t DacKind = 0;
};

// False when the slot is not open. Identifies the card if nothing has yet.
bool LayoutOf(int32_t slot, TLayout& layout) {
    TCardDescriptor card{};
    GetCardInfo(slot, &card);
    int32_t entries = 0;
    const driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot);
    if (adapter == nullptr || GetCalibrationLayout(slot, &layout.Base, &entries) != ORBENTIX_OK) return false;
    layout.Entries = entries != 0;
    layout.FirmwareVersion = adapter->FirmwareVersion;
    layout.HasInputPotis = BoardAt(slot)->HasInputPotis;
    layout.DacKind = card.DacKind;
    return true;
}

int32_t Byte(int32_t slot, uint32_t address) {
    return driver::ReadEepromByte(slot, static_cast<uint16_t>(address));
}

// The stored writes of one Save, each only while the ones before took their values.
class TEntryWrites {
public:
    explicit TEntryWrites(int32_t slot) : slot_(slot) {}
    void Bytes(uint32_t address, const uint8_t* data, std::size_t count) {
        if (status_ == ORBENTIX_OK) status_ = WriteEepromBytes(slot_, address, data, static_cast<uint32_t>(count));
    }
    void Bytes(uint32_t address, std::initializer_list<uint8_t> bytes) { Bytes(address, bytes.begin(), bytes.size()); }
    int32_t Status() const { return status_; }

private:
    int32_t slot_;
    int32_t status_ = ORBENTIX_OK;
};

bool HasStoredTrims(uint8_t dacKind) { return dacKind == ORBENTIX_DAC_AD5764 || dacKind == ORBENTIX_DAC_BB8734; }

// m is 256 or 512.
uint32_t Twos(int32_t v, int32_t m) { return static_cast<uint32_t>(v < 0 ? v + m : v); }

// The trim register words a Save stores: the chip's gain and offset commands for `converter`
// with the value in two's complement (8 bits of gain, 9 of offset).
uint32_t StoredGainWord(uint8_t dacKind, int32_t converter, int32_t gain) {
    const uint32_t prefix = dacKind == ORBENTIX_DAC_AD5764 ? 0x200000 : 0x0C0000;
    return prefix | static_cast<uint32_t>(converter) << 16 | (Twos(gain, 256) & 0xFF);
}

uint32_t StoredOffsetWord(uint8_t dacKind, int32_t converter, int32_t offset) {
    const uint32_t prefix = dacKind == ORBENTIX_DAC_AD5764 ? 0x280000 : 0x080000;
    return prefix | static_cast<uint32_t>(converter) << 16 | (Twos(offset, 512) & 0x1FF);
}

// An entry the boot sequence replays as a register write: 0x02, then the word's low 16-bit
// half and its high half, each high byte first.
std::array<uint8_t, 5> TrimEntry(uint32_t word) {
    return {0x02, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 24),
            static_cast<uint8_t>(word >> 16)};
}

}  // namespace

int32_t ReadPotentiometerEntries(int32_t slot, int32_t stored[4]) {
    TLayout layout;
    if (!LayoutOf(slot, layout)) return ORBENTIX_ERR_NOT_OPEN;
    if (stored == nullptr) return ORBENTIX_ERR_ARGUMENT;
    const auto potiBytes = static_cast<uint32_t>(layout.Base + config::PotiBytes);
    // Each potentiometer's entry holds its byte last; on cards with input potentiometers the
    // entry at 0x1B10 holds both of theirs (1, then 0).
    const uint32_t inputPoti1 = layout.HasInputPotis ? PotiEntryAddress[2] + 1u : PotiEntryAddress[3] + 2u;
    const std::array<uint32_t, 4> addresses =
        layout.Entries ? std::array<uint32_t, 4>{PotiEntryAddress[2] + 2u, inputPoti1, PotiEntryAddress[0] + 2u,
                                                 PotiEntryAddress[1] + 2u}
                       : std::array<uint32_t, 4>{potiBytes + 4, potiBytes + 5, potiBytes, potiBytes + 1};
    for (std::size_t k = 0; k < addresses.size(); ++k) stored[k] = Byte(slot, addresses[k]);
    return ORBENTIX_OK;
}

int32_t SavePotentiometerEntries(int32_t slot, const uint8_t stored[4]) {
    TLayout layout;
    if (!LayoutOf(slot, layout)) return ORBENTIX_ERR_NOT_OPEN;
    if (stored == nullptr) return ORBENTIX_ERR_ARGUMENT;
    const uint8_t* s = stored;
    TEntryWrites writes(slot);
    writes.Bytes(layout.Base + config::PotiBytes, {s[2], s[3]});
    writes.Bytes(layout.Base + config::PotiBytes + 4, {s[0], s[1]});
    // Firmware after 2099 replays the entries at power-up (each: 0x01, the wiper, its byte);
    // written whether or not the boot sequence that makes it do so is there yet.
    if (layout.FirmwareVersion > 2099) {
        writes.Bytes(PotiEntryAddress[0], {0x01, 0x00, s[2]});
        writes.Bytes(PotiEntryAddress[1], {0x01, 0x01, s[3]});
        if (layout.HasInputPotis) {
            // The input potentiometers are one register word: both bytes in each entry.
            writes.Bytes(PotiEntryAddress[2], {0x01, s[1], s[0]});
            writes.Bytes(PotiEntryAddress[3], {0x01, s[1], s[0]});
        } else {
            writes.Bytes(PotiEntryAddress[2], {0x01, 0x02, s[0]});
            writes.Bytes(PotiEntryAddress[3], {0x01, 0x03, s[1]});
        }
    }
    return writes.Status();
}

int32_t ReadDacTrimEntries(int32_t slot, int32_t converter, int32_t* gain, int32_t* offset) {
    TLayout layout;
    if (!LayoutOf(slot, layout)) return ORBENTIX_ERR_NOT_OPEN;
    if (converter < 0 || converter > 3 || gain == nullptr || offset == nullptr) return ORBENTIX_ERR_ARGUMENT;
    if (layout.Entries) {
        // The entry's low 16-bit half: bytes 1 and 2, high byte first.
        const uint32_t gainAt = DacGainEntryAddress + DacEntryStride * converter;
        const uint32_t offsetAt = DacOffsetEntryAddress + DacEntryStride * converter;
        *gain = Byte(slot, gainAt + 1) << 8 | Byte(slot, gainAt + 2);
        *offset = Byte(slot, offsetAt + 1) << 8 | Byte(slot, offsetAt + 2);
    } else {
        const uint32_t at = layout.Base + config::DacTrimBytes + 2 * converter;
        *gain = Byte(slot, at);
        *offset = Byte(slot, at + 1);
    }
    return ORBENTIX_OK;
}

int32_t SaveDacTrimEntries(int32_t slot, int32_t converter, int32_t gain, int32_t offset) {
    TLayout layout;
    if (!LayoutOf(slot, layout)) return ORBENTIX_ERR_NOT_OPEN;
    if (converter < 0 || converter > 3) return ORBENTIX_ERR_ARGUMENT;
    TEntryWrites writes(slot);
    if (layout.Entries) {
        if (!HasStoredTrims(layout.DacKind)) return ORBENTIX_OK;
        const auto gainEntry = TrimEntry(StoredGainWord(layout.DacKind, converter, gain));
        const auto offsetEntry = TrimEntry(StoredOffsetWord(layout.DacKind, converter, offset));
        writes.Bytes(DacGainEntryAddress + DacEntryStride * converter, gainEntry.data(), gainEntry.size());
        writes.Bytes(DacOffsetEntryAddress + DacEntryStride * converter, offsetEntry.data(), offsetEntry.size());
    } else if (layout.DacKind == ORBENTIX_DAC_AD5764) {
        // A positive gain keeps only its five low bits, a positive offset its seven.
        writes.Bytes(layout.Base + config::DacTrimBytes + 2 * converter,
                     {static_cast<uint8_t>(gain < 0 ? gain & 0x3F : gain & 0x1F),
                      static_cast<uint8_t>(offset < 0 ? offset & 0xFF : offset & 0x7F)});
    }
    return writes.Status();
}

}  // namespace orbentix::card
