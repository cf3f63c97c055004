#pragma once
// A calibration Save as one object: it holds the run (timers waited for and stopped, the
// controls that could start, end or change something switched off), runs the Save's steps,
// each only while the ones before succeeded, and gives everything back when it goes, on every
// way out. A card that stops taking bytes is not written on, and the first failure is what the
// window reports.

#include <cstdint>
#include <functional>

#include "run_state.h"

class TCalibrationSave {
public:
    enum class TKind { ADPotentiometers, DACalibration };
    TCalibrationSave(TRunState& run, int32_t slot, TKind kind);
    ~TCalibrationSave();
    TCalibrationSave(const TCalibrationSave&) = delete;
    TCalibrationSave& operator=(const TCalibrationSave&) = delete;

    void Step(const std::function<int32_t()>& step);
    // The boot sequence the card runs at power-up, with the values just stored.
    void BootSequence();
    // ORBENTIX_OK, or the first step's failure.
    int32_t Status() const { return status_; }

private:
    TRunState& run_;
    TRunState::THold hold_;
    int32_t slot_;
    TKind kind_;
    int32_t status_ = 0;
};

// Writes the boot sequence of the card in `slot` (none selected: nothing to do). Cards of the
// oldest protocol have none: nothing to write is no failure.
int32_t WriteBootSequenceToEEprom(int32_t slot);
