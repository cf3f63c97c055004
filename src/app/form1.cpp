/*
 * Assembles the main window from its panels, connects them by signals and steers them through the
 * life of the program. FormInit opens up to two cards and lists them; a card selection then
 * reaches ShowSelectedCard, which passes the descriptor to each panel concerned. The panels share
 * one context and one run state, so they need not know each other. Saves and recordings are also
 * reported to the run records, whose messages come back to the history panel and the status bar.
 * Closing the window ends the monitor before the cards are closed.
 */
#include "form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QTabWidget>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <exception>

#include "ad_calibration_panel.h"
#include "ad_panel.h"
#include "calibration_codes.h"
#include "card_panel.h"
#include "card_texts.h"
#include "converter_settings.h"
#include "counter_panel.h"
#include "da_calibration_panel.h"
#include "da_panel.h"
#include "elided_label.h"
#include "level1/level1.h"
#include "history_panel.h"
#include "message_box.h"
#include "program_version.h"
#include "records_session.h"
#include "records_setting.h"
#include "run_control_panel.h"
#include "run_records.h"
#include "settings_tabs.h"
#include "small_windows.h"
#include "stream_monitor.h"
#include "ttl_panel.h"
#include "window_clock.h"
#include "window_fonts.h"

namespace {
constexpr int StatusPanelWidths[5] = {250, 100, 100, 100, 50};
}  // namespace

