#pragma once
// The real main window with its three small windows on simulated cards, started as the
// program starts it, and closed (its slots released) when the fixture goes.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "form1.h"
#include "records/run_record.h"
#include "small_windows.h"

class QWidget;

class TWindow {
public:
    // Plugs in simulated cards of these front-end types and runs the window's start-up.
    explicit TWindow(const char* cardTypes = "6,17");
    ~TWindow();

    TForm1& form() { return *form_; }
    // A control of the main window by its name; fails the test when there is none.
    template <typename T>
    T* control(const QString& name) {
        T* found = form_->findChild<T*>(name);
        if (found == nullptr) missing(name);
        return found;
    }
    // The A/D edit of a channel (0-based) as a number; fails the test when it holds none.
    double Shown(int channel);
    // The messages the window showed instead of message boxes.
    std::vector<QString> messages;

private:
    static void missing(const QString& name);
    TFormHelp help_;
    TBinary binary_;
    TChannelSettings channelSettings_;
    std::unique_ptr<TForm1> form_;
};

// The runs of a kind in the records file of the test's data folder, newest first, each whole.
std::vector<orbentix::records::TRunRecord> RecordedRuns(orbentix::records::TRunKind kind);
// The one of them whose recording is `file`; fails the test when there is none.
orbentix::records::TRunRecord RecordingOf(const QString& file);

// The library's debug lines from `next` on.
std::vector<std::string> NewDebugLines(uint64_t& next);
// Of those, the lines that start with `prefix` ("[ORBENTIX] DAC0_3 = ").
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix);

// Runs the event loop until channel 0 shows `volts` (within `tolerance`). Only a fault waits out
// the deadline (20 s): a slow or busy computer takes longer, the test does not fail for it.
bool ShowsSoon(TWindow& window, double volts, double tolerance = 0.01);
// The deadline of the waits of the window tests: reached only when something is wrong.
inline constexpr int FaultMs = 20000;
// Runs the event loop until `done` holds; false when `ms` passed first.
bool WaitFor(const std::function<bool()>& done, int ms = FaultMs);
// D/A output 0 (wired to input 0) to a bar position (10 mV each). The bars send only changes,
// remembered across windows: the last value sent is forgotten first.
void SetOutput0(TWindow& window, int position);
// "Automatik" at a rate, started.
void StartAutomatic(TWindow& window, const char* rate);
