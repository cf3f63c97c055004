// A run's JSON export: the documented keys in their order, null where a number or the file is
// missing, every number read back as the record holds it.

#include <gtest/gtest.h>

#include <cstring>

#include "records/run_json.h"
#include "sample_runs.h"

namespace orbentix::records {
namespace {

using nlohmann::ordered_json;
using testing::EmptyRun;
using testing::FullCalibrationRun;

std::vector<std::string> Keys(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// Equal to the last bit (0.0 and -0.0 differ, as a reader's copy would).
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(RecordJson, AFullCalibrationRunAsDocumented) {
    const ordered_json json = RunJson(FullCalibrationRun());
    // The whole document, keys in order (ordered_json compares objects key by key in order).
    const ordered_json expected = ordered_json::parse(R"({
      "format": "orbentix run record", "format_version": 1, "id": "6f1c2a9e-0b5d-4c3e-9a7f-1d2e3f405162",
      "kind": "calibration",
      "card": {"serial": "<script>alert(\"x\")</script>", "front_end_type": 17, "firmware": "2.1.5"},
      "program_version": "orbentix 9.9.9", "station": "line-3 <station> ä", "operator": "Jo O'Brien & \"Co\"",
      "started_utc": "2026-03-02T10:00:00.000Z", "ended_utc": "2026-03-02T10:04:59.999Z", "outcome": "FAIL",
      "reason": "offset 3 as left: 0.30000000000000004 > 0.001",
      "steps": [
        {"name": "ao0->ai0 +9 V", "value": 8.99987, "text": "+8.99987 V", "unit": "V", "low_limit": 8.9995,
         "high_limit": 9.0005, "outcome": "PASS"},
        {"name": "ttl <walking> ones", "value": null, "text": "8 lines & more", "unit": "", "low_limit": null,
         "high_limit": null, "outcome": "PASS"},
        {"name": "uart 9600 baud", "value": 31.0, "text": "31 bytes back", "unit": "bytes", "low_limit": 32.0,
         "high_limit": null, "outcome": "FAIL"},
        {"name": "reference", "value": -0.000152587890625, "text": "-0.00015 V", "unit": "V", "low_limit": null,
         "high_limit": 1e-300, "outcome": "SKIP"}
      ],
      "calibration_values": [
        {"name": "potentiometer 0", "unit": "", "as_found": 128.0, "as_left": 131.0, "low_limit": 1.0,
         "high_limit": 254.0, "as_found_outcome": "PASS", "as_left_outcome": "PASS"},
        {"name": "lsb correction 3", "unit": "V", "as_found": -6e-07, "as_left": 1.25e-07,
         "low_limit": -3.0517578125e-06, "high_limit": 3.0517578125e-06, "as_found_outcome": "PASS",
         "as_left_outcome": "PASS"},
        {"name": "offset 3", "unit": "V", "as_found": -0.0009301850947599719, "as_left": 0.30000000000000004,
         "low_limit": -0.001, "high_limit": 0.001, "as_found_outcome": "PASS", "as_left_outcome": "FAIL"},
        {"name": "gain at limit", "unit": "", "as_found": 0.999, "as_left": 1.001, "low_limit": 0.999,
         "high_limit": 1.001, "as_found_outcome": "PASS", "as_left_outcome": "PASS"},
        {"name": "sclk delay", "unit": "", "as_found": 0.0, "as_left": 2.0, "low_limit": null, "high_limit": null,
         "as_found_outcome": "PASS", "as_left_outcome": "PASS"},
        {"name": "extremes", "unit": "", "as_found": 5e-324, "as_left": 1.7976931348623157e+308,
         "low_limit": -1.7976931348623157e+308, "high_limit": null, "as_found_outcome": "PASS",
         "as_left_outcome": "PASS"}
      ],
      "eeprom_areas": [
        {"address": 6150, "before": "00ff123456789abcde", "after": "01fe123456789abcdf"},
        {"address": 6912, "before": "53", "after": "54"}
      ],
      "recording": {"path": "/data/run & 1.h5", "scans": 1234567890123, "complete": false}
    })");
    EXPECT_EQ(json, expected) << json.dump(2);

    // Spelled out for a reader of this test: the order other tools may rely on.
    using V = std::vector<std::string>;
    EXPECT_EQ(Keys(json), (V{"format", "format_version", "id", "kind", "card", "program_version", "station",
                             "operator", "started_utc", "ended_utc", "outcome", "reason", "steps",
                             "calibration_values", "eeprom_areas", "recording"}));
    EXPECT_EQ(Keys(json["card"]), (V{"serial", "front_end_type", "firmware"}));
    EXPECT_EQ(Keys(json["steps"][0]), (V{"name", "value", "text", "unit", "low_limit", "high_limit", "outcome"}));
    EXPECT_EQ(Keys(json["calibration_values"][0]), (V{"name", "unit", "as_found", "as_left", "low_limit", "high_limit",
                                                      "as_found_outcome", "as_left_outcome"}));
    EXPECT_EQ(Keys(json["eeprom_areas"][0]), (V{"address", "before", "after"}));
    EXPECT_EQ(Keys(json["recording"]), (V{"path", "scans", "complete"}));
}

TEST(RecordJson, NumbersSurviveTheTextExactly) {
    const TRunRecord run = FullCalibrationRun();
    const ordered_json back = ordered_json::parse(RunJson(run).dump(2));
    for (std::size_t i = 0; i < run.Calibration.size(); ++i) {
        const TCalibrationValue& v = run.Calibration[i];
        const ordered_json& read = back["calibration_values"][i];
        EXPECT_TRUE(SameBits(read["as_found"].get<double>(), v.AsFound)) << v.Name;
        EXPECT_TRUE(SameBits(read["as_left"].get<double>(), v.AsLeft)) << v.Name;
        if (v.Low) {
            EXPECT_TRUE(SameBits(read["low_limit"].get<double>(), *v.Low)) << v.Name;
        }
    }
    for (std::size_t i = 0; i < run.Steps.size(); ++i) {
        if (run.Steps[i].Value) {
            EXPECT_TRUE(SameBits(back["steps"][i]["value"].get<double>(), *run.Steps[i].Value)) << run.Steps[i].Name;
        }
    }
}

TEST(RecordJson, AnEmptyRunHasNullsAndEmptyLists) {
    const ordered_json json = RunJson(EmptyRun());
    const ordered_json expected = ordered_json::parse(R"({
      "format": "orbentix run record", "format_version": 1, "id": "00000000-0000-4000-8000-000000000000",
      "kind": "self-test", "card": {"serial": "2406-K9E-5660-1-0001", "front_end_type": null, "firmware": ""},
      "program_version": "", "station": "", "operator": "", "started_utc": "", "ended_utc": "",
      "outcome": "ABORTED", "reason": "", "steps": [], "calibration_values": [], "eeprom_areas": [],
      "recording": null
    })");
    EXPECT_EQ(json, expected) << json.dump(2);
}

}  // namespace
}  // namespace orbentix::records
