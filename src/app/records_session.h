#pragma once
// The window's records: the runs it makes (a calibration Save, a recording) are kept on a thread
// of their own, so that a slow or absent server never holds up the window or a measurement; what
// became of each is told through `kept`. The operator is asked once per session, when the first
// run is kept (ORBENTIX_OPERATOR answers for the user).

#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records/record_keeper.h"
#include "records/run_record.h"

class QWidget;

class TRecordsSession : public QObject {
    Q_OBJECT
public:
    // The server `url` names (ORBENTIX_RECORDS when empty); a setting that cannot be used leaves
    // the records in the local file, and Problem() says why.
    explicit TRecordsSession(QWidget* window, const std::string& url = {});
    // Keeps what is queued, then ends the thread.
    ~TRecordsSession() override;

    const QString& Problem() const { return problem_; }
    void SetOperator(const QString& name) { operator_ = name; }
    // A run of the card in the slot, begun now (its operator is filled in when it is kept).
    orbentix::records::TRunRecord BeginRun(orbentix::records::TRunKind kind, int32_t slot) const;
    // Keeps the run on the records' thread; asks for the operator first if nobody is named yet.
    void Keep(orbentix::records::TRunRecord run);
    // The card's runs, newest first, through `history`.
    void RequestHistory(const QString& serial);
    // Until every queued write and question is done (closing the window, tests).
    void WaitIdle();

signals:
    // What became of a run: where it went, or why it waits or was lost (`trouble`).
    void kept(const QString& serial, const QString& message, bool trouble);
    void history(const QString& serial, const std::vector<orbentix::records::TRunSummary>& runs, const QString& problem);

private:
    using TJob = std::function<void(orbentix::records::TRecordKeeper&)>;
    void Post(TJob job);
    void Work();
    // On the window's thread, after the job.
    void Answer(std::function<void()> answer);
    QString Operator();

    QWidget* window_;
    QString problem_, operator_;
    std::string station_;
    orbentix::records::TRecordsPlace place_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<TJob> jobs_;
    bool busy_ = false, stopping_ = false;
    std::thread worker_;
};
