/*
 * Gives the commands their text conversion, status checks, input parsing and an open card held as
 * an object. Card texts and packed versions become printable strings; channel lists and numbers
 * typed by the user are checked before a command acts on them. Parsing and card errors leave as
 * TCliError with an exit code, while the option validators hand back a message as text. TOpenCard
 * opens its slot on construction, reads the descriptor and board data once, and closes the slot
 * when destroyed.
 */
#include "cli_common.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "commands.h"

namespace orbentix::cli {

std::string ShortString(const uint8_t* field, std::size_t size) {
    // The length byte is capped at the bytes that follow it, so a field of 8 bytes claiming 20
    // characters yields at most 7.
    const std::size_t length = field[0] < size - 1 ? field[0] : size - 1;
    std::string text;
    // The card's texts are Latin-1; what this program prints is UTF-8.
    for (std::size_t i = 1; i <= length && field[i] != 0; ++i) {
        const uint8_t c = field[i];
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            // Latin-1 codes from 0x80 up become two UTF-8 bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then
            // 0x80 | 0x29 = 0xA9.
            text += static_cast<char>(0xC0 | c >> 6);
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

std::string VersionText(uint32_t packed) {
    // 0x00020105 becomes "2.1.5"; bits above the major byte are dropped.
    return std::to_string(packed >> 16 & 0xFF) + "." + std::to_string(packed >> 8 & 0xFF) + "." +
           std::to_string(packed & 0xFF);
}

void Check(int32_t status, const std::string& what) {
    if (status == ORBENTIX_OK || status == ORBENTIX_DONE) return;
    throw TCliError(CardFailed, what + ": " + OrbentixStatusText(status) + " (--debug shows the card's dialogue)");
}

namespace {

bool ParseNumber(std::string_view text, int32_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "3x", " 3" and an empty item fail, as does a number too
    // large for 32 bits.
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::vector<int32_t> ParseChannelList(const std::string& text, int32_t limit, const std::string& option) {
    const auto bad = [&](const std::string& why) {
        return TCliError(UsageError, option + " \"" + text + "\": " + why + "; give channels 0.." +
                                         std::to_string(limit - 1) + " like 0-3,7");
    };
    // Tested first, because the other messages would otherwise offer the range 0..-1.
    if (limit <= 0) throw TCliError(UsageError, option + ": this card has no such channels");
    std::vector<int32_t> channels;
    std::string_view rest = text;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        const std::size_t dash = item.find('-');
        int32_t first = 0, last = 0;
        // Without a dash both calls parse the whole item, so "7" becomes the range 7..7. An item
        // starting with a dash has an empty first half and is refused.
        if (!ParseNumber(item.substr(0, dash), first) ||
            !ParseNumber(dash == std::string_view::npos ? item : item.substr(dash + 1), last))
            throw bad("not a channel list");
        if (first < 0 || last >= limit || first > last) throw bad("channel out of range or range reversed");
        // Bounds are checked before this loop, so a huge range cannot fill memory. Duplicates
        // stay: "1,1" yields channel 1 twice.
        for (int32_t c = first; c <= last; ++c) channels.push_back(c);
        if (comma == std::string_view::npos) break;
        // After a trailing comma the rest is empty, and the next pass rejects it as an item.
        rest.remove_prefix(comma + 1);
    }
    return channels;
}

TOpenCard::TOpenCard(int32_t slot) : slot_(slot) {
    if (slot < 0 || slot >= ORBENTIX_SLOT_COUNT)
        throw TCliError(UsageError, "slot " + std::to_string(slot) + " does not exist: slots are 0.." +
                                        std::to_string(ORBENTIX_SLOT_COUNT - 1));
    if (OpenCard(slot) != ORBENTIX_DONE)
        throw TCliError(CardFailed, "no card in slot " + std::to_string(slot) +
                                        " (orbentix list shows the cards; --debug tells why it did not open)");
    GetCardInfo(slot, &descriptor_);
    if (GetBoardInfo(slot, &board_) != ORBENTIX_OK) {
        // The destructor does not run for an object whose constructor throws, so the slot is
        // closed by hand here.
        CloseCard(slot);
        throw TCliError(CardFailed, "the card in slot " + std::to_string(slot) + " does not answer (--debug tells more)");
    }
}

std::unique_ptr<TOpenCard> TOpenCard::TryOpen(int32_t slot) {
    // Only a failed open gives nullptr. A card that opens but does not answer still throws from
    // the constructor below.
    if (OpenCard(slot) != ORBENTIX_DONE) return nullptr;
    CloseCard(slot);  // opened again with the checks every command makes
    return std::make_unique<TOpenCard>(slot);
}

TOpenCard::~TOpenCard() { CloseCard(slot_); }

void TOpenCard::RequireKnownType() const {
    if (!KnownType())
        throw TCliError(CardFailed, "the card in slot " + std::to_string(slot_) + " is of front-end type " +
                                        std::to_string(board_.CardType) +
                                        ", which this program cannot place: it knows none of its channels");
}

std::string CardSourceText() {
    return UsesSimulatedCards() == 1
               ? "simulated cards (no hardware; --sim-cards or ORBENTIX_SIM_CARDS chooses them)"
               : "cards on the card's driver";
}

namespace {

// Empty when `text` is a finite number that `within` accepts, else why not.
template <typename Within>
std::string CheckNumber(const std::string& text, Within within, const std::string& wanted) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also accepts "inf" and "nan"; infinity would pass a plain "above 0" test, so
    // finiteness is checked separately.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
        !within(value))
        return "\"" + text + "\" is not " + wanted;
    return {};
}

std::string Short(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

CLI::Validator NumberIn(double low, double high) {
    const std::string wanted = "a number from " + Short(low) + " to " + Short(high);
    // The lambda holds its limits and text by value because the validator outlives this call.
    // CLI11 takes an empty result as acceptance.
    return CLI::Validator(
        [low, high, wanted](std::string& text) {
            return CheckNumber(text, [&](double v) { return v >= low && v <= high; }, wanted);
        },
        "NUMBER in [" + Short(low) + ", " + Short(high) + "]");
}

CLI::Validator PositiveNumber() {
    return CLI::Validator(
        [](std::string& text) { return CheckNumber(text, [](double v) { return v > 0; }, "a number above 0"); },
        "POSITIVE");
}

}  // namespace orbentix::cli
