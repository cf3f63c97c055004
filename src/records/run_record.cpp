/*
 * Turns the values of a run record into the texts that are kept and back again, and makes a new
 * run's id and time stamps. Each enum has one table of texts that serves both directions, so
 * writing and reading cannot drift apart. Text that cannot be read comes back as an empty
 * optional, while an enum value outside its table throws. Only the id generator keeps state
 * between calls, one for each thread.
 */
#include "records/run_record.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

namespace orbentix::records {

namespace {

// Indexed by the enum's number, so the order must be that of the enumerators in the header:
// TRunKind::Calibration is 1 and gives "calibration". The same holds for the two tables below.
constexpr std::array<std::string_view, 3> KindTexts = {"self-test", "calibration", "stream recording"};
constexpr std::array<std::string_view, 4> OutcomeTexts = {"PASS", "FAIL", "ERROR", "ABORTED"};
constexpr std::array<std::string_view, 3> StepOutcomeTexts = {"PASS", "FAIL", "SKIP"};

template <typename T, std::size_t N>
std::optional<T> FromText(const std::array<std::string_view, N>& texts, std::string_view text) {
    // The match is exact, case included: "FAIL" is found at index 1 and becomes TOutcome::Fail,
    // "fail" gives nothing.
    for (std::size_t i = 0; i < N; ++i)
        if (texts[i] == text) return static_cast<T>(i);
    return std::nullopt;
}

}  // namespace

std::string_view KindText(TRunKind kind) { return KindTexts.at(static_cast<std::size_t>(kind)); }
std::string_view OutcomeText(TOutcome outcome) { return OutcomeTexts.at(static_cast<std::size_t>(outcome)); }
std::string_view StepOutcomeText(TStepOutcome outcome) {
    return StepOutcomeTexts.at(static_cast<std::size_t>(outcome));
}
std::optional<TRunKind> KindFromText(std::string_view text) { return FromText<TRunKind>(KindTexts, text); }
std::optional<TOutcome> OutcomeFromText(std::string_view text) { return FromText<TOutcome>(OutcomeTexts, text); }
std::optional<TStepOutcome> StepOutcomeFromText(std::string_view text) {
    return FromText<TStepOutcome>(StepOutcomeTexts, text);
}

bool WithinLimits(double value, const std::optional<double>& low, const std::optional<double>& high) {
    // Both limits are inclusive. A NaN fails against a limit that is set, since its comparisons
    // are false, but passes when neither is set.
    return (!low || value >= *low) && (!high || value <= *high);
}

std::string NewRunId() {
    // Two 64-bit draws from a generator seeded by the system's entropy: ids made on many
    // stations at the same moment do not meet.
    static thread_local std::mt19937_64 generator = [] {
        // Runs once per thread; no generator is shared, so drawing an id needs no lock.
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    std::array<uint8_t, 16> bytes;
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const uint64_t word = generator();
        for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const std::string hex = HexOf({bytes.begin(), bytes.end()});
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string UtcNow() {
    using namespace std::chrono;
    // Seconds and milliseconds both come from this one reading; two readings could fall on either
    // side of a second.
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0. The fixed widths make texts of four-digit years
    // sort by time.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(milliseconds));
    return text;
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const uint8_t byte : bytes) {
        hex.push_back(Digits[byte >> 4]);
        hex.push_back(Digits[byte & 0x0F]);
    }
    return hex;
}

std::optional<std::vector<uint8_t>> BytesOfHex(std::string_view hex) {
    // An odd length cannot be whole bytes. An empty text is valid and gives an empty vector, not
    // nothing.
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = digit(hex[2 * i]), low = digit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // "4F" gives high 4 and low 15, so 4 << 4 | 15 = 79, the byte 0x4F.
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return bytes;
}

}  // namespace orbentix::records
