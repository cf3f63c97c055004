#pragma once
// The window's runs as records. A calibration: the card's calibration as found when its panels
// open for it, and as left after each Save (the A/D potentiometers, the D/A trims, the
// serial-clock delay), with the EEPROM bytes the Save changed; the as-left of one Save is the
// as-found of the next. A recording ("Aufnahme"): a run pointing at its file.

#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <string>

#include "channel_records.h"
#include "level1/level1.h"
#include "records/card_runs.h"

class TRecordsSession;

class TRunRecords : public QObject {
    Q_OBJECT
public:
    TRunRecords(TRecordsSession& session, QObject* parent);

    // The card's calibration as found, read when a card with calibration controls is shown.
    void CardShown(int32_t slot, bool calibrationEnabled);
    // A Save of the card in the slot ended with `status`: one calibration record.
    void Saved(int32_t slot, int32_t status);

    void RecordingStarted(int32_t slot);
    // The recording's file, the scans in it, whether it holds every scan, and why it ended.
    void RecordingFinished(const QString& file, qint64 scans, bool complete, const QString& reason, bool broke);

signals:
    // The calibration could not be read: no record can say what it was.
    void unreadable(const QString& why);

private:
    struct TFound {
        orbentix::records::TCalibrationSnapshot Snapshot;
        std::string Utc;
    };
    std::optional<TFound> Read(int32_t slot);

    TRecordsSession& session_;
    std::array<std::optional<TFound>, WindowSlots> found_;
    std::optional<orbentix::records::TRunRecord> recording_;
};
