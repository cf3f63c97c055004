// Identification of the card in a slot: the descriptor from the configuration block, the card
// type from its front-end register, and the flags the rest of the library branches on.

#include "card/card_identity.h"

#include <array>
#include <cstring>
#include <iterator>

#include "card/board.h"
#include "card/card_types.h"
#include "card/eeprom_store.h"
#include "card/register_map.h"
#include "card/register_access.h"
#include "driver/command_exchange.h"
#include "types/level1_types.h"

using namespace orbentix;
using namespace orbentix::card;

namespace {

// Identity fields of the configuration block.
constexpr std::size_t CardNameAt = 257, SerialAt = 289, Identity1At = 309, Identity2At = 341;
constexpr std::size_t Date1At = 351, Date2At = 353, YearAt = 355, DacChipAt = 359;

// Trailing blanks end the card name: a NUL goes right after its last other character, inside
// the field; the length byte stays.
void CutTrailingBlanks(uint8_t (&name)[33]) {
    // The name "AB" followed by two blanks has length 4: last ends at 2, name[3] becomes NUL and
    // name[0] stays 4. ShortStringText then stops at the NUL and gives "AB". A name of blanks only
    // gets its NUL at name[1].
    std::size_t last = 0;  // 1-based position of the last non-blank character, 0 for none
    for (std::size_t i = 1; i <= name[0] && i <= 32; ++i)
        if (name[i] != ' ') last = i;
    // With 32 characters in use there is no room for a NUL; index 33 would lie outside the array.
    if (last < 32) name[last + 1] = 0;
}

// What GetCardInfo hands out when the slot has no open adapter or the configuration block cannot
// be read.
TCardDescriptor DefaultDescriptor() {
    TCardDescriptor d{};
    StoreShortString(d.ModelName, "Uninstalled Device");
    StoreShortString(d.MakerName, "Tarvelund GmbH");
    StoreShortString(d.VendorName, "Tarvelund GmbH");
    StoreShortString(d.DatePart1, "0");
    StoreShortString(d.DatePart2, "0");
    StoreShortString(d.DateYear, "0");
    return d;
}

// Changes ASCII letters only, whatever the locale. The search for a D/A chip name needs it, since
// DacChipNames is in capitals and the comparison is exact.
std::string UpperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

namespace orbentix::card {

std::string CopyBoundedText(const uint8_t* bytes, std::size_t maximum) {
    std::string text;
    for (std::size_t i = 0; i < maximum && bytes[i] != 0; ++i) text.push_back(static_cast<char>(bytes[i]));
    return text;
}

// Shifts out empty low bytes, at most three times: 0x00070000 gives 7 after two shifts. A register
// of 0 gives type 0, which has no row in the card type table.
int32_t CardTypeFromFrontendId(uint32_t frontendId) {
    for (int shifts = 0; shifts < 3 && (frontendId & 0xFF) == 0; ++shifts) frontendId >>= 8;
    return static_cast<int32_t>(frontendId & 0xFF);
}

}  // namespace orbentix::card

namespace orbentix::card {

// Takes the texts from the block and the channel, counter and converter data from the card type's
// row, which also overrides the chip name or kind where it has its own. configBlock must hold
// ConfigBlockSize bytes. A null argument returns false before the descriptor is touched.
bool ParseIdentityBlock(const uint8_t* configBlock, TCardDescriptor* descriptor, int32_t cardType) {
    if (configBlock == nullptr || descriptor == nullptr) return false;
    std::array<uint8_t, ConfigBlockSize> block;  // worked on as a copy
    std::memcpy(block.data(), configBlock, block.size());
    TCardDescriptor& d = *descriptor;
    d = TCardDescriptor{};

    StoreShortString(d.CardName, CopyBoundedText(&block[CardNameAt], 32));
    CutTrailingBlanks(d.CardName);
    // Copied after the blanks are cut, so the model name ends at the same NUL.
    std::memcpy(d.ModelName, d.CardName, sizeof d.ModelName);
    StoreShortString(d.SerialNumber, CopyBoundedText(&block[SerialAt], 20));
    StoreShortString(d.IdentityText1, CopyBoundedText(&block[Identity1At], 32));
    StoreShortString(d.IdentityText2, CopyBoundedText(&block[Identity2At], 10));
    StoreShortString(d.DatePart1, CopyBoundedText(&block[Date1At], 2));
    StoreShortString(d.DatePart2, CopyBoundedText(&block[Date2At], 2));
    if (block[YearAt] != '1' && block[YearAt] != '2') {  // a two-digit year
        // The two digits move to the back before the century overwrites their places: "98" becomes
        // "1998" and "07" becomes "2007".
        block[YearAt + 2] = block[YearAt];
        block[YearAt + 3] = block[YearAt + 1];
        block[YearAt] = block[YearAt + 2] == '9' ? '1' : '2';
        block[YearAt + 1] = block[YearAt + 2] == '9' ? '9' : '0';
    }
    StoreShortString(d.DateYear, CopyBoundedText(&block[YearAt], 4));

    const std::string chip = UpperCase(CopyBoundedText(&block[DacChipAt], 10));
    StoreShortString(d.DacChipName, chip);
    // Kind 0 is both the index of the first name and the result when no name is found.
    d.DacKind = 0;
    for (uint8_t kind = 0; kind < std::size(DacChipNames); ++kind)
        if (chip.find(DacChipNames[kind]) != std::string::npos) d.DacKind = kind;

    const TCardTypeRow& row = CardTypeRowOf(cardType);
    d.ADChannelCount = row.Ad.Channels;
    d.ADSampleBytes = row.Ad.SampleBytes;
    d.ADRateKHz = row.Ad.RateKHz;
    d.DAChannelCount = row.Da.Channels;
    d.DASampleBytes = row.Da.SampleBytes;
    d.DARateKHz = row.Da.RateKHz;
    d.TTLLineCount = row.TtlLines;
    d.CounterCount = row.Counters.Count;
    d.CounterBytes = row.Counters.Bytes;
    d.CounterClockKHz = row.Counters.ClockKHz;
    d.AdcKind = row.AdcKind;
    // A null name keeps the text read from the card, while an empty one, as for type 9, clears it.
    // The memset is needed because StoreShortString leaves the bytes after the new text as they
    // were.
    if (row.DacChipName != nullptr) {
        std::memset(d.DacChipName, 0, sizeof d.DacChipName);
        StoreShortString(d.DacChipName, row.DacChipName);
    }
    // Replacing the name above does not change the kind, which still follows the stored text
    // unless the row sets one, as type 17 does.
    if (row.DacKind) d.DacKind = *row.DacKind;
    return true;
}

// CardType, HardwareOptions and VariantWord must be filled in first, and the descriptor parsed,
// because the counter card case corrects two of its fields. The three converter flags compare the
// same row value, so at most one of them is set.
int32_t DeriveCardFlags(int32_t slot) {
    TBoard* board = BoardAt(slot);
    if (board == nullptr) return ORBENTIX_ERR_ARGUMENT;
    TBoard& b = *board;
    const TCardTypeRow& row = CardTypeRowOf(b.CardType);
    b.IsAnalogOutputCard = row.IsAnalogOutputCard;
    b.HasCalibrationData = row.Converter == TConverterFamily::GroupedGain16;
    b.IsCounterCard = row.IsCounterCard;
    b.Is24BitCard = row.Converter == TConverterFamily::Pcm24Bit;
    b.HasInputPotis = row.HasInputPotis;
    b.HasDualAdc = row.Converter == TConverterFamily::DualConverter16;
    b.FixedInputWiring = row.FixedInputWiring;

    // Bits 13 to 15 select the width: 0x4000 gives 2, hence 16 bits. Values 0 and 4 to 7 fall to
    // 32.
    switch ((b.HardwareOptions >> 13) & 7) {
        case 1: b.AdcSampleBits = 8; break;
        case 2: b.AdcSampleBits = 16; break;
        case 3: b.AdcSampleBits = 24; break;
        default: b.AdcSampleBits = 32; break;
    }
    b.BaseClock = (b.HardwareOptions & 0x300) == 0 ? 10000000 : 80000000;
    // A variant word of 0x3000 turns the 8 counters and 16 TTL lines of the type 9 row into 12
    // counters and no lines.
    if (b.IsCounterCard && ((b.VariantWord >> 12) & 0xF) == 3) {
        b.Descriptor.CounterCount = 12;
        b.Descriptor.TTLLineCount = 0;
    }
    b.FifoSeconds = 10;
    return ORBENTIX_OK;
}

// Identifies the card while CardInfoRead is clear and afterwards answers from the slot's record. A
// failed block read leaves the flag clear, so the next call tries again, and the caller keeps the
// default descriptor.
void GetCardInfo(int32_t slot, TCardDescriptor* descriptor) {
    if (descriptor == nullptr) return;
    *descriptor = DefaultDescriptor();
    driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot);
    if (adapter == nullptr) return;
    TBoard& board = *BoardAt(slot);
    if (!adapter->CardInfoRead) {
        uint8_t block[ConfigBlockSize];
        if (ReadConfigBlock(slot, block) != ORBENTIX_OK) return;
        // The type has to be known before ParseIdentityBlock, which looks up the row with it.
        board.CardType = CardTypeFromFrontendId(GetRegister(slot, FRONTEND_ID));
        const uint32_t v = GetRegister(slot, FPGA_VERSION);
        // Swaps the low three bytes and drops the top one: 0x00030201 becomes 0x00010203.
        board.FpgaVersion = (v & 0xFF) << 16 | (v & 0xFF00) | ((v >> 16) & 0xFF);
        board.HardwareOptions = GetRegister(slot, HW_OPTIONS);
        ParseIdentityBlock(block, &board.Descriptor, board.CardType);
        // Must come before DeriveCardFlags, which takes the counter count from this word.
        if (CardTypeRowOf(board.CardType).IsCounterCard) board.VariantWord = GetRegister(slot, VARIANT_ID);
        // A card pulled on the way closed the slot: what was read of it is no identity.
        if (DeriveCardFlags(slot) == ORBENTIX_OK && driver::IsCardOpen(slot)) adapter->CardInfoRead = true;
        if (board.HasCalibrationData) LoadCalibration(slot);
        if (board.Is24BitCard) {
            board.Pcm4220Adc0Setting = GetRegister(slot, PCM4220_ADC0);
            board.Pcm4220Adc1Setting = GetRegister(slot, PCM4220_ADC1);
        }
    }
    *descriptor = board.Descriptor;
}

// The record takes the value before the register does, so it holds the new setting even when the
// register write fails.
int32_t WritePcm4220Setting(int32_t slot, int32_t converter, uint32_t value) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (converter != 0 && converter != 1) return ORBENTIX_ERR_ARGUMENT;
    TBoard& board = *BoardAt(slot);
    (converter == 0 ? board.Pcm4220Adc0Setting : board.Pcm4220Adc1Setting) = value;
    const int32_t status = SetRegister(slot, converter == 0 ? PCM4220_ADC0 : PCM4220_ADC1, value);
    // SetRegister reports success as ORBENTIX_DONE, while callers here expect ORBENTIX_OK.
    return status == ORBENTIX_DONE ? ORBENTIX_OK : status;
}

// Copies the record as it stands and does not identify the card, so GetCardInfo has to run first
// after an open.
int32_t GetBoardInfo(int32_t slot, TBoardInfo* info) {
    const driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    if (info == nullptr) return ORBENTIX_ERR_ARGUMENT;
    const TBoard& b = *BoardAt(slot);
    *info = TBoardInfo{b.CardType,         b.FpgaVersion,        b.HardwareOptions,
                       b.BaseClock,        b.VariantWord,        b.AdcSampleBits,
                       b.Pcm4220Adc0Setting, b.Pcm4220Adc1Setting, b.IsAnalogOutputCard,
                       b.HasCalibrationData, b.IsCounterCard,     b.Is24BitCard,
                       b.HasInputPotis,    b.HasDualAdc,         b.FixedInputWiring,
                       adapter->HighSpeedFlag, adapter->ProtocolNumber, adapter->FirmwareVersion};
    return ORBENTIX_OK;
}

}  // namespace orbentix::card
