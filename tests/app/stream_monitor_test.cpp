// The stream window: the scope's columns, the scope following a D/A step, and the health
// gauges and the driver's dropped frames when nobody takes the stream.

#include <QApplication>
#include <QCheckBox>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <optional>
#include <qcustomplot.h>
#include <vector>

#include "elided_label.h"
#include "level1/level1.h"
#include "message_box.h"
#include "records_session.h"
#include "run_control_panel.h"
#include "scope_columns.h"
#include "scope_traces.h"
#include "scope_view.h"
#include "stream_health.h"
#include "stream_monitor.h"
#include "tests.h"
#include "window_fixture.h"

namespace {

// The newest and the oldest points of a trace's envelope.
std::pair<double, double> EnvelopeEnds(QCPGraph* graph) {
    const auto data = graph->data();
    return {data->at(0)->value, (data->constEnd() - 1)->value};
}

// The lines of a recorded CSV file: its facts ("# ..."), its header and its rows.
QStringList CsvLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    return QTextStream(&file).readAll().split('\n', Qt::SkipEmptyParts);
}

// A fact given twice holds as given last (the end replaces the provisional facts of the start).
QString Fact(const QStringList& lines, const QString& name) {
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (line->startsWith("# " + name + ": ")) return line->mid(name.size() + 4);
    return {};
}

}  // namespace

class StreamMonitorTest : public QObject {
    Q_OBJECT
private slots:
    void ColumnsKeepTheLowestAndHighestCode() {
        TScopeColumns columns;
        columns.Configure(2, 4, 1.0, 12.0);  // 3 scans a column
        const std::vector<uint16_t> block = {10, 500, 30, 400, 20, 600, 7, 100, 9, 100};
        columns.Add(block.data(), 5, false);
        QCOMPARE(columns.Filled(), 2);
        QCOMPARE(columns.Min(0, 0), 10);
        QCOMPARE(columns.Max(0, 0), 30);
        QCOMPARE(columns.Max(1, 0), 600);
        QCOMPARE(columns.Min(0, 1), 7);
        QCOMPARE(columns.Max(1, 1), 100);
        // Around the ring: only the last four columns stay, oldest first.
        std::vector<uint16_t> more;
        for (uint16_t scan = 0; scan < 12; ++scan) more.insert(more.end(), {static_cast<uint16_t>(1000 + scan), 0});
        columns.Add(more.data(), 12, false);  // scans 5..16 of the run
        QCOMPARE(columns.Filled(), 4);
        QCOMPARE(columns.Min(0, 3), 1010);  // the column being filled: scans 15 and 16
        QCOMPARE(columns.Max(0, 3), 1011);
        QCOMPARE(columns.Min(0, 0), 1001);  // scans 6..8

        // 24-bit codes compare as signed values: -1 below +1.
        columns.Configure(1, 2, 1.0, 4.0);  // two scans a column
        const std::vector<uint16_t> wide = {0x0001, 0x0000, 0xFFFF, 0x00FF};
        columns.Add(wide.data(), 2, true);
        QCOMPARE(columns.Min(0, 0), -1);
        QCOMPARE(columns.Max(0, 0), 1);
    }

