// The settings tabs' benchmark page: how many single conversions a second the selected card sustains
// through the library, and the stored sample rate stepped by one.

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>

#include "window_context.h"
#include "level1/level1.h"
#include "run_state.h"
#include "settings_tabs.h"
#include "window_clock.h"

void TSettingsTabs::btnBenchmarkADSingleClick() {
    const int32_t slot = context_.SelectedSlot();
    if (slot < 0 || !IsCardOpen(slot)) return;
    TRunState& run = runState_;
    const TRunState::THold hold(run, TRunPhase::Benchmarking);
    lblBenchMarkState->hide();
    run.Apply(TRunStep::BenchmarkBegun, context_.CalibrationEnabled);
    lblBenchMarkState->setText("Running...");
    lblBenchMarkState->adjustSize();
    lblBenchMarkState->show();
    QCoreApplication::processEvents();

    // Gain, range and oversampling of channel 0 by their meaning: the oversampling takes the
    // call's unused place.
    const sADCChannel& channel = context_.FADChannels[static_cast<std::size_t>(slot)][0];
    uint32_t count = 0;
    bool failed = false;
    const uint32_t start = GetTickCountMs();
    uint32_t elapsed = 0;
    do {
        uint32_t value = 0;
        if (ConvertAnalogSingle(slot, 0, channel.Gain, channel.Range, channel.Oversampling, 1, &value) != ORBENTIX_OK)
            failed = true;
        elapsed = GetTickCountMs() - start;
        ++count;
    } while (elapsed <= 10000 && !failed);
    // A first conversion failing within its millisecond leaves no time to divide by: the count.
    edtAvgSingleADSpeed->setText(elapsed == 0 ? QString::number(count)
                                              : QString::number(std::lrint(count / (elapsed / 1000.0))));

    lblBenchMarkState->hide();
    run.Apply(TRunStep::BenchmarkEnded, context_.CalibrationEnabled);
}

void TSettingsTabs::btnADSamplerateUpClick() {
    if (context_.SelectedSlot() < 0) return;
    ++context_.SampleRate;
    edtADSampleRate->setText(QString::number(context_.SampleRate));
}

void TSettingsTabs::btnADSampleRateDownClick() {
    if (context_.SelectedSlot() < 0) return;
    --context_.SampleRate;
    edtADSampleRate->setText(QString::number(context_.SampleRate));
}
