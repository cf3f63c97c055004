/*
 * Lays out one row per A/D channel, with a label, a read-only value and a settings button, and
 * keeps the channels' settings in the selected slot's records in context_.FADChannels.
 * UpdateADPanel adapts the rows and the scales to a card. The Show functions then put a voltage, a
 * raw code or a reason for no reading into a row, and ignore channels outside the panel.
 */
#include "ad_panel.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QPushButton>

#include "ad_values.h"
#include "level1/level1.h"
#include "small_windows.h"
#include "window_clock.h"
#include "window_fonts.h"
#include "run_state.h"
#include "window_context.h"

TADPanel::TADPanel(TWindowContext& context, TRunState& runState, TChannelSettings& dialog, QWidget* parent)
    : QObject(parent), context_(context), runState_(runState), dialog_(dialog) {
    for (int k = 0; k < Channels; ++k) {
        // Sixteen rows to a column: channel 17 lands in column 1, row 1, at x = 482 and y = 28.
        // Object names are offset from the channel, so channel 0 has Edit1 and Button5.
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
        connect(Settings[k], &QPushButton::clicked, this, [this, k] { Button5Click(k); });
    }
}

void TADPanel::Button5Click(int channel) { ShowChannelSettings(channel); }

void TADPanel::ShowChannelSettings(int channel) {
    const int32_t slot = context_.SelectedSlot();
    if (slot < 0 || slot >= WindowSlots) return;
    // r stays bound to the slot selected when the dialog opened. One dialog serves all channels,
    // so its boxes are loaded before exec(), which blocks until it closes, and read back
    // afterwards.
    sADCChannel& r = context_.FADChannels[static_cast<std::size_t>(slot)][static_cast<std::size_t>(channel)];
    TChannelSettings& dialog = dialog_;
    dialog.ComboBox1->setCurrentIndex(r.Gain);
    dialog.ComboBox2->setCurrentIndex(r.Range);
    dialog.ComboBox3->setCurrentIndex(r.Oversampling);
    dialog.exec();
    r.Gain = dialog.ComboBox1->currentIndex();
    r.Range = dialog.ComboBox2->currentIndex();
    r.Oversampling = dialog.ComboBox3->currentIndex();
}

void TADPanel::Button37Click() {
    const int32_t slot = context_.SelectedSlot();
    if (slot < 0 || slot >= WindowSlots) return;
    for (sADCChannel& r : context_.FADChannels[static_cast<std::size_t>(slot)]) {
        r.Gain = 0;
        r.Range = 1;
        r.Oversampling = 0;
        r.Scale = 1.0;
        r.Offset = 0.0;
        r.MinVoltage = -10.0;
        r.MaxVoltage = 10.0;
        // The 20 V span from -10 V to 10 V divided into 65536 steps, about 0.305 mV each.
        r.LSBVoltage = 20.0 / 65536;
    }
}

void TADPanel::UpdateADPanel(int32_t count) {
    // A count above the panel's rows is capped, and the capped number becomes FADCount.
    const int32_t n = std::min(count, Channels);
    for (int k = 0; k < Channels; ++k) {
        Edit[k]->setEnabled(k < n);
        ::ShowNoReading(Edit[k], k < n ? "-" : "n/a", QString());
    }
    context_.FADCount = n;

    const int32_t slot = context_.SelectedSlot();
    if (slot >= 0 && slot < WindowSlots) {
        TBoardInfo board{};
        GetBoardInfo(slot, &board);
        auto& channels = context_.FADChannels[static_cast<std::size_t>(slot)];
        // Covers all of the slot's channel records, not only the n shown.
        for (int32_t index = 0; index < ChannelsPerSlot; ++index) {
            sADCChannel& channel = channels[static_cast<std::size_t>(index)];
            ApplyCardScale(channel, board, slot, index);
            channel.NextDisplayTick = GetTickCountMs();
        }
    }
    runState_.Apply(TRunStep::ChannelsShown, context_.CalibrationEnabled);
}

// Needs a valid slot because the channel's record goes into the display. The "::" selects the free
// function; without it the name would resolve to this member.
void TADPanel::ShowVolts(int channel, double volts, orbentix::units::TRangeMark mark) {
    const int32_t slot = context_.SelectedSlot();
    if (slot < 0 || slot >= WindowSlots || channel < 0 || channel >= Channels) return;
    ::ShowVolts(Edit[channel], volts, mark, context_.FADChannels[static_cast<std::size_t>(slot)][static_cast<std::size_t>(channel)]);
}

void TADPanel::ShowNoReading(int channel, const QString& text, const QString& why) {
    if (channel >= 0 && channel < Channels) ::ShowNoReading(Edit[channel], text, why);
}

// Always eight upper-case hex digits: 0x1abc shows as 00001ABC.
void TADPanel::ShowCode(int channel, uint32_t code) {
    if (channel >= 0 && channel < Channels) Edit[channel]->setText(QString("%1").arg(code, 8, 16, QChar('0')).toUpper());
}
