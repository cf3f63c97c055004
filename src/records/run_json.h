#pragma once
// A run as the one JSON document the records give other tools (the line's database, a customer's
// portal): the same keys in the same order for every run, a missing number as null, numbers
// printed so that they read back exactly. format_version moves on when a key changes meaning.

#include <nlohmann/json.hpp>

#include "records/run_record.h"

namespace orbentix::records {

inline constexpr const char* RunJsonFormat = "orbentix run record";
inline constexpr int RunJsonFormatVersion = 1;

// {"format", "format_version", "id", "kind", "card": {"serial", "front_end_type", "firmware"},
//  "program_version", "station", "operator", "started_utc", "ended_utc", "outcome", "reason",
//  "steps": [...], "calibration_values": [...], "eeprom_areas": [...], "recording": null | {...}}
nlohmann::ordered_json RunJson(const TRunRecord& run);

}  // namespace orbentix::records
