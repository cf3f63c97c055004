// The run state's table, followed step by step without widgets, and a calibration Save that
// gives back what it holds however it ends.

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "calibration_save.h"
#include "run_state.h"
#include "tests.h"

namespace {

using enum TRunControl;

// The window as it stands at rest: every control of the table usable but Stop and the live
// trimming.
TEnableModel Idle() {
    TEnableModel model;
    for (TRunControl control : {Start, Load, CardList, Quit, Benchmark, SaveADPoti, ADPotiDefaults, SaveDACalibration})
        model.Set(control, true);
    return model;
}

struct TExpect {
    TRunControl Control;
    bool Enabled;
};

}  // namespace

class RunStateTest : public QObject {
    Q_OBJECT
private slots:
    void StepsLeaveTheControlsAsTheRunNeedsThem() {
        struct TCase {
            const char* name;
            bool calibration;
            std::initializer_list<TRunStep> steps;
            std::initializer_list<TExpect> expected;
        };
        using enum TRunStep;
        const TCase cases[] = {
            {"start: nothing else starts, the card stays", true, {Started},
             {{Start, false}, {Stop, true}, {Load, false}, {CardList, false}, {Benchmark, false},
              {SaveADPoti, false}, {SaveDACalibration, false}, {Quit, true}}},
            {"start of a card without trimmed calibration keeps its Saves", false, {Started},
             {{Start, false}, {SaveADPoti, true}, {SaveDACalibration, true}}},
            {"live trimming only while the stream shows it", true, {Started, StreamRunning},
             {{PotiButtons, true}, {SWCalibration, true}, {SaveADPoti, false}}},
            {"stop gives everything back", true, {Started, StreamRunning, Stopped},
             {{Start, true}, {Stop, false}, {Load, true}, {CardList, true}, {Benchmark, true},
              {SaveADPoti, true}, {PotiButtons, false}, {SWCalibration, false}}},
            {"a run that ends by itself leaves Laden as it is", true, {Started, StreamRunning, Ended},
             {{Start, true}, {Stop, false}, {Load, false}, {CardList, true}, {PotiButtons, false}}},
            {"Automatik: no calibration Save", false, {AutomaticChosen}, {{SaveADPoti, false}, {SaveDACalibration, false}}},
            {"Einzelwerte: the Saves again", false, {AutomaticChosen, SingleValuesChosen},
             {{SaveADPoti, true}, {SaveDACalibration, true}}},
            {"the A/D Save holds Start, Beenden and Laden", false, {ADSaveBegun},
             {{Start, false}, {Quit, false}, {Load, false}, {SaveADPoti, false}, {ADPotiDefaults, false}}},
            {"after the A/D Save they are as before", true, {Started, Ended, ADSaveBegun, ADSaveEnded},
             {{Start, true}, {Quit, true}, {Load, false}, {Benchmark, true}, {PotiButtons, true}, {SaveADPoti, true}}},
            {"after the D/A Save all three are usable", true, {Started, Ended, DASaveBegun, DASaveEnded},
             {{Start, true}, {Quit, true}, {Load, true}, {Benchmark, true}}},
            {"the benchmark: neither Start nor Stop meanwhile", false, {BenchmarkBegun},
             {{Benchmark, false}, {Start, false}, {Stop, false}}},
            {"the benchmark's end", false, {BenchmarkBegun, BenchmarkEnded}, {{Benchmark, true}, {Start, true}, {Stop, false}}},
            {"the benchmark button follows Start on a new card", false, {Started, ChannelsShown}, {{Benchmark, false}}},
        };
        for (const TCase& c : cases) {
            TEnableModel model = Idle();
            for (TRunStep step : c.steps) model.Apply(step, c.calibration);
            for (const TExpect& e : c.expected)
                QVERIFY2(model.Enabled(e.Control) == e.Enabled,
                         qPrintable(QString("%1: control %2").arg(c.name).arg(static_cast<int>(e.Control))));
        }
    }

    void ASaveGivesBackTimersAndControlsOnEveryWayOut() {
        QObject owner;
        TRunState run(&owner);
        QPushButton start, quit, load;
        run.Bind(Start, &start);
        run.Bind(Quit, &quit);
        run.Bind(Load, &load);
        load.setEnabled(false);
        run.Timer(TRunTimer::TTL)->start(100000);
        run.Timer(TRunTimer::Stream)->start(100000);
        try {
            TCalibrationSave save(run, 0, TCalibrationSave::TKind::ADPotentiometers);
            QCOMPARE(run.Phase(), TRunPhase::Saving);
            QVERIFY(!run.Timer(TRunTimer::TTL)->isActive() && !run.Timer(TRunTimer::Stream)->isActive());
            QVERIFY(!start.isEnabled() && !quit.isEnabled());
            throw std::runtime_error("the card went away");
        } catch (const std::runtime_error&) {
        }
        QCOMPARE(run.Phase(), TRunPhase::Idle);
        QVERIFY(run.Timer(TRunTimer::TTL)->isActive() && run.Timer(TRunTimer::Stream)->isActive());
        QVERIFY(!run.Timer(TRunTimer::AD)->isActive());  // it did not run before
        QVERIFY(start.isEnabled() && quit.isEnabled() && !load.isEnabled());
    }
};

static RegisterWindowTest<RunStateTest> registered;
#include "run_state_test.moc"
