/*
 * Passes the blocks of an automatic run on to the recorder, the scope and the health figures.
 * Begin reads the card's data and opens the window; ADBlock and CounterBlock then hand in what was
 * fetched, while Tick fetches the TTL samples itself and refreshes the display. A recording can
 * start and stop within a run, and recorder_ is non-null just while one is open. slot_ marks the
 * run: End sets it to -1, and Tick, TakeTtl and StartRecording do nothing with the card without
 * it.
 */
#include "stream_monitor.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ad_values.h"
#include "card_texts.h"
#include "elided_label.h"
#include "program_version.h"
#include "message_box.h"
#include "recording/recorder.h"
#include "scope_view.h"
#include "stream_health.h"
#include "window_clock.h"
#include "window_context.h"

using orbentix::recording::TRecorder;

TStreamMonitor::TStreamMonitor(TWindowContext& context, QWidget* parent) : QWidget(parent, Qt::Window), context_(context) {
    setObjectName("StreamMonitor");
    setWindowTitle("Stream");
    Health = new TStreamHealth(this);
    Scope = new TScopeView(this);
    btnRecord = new QPushButton("Aufnahme", this);
    btnRecord->setObjectName("btnRecord");
    btnRecord->setCheckable(true);
    cbbRecordFormat = new QComboBox(this);
    cbbRecordFormat->setObjectName("cbbRecordFormat");
    cbbRecordFormat->addItems({"HDF5", "CSV"});
    lblRecordState = new TElidedLabel(QString(), this);
    lblRecordState->setObjectName("lblRecordState");
    lblRecordState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // a long path never widens the window
    connect(btnRecord, &QPushButton::clicked, this, &TStreamMonitor::btnRecordClick);
    auto* record = new QHBoxLayout;
    record->addWidget(btnRecord);
    record->addWidget(cbbRecordFormat);
    record->addWidget(lblRecordState, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Health);
    layout->addWidget(Scope, 1);
    layout->addLayout(record);
    resize(720, 540);
}

// Defined here, where TRecorder is a complete type, because the unique_ptr must be able to delete
// it.
TStreamMonitor::~TStreamMonitor() = default;

void TStreamMonitor::Begin(int32_t slot, int32_t ttlLine) {
    setWindowTitle("Stream");
    slot_ = slot;
    ttlLine_ = ttlLine;
    GetBoardInfo(slot, &board_);
    // Cleared first, so that a card without calibration data does not inherit the corrections of
    // the card before.
    std::fill(std::begin(corrections_), std::end(corrections_), 0.0f);
    if (board_.HasCalibrationData) GetLsbCorrection(slot, corrections_);
    const auto& channels = context_.FADChannels[static_cast<std::size_t>(slot)];
    const bool wide = board_.Is24BitCard;
    // The rate the card runs at (it rounds the one asked for to what its clock divides).
    double rate = 0.0;
    if (GetEffectiveSampleRate(slot, &rate) != ORBENTIX_OK || rate <= 0.0) rate = context_.SampleRate;
    // The conversion keeps a reference into the context's channel table and reads corrections_
    // through this, so values refreshed by Tick apply to later conversions. Both must outlive the
    // scope's use of it. The voltage limits are -10 to 10 V for a 24-bit card, otherwise those of
    // channel 0 for the whole scope.
    Scope->Begin(context_.FADCount, rate, wide,
                 [this, &channels, wide](int c, uint32_t code) {
                     const sADCChannel& channel = channels[static_cast<std::size_t>(c)];
                     if (wide) return Code24ToChannelVolts(code, channel);
                     return CodeToVolts(code, channel, c < ORBENTIX_LSB_CORRECTIONS ? corrections_[c] : 0.0f);
                 },
                 wide ? -10.0 : channels[0].MinVoltage, wide ? 10.0 : channels[0].MaxVoltage);
    Health->Begin(slot, rate, context_.FADCount > 0, context_.FCTCount > 0, ttlLine_);
    show();
}

void TStreamMonitor::ADBlock(const uint16_t* words, int32_t scans) {
    if (recorder_) recorder_->PushAD(words, scans);
    Scope->Add(words, scans);
    Health->Received(TStreamHealth::AD, scans);
}

