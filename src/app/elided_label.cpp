/*
 * Paints its text shortened when it is too wide and offers the full text as a tooltip. Painting
 * and tooltip both ask IsElided, so they agree on when text is cut.
 */
#include "elided_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

TElidedLabel::TElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

// Measured inside frame and margins; text exactly as wide as the area still fits.
bool TElidedLabel::IsElided() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

void TElidedLabel::paintEvent(QPaintEvent* event) {
    if (!IsElided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = contentsRect();
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                          fontMetrics().elidedText(text(), Qt::ElideRight, area.width()), foregroundRole());
}

bool TElidedLabel::event(QEvent* event) {
    // The whole text when it is cut; a tooltip of its own otherwise.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (IsElided()) QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        else QToolTip::hideText();
        // Handled here, so QLabel does not process the event again.
        return true;
    }
    return QLabel::event(event);
}
