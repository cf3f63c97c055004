// Identification of the card in a slot: the descriptor from the configuration block, the card
// type from its front-end register, and the flags the rest of the library branches on.

#include "card/card_identity.h"

#include <array>
#include <cstring>

#include "card/board.h"
#include "card/register_map.h"
#include "driver/command_exchange.h"
#include "level1/level1.h"

using namespace orbentix;
using namespace orbentix::card;

namespace {

// Identity fields of the configuration block.
constexpr std::size_t CardNameAt = 257, SerialAt = 289, Identity1At = 309, Identity2At = 341;
constexpr std::size_t Date1At = 351, Date2At = 353, YearAt = 355, DacChipAt = 359;

struct CardTypeRow {
    uint8_t ad[2];  // channels, sample bytes
    uint16_t adRate;
    uint8_t da[2];
    uint16_t daRate;
    uint8_t ttl;
    uint8_t ct[2];
    uint16_t ctClock;
    uint8_t adcKind;
    const char* dacName;  // replaces the chip name; "" empties it; nullptr keeps it
};

constexpr CardTypeRow NoCard{{0, 0}, 0, {0, 0}, 0, 0, {0, 0}, 0, 0, nullptr};

CardTypeRow RowFor(int32_t cardType) {
    switch (cardType) {
        case 1: case 2: return {{16, 2}, 250, {4, 2}, 10, 16, {2, 4}, 10000, 0, nullptr};
        case 3: return {{8, 2}, 250, {0, 0}, 0, 8, {1, 4}, 10000, 0, nullptr};
        case 4: return {{0, 0}, 100, {8, 2}, 100, 0, {0, 0}, 0, 0, nullptr};
        case 5: return {{0, 0}, 100, {16, 2}, 100, 0, {0, 0}, 0, 0, nullptr};
        case 6: return {{12, 2}, 225, {4, 2}, 10, 16, {2, 4}, 10000, 1, "AD5764"};
        case 7: return {{2, 2}, 3000, {4, 2}, 10, 16, {2, 4}, 10000, 2, "AD5764"};
        case 8: return {{6, 2}, 225, {0, 0}, 0, 8, {1, 4}, 10000, 1, "AD5764"};
        case 9: return {{0, 0}, 100, {0, 0}, 0, 16, {8, 4}, 10000, 0, ""};
        case 10: return {{16, 2}, 250, {4, 2}, 10, 48, {2, 4}, 10000, 0, nullptr};
        case 12: return {{12, 2}, 225, {4, 2}, 400, 16, {2, 4}, 10000, 1, "AD5764"};
        case 13: return {{2, 2}, 3000, {4, 2}, 400, 16, {2, 4}, 10000, 2, "AD5764"};
        case 14: return {{12, 2}, 225, {4, 2}, 10, 48, {2, 4}, 10000, 1, "AD5764"};
        case 15: return {{4, 3}, 216, {2, 3}, 400, 0, {2, 4}, 10000, 3, "PCM1798"};
        case 16: return {{8, 2}, 1000, {0, 0}, 0, 8, {1, 4}, 10000, 4, nullptr};
        case 17: return {{16, 2}, 2000, {4, 2}, 10, 16, {2, 4}, 10000, 4, nullptr};
        default: return NoCard;
    }
}

bool IsOneOf(int32_t cardType, std::initializer_list<int32_t> types) {
    for (int32_t t : types)
        if (t == cardType) return true;
    return false;
}

// Trailing blanks end the card name: a NUL goes right after its last other character, inside
// the field; the length byte stays.
void CutTrailingBlanks(uint8_t (&name)[33]) {
    std::size_t last = 0;  // 1-based position of the last non-blank character, 0 for none
    for (std::size_t i = 1; i <= name[0] && i <= 32; ++i)
        if (name[i] != ' ') last = i;
    if (last < 32) name[last + 1] = 0;
}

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

int32_t CardTypeFromFrontendId(uint32_t frontendId) {
    for (int shifts = 0; shifts < 3 && (frontendId & 0xFF) == 0; ++shifts) frontendId >>= 8;
    return static_cast<int32_t>(frontendId & 0xFF);
}

}  // namespace orbentix::card

