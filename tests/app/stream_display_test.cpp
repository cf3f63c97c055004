// The automatic mode's display: fetch sizes within the receive buffer, the volts of 16-bit
// (averaged) and 24-bit values, the running window showing its looped-back D/A outputs,
// current also at a top rate, and a pulled card ending the run.

#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <vector>

#include "da_panel.h"
#include "level1/level1.h"
#include "radio_group.h"
#include "run_control_panel.h"
#include "stream_display.h"
#include "stream_health.h"
#include "stream_monitor.h"
#include "tests.h"
#include "window_fixture.h"
#include "channel_records.h"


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
        // Until its first 32 samples are in, there is no average to show (not -10 V).
        TStreamValue value = StreamValue16(49152, bipolar, false, 0.0f);
        QVERIFY(!value.Ready);
        QCOMPARE(VoltsText(value.Raw), QString("+5.0000"));
        for (int i = 1; i < 32; ++i) value = StreamValue16(49152, bipolar, false, 0.0f);
        QVERIFY(value.Ready);
        QCOMPARE(VoltsText(value.Value), QString("+5.0000"));
        // A correction of the step size moves the averaged value, not the raw one.
        value = StreamValue16(49152, bipolar, true, 1e-6f);
        QCOMPARE(VoltsText(value.Value), QString("+5.0164"));
        QCOMPARE(VoltsText(value.Raw), QString("+5.0000"));
        // A converter at its end marks the raw value and, once every sample was there, the
        // average.
        for (int i = 0; i < 64; ++i) value = StreamValue16(0xFFFF, bipolar, false, 0.0f);
        QCOMPARE(value.RawMark, orbentix::units::TRangeMark::OverRange);
        QCOMPARE(value.Mark, orbentix::units::TRangeMark::OverRange);

        // A block taken in two steps (every code into the average, the newest one shown) shows
        // what the codes one by one show: 45 scans of two channels, every 32nd code at the end.
        std::vector<uint16_t> block;
        for (int scan = 0; scan < 45; ++scan) block.insert(block.end(), {static_cast<uint16_t>(1000 * scan), static_cast<uint16_t>(scan % 32 == 31 ? 0xFFFF : 40000 + scan)});
        for (int c = 0; c < 2; ++c) {
            sADCChannel oneByOne, inTwoSteps;
            for (int scan = 0; scan < 45; ++scan) value = StreamValue16(block[2 * scan + c], oneByOne, true, 2e-6f);
            AddToAverage(block.data() + c, 45, 2, inTwoSteps);
            const TStreamValue shown = AveragedValue16(block[88 + c], inTwoSteps, true, 2e-6f);
            QCOMPARE(shown.Value, value.Value);
            QCOMPARE(shown.Raw, value.Raw);
            QCOMPARE(shown.Mark, value.Mark);
            QCOMPARE(shown.Ready, value.Ready);
            QCOMPARE(inTwoSteps.Average.Index, oneByOne.Average.Index);
        }

        sADCChannel wide;
        QCOMPARE(VoltsText(StreamValue24(0x400000, wide).Value), QString("+5.0000"));
        wide.Range = 0;  // the same volts, other limits
        wide.MinVoltage = 0.0;
        QCOMPARE(VoltsText(StreamValue24(0x400000, wide).Value), QString("+5.0000"));
        QCOMPARE(StreamValue24(0xC00000, wide).Mark, orbentix::units::TRangeMark::Below);
        wide.Scale = 0.5;  // the card amplifies twice
        QCOMPARE(VoltsText(StreamValue24(0x400000, wide).Value), QString("+2.5000"));
    }

    void AutomaticModeShowsTheLoopedBackOutput() {
        for (const char* type : {"6", "15", "17"}) {
            TWindow window(type);
            SetOutput0(window, 250);  // -2.50 V
            StartAutomatic(window, "1000");
            QVERIFY2(ShowsSoon(window, -2.5), qPrintable(QString("%1 shows %2").arg(type).arg(window.Shown(0))));
            window.form().Run().Button2->click();
            QVERIFY(window.form().Run().Button1->isEnabled());
        }
    }

    // The volts at the input at every gain, in single values and in the stream: a grouped-gain
    // card has one switch (twice) per group of six, whatever gain a channel asks; a value below
    // a unipolar range is shown as measured and marked.
    void ValuesAreTheVoltsAtTheInput() {
        TWindow window("6");
        TRunControlPanel& run = window.form().Run();
        sADCChannel& channel0 = window.form().Context().FADChannels[0][0];
        SetOutput0(window, -90);  // +0.90 V
        for (const int gain : {0, 1, 2, 3}) {
            channel0.Gain = gain;
            run.Button1->click();  // Einzelwerte
            QVERIFY2(ShowsSoon(window, 0.9, 0.003), qPrintable(QString("gain %1 shows %2").arg(gain).arg(window.Shown(0))));
            run.Button2->click();
        }
        channel0.Gain = 2;
        StartAutomatic(window, "1000");
        QVERIFY2(ShowsSoon(window, 0.9, 0.003), qPrintable(QString("stream at gain 2 shows %1").arg(window.Shown(0))));
        run.Button2->click();

        channel0.Gain = 0;
        channel0.Range = 0;  // unipolar 0..10 V
        run.RadioButton5->click();
        SetOutput0(window, 300);  // -3.00 V
        run.Button1->click();
        QVERIFY2(ShowsSoon(window, -3.0, 0.003), qPrintable(QString("shows %1").arg(window.Shown(0))));
        auto* edit = window.control<QLineEdit>("Edit1");
        QVERIFY(edit->toolTip().startsWith("Unter dem Bereich"));
        QVERIFY(edit->styleSheet().contains("color"));
        SetOutput0(window, -300);
        QVERIFY(ShowsSoon(window, 3.0, 0.003));
        QVERIFY(edit->toolTip().isEmpty() && edit->styleSheet().isEmpty());
        run.Button2->click();
    }

    // A rate the card cannot stream does not start a run that shows nothing: it says why, with
    // the card's top rate for the channels shown (the library's rule), and the window is idle.
    void RatesTheCardCannotDoSayWhy() {
        for (const char* type : {"6", "17"}) {
            TWindow window(type);
            StartAutomatic(window, "300000");  // taken as 250000
            double top = 0.0;
            QCOMPARE(GetTopSampleRate(0, window.form().Context().FADCount, &top), ORBENTIX_OK);
            QVERIFY(top < 250000);
            QCOMPARE(window.messages.size(), std::size_t{1});
            QCOMPARE(window.messages[0], QString("Abtastrate 250000 Hz: diese Karte tastet mit %1 Kanälen höchstens %2 Hz je "
                                                 "Kanal ab").arg(window.form().Context().FADCount).arg(top, 0, 'f', 0));
            QVERIFY(!window.form().RunState().Running());
            QVERIFY(window.form().Run().Button1->isEnabled());
            QVERIFY(!window.form().Run().Timer5->isActive());
            // The top rate itself runs.
            window.messages.clear();
            StartAutomatic(window, qPrintable(QString::number(top, 'f', 0)));
            QVERIFY(window.form().RunState().Running() && window.messages.empty());
            window.form().Run().Button2->click();
        }
    }

    // A tick takes every whole block waiting, not one: judged by what it took against what was
    // waiting when it began, so neither a slow computer nor a lagging measurement thread can fail
    // it, and a one-block tick cannot pass.
    void DisplayStaysCurrentAtATopRate() {
        TWindow window("17");
        SetOutput0(window, 250);
        StartAutomatic(window, "125000");  // 16 channels: 2 million values a second
        QVERIFY(ShowsSoon(window, -2.5));
        TRunControlPanel& run = window.form().Run();
        run.Timer5->stop();  // the display paused while the stream goes on
        SetOutput0(window, -700);
        const int32_t block = window.form().Context().StreamBlockSize;
        uint64_t atChange = 0, made = 0;
        QCOMPARE(GetCardSentFrames(0, &atChange), ORBENTIX_OK);
        // A second of the new voltage and ten blocks waiting, however long the card takes.
        QElapsedTimer clock;
        clock.start();
        while ((GetCardSentFrames(0, &made), made < atChange + 125000 || GetStreamLevel(0, ORBENTIX_STREAM_AD) < 10 * block) &&
               clock.elapsed() < FaultMs)
            QTest::qWait(20);
        const int32_t waiting = GetStreamLevel(0, ORBENTIX_STREAM_AD);
        QVERIFY(waiting >= 10 * block);
        const TStreamHealth& health = *window.form().Monitor().Health;
        const uint64_t before = health.ReceivedCount(TStreamHealth::AD);
        run.Timer5Timer();
        const auto took = static_cast<int64_t>(health.ReceivedCount(TStreamHealth::AD) - before);
        // Less than a block of what was waiting stays (what arrives meanwhile waits for the next).
        QVERIFY2(took > waiting - block, qPrintable(QString("took %1 of %2 scans waiting").arg(took).arg(waiting)));
        QVERIFY2(std::abs(window.Shown(0) - 7.0) < 0.01, qPrintable(QString("shows %1").arg(window.Shown(0))));
        run.Button2->click();
    }

    // A card pulled while the window starts goes from the list, and says so; the other card,
    // which now answers in its slot, stays.
    void CardPulledWhileTheWindowStartsLeavesTheOther() {
        for (const char* after : {"0/unplug-after=50", "0/unplug-after=400"}) {
            qputenv("ORBENTIX_SIM_FAULTS", after);
            TWindow window("6,17");
            qunsetenv("ORBENTIX_SIM_FAULTS");
            auto* cards = window.control<TRadioGroup>("RadioGroup1");
            QCOMPARE(cards->Count(), 1);
            QVERIFY2(cards->Item(0).contains("2000"), qPrintable(cards->Item(0)));  // the type-17 card
            QCOMPARE(window.form().SelectedSlot(), 0);
            QVERIFY(window.form().statusBar()->currentMessage().contains("getrennt"));
            QCOMPARE(window.control<QLineEdit>("Edit16")->isEnabled(), true);  // its 16 channels
        }
    }

    // A card pulled in either mode: the run ends, the status bar says so, no value stays as a
    // reading; the other card stays in the list.
    void PulledCardEndsEitherRunWithoutReadings() {
        for (const bool automatic : {false, true}) {
            TWindow window("6,17");
            SetOutput0(window, 100);
            if (automatic) StartAutomatic(window, "1000");
            else window.form().Run().Button1->click();
            QVERIFY(ShowsSoon(window, -1.0));
            QCOMPARE(SetSimulatedCardPlugged(0, false), ORBENTIX_OK);
            QElapsedTimer clock;
            clock.start();
            while (window.form().RunState().Running() && clock.elapsed() < FaultMs) QTest::qWait(20);
            QVERIFY2(!window.form().RunState().Running(), automatic ? "Automatik" : "Einzelwerte");
            QVERIFY2(window.form().statusBar()->currentMessage().contains("Slot 0 antwortet nicht mehr"),
                     qPrintable(window.form().statusBar()->currentMessage()));
            QCOMPARE(window.control<QLineEdit>("Edit1")->text(), QString("-"));
            QCOMPARE(window.control<TRadioGroup>("RadioGroup1")->Count(), 2);
            SetSimulatedCardPlugged(0, true);
        }
    }

    void PulledCardEndsTheRunWithItsMessage() {
        TWindow window("6");
        SetOutput0(window, 100);
        StartAutomatic(window, "1000");
        QVERIFY(ShowsSoon(window, -1.0));
        QCOMPARE(SetSimulatedCardPlugged(0, false), ORBENTIX_OK);
        QElapsedTimer clock;
        clock.start();
        while (window.messages.empty() && clock.elapsed() < FaultMs) QTest::qWait(20);
        QCOMPARE(window.messages, std::vector<QString>{"Fehler: AD Datenstrom abgerissen"});
        QVERIFY(!window.form().RunState().Running());
        QVERIFY(!window.form().Run().Timer5->isActive());
        QVERIFY(window.form().Run().Button1->isEnabled());
        QVERIFY(!window.form().Run().Button2->isEnabled());
        SetSimulatedCardPlugged(0, true);
    }
};

static RegisterWindowTest<StreamDisplayTest> registered;
#include "stream_display_test.moc"
