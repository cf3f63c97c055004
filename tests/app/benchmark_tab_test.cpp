// The benchmark tab: ten seconds of single conversions counted on the window's tick, the
// figure on a card with a known bus latency, a failing card, and the sample-rate steps
// wrapping as 32 bits.

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "level1/level1.h"
#include "run_control_panel.h"
#include "settings_tabs.h"
#include "tests.h"
#include "window_fixture.h"
#include "window_clock.h"

class BenchmarkTabTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        SetTickSource({});
        qputenv("ORBENTIX_SIM_LATENCY_US", "0");
    }

    void TenSecondsOfConversionsGiveTheirRate() {
        TWindow window("6");
        uint32_t now = 1000;
        SetTickSource([&now] { return now += 2; });  // every look at the clock: 2 ms later
        TSettingsTabs& tabs = window.form().Settings();
        tabs.btnBenchmarkADSingle->click();
        QCOMPARE(tabs.edtAvgSingleADSpeed->text(), QString("500"));
        QVERIFY(!tabs.lblBenchMarkState->isVisible());
        QVERIFY(tabs.btnBenchmarkADSingle->isEnabled());
        QVERIFY(window.form().Run().Button1->isEnabled());
        QVERIFY(!window.form().Run().Button2->isEnabled());
    }

    void FigureFollowsTheCardsBusLatency() {
        qputenv("ORBENTIX_SIM_LATENCY_US", "2000");  // each bus transfer 2 ms
        TWindow window("6");
        // The window's clock runs twenty times fast: the ten seconds pass in half a second,
        // and the figure shows a twentieth of the real rate.
        QElapsedTimer real;
        real.start();
        SetTickSource([&real] { return static_cast<uint32_t>(real.elapsed() * 20); });
        window.form().Settings().btnBenchmarkADSingle->click();
        const double rate = window.form().Settings().edtAvgSingleADSpeed->text().toDouble() * 20;
        // A conversion takes at least one round trip (two transfers, 4 ms) and here about three;
        // without the latency it would run thousands a second.
        QVERIFY2(rate < 250 && rate > 20, qPrintable(QString("%1 conversions a second").arg(rate)));
    }

    void FailingConversionEndsTheLoopAndShowsTheCount() {
        TWindow window("6");
        SetTickSource([] { return uint32_t{5000}; });  // no time passes
        QCOMPARE(SetSimulatedCardPlugged(0, false), ORBENTIX_OK);
        window.form().Settings().btnBenchmarkADSingle->click();
        QCOMPARE(window.form().Settings().edtAvgSingleADSpeed->text(), QString("1"));
        SetSimulatedCardPlugged(0, true);
    }

    void SampleRateStepsWrap() {
        {
            TWindow window("6");
            TSettingsTabs& tabs = window.form().Settings();
            tabs.btnADSampleRateDown->click();
            QCOMPARE(tabs.edtADSampleRate->text(), QString("4294967295"));
            tabs.btnADSamplerateUp->click();
            QCOMPARE(tabs.edtADSampleRate->text(), QString("0"));
        }
        TWindow none("");
        none.form().Settings().btnADSamplerateUp->click();
        QCOMPARE(none.form().Settings().edtADSampleRate->text(), QString());
        QCOMPARE(none.form().Context().SampleRate, 0u);
    }
};

static RegisterWindowTest<BenchmarkTabTest> registered;
#include "benchmark_tab_test.moc"
