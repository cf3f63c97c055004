#pragma once
// Card identification from the configuration block and the identity registers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "types/level1_types.h"

namespace orbentix::card {

inline constexpr std::size_t ConfigBlockSize = 432;

// The D/A chip names by kind (ORBENTIX_DAC_...): the descriptor's DacKind is the index of the
// name found in the card's stored chip name.
inline constexpr std::string_view DacChipNames[] = {"BB7713", "BB7734", "AD5764", "BB8718", "BB8734", "PCM1798"};

// The characters of a fixed-width field up to its first NUL, at most `maximum` of them.
std::string CopyBoundedText(const uint8_t* bytes, std::size_t maximum);

// Stores a text as a short string of capacity `maximum`: length byte, then the characters.
template <std::size_t N>
void StoreShortString(uint8_t (&field)[N], const std::string& text) {
    static_assert(N >= 2);
    const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    field[0] = static_cast<uint8_t>(length);
    for (std::size_t i = 0; i < length; ++i) field[1 + i] = static_cast<uint8_t>(text[i]);
}

// The visible text of a short string: up to its length, or to a NUL inside it.
template <std::size_t N>
std::string ShortStringText(const uint8_t (&field)[N]) {
    const std::size_t length = field[0] < N - 1 ? field[0] : N - 1;
    std::string text;
    for (std::size_t i = 1; i <= length && field[i] != 0; ++i) text.push_back(static_cast<char>(field[i]));
    return text;
}

// Front-end type from the FRONTEND_ID register: its lowest nonzero byte.
int32_t CardTypeFromFrontendId(uint32_t frontendId);

// The card's descriptor; identifies the card at the first call after an open.
void GetCardInfo(int32_t slot, TCardDescriptor* descriptor);
bool ParseIdentityBlock(const uint8_t* configBlock, TCardDescriptor* descriptor, int32_t cardType);
int32_t DeriveCardFlags(int32_t slot);
int32_t GetBoardInfo(int32_t slot, TBoardInfo* info);
// A PCM4220 converter's mode word (converter 0 or 1): written to its register and kept as the
// setting a stream start builds on.
int32_t WritePcm4220Setting(int32_t slot, int32_t converter, uint32_t value);

}  // namespace orbentix::card
