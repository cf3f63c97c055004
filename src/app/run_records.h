#pragma once
// The window's runs as records. A calibration: from the moment its panels open for a card, the
// card's calibration as its EEPROM holds it just before a Save writes (as found: only the Saves
// write it) and after (as left): the A/D potentiometers, the D/A trims, the step-size
// corrections, the serial-clock delay, and the EEPROM bytes the Save changed. Each Save is one
// record, the next one starting when it ends. A recording ("Aufnahme"): a run pointing at its
// file.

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

    // A card with calibration controls is shown: its calibration begins.
    void CardShown(int32_t slot, bool calibrationEnabled);
    // A Save of the card in the slot begins: its calibration as found is read.
    void Saving(int32_t slot);
    // The Save ended with `status`: one calibration record.
    void Saved(int32_t slot, int32_t status);

    void RecordingStarted(int32_t slot);
    // The recording's file, the scans in it, whether it holds every scan, and why it ended.
    void RecordingFinished(const QString& file, qint64 scans, bool complete, const QString& reason, bool broke);

signals:
    // The calibration could not be read: no record can say what it was.
    void unreadable(const QString& why);

private:
    std::optional<orbentix::records::TCalibrationSnapshot> Read(int32_t slot);

    TRecordsSession& session_;
    std::array<std::optional<std::string>, WindowSlots> begun_;  // UTC, for cards with calibration controls
    std::optional<orbentix::records::TCalibrationSnapshot> found_;
    std::optional<orbentix::records::TRunRecord> recording_;
};