void TStreamMonitor::CounterBlock(const uint16_t* words, int32_t scans) {
    if (recorder_) recorder_->PushCounters(words, scans);
    Health->Received(TStreamHealth::Counters, scans);
}

void TStreamMonitor::Tick() {
    if (slot_ < 0) return;
    // Taken before the failure check, so that the samples waiting still reach the recorder before
    // it may be closed.
    TakeTtl();
    // A file that cannot be written on is closed; the run goes on.
    if (recorder_ && recorder_->Failed()) StopRecording("write failed");
    ShowRecordState();
    // Read again before the redraw, so that the scope converts with the current corrections.
    if (board_.HasCalibrationData) GetLsbCorrection(slot_, corrections_);
    Scope->Redraw();
    // Four times a second is plenty for figures a person reads.
    const uint32_t now = GetTickCountMs();
    if (now - healthShown_ >= 250) {
        healthShown_ = now;
        Health->Update();
    }
}

// The limit counts from the start of the run, not from this call: with 9,000 samples taken and
// upTo 10,000, at most 1,000 more are fetched. Once the total is reached, nothing is.
void TStreamMonitor::TakeTtl(uint64_t upTo) {
    if (slot_ < 0 || ttlLine_ < 0) return;
    const uint64_t had = Health->ReceivedCount(TStreamHealth::TTL);
    // Capped before the cast, since the default upTo of UINT64_MAX does not fit a signed 64-bit
    // value.
    const int64_t wanted = upTo > had ? static_cast<int64_t>(std::min<uint64_t>(upTo - had, INT32_MAX)) : 0;
    // Every sample waiting, a buffer at a time: one buffer a tick is 164 k samples a second,
    // less than a fast stream makes, and the rest would pile up unread until the run ends.
    int64_t level = std::min<int64_t>(GetStreamLevel(slot_, ORBENTIX_STREAM_TTL_LINE(ttlLine_)), wanted);
    // The level is read once, so samples arriving meanwhile wait for the next call and the loop
    // ends. 20,000 waiting samples are taken as 8,192, 8,192 and 3,616; a negative level takes
    // none.
    while (level > 0) {
        const auto take = static_cast<int32_t>(std::min<int64_t>(level, static_cast<int64_t>(ttl_.size())));
        // A failed read is neither recorded nor counted; the next call tries again.
        if (GetDataStream(slot_, ORBENTIX_STREAM_TTL_LINE(ttlLine_), take, ttl_.data()) != ORBENTIX_OK) break;
        if (recorder_) recorder_->PushTtl(ttlLine_, ttl_.data(), take);
        Health->Received(TStreamHealth::TTL, take);
        level -= take;
    }
}

void TStreamMonitor::End(const QString& why, bool broke) {
    if (slot_ < 0) return;
    // Done while slot_ is still valid, because StopRecording asks the driver for its drop count.
    // StopRecording recognises a break by the prefix "stream break", so the two texts must stay in
    // step.
    if (recorder_) StopRecording(broke ? "stream break: " + why.toStdString() : why.toStdString());
    // Counted before Ended, whose last update writes the number of breaks.
    if (broke) Health->BreakSeen();
    // The window stays open after the run: it says that the figures are the last ones.
    const QString how = broke ? "abgebrochen" : "beendet";
    Health->Ended("Messung " + how);
    setWindowTitle("Stream (" + how + ")");
    slot_ = -1;
}

void TStreamMonitor::btnRecordClick() {
    if (recorder_) StopRecording("ended by the user");
    else StartRecording();
    // The click has already toggled the checkable button, so it is set back to the real state, for
    // example after a cancelled file dialog or a failed start.
    btnRecord->setChecked(recorder_ != nullptr);
}

