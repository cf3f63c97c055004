/*
 * Creates a button with caption, object name and fixed geometry; the parent widget owns and
 * deletes it.
 */
#include "named_controls.h"

#include <QPushButton>

QPushButton* NamedButton(const QString& caption, const QString& name, QWidget* parent, int x, int y, int width,
                         int height) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(x, y, width, height);
    return button;
}
