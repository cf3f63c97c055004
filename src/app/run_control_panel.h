#pragma once
// Run control: Start and Stop, the input wiring ("Messart"), the mode ("Messmodus"), the
// sample rate for "Automatik", and the timers of a run.

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "ad_values.h"
#include "level1/level1.h"
#include "stream_display.h"
#include "channel_records.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QWidget;
struct TWindowContext;
class TBinary;
class TRunState;
class TStreamMonitor;
class TRadioGroup;

// The rate typed for "Automatik": the leading integer of the text (decimal, or hexadecimal
// after "$" or "0x"), its low 32 bits unsigned, then 1..250000.
uint32_t RateFromText(const QString& text);
// The code moved so that its top `bits` bits of a 20-bit view remain.
uint32_t ShiftCodeForBinary(uint32_t code, uint32_t bits);
// The 24 bits of a value, grouped "00000 00-00-0000 00000000 000".
QString BinaryText24(uint32_t value);

class TRunControlPanel : public QObject {
    Q_OBJECT
public:
    // Feeds `monitor` (the stream window) and `binary` (the binary view) while it runs.
    TRunControlPanel(TWindowContext& context, TRunState& runState, TStreamMonitor& monitor, TBinary& binary,
                     QWidget* parent);
    // The rate and mode a card starts with: "Automatik" at 48000 Hz for the 24-bit card, else
    // the rate 1000 Hz.
    void ShowRateFor(const TCardDescriptor& card);
    // "Messart" cannot be chosen (until a card's panels are built).
    void DisableInputMode();

    void RadioButton5Click();
    void Button1Click();  // Start
    void Button2Click();  // Stop
    void tmrADTimer();
    // A card that stopped answering: the run ends, its edits show no reading, the status bar
    // says why.
    void EndRunOfGoneCard(int32_t slot);
    void ShowCardGone(int32_t slot);
    // Stop: what the card streamed until now reaches the stream window and its recording, not
    // only the whole blocks the ticks took.
    void TakeRest(int32_t slot);
    // Start found the run impossible: back to idle, saying why.
    void CannotStart(const QString& why);
    static QString GoneText(int32_t slot);

    // The automatic mode's tick: every whole block of the streams, the A/D values shown.
    void Timer5Timer();

    QPushButton* Button1;   // "Start"
    QPushButton* Button2;   // "Stop"
    QPushButton* Button37;  // "Reset Settings"
    QPushButton* Button38;  // "Laden"
    TRadioGroup* RadioGroup2;
    QRadioButton* RadioButton5;  // "Einzelwerte"
    QRadioButton* RadioButton6;  // "Automatik"
    QLineEdit* Edit33;
    QLabel* Label41;
    QCheckBox* CheckBox70;
    QPushButton* btnScope;  // opens the stream window again
    QCheckBox* chkShowBinary;
    QCheckBox* chkShowRaw;
    // The run state's timers this panel handles, and its own Timer6.
    QTimer* tmrAD;
    QTimer* Timer5;
    QTimer* tmrAuto;
    QTimer* tmrCT;
    QTimer* Timer6;

signals:
    // A message over the status bar (0 ms: until the next one).
    void statusMessage(const QString& text, int timeoutMs);
    // The run's A/D channels: the A/D panel shows that many.
    void adChannelsChanged(int32_t count);
    // "Einzelwerte" starts: the first four D/A outputs are sent again.
    void singleValuesStarting();
    // "Reset Settings".
    void resetSettingsClicked();
    // The run is being stopped on `slot`: what runs beside it stops too.
    void runEnding(int32_t slot);
    // A TTL port's direction the run needs (the box "TTL Ausgänge" of that port follows).
    void ttlPortForced(int port, bool output);
    // What an A/D channel's edit shows: volts (with where they stand against the channel's
    // range), no reading (a short text and why), or the code.
    void voltsShown(int channel, double volts, orbentix::units::TRangeMark mark);
    void noReadingShown(int channel, const QString& text, const QString& why);
    void codeShown(int channel, uint32_t code);

private:
    // Each TTL line's direction from its port's box; with `stream` a line into the stream too:
    // that line, -1 when none is streamed.
    int32_t SetTTLDirections(int32_t slot, bool stream);
    // Fetches the whole blocks waiting of a stream into the receive buffer and hands each
    // fetch's scan count to `process`; false when the stream broke off.
    bool FetchBlocks(int32_t slot, uint32_t kind, int32_t wordsPerScan, const std::function<void(int32_t)>& process);
    // The channels' latest values, each channel at most every 150 ms.
    void ShowStreamValues(int32_t slot);
    void StreamError(int32_t slot, const QString& text);
    TWindowContext& context_;
    TRunState& runState_;
    TStreamMonitor& monitor_;
    TBinary& binary_;
    QWidget* window_;  // the messages' parent
    std::array<uint16_t, StreamReceiveWords> receive_{};
    std::array<TStreamValue, ChannelsPerSlot> latest_{};
    std::array<bool, ChannelsPerSlot> fresh_{};
};
