// Fuzzes the configuration-block parser with arbitrary blocks and card types.
//
// Input: byte 0 is the card type (0..255), the rest is the 432-byte block, cut or padded with
// zeros. The block lives in a heap buffer of exactly its size so AddressSanitizer sees any read
// past it; the descriptor sits between two canary regions so a write past any of its fields
// shows up even where it would only land in the neighbouring field or in padding.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "level1/level1.h"

namespace {

constexpr std::size_t BlockSize = ORBENTIX_CONFIG_BLOCK_SIZE;
constexpr std::size_t GuardSize = 64;
constexpr uint8_t Canary = 0xA5;

struct GuardedDescriptor {
    alignas(TCardDescriptor) uint8_t bytes[GuardSize + sizeof(TCardDescriptor) + GuardSize];

    // Fills guards and descriptor alike, so a stale descriptor byte is just as visible as a
    // stray write.
    TCardDescriptor* Prepare(uint8_t fill) {
        std::memset(bytes, Canary, GuardSize);
        std::memset(bytes + GuardSize, fill, sizeof(TCardDescriptor));
        std::memset(bytes + GuardSize + sizeof(TCardDescriptor), Canary, GuardSize);
        return std::launder(reinterpret_cast<TCardDescriptor*>(bytes + GuardSize));
    }

    bool GuardsIntact() const {
        for (std::size_t i = 0; i < GuardSize; ++i)
            if (bytes[i] != Canary || bytes[GuardSize + sizeof(TCardDescriptor) + i] != Canary) return false;
        return true;
    }
};

template <std::size_t N>
bool LengthFits(const uint8_t (&field)[N]) {
    return field[0] <= N - 1;
}

bool ShortStringsFit(const TCardDescriptor& d) {
    return LengthFits(d.ModelName) && LengthFits(d.MakerName) && LengthFits(d.VendorName) &&
           LengthFits(d.CardName) && LengthFits(d.SerialNumber) && LengthFits(d.IdentityText1) &&
           LengthFits(d.IdentityText2) && LengthFits(d.DatePart1) && LengthFits(d.DatePart2) &&
           LengthFits(d.DateYear) && LengthFits(d.DacChipName);
}

template <std::size_t N>
bool SameField(const uint8_t (&a)[N], const uint8_t (&b)[N]) {
    return std::memcmp(a, b, N) == 0;
}

// Field by field: the struct has padding, which the parser need not keep equal.
bool SameDescriptor(const TCardDescriptor& a, const TCardDescriptor& b) {
    return a.ADChannelCount == b.ADChannelCount && a.ADSampleBytes == b.ADSampleBytes &&
           a.ADRateKHz == b.ADRateKHz && a.DAChannelCount == b.DAChannelCount &&
           a.DASampleBytes == b.DASampleBytes && a.DARateKHz == b.DARateKHz &&
           a.TTLLineCount == b.TTLLineCount && a.SpareCounterCount == b.SpareCounterCount &&
           a.CounterCount == b.CounterCount && a.CounterBytes == b.CounterBytes &&
           a.CounterClockKHz == b.CounterClockKHz && SameField(a.ModelName, b.ModelName) &&
           SameField(a.MakerName, b.MakerName) && SameField(a.VendorName, b.VendorName) &&
           SameField(a.CardName, b.CardName) && SameField(a.SerialNumber, b.SerialNumber) &&
           SameField(a.IdentityText1, b.IdentityText1) && SameField(a.IdentityText2, b.IdentityText2) &&
           SameField(a.DatePart1, b.DatePart1) && SameField(a.DatePart2, b.DatePart2) &&
           SameField(a.DateYear, b.DateYear) && a.SoftwareExtensions == b.SoftwareExtensions &&
           a.HardwareExtensions == b.HardwareExtensions && a.AdcKind == b.AdcKind &&
           SameField(a.DacChipName, b.DacChipName) && a.DacKind == b.DacKind;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return -1;  // no card type: not worth keeping in the corpus
    const int32_t cardType = data[0];
    const std::size_t blockBytes = size - 1 < BlockSize ? size - 1 : BlockSize;
    const auto block = std::make_unique<uint8_t[]>(BlockSize);  // zero-filled
    std::memcpy(block.get(), data + 1, blockBytes);

    // Twice, over descriptors that start out all-zero and all-ones: the result must come from
    // the block and the card type alone, never from what the caller's descriptor held before.
    GuardedDescriptor first, second;
    TCardDescriptor* a = first.Prepare(0x00);
    TCardDescriptor* b = second.Prepare(0xFF);
    if (!ParseIdentityBlock(block.get(), a, cardType)) __builtin_trap();
    if (!ParseIdentityBlock(block.get(), b, cardType)) __builtin_trap();

    if (!first.GuardsIntact() || !second.GuardsIntact()) __builtin_trap();
    if (!ShortStringsFit(*a)) __builtin_trap();
    if (a->DacKind > 5 || a->AdcKind > 4) __builtin_trap();
    if (!SameDescriptor(*a, *b)) __builtin_trap();
    return 0;
}
