#pragma once
// TForm1, the test centre's main window. It owns the state the panels share (the channel
// records, the run flags, the counts of what the selected card has) and composes one object
// per panel; the panels build their controls and keep their handlers.

#include <QMainWindow>
#include <memory>

#include "level1/level1.h"

#include "run_state.h"
#include "window_context.h"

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
class THistoryPanel;
class TRecordsSession;
class TRunRecords;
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

    // What the panels share (the card list, the selected card's records, the run's settings).
    TWindowContext& Context() { return context_; }
    // The run: its phase, its timers, and which controls it leaves enabled.
    TRunState& RunState() { return *runState_; }
    TRecordsSession& Records() { return *records_; }

    // The card slot of the selected item, -1 without one.
    int32_t SelectedSlot() const { return context_.SelectedSlot(); }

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
    // A calibration Save's outcome over the status bar: a failure stays half a minute.
    void ShowSaveResult(int32_t status);
    // A card was chosen in the list: every panel shows what it has, in the order a selection
    // has always run (channels, outputs, counters, TTL lines, then the calibration).
    void ShowSelectedCard(int32_t slot, const TCardDescriptor& card);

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
    // The one place the panels are wired to each other and to the main window.
    void ConnectPanels();
    TWindowContext context_;  // these two before the panels, which keep references to them
    TRunState* runState_;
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
    std::unique_ptr<TRecordsSession> records_;
    std::unique_ptr<TRunRecords> runRecords_;
    std::unique_ptr<THistoryPanel> history_;
    class TElidedLabel* statusPanels_[5];
    uint64_t nextNotice_ = 0;
};
