/*
 * Builds the run controls and drives a measurement in one of two modes. Single values are
 * converted channel by channel on tmrAD; the automatic mode registers a scan list, starts the
 * card's stream and empties it on Timer5 through the shared buffer receive_. Results leave as
 * signals for the channel edits, and raw blocks go to the stream monitor. Stop, a refused start
 * and a broken stream each end the run through runState_, whose Running() the ticks consult. A
 * final fetch must come before the monitor is ended and the acquisition stopped, or the last scans
 * are lost.
 */
#include "run_control_panel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QCoreApplication>
#include <QThread>
#include <QLocale>
#include <string>

#include "ad_values.h"
#include "level1/level1.h"
#include "small_windows.h"
#include "stream_health.h"
#include "stream_monitor.h"
#include "channel_records.h"

#include "named_controls.h"
#include "radio_group.h"
#include "card_texts.h"
#include "message_box.h"
#include "stream_display.h"
#include "window_clock.h"
#include "run_state.h"
#include "window_context.h"

namespace {

QPushButton* Button(const QString& caption, const QString& name, QWidget* parent, int x, int y) {
    return NamedButton(caption, name, parent, x, y, 106, 25);
}

// Gives 10 to 15 for letters whatever the number's base; RateFromText compares the result with its
// base, so "a" ends a decimal number. Any other character gives -1.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The selected card's kind and step-size corrections, as its codes are turned into volts.
struct TCardCorrections {
    // Board and Lsb are zeroed before this body runs. The board is asked first because its flag
    // decides whether corrections are read; without calibration data Of() gives 0 for each
    // channel.
    explicit TCardCorrections(int32_t slot) {
        GetBoardInfo(slot, &Board);
        if (Board.HasCalibrationData) GetLsbCorrection(slot, Lsb);
    }
    // Channels beyond the corrections' 16 take none.
    float Of(int32_t channel) const { return channel < ORBENTIX_LSB_CORRECTIONS ? Lsb[channel] : 0.0f; }
    TBoardInfo Board{};
    float Lsb[ORBENTIX_LSB_CORRECTIONS] = {};
};

QTimer* Timer(const QString& name, QObject* parent) {
    auto* timer = new QTimer(parent);
    timer->setObjectName(name);
    return timer;
}

}  // namespace

