/*
 * Turns the text of a fault list into fault records and folds these into what one card suffers.
 * Parsing is all or nothing: the list is cut at its commas, each item is checked for name, card
 * and value ranges, and the first bad item empties the result and gives back a message. Folding
 * does no checks of its own and relies on the ranges the parser enforced, so records made by hand
 * must keep them too. Nothing is stored between calls.
 */
#include "sim/sim_faults.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace orbentix::sim {

namespace {

constexpr std::string_view Syntax =
    "faults are [CARD/]NAME[=VALUE] separated by commas, CARD the card's place in the list from 0, "
    "NAME one of ttl-stuck=LINE:LEVEL (line 0..7, level 0 or 1), ao-offset=CHANNEL:VOLTS (channel "
    "0..15, volts -20..+20), uart-dead, stream-drop=N or unplug-after=N (N from 1), e.g. "
    "\"0/ttl-stuck=3:0, ao-offset=1:+0.5\"";
constexpr double MaxOffsetVolts = 20.0;

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A whole number in min..max, digits only.
std::optional<uint32_t> Whole(std::string_view text, uint32_t min, uint32_t max) {
    // from_chars takes no sign or leading blank for an unsigned type and reports overflow as an
    // error. The check of `end` refuses trailing text, so "3x" is no 3.
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

// A signed decimal without exponent ("-0.25", "+1.5", "2").
std::optional<double> Volts(std::string_view text) {
    // from_chars refuses a leading '+', so one is removed here. The look at the next character
    // keeps "+-1" from passing as -1.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // from_chars also reads "inf" and "nan". NaN compares false with the limit, so the range check
    // alone would let it through.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
        std::fabs(value) > MaxOffsetVolts)
        return std::nullopt;
    return value;
}

// The two numbers of "A:B".
bool Pair(std::string_view value, std::string_view& first, std::string_view& second) {
    // Splits at the first colon; a second one, as in "3:0:1", stays in `second`, where the number
    // parser refuses it.
    const auto colon = value.find(':');
    if (colon == std::string_view::npos) return false;
    first = value.substr(0, colon);
    second = value.substr(colon + 1);
    return true;
}

// What is wrong with one item, or nothing (the fault then in `fault`).
std::optional<std::string> ParseItem(std::string_view item, SimFault& fault) {
    fault = SimFault{};
    if (const auto slash = item.find('/'); slash != std::string_view::npos) {
        // The upper limit keeps the cast to int from going negative, which would mean every card.
        const auto card = Whole(item.substr(0, slash), 0, std::numeric_limits<int>::max());
        if (!card) return "has no card number before its '/'";
        fault.card = static_cast<int>(*card);
        item.remove_prefix(slash + 1);
    }
    const auto equals = item.find('=');
    // Without '=' the npos length takes the whole item. Blanks inside an item are not trimmed, so
    // "uart-dead =1" names no fault.
    const std::string_view name = item.substr(0, equals);
    const std::optional<std::string_view> value =
        equals == std::string_view::npos ? std::nullopt : std::optional(item.substr(equals + 1));
    if (name == "uart-dead") {
        fault.kind = SimFaultKind::UartDead;
        // "uart-dead=" is refused as well: its value is empty but present.
        if (value) return "takes no value";
        return std::nullopt;
    }
    if (name == "ttl-stuck" || name == "ao-offset") {
        const bool ttl = name == "ttl-stuck";
        fault.kind = ttl ? SimFaultKind::TtlStuck : SimFaultKind::AoOffset;
        std::string_view first, second;
        if (!value || !Pair(*value, first, second))
            return ttl ? "needs LINE:LEVEL" : "needs CHANNEL:VOLTS";
        // These limits keep the bit shift and the array index in FaultsOfCard in range.
        const auto number = Whole(first, 0, ttl ? 7 : 15);
        if (!number) return ttl ? "names no line 0..7" : "names no channel 0..15";
        fault.number = *number;
        if (ttl) {
            const auto level = Whole(second, 0, 1);
            if (!level) return "names no level 0 or 1";
            fault.value = *level;
        } else {
            const auto volts = Volts(second);
            if (!volts) return "names no volts -20..+20";
            fault.value = *volts;
        }
        return std::nullopt;
    }
    if (name == "stream-drop" || name == "unplug-after") {
        fault.kind = name == "stream-drop" ? SimFaultKind::StreamDrop : SimFaultKind::UnplugAfter;
        // N = 0 is refused because CardFaults uses 0 for a fault that is off.
        const auto count = value ? Whole(*value, 1, std::numeric_limits<uint32_t>::max()) : std::nullopt;
        if (!count) return "needs a whole number N from 1";
        fault.number = *count;
        return std::nullopt;
    }
    return "names no fault";
}

}  // namespace

std::optional<std::string> ParseSimFaults(std::string_view text, std::vector<SimFault>& faults) {
    faults.clear();
    text = Trimmed(text);
    if (text.empty()) return std::nullopt;
    for (;;) {
        const auto comma = text.find(',');
        const std::string_view item = Trimmed(text.substr(0, comma));
        SimFault fault;
        // Stands when the item is empty, which includes the one after a trailing comma:
        // "uart-dead," fails on its second round.
        std::optional<std::string> problem = "an item is empty";
        if (!item.empty()) {
            problem = ParseItem(item, fault);
            if (problem) problem = "item \"" + std::string(item) + "\" " + *problem;
        }
        if (problem) {
            // Drops the good items before the bad one too, so a caller never gets half a list.
            faults.clear();
            return *problem + "; " + std::string(Syntax);
        }
        faults.push_back(fault);
        if (comma == std::string_view::npos) return std::nullopt;
        text.remove_prefix(comma + 1);
    }
}

CardFaults FaultsOfCard(const std::vector<SimFault>& faults, int card) {
    CardFaults folded;
    for (const SimFault& fault : faults) {
        // List order decides, not how specific an item is: in "0/ao-offset=1:0.5, ao-offset=1:2"
        // card 0 ends with 2 volts.
        if (fault.card >= 0 && fault.card != card) continue;
        switch (fault.kind) {
            case SimFaultKind::TtlStuck: {
                const auto bit = static_cast<uint8_t>(1u << fault.number);
                folded.ttlStuckLines |= bit;
                folded.ttlStuckLevels = static_cast<uint8_t>(
                    fault.value != 0.0 ? folded.ttlStuckLevels | bit : folded.ttlStuckLevels & ~bit);
                break;
            }
            case SimFaultKind::AoOffset: folded.aoOffsets[fault.number] = fault.value; break;
            case SimFaultKind::UartDead: folded.uartDead = true; break;
            case SimFaultKind::StreamDrop: folded.streamDropEvery = fault.number; break;
            case SimFaultKind::UnplugAfter: folded.unplugAfter = fault.number; break;
        }
    }
    return folded;
}

}  // namespace orbentix::sim
