#pragma once
// Controls made the way every panel makes them: with their object name (tests and the window
// find controls by it) and a fixed place.

#include <QString>

class QPushButton;
class QWidget;

QPushButton* NamedButton(const QString& caption, const QString& name, QWidget* parent, int x, int y, int width,
                         int height = 21);
