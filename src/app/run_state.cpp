#include "run_state.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace {

using enum TRunControl;
using enum TRunStep;
using enum TEnable;

// Which controls each step switches, in the order they switch. A control a step does not name
// keeps its state.
constexpr TEnableRow Rows[] = {
    // Start: the card cannot change and nothing else may start under the run; the Saves and
    // live trimming wait for the stream.
    {Started, false, Start, Off},
    {Started, false, Stop, On},
    {Started, false, Load, Off},
    {Started, false, CardList, Off},
    {Started, false, Benchmark, LikeStart},
    {Started, true, SaveADPoti, Off},
    {Started, true, SaveDACalibration, Off},
    {Started, true, PotiButtons, Off},
    {Started, true, SWCalibration, Off},
    // The potentiometers and the corrections are trimmed while the stream shows their effect.
    {StreamRunning, true, PotiButtons, On},
    {StreamRunning, true, SWCalibration, On},
    // Stop, and a run that ended by itself ("Laden" is left as it is then).
    {Stopped, false, Load, On},
    {Stopped, true, SaveADPoti, On},
    {Stopped, true, SaveDACalibration, On},
    {Stopped, true, PotiButtons, Off},
    {Stopped, true, SWCalibration, Off},
    {Stopped, false, Start, On},
    {Stopped, false, Stop, Off},
    {Stopped, false, CardList, On},
    {Stopped, false, Benchmark, LikeStart},
    {Ended, true, SaveADPoti, On},
    {Ended, true, SaveDACalibration, On},
    {Ended, true, PotiButtons, Off},
    {Ended, true, SWCalibration, Off},
    {Ended, false, Start, On},
    {Ended, false, Stop, Off},
    {Ended, false, CardList, On},
    {Ended, false, Benchmark, LikeStart},
    // A calibration is saved only from single values.
    {SingleValuesChosen, false, SaveADPoti, On},
    {SingleValuesChosen, false, SaveDACalibration, On},
    {AutomaticChosen, false, SaveADPoti, Off},
    {AutomaticChosen, false, SaveDACalibration, Off},
    // The single-conversion benchmark may run exactly when Start may.
    {ChannelsShown, false, Benchmark, LikeStart},
    // The A/D Save: nothing starts, ends or changes while the card's EEPROM is written.
    {ADSaveBegun, false, Start, OffRemembered},
    {ADSaveBegun, false, Quit, OffRemembered},
    {ADSaveBegun, false, Load, OffRemembered},
    {ADSaveBegun, false, SaveADPoti, Off},
    {ADSaveBegun, false, ADPotiDefaults, Off},
    {ADSaveBegun, false, PotiButtons, Off},
    {ADSaveEnded, false, PotiButtons, On},
    {ADSaveEnded, false, SaveADPoti, On},
    {ADSaveEnded, false, ADPotiDefaults, On},
    {ADSaveEnded, false, Start, Remembered},
    {ADSaveEnded, false, Quit, Remembered},
    {ADSaveEnded, false, Load, Remembered},
    {ADSaveEnded, false, Benchmark, LikeStart},
    // The D/A Save.
    {DASaveBegun, false, Start, Off},
    {DASaveBegun, false, Quit, Off},
    {DASaveBegun, false, Load, Off},
    {DASaveBegun, false, Benchmark, LikeStart},
    {DASaveEnded, false, Start, On},
    {DASaveEnded, false, Quit, On},
    {DASaveEnded, false, Load, On},
    {DASaveEnded, false, Benchmark, LikeStart},
    // The benchmark: Start follows the benchmark button, Stop stays off.
    {BenchmarkBegun, false, Benchmark, Off},
    {BenchmarkBegun, false, Start, Off},
    {BenchmarkBegun, false, Stop, Off},
    {BenchmarkEnded, false, Benchmark, On},
    {BenchmarkEnded, false, Start, On},
    {BenchmarkEnded, false, Stop, Off},
};

