#pragma once
// Every modal message of the window goes through here, so a test can answer it instead of a
// person (a test that opened a real box would wait for ever).

#include <QString>
#include <functional>

class QWidget;

using MessageBoxFunction = std::function<void(QWidget* parent, const QString& text)>;

void ShowMessage(QWidget* parent, const QString& text);
// Replaces the message box; an empty function brings the real one back.
void SetMessageBoxFunction(MessageBoxFunction function);
