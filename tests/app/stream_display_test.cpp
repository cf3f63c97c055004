// The automatic mode's display: fetch sizes within the receive buffer, the volts of 16-bit
// (averaged) and 24-bit values, the running window showing its looped-back D/A outputs,
// current also at a top rate, and a pulled card ending the run.

#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <vector>

#include "da_panel.h"
#include "level1/level1.h"
#include "run_control_panel.h"
#include "stream_display.h"
#include "tests.h"
#include "window_fixture.h"
#include "window_state.h"


class StreamDisplayTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void FetchesFitTheReceiveBuffer() {
        const struct {
            int32_t block, words, scans;
        } cases[] = {
            {256, 32, 256},   // 8192 div 32 is not below the block
            {300, 32, 255},
            {1000, 10, 818},  // 5 counters, two words each
            {12500, 16, 511},
            {19200, 2 * 16, 255},  // 16 channels of the 24-bit card: two words each
        };
        for (const auto& c : cases) {
            QCOMPARE(FetchScans(c.block, c.words), c.scans);
            QVERIFY(FetchScans(c.block, c.words) * c.words <= StreamReceiveWords);
        }
    }

    void ValuesFollowTheAverageAndTheRawCode() {
        sADCChannel bipolar;
        // Until its first 32 samples are in, the average is 0: the minimum.
        TStreamValue value = StreamValue16(49152, bipolar, false, 0.0f);
        QCOMPARE(VoltsText(value.Value), QString("-10.0000"));
        QCOMPARE(VoltsText(value.Raw), QString("+5.0000"));
        for (int i = 1; i < 32; ++i) value = StreamValue16(49152, bipolar, false, 0.0f);
        QCOMPARE(VoltsText(value.Value), QString("+5.0000"));
        // A correction of the step size moves the averaged value, not the raw one.
        value = StreamValue16(49152, bipolar, true, 1e-6f);
        QCOMPARE(VoltsText(value.Value), QString("+5.0164"));
        QCOMPARE(VoltsText(value.Raw), QString("+5.0000"));

        sADCChannel wide;
        QCOMPARE(VoltsText(StreamValue24(0x400000, wide).Value), QString("+5.0000"));
        wide.Range = 0;
        QCOMPARE(VoltsText(StreamValue24(0x400000, wide).Value), QString("+7.5000"));
        wide.Gain = 1;
        QCOMPARE(VoltsText(StreamValue24(0x400000, wide).Value), QString("+3.7500"));
    }

    void AutomaticModeShowsTheLoopedBackOutput() {
        for (const char* type : {"6", "15", "17"}) {
            TWindow window(type);
            SetOutput0(window, 250);  // -2.50 V
            StartAutomatic(window, "1000");
            QVERIFY2(ShowsWithin(window, -2.5, 3000), qPrintable(QString("%1 shows %2").arg(type).arg(window.Shown(0))));
            window.form().Run().Button2->click();
            QVERIFY(window.form().Run().Button1->isEnabled());
        }
    }

    void DisplayStaysCurrentAtATopRate() {
        TWindow window("17");
        SetOutput0(window, 250);
        StartAutomatic(window, "125000");  // 16 channels: 2 million values a second
        QVERIFY(ShowsWithin(window, -2.5, 3000));
        QTest::qWait(1500);  // a display one block per tick would by now be far behind
        SetOutput0(window, -700);
        QVERIFY2(ShowsWithin(window, 7.0, 1000), qPrintable(QString("shows %1").arg(window.Shown(0))));
        window.form().Run().Button2->click();
    }

    void PulledCardEndsTheRunWithItsMessage() {
        TWindow window("6");
        SetOutput0(window, 100);
        StartAutomatic(window, "1000");
        QVERIFY(ShowsWithin(window, -1.0, 3000));
        QCOMPARE(SetSimulatedCardPlugged(0, false), ORBENTIX_OK);
        QElapsedTimer clock;
        clock.start();
        while (window.messages.empty() && clock.elapsed() < 3000) QTest::qWait(20);
        QCOMPARE(window.messages, std::vector<QString>{"Fehler: AD Datenstrom abgerissen"});
        QVERIFY(!window.form().FRunning);
        QVERIFY(!window.form().Run().Timer5->isActive());
        QVERIFY(window.form().Run().Button1->isEnabled());
        QVERIFY(!window.form().Run().Button2->isEnabled());
        SetSimulatedCardPlugged(0, true);
    }
};

static RegisterWindowTest<StreamDisplayTest> registered;
#include "stream_display_test.moc"
