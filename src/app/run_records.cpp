/*
 * Turns calibration Saves and stream recordings into run records and hands them to the session. A
 * calibration needs Saving before the write and Saved after it: found_ carries the first snapshot
 * across, and both are compared in one record. A recording stays open in recording_ from its start
 * to its finish.
 */
#include "run_records.h"

#include <utility>

#include "records_session.h"

namespace records = orbentix::records;

TRunRecords::TRunRecords(TRecordsSession& session, QObject* parent) : QObject(parent), session_(session) {}

std::optional<records::TCalibrationSnapshot> TRunRecords::Read(int32_t slot) {
    try {
        // A read failure becomes a signal and an empty result, so the callers simply make no
        // record.
        return records::ReadCalibrationSnapshot(slot);
    } catch (const records::TRecordsError& e) {
        emit unreadable(QString::fromStdString(e.what()));
        return std::nullopt;
    }
}

void TRunRecords::CardShown(int32_t slot, bool calibrationEnabled) {
    if (slot < 0 || slot >= WindowSlots) return;
    auto& begun = begun_[static_cast<std::size_t>(slot)];
    // A start time left from the slot's previous card must not survive; an empty entry also makes
    // Saving skip the snapshot.
    begun.reset();
    if (calibrationEnabled) begun = records::UtcNow();
}

void TRunRecords::Saving(int32_t slot) {
    found_.reset();
    if (slot >= 0 && slot < WindowSlots && begun_[static_cast<std::size_t>(slot)]) found_ = Read(slot);
}

void TRunRecords::Saved(int32_t slot, int32_t status) {
    // Taking the snapshot out makes a second Saved without a new Saving do nothing.
    const std::optional<records::TCalibrationSnapshot> found = std::exchange(found_, std::nullopt);
    if (!found) return;  // no calibration controls, or unreadable before the Save: said then
    const std::optional<records::TCalibrationSnapshot> left = Read(slot);
    if (!left) return;
    auto& begun = begun_[static_cast<std::size_t>(slot)];
    records::TRunRecord run = session_.BeginRun(records::TRunKind::Calibration, slot);
    run.StartedUtc = begun.value_or(run.StartedUtc);
    begun = records::UtcNow();  // the next Save's calibration begins now
    records::NoteCalibration(run, *found, *left);
    // A failed Save is an error whatever the values are; limits are checked only after a good one,
    // and the first value outside decides.
    if (status != ORBENTIX_OK) {
        run.Outcome = records::TOutcome::Error;
        run.Reason = std::string("the Save failed: ") + OrbentixStatusText(status);
    } else {
        for (const records::TCalibrationValue& value : run.Calibration)
            if (!records::WithinLimits(value.AsLeft, value.Low, value.High)) {
                run.Outcome = records::TOutcome::Fail;
                run.Reason = value.Name + " left outside its limits";
                break;
            }
    }
    session_.Keep(std::move(run));
}

void TRunRecords::RecordingStarted(int32_t slot) {
    recording_ = session_.BeginRun(records::TRunKind::StreamRecording, slot);
}

void TRunRecords::RecordingFinished(const QString& file, qint64 scans, bool complete, const QString& reason,
                                    bool broke) {
    if (!recording_) return;
    recording_->Recording = records::TRecordingFile{file.toStdString(), scans, complete};
    // A break outranks completeness: a recording that broke off is an error even if complete is
    // true.
    recording_->Outcome = broke ? records::TOutcome::Error : complete ? records::TOutcome::Pass : records::TOutcome::Fail;
    recording_->Reason = reason.toStdString();
    session_.Keep(std::move(*recording_));
    // The moved-from record is dropped, so a repeated finish is ignored.
    recording_.reset();
}
