#include "message_box.h"

#include <QMessageBox>

namespace {
MessageBoxFunction& Replacement() {
    static MessageBoxFunction function;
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
