#pragma once
// Runs the export and certificate tests read: a calibration with every part filled in (texts
// that are markup, numbers that print long), and a run with nothing but its facts.

#include <cmath>
#include <limits>

#include "records/run_record.h"

namespace orbentix::records::testing {

inline TRunRecord FullCalibrationRun() {
    TRunRecord run;
    run.Id = "6f1c2a9e-0b5d-4c3e-9a7f-1d2e3f405162";
    run.Kind = TRunKind::Calibration;
    run.Serial = "<script>alert(\"x\")</script>";
    run.FrontEndType = 17;
    run.Firmware = "2.1.5";
    run.ProgramVersion = "orbentix 9.9.9";
    run.Station = "line-3 <station> ä";
    run.Operator = "Jo O'Brien & \"Co\"";
    run.StartedUtc = "2026-03-02T10:00:00.000Z";
    run.EndedUtc = "2026-03-02T10:04:59.999Z";
    run.Outcome = TOutcome::Fail;
    run.Reason = "offset 3 as left: 0.30000000000000004 > 0.001";
    run.Steps = {{"ao0->ai0 +9 V", 8.99987, "+8.99987 V", "V", 8.9995, 9.0005, TStepOutcome::Pass},
                 {"ttl <walking> ones", std::nullopt, "8 lines & more", "", std::nullopt, std::nullopt,
                  TStepOutcome::Pass},
                 {"uart 9600 baud", 31, "31 bytes back", "bytes", 32, std::nullopt, TStepOutcome::Fail},
                 {"reference", -0.000152587890625, "-0.00015 V", "V", std::nullopt, 1e-300, TStepOutcome::Skip}};
    run.Calibration = {
        {"potentiometer 0", "", 128, 131, 1, 254},
        {"lsb correction 3", "V", -6e-7, 1.25e-7, -3.0517578125e-6, 3.0517578125e-6},
        {"offset 3", "V", -0.0009301850947599719, 0.1 + 0.2, -0.001, 0.001},  // as left beyond its limit
        {"gain at limit", "", 0.999, 1.001, 0.999, 1.001},                    // on the limits: within
        {"sclk delay", "", 0, 2, std::nullopt, std::nullopt},
        {"extremes", "", std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
         -std::numeric_limits<double>::max(), std::nullopt},
    };
    run.EepromAreas = {{0x1806,
                        {0x00, 0xff, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde},
                        {0x01, 0xfe, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xdf}},
                       {0x1b00, {0x53}, {0x54}}};
    run.Recording = TRecordingFile{"/data/run & 1.h5", 1234567890123, false};
    return run;
}

// A run that was begun and kept with nothing measured: no type known, no steps, no file.
inline TRunRecord EmptyRun() {
    TRunRecord run;
    run.Id = "00000000-0000-4000-8000-000000000000";
    run.Kind = TRunKind::SelfTest;
    run.Serial = "2406-K9E-5660-1-0001";
    run.Outcome = TOutcome::Aborted;
    return run;
}

}  // namespace orbentix::records::testing