TRunControlPanel::TRunControlPanel(TWindowContext& context, TRunState& runState, TStreamMonitor& monitor,
                                   TBinary& binary, QWidget* parent)
    : QObject(parent), context_(context), runState_(runState), monitor_(monitor), binary_(binary), window_(parent) {
    RadioGroup2 = new TRadioGroup("Messart", "RadioGroup2", parent);
    RadioGroup2->setGeometry(8, 182, 220, 56);
    RadioGroup2->SetItems({"Massebezogen", "Differenz"});
    // Mode 1 is the differential wiring. Button1Click reads it at the next Start and then halves
    // the channel count, since each channel takes two inputs.
    RadioGroup2->OnClick = [this] { context_.InputMode = RadioGroup2->ItemIndex() == 1 ? 1 : 0; };
    RadioGroup2->SetItemIndex(0);

    auto* mode = new QGroupBox("Messmodus", parent);
    mode->setObjectName("grpMessmodus");
    mode->setGeometry(8, 242, 220, 56);
    RadioButton5 = new QRadioButton("Einzelwerte", mode);
    RadioButton5->setObjectName("RadioButton5");
    RadioButton5->setGeometry(8, 16, 200, 18);
    RadioButton5->setChecked(true);
    RadioButton6 = new QRadioButton("Automatik", mode);
    RadioButton6->setObjectName("RadioButton6");
    RadioButton6->setGeometry(8, 34, 200, 18);
    // Both buttons share one slot, which looks only at RadioButton6. clicked comes from the user,
    // not from setChecked, so code that changes the mode has to call the slot itself.
    connect(RadioButton5, &QRadioButton::clicked, this, &TRunControlPanel::RadioButton5Click);
    connect(RadioButton6, &QRadioButton::clicked, this, &TRunControlPanel::RadioButton5Click);

    auto* rate = new QGroupBox("Abtastrate", parent);
    rate->setObjectName("grpAbtastrate");
    rate->setGeometry(8, 302, 220, 64);
    Edit33 = new QLineEdit("1000", rate);
    Edit33->setObjectName("Edit33");
    Edit33->setGeometry(8, 18, 100, 19);
    // The rate controls start disabled to agree with RadioButton5 being checked above;
    // RadioButton5Click keeps them in step afterwards.
    Edit33->setEnabled(false);
    Label41 = new QLabel("Hz", rate);
    Label41->setObjectName("Label41");
    Label41->setGeometry(112, 20, 20, 16);
    Label41->setEnabled(false);
    btnScope = new QPushButton("Scope...", rate);
    btnScope->setObjectName("btnScope");
    btnScope->setGeometry(140, 14, 72, 23);
    connect(btnScope, &QPushButton::clicked, this, [this] {
        monitor_.show();
        monitor_.raise();
    });
    CheckBox70 = new QCheckBox("externer Takt", rate);
    CheckBox70->setObjectName("CheckBox70");
    CheckBox70->setGeometry(8, 40, 200, 18);
    CheckBox70->setEnabled(false);

    chkShowBinary = new QCheckBox("Show Binary", parent);
    chkShowBinary->setObjectName("chkShowBinary");
    chkShowBinary->setGeometry(8, 370, 106, 18);
    chkShowRaw = new QCheckBox("Show Raw", parent);
    chkShowRaw->setObjectName("chkShowRaw");
    chkShowRaw->setGeometry(120, 370, 106, 18);

    Button1 = Button("Start", "Button1", parent, 8, 396);
    Button2 = Button("Stop", "Button2", parent, 120, 396);
    Button2->setEnabled(false);
    Button37 = Button("Reset Settings", "Button37", parent, 8, 426);
    Button38 = Button("Laden", "Button38", parent, 120, 426);  // no action: loading is not offered

    // These four timers belong to the run state, which Button2Click asks to stop them. Only tmrAD
    // and Timer5 get their handlers here.
    tmrAD = runState_.Timer(TRunTimer::AD);
    Timer5 = runState_.Timer(TRunTimer::Stream);
    Timer5->setInterval(10);
    tmrAuto = runState_.Timer(TRunTimer::Auto);
    tmrCT = runState_.Timer(TRunTimer::CT);
    Timer6 = Timer("Timer6", this);
    runState_.Bind(TRunControl::Start, Button1);
    runState_.Bind(TRunControl::Stop, Button2);
    runState_.Bind(TRunControl::Load, Button38);
    connect(Button1, &QPushButton::clicked, this, &TRunControlPanel::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TRunControlPanel::Button2Click);
    connect(Button37, &QPushButton::clicked, this, [this] { emit resetSettingsClicked(); });
    connect(tmrAD, &QTimer::timeout, this, &TRunControlPanel::tmrADTimer);
    connect(Timer5, &QTimer::timeout, this, &TRunControlPanel::Timer5Timer);
}

void TRunControlPanel::RadioButton5Click() {
    const bool automatic = RadioButton6->isChecked();
    Edit33->setEnabled(automatic);
    Label41->setEnabled(automatic);
    CheckBox70->setEnabled(automatic);
    runState_.Apply(automatic ? TRunStep::AutomaticChosen : TRunStep::SingleValuesChosen, context_.CalibrationEnabled);
}

// Parsing stops at the first character that is no digit of the base, and a text without leading
// digits gives 1. "$3E8" gives 1000 and "48000 Hz" gives 48000. A leading blank already ends the
// number.
uint32_t RateFromText(const QString& text) {
    const std::string digits = text.toStdString();
    std::size_t at = 0;
    const bool negative = at < digits.size() && digits[at] == '-';
    if (negative || (at < digits.size() && digits[at] == '+')) ++at;
    uint32_t base = 10;
    // When the text is used up, at equals its size, which compare still accepts, so an empty text
    // or a lone sign needs no check of its own.
    if (digits.compare(at, 1, "$") == 0) {
        base = 16;
        at += 1;
    } else if (digits.compare(at, 2, "0x") == 0 || digits.compare(at, 2, "0X") == 0) {
        base = 16;
        at += 2;
    }
    uint32_t value = 0;  // wraps: the low 32 bits count
    for (; at < digits.size(); ++at) {
        const int digit = DigitValue(digits[at]);
        if (digit < 0 || static_cast<uint32_t>(digit) >= base) break;
        value = value * base + static_cast<uint32_t>(digit);
    }
    // The sign is applied by unsigned wrap-around: "-1" becomes 4294967295 and is then cut to
    // 250000, not raised to 1.
    if (negative) value = 0u - value;
    if (value < 2) return 1;
    return value > 250000 ? 250000 : value;
}

