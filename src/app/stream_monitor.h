#pragma once
// The stream window of an automatic run: its health, the scope, and recording. It opens at
// Start and is fed from the blocks the stream display fetches, never by a reader of its own
// (only the TTL line, which nothing else reads, is taken here).

#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "level1/level1.h"

namespace orbentix::recording {
class TRecorder;
}
class QComboBox;
class QLabel;
class QPushButton;
struct TWindowContext;
class TScopeView;
class TStreamHealth;

class TStreamMonitor : public QWidget {
    Q_OBJECT
public:
    // A window of its own over `parent`.
    TStreamMonitor(TWindowContext& context, QWidget* parent);
    ~TStreamMonitor() override;

    // An automatic run started on `slot` with the form's channels, counters and rate, and
    // TTL line `ttlLine` streamed (-1: none).
    void Begin(int32_t slot, int32_t ttlLine);
    void ADBlock(const uint16_t* words, int32_t scans);
    void CounterBlock(const uint16_t* words, int32_t scans);
    // The end of a display tick: the TTL line taken, the scope redrawn, the health updated.
    void Tick();
    // The TTL line's samples waiting, until `upTo` were taken in all this run.
    void TakeTtl(uint64_t upTo = UINT64_MAX);

    // The run ended: `why` is the recording's end reason ("stop", "window closed"), or the
    // message of a break.
    void End(const QString& why, bool broke);
    bool Running() const { return slot_ >= 0; }

    // "Aufnahme": starts recording every scan of the run into a file the user picks (HDF5 or
    // CSV), or ends the recording.
    void btnRecordClick();
    bool Recording() const { return recorder_ != nullptr; }

signals:
    // A recording began on the slot; it ended with its file, the A/D scans in it, whether it
    // holds every scan, why it ended, and whether the stream broke.
    void recordingStarted(int32_t slot);
    void recordingFinished(const QString& file, qint64 scans, bool complete, const QString& reason, bool broke);

public:
    TScopeView* Scope;
    TStreamHealth* Health;
    QPushButton* btnRecord;
    QComboBox* cbbRecordFormat;  // "HDF5", "CSV"
    QLabel* lblRecordState;

private:
    void StartRecording();
    // Ends the recording with the file's end reason, and tells how it went.
    void StopRecording(const std::string& reason);
    void ShowRecordState();

    TWindowContext& context_;
    int32_t slot_ = -1;
    int32_t ttlLine_ = -1;
    TBoardInfo board_{};
    float corrections_[ORBENTIX_LSB_CORRECTIONS] = {};
    std::array<uint16_t, 8192> ttl_{};
    std::unique_ptr<orbentix::recording::TRecorder> recorder_;
    QString recordFile_;
    uint64_t droppedBeforeRecording_ = 0;
    uint32_t healthShown_ = 0;  // tick of the last health update
};
