// Card selection: what the status bar, the identity labels and the channel panels show for a
// simulated card, and the extension hint.

#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include "card_panel.h"
#include "elided_label.h"
#include "level1/level1.h"
#include "radio_group.h"
#include "tests.h"
#include "ttl_panel.h"
#include "window_fixture.h"

namespace {

// Pads with zeros to eight digits and upper-cases the result, so 0x500 gives "00000500". The
// register values below are compared as text and need this exact form.
QString Hex8(uint32_t value) { return QString("%1").arg(value, 8, 16, QChar('0')).toUpper(); }

}  // namespace

// Qt Test calls each private slot as one test. A slot that needs a window builds its own TWindow
// from a comma-separated list of card types, so "6,17" gives two cards with indexes 0 and 1, and
// controls are then looked up by object name. A failed QCOMPARE or QVERIFY returns from the slot
// at once, which skips its remaining checks.
class CardSelectionTest : public QObject {
    Q_OBJECT
private slots:
    void StatusBarAndLabelsDescribeTheSelectedCard() {
        TWindow window("6,17");
        TForm1& form = window.form();
        // The same index picks the radio button and addresses the card in the level1 calls, so the
        // expected texts are read from the card that is being shown.
        for (int item : {0, 1}) {
            window.control<TRadioGroup>("RadioGroup1")->SetItemIndex(item);
            uint8_t r0 = 0, r1 = 0, r2 = 0;
            // The three bytes are the expected firmware version, so the call has to return 0
            // before they are used.
            QCOMPARE(MeasureCommandDelay(item, &r0, &r1, &r2), 0);
            QCOMPARE(form.StatusText(1), QString("Firmware: %1.%2.%3").arg(r0).arg(r1).arg(r2));
            QVERIFY(form.StatusText(0).startsWith("Frontend: " + Hex8(GetRegister(item, ORBENTIX_REG_FRONTEND_ID)) + " Revision "));
            QCOMPARE(form.StatusText(2), "Altera: " + Hex8(GetRegister(item, ORBENTIX_REG_FPGA_VERSION)));
            QVERIFY(form.StatusText(3).startsWith("Driver: 2.4.17"));
            QCOMPARE(form.StatusText(4), QString("USB 2.0 (480MBit/s) detected"));
            QCOMPARE(window.control<QLabel>("lblHWExtensions")->text(), QString("00000000"));
            QCOMPARE(window.control<QLabel>("lblSWExtensions")->text(), QString("00000000"));
            QCOMPARE(window.control<QLabel>("lblHardwareRevision")->text(), QString("---"));
        }
        // The loop leaves item 1 selected, so these literals belong to the second card, type 17.
        QCOMPARE(form.StatusText(1), QString("Firmware: 3.8.4"));
        QCOMPARE(window.control<QLabel>("lblCardName")->text(), QString("Varnistello AD16-2000 Dual"));
        QCOMPARE(window.control<QLabel>("lblCardSerial")->text(), QString("2417-K9F-5660-3-0001"));
    }

    void CardListNamesEndWhereTheLabelsDo() {
        // The identity puts a NUL after a name's last character, before its padding.
        TWindow window("15");
        // QString equality includes the length, so a NUL or padding left after the last character
        // would fail here even if it were invisible on screen.
        QCOMPARE(window.control<TRadioGroup>("RadioGroup1")->Item(0), QString("Varnistello AD24-216"));
        QCOMPARE(window.control<QLabel>("lblCardName")->text(), QString("Varnistello AD24-216"));
    }

    void PanelsEnableWhatTheCardHas() {
        struct Case {
            const char* type;
            int ad, da, counters;
            // Box numbers count from 1, as in the control names, while directionBoxes holds
            // indexes from 0 into the ports array below.
            std::vector<int> ttlBoxes;  // enabled input boxes
            std::vector<int> directionBoxes;
        };
        const Case cases[] = {
            {"6", 12, 4, 2, {5, 6, 7, 8, 13, 14, 15, 16}, {0, 1}},  // 4-bit ports
            {"17", 16, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {0}},        // 8-bit ports
            {"15", 4, 2, 2, {}, {}},                                // no TTL lines
            {"4", 0, 8, 0, {}, {}},                                 // outputs only
        };
        for (const Case& c : cases) {
            TWindow window(c.type);
            TForm1& form = window.form();
            QCOMPARE(form.Context().FADCount, c.ad);
            // All 32 edits are checked, not just those in use: with 12 inputs, Edit12 shows "-"
            // and Edit13 is disabled and shows "n/a".
            for (int k = 1; k <= 32; ++k) {
                auto* edit = window.control<QLineEdit>(QString("Edit%1").arg(k));
                QCOMPARE(edit->isEnabled(), k <= c.ad);
                QCOMPARE(edit->text(), QString(k <= c.ad ? "-" : "n/a"));
            }
            QCOMPARE(form.Context().FDACount, c.da);
            for (int k = 1; k <= 8; ++k)
                QCOMPARE(window.control<QSlider>(QString("TrackBar%1").arg(k))->isEnabled(), k <= c.da);
            QCOMPARE(form.Context().FCTCount, c.counters);
            for (int k = 1; k <= 5; ++k)
                QCOMPARE(window.control<QLineEdit>(QString("Counter%1").arg(k))->isEnabled(), k <= c.counters);
            for (int k = 1; k <= 32; ++k) {
                const bool enabled = std::find(c.ttlBoxes.begin(), c.ttlBoxes.end(), k) != c.ttlBoxes.end();
                QCOMPARE(window.control<QCheckBox>(QString("CheckBox%1").arg(k))->isEnabled(), enabled);
                QCOMPARE(window.control<QCheckBox>(QString("CheckBox%1").arg(k + 36))->isEnabled(), enabled);
            }
            const char* ports[] = {"PA", "PB", "PC", "PD"};
            // The port index becomes part of the control's name, so port 0 looks up
            // chkPADirectionOutput.
            for (int port = 0; port < 4; ++port) {
                const bool enabled =
                    std::find(c.directionBoxes.begin(), c.directionBoxes.end(), port) != c.directionBoxes.end();
                QCOMPARE(window.control<QCheckBox>(QString("chk%1DirectionOutput").arg(ports[port]))->isEnabled(),
                         enabled);
            }
        }
    }

