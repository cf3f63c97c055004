/*
 * Builds the tabbed settings page with fixed pixel positions and runs the serial test on its VUART
 * tab. The constructor creates the tabs and controls, gives them object names and connects their
 * signals; SetTabVisible and TabVisible later find a tab by that name. The boxes for the
 * converter's control bits go into an array indexed by bit number, which the D/A page's methods
 * read through DAC8734Bit. The serial test starts with btnTestClick, which sets up the UART,
 * starts a timer and sends a message; the timer then polls for received bytes until StopUart ends
 * it.
 */
#include "settings_tabs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>

#include "named_controls.h"
#include "level1/level1.h"
#include "radio_group.h"
#include "run_state.h"
#include "window_context.h"

namespace {

// The caption is what the user sees, while the object name is the key for SetTabVisible and
// TabVisible, so renaming a tab here means changing those callers too.
QWidget* Tab(QTabWidget* pages, const QString& caption, const QString& name) {
    auto* tab = new QWidget(pages);
    tab->setObjectName(name);
    pages->addTab(tab, caption);
    return tab;
}

QPushButton* Button(const QString& caption, const QString& name, QWidget* parent, int x, int y, int w) {
    return NamedButton(caption, name, parent, x, y, w, 23);
}

// The width is fixed at 90, and the "Hz" labels on the benchmark tab are placed by it: an edit at
// x 116 ends at 206, its label starts at 210.
QLineEdit* ReadOnlyEdit(const QString& name, QWidget* parent, int x, int y) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(x, y, 90, 21);
    edit->setReadOnly(true);
    edit->setAlignment(Qt::AlignRight);
    return edit;
}

// Unlike the edits, a label gets a position but no size here. Code that changes its text later has
// to call adjustSize, as the benchmark does for lblBenchMarkState, which starts out empty.
QLabel* Label(const QString& caption, const QString& name, QWidget* parent, int x, int y) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->move(x, y);
    return label;
}

}  // namespace

// Both references are kept, not copied, so the context and the run state must outlive this object.
// The tab widget is a child of `parent`, not of this object, and Qt deletes it along with that
// parent.
TSettingsTabs::TSettingsTabs(TWindowContext& context, TRunState& runState, QWidget* parent)
    : QObject(parent), context_(context), runState_(runState) {
    PageControl1 = new QTabWidget(parent);
    PageControl1->setObjectName("PageControl1");
    // Tall enough for the "Abgleich" group whole (the D/A bars above end at 500).
    PageControl1->setGeometry(236, 504, 492, 152);
    // The order of these calls is the order of the tabs on screen.
    tsTTL = Tab(PageControl1, "TTL", "tsTTL");
    tsCT = Tab(PageControl1, "CT", "tsCT");
    tsAD = Tab(PageControl1, "A/D", "tsAD");
    tsDA = Tab(PageControl1, "D/A", "tsDA");
    tsBenchMark = Tab(PageControl1, "Benchmark", "tsBenchMark");
    tsTweak = Tab(PageControl1, "Tweak", "tsTweak");
    tsVirtualUart = Tab(PageControl1, "VUART", "tsVirtualUart");
    tsHistory = Tab(PageControl1, "Historie", "tsHistory");

    RadioGroup3 = new TRadioGroup("Zählermodus", "RadioGroup3", tsCT);
    RadioGroup3->setGeometry(8, 4, 160, 58);
    RadioGroup3->SetItems({"Impuls", "Frequenz"});
    RadioGroup3->SetItemIndex(0);


    // The two radio buttons share this box as parent, which makes them exclude each other:
    // checking one unchecks the other, and ShowDASettings relies on that.
    auto* resolution = new QGroupBox("Auflösung", tsDA);
    resolution->setGeometry(4, 2, 80, 64);
    RadioButton7 = new QRadioButton("12 Bit", resolution);
    RadioButton7->setObjectName("RadioButton7");
    RadioButton7->setGeometry(6, 16, 70, 18);
    RadioButton8 = new QRadioButton("16 Bit", resolution);
    RadioButton8->setObjectName("RadioButton8");
    RadioButton8->setGeometry(6, 36, 70, 18);
    // Left without items here, because the ranges depend on the card; ShowDASettings fills them
    // in.
    DARangeGroup = new TRadioGroup("Spannungsbereich", "DARangeGroup", tsDA);
    DARangeGroup->setGeometry(88, 2, 150, 64);

    auto* bits = new QWidget(tsDA);
    bits->setObjectName("pnlDAC8734_Control");
    bits->setGeometry(4, 68, 480, 22);
    bits->hide();  // never shown: the control bits follow the card selection only
    pnlDAC8734_Control = bits;
    const char* const captions[] = {"A/B", "LD", "RST", "PD-A", "PD-B", "GPIO-1", "GPIO-0", "DSDO",
                                    "GAIN-3", "GAIN-2", "GAIN-1", "GAIN-0"};
    // captions[i] belongs to DAC8734Bits[i], so both lists must keep the same order and length.
    // For i = 5 the box reads "GPIO-1", is named chkDAC8734_DB9 and sits at x 200.
    for (std::size_t i = 0; i < DAC8734Bits.size(); ++i) {
        auto* box = new QCheckBox(captions[i], bits);
        box->setObjectName(QString("chkDAC8734_DB%1").arg(DAC8734Bits[i]));
        box->setGeometry(static_cast<int>(40 * i), 2, 40, 18);
        // toggled also fires when code changes a box, which clicked would not, so
        // CheckDAC8734Defaults reaches the same handler as a user's click.
        connect(box, &QCheckBox::toggled, this, [this] { chkDAC8734_BitChangeClick(); });
        // Stored by bit number rather than by position in the row, so the entries for bits 10, 6,
        // 1 and 0 stay null.
        dac8734_[static_cast<std::size_t>(DAC8734Bits[i])] = box;
    }

    btnBenchmarkADSingle = Button("AD Single", "btnBenchmarkADSingle", tsBenchMark, 8, 8, 100);
    runState_.Bind(TRunControl::Benchmark, btnBenchmarkADSingle);
    edtAvgSingleADSpeed = ReadOnlyEdit("edtAvgSingleADSpeed", tsBenchMark, 116, 9);
    lblAvgADSingleSpeed = Label("Hz", "lblAvgADSingleSpeed", tsBenchMark, 210, 12);
    lblBenchMarkState = Label("", "lblBenchMarkState", tsBenchMark, 240, 12);
    lblBenchMarkState->setStyleSheet("color: red");
    lblBenchMarkState->hide();
    btnADSamplerateUp = Button("+", "btnADSamplerateUp", tsBenchMark, 8, 40, 24);
    btnADSampleRateDown = Button("-", "btnADSampleRateDown", tsBenchMark, 36, 40, 24);
    edtADSampleRate = ReadOnlyEdit("edtADSampleRate", tsBenchMark, 64, 41);
    lbl1 = Label("Hz", "lbl1", tsBenchMark, 158, 44);
    connect(btnBenchmarkADSingle, &QPushButton::clicked, this, &TSettingsTabs::btnBenchmarkADSingleClick);
    connect(btnADSamplerateUp, &QPushButton::clicked, this, &TSettingsTabs::btnADSamplerateUpClick);
    connect(btnADSampleRateDown, &QPushButton::clicked, this, &TSettingsTabs::btnADSampleRateDownClick);

    btnTest = Button("btnTest", "btnTest", tsVirtualUart, 8, 8, 100);
    connect(btnTest, &QPushButton::clicked, this, &TSettingsTabs::btnTestClick);
    mmoVUART = new QPlainTextEdit("mmoVUART", tsVirtualUart);
    mmoVUART->setObjectName("mmoVUART");
    mmoVUART->setGeometry(116, 6, 360, 80);
    // The timer is only prepared here; btnTestClick starts it.
    tmrUART = new QTimer(this);
    tmrUART->setObjectName("tmrUART");
    tmrUART->setInterval(10);
    connect(tmrUART, &QTimer::timeout, this, &TSettingsTabs::tmrUARTTimer);
}