// Adds half of the 20-bit range, so that a signed code becomes an offset one, then drops the low
// bits. Code 0 with 12 bits gives 0x80000 >> 8 = 0x800. bits must not exceed 20, since the shift
// count is unsigned.
uint32_t ShiftCodeForBinary(uint32_t code, uint32_t bits) { return (code + 0x80000u) >> (20 - bits); }

// Goes from bit 23 down to bit 0 and puts each separator after the bit named. 0x800 has only bit
// 11 set and gives "00000 00-00-0001 00000000 000". Bits above 23 are left out.
QString BinaryText24(uint32_t value) {
    QString text;
    for (int bit = 23; bit >= 0; --bit) {
        text += (value >> bit & 1) != 0 ? '1' : '0';
        if (bit == 19 || bit == 11 || bit == 3) text += ' ';
        if (bit == 17 || bit == 15) text += '-';
    }
    return text;
}

// Used twice by an automatic start: first with stream false like any run, then with stream true
// once the old scan list is cleared.
int32_t TRunControlPanel::SetTTLDirections(int32_t slot, bool stream) {
    if (context_.FTTLCount == 8) emit ttlPortForced(1, true);
    // A line's direction, once set, holds its port until the card's TTL lines are reset: the
    // last run's directions go, so that the boxes as they are now reach the card.
    ResetDigitalIO(slot);
    for (int32_t line = 0; line < std::min(context_.FTTLCount, 16); ++line)
        SetTTLLineDirection(slot, line, context_.TTLOutputPorts[static_cast<std::size_t>(line / 4)] ? 1 : 0);
    // The streamed line is an input: registered after the directions, so that it never turns
    // a port the user made an output (PB on a card of 4-bit ports) into an input. Not
    // streamed then.
    const int32_t line = context_.FTTLCount / 4;
    return stream && AddTTLStreamLine(slot, line) == ORBENTIX_OK ? line : -1;
}

