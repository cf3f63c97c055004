#include "da_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QRadioButton>
#include <QSlider>
#include <QThread>
#include <cmath>

#include "da_calibration_panel.h"
#include "form1.h"
#include "radio_group.h"
#include "recording/volts.h"
#include "settings_tabs.h"

std::array<double, TDAPanel::Outputs> LastDAVolts{};

uint32_t DACodeForVolts(double volts) { return orbentix::recording::OutputCodeForVolts(volts); }

TDAPanel::TDAPanel(TForm1& form, QWidget* parent) : QObject(parent), form_(form) {
    auto* panel = new QFrame(parent);
    panel->setObjectName("Panel2");
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setGeometry(236, 336, 296, 196);
    Panel2 = panel;
    for (int k = 0; k < Outputs; ++k) {
        const int x = 4 + 36 * k;
        Caption[k] = new QLabel(QString("DA %1").arg(k), panel);
        Caption[k]->setObjectName(QString("Label%1").arg(33 + k));
        Caption[k]->setGeometry(x, 4, 34, 14);
        Caption[k]->setAlignment(Qt::AlignCenter);
        TrackBar[k] = new QSlider(Qt::Vertical, panel);
        TrackBar[k]->setObjectName(QString("TrackBar%1").arg(k + 1));
        // The top of the bar is +10 V: position -1000 sits at the top.
        TrackBar[k]->setInvertedAppearance(true);
        TrackBar[k]->setRange(-1000, 1000);
        TrackBar[k]->setValue(0);
        TrackBar[k]->setGeometry(x + 6, 20, 22, 150);
        connect(TrackBar[k], &QSlider::valueChanged, this, [this, k] { TrackBarChange(k); });
        DAText[k] = new QLabel("n/a", panel);
        DAText[k]->setObjectName(QString("DAText%1").arg(k + 1));
        DAText[k]->setGeometry(x, 174, 36, 14);
        DAText[k]->setAlignment(Qt::AlignCenter);
    }
}

void TDAPanel::UpdateDAPanel(int32_t count) {
    const int32_t n = std::min(count, Outputs);
    for (int k = 0; k < Outputs; ++k) {
        TrackBar[k]->setEnabled(k < n);
        DAText[k]->setEnabled(k < n);
    }
    form_.FDACount = n;
    for (int bit : {5, 4, 3, 2}) form_.Settings().DAC8734Bit(bit)->setChecked(true);
}

void TDAPanel::TrackBarChange(int output) {
    if (form_.FDACount <= 0) return;
    const double volts = -static_cast<double>(TrackBar[output]->value()) / 100;
    const QString text = QLocale().toString(volts, 'f', 2);
    DAText[output]->setText(volts >= 0 ? "+" + text : text);
    if (volts == LastDAVolts[output]) return;
    LastDAVolts[output] = volts;
    SetAnalogOutput(form_.SelectedSlot(), output, DACodeForVolts(volts));
}

void TDAPanel::ShowDASettings(const TCardDescriptor& card) {
    TSettingsTabs& tabs = form_.Settings();
    const QString unipolar = "  0,00..+10,00 V", bipolar = "-10,00..+10,00 V";
    switch (card.DASampleBytes) {
        case 1:
        case 2:
            tabs.RadioButton7->setEnabled(card.DASampleBytes == 1);
            tabs.RadioButton8->setEnabled(card.DASampleBytes == 2);
            (card.DASampleBytes == 1 ? tabs.RadioButton7 : tabs.RadioButton8)->setChecked(true);
            tabs.DARangeGroup->SetItems({unipolar, bipolar});
            tabs.DARangeGroup->SetItemIndex(1);
            break;
        case 3:
            tabs.RadioButton7->setEnabled(false);
            tabs.RadioButton8->setEnabled(true);
            tabs.RadioButton8->setChecked(true);
            tabs.DARangeGroup->SetItems({bipolar});
            tabs.DARangeGroup->SetItemIndex(0);
            break;
        default:
            break;
    }
    static const char* const chips[] = {"BB7713", "BB7734", "AD5764", "BB8718", "BB8734", "PCM1798"};
    if (card.DacKind < 6) form_.DACalibration().lblDACType->setText(chips[card.DacKind]);
}

void TDAPanel::chkDAC8734_BitChangeClick() {
    uint32_t word = 0;
    for (int bit : TSettingsTabs::DAC8734Bits)
        if (form_.Settings().DAC8734Bit(bit)->isChecked()) word |= 1u << bit;
    const int32_t slot = form_.SelectedSlot();
    if (form_.DACalibration().ComboBox3->currentIndex() < 0 || slot < 0) return;
    TCardDescriptor card{};
    GetCardInfo(slot, &card);
    if (card.DacKind == 4) {
        SetRegister(slot, 32, word);  // DAC0_3
        QThread::msleep(5);
    } else if (card.DacKind == 2 || card.DacKind == 3) {
        QThread::msleep(5);
    }
}
