#include "records/card_runs.h"

#include <algorithm>
#include <charconv>

#include "level1/level1.h"
#include "records/database.h"

namespace orbentix::records {

namespace {

// A card's short string field: a length byte, then Latin-1 text (UTF-8 here).
std::string FieldText(const uint8_t* field, std::size_t size) {
    const std::size_t length = std::min<std::size_t>(field[0], size - 1);
    std::string text;
    for (std::size_t i = 1; i <= length && field[i] != 0; ++i) {
        const uint8_t c = field[i];
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(0xC0 | c >> 6);
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

void Require(int32_t status, const std::string& what) {
    if (status < 0)
        throw TRecordsError(TRecordsError::TKind::Failed,
                            "the card's calibration cannot be read (" + what + "): " + OrbentixStatusText(status));
}

// The limits of a calibration value: the stored potentiometer bytes and trim words keep their
// codes' range, the serial-clock delay the 16 steps the converter takes, and a step-size
// correction stays within 1 % of the 16-bit converter's step (20 V / 65536): a larger one is a
// converter that drifted, and the readings made with it need a review.
constexpr double CorrectionLimit = 0.01 * 20.0 / 65536;

// A single-precision correction as the shortest decimal that reads back as the same float:
// 1.5e-07 rather than the 1.50000005306e-07 its double holds, and still the card's value.
double ShortestOf(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double shortest = 0.0;
    std::from_chars(text, end, shortest);
    return shortest;
}

}  // namespace

TRunRecord BeginCardRun(TRunKind kind, int32_t slot, const std::string& station, const std::string& operatorName,
                        const std::string& programVersion) {
    TCardDescriptor card{};
    GetCardInfo(slot, &card);
    TBoardInfo board{};
    TRunRecord run;
    run.Id = NewRunId();
    run.Kind = kind;
    run.Serial = FieldText(card.SerialNumber, sizeof card.SerialNumber);
    if (GetBoardInfo(slot, &board) == ORBENTIX_OK) {
        run.FrontEndType = board.CardType;
        const uint32_t f = board.FirmwareVersion;
        run.Firmware = std::to_string(f >> 16 & 0xFF) + "." + std::to_string(f >> 8 & 0xFF) + "." + std::to_string(f & 0xFF);
    }
    run.ProgramVersion = programVersion;
    run.Station = station;
    run.Operator = operatorName;
    run.StartedUtc = UtcNow();
    return run;
}

TCalibrationSnapshot ReadCalibrationSnapshot(int32_t slot) {
    TCalibrationSnapshot snapshot;
    auto add = [&](std::string name, std::string unit, double value, std::optional<double> low,
                   std::optional<double> high) {
        snapshot.Values.push_back({std::move(name), std::move(unit), value, low, high});
    };
    int32_t potis[4] = {};
    Require(ReadPotentiometerEntries(slot, potis), "potentiometers");
    for (int k = 0; k < 4; ++k) add("potentiometer " + std::to_string(k), "", potis[k], 0, 255);

    TCardDescriptor card{};
    GetCardInfo(slot, &card);
    for (int32_t converter = 0; converter < std::min<int32_t>(card.DAChannelCount, 4); ++converter) {
        int32_t gain = 0, offset = 0;
        Require(ReadDacTrimEntries(slot, converter, &gain, &offset), "D/A trims");
        add("d/a " + std::to_string(converter) + " gain trim", "", gain, 0, 65535);
        add("d/a " + std::to_string(converter) + " offset trim", "", offset, 0, 65535);
    }
    float corrections[ORBENTIX_LSB_CORRECTIONS] = {};
    Require(ReadStoredLsbCorrection(slot, corrections), "step-size corrections");
    for (int i = 0; i < ORBENTIX_LSB_CORRECTIONS; ++i)
        add("lsb correction " + std::to_string(i), "V", ShortestOf(corrections[i]), -CorrectionLimit, CorrectionLimit);
    int32_t delay = 0;
    Require(GetAdcSclkDelay(slot, &delay), "serial-clock delay");
    add("sclk delay", "", delay, 0, 15);

    uint32_t addresses[ORBENTIX_CALIBRATION_AREAS], sizes[ORBENTIX_CALIBRATION_AREAS];
    const int32_t areas = GetCalibrationAreas(slot, addresses, sizes, ORBENTIX_CALIBRATION_AREAS);
    Require(areas, "EEPROM areas");
    for (int32_t a = 0; a < areas; ++a) {
        TEepromArea& area = snapshot.Areas.emplace_back();
        area.Address = addresses[a];
        area.Before.resize(sizes[a]);
        for (uint32_t i = 0; i < sizes[a]; ++i)
            area.Before[i] = ReadEepromByte(slot, static_cast<uint16_t>(addresses[a] + i));
    }
    // A card pulled on the way reads as erased bytes: that is no calibration.
    if (!IsCardOpen(slot)) Require(ORBENTIX_ERR_NOT_OPEN, "EEPROM bytes");
    return snapshot;
}

void NoteCalibration(TRunRecord& run, const TCalibrationSnapshot& found, const TCalibrationSnapshot& left) {
    for (const auto& after : left.Values) {
        const auto before = std::find_if(found.Values.begin(), found.Values.end(),
                                         [&](const auto& v) { return v.Name == after.Name; });
        run.Calibration.push_back({after.Name, after.Unit, before != found.Values.end() ? before->Value : after.Value,
                                   after.Value, after.Low, after.High});
    }
    for (const TEepromArea& after : left.Areas) {
        const auto before = std::find_if(found.Areas.begin(), found.Areas.end(),
                                         [&](const auto& a) { return a.Address == after.Address; });
        if (before == found.Areas.end() || before->Before == after.Before) continue;
        run.EepromAreas.push_back({after.Address, before->Before, after.Before});
    }
}

}  // namespace orbentix::records
