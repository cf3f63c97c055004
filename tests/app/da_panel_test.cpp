// The D/A bars: the code for a bar position, the value text in the user's locale, and what
// reaches the card.

#include <QLabel>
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

    void CardsWithoutOutputsIgnoreTheBars() {
        TWindow window("9");  // the counter card: no D/A outputs
        QCOMPARE(window.form().FDACount, 0);
        window.control<QSlider>("TrackBar1")->setValue(-500);
        QCOMPARE(window.control<QLabel>("DAText1")->text(), QString("n/a"));
    }
};

static RegisterWindowTest<DAPanelTest> registered;
#include "da_panel_test.moc"
