/*
 * Runs all records work on one worker thread, fed by a queue of jobs. The window's thread calls
 * Keep or RequestHistory, which Post a job; Work takes the jobs in order, and each hands its
 * result to Answer, which emits kept or history back on the window's thread. mutex_ guards jobs_,
 * busy_ and stopping_. Destruction lets the queue run empty before it joins the thread.
 */
#include "records_session.h"

#include <QInputDialog>
#include <QWidget>
#include <cstdlib>

#include "program_version.h"
#include "records/card_runs.h"

namespace records = orbentix::records;

TRecordsSession::TRecordsSession(QWidget* window, const std::string& url) : QObject(window), window_(window) {
    try {
        place_ = records::RecordsPlace(url);
    } catch (const records::TRecordsError& e) {
        problem_ = QString::fromStdString(e.what());
        // An empty server address means the local file alone, so the session stays usable after a
        // bad setting.
        place_ = {"", records::LocalRecordsFile()};
    }
    try {
        station_ = records::StationName();
    } catch (const records::TRecordsError& e) {
        problem_ = QString::fromStdString(e.what());
        station_ = "unknown station";
    }
    if (const char* name = std::getenv("ORBENTIX_OPERATOR"); name != nullptr && *name != '\0') operator_ = name;
    // Started only after place_ is settled, because Work builds its keeper from it without taking
    // the lock.
    worker_ = std::thread([this] { Work(); });
    // Runs a server could not take last time go to it now.
    if (!place_.ServerUrl.empty())
        Post([this](records::TRecordKeeper& keeper) {
            if (keeper.Waiting() == 0) return;
            const records::TSyncResult sent = keeper.Sync();
            const QString message = sent.Waiting == 0
                                        ? QString("%1 wartende Protokolle an den Server gesendet").arg(sent.Sent)
                                        : QString("%1 Protokolle warten auf den Server: %2")
                                              .arg(sent.Waiting)
                                              .arg(QString::fromStdString(sent.Error));
            // The serial is empty because the message concerns waiting runs as a whole, not one
            // card.
            Answer([this, message, trouble = sent.Waiting > 0] { emit kept(QString(), message, trouble); });
        });
}

TRecordsSession::~TRecordsSession() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for the jobs still queued, so a slow server can delay closing here. Answers posted
    // meanwhile are discarded by Qt with this object.
    worker_.join();
}

records::TRunRecord TRecordsSession::BeginRun(records::TRunKind kind, int32_t slot) const {
    return records::BeginCardRun(kind, slot, station_, "", ProgramVersion().toStdString());
}

QString TRecordsSession::Operator() {
    if (operator_.isEmpty()) {
        bool given = false;
        const QString name = QInputDialog::getText(window_, "Bediener", "Wer prüft und kalibriert in dieser Sitzung?",
                                                   QLineEdit::Normal, qEnvironmentVariable("USER"), &given)
                                 .trimmed();
        // A cancelled or blank answer falls back to the login name, then to "unbekannt"; the
        // result is stored for later runs.
        operator_ = given && !name.isEmpty() ? name : qEnvironmentVariable("USER", "unbekannt");
    }
    return operator_;
}

void TRecordsSession::Keep(records::TRunRecord run) {
    try {
        // Done before posting, as the question may open a dialog and that belongs on the window's
        // thread. A name that is refused costs only the name: the run is still kept.
        run.Operator = records::CheckedName("the operator name", Operator().toStdString());
    } catch (const records::TRecordsError& e) {
        run.Operator = "unbekannt";
        problem_ = QString::fromStdString(e.what());
    }
    if (run.EndedUtc.empty()) run.EndedUtc = records::UtcNow();
    // The job owns its copy of the run, so nothing the caller does later affects it.
    Post([this, run = std::move(run)](records::TRecordKeeper& keeper) {
        const QString id = QString::fromStdString(run.Id);
        QString message;
        bool trouble = false;
        try {
            const records::TKept kept = keeper.Keep(run);
            // A queued run counts as trouble although it is not lost: it is held locally until a
            // Sync succeeds.
            trouble = kept.Queued;
            message = kept.Queued ? QString("Protokoll %1 wartet lokal auf den Server: %2").arg(id, QString::fromStdString(kept.Message))
                                  : QString("Protokoll %1 gespeichert").arg(id);
        } catch (const records::TRecordsError& e) {
            message = QString("Protokoll %1 verloren: %2").arg(id, e.what());
            trouble = true;
        }
        Answer([this, serial = QString::fromStdString(run.Serial), message, trouble] { emit kept(serial, message, trouble); });
    });
}

void TRecordsSession::RequestHistory(const QString& serial) {
    Post([this, serial](records::TRecordKeeper& keeper) {
        std::vector<records::TRunSummary> runs;
        QString problem;
        try {
            runs = keeper.Reader().List({serial.toStdString(), "", std::nullopt, 0});
        } catch (const records::TRecordsError& e) {
            problem = QString::fromStdString(e.what());
        }
        // Sent after a failure too, with no runs and the problem's text, so the receiver gets a
        // reply either way.
        Answer([this, serial, runs = std::move(runs), problem] { emit history(serial, runs, problem); });
    });
}

void TRecordsSession::WaitIdle() {
    std::unique_lock lock(mutex_);
    // Both conditions are needed: a running job has already left the queue. Calling this from
    // within a job would never return, as busy_ stays set until that job ends.
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void TRecordsSession::Post(TJob job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void TRecordsSession::Answer(std::function<void()> answer) {
    // Queued delivery makes the call wait for the window's event loop, so WaitIdle can return
    // before the signals have been emitted.
    QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
}

void TRecordsSession::Work() {
    // The keeper lives on this thread: its connections are used by no other.
    records::TRecordKeeper keeper(place_);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Tested instead of stopping_, so that jobs queued before the end are still carried out.
        if (jobs_.empty()) break;  // stopping, with everything kept
        TJob job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        // The lock is released while the job runs; otherwise Post would block the window for as
        // long as the server takes.
        lock.unlock();
        try {
            job(keeper);
        } catch (const std::exception&) {
            // each job says what failed itself; nothing may end this thread early
        }
        lock.lock();
        busy_ = false;
        if (jobs_.empty()) idle_.notify_all();
    }
}