// The rows of `step` applied through `enabled` (read) and `enable` (write), with the states
// OffRemembered keeps in `remembered`.
template <typename Read, typename Write, typename Memory>
void ApplyRows(TRunStep step, bool calibrationEnabled, const Read& enabled, const Write& enable, Memory& remembered) {
    for (const TEnableRow& row : RowsOf(step, calibrationEnabled)) {
        const auto index = static_cast<std::size_t>(row.Control);
        switch (row.Enable) {
            case Off: enable(row.Control, false); break;
            case On: enable(row.Control, true); break;
            case LikeStart: enable(row.Control, enabled(Start)); break;
            case OffRemembered:
                remembered[index] = enabled(row.Control);
                enable(row.Control, false);
                break;
            case Remembered: enable(row.Control, remembered[index]); break;
        }
    }
}

QTimer* NamedTimer(const char* name, QObject* parent) {
    auto* timer = new QTimer(parent);
    timer->setObjectName(name);
    return timer;
}

}  // namespace

std::vector<TEnableRow> RowsOf(TRunStep step, bool calibrationEnabled) {
    std::vector<TEnableRow> rows;
    for (const TEnableRow& row : Rows)
        if (row.Step == step && (calibrationEnabled || !row.OnlyWithCalibration)) rows.push_back(row);
    return rows;
}

void TEnableModel::Apply(TRunStep step, bool calibrationEnabled) {
    ApplyRows(
        step, calibrationEnabled, [this](TRunControl control) { return Enabled(control); },
        [this](TRunControl control, bool enabled) { Set(control, enabled); }, remembered_);
}

TRunState::TRunState(QObject* parent) : QObject(parent) {
    setObjectName("RunState");
    timers_ = {NamedTimer("tmrAD", this), NamedTimer("tmrAuto", this), NamedTimer("tmrCT", this),
               NamedTimer("tmrTTL", this), NamedTimer("Timer5", this)};
}

void TRunState::Bind(TRunControl control, QWidget* widget) { bound_[static_cast<std::size_t>(control)].push_back(widget); }

bool TRunState::Enabled(TRunControl control) const {
    const auto& widgets = bound_[static_cast<std::size_t>(control)];
    return !widgets.empty() && widgets.front()->isEnabled();
}

void TRunState::Apply(TRunStep step, bool calibrationEnabled) {
    ApplyRows(
        step, calibrationEnabled, [this](TRunControl control) { return Enabled(control); },
        [this](TRunControl control, bool enabled) {
            for (QWidget* widget : bound_[static_cast<std::size_t>(control)]) widget->setEnabled(enabled);
        },
        remembered_);
}

TRunPhase TRunState::Phase() const { return activity_ != TRunPhase::Idle ? activity_ : running_; }

bool TRunState::AnyMeasurementTimerActive() const {
    for (TRunTimer timer : {TRunTimer::AD, TRunTimer::Auto, TRunTimer::CT, TRunTimer::TTL})
        if (Timer(timer)->isActive()) return true;
    return false;
}

bool TRunState::StopTimer(TRunTimer timer) {
    while (Busy(timer)) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTimer* qtimer = Timer(timer);
    const bool wasActive = qtimer->isActive();
    qtimer->stop();
    return wasActive;
}

void TRunState::StopTimers() {
    for (std::size_t i = 0; i < timers_.size(); ++i) StopTimer(static_cast<TRunTimer>(i));
}

TRunState::THold::THold(TRunState& state, TRunPhase activity) : state_(state), previous_(state.activity_) {
    state_.activity_ = activity;
    if (activity != TRunPhase::Saving) return;
    for (std::size_t i = 0; i < wasActive_.size(); ++i) wasActive_[i] = state_.StopTimer(static_cast<TRunTimer>(i));
    QThread::msleep(5);
}

TRunState::THold::~THold() {
    for (std::size_t i = 0; i < wasActive_.size(); ++i)
        if (wasActive_[i]) state_.timers_[i]->start();
    state_.activity_ = previous_;
}