extern "C" {

bool ParseIdentityBlock(const uint8_t* configBlock, TCardDescriptor* descriptor, int32_t cardType) {
    if (configBlock == nullptr || descriptor == nullptr) return false;
    std::array<uint8_t, ConfigBlockSize> block;  // worked on as a copy
    std::memcpy(block.data(), configBlock, block.size());
    TCardDescriptor& d = *descriptor;
    d = TCardDescriptor{};

    StoreShortString(d.CardName, CopyBoundedText(&block[CardNameAt], 32));
    CutTrailingBlanks(d.CardName);
    std::memcpy(d.ModelName, d.CardName, sizeof d.ModelName);
    StoreShortString(d.SerialNumber, CopyBoundedText(&block[SerialAt], 20));
    StoreShortString(d.IdentityText1, CopyBoundedText(&block[Identity1At], 32));
    StoreShortString(d.IdentityText2, CopyBoundedText(&block[Identity2At], 10));
    StoreShortString(d.DatePart1, CopyBoundedText(&block[Date1At], 2));
    StoreShortString(d.DatePart2, CopyBoundedText(&block[Date2At], 2));
    if (block[YearAt] != '1' && block[YearAt] != '2') {  // a two-digit year
        block[YearAt + 2] = block[YearAt];
        block[YearAt + 3] = block[YearAt + 1];
        block[YearAt] = block[YearAt + 2] == '9' ? '1' : '2';
        block[YearAt + 1] = block[YearAt + 2] == '9' ? '9' : '0';
    }
    StoreShortString(d.DateYear, CopyBoundedText(&block[YearAt], 4));

    const std::string chip = UpperCase(CopyBoundedText(&block[DacChipAt], 10));
    StoreShortString(d.DacChipName, chip);
    d.DacKind = 0;
    const char* kinds[] = {"BB7713", "BB7734", "AD5764", "BB8718", "BB8734", "PCM1798"};
    for (uint8_t kind = 0; kind < 6; ++kind)
        if (chip.find(kinds[kind]) != std::string::npos) d.DacKind = kind;

    const CardTypeRow row = RowFor(cardType);
    d.ADChannelCount = row.ad[0];
    d.ADSampleBytes = row.ad[1];
    d.ADRateKHz = row.adRate;
    d.DAChannelCount = row.da[0];
    d.DASampleBytes = row.da[1];
    d.DARateKHz = row.daRate;
    d.TTLLineCount = row.ttl;
    d.CounterCount = row.ct[0];
    d.CounterBytes = row.ct[1];
    d.CounterClockKHz = row.ctClock;
    d.AdcKind = row.adcKind;
    if (row.dacName != nullptr) {
        std::memset(d.DacChipName, 0, sizeof d.DacChipName);
        StoreShortString(d.DacChipName, row.dacName);
    }
    if (cardType == 17) d.DacKind = 4;
    return true;
}

int32_t DeriveCardFlags(int32_t slot) {
    TBoard* board = BoardAt(slot);
    if (board == nullptr) return -2;
    TBoard& b = *board;
    const int32_t t = b.CardType;
    b.IsAnalogOutputCard = IsOneOf(t, {4, 5});
    b.HasCalibrationData = IsOneOf(t, {6, 7, 8, 12, 13, 14});
    b.IsCounterCard = t == 9;
    b.Is24BitCard = t == 15;
    b.HasInputPotis = IsOneOf(t, {6, 7, 8, 12, 13, 16, 17});
    b.HasDualAdc = b.FixedInputWiring = IsOneOf(t, {16, 17});

    switch ((b.HardwareOptions >> 13) & 7) {
        case 1: b.AdcSampleBits = 8; break;
        case 2: b.AdcSampleBits = 16; break;
        case 3: b.AdcSampleBits = 24; break;
        default: b.AdcSampleBits = 32; break;
    }
    b.BaseClock = (b.HardwareOptions & 0x300) == 0 ? 10000000 : 80000000;
    if (b.IsCounterCard && ((b.VariantWord >> 12) & 0xF) == 3) {
        b.Descriptor.CounterCount = 12;
        b.Descriptor.TTLLineCount = 0;
    }
    b.FifoSeconds = 10;
    return 0;
}

void GetCardInfo(int32_t slot, TCardDescriptor* descriptor) {
    if (descriptor == nullptr) return;
    *descriptor = DefaultDescriptor();
    driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot);
    if (adapter == nullptr) return;
    TBoard& board = *BoardAt(slot);
    if (!adapter->CardInfoRead) {
        uint8_t block[ConfigBlockSize];
        if (ReadConfigBlock(slot, block) != 0) return;
        board.CardType = CardTypeFromFrontendId(GetRegister(slot, FRONTEND_ID));
        const uint32_t v = GetRegister(slot, FPGA_VERSION);
        board.FpgaVersion = (v & 0xFF) << 16 | (v & 0xFF00) | ((v >> 16) & 0xFF);
        board.HardwareOptions = GetRegister(slot, HW_OPTIONS);
        ParseIdentityBlock(block, &board.Descriptor, board.CardType);
        if (board.CardType == 9) board.VariantWord = GetRegister(slot, VARIANT_ID);
        if (DeriveCardFlags(slot) == 0) adapter->CardInfoRead = true;
        if (board.HasCalibrationData) LoadCalibration(slot);
        if (board.Is24BitCard) {
            board.Pcm4220Adc0Setting = GetRegister(slot, PCM4220_ADC0);
            board.Pcm4220Adc1Setting = GetRegister(slot, PCM4220_ADC1);
        }
    }
    *descriptor = board.Descriptor;
}

int32_t GetBoardInfo(int32_t slot, TBoardInfo* info) {
    const TBoard* board = BoardAt(slot);
    if (!IsCardOpen(slot)) return -1;
    if (info == nullptr) return -2;
    const TBoard& b = *board;
    *info = TBoardInfo{b.CardType,         b.FpgaVersion,        b.HardwareOptions,
                       b.BaseClock,        b.VariantWord,        b.AdcSampleBits,
                       b.Pcm4220Adc0Setting, b.Pcm4220Adc1Setting, b.IsAnalogOutputCard,
                       b.HasCalibrationData, b.IsCounterCard,     b.Is24BitCard,
                       b.HasInputPotis,    b.HasDualAdc,         b.FixedInputWiring};
    return 0;
}

}  // extern "C"