// Both modes share the first part, up to the channel count. Single values end there with tmrAD
// started; the automatic mode goes on to build the scan list, set the rate, prepare and start, and
// may be refused at several of these steps.
void TRunControlPanel::Button1Click() {
    const int32_t slot = context_.SelectedSlot();
    if (slot < 0) return;
    // A card of a type the library does not know shows no channels: a run would measure nothing.
    if (const QString why = UnknownCardText(slot); !why.isEmpty()) {
        emit statusMessage(why, 30000);
        ShowMessage(window_, why);
        return;
    }
    runState_.Apply(TRunStep::Started, context_.CalibrationEnabled);
    runState_.BeginRun(RadioButton5->isChecked() ? TRunPhase::SingleValues : TRunPhase::Automatic);
    TCardDescriptor card{};
    GetCardInfo(slot, &card);
    if (context_.FTTLCount > 0) {
        SetTTLDirections(slot, false);
        runState_.Timer(TRunTimer::TTL)->start(100);
    }
    // A card with 16 inputs measures 16 channels against ground but 8 differentially. The loops
    // over channels in this class run to this count, so it is set before either mode starts.
    context_.FADCount = context_.InputMode == 1 ? card.ADChannelCount / 2 : card.ADChannelCount;
    emit adChannelsChanged(context_.FADCount);
    if (RadioButton5->isChecked()) {
        if (chkShowBinary->isChecked()) binary_.show();
        emit singleValuesStarting();
        tmrAD->start(250);
        return;
    }
    if (chkShowBinary->isChecked()) binary_.hide();
    // An earlier acquisition is stopped and its list cleared before anything is registered. The
    // TTL line, the counters and the A/D channels are then added in that order.
    StopAcquisition(slot);
    ClearAcquisition(slot);
    const int32_t ttlLine = context_.FTTLCount > 0 ? SetTTLDirections(slot, true) : -1;
    for (int32_t counter = 0; counter < context_.FCTCount; ++counter) AddCounterChannel(slot, counter);
    const auto& channels = context_.FADChannels[static_cast<std::size_t>(slot)];
    for (int32_t c = 0; c < context_.FADCount; ++c)
        AddScanChannel(slot, c, channels[static_cast<std::size_t>(c)].Gain, channels[static_cast<std::size_t>(c)].Range);
    const uint32_t rate = RateFromText(Edit33->text());
    // A rate cut to the upper limit is written back, so the edit shows what is asked of the card.
    if (rate == 250000) Edit33->setText("250000");
    context_.SampleRate = rate;
    // A run the card cannot make says why instead of running with nothing.
    const int32_t effective = SetSampleRate(slot, rate);
    // SetSampleRate answers with a rate, or with zero or less on refusal. The channels are already
    // registered, so the top rate named in the message is the one for this channel count.
    if (effective <= 0) {
        double top = 0.0;
        GetTopSampleRate(slot, context_.FADCount, &top);
        CannotStart(QString("Abtastrate %1 Hz: diese Karte tastet mit %2 Kanälen höchstens %3 Hz je Kanal ab")
                        .arg(QLocale().toString(rate), QString::number(context_.FADCount), QLocale().toString(top, 'f', 0)));
        return;
    }
    // A block is a tenth of a second of scans: 1000 Hz gives 100. Below 10 Hz the division gives
    // 0, and the channel count is taken as the block size.
    context_.StreamBlockSize = static_cast<int32_t>(rate / 10) == 0 ? context_.FADCount : static_cast<int32_t>(rate / 10);
    int32_t status = PrepareAcquisition(slot);
    // The scan list has switched the gain groups of a grouped-gain card as a whole.
    TBoardInfo board{};
    GetBoardInfo(slot, &board);
    // Has to follow PrepareAcquisition: a scale taken earlier could belong to a gain that the
    // preparation has since changed, and the volts shown would be wrong.
    for (int32_t c = 0; c < context_.FADCount; ++c)
        ApplyCardScale(context_.FADChannels[static_cast<std::size_t>(slot)][static_cast<std::size_t>(c)], board, slot, c);
    Timer5->setInterval(50);
    // Starting is tried only after a good preparation; status then holds the first failure of the
    // two, and one check below handles both.
    if (status == ORBENTIX_OK) status = StartAcquisition(slot);
    if (status != ORBENTIX_OK) {
        CannotStart(QString("Die Messung kann nicht starten: %1").arg(OrbentixStatusText(status)));
        // Comes after CannotStart, so the run is already idle, and the edits and the status bar
        // end up naming the lost card as the cause.
        if (!IsCardOpen(slot)) ShowCardGone(slot);
        return;
    }
    // A started QTimer fires only from the event loop, so no tick can run before monitor_.Begin is
    // entered.
    Timer5->start();
    monitor_.Begin(slot, ttlLine);
    runState_.Apply(TRunStep::StreamRunning, context_.CalibrationEnabled);
}

// Stops first and speaks afterwards: a message box may run its own event loop, and the timers of a
// half-started run must not tick behind it.
void TRunControlPanel::CannotStart(const QString& why) {
    Button2Click();
    emit statusMessage(why, 0);
    ShowMessage(window_, why);
}

// The order matters. EndRun comes first, so that ticks see the run as over; TakeRest needs the
// monitor still running and the card's data still there, so it precedes both End and
// StopAcquisition.
void TRunControlPanel::Button2Click() {
    const int32_t slot = context_.SelectedSlot();
    runState_.EndRun();
    TakeRest(slot);
    monitor_.End("stop", false);
    StopAcquisition(slot);
    emit runEnding(slot);
    runState_.StopTimers();
    StopAcquisition(slot);
    runState_.Apply(TRunStep::Stopped, context_.CalibrationEnabled);
}

