#pragma once
// The settings page: tabs "TTL", "CT", "A/D", "D/A", "Benchmark", "Tweak", "VUART" and "Historie". The
// calibration groups, the benchmark and the UART test sit here; this file lays the tabs out.

#include <QObject>
#include <array>
#include <cstdint>

#include "level1/level1.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;
struct TWindowContext;
class TRunState;
class TRadioGroup;

class TSettingsTabs : public QObject {
    Q_OBJECT
public:
    TSettingsTabs(TWindowContext& context, TRunState& runState, QWidget* parent);

    // Shows or hides a tab by its object name ("tsTweak", "tsVirtualUart").
    void SetTabVisible(const QString& name, bool visible);
    bool TabVisible(const QString& name) const;

    // The BB8734 control-bit box of command-register bit `bit` (chkDAC8734_DB<bit>).
    QCheckBox* DAC8734Bit(int bit) const;
    static constexpr std::array<int, 12> DAC8734Bits{15, 14, 13, 12, 11, 9, 8, 7, 5, 4, 3, 2};
    // The D/A page (settings_tabs_da.cpp): resolution and range for the card's converters; the
    // control bits sent to a BB8734 as a box changes; bits 5..2 checked for a new card.
    void ShowDASettings(const TCardDescriptor& card);
    void chkDAC8734_BitChangeClick();
    void CheckDAC8734Defaults();

    QTabWidget* PageControl1;
    QWidget* tsTTL;
    QWidget* tsCT;
    QWidget* tsAD;
    QWidget* tsDA;
    QWidget* tsBenchMark;
    QWidget* tsTweak;
    QWidget* tsVirtualUart;
    QWidget* tsHistory;  // the selected card's runs in the records (history_panel.h)
    TRadioGroup* RadioGroup3;
    QPushButton* btnBenchmarkADSingle;  // "AD Single"
    class QLineEdit* edtAvgSingleADSpeed;
    QLabel* lblAvgADSingleSpeed;
    QLabel* lblBenchMarkState;           // "Running..." while the benchmark runs
    QPushButton* btnADSamplerateUp;      // "+"
    QPushButton* btnADSampleRateDown;    // "-"
    class QLineEdit* edtADSampleRate;
    QLabel* lbl1;
    QRadioButton* RadioButton7;  // "12 Bit"
    QRadioButton* RadioButton8;  // "16 Bit"
    TRadioGroup* DARangeGroup;
    QWidget* pnlDAC8734_Control;
    QPushButton* btnTest;
    class QPlainTextEdit* mmoVUART;
    class QTimer* tmrUART;

    // The UART test: switched on at 9600 baud, a test message out, every byte coming back
    // into the debug lines until Stop.
    void btnTestClick();
    void tmrUARTTimer();
    // Stop: the receive poll ends and the UART is switched off.
    void StopUart(int32_t slot);

    // The benchmark page (settings_tabs_benchmark.cpp): single conversions of channel 0 for ten seconds,
    // their rate shown; the stored sample rate stepped by one, wrapping as 32 bits unsigned.
    void btnBenchmarkADSingleClick();
    void btnADSamplerateUpClick();
    void btnADSampleRateDownClick();

private:
    TWindowContext& context_;
    TRunState& runState_;
    std::array<QCheckBox*, 16> dac8734_{};
};
