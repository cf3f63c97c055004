#pragma once
// "Historie": the selected card's runs in the records, newest first (self-tests, calibrations,
// recordings), what became of the last run the window kept, and the records' server setting.

#include <QObject>
#include <QString>
#include <vector>

#include "records/record_store.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;
class TRecordsSession;

class THistoryPanel : public QObject {
    Q_OBJECT
public:
    THistoryPanel(TRecordsSession& session, QWidget* tab);

    // The card's runs are asked for; they show when the records answer.
    void ShowCard(const QString& serial);
    // A run was kept (or not): said here, and the list asked for again.
    void ShowKept(const QString& serial, const QString& message, bool trouble);

    QTableWidget* tblHistory;
    class QLineEdit* edtRecordsServer;  // the setting: a PostgreSQL URL without its password
    QPushButton* btnRecordsServer;      // "Übernehmen": kept for the next start
    QLabel* lblHistoryState;
    QPushButton* btnHistoryRefresh;

private:
    void ShowRuns(const QString& serial, const std::vector<orbentix::records::TRunSummary>& runs, const QString& problem);
    TRecordsSession& session_;
    QString serial_;
};