void TRunControlPanel::tmrADTimer() {
    bool& busy = runState_.Busy(TRunTimer::AD);
    // Slots of the signals below may let the event loop run; a tick that arrives meanwhile is
    // dropped instead of converting the same channels again.
    if (busy) return;
    busy = true;
    const int32_t slot = context_.SelectedSlot();
    bool gone = false;
    if (runState_.Running() && slot >= 0) {
        const TCardCorrections card(slot);
        const int32_t mode = context_.InputMode;
        auto& channels = context_.FADChannels[static_cast<std::size_t>(slot)];
        // A failed channel does not end the round as long as the card is open: its edit shows the
        // failure and the next channel is tried. Only a closed card ends the loop early.
        for (int32_t c = 0; c < context_.FADCount && !gone; ++c) {
            sADCChannel& channel = channels[static_cast<std::size_t>(c)];
            // The conversion's status, not only its code: a failure is no reading of -10 V.
            uint32_t code = 0;
            const int32_t status = ConvertAnalogSingle(slot, static_cast<uint32_t>(c), channel.Gain, channel.Range, 0, mode, &code);
            if (status != ORBENTIX_OK) {
                gone = !IsCardOpen(slot);
                // Single conversions cover channels 0 to 15. An argument error above that is a
                // limit of this mode, so it is shown as "n/a" and not as a failure.
                if (c > 15 && status == ORBENTIX_ERR_ARGUMENT)
                    emit noReadingShown(c, "n/a", "Einzelwerte gibt es für die Kanäle 0 bis 15");
                else
                    emit noReadingShown(c, "Fehler", QString("Wandlung fehlgeschlagen: %1").arg(OrbentixStatusText(status)));
                continue;
            }
            // This conversion may have switched its channel's gain group.
            ApplyCardScale(channel, card.Board, slot, c);
            // The 24-bit card's codes are two's complement over the whole range: the 16-bit rule
            // would show only its limits.
            const double volts = card.Board.Is24BitCard ? Code24ToChannelVolts(code, channel)
                                                        : CodeToVolts(code, channel, card.Of(c));
            emit voltsShown(c, volts, RangeMarkOf(code, volts, channel, card.Board.Is24BitCard));
            if (chkShowBinary->isChecked()) {
                emit codeShown(c, code);
                // The 12-bit view is right-aligned in the 24-bit text: code 0 shows as 0x800, with
                // bit 11 set.
                binary_.Label[static_cast<std::size_t>(c)]->setText(BinaryText24(ShiftCodeForBinary(code, 12)));
            }
        }
    }
    busy = false;
    // Left until the loop is over and busy is cleared, because it stops the run and changes the
    // state that the loop reads.
    if (gone) EndRunOfGoneCard(slot);
}

QString TRunControlPanel::GoneText(int32_t slot) {
    return QString("Karte in Slot %1 antwortet nicht mehr (getrennt?)").arg(slot);
}

void TRunControlPanel::ShowCardGone(int32_t slot) {
    const QString why = GoneText(slot);
    for (int32_t c = 0; c < context_.FADCount; ++c) emit noReadingShown(c, "-", why);
    emit statusMessage(why + ": Messung beendet", 0);
}

void TRunControlPanel::EndRunOfGoneCard(int32_t slot) {
    // The run may have ended by another way already; then only the display is brought up to date.
    if (runState_.Running()) Button2Click();
    ShowCardGone(slot);
}

