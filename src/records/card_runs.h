#pragma once
// Runs of a card as the records keep them: begun with the card's identity read through the
// library's header, and a calibration's values and EEPROM bytes as the card holds them, read
// before and after a Save.

#include <cstdint>
#include <string>
#include <vector>

#include "records/run_record.h"

namespace orbentix::records {

// A run of the card in `slot`, begun now: its serial, front-end type and firmware filled in, its
// station and operator as given.
TRunRecord BeginCardRun(TRunKind kind, int32_t slot, const std::string& station, const std::string& operatorName,
                        const std::string& programVersion);

// What a card's calibration is: the values a calibration sets and the EEPROM areas a Save may
// change.
struct TCalibrationSnapshot {
    struct TValue {
        std::string Name, Unit;
        double Value = 0.0;
        std::optional<double> Low, High;
    };
    std::vector<TValue> Values;
    std::vector<TEepromArea> Areas;  // Before holds the bytes read; After stays empty
};

// Reads the card's calibration as its EEPROM holds it: the four potentiometer entries, each D/A
// converter's gain and offset trim, the 16 step-size corrections and the serial-clock delay,
// and the areas' bytes (what the window was given but has not saved is not the card's).
// Throws a TRecordsError (Failed) when the card does not answer.
TCalibrationSnapshot ReadCalibrationSnapshot(int32_t slot);

// The run's as-found and as-left values, and the areas whose bytes the Save changed.
void NoteCalibration(TRunRecord& run, const TCalibrationSnapshot& found, const TCalibrationSnapshot& left);

}  // namespace orbentix::records
