// The settings tabs' D/A page: its resolution and range by the card's D/A converters, and the
// BB8734's control bits sent as the boxes change.

#include <QCheckBox>
#include <QRadioButton>
#include <QThread>

#include "level1/level1.h"
#include "radio_group.h"
#include "settings_tabs.h"
#include "window_context.h"

// Chooses by the bytes of one D/A sample: 1 selects 12 bit, 2 selects 16 bit, both with two ranges
// and the bipolar one preset; 3 selects 16 bit with the bipolar range alone. Another size leaves
// the page as the previous card set it.
void TSettingsTabs::ShowDASettings(const TCardDescriptor& card) {
    const QString unipolar = "  0,00..+10,00 V", bipolar = "-10,00..+10,00 V";
    switch (card.DASampleBytes) {
        case 1:
        case 2:
            RadioButton7->setEnabled(card.DASampleBytes == 1);
            RadioButton8->setEnabled(card.DASampleBytes == 2);
            (card.DASampleBytes == 1 ? RadioButton7 : RadioButton8)->setChecked(true);
            DARangeGroup->SetItems({unipolar, bipolar});
            DARangeGroup->SetItemIndex(1);
            break;
        case 3:
            RadioButton7->setEnabled(false);
            RadioButton8->setEnabled(true);
            RadioButton8->setChecked(true);
            DARangeGroup->SetItems({bipolar});
            DARangeGroup->SetItemIndex(0);
            break;
        default:
            break;
    }
}

// Rebuilds the whole command word from the boxes, not just the changed bit: with the four GAIN
// boxes alone checked it is 0x3C.
void TSettingsTabs::chkDAC8734_BitChangeClick() {
    uint32_t word = 0;
    for (int bit : DAC8734Bits)
        if (DAC8734Bit(bit)->isChecked()) word |= 1u << bit;
    const int32_t slot = context_.SelectedSlot();
    // Without a D/A channel under calibration nothing is sent, though the boxes keep their state.
    if (context_.DACalibrationChannel < 0 || slot < 0) return;
    TCardDescriptor card{};
    GetCardInfo(slot, &card);
    if (card.DacKind == ORBENTIX_DAC_BB8734) {
        SetRegister(slot, ORBENTIX_REG_DAC0_3, word);
        QThread::msleep(5);
    } else if (card.DacKind == ORBENTIX_DAC_AD5764 || card.DacKind == ORBENTIX_DAC_BB8718) {
        QThread::msleep(5);
    }
}

// A box already checked emits no toggled signal, so this triggers between zero and four runs of
// chkDAC8734_BitChangeClick.
void TSettingsTabs::CheckDAC8734Defaults() {
    for (int bit : {5, 4, 3, 2}) DAC8734Bit(bit)->setChecked(true);
}
