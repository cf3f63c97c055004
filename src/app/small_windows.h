#pragma once
// The three small windows beside the main one: help text, binary view, channel settings.

#include <QDialog>
#include <array>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class TFormHelp : public QDialog {
    Q_OBJECT
public:
    TFormHelp();
    QPlainTextEdit* Memo1;
    QPushButton* Button1;
};

class TBinary : public QDialog {
    Q_OBJECT
public:
    TBinary();
    // Label1..Label32: channel n-1; Label33..Label36 the group headings.
    std::array<QLabel*, 36> Label{};
};

class TChannelSettings : public QDialog {
    Q_OBJECT
public:
    TChannelSettings();
    QComboBox* ComboBox1;  // gain
    QComboBox* ComboBox2;  // range
    QComboBox* ComboBox3;  // oversampling
    QPushButton* Button1;
};
