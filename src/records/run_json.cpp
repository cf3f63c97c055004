/*
 * Turns a TRunRecord into one JSON object for use outside the database. RunJson builds the lists
 * of steps, calibration values and EEPROM areas first and then moves them into the result, whose
 * keys keep the order written here because ordered_json preserves insertion order. It reads only
 * the record it is given.
 */
#include "records/run_json.h"

namespace orbentix::records {

namespace {

using nlohmann::ordered_json;

// A missing value becomes an explicit null, so the key is still there and a reader can tell it
// from 0.
template <typename T>
ordered_json OrNull(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json();
}

// Calibration values carry no outcome of their own, so it is worked out from the limits, once for
// the value found and once for the value left.
std::string_view LimitsOutcome(double value, const std::optional<double>& low, const std::optional<double>& high) {
    return WithinLimits(value, low, high) ? "PASS" : "FAIL";
}

}  // namespace

ordered_json RunJson(const TRunRecord& run) {
    // Made as an array from the start: a run without steps then gives [] and not null.
    ordered_json steps = ordered_json::array();
    for (const TStep& s : run.Steps)
        steps.push_back({{"name", s.Name},
                         {"value", OrNull(s.Value)},
                         {"text", s.Text},
                         {"unit", s.Unit},
                         {"low_limit", OrNull(s.Low)},
                         {"high_limit", OrNull(s.High)},
                         {"outcome", StepOutcomeText(s.Outcome)}});
    ordered_json values = ordered_json::array();
    for (const TCalibrationValue& v : run.Calibration)
        values.push_back({{"name", v.Name},
                          {"unit", v.Unit},
                          {"as_found", v.AsFound},
                          {"as_left", v.AsLeft},
                          {"low_limit", OrNull(v.Low)},
                          {"high_limit", OrNull(v.High)},
                          {"as_found_outcome", LimitsOutcome(v.AsFound, v.Low, v.High)},
                          {"as_left_outcome", LimitsOutcome(v.AsLeft, v.Low, v.High)}});
    ordered_json areas = ordered_json::array();
    for (const TEepromArea& a : run.EepromAreas)
        areas.push_back({{"address", a.Address}, {"before", HexOf(a.Before)}, {"after", HexOf(a.After)}});
    ordered_json recording;  // null unless the run wrote a file
    if (run.Recording)
        recording = {{"path", run.Recording->Path},
                     {"scans", run.Recording->Scans},
                     {"complete", run.Recording->Complete}};

    // The same keys appear for each run, whatever its kind; parts it lacks are empty lists or
    // null.
    return {{"format", RunJsonFormat},
            {"format_version", RunJsonFormatVersion},
            {"id", run.Id},
            {"kind", KindText(run.Kind)},
            {"card",
             {{"serial", run.Serial}, {"front_end_type", OrNull(run.FrontEndType)}, {"firmware", run.Firmware}}},
            {"program_version", run.ProgramVersion},
            {"station", run.Station},
            {"operator", run.Operator},
            {"started_utc", run.StartedUtc},
            {"ended_utc", run.EndedUtc},
            {"outcome", OutcomeText(run.Outcome)},
            {"reason", run.Reason},
            {"steps", std::move(steps)},
            {"calibration_values", std::move(values)},
            {"eeprom_areas", std::move(areas)},
            {"recording", std::move(recording)}};
}

}  // namespace orbentix::records
