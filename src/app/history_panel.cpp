/*
 * Shows one card's recorded runs in a table and reports, in a line beneath it, what went wrong or
 * what became of a kept run. A request goes through ShowCard to the session, and the rows come
 * back later through the session's history signal, which ends in ShowRuns. serial_ ties the two
 * together: it names the card now shown, and answers for another serial are dropped. The server
 * setting is saved here but does not touch the running session.
 */
#include "history_panel.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "named_controls.h"
#include "records_session.h"
#include "records_setting.h"

namespace records = orbentix::records;

namespace {
// The problem colour the window uses elsewhere.
constexpr const char* TroubleStyle = "color: #d32f2f";
}  // namespace

// The tab owns the panel and its controls through Qt's parent links; the session is only
// referenced and must outlive the panel.
THistoryPanel::THistoryPanel(TRecordsSession& session, QWidget* tab) : QObject(tab), session_(session) {
    tblHistory = new QTableWidget(0, 5, tab);
    tblHistory->setObjectName("tblHistory");
    tblHistory->setGeometry(4, 4, 478, 70);
    tblHistory->setHorizontalHeaderLabels({"Beginn (UTC)", "Art", "Ergebnis", "Station", "Bediener"});
    tblHistory->verticalHeader()->hide();
    tblHistory->verticalHeader()->setDefaultSectionSize(17);
    tblHistory->horizontalHeader()->setStretchLastSection(true);
    tblHistory->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // the operator's column takes the rest
    tblHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Four columns and the operator's in the rest: no scrolling sideways on the tab.
    const int widths[] = {134, 98, 56, 82};
    // The four widths add up to 134 + 98 + 56 + 82 = 370 of the table's 478 pixels, so about 108,
    // less frame and scroll bar, stay for the operator.
    for (int column = 0; column < 4; ++column) tblHistory->setColumnWidth(column, widths[column]);
    auto* server = new QLabel("Server:", tab);
    server->setGeometry(4, 78, 44, 21);
    edtRecordsServer = new QLineEdit(SavedRecordsServer(), tab);
    edtRecordsServer->setObjectName("edtRecordsServer");
    edtRecordsServer->setGeometry(50, 78, 344, 21);
    edtRecordsServer->setPlaceholderText("postgresql://BENUTZER@RECHNER/DATENBANK (leer: nur diese Station)");
    btnRecordsServer = NamedButton("Übernehmen", "btnRecordsServer", tab, 398, 77, 84, 23);
    connect(btnRecordsServer, &QPushButton::clicked, this, [this] {
        const QString problem = SaveRecordsServer(edtRecordsServer->text());
        lblHistoryState->setStyleSheet(problem.isEmpty() ? "" : TroubleStyle);
        lblHistoryState->setText(problem.isEmpty() ? "Server gespeichert: gilt ab dem nächsten Start" : problem);
    });
    lblHistoryState = new QLabel(tab);
    lblHistoryState->setObjectName("lblHistoryState");
    lblHistoryState->setGeometry(4, 102, 390, 21);
    btnHistoryRefresh = NamedButton("Aktualisieren", "btnHistoryRefresh", tab, 398, 101, 84, 23);
    connect(btnHistoryRefresh, &QPushButton::clicked, this, [this] { ShowCard(serial_); });
    connect(&session_, &TRecordsSession::history, this, &THistoryPanel::ShowRuns);
    // The session meets its setup problems in its own constructor, before this panel can listen to
    // it, so they are fetched once here.
    if (!session_.Problem().isEmpty()) {
        lblHistoryState->setStyleSheet(TroubleStyle);
        lblHistoryState->setText(session_.Problem());
    }
}

// The serial is stored even when it is empty: answers still under way for the previous card then
// no longer match in ShowRuns.
void THistoryPanel::ShowCard(const QString& serial) {
    serial_ = serial;
    if (!serial.isEmpty()) session_.RequestHistory(serial);
}

void THistoryPanel::ShowKept(const QString& serial, const QString& message, bool trouble) {
    lblHistoryState->setStyleSheet(trouble ? TroubleStyle : "");
    lblHistoryState->setText(message);
    lblHistoryState->setToolTip(message);
    // Only a run of the shown card changes the table, so other serials cause no new request.
    if (serial == serial_) ShowCard(serial_);
}

void THistoryPanel::ShowRuns(const QString& serial, const std::vector<records::TRunSummary>& runs,
                             const QString& problem) {
    if (serial != serial_) return;  // an answer for a card no longer shown
    if (!problem.isEmpty()) {
        lblHistoryState->setStyleSheet(TroubleStyle);
        lblHistoryState->setText(problem);
        lblHistoryState->setToolTip(problem);
        return;
    }
    // Surplus rows go with their items, and an empty list clears the table. The state line is left
    // alone, so a message from ShowKept survives the refresh it starts.
    tblHistory->setRowCount(static_cast<int>(runs.size()));
    for (int row = 0; row < static_cast<int>(runs.size()); ++row) {
        const records::TRunSummary& run = runs[static_cast<std::size_t>(row)];
        // Nineteen characters are ten of date, the T and eight of time; fractions and zone after
        // them are cut.
        const QString cells[] = {QString::fromStdString(run.StartedUtc).left(19).replace('T', ' '),  // to the second
                                 QString::fromStdString(std::string(records::KindText(run.Kind))),
                                 QString::fromStdString(std::string(records::OutcomeText(run.Outcome))),
                                 QString::fromStdString(run.Station), QString::fromStdString(run.Operator)};
        for (int column = 0; column < 5; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (!run.Reason.empty()) item->setToolTip(QString::fromStdString(run.Reason));
            // The table takes ownership of the item and deletes the one it replaces.
            tblHistory->setItem(row, column, item);
        }
    }
}
