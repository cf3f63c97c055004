#pragma once
// TForm1, the test centre's main window. It owns the state the panels share (the channel
// records, the run flags, the counts of what the selected card has) and composes one object
// per panel; the panels build their controls and keep their handlers.

#include <QMainWindow>
#include <memory>

#include "window_state.h"

class QLabel;
class QTabWidget;
class QWidget;
class QPushButton;
class TADCalibrationPanel;
class TADPanel;
class TConverterSettings;
class TDACalibrationPanel;
class TCardPanel;
class TCounterPanel;
class TDAPanel;
class TRunControlPanel;
class TSettingsTabs;
class TStreamMonitor;
class TTTLPanel;
class TFormHelp;
class TBinary;
class TChannelSettings;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // The three small windows live as long as the program; the main window uses them.
    TForm1(TFormHelp* help, TBinary* binary, TChannelSettings* channelSettings);
    ~TForm1() override;

    // Opens card slots 0 and 1, lists their cards and selects the first (once, after show).
    void FormInit();

    // ---- shared window state --------------------------------------------------------------
    TChannelTable FADChannels{};
    bool FRunning = false;
    int32_t FADCount = 0;
    int32_t FDACount = 0;
    int32_t FCTCount = 0;
    int32_t FTTLCount = 0;
    bool FPeldrixModel = false;
    uint32_t SampleRate = 0;  // the automatic mode's rate; stepped on the benchmark tab
    int32_t StreamBlockSize = 0;
    bool ADTimerBusy = false;
    bool AutoTimerBusy = false;
    bool CTTimerBusy = false;
    bool TTLTimerBusy = false;
    bool StreamTimerBusy = false;
    bool CalibrationEnabled = false;
    TADCalibrationTable FADCalibration{};
    TDACalibrationTable FDACalibration{};
    TSclkDelayTable FSclkDelay{};

    // The card slot of the selected item, -1 without one.
    int32_t SelectedSlot() const;
    // The slot behind an item of the card list.
    int32_t SlotOfItem(int item) const;

    void UpdateADPanel(int32_t count);
    void UpdateDAPanel(int32_t count);
    void UpdateCounterPanel(int32_t count);
    void UpdateTTLPanel(int32_t count);

    // The status bar's panels 0..4 (front-end, firmware, FPGA, driver, USB speed); a text
    // longer than its panel ends in "…" and shows whole as the tooltip.
    void SetStatusText(int panel, const QString& text);
    QString StatusText(int panel) const;
    // The library's notices not shown yet (a damaged or unwritable EEPROM image), over the
    // status bar's panels for half a minute.
    void ShowNotices();
    // The program's name and version as the title shows them.
    QString ProgramVersion() const;
    // A calibration Save's outcome over the status bar: a failure stays half a minute.
    void ShowSaveResult(int32_t status);

    TCardPanel& Cards() { return *cards_; }
    TADPanel& AD() { return *ad_; }
    TDAPanel& DA() { return *da_; }
    TCounterPanel& Counters() { return *counters_; }
    TTTLPanel& TTL() { return *ttl_; }
    TRunControlPanel& Run() { return *run_; }
    TSettingsTabs& Settings() { return *settings_; }
    TADCalibrationPanel& ADCalibration() { return *adCalibration_; }
    TDACalibrationPanel& DACalibration() { return *daCalibration_; }
    TConverterSettings& Converters() { return *converters_; }
    TStreamMonitor& Monitor() { return *monitor_; }
    TFormHelp& Help() { return *help_; }
    TBinary& Binary() { return *binary_; }
    TChannelSettings& ChannelSettings() { return *channelSettings_; }

    QPushButton* Button3;  // "Beenden"
    QPushButton* Button4;  // "Hilfe"
    void Button3Click();
    void Button4Click();  // "Hilfe"

protected:
    void closeEvent(class QCloseEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    // The caption: the program, its device system, whether a card was found, its version.
    void SetCaption(bool cardFound);
    // No card in the list: every channel panel disabled, and said so.
    void ShowNoCard();

    TFormHelp* help_;
    TBinary* binary_;
    TChannelSettings* channelSettings_;
    QWidget* client_;
    std::unique_ptr<TCardPanel> cards_;
    std::unique_ptr<TADPanel> ad_;
    std::unique_ptr<TDAPanel> da_;
    std::unique_ptr<TCounterPanel> counters_;
    std::unique_ptr<TTTLPanel> ttl_;
    std::unique_ptr<TRunControlPanel> run_;
    std::unique_ptr<TSettingsTabs> settings_;
    std::unique_ptr<TADCalibrationPanel> adCalibration_;
    std::unique_ptr<TDACalibrationPanel> daCalibration_;
    std::unique_ptr<TConverterSettings> converters_;
    std::unique_ptr<TStreamMonitor> monitor_;
    class TElidedLabel* statusPanels_[5];
    std::vector<int32_t> itemSlots_;  // slot of each item of the card list
    uint64_t nextNotice_ = 0;
};
