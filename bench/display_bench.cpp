// The automatic mode's display tick (Timer5, every 50 ms) on the real window, offscreen: a
// type-17 card streaming its 16 channels at 125 kHz (2 million values a second), the tick's
// time against its 50 ms period (goal: at most 0.1). The program exits non-zero when the run
// broke off, fell behind (more than two blocks left waiting after a tick) or showed another
// voltage than the D/A output wired to channel 0 drives.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <qcustomplot.h>
#include <vector>

#include "ad_panel.h"
#include "checked_main.h"
#include "da_panel.h"
#include "form1.h"
#include "level1/level1.h"
#include "run_control_panel.h"
#include "scope_view.h"
#include "small_windows.h"

namespace {

std::atomic<long> failures{0};

void Fail(benchmark::State& state, const char* what) {
    ++failures;
    std::fprintf(stderr, "display_bench: %s\n", what);
    state.SkipWithError(what);
}

void DisplayTick(benchmark::State& state) {
    if (UseSimulatedCards("17") < 0) {
        Fail(state, "no simulated card");
        return;
    }
    TFormHelp help;
    TBinary binary;
    TChannelSettings channelSettings;
    TForm1 form(&help, &binary, &channelSettings);
    form.show();
    form.FormInit();
    TRunControlPanel& run = form.Run();
    LastDAVolts[0] = std::nan("");
    form.findChild<QSlider*>("TrackBar1")->setValue(250);  // -2.50 V, wired to channel 0
    run.RadioButton6->click();
    run.Edit33->setText("125000");
    run.Button1->click();
    run.Timer5->stop();  // the ticks come from here, one per period
    int64_t behind = 0;
    double spent = 0.0;
    for (auto _ : state) {
        QTest::qWait(50);
        run.Timer5->stop();
        const auto start = std::chrono::steady_clock::now();
        run.Timer5Timer();
        // The paint the tick asked for is part of its cost.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        const auto end = std::chrono::steady_clock::now();
        run.Timer5->stop();
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        spent += seconds;
        if (!form.RunState().Running()) break;
        const int32_t waiting = GetStreamLevel(form.SelectedSlot(), ORBENTIX_STREAM_AD);
        if (waiting > 2 * form.Context().StreamBlockSize) ++behind;
    }
    bool ok = false;
    const double shown = QLocale().toDouble(form.AD().Edit[0]->text(), &ok);
    const bool running = form.RunState().Running();
    run.Button2->click();
    form.close();
    if (!running) Fail(state, "the stream broke off");
    if (behind > 0) Fail(state, "the display fell behind the stream");
    if (!ok || std::abs(shown + 2.5) > 0.01) Fail(state, "channel 0 did not show its -2.50 V");
    state.counters["ticks_behind"] = static_cast<double>(behind);
    if (state.iterations() > 0) state.counters["of_period"] = spent / static_cast<double>(state.iterations()) / 0.050;
}
BENCHMARK(DisplayTick)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// The scope's part of a tick at a type-17 card's top rate: the 6250 scans of 16 channels that
// 50 ms bring taken into the columns, and the plot drawn. Each channel carries a sine of its
// own; the newest column of every trace must hold that sine's last value.
void ScopeUpdate(benchmark::State& state) {
    constexpr int Channels = 16;
    constexpr int32_t Scans = 6250;
    constexpr double Rate = 125000.0;
    const auto code = [](int channel, int64_t scan) {
        return static_cast<uint16_t>(32768 + std::lround(20000 * std::sin(2 * std::numbers::pi * (channel + 1) * scan / Rate)));
    };
    TScopeView scope(nullptr);
    scope.resize(800, 450);
    scope.show();
    scope.Begin(Channels, Rate, false, [](int, uint32_t c) { return (static_cast<double>(c) - 32768) * 20.0 / 65536; }, -10, 10);
    std::vector<uint16_t> block(static_cast<std::size_t>(Scans) * Channels);
    int64_t scan = 0;
    double spent = 0.0;
    for (auto _ : state) {
        for (int32_t s = 0; s < Scans; ++s, ++scan)
            for (int c = 0; c < Channels; ++c) block[static_cast<std::size_t>(s) * Channels + static_cast<std::size_t>(c)] = code(c, scan);
        const auto start = std::chrono::steady_clock::now();
        scope.Add(block.data(), Scans);
        scope.Redraw();
        QCoreApplication::processEvents();  // the paint the redraw asked for
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        spent += seconds;
    }
    const TScopeColumns& columns = scope.Columns();
    for (int c = 0; c < Channels; ++c) {
        const int32_t last = code(c, scan - 1);
        if (columns.Filled() == 0 || columns.Min(c, columns.Filled() - 1) > last || columns.Max(c, columns.Filled() - 1) < last)
            Fail(state, "a trace's newest column lacks its last sample");
        if (scope.Plot->graph(c)->dataCount() == 0) Fail(state, "a trace was not drawn");
    }
    if (state.iterations() > 0) state.counters["of_period"] = spent / static_cast<double>(state.iterations()) / 0.050;
}
BENCHMARK(ScopeUpdate)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());
    QApplication application(argc, argv);
    return RunCheckedBenchmarks(argc, argv, failures, "runs broke off, fell behind or showed a wrong value");
}
