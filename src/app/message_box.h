#pragma once
// Every modal message and file choice of the window goes through here, so a test can answer it
// instead of a person (a test that opened a real box would wait for ever).

#include <QString>
#include <functional>

class QWidget;

using MessageBoxFunction = std::function<void(QWidget* parent, const QString& text)>;

void ShowMessage(QWidget* parent, const QString& text);
// Replaces the message box; an empty function brings the real one back.
void SetMessageBoxFunction(MessageBoxFunction function);

using SaveFileFunction = std::function<QString(QWidget* parent, const QString& caption, const QString& filter)>;

// The file to write, or an empty text when the user cancelled.
QString ChooseSaveFile(QWidget* parent, const QString& caption, const QString& filter);
void SetSaveFileFunction(SaveFileFunction function);