void TStreamMonitor::StartRecording() {
    if (slot_ < 0) {
        lblRecordState->setText("Aufnahme nur während einer Automatik-Messung");
        return;
    }
    const bool csv = cbbRecordFormat->currentIndex() == 1;
    const QString file = ChooseSaveFile(this, "Aufnahme speichern", csv ? "CSV (*.csv)" : "HDF5 (*.h5)");
    if (file.isEmpty()) return;

    orbentix::recording::TRecordingInfo info;
    TCardDescriptor card{};
    GetCardInfo(slot_, &card);
    info.CardName = ShortString(card.CardName, sizeof card.CardName).toStdString();
    info.Serial = ShortString(card.SerialNumber, sizeof card.SerialNumber).toStdString();
    info.CardType = board_.CardType;
    const uint32_t firmware = board_.FirmwareVersion;
    // One byte for each part, the highest byte ignored: 0x00010203 becomes "1.2.3".
    info.Firmware = QString("%1.%2.%3").arg(firmware >> 16 & 0xFF).arg(firmware >> 8 & 0xFF).arg(firmware & 0xFF).toStdString();
    info.RateAsked = context_.SampleRate;
    GetEffectiveSampleRate(slot_, &info.RateEffective);
    const auto& channels = context_.FADChannels[static_cast<std::size_t>(slot_)];
    const int32_t mode = context_.InputMode;
    for (int32_t c = 0; c < context_.FADCount; ++c) {
        const sADCChannel& channel = channels[static_cast<std::size_t>(c)];
        // The same rule as the scope's conversion: 0 without calibration data or for a channel
        // beyond the correction table.
        const float correction = board_.HasCalibrationData && c < ORBENTIX_LSB_CORRECTIONS ? corrections_[c] : 0.0f;
        info.Channels.push_back({c, channel.Gain, channel.Range, mode, channel.LSBVoltage, channel.Offset, channel.Scale,
                                 channel.MinVoltage, channel.MaxVoltage, correction});
    }
    info.Is24BitCard = board_.Is24BitCard;
    info.Counters = context_.FCTCount;
    if (ttlLine_ >= 0) info.TtlLines = {ttlLine_};
    info.ProgramVersion = ProgramVersion().toStdString();

    using orbentix::recording::TFormat;
    auto started = TRecorder::Start(file.toStdString(), csv ? TFormat::Csv : TFormat::Hdf5, info);
    // No recorder means that the start failed; recorder_ stays null and the run goes on without a
    // recording.
    if (!started.Recorder) {
        lblRecordState->setStyleSheet("color: #d32f2f");
        lblRecordState->setText(QString("Aufnahme nicht möglich: %1").arg(QString::fromStdString(started.Error)));
        return;
    }
    recorder_ = std::move(started.Recorder);
    recordFile_ = file;
    emit recordingStarted(slot_);
    // The file counts the frames dropped while it was written.
    if (GetDriverDroppedFrames(slot_, &droppedBeforeRecording_) != ORBENTIX_OK) droppedBeforeRecording_ = Health->DroppedFrames();
    ShowRecordState();
}

// Needs an open recorder; the callers check for one.
void TStreamMonitor::StopRecording(const std::string& reason) {
    uint64_t dropped = 0;
    if (GetDriverDroppedFrames(slot_, &dropped) != ORBENTIX_OK) dropped = Health->DroppedFrames();
    // Only the frames dropped since the recording began: 120 now and 100 before give 20. The min
    // keeps a count below the starting one, say 80, at 0 instead of wrapping.
    recorder_->Finish(reason, dropped - std::min(dropped, droppedBeforeRecording_));
    // The text and the signal both read the recorder, so it is released only after them.
    ShowRecordState();
    emit recordingFinished(recordFile_, recorder_->ScansWritten(orbentix::recording::TStreamKind::AD),
                           recorder_->Complete(), QString::fromStdString(reason), reason.rfind("stream break", 0) == 0);
    recorder_.reset();
    // For endings that did not come from the button, such as a write error or the end of the run.
    btnRecord->setChecked(false);
}

void TStreamMonitor::ShowRecordState() {
    // Without a recorder the last text stays, so the result of a finished recording remains
    // readable.
    if (!recorder_) return;
    const int64_t lost = recorder_->ScansLost();
    QString text = QString("%1: %2 Scans").arg(recordFile_).arg(recorder_->ScansWritten(orbentix::recording::TStreamKind::AD));
    if (lost > 0) text += QString(", %1 verloren").arg(lost);
    if (recorder_->Failed()) text += QString(" - Schreibfehler: %1").arg(QString::fromStdString(recorder_->Error()));
    // The empty style takes away the red of an earlier failure.
    lblRecordState->setStyleSheet(lost > 0 || recorder_->Failed() ? "color: #d32f2f" : "");
    lblRecordState->setText(text);
}