// Takes the waiting A/D blocks, shows the newest values, takes the counter blocks, then lets the
// monitor do its own tick. Each stream reuses receive_, so a block must be handed on before the
// next fetch.
void TRunControlPanel::Timer5Timer() {
    bool& busy = runState_.Busy(TRunTimer::Stream);
    busy = false;
    if (!runState_.Running()) return;
    // The timer rests while the tick works and is started again at the end, so slow processing
    // delays the next tick instead of stacking ticks up.
    Timer5->stop();
    // Tells TakeRest that receive_ is in use, should Stop be pressed while this tick is still
    // under way.
    busy = true;
    const int32_t slot = context_.SelectedSlot();
    if (context_.FADCount > 0) {
        const TCardCorrections card(slot);
        const TBoardInfo& board = card.Board;
        // A 24-bit sample fills two 16-bit words: 4 channels make 8 words per scan there and 4 on
        // other cards.
        const int32_t wordsPerScan = (board.Is24BitCard ? 2 : 1) * context_.FADCount;
        // Only channels that receive a block in this tick are shown; older entries of latest_ stay
        // but count as stale.
        fresh_.fill(false);
        const bool flowing = FetchBlocks(slot, ORBENTIX_STREAM_AD, wordsPerScan, [&](int32_t scans) {
            auto& channels = context_.FADChannels[static_cast<std::size_t>(slot)];
            // Every sample goes into its channel's average; only the newest scan is shown.
            const uint16_t* newest = receive_.data() + static_cast<std::ptrdiff_t>(scans - 1) * wordsPerScan;
            for (int32_t c = 0; c < context_.FADCount; ++c) {
                const std::size_t index = static_cast<std::size_t>(c);
                if (board.Is24BitCard) {
                    // The low word comes first: 0x3456 followed by 0x0012 gives 0x00123456. These
                    // cards show the newest sample itself and do not go through AddToAverage.
                    latest_[index] = StreamValue24(newest[2 * c] | uint32_t{newest[2 * c + 1]} << 16, channels[index]);
                } else {
                    // The samples of one channel lie wordsPerScan apart: with 3 channels, channel
                    // 1 owns words 1, 4, 7 and so on.
                    AddToAverage(receive_.data() + c, scans, wordsPerScan, channels[index]);
                    latest_[index] = AveragedValue16(newest[c], channels[index], board.HasCalibrationData, card.Of(c));
                }
                fresh_[index] = true;
            }
            monitor_.ADBlock(receive_.data(), scans);
        });
        // Shown before a break is reported, so the last good values reach the edits first.
        ShowStreamValues(slot);
        if (!flowing) StreamError(slot, "Fehler: AD Datenstrom abgerissen");
        // The counter values are not shown; taking them keeps their buffer from filling.
        const auto counters = [this](int32_t scans) { monitor_.CounterBlock(receive_.data(), scans); };
        // Each counter takes two words per scan.
        if (context_.FCTCount > 0 && !FetchBlocks(slot, ORBENTIX_STREAM_COUNTERS, 2 * context_.FCTCount, counters))
            StreamError(slot, "Fehler: CT Datenstrom abgerissen");
    }
    monitor_.Tick();
    // Asked again because the run can end inside the tick, through StreamError or through a Stop
    // handled meanwhile. The timer must then stay stopped.
    if (runState_.Running()) {
        Timer5->start();
    } else {
        StopAcquisition(slot);
        Timer5->stop();
        if (!runState_.AnyMeasurementTimerActive()) runState_.Apply(TRunStep::Ended, context_.CalibrationEnabled);
    }
    busy = false;
}

// True means that the stream did not break, not that data came. The process callback must be done
// with receive_ when it returns, as the next fetch overwrites it.
bool TRunControlPanel::FetchBlocks(int32_t slot, uint32_t kind, int32_t wordsPerScan,
                                   const std::function<void(int32_t)>& process) {
    // Read once, so the loop ends even if the card delivers faster than it is emptied. With level
    // 350 and blocks of 100 it fetches three times and leaves 50 for the next tick.
    int32_t level = GetStreamLevel(slot, kind);
    const int32_t count = FetchScans(context_.StreamBlockSize, wordsPerScan);
    // Every whole block waiting, not one per tick: a fast stream would otherwise fill the
    // library's buffers and leave the display seconds behind. A running tick with less than a
    // block still asks (all or nothing): the level of a stream that broke off stays where it
    // was, and only the fetch tells of the break. After a break nothing more is asked.
    if (count <= 0 || (level < context_.StreamBlockSize && !runState_.Running())) return true;
    for (;;) {
        const int32_t rc = GetDataStream(slot, kind, count, receive_.data());
        // Only these two answers count as a break.
        if (rc == ORBENTIX_ERR_NOT_OPEN || rc == ORBENTIX_ERR_NO_ACQUISITION) return false;
        if (rc != ORBENTIX_OK) return true;  // not enough yet: the next tick tries again
        process(count);
        level -= count;
        if (level < context_.StreamBlockSize) return true;
    }
}