// Does nothing without a selected card. The timer starts before the message is written, but its
// first tick needs the event loop and so comes after this handler has returned.
void TSettingsTabs::btnTestClick() {
    const int32_t slot = context_.SelectedSlot();
    if (slot < 0) return;
    VuartEnable(slot, 0);
    uint32_t baud = 9600;
    VuartSetBaudRate(slot, 0, &baud);
    tmrUART->start(10);
    const uint8_t message[] = {0x40, 0x37, 0x3A, 0x54, 0x0A};  // "@7:T" and a line feed
    // The array is no C string: its size is exactly the five bytes to send, with no terminating
    // zero.
    int32_t count = sizeof message;
    VuartWrite(slot, 0, message, &count);
}

// Takes at most one byte per tick. The count goes in as 1 and must still be 1 afterwards, so a
// tick that brought no byte writes no line.
void TSettingsTabs::tmrUARTTimer() {
    uint8_t byte = 0;
    int32_t count = 1;
    if (VuartRead(context_.SelectedSlot(), 0, &byte, &count) == ORBENTIX_OK && count == 1) {
        // The added zero turns the single byte into a string for the debug line.
        const char line[2] = {static_cast<char>(byte), '\0'};
        WriteDebugLine(line);
    }
}

// The slot comes from the caller, so the UART to switch off need not belong to the card selected
// now.
void TSettingsTabs::StopUart(int32_t slot) {
    tmrUART->stop();
    VuartDisable(slot, 0);
}

// Returns null for a bit without a box, such as 10 or 6. A number outside 0..15 makes at() throw,
// a negative one too, since the cast turns it into a huge index.
QCheckBox* TSettingsTabs::DAC8734Bit(int bit) const { return dac8734_.at(static_cast<std::size_t>(bit)); }

// A hidden tab keeps its index and its page, so the other tabs are not renumbered. An unknown name
// changes nothing.
void TSettingsTabs::SetTabVisible(const QString& name, bool visible) {
    for (int i = 0; i < PageControl1->count(); ++i)
        if (PageControl1->widget(i)->objectName() == name) PageControl1->setTabVisible(i, visible);
}

bool TSettingsTabs::TabVisible(const QString& name) const {
    for (int i = 0; i < PageControl1->count(); ++i)
        if (PageControl1->widget(i)->objectName() == name) return PageControl1->isTabVisible(i);
    // An unknown name thus gives the same answer as a hidden tab.
    return false;
}
