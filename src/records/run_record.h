#pragma once
// What one run leaves behind: a self-test, a calibration or a stream recording of one card, with
// its steps, a calibration's as-found and as-left values and EEPROM bytes, a recording's file.
// The same record in every store, in the JSON export and on the certificate.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbentix::records {

enum class TRunKind { SelfTest, Calibration, StreamRecording };
enum class TOutcome { Pass, Fail, Error, Aborted };
enum class TStepOutcome { Pass, Fail, Skip };

// The texts the stores and the export keep: "self-test", "PASS", ...
std::string_view KindText(TRunKind kind);
std::string_view OutcomeText(TOutcome outcome);
std::string_view StepOutcomeText(TStepOutcome outcome);
// The value of a text; nothing for a text that names none.
std::optional<TRunKind> KindFromText(std::string_view text);
std::optional<TOutcome> OutcomeFromText(std::string_view text);
std::optional<TStepOutcome> StepOutcomeFromText(std::string_view text);

// One check of a run: what was measured (a number with its unit where there is one, and always
// as said) against its limits.
struct TStep {
    std::string Name;
    std::optional<double> Value;
    std::string Text;
    std::string Unit;
    std::optional<double> Low, High;
    TStepOutcome Outcome = TStepOutcome::Pass;
};

// A value a calibration set: what the card held before (as found) and after (as left).
struct TCalibrationValue {
    std::string Name;
    std::string Unit;
    double AsFound = 0.0;
    double AsLeft = 0.0;
    std::optional<double> Low, High;
};
// Whether a value lies within its limits (a missing limit holds any value).
bool WithinLimits(double value, const std::optional<double>& low, const std::optional<double>& high);

// EEPROM bytes from Address that a Save changed, as they were before and after it.
struct TEepromArea {
    uint32_t Address = 0;
    std::vector<uint8_t> Before, After;
};

// The file a stream recording wrote.
struct TRecordingFile {
    std::string Path;
    int64_t Scans = 0;
    bool Complete = false;
};

struct TRunRecord {
    std::string Id;  // unique across stations (a random UUID)
    TRunKind Kind = TRunKind::SelfTest;
    std::string Serial;
    std::optional<int32_t> FrontEndType;
    std::string Firmware;
    std::string ProgramVersion;
    std::string Station;
    std::string Operator;
    std::string StartedUtc, EndedUtc;  // ISO 8601, "2026-12-18T04:30:12.345Z"
    TOutcome Outcome = TOutcome::Pass;
    std::string Reason;
    std::vector<TStep> Steps;
    std::vector<TCalibrationValue> Calibration;
    std::vector<TEepromArea> EepromAreas;
    std::optional<TRecordingFile> Recording;
};

// A new run's id: a random (version 4) UUID.
std::string NewRunId();
// The time now as the records keep it.
std::string UtcNow();

// Bytes as lower-case hex and back; nothing for a text that is not hex.
std::string HexOf(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> BytesOfHex(std::string_view hex);

}  // namespace orbentix::records