void TRunControlPanel::TakeRest(int32_t slot) {
    // Without a running monitor nobody would receive the data. During a Timer5 tick the buffer is
    // in use, and a fetch here would overwrite the block being processed.
    if (!monitor_.Running() || runState_.Busy(TRunTimer::Stream)) return;
    TBoardInfo board{};
    GetBoardInfo(slot, &board);
    const auto takeAll = [&](uint32_t kind, int32_t wordsPerScan, const std::function<void(int32_t)>& handOn) {
        // The most whole scans that fit into receive_. The callers below guarantee a wordsPerScan
        // above 0 by checking their channel counts first.
        const int32_t most = StreamReceiveWords / wordsPerScan;
        for (int32_t level = GetStreamLevel(slot, kind); level > 0;) {
            // Unlike FetchBlocks this accepts less than a block, so the tail is taken too. A
            // failed fetch gives up this stream only; the next one is still tried.
            const int32_t take = std::min(level, most);
            if (GetDataStream(slot, kind, take, receive_.data()) != ORBENTIX_OK) return;
            handOn(take);
            level -= take;
        }
    };
    // The A/D rest has to be taken before the TTL rest, whose limit is the number of A/D scans
    // received. Nothing here updates the channel edits.
    if (context_.FADCount > 0)
        takeAll(ORBENTIX_STREAM_AD, (board.Is24BitCard ? 2 : 1) * context_.FADCount,
                [this](int32_t scans) { monitor_.ADBlock(receive_.data(), scans); });
    if (context_.FCTCount > 0)
        takeAll(ORBENTIX_STREAM_COUNTERS, 2 * context_.FCTCount,
                [this](int32_t scans) { monitor_.CounterBlock(receive_.data(), scans); });
    // The TTL line's rest up to the last scan taken: one sample beside each scan.
    monitor_.TakeTtl(context_.FADCount > 0 ? monitor_.Health->ReceivedCount(TStreamHealth::AD) : UINT64_MAX);
}

void TRunControlPanel::ShowStreamValues(int32_t slot) {
    const uint32_t now = GetTickCountMs();
    auto& channels = context_.FADChannels[static_cast<std::size_t>(slot)];
    for (int32_t c = 0; c < context_.FADCount; ++c) {
        const std::size_t index = static_cast<std::size_t>(c);
        sADCChannel& channel = channels[index];
        if (!fresh_[index] || !(now > channel.NextDisplayTick)) continue;
        const TStreamValue& value = latest_[index];
        // Binary wins over raw, and raw over the average, when several boxes are checked.
        if (chkShowBinary->isChecked())
            emit codeShown(c, value.Code);
        else if (chkShowRaw->isChecked())
            emit voltsShown(c, value.Raw, value.RawMark);
        else if (value.Ready)
            emit voltsShown(c, value.Value, value.Mark);
        else  // no whole average yet
            continue;
        // Reached only when something was shown. A channel still waiting for its average keeps its
        // old time and appears as soon as the average is ready.
        channel.NextDisplayTick = now + 150;
    }
}

// Whether the card is gone is asked before anything is stopped. The message box comes last, when
// the timer is stopped and the run has ended, so no tick can report the same break again behind
// it.
void TRunControlPanel::StreamError(int32_t slot, const QString& text) {
    const bool gone = !IsCardOpen(slot);
    monitor_.End(gone ? text + ": " + GoneText(slot) : text, true);
    StopAcquisition(slot);
    Timer5->stop();
    runState_.EndRun();
    runState_.Apply(TRunStep::Ended, context_.CalibrationEnabled);
    if (gone) ShowCardGone(slot);
    ShowMessage(window_, text);
}

void TRunControlPanel::ShowRateFor(const TCardDescriptor& card) {
    // Decided by the bytes per sample: 1 or 2 set the rate only and leave the mode as it is, 3
    // also switches to the automatic mode. Other sizes change nothing.
    switch (card.ADSampleBytes) {
        case 1:
        case 2:
            Edit33->setText("1000");
            break;
        case 3:
            RadioButton6->setChecked(true);
            // setChecked emits no clicked, so the rate controls and the run state are brought into
            // line by this direct call.
            RadioButton5Click();
            Edit33->setText("48000");
            break;
        default:
            break;
    }
}

void TRunControlPanel::DisableInputMode() { RadioGroup2->setEnabled(false); }
