/*
 * Sends messages and file choices to a replacement function if one is set, otherwise to Qt's modal
 * dialogs. The replacements are process-wide.
 */
#include "message_box.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {
// A static inside the function is built on first use, so setting it early from another file's
// initialisation works too.
MessageBoxFunction& Replacement() {
    static MessageBoxFunction function;
    return function;
}
SaveFileFunction& FileReplacement() {
    static SaveFileFunction function;
    return function;
}
}  // namespace

void ShowMessage(QWidget* parent, const QString& text) {
    if (Replacement()) {
        Replacement()(parent, text);
        return;
    }
    QMessageBox::information(parent, QString(), text);
}

void SetMessageBoxFunction(MessageBoxFunction function) { Replacement() = std::move(function); }

QString ChooseSaveFile(QWidget* parent, const QString& caption, const QString& filter) {
    if (FileReplacement()) return FileReplacement()(parent, caption, filter);
    return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
}

void SetSaveFileFunction(SaveFileFunction function) { FileReplacement() = std::move(function); }
