/*
 * Lays out three fixed-size dialogs in their constructors: a help text, a grid of binary values
 * for 32 channels, and a channel's gain, range and oversampling choices. The controls are public
 * members that other code fills and reads; the dialogs themselves hold no logic beyond an OK
 * button that accepts. They are created without a parent, so whoever creates them must also
 * destroy them, while their controls are freed with them.
 */
#include "small_windows.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "window_fonts.h"

TFormHelp::TFormHelp() {
    setObjectName("FormHelp");
    setWindowTitle("Hilfe");
    setFont(WindowFont());
    setFixedSize(532, 372);
    Memo1 = new QPlainTextEdit("Memo1", this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    // Lines wrap at the window's width: the text reads without scrolling sideways (the
    // horizontal bar comes only for a word longer than a line).
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setGeometry(8, 8, 516, 320);
    Button1 = new QPushButton("OK", this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(224, 338, 83, 25);
    // accept() hides the dialog and does not delete it, so the same object can be shown again.
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

// Four framed groups of eight rows, two groups side by side. Channel 17 is row 1 of group 2: its
// label is named Label18 and sits at x 16, y 225.
TBinary::TBinary() {
    setObjectName("Binary");
    setWindowTitle("Binary");
    setFont(WindowFont());
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setFixedSize(560, 360);
    const char* const headings[] = {"Kanal 0..7", "Kanal 8..15", "Kanal 16..23", "Kanal 24..31"};
    for (int group = 0; group < 4; ++group) {
        // The remainder picks the column and the quotient the row: group 3 starts at x 284, y 184,
        // and its frame ends at 552 by 352, inside the window's 560 by 360.
        const int x = 8 + 276 * (group % 2), y = 8 + 176 * (group / 2);
        auto* bevel = new QFrame(this);
        bevel->setObjectName(QString("Bevel%1").arg(group + 1));
        bevel->setFrameShape(QFrame::Box);
        bevel->setGeometry(x, y, 268, 168);
        // Headings go behind the 32 channel labels, so that a channel's number can serve directly
        // as its index in Label.
        Label[static_cast<std::size_t>(32 + group)] = new QLabel(headings[group], this);
        Label[static_cast<std::size_t>(32 + group)]->setObjectName(QString("Label%1").arg(33 + group));
        Label[static_cast<std::size_t>(32 + group)]->setGeometry(x + 8, y + 4, 200, 16);
        for (int k = 0; k < 8; ++k) {
            const int channel = 8 * group + k;
            auto* label = new QLabel("0000 0000-0000 0000-0000 0000", this);
            label->setObjectName(QString("Label%1").arg(channel + 1));
            // Digits of equal width keep the bit positions lined up from row to row.
            label->setFont(FixedFont());
            label->setGeometry(x + 8, y + 24 + 17 * k, 250, 16);
            Label[static_cast<std::size_t>(channel)] = label;
        }
    }
}

// captions, items and boxes run in parallel: entry i of each makes row i. The array is only a help
// for the loop; the members are set from it afterwards, so a new order of rows must be carried
// over to those assignments.
TChannelSettings::TChannelSettings() {
    setObjectName("ChannelSettings");
    setWindowTitle("ChannelSettings");
    setFont(WindowFont());
    setFixedSize(300, 140);
    const char* const captions[] = {"Verstärkung", "Spannungsbereich", "Oversampling"};
    const QStringList items[] = {
        {"keine Verstärkung ", "2x/10x Verstärkung", "4x/100x Verstärkung", "8x/1000x Verstärkung"},
        {"unipolar (0..10V)", "bipolar (-10..10V)"},
        {"kein Oversampling", "2x Oversampling", "4x Oversampling", "8x Oversampling", "16x Oversampling"}};
    QComboBox* boxes[3];
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(captions[i], this);
        label->setObjectName(QString("Label%1").arg(i + 1));
        label->setGeometry(8, 10 + 28 * i, 112, 16);
        boxes[i] = new QComboBox(this);
        boxes[i]->setObjectName(QString("ComboBox%1").arg(i + 1));
        boxes[i]->addItems(items[i]);
        boxes[i]->setGeometry(124, 8 + 28 * i, 168, 22);
    }
    ComboBox1 = boxes[0];
    ComboBox2 = boxes[1];
    ComboBox3 = boxes[2];
    Button1 = new QPushButton("OK", this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(108, 106, 83, 25);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}
