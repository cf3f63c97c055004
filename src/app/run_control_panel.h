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
#include "stream_display.h"
#include "channel_records.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QWidget;
class TForm1;
struct TWindowContext;
class TRunState;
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
    TRunControlPanel(TForm1& form, QWidget* parent);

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
    TForm1& form_;
    TWindowContext& context_;
    TRunState& runState_;
    std::array<uint16_t, StreamReceiveWords> receive_{};
    std::array<TStreamValue, ChannelsPerSlot> latest_{};
    std::array<bool, ChannelsPerSlot> fresh_{};
};
