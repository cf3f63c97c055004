#include "window_fixture.h"

#include <QLineEdit>
#include <QLocale>
#include <QTest>

#include "level1/level1.h"
#include "message_box.h"

TWindow::TWindow(const char* cardTypes) {
    SetMessageBoxFunction([this](QWidget*, const QString& text) { messages.push_back(text); });
    if (UseSimulatedCards(cardTypes) < 0) QTest::qFail("simulated cards cannot be plugged in", __FILE__, __LINE__);
    form_ = std::make_unique<TForm1>(&help_, &binary_, &channelSettings_);
    form_->show();
    form_->FormInit();
}

TWindow::~TWindow() {
    form_->close();  // releases every slot, as closing the window does
    form_.reset();
    SetMessageBoxFunction({});
}

double TWindow::Shown(int channel) {
    bool ok = false;
    const double value = QLocale().toDouble(control<QLineEdit>(QString("Edit%1").arg(channel + 1))->text(), &ok);
    if (!ok) QTest::qFail("no number in the edit", __FILE__, __LINE__);
    return value;
}

void TWindow::missing(const QString& name) {
    QTest::qFail(qPrintable("no control " + name), __FILE__, __LINE__);
}
