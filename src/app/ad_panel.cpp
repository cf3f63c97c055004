#include "ad_panel.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>

#include "form1.h"
#include "level1/level1.h"
#include "run_control_panel.h"
#include "window_fonts.h"

TADPanel::TADPanel(TForm1& form, QWidget* parent) : QObject(parent), form_(form) {
    for (int k = 0; k < Channels; ++k) {
        const int column = k / 16, row = k % 16;
        const int x = 236 + 246 * column, y = 8 + 20 * row;
        Label[k] = new QLabel(QString("Kanal %1").arg(k, 2, 10, QChar('0')), parent);
        Label[k]->setObjectName(QString("Label%1").arg(k + 1));
        Label[k]->setGeometry(x, y + 2, 56, 16);
        Edit[k] = new QLineEdit("n/a", parent);
        Edit[k]->setObjectName(QString("Edit%1").arg(k + 1));
        Edit[k]->setFont(FixedFont());
        Edit[k]->setReadOnly(true);
        Edit[k]->setGeometry(x + 58, y, 150, 19);
        Settings[k] = new QPushButton("...", parent);
        Settings[k]->setObjectName(QString("Button%1").arg(k + 5));
        Settings[k]->setGeometry(x + 212, y, 24, 19);
    }
}

void TADPanel::UpdateADPanel(int32_t count) {
    const int32_t n = std::min(count, Channels);
    for (int k = 0; k < Channels; ++k) {
        Edit[k]->setEnabled(k < n);
        Edit[k]->setText(k < n ? "-" : "n/a");
    }
    form_.FADCount = n;

    const int32_t slot = form_.SelectedSlot();
    if (slot >= 0 && slot < WindowSlots) {
        TBoardInfo board{};
        GetBoardInfo(slot, &board);
        const bool spanCard = board.CardType == 16 || board.CardType == 17;
        for (sADCChannel& channel : form_.FADChannels[static_cast<std::size_t>(slot)]) {
            channel.Scale = 1.0;
            if (channel.Gain >= 1 && channel.Gain <= 3) channel.Scale /= std::pow(2.0, channel.Gain);
            channel.Offset = 0.0;
            if (channel.Range == 0) {
                channel.Offset = 10.0;
                channel.Scale /= 2;
            }
            if (spanCard) {
                // The dual-converter cards measure every channel over +-10.24 V.
                channel.Gain = 1;
                channel.MinVoltage = -10.24;
                channel.MaxVoltage = 10.24;
                channel.LSBVoltage = (10.24 + 10.24) / 65536;
                channel.Scale = 1.0;
            }
            channel.NextDisplayTick = GetTickCountMs();
        }
    }
    form_.Run().MatchBenchmarkButton();
}