// The order of construction matters: the run panel needs the monitor, the TTL and calibration
// panels need the settings tabs, and the converter settings need the group and page of the A/D
// calibration. ConnectPanels uses all of these pointers and so follows them. binary and
// channelSettings are dereferenced here and must not be null.
TForm1::TForm1(TFormHelp* help, TBinary* binary, TChannelSettings* channelSettings)
    : runState_(new TRunState(this)), help_(help), binary_(binary), channelSettings_(channelSettings),
      client_(new QWidget(this)) {
    setObjectName("Form1");
    setFont(WindowFont());
    setCentralWidget(client_);

    TRunState& run = *runState_;
    monitor_ = std::make_unique<TStreamMonitor>(context_, this);
    cards_ = std::make_unique<TCardPanel>(context_, run, client_);
    run_ = std::make_unique<TRunControlPanel>(context_, run, *monitor_, *binary_, client_);
    ad_ = std::make_unique<TADPanel>(context_, run, *channelSettings_, client_);
    da_ = std::make_unique<TDAPanel>(context_, client_);
    counters_ = std::make_unique<TCounterPanel>(context_, client_);
    settings_ = std::make_unique<TSettingsTabs>(context_, run, client_);
    ttl_ = std::make_unique<TTTLPanel>(context_, run, client_, settings_->tsTTL);
    adCalibration_ = std::make_unique<TADCalibrationPanel>(context_, run, settings_->tsAD);
    daCalibration_ = std::make_unique<TDACalibrationPanel>(context_, run, settings_->tsDA);
    converters_ = std::make_unique<TConverterSettings>(context_, run, adCalibration_->grpAbgleich, adCalibration_->Page,
                                                       settings_->tsTweak);
    records_ = std::make_unique<TRecordsSession>(this, RecordsServer().toStdString());
    runRecords_ = std::make_unique<TRunRecords>(*records_, this);
    history_ = std::make_unique<THistoryPanel>(*records_, settings_->tsHistory);
    ConnectPanels();

    Button4 = new QPushButton("Hilfe", client_);
    Button4->setObjectName("Button4");
    Button4->setGeometry(556, 662, 83, 25);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    Button3 = new QPushButton("Beenden", client_);
    Button3->setObjectName("Button3");
    Button3->setGeometry(648, 662, 83, 25);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    runState_->Bind(TRunControl::Quit, Button3);

    QStatusBar* bar = statusBar();
    bar->setObjectName("StatusBar1");
    bar->setSizeGripEnabled(false);
    bar->setFixedHeight(19);
    for (int i = 0; i < 5; ++i) {
        statusPanels_[i] = new TElidedLabel(QString(), bar);
        statusPanels_[i]->setObjectName(QString("StatusPanel%1").arg(i));
        // The last panel takes the rest of the bar, as wide as it is.
        if (i < 4) statusPanels_[i]->setFixedWidth(StatusPanelWidths[i]);
        else statusPanels_[i]->setMinimumWidth(StatusPanelWidths[i]);
        // Only the last panel has a stretch factor, so it alone takes up the spare width.
        bar->addWidget(statusPanels_[i], i < 4 ? 0 : 1);
    }
    // Has to come last, because it computes the window size from the position of Button3.
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::ConnectPanels() {
    connect(cards_.get(), &TCardPanel::statusText, this, &TForm1::SetStatusText);
    connect(cards_.get(), &TCardPanel::cardSelected, this, &TForm1::ShowSelectedCard);

    TRunControlPanel* run = run_.get();
    connect(run, &TRunControlPanel::statusMessage, statusBar(), &QStatusBar::showMessage);
    connect(run, &TRunControlPanel::adChannelsChanged, this, &TForm1::UpdateADPanel);
    // Sends the first four outputs through the same path as a moved bar. TrackBarChange does
    // nothing while the D/A count is 0 and skips an output whose voltage was already sent.
    connect(run, &TRunControlPanel::singleValuesStarting, da_.get(), [this] {
        for (int output = 0; output < 4; ++output) da_->TrackBarChange(output);
    });
    connect(run, &TRunControlPanel::resetSettingsClicked, ad_.get(), &TADPanel::Button37Click);
    connect(run, &TRunControlPanel::runEnding, settings_.get(), &TSettingsTabs::StopUart);
    connect(run, &TRunControlPanel::ttlPortForced, ttl_.get(), &TTTLPanel::SetDirectionBox);
    connect(run, &TRunControlPanel::voltsShown, ad_.get(), &TADPanel::ShowVolts);
    connect(run, &TRunControlPanel::noReadingShown, ad_.get(), &TADPanel::ShowNoReading);
    connect(run, &TRunControlPanel::codeShown, ad_.get(), &TADPanel::ShowCode);

    // Connected before the records' handlers below, so for a direct signal the user's message is
    // shown first and the record is written afterwards.
    connect(adCalibration_.get(), &TADCalibrationPanel::saved, this, &TForm1::ShowSaveResult);
    connect(daCalibration_.get(), &TDACalibrationPanel::saved, this, &TForm1::ShowSaveResult);
    connect(converters_.get(), &TConverterSettings::saved, this, &TForm1::ShowSaveResult);
    connect(converters_.get(), &TConverterSettings::statusText, this, &TForm1::SetStatusText);

    // Every Save is a calibration record, every recording a record of its file.
    const auto saving = [this] { runRecords_->Saving(context_.SelectedSlot()); };
    // The slot is looked up when the signal arrives, not when it is connected. Saving and Saved
    // therefore name the same card only if the selection stays put during a Save.
    const auto saved = [this](int32_t status) { runRecords_->Saved(context_.SelectedSlot(), status); };
    connect(adCalibration_.get(), &TADCalibrationPanel::saving, runRecords_.get(), saving);
    connect(adCalibration_.get(), &TADCalibrationPanel::saved, runRecords_.get(), saved);
    connect(daCalibration_.get(), &TDACalibrationPanel::saving, runRecords_.get(), saving);
    connect(daCalibration_.get(), &TDACalibrationPanel::saved, runRecords_.get(), saved);
    connect(converters_.get(), &TConverterSettings::saving, runRecords_.get(), saving);
    connect(converters_.get(), &TConverterSettings::saved, runRecords_.get(), saved);
    connect(monitor_.get(), &TStreamMonitor::recordingStarted, runRecords_.get(), &TRunRecords::RecordingStarted);
    connect(monitor_.get(), &TStreamMonitor::recordingFinished, runRecords_.get(), &TRunRecords::RecordingFinished);
    connect(runRecords_.get(), &TRunRecords::unreadable, this, [this](const QString& why) {
        history_->ShowKept(QString(), why, true);
        SetStatusText(0, "Kalibrierung nicht lesbar: kein Protokoll");
    });
    // A run the records could not take is said where the user looks: the status bar too.
    connect(records_.get(), &TRecordsSession::kept, this, [this](const QString& serial, const QString& message, bool trouble) {
        history_->ShowKept(serial, message, trouble);
        if (trouble) SetStatusText(0, "Protokoll: " + message);
    });
}

// Sets up the panels for one card, first the channel counts, then the calibration and settings.
// The calibration kind comes from the board information rather than the descriptor, and it has to
// be known before the D/A group, the A/D controls and the records are told about the card.
void TForm1::ShowSelectedCard(int32_t slot, const TCardDescriptor& card) {
    UpdateADPanel(card.ADChannelCount);
    UpdateDAPanel(card.DAChannelCount);
    // The card has two counter counts and the larger one decides how many rows are usable.
    UpdateCounterPanel(std::max(card.CounterCount, card.SpareCounterCount));
    UpdateTTLPanel(card.TTLLineCount);

    adCalibration_->LoadCalibrationValues(card);
    converters_->ShowCard(card, slot);
    run_->ShowRateFor(card);
    settings_->ShowDASettings(card);
    // What of the calibration can be trimmed follows the front-end type as card identification
    // reads it from FRONTEND_ID.
    TBoardInfo board{};
    GetBoardInfo(slot, &board);
    const TCalibrationKind kind = CalibrationKindOf(board.CardType);
    daCalibration_->ShowCard(card, kind);
    adCalibration_->EnableCalibrationControls(kind);
    // Set before CardShown below, which is handed this value.
    context_.CalibrationEnabled = kind != TCalibrationKind::None;
    ttl_->ShowPortDirections(context_.FPeldrixModel);
    runRecords_->CardShown(slot, context_.CalibrationEnabled);
    history_->ShowCard(ShortString(card.SerialNumber, sizeof card.SerialNumber));
}

void TForm1::FormCreate() {
    // The client area ends 5 pixels right of "Beenden" and below it and the status bar.
    const QRect beenden = Button3->geometry();
    // Button3 sits at 648, 662 and measures 83 by 25, so the window becomes 648 + 83 + 5 = 736
    // wide and 662 + 25 + 19 + 5 = 711 high. The 19 is the fixed height of the status bar and must
    // change with it.
    setFixedSize(beenden.x() + beenden.width() + 5, beenden.y() + beenden.height() + 19 + 5);
    SetCaption(true);
    // Both tabs stay hidden until FormInit has finished its search for cards.
    settings_->SetTabVisible("tsTweak", false);
    settings_->SetTabVisible("tsVirtualUart", false);
}

void TForm1::SetCaption(bool cardFound) {
    // Whoever looks at the window must see when its cards are not real ones, and when there is
    // none at all.
    QStringList notes;
    if (UsesSimulatedCards() == 1) notes += "simulierte Karten";
    if (!cardFound) notes += "keine Karte gefunden";
    QString caption = "Varnistello Orbentix Testcenter";
    if (!notes.isEmpty()) caption += " (" + notes.join(", ") + ")";
    // Only the last word of the version text is used. With both notes the caption carries
    // "(simulierte Karten, keine Karte gefunden)" before it.
    setWindowTitle(caption + " " + ProgramVersion().section(' ', -1) + " ");
}

void TForm1::ShowNoCard() {
    SetCaption(false);
    UpdateADPanel(0);
    // Also sets the shared D/A count to 0, which makes TrackBarChange return before it sends
    // anything.
    UpdateDAPanel(0);
    UpdateCounterPanel(0);
    ttl_->DisableAll();  // its builder needs a card to ask for the port width
    SetStatusText(0, "Keine Karte gefunden");
}

void TForm1::FormInit() {
    const uint32_t now = GetTickCountMs();
    for (auto& slot : context_.FADChannels)
        for (sADCChannel& channel : slot) {
            channel = sADCChannel{};
            // The two divisors multiply to 65536, so this is the voltage span divided by 16-bit
            // steps. A range of -10 to +10 V would give 20 / 65536, about 0.000305 V.
            channel.LSBVoltage = (std::abs(channel.MinVoltage) + std::abs(channel.MaxVoltage)) / 0.065536 / 1000000;
            channel.NextDisplayTick = now;
        }
    runState_->EndRun();

    // A card pulled while it opens or while its panels are built is no card of the list. The
    // cards are numbered among those present, so the next one then answers in its slot: the
    // slot is looked at again (twice at most).
    QStringList lost;
    int searchesAgain = 2;
    bool openFailed = false;
    // Both slots share the two extra searches. If nothing opens, slot 0 is tried three times and
    // slot 1 once; if only slot 0 opens, slot 1 is tried three times. Stepping slot back cancels
    // the loop's increment, so the same slot comes round again.
    for (int32_t slot = 0; slot <= 1; ++slot) {
        if (OpenCard(slot) != ORBENTIX_DONE) {
            // Remembered only when this slot is searched again; otherwise a card in the next slot
            // would be reported as a replacement.
            openFailed = searchesAgain > 0;
            if (searchesAgain-- > 0) --slot;
            continue;
        }
        // Another card where the last search found none: the one before was pulled on the way.
        if (std::exchange(openFailed, false)) lost += QString("Eine Karte wurde beim Öffnen getrennt");
        TCardDescriptor card{};
        GetCardInfo(slot, &card);
        cards_->AddCard(slot, ShortString(card.CardName, sizeof card.CardName));
        run_->DisableInputMode();
        // An exception from building the panels costs a message but not the card: it stays in the
        // list and the loop goes on to the check below.
        try {
            UpdateADPanel(card.ADChannelCount);
            UpdateDAPanel(card.DAChannelCount);
            cards_->SelectItem(slot);
            UpdateCounterPanel(std::max(card.SpareCounterCount, card.CounterCount));
            UpdateTTLPanel(card.TTLLineCount);
        } catch (const std::exception&) {
            ShowMessage(this, "Fehler im Enable");
        }
        if (!IsCardOpen(slot)) {
            // The entry added above is the last one in the list, so this removes exactly the card
            // that vanished.
            cards_->RemoveLastCard();
            lost += QString("Karte \"%1\" beim Start getrennt").arg(ShortString(card.CardName, sizeof card.CardName));
            if (searchesAgain-- > 0) --slot;
        }
    }
    settings_->SetTabVisible("tsTweak", true);
    settings_->SetTabVisible("tsVirtualUart", true);
    // The loop leaves the card opened last selected, so the first one is selected again here. With
    // no card the panels are emptied instead.
    if (cards_->CardCount() > 0) cards_->SelectItem(0);
    else ShowNoCard();
    ShowNotices();
    // Replaces any notices just shown and, having no timeout, stays until another message comes.
    if (!lost.isEmpty()) statusBar()->showMessage(lost.join("  |  "));
}

void TForm1::ShowNotices() {
    QStringList notices;
    char text[4096];
    // The position is kept in a member and passed by address, so it outlives this call. The loop
    // ends at the first result that is 0 or negative, and one block of text may hold several
    // notices, one per line.
    while (ReadNotices(&nextNotice_, text, sizeof text) > 0)
        notices += QString::fromLocal8Bit(text).split('\n', Qt::SkipEmptyParts);
    if (!notices.isEmpty()) statusBar()->showMessage(notices.join("  |  "), 30000);
}

// Success is shown for 5 seconds, a failure for 30 and with its status text.
void TForm1::ShowSaveResult(int32_t status) {
    if (status == ORBENTIX_OK) statusBar()->showMessage("Abgleich gespeichert", 5000);
    else statusBar()->showMessage(QString("Fehler: Abgleich nicht gespeichert (%1)").arg(OrbentixStatusText(status)), 30000);
}

void TForm1::UpdateADPanel(int32_t count) { ad_->UpdateADPanel(count); }
void TForm1::UpdateDAPanel(int32_t count) {
    da_->UpdateDAPanel(count);
    // Runs after the D/A panel has stored its new count, for a count of 0 as well.
    settings_->CheckDAC8734Defaults();
}
void TForm1::UpdateCounterPanel(int32_t count) { counters_->UpdateCounterPanel(count); }
void TForm1::UpdateTTLPanel(int32_t count) { ttl_->UpdateTTLPanel(count); }

// panel must be 0 to 4. A text too long for its panel is only cut in the display, so StatusText
// still returns all of it.
void TForm1::SetStatusText(int panel, const QString& text) { statusPanels_[panel]->setText(text); }
QString TForm1::StatusText(int panel) const { return statusPanels_[panel]->text(); }

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TForm1::FormClose() {
    // The monitor must stop before the loop below takes its cards away.
    monitor_->End("window closed", false);
    // One call per slot is not taken as enough: CloseCard is repeated until it no longer returns a
    // positive number.
    for (int32_t slot : context_.ItemSlots)
        while (CloseCard(slot) > 0) {
        }
}

void TForm1::Button3Click() {
    // Without a run there is nothing to wait for, so the program quits without the pause.
    if (runState_->Running()) {
        runState_->EndRun();
        QThread::msleep(50);  // a timer handler in the middle of its work sees the stop
    }
    QApplication::quit();
}

void TForm1::Button4Click() {
    // Looked for beside the program itself, so the current working directory does not matter.
    const QString file = QApplication::applicationDirPath() + "/README.TXT";
    QFile text(file);
    if (!text.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ShowMessage(this, QString("Die Datei %1 kann nicht geöffnet werden.").arg(file));
        return;
    }
    help_->Memo1->clear();
    help_->Memo1->setPlainText(QTextStream(&text).readAll());
    // Opens the help as a modal dialog; this call returns only when the user has closed it.
    help_->exec();
}
