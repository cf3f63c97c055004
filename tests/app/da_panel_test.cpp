// The D/A bars: the code for a bar position, the value text in the user's locale, and what
// reaches the card.

#include <QApplication>
#include <QLabel>
#include <QWheelEvent>
#include <QLocale>
#include <QSlider>
#include <QTest>
#include <string>
#include <vector>

#include "da_panel.h"
#include "level1/level1.h"
#include "tests.h"
#include "window_fixture.h"

class DAPanelTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void BarPositionsGiveCodesAroundTheMiddle() {
        const std::pair<double, uint32_t> cases[] = {
            {-10.0, 0}, {0.0, 32767}, {10.0, 65534}, {0.01, 32800}, {-0.01, 32734}, {-2.5, 24575}};
        for (const auto& [volts, code] : cases) QCOMPARE(DACodeForVolts(volts), code);
    }

    void BarsShowTheirVoltsAndSendOnlyChanges() {
        TWindow window("6");  // AD5764: code words 0x10cccc in DAC0_3
        LastDAVolts.fill(0.0);
        uint64_t next = 0;
        NewDebugLines(next);
        QSlider* bar = window.control<QSlider>("TrackBar2");
        bar->setValue(-1000);
        QCOMPARE(window.control<QLabel>("DAText2")->text(), QString("+10.00"));
        bar->setValue(0);  // back to 0 V: sent, as it differs from +10 V
        QCOMPARE(window.control<QLabel>("DAText2")->text(), QString("+0.00"));
        QLocale::setDefault(QLocale(QLocale::German));
        bar->setValue(1);
        QCOMPARE(window.control<QLabel>("DAText2")->text(), QString("-0,01"));
        window.form().DA().TrackBarChange(1);  // the same volts again: nothing sent
        const auto lines = NewDebugLines(next);
        const std::vector<std::string> expected = {
            "[ORBENTIX] DAC0_3 = " + std::to_string(0x110000 + 65534) + " [0011FFFE]",
            "[ORBENTIX] DAC0_3 = " + std::to_string(0x110000 + 32767) + " [00117FFF]",
            "[ORBENTIX] DAC0_3 = " + std::to_string(0x110000 + 32734) + " [00117FDE]"};
        QCOMPARE(LinesStartingWith(lines, "[ORBENTIX] DAC0_3"), expected);
    }

    // Position -1000 is the top of a bar and +10 V: Up, PageUp and the wheel turned up move
    // the handle up and raise the voltage; Home is the top, End the bottom.
    void KeysAndWheelMoveTheHandleTheWayItLooks() {
        TWindow window("6");
        QSlider* bar = window.control<QSlider>("TrackBar1");
        const std::pair<Qt::Key, int> cases[] = {
            {Qt::Key_Up, -1},  {Qt::Key_PageUp, -bar->pageStep()}, {Qt::Key_Down, 1},
            {Qt::Key_PageDown, bar->pageStep()}, {Qt::Key_Home, -1000}, {Qt::Key_End, 1000}};
        for (const auto& [key, position] : cases) {
            bar->setValue(0);
            QTest::keyClick(bar, key);
            QCOMPARE(bar->value(), position);
            QCOMPARE(window.control<QLabel>("DAText1")->text(), TDAPanel::ValueText(-position / 100.0));
        }
        bar->setValue(0);
        QWheelEvent up(QPointF(5, 5), bar->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &up);
        QVERIFY2(bar->value() < 0, qPrintable(QString::number(bar->value())));
        QVERIFY(window.control<QLabel>("DAText1")->text().startsWith("+"));
    }

    // The fill of a bar rises from -10 V at the bottom to the handle: at +10 V the middle of the
    // groove is filled, at -10 V it is not.
    void FillRisesFromTheBottomToTheHandle() {
        TWindow window("6");
        QSlider* bar = window.control<QSlider>("TrackBar1");
        const QColor fill = bar->palette().color(QPalette::Highlight);
        const auto middleDistance = [&](int position) {
            bar->setValue(position);
            const QImage image = bar->grab().toImage();
            const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
            return std::abs(middle.red() - fill.red()) + std::abs(middle.green() - fill.green()) +
                   std::abs(middle.blue() - fill.blue());
        };
        const int top = middleDistance(-1000), bottom = middleDistance(1000);
        QVERIFY2(top < bottom, qPrintable(QString("+10 V: %1 from the fill colour, -10 V: %2").arg(top).arg(bottom)));
    }

    // "+10.00" and "-10.00" fit their columns and leave the next value's column alone.
    void ValueTextsStayInTheirColumns() {
        for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German)}) {
            QLocale::setDefault(locale);
            TWindow window("6");
            for (int k = 1; k <= 8; ++k) {
                auto* text = window.control<QLabel>(QString("DAText%1").arg(k));
                for (double volts : {10.0, -10.0})
                    QVERIFY2(text->fontMetrics().horizontalAdvance(TDAPanel::ValueText(volts)) <= text->width(),
                             qPrintable(TDAPanel::ValueText(volts)));
                if (k < 8)
                    QVERIFY(text->geometry().right() < window.control<QLabel>(QString("DAText%1").arg(k + 1))->geometry().left());
            }
        }
    }

    void CardsWithoutOutputsIgnoreTheBars() {
        TWindow window("9");  // the counter card: no D/A outputs
        QCOMPARE(window.form().Context().FDACount, 0);
        window.control<QSlider>("TrackBar1")->setValue(-500);
        QCOMPARE(window.control<QLabel>("DAText1")->text(), QString("n/a"));
    }
};

static RegisterWindowTest<DAPanelTest> registered;
#include "da_panel_test.moc"
