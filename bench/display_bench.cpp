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

#include "ad_panel.h"
#include "checked_main.h"
#include "da_panel.h"
#include "form1.h"
#include "level1/level1.h"
#include "run_control_panel.h"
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
        const auto end = std::chrono::steady_clock::now();
        run.Timer5->stop();
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        spent += seconds;
        if (!form.FRunning) break;
        const int32_t waiting = GetStreamLevel(form.SelectedSlot(), ORBENTIX_STREAM_AD);
        if (waiting > 2 * form.StreamBlockSize) ++behind;
    }
    bool ok = false;
    const double shown = QLocale().toDouble(form.AD().Edit[0]->text(), &ok);
    const bool running = form.FRunning;
    run.Button2->click();
    form.close();
    if (!running) Fail(state, "the stream broke off");
    if (behind > 0) Fail(state, "the display fell behind the stream");
    if (!ok || std::abs(shown + 2.5) > 0.01) Fail(state, "channel 0 did not show its -2.50 V");
    state.counters["ticks_behind"] = static_cast<double>(behind);
    if (state.iterations() > 0) state.counters["of_period"] = spent / static_cast<double>(state.iterations()) / 0.050;
}
BENCHMARK(DisplayTick)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());
    QApplication application(argc, argv);
    return RunCheckedBenchmarks(argc, argv, failures, "runs broke off, fell behind or showed a wrong value");
}