    // Another span keeps what the columns hold: wider columns take the lowest and highest of
    // the old ones they cover, narrower ones repeat them.
    void ColumnsKeepTheirHistoryOverAnotherSpan() {
        TScopeColumns columns;
        columns.Configure(1, 4, 1.0, 12.0);  // 3 scans a column
        std::vector<uint16_t> block;
        for (uint16_t scan = 0; scan < 12; ++scan) block.push_back(scan);
        columns.Add(block.data(), 12, false);  // columns 3..5, 6..8, 9..11 and the one being filled
        columns.Rescale(2.0);                  // 6 scans a column
        QCOMPARE(columns.Seconds(), 2.0);
        QCOMPARE(columns.Filled(), 3);
        QCOMPARE(columns.Min(0, 0), 3);  // scans 0..5, of which 3..5 were still held
        QCOMPARE(columns.Max(0, 0), 5);
        QCOMPARE(columns.Min(0, 1), 6);  // scans 6..11
        QCOMPARE(columns.Max(0, 1), 11);
        const std::vector<uint16_t> more = {100, 101, 102, 103, 104, 105};
        columns.Add(more.data(), 6, false);  // scans 12..17 fill the column being filled
        QCOMPARE(columns.Filled(), 4);
        QCOMPARE(columns.Min(0, 2), 100);
        QCOMPARE(columns.Max(0, 2), 105);
        columns.Rescale(1.0);  // back to 3 scans a column: the last four columns of that grid
        QCOMPARE(columns.Filled(), 4);
        const std::pair<int32_t, int32_t> expected[] = {{6, 11}, {100, 105}, {100, 105}};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(columns.Min(0, i), expected[i].first);
            QCOMPARE(columns.Max(0, i), expected[i].second);
        }
    }

    // The scope draws its traces itself, pixel for pixel as QPainter draws the same lines the
    // way the plot library draws aliased ones (ends rounded, one line call a segment, clipped to
    // the axis rect a pixel higher): traces that leave the axis at both ends, a step, a value
    // that is not a number (a gap) and one a million volts off.
    void TracesAreDrawnAsThePainterDrawsThem() {
        TScopeView scope(nullptr);
        scope.resize(760, 420);
        scope.show();
        const auto volts = [](int channel, uint32_t code) {
            if (code == 1) return std::nan("");
            if (code == 2) return 1e6;
            return (static_cast<double>(code) - 32768) * 26.0 / 65536 + channel;
        };
        scope.Begin(3, 1000.0, false, volts, -10.0, 10.0);
        scope.Begin(3, 1000.0, false, volts, -10.0, 10.0);  // a second run draws its traces once too
        const QList<QCPLayerable*> drawn = scope.Plot->layer("main")->children();
        QCOMPARE(std::count_if(drawn.begin(), drawn.end(), [](QCPLayerable* l) { return dynamic_cast<TScopeTraces*>(l) != nullptr; }), 1);
        std::vector<uint16_t> block;
        for (int scan = 0; scan < 1700; ++scan)
            for (int c = 0; c < 3; ++c) {
                uint16_t code = static_cast<uint16_t>(32768 + std::lround(30000 * std::sin(scan * (c + 1) / 97.0)));
                if (c == 1 && scan / 300 % 2 == 1) code = scan % 600 == 450 ? 2 : 60000;
                if (c == 2 && scan > 800 && scan < 840) code = 1;
                block.push_back(code);
            }
        scope.Add(block.data(), 1700);
        scope.Redraw();
        QCustomPlot& plot = *scope.Plot;
        plot.layer("axes")->setVisible(false);  // their ticks lie over the traces
        plot.replot();
        const QImage shown = plot.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int c = 0; c < 3; ++c) plot.graph(c)->setVisible(false);
        plot.replot();
        QImage expected = plot.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            QPainter painter(&expected);
            painter.setClipRect(plot.axisRect()->rect().translated(0, -1));
            for (int c = 0; c < 3; ++c) {
                QCPGraph& graph = *plot.graph(c);
                painter.setPen(QPen(graph.pen().color(), 0));
                std::optional<QPointF> last;
                for (const QCPGraphData& point : *graph.data()) {
                    const QPointF at(plot.xAxis->coordToPixel(point.key), plot.yAxis->coordToPixel(point.value));
                    if (std::isnan(point.value)) {
                        last.reset();
                        continue;
                    }
                    if (last) painter.drawLine(QLineF(*last, at).toLine());
                    last = at;
                }
            }
        }
        QCOMPARE(shown.size(), expected.size());
        int differing = 0, traced = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                differing += shown.pixel(x, y) != expected.pixel(x, y);
                for (int c = 0; c < 3; ++c) traced += expected.pixel(x, y) == plot.graph(c)->pen().color().rgba();
            }
        QVERIFY2(traced > 1000, qPrintable(QString::number(traced)));
        QCOMPARE(differing, 0);
    }

    // The scope alone, fed by hand: a trace one code step wide stays inside the autoscaled
    // range, and the span switched keeps it; a placed cursor reads the traces as they come,
    // and the next run clears it.
    void ScopeKeepsItsTracesAndReadsThemUnderTheCursor() {
        QLocale::setDefault(QLocale::c());  // the stream window writes German numbers anyway
        TScopeView scope(nullptr);
        scope.resize(700, 420);
        const auto volts = [](int, uint32_t code) { return (static_cast<double>(code) - 32768) * 20 / 65536; };
        scope.Begin(1, 1000.0, false, volts, -10.0, 10.0);
        const auto feed = [&](uint16_t code, int scans) {
            std::vector<uint16_t> block;
            for (int scan = 0; scan < scans; ++scan) block.push_back(static_cast<uint16_t>(code + scan % 2));
            scope.Add(block.data(), scans);
            scope.Redraw();
        };
        feed(40960, 1000);  // +2.5 V and one step above, for a second
        scope.cbbScopeRange->setCurrentIndex(1);
        const QCPRange range = scope.Plot->yAxis->range();
        const double low = volts(0, 40960), high = volts(0, 40961);
        QVERIFY2(low - range.lower > range.size() / 20 && range.upper - high > range.size() / 20,
                 qPrintable(QString("%1..%2").arg(range.lower, 0, 'f', 5).arg(range.upper, 0, 'f', 5)));

        scope.cbbScopeSpan->setCurrentIndex(3);  // 10 s
        QVERIFY(scope.Columns().Filled() > 0);
        QVERIFY(!scope.Plot->graph(0)->data()->isEmpty());

        scope.PlaceCursor(-0.1);
        QVERIFY2(scope.lblScopeCursor->text().contains("0: +2,5"), qPrintable(scope.lblScopeCursor->text()));
        feed(16384, 500);  // -5 V for half a second: under the cursor now
        QVERIFY2(scope.lblScopeCursor->text().contains("0: -4,999"), qPrintable(scope.lblScopeCursor->text()));
        scope.Begin(1, 1000.0, false, volts, -10.0, 10.0);
        QCOMPARE(scope.lblScopeCursor->text(), QString());
    }

    // A run of 16 channels: the legend keeps off the traces, pointing into the plot does not
    // resize the window, the figures are German, and after Stop the window says the run ended.
    void StreamWindowKeepsItsSizeAndSaysWhenTheRunEnded() {
        TWindow window("17");
        TStreamMonitor& monitor = window.form().Monitor();
        TScopeView& scope = *monitor.Scope;
        StartAutomatic(window, "1000");
        QVERIFY(WaitFor([&] { return scope.Columns().Filled() > 20; }));
        QVERIFY(!scope.Plot->legend->outerRect().intersects(scope.Plot->axisRect()->outerRect()));
        const QSize size = monitor.size();
        const QPointF middle = scope.Plot->rect().center();
        QMouseEvent move(QEvent::MouseMove, middle, scope.Plot->mapToGlobal(middle), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(scope.Plot, &move);
        QVERIFY(scope.lblScopeCursor->text().startsWith("t = "));
        // What the window's parts need now: more than the window has would grow it.
        for (QWidget* part : std::initializer_list<QWidget*>{&scope, monitor.Health})
            QVERIFY2(part->minimumSizeHint().width() <= size.width(), qPrintable(part->objectName()));
        QCoreApplication::processEvents();
        QCOMPARE(monitor.size(), size);
        QVERIFY(WaitFor([&] { return monitor.Health->Rate[TStreamHealth::AD]->text().contains("von 1.000 (Karte 1.000,0)"); }));
        QVERIFY(!monitor.windowTitle().contains("beendet"));

        window.form().Run().Button2->click();
        QCOMPARE(monitor.windowTitle(), QString("Stream (beendet)"));
        QVERIFY2(monitor.Health->lblElapsed->text().endsWith("Messung beendet"), qPrintable(monitor.Health->lblElapsed->text()));
        StartAutomatic(window, "1000");
        QCOMPARE(monitor.windowTitle(), QString("Stream"));
        QCOMPARE(scope.lblScopeCursor->text(), QString());
        window.form().Run().Button2->click();
    }

    // The scope's time and the health's figures follow the rate the card runs at: the 24-bit
    // card divides its clock to 48000 scans a second when 47000 are asked for.
    void ScopeAndHealthRunAtTheCardsRate() {
        TWindow window("15");
        TStreamMonitor& monitor = window.form().Monitor();
        StartAutomatic(window, "47000");
        QVERIFY(window.form().RunState().Running());
        double effective = 0.0;
        QCOMPARE(GetEffectiveSampleRate(0, &effective), ORBENTIX_OK);
        QCOMPARE(effective, 48000.0);
        QCOMPARE(monitor.Scope->Columns().Rate(), effective);
        QVERIFY(WaitFor([&] { return monitor.Health->Rate[TStreamHealth::AD]->text().contains("von 48.000 "); }));
        window.form().Run().Button2->click();
    }

    // A channel looped back from D/A output 0 steps on the scope when its bar moves.
    void ScopeFollowsADAStep() {
        TWindow window("6");
        TScopeView& scope = *window.form().Monitor().Scope;
        SetOutput0(window, 250);  // -2.50 V
        StartAutomatic(window, "1000");
        QVERIFY(window.form().Monitor().isVisible());
        QVERIFY(ShowsSoon(window, -2.5));
        QTest::qWait(600);
        SetOutput0(window, -500);  // +5.00 V
        QVERIFY(ShowsSoon(window, 5.0));
        QTest::qWait(300);
        QCPGraph* trace = scope.Plot->graph(0);
        const auto [oldest, newest] = EnvelopeEnds(trace);
        QVERIFY2(std::abs(oldest + 2.5) < 0.01, qPrintable(QString::number(oldest)));
        QVERIFY2(std::abs(newest - 5.0) < 0.01, qPrintable(QString::number(newest)));
        QVERIFY(scope.CursorText(-0.01).contains(" 0: +5,0") || scope.CursorText(-0.01).contains(" 0: +5.0"));
        QVERIFY(scope.Plot->legend->itemCount() >= 1);
        const QString picture = QDir::current().absoluteFilePath("scope-step.png");
        QVERIFY(window.form().Monitor().grab().save(picture));

        // Frozen, the picture holds while the bar moves on.
        scope.chkScopeFreeze->setChecked(true);
        SetOutput0(window, 0);
        QVERIFY(ShowsSoon(window, 0.0));
        QCOMPARE(EnvelopeEnds(trace).second, newest);
        scope.chkScopeFreeze->setChecked(false);
        QVERIFY(WaitFor([&] { return std::abs(EnvelopeEnds(trace).second) < 0.01; }, 3000));
        window.form().Run().Button2->click();
    }

    // Nobody takes the stream: the gauges climb through amber to red, then the driver's buffer
    // overflows and its dropped frames show.
    void HealthShowsAStreamNobodyTakes() {
        TWindow window("6");
        StartAutomatic(window, "1000");
        TStreamMonitor& monitor = window.form().Monitor();
        TStreamHealth& health = *monitor.Health;
        QVERIFY(WaitFor([&] { return health.Percent(TStreamHealth::AD) == 0 && window.form().Run().Timer5->isActive(); }, 2000));
        window.form().Run().Timer5->stop();  // the display's reader stops
        const auto waitState = [&](TGaugeState state) {
            return WaitFor([&] {
                health.Update();
                return health.State(TStreamHealth::AD) == state;
            }, 15000);
        };
        QVERIFY(waitState(TGaugeState::Amber));
        QCOMPARE(health.Gauge[TStreamHealth::AD]->styleSheet().contains("#f0a000"), true);
        QVERIFY(waitState(TGaugeState::Red));
        QVERIFY(WaitFor([&] {
            health.Update();
            return health.DroppedFrames() > 0;
        }, 10000));
        QVERIFY(health.lblDropped->text().contains(StreamLocale().toString(static_cast<qulonglong>(health.DroppedFrames()))));
        window.form().Run().Button2->click();
    }

    // Every scan of the run goes to the file, not only those shown; Stop closes it complete.
    void RecordingHoldsEveryScan() {
        TWindow window("6");
        QTemporaryDir dir;
        const QString path = dir.filePath("run.csv");
        SetSaveFileFunction([&](QWidget*, const QString&, const QString&) { return path; });
        TStreamMonitor& monitor = window.form().Monitor();
        StartAutomatic(window, "2000");
        SetSimulatedTestPattern(0, true);
        monitor.cbbRecordFormat->setCurrentIndex(1);
        monitor.btnRecord->click();
        QVERIFY(monitor.Recording());
        QTest::qWait(1500);
        window.form().Run().Button2->click();
        SetSaveFileFunction({});
        QVERIFY(!monitor.Recording());
        const QStringList lines = CsvLines(path);
        QCOMPARE(Fact(lines, "end_reason"), QString("stop"));
        QCOMPARE(Fact(lines, "scans_lost"), QString("0"));
        QCOMPARE(Fact(lines, "complete"), QString("true"));
        QCOMPARE(Fact(lines, "card_name"), QString("Varnistello AD12-225"));
        int rows = 0;
        int header = -1;
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith("time_s,")) header = i;
            else if (header >= 0 && !lines[i].startsWith("#")) ++rows;
        }
        QVERIFY(rows > 2000);  // 1.5 s at 2000 scans a second, and every one of them
        QCOMPARE(QString::number(rows), Fact(lines, "scans_ad"));
        QVERIFY(lines[header].startsWith("time_s,ch0_V,ch1_V"));
        // The recording is a run of the records, pointing at its file.
        window.form().Records().WaitIdle();
        const auto run = RecordingOf(path);
        QCOMPARE(run.Outcome, orbentix::records::TOutcome::Pass);
        QCOMPARE(run.Recording->Scans, static_cast<int64_t>(rows));
        QVERIFY(run.Recording->Complete);
        QCOMPARE(run.Reason, std::string("stop"));
    }

    // A TTL line streamed faster than a buffer a tick (8192 samples) keeps pace with the A/D
    // scans: it is taken whole every tick, and at Stop every stream's rest is taken, so the
    // run holds a TTL sample beside every scan.
    void FastTtlLineKeepsPaceWithTheScans() {
        TWindow window("7");  // 2 channels, 16 TTL lines
        TStreamHealth& health = *window.form().Monitor().Health;
        StartAutomatic(window, "250000");
        QVERIFY(window.form().RunState().Running());
        QVERIFY(WaitFor([&] { return health.ReceivedCount(TStreamHealth::AD) > 500000; }, FaultMs));
        window.form().Run().Button2->click();
        const auto scans = static_cast<int64_t>(health.ReceivedCount(TStreamHealth::AD));
        const auto samples = static_cast<int64_t>(health.ReceivedCount(TStreamHealth::TTL));
        QCOMPARE(samples, scans);
    }

    // The stream breaks while recording: the file ends, saying where and why.
    void RecordingEndsWithTheBreak() {
        TWindow window("6");
        QTemporaryDir dir;
        const QString path = dir.filePath("break.csv");
        SetSaveFileFunction([&](QWidget*, const QString&, const QString&) { return path; });
        TStreamMonitor& monitor = window.form().Monitor();
        StartAutomatic(window, "1000");
        monitor.cbbRecordFormat->setCurrentIndex(1);
        monitor.btnRecord->click();
        QTest::qWait(500);
        QCOMPARE(SetSimulatedCardPlugged(0, false), ORBENTIX_OK);
        QVERIFY(WaitFor([&] { return !monitor.Recording(); }, 3000));
        SetSaveFileFunction({});
        const QStringList lines = CsvLines(path);
        QCOMPARE(Fact(lines, "end_reason"),
                 QString("stream break: Fehler: AD Datenstrom abgerissen: Karte in Slot 0 antwortet nicht mehr (getrennt?)"));
        QVERIFY(Fact(lines, "scans_ad").toInt() > 0);
        QCOMPARE(monitor.Health->Breaks(), 1);
        window.form().Records().WaitIdle();
        const auto run = RecordingOf(path);
        QCOMPARE(run.Outcome, orbentix::records::TOutcome::Error);
        QCOMPARE(run.Recording->Scans, static_cast<int64_t>(Fact(lines, "scans_ad").toLongLong()));
        QCOMPARE(run.Recording->Complete, Fact(lines, "complete") == "true");
        QCOMPARE(QString::fromStdString(run.Reason), Fact(lines, "end_reason"));
    }

    // A file that cannot be made, or a disk that is full: said in the window, and the run goes on.
    void UnwritableRecordingKeepsTheRunGoing() {
        struct Case {
            const char* path;
            int format;
            const char* told;
        };
        for (const Case& c : {Case{"/proc/no-such-dir/run.h5", 0, "Aufnahme nicht möglich"}, Case{"/dev/full", 1, "No space left"}}) {
            TWindow window("6");
            SetSaveFileFunction([&](QWidget*, const QString&, const QString&) { return QString(c.path); });
            TStreamMonitor& monitor = window.form().Monitor();
            SetOutput0(window, 100);
            StartAutomatic(window, "1000");
            monitor.cbbRecordFormat->setCurrentIndex(c.format);
            monitor.btnRecord->click();
            SetSaveFileFunction({});
            QVERIFY(WaitFor([&] { return !monitor.Recording(); }, 5000));
            QVERIFY(!monitor.btnRecord->isChecked());
            QVERIFY2(monitor.lblRecordState->text().contains(c.told), qPrintable(monitor.lblRecordState->text()));
            SetOutput0(window, -300);
            QVERIFY(ShowsSoon(window, 3.0));
            QVERIFY(window.form().Run().Timer5->isActive());
            window.form().Run().Button2->click();
        }
    }
};

static RegisterWindowTest<StreamMonitorTest> registered;
#include "stream_monitor_test.moc"
