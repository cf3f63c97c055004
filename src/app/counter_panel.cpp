/*
 * Builds five rows of caption and read-only edit, then enables as many as the card has counters.
 * UpdateCounterPanel also puts the clamped count into the shared context as FCTCount.
 */
#include "counter_panel.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "window_fonts.h"
#include "window_context.h"

TCounterPanel::TCounterPanel(TWindowContext& context, QWidget* parent) : QObject(parent), context_(context) {
    auto* panel = new QGroupBox("Zähler", parent);
    panel->setObjectName("pnlCounter");
    panel->setGeometry(536, 336, 192, 124);
    for (int k = 0; k < Counters; ++k) {
        // Captions count from 0 and object names from 1: the first row reads "Kanal 00" and is
        // named CTLabel1.
        CTLabel[k] = new QLabel(QString("Kanal %1").arg(k, 2, 10, QChar('0')), panel);
        CTLabel[k]->setObjectName(QString("CTLabel%1").arg(k + 1));
        CTLabel[k]->setGeometry(8, 20 + 20 * k, 56, 16);
        Counter[k] = new QLineEdit("n/a", panel);
        Counter[k]->setObjectName(QString("Counter%1").arg(k + 1));
        Counter[k]->setFont(FixedFont());
        Counter[k]->setReadOnly(true);
        Counter[k]->setGeometry(66, 18 + 20 * k, 118, 19);
    }
}

void TCounterPanel::UpdateCounterPanel(int32_t count) {
    // A count of 8 gives 5, a count of 0 disables each row.
    const int32_t n = std::min(count, Counters);
    for (int k = 0; k < Counters; ++k) {
        Counter[k]->setEnabled(k < n);
        CTLabel[k]->setEnabled(k < n);
    }
    context_.FCTCount = n;
}
