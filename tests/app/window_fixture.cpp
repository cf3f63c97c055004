/*
 * Runs the main window on simulated cards and gives the window tests their helpers. Building a
 * TWindow diverts message boxes, plugs in the cards, then creates, shows and initialises the form.
 * Tests then work its controls by name and read results from the edits, the debug lines or the
 * records file. The wait helpers keep the event loop running, so the window goes on working
 * meanwhile.
 */
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <cmath>

#include "da_panel.h"
#include "level1/level1.h"
#include "run_control_panel.h"
#include "message_box.h"
#include "records/record_keeper.h"

// The message function is set before the form exists, so messages from start-up land in the list
// too.
TWindow::TWindow(const char* cardTypes) {
    SetMessageBoxFunction([this](QWidget*, const QString& text) { messages.push_back(text); });
    if (UseSimulatedCards(cardTypes) < 0) QTest::qFail("simulated cards cannot be plugged in", __FILE__, __LINE__);
    form_ = std::make_unique<TForm1>(&help_, &binary_, &channelSettings_);
    form_->show();
    form_->FormInit();
}

// The message function is cleared last: messages shown while closing still reach the list, and no
// function is left holding a pointer to this object.
TWindow::~TWindow() {
    form_->close();  // releases every slot, as closing the window does
    form_.reset();
    SetMessageBoxFunction({});
}

double TWindow::Shown(int channel) {
    bool ok = false;
    const double value = QLocale().toDouble(control<QLineEdit>(QString("Edit%1").arg(channel + 1))->text(), &ok);
    if (!ok) QTest::qFail("no number in the edit", __FILE__, __LINE__);
    return value;
}

void TWindow::missing(const QString& name) {
    QTest::qFail(qPrintable("no control " + name), __FILE__, __LINE__);
}

// Cuts each buffer at its newlines: "a\nb\n" gives "a" and "b", while text after a buffer's last
// newline is not returned.
std::vector<std::string> NewDebugLines(uint64_t& next) {
    std::vector<std::string> lines;
    char buffer[65536];
    while (ReadDebugLines(&next, buffer, sizeof buffer) > 0) {
        std::string text(buffer);
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

// Parses the edit itself instead of calling Shown, which would fail the test while the edit holds
// no number yet.
bool ShowsSoon(TWindow& window, double volts, double tolerance) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < FaultMs) {
        QTest::qWait(20);
        bool ok = false;
        const double shown = QLocale().toDouble(window.control<QLineEdit>("Edit1")->text(), &ok);
        if (ok && std::abs(shown - volts) < tolerance) return true;
    }
    return false;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QTest::qWait(20);
    }
    return true;
}

// NaN compares unequal to every number, so any new voltage counts as a change.
void SetOutput0(TWindow& window, int position) {
    LastDAVolts[0] = std::nan("");
    window.control<QSlider>("TrackBar1")->setValue(position);
}

void StartAutomatic(TWindow& window, const char* rate) {
    TRunControlPanel& run = window.form().Run();
    run.RadioButton6->click();
    run.Edit33->setText(rate);
    run.Button1->click();
}

std::vector<orbentix::records::TRunRecord> RecordedRuns(orbentix::records::TRunKind kind) {
    namespace records = orbentix::records;
    records::TRecordStore store(records::OpenSqlite(records::LocalRecordsFile().string()));
    std::vector<records::TRunRecord> runs;
    for (const auto& summary : store.List({"", "", kind, 0})) runs.push_back(store.Load(summary.Id).value());
    return runs;
}

// With the runs newest first, a path recorded twice gives its latest run.
orbentix::records::TRunRecord RecordingOf(const QString& file) {
    for (auto& run : RecordedRuns(orbentix::records::TRunKind::StreamRecording))
        if (run.Recording && run.Recording->Path == file.toStdString()) return run;
    QTest::qFail(qPrintable("no record of the recording " + file), __FILE__, __LINE__);
    return {};
}