    void DualConverterCardsMeasureEveryChannelOverTheWiderSpan() {
        TWindow window("17");
        // The expected step follows from the span: 20.48 V divided by 65536 codes is 0.0003125 V.
        // QCOMPARE compares doubles with a small relative tolerance, so rounding in the last
        // digits does not matter.
        for (const sADCChannel& channel : window.form().Context().FADChannels[0]) {
            QCOMPARE(channel.Gain, 1);
            QCOMPARE(channel.MinVoltage, -10.24);
            QCOMPARE(channel.MaxVoltage, 10.24);
            QCOMPARE(channel.LSBVoltage, 0.0003125);
            QCOMPARE(channel.Scale, 1.0);
        }
    }

    void ASelectionWhileATimerRunsOnlyBeeps() {
        TWindow window("6,17");
        // The interval is 100 seconds, so the timer counts as running but does not fire during the
        // test.
        window.form().TTL().tmrTTL->start(100000);
        window.control<TRadioGroup>("RadioGroup1")->SetItemIndex(1);
        QCOMPARE(window.form().StatusText(1), QString("Firmware: 2.7.3"));  // still the first card's
        window.form().TTL().tmrTTL->stop();
    }

    void ExtensionHintNamesEverySetBitInTheTablesOrder() {
        // Every entry ends in "\n\r", the last one too, so a hint that is not empty ends in a line
        // break.
        QCOMPARE(ExtensionHintText(0xC01, 0x1),
                 QString::fromUtf8("Online-FFT\n\rAirbag Teststand\n\rUp/Down Counter\n\r"
                                   "Periodendauerzaehler\n\rZähleraufloesung 1 Hz\n\r"));
        QCOMPARE(ExtensionHintText(0, 0), QString());
        // The first mask leaves out bits 0 to 4, 10 and 11; the second holds bit 7 and bits 20 to
        // 31. Such bits must not even add an empty line.
        QCOMPARE(ExtensionHintText(0xFFFFF3E0, 0xFFF00080), QString());  // bits without text
    }

    // The window keeps its size and the status bar its panel widths; the card's name fits its
    // label, and a text longer than its place ends in "…" with the whole text as the tooltip.
    void LongTextsShowWholeInTheirTooltip() {
        TWindow window("17");
        TForm1& form = window.form();
        QCOMPARE(form.size(), QSize(736, 711));
        const int widths[] = {250, 100, 100, 100};
        for (int panel = 0; panel < 4; ++panel)
            QCOMPARE(window.control<QLabel>(QString("StatusPanel%1").arg(panel))->width(), widths[panel]);
        for (const char* name : {"lblCardName", "lblCardSerial"}) {
            auto* label = window.control<QLabel>(name);
            // Both widths are in pixels, and contentsRect leaves out the label's margins. The text
            // is printed on failure to show which label was too narrow.
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width(),
                     qPrintable(label->text()));
        }

        const QString whole = "Frontend: 11000000 Revision unknown 00000500, and more than the panel holds";
        form.SetStatusText(0, whole);
        auto* panel = window.control<TElidedLabel>("StatusPanel0");
        QVERIFY(panel->IsElided());
        // Eliding affects only what is drawn; StatusText still returns the full string.
        QCOMPARE(form.StatusText(0), whole);
        const auto tooltipOf = [](QWidget* widget) {
            // A synthetic hover stands in for the mouse. sendEvent delivers it before returning,
            // so the tooltip can be read on the next line, and an empty string means that none is
            // visible.
            QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), widget->mapToGlobal(QPoint(4, 4)));
            QApplication::sendEvent(widget, &hover);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        QCOMPARE(tooltipOf(panel), whole);
        // A short text after a long one shows that the elided state is worked out again for each
        // new text.
        form.SetStatusText(0, "Frontend");
        QVERIFY(!panel->IsElided());
    }

    void DirectionBoxesSwapWhichRowAPortUses() {
        TWindow window("17");  // 8-bit ports: each port box rules its own rows
        auto* pa = window.control<QCheckBox>("chkPADirectionOutput");
        // setChecked signals only a real change, so the box is switched on and then off to
        // exercise both directions. CheckBox1 and CheckBox37 are the two rows' boxes for the same
        // line, 36 apart, and exactly one of them is enabled after each switch.
        pa->setChecked(true);
        QVERIFY(!window.control<QCheckBox>("CheckBox1")->isEnabled());
        QVERIFY(window.control<QCheckBox>("CheckBox37")->isEnabled());
        pa->setChecked(false);
        QVERIFY(window.control<QCheckBox>("CheckBox1")->isEnabled());
        QVERIFY(!window.control<QCheckBox>("CheckBox37")->isEnabled());
    }
};

// main names no test class and runs what AllWindowTests returns; this static object is what ties
// the class to that list.
static RegisterWindowTest<CardSelectionTest> registered;
#include "card_selection_test.moc"
