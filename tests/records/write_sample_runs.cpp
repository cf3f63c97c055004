// Writes a fixed set of sample runs through the record store into the SQLite file or PostgreSQL
// database given, and prints them as the JSON export has them, with the store's own list and the
// line's statistics over them: the Python package's tests read the same database and must agree.
//   write_sample_runs FILE|postgresql://...
// The runs hold the awkward values: a serial that is SQL, a non-ASCII operator, missing values
// and limits, an empty run, a scan count beyond a double's 53 bits.

#include <exception>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "records/record_store.h"

namespace {

using namespace orbentix::records;
using nlohmann::ordered_json;

ordered_json Number(const std::optional<double>& value) { return value ? ordered_json(*value) : ordered_json(nullptr); }

// The export of one run, written by hand after the documented format.
ordered_json ExportOf(const TRunRecord& run) {
    ordered_json steps = ordered_json::array();
    for (const TStep& s : run.Steps)
        steps.push_back({{"name", s.Name}, {"value", Number(s.Value)}, {"text", s.Text}, {"unit", s.Unit},
                         {"low_limit", Number(s.Low)}, {"high_limit", Number(s.High)},
                         {"outcome", std::string(StepOutcomeText(s.Outcome))}});
    const auto outcome = [](double value, const TCalibrationValue& v) {
        return WithinLimits(value, v.Low, v.High) ? "PASS" : "FAIL";
    };
    ordered_json calibration = ordered_json::array();
    for (const TCalibrationValue& v : run.Calibration)
        calibration.push_back({{"name", v.Name}, {"unit", v.Unit}, {"as_found", v.AsFound}, {"as_left", v.AsLeft},
                               {"low_limit", Number(v.Low)}, {"high_limit", Number(v.High)},
                               {"as_found_outcome", outcome(v.AsFound, v)}, {"as_left_outcome", outcome(v.AsLeft, v)}});
    ordered_json areas = ordered_json::array();
    for (const TEepromArea& a : run.EepromAreas)
        areas.push_back({{"address", a.Address}, {"before", HexOf(a.Before)}, {"after", HexOf(a.After)}});
    ordered_json recording = nullptr;
    if (run.Recording)
        recording = {{"path", run.Recording->Path}, {"scans", run.Recording->Scans},
                     {"complete", run.Recording->Complete}};
    return {{"format", "orbentix run record"},
            {"format_version", 1},
            {"id", run.Id},
            {"kind", std::string(KindText(run.Kind))},
            {"card",
             {{"serial", run.Serial},
              {"front_end_type", run.FrontEndType ? ordered_json(*run.FrontEndType) : ordered_json(nullptr)},
              {"firmware", run.Firmware}}},
            {"program_version", run.ProgramVersion},
            {"station", run.Station},
            {"operator", run.Operator},
            {"started_utc", run.StartedUtc},
            {"ended_utc", run.EndedUtc},
            {"outcome", std::string(OutcomeText(run.Outcome))},
            {"reason", run.Reason},
            {"steps", steps},
            {"calibration_values", calibration},
            {"eeprom_areas", areas},
            {"recording", recording}};
}

TRunRecord Run(const char* id, TRunKind kind, const char* serial, const char* station, const char* started,
               TOutcome outcome) {
    TRunRecord run;
    run.Id = id;
    run.Kind = kind;
    run.Serial = serial;
    run.FrontEndType = 17;
    run.Firmware = "2.1.5";
    run.ProgramVersion = "orbentix 1.0.0";
    run.Station = station;
    run.Operator = "Jörg Ødegård-Şahin 試験";
    run.StartedUtc = started;
    run.EndedUtc = std::string(started).substr(0, 14) + "59:59.999Z";
    run.Outcome = outcome;
    return run;
}

std::vector<TRunRecord> SampleRuns() {
    constexpr auto SelfTest = TRunKind::SelfTest;
    const std::string step = "ao0->ai0 +9 V";
    std::vector<TRunRecord> runs;

    TRunRecord first = Run("0c1f6a52-6a55-4d0e-9d11-000000000001", SelfTest, "1234-K9A-0001-1-0001", "line-1",
                           "2026-12-17T08:00:00.000Z", TOutcome::Pass);
    first.Steps = {{step, 8.99987, "+8.99987 V", "V", 8.9995, 9.0005, TStepOutcome::Pass},
                   {"ttl walking ones PB->PA", std::nullopt, "8 lines", "", std::nullopt, std::nullopt,
                    TStepOutcome::Pass},
                   {"uart 9600 baud", 32, "32 bytes back", "bytes", 32, std::nullopt, TStepOutcome::Skip},
                   {"offset ai3", 0.1 + 0.2, "0.3 mV", "mV", std::nullopt, 0.5, TStepOutcome::Pass}};
    runs.push_back(first);

    TRunRecord failed = Run("0c1f6a52-6a55-4d0e-9d11-000000000002", SelfTest, "1234-K9A-0001-1-0001", "line-1",
                            "2026-12-18T04:30:12.345Z", TOutcome::Fail);
    failed.Reason = "ao0->ai0 +9 V read +9.01";
    failed.Steps = {{step, 9.01, "+9.01 V", "V", 8.9995, 9.0005, TStepOutcome::Fail},
                    {"offset ai3", -3.0517578125e-6, "-0.003 mV", "mV", -0.5, 0.5, TStepOutcome::Pass},
                    // No upper limit said as infinity: the export has no such number and writes null.
                    {"supply current", 0.21, "210 mA", "A", 0.0, std::numeric_limits<double>::infinity(),
                     TStepOutcome::Pass}};
    runs.push_back(failed);

    // A serial that is SQL, a card of unknown type, the step measured nothing.
    TRunRecord quoted = Run("0c1f6a52-6a55-4d0e-9d11-000000000003", SelfTest, "x'); DROP TABLE runs; --", "line-0",
                            "2026-12-18T09:15:00.000Z", TOutcome::Error);
    quoted.FrontEndType.reset();
    quoted.Reason = "the card stopped answering (\"timeout\")";
    quoted.Steps = {{step, std::nullopt, "no answer", "V", 8.9995, 9.0005, TStepOutcome::Fail},
                    {"ao0->ai0 -9 V", -8.9999, "-8.9999 V", "V", -9.0005, -8.9995, TStepOutcome::Pass}};
    runs.push_back(quoted);

    // Nothing but what every run has, started at the same moment as another (the id decides the order).
    TRunRecord empty = Run("0c1f6a52-6a55-4d0e-9d11-000000000000", SelfTest, "", "line-1", "2026-12-18T04:30:12.345Z",
                           TOutcome::Pass);
    empty.FrontEndType.reset();
    empty.Firmware = empty.ProgramVersion = empty.Operator = "";
    empty.EndedUtc = empty.StartedUtc;
    runs.push_back(empty);

    TRunRecord calibration = Run("7d2e4c10-1b1a-4f3e-8a7c-00000000000a", TRunKind::Calibration, "1234-K9A-0001-1-0001",
                                 "line-2", "2026-12-18T10:00:00.000Z", TOutcome::Pass);
    calibration.Steps = {{"reference 10 V", 10.00002, "10.00002 V", "V", 9.9999, 10.0001, TStepOutcome::Pass}};
    calibration.Calibration = {{"potentiometer 0", "", 128, 254, 1, 254},
                               {"lsb correction 3", "V", 7e-6, 1.25e-7, -3.0517578125e-6, 3.0517578125e-6},
                               {"sclk delay", "", 0, 2, std::nullopt, std::nullopt},
                               {"gain ai0", "", 0.9981, 1.00001, 0.999, std::nullopt},
                               {"offset ai0", "mV", 2.5, 0.01, std::nullopt, 1.0}};
    calibration.EepromAreas = {{0x1806, {0x00, 0xff, 0x12}, {0x01, 0xfe, 0x12}}, {0x1b00, {}, {}}};
    runs.push_back(calibration);

    TRunRecord recording = Run("9e3b7f21-2c4d-4e5f-9a6b-0000000000ff", TRunKind::StreamRecording,
                               "1234-K9A-0002-1-0007", "line-1", "2026-12-19T23:59:59.999Z", TOutcome::Aborted);
    recording.Reason = "stopped by the operator";
    recording.Recording = TRecordingFile{"/data/Läufe/run 1 'a'.h5", 9007199254740993, false};
    runs.push_back(recording);
    return runs;
}

ordered_json StatisticsSince(TRecordStore& store, const std::string& since) {
    ordered_json yield = ordered_json::object();
    for (const TRunKind kind : {TRunKind::SelfTest, TRunKind::Calibration}) {
        ordered_json days = ordered_json::array();
        for (const TStationDay& d : store.YieldPerStationAndDay(kind, since))
            days.push_back({{"station", d.Station}, {"day", d.Day}, {"runs", d.Runs}, {"passed", d.Passed}});
        yield[std::string(KindText(kind))] = days;
    }
    ordered_json values = ordered_json::object();
    for (const char* name : {"ao0->ai0 +9 V", "offset ai3", "no such step"}) {
        ordered_json found = ordered_json::array();
        for (const TStepValue& v : store.StepValues(name, since))
            found.push_back({{"serial", v.Serial}, {"started_utc", v.StartedUtc}, {"value", v.Value},
                             {"low_limit", Number(v.Low)}, {"high_limit", Number(v.High)},
                             {"outcome", std::string(StepOutcomeText(v.Outcome))}});
        values[name] = found;
    }
    ordered_json outside = ordered_json::array();
    for (const TOutOfLimits& o : store.AsFoundOutOfLimits(since))
        outside.push_back({{"run_id", o.RunId}, {"serial", o.Serial}, {"started_utc", o.StartedUtc},
                           {"station", o.Station}, {"name", o.Name}, {"as_found", o.AsFound},
                           {"low_limit", Number(o.Low)}, {"high_limit", Number(o.High)}});
    return {{"since", since},
            {"yield_per_station_and_day", yield},
            {"step_values", values},
            {"as_found_out_of_limits", outside}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_sample_runs FILE|postgresql://...\n";
        return 2;
    }
    try {
        const std::string target = argv[1];
        TRecordStore store(IsPostgresUrl(target) ? OpenPostgres(target) : OpenSqlite(target));
        ordered_json out = {{"runs", ordered_json::array()}, {"list", ordered_json::array()}};
        for (const TRunRecord& run : SampleRuns()) {
            if (!store.Write(run)) {
                std::cerr << "run " << run.Id << " is there already: give a new database\n";
                return 1;
            }
            out["runs"].push_back(ExportOf(run));
        }
        for (const TRunSummary& r : store.List({})) out["list"].push_back(r.Id);
        out["statistics"] = ordered_json::array();
        for (const char* since : {"", "2026-12-18", "2026-12-18T09:15:00.000Z"})
            out["statistics"].push_back(StatisticsSince(store, since));
        std::cout << out.dump(1) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "write_sample_runs: " << e.what() << "\n";
        return 1;
    }
}
