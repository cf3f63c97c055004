#pragma once
// The window's run state: idle, measuring single values or automatically, saving a
// calibration, benchmarking. It owns the timers of a run and decides, from one table, which
// controls are enabled after each step of a run; the panels bind their controls to it and
// tell it what happened, and never switch another panel's controls themselves.

#include <QObject>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

class QTimer;
class QWidget;

enum class TRunPhase { Idle, SingleValues, Automatic, Saving, Benchmarking };

// The controls whose enabled state follows the run.
enum class TRunControl {
    Start,             // "Start"
    Stop,              // "Stop"
    Load,              // "Laden"
    CardList,          // "Messkarte"
    Quit,              // "Beenden"
    Benchmark,         // "AD Single" on the benchmark tab
    SaveADPoti,        // the A/D calibration's "Save"
    ADPotiDefaults,    // the A/D calibration's "Default" and "Reset"
    PotiButtons,       // the eight potentiometer buttons
    SWCalibration,     // the two software-calibration buttons
    SaveDACalibration, // the D/A calibration's "Save"
    Count
};

// What happened; each row of the table belongs to one of these.
enum class TRunStep {
    Started,             // Start pressed, the run begins
    StreamRunning,       // the automatic run's stream came up
    Stopped,             // Stop
    Ended,               // the run ended by itself (its tick found it stopped, the stream broke)
    SingleValuesChosen,  // "Einzelwerte" chosen
    AutomaticChosen,     // "Automatik" chosen
    ChannelsShown,       // the A/D panel rebuilt for a card
    ADSaveBegun,
    ADSaveEnded,
    DASaveBegun,
    DASaveEnded,
    BenchmarkBegun,
    BenchmarkEnded,
};

enum class TEnable : uint8_t {
    Off,
    On,
    LikeStart,      // as Start is after the rows before it
    OffRemembered,  // off, its state kept for Remembered
    Remembered,     // back to the state OffRemembered kept
};

struct TEnableRow {
    TRunStep Step;
    bool OnlyWithCalibration;  // the row holds for a card whose calibration the window trims
    TRunControl Control;
    TEnable Enable;
};

// The rows of one step, in the order they apply.
std::vector<TEnableRow> RowsOf(TRunStep step, bool calibrationEnabled);

// The controls' enabled states as the table leaves them, without widgets: the rules of the
// run state for a test to follow step by step.
class TEnableModel {
public:
    void Apply(TRunStep step, bool calibrationEnabled);
    bool Enabled(TRunControl control) const { return enabled_[static_cast<std::size_t>(control)]; }
    void Set(TRunControl control, bool enabled) { enabled_[static_cast<std::size_t>(control)] = enabled; }

private:
    std::array<bool, static_cast<std::size_t>(TRunControl::Count)> enabled_{};
    std::array<bool, static_cast<std::size_t>(TRunControl::Count)> remembered_{};
};

// The timers of a run, in the order they are stopped.
enum class TRunTimer { AD, Auto, CT, TTL, Stream, Count };

class TRunState : public QObject {
    Q_OBJECT
public:
    explicit TRunState(QObject* parent);

    // ---- the controls ------------------------------------------------------------------------
    // `widget` follows `control` from now on (a control may have several widgets).
    void Bind(TRunControl control, QWidget* widget);
    // Applies the step's rows to the bound controls. `calibrationEnabled`: the selected card's
    // calibration is trimmed in the window.
    void Apply(TRunStep step, bool calibrationEnabled);
    bool Enabled(TRunControl control) const;

    // ---- the phase ---------------------------------------------------------------------------
    TRunPhase Phase() const;
    // A measurement runs (single values or automatic), also while a Save or benchmark holds it.
    bool Running() const { return running_ != TRunPhase::Idle; }
    void BeginRun(TRunPhase phase) { running_ = phase; }
    void EndRun() { running_ = TRunPhase::Idle; }

    // ---- the timers ------------------------------------------------------------------------
    QTimer* Timer(TRunTimer timer) const { return timers_[static_cast<std::size_t>(timer)]; }
    // A timer's handler is at work (it may sit in a nested message loop): another tick returns,
    // and whoever stops the timer waits for it.
    bool& Busy(TRunTimer timer) { return busy_[static_cast<std::size_t>(timer)]; }
    // A measurement timer (tmrAD, tmrAuto, tmrCT, tmrTTL) is running.
    bool AnyMeasurementTimerActive() const;
    // Waits until the timer's handler has left, then stops it; whether it was running.
    bool StopTimer(TRunTimer timer);
    // Every timer stopped in order.
    void StopTimers();

    // Holds the run while a calibration is saved or the benchmark runs: each timer waited
    // for and stopped, its state remembered, then 5 ms; the hold ends when the object goes, on
    // every way out, and the timers that ran run again.
    class THold {
    public:
        THold(TRunState& state, TRunPhase activity);
        ~THold();
        THold(const THold&) = delete;
        THold& operator=(const THold&) = delete;

    private:
        TRunState& state_;
        std::array<bool, static_cast<std::size_t>(TRunTimer::Count)> wasActive_{};
        TRunPhase previous_;
    };

private:
    std::array<QTimer*, static_cast<std::size_t>(TRunTimer::Count)> timers_{};
    std::array<bool, static_cast<std::size_t>(TRunTimer::Count)> busy_{};
    std::array<std::vector<QWidget*>, static_cast<std::size_t>(TRunControl::Count)> bound_{};
    std::array<bool, static_cast<std::size_t>(TRunControl::Count)> remembered_{};
    TRunPhase running_ = TRunPhase::Idle;
    TRunPhase activity_ = TRunPhase::Idle;  // Saving or Benchmarking while it lasts
};
