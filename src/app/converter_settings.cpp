/*
 * Runs the converter-related controls: the software calibration of the A/D inputs, the check boxes
 * for the two PCM converters and the ADC SCLK delay. Each action takes the slot from the shared
 * context and does nothing without a selected card. Check boxes and register bits are tied by
 * index through PcmBox and PcmBits, in both directions. ShowCard brings the controls in line with
 * a newly selected card, while the delay's Save reports its start and its result by signal.
 */
#include "converter_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "calibration_codes.h"
#include "units/volts.h"
#include "named_controls.h"
#include "level1/level1.h"
#include "calibration_save.h"
#include "run_state.h"
#include "window_context.h"

TConverterSettings::TConverterSettings(TWindowContext& context, TRunState& runState, QGroupBox* abgleich, QWidget* adPage, QWidget* tweakTab)
    : QObject(abgleich), context_(context), adPage_(adPage) {
    btnADC0SWCalibrationValue = NamedButton("ADC0 SWCalibration", "btnADC0SWCalibrationValue", abgleich, 6, 90, 130);
    btnADC1SWCalibrationValue = NamedButton("ADC1 SWCalibration", "btnADC1SWCalibrationValue", abgleich, 140, 90, 130);
    // Both buttons have to exist by now, as the call uses them; they start disabled until
    // SetSWCalibrationEnabled(true).
    SetSWCalibrationEnabled(false);
    runState.Bind(TRunControl::SWCalibration, btnADC0SWCalibrationValue);
    runState.Bind(TRunControl::SWCalibration, btnADC1SWCalibrationValue);
    connect(btnADC0SWCalibrationValue, &QPushButton::clicked, this, [this] { SWCalibrationClick(0); });
    // The argument is the reference channel: 0 corrects channels 1 to 5, and 6 corrects channels 7
    // to 11.
    connect(btnADC1SWCalibrationValue, &QPushButton::clicked, this, [this] { SWCalibrationClick(6); });

    // Groups left to right as on the form; the second converter's captions are crossed.
    struct Group {
        // Points at the member that receives the new box, so one loop can fill all four.
        QGroupBox** box;
        const char* name;
        const char* caption;
        int converter;
        bool right;
        const char* gainName;
    };
    const Group groups[] = {{&grpPCM_ADC0_L, "grpPCM_ADC0_L", "0L", 0, false, "Gain"},
                            {&grpPCM_ADC0_R, "grpPCM_ADC0_R", "0R", 0, true, "GAIN"},
                            {&grpPCM_ADC1_R, "grpPCM_ADC1_R", "1L", 1, true, "GAIN"},
                            {&grpPCM_ADC1_L, "grpPCM_ADC1_L", "1R", 1, false, "GAIN"}};
    const char* const captions[] = {"Gain", "SE", "DC", "ICP", "HP", "DF"};
    for (int g = 0; g < 4; ++g) {
        const Group& group = groups[g];
        auto* box = new QGroupBox(group.caption, adPage);
        box->setObjectName(group.name);
        box->setGeometry(4 + 116 * g, 124, 112, 68);
        box->hide();
        *group.box = box;
        for (int j = 0; j < 6; ++j) {
            // Only the first box takes its name from the group, as its spelling differs:
            // "chkADC0_L_Gain" but "chkADC0_R_GAIN".
            const QString suffix = j == 0 ? group.gainName : QString(captions[j]).toUpper();
            auto* check = new QCheckBox(captions[j], box);
            check->setObjectName(QString("chkADC%1_%2_%3").arg(group.converter).arg(group.right ? "R" : "L", suffix));
            // Two columns by three rows: box 3 lands in the right column of the second row, at x
            // 60 and y 30.
            check->setGeometry(6 + 54 * (j % 2), 14 + 16 * (j / 2), 52, 16);
            // Copied so that the lambda holds a plain number; `group` refers to an array that is
            // gone once the constructor returns.
            const int converter = group.converter;
            connect(check, &QCheckBox::toggled, this, [this, converter] { grpPCM_Click(converter); });
            // Right-hand boxes take indices 0 to 5 and left-hand ones 6 to 11. PcmBits is read
            // with the same index, so the order of the captions must not change without it.
            PcmBox[static_cast<std::size_t>(group.converter)][static_cast<std::size_t>(group.right ? j : 6 + j)] = check;
        }
    }

    pnlADCSCLKDelay = new QWidget(tweakTab);
    pnlADCSCLKDelay->setObjectName("pnlADCSCLKDelay");
    pnlADCSCLKDelay->setGeometry(4, 4, 300, 30);
    lblADCSCLKDelay = new QLabel("ADC SCLK delay", pnlADCSCLKDelay);
    lblADCSCLKDelay->setObjectName("lblADCSCLKDelay");
    lblADCSCLKDelay->setGeometry(6, 8, 90, 14);
    btnADCSCLKDelayDec = NamedButton("-", "btnADCSCLKDelayDec", pnlADCSCLKDelay, 100, 4, 24);
    edtADCSCLKDelay = new QLineEdit("0", pnlADCSCLKDelay);
    edtADCSCLKDelay->setObjectName("edtADCSCLKDelay");
    edtADCSCLKDelay->setGeometry(126, 4, 40, 21);
    btnADCSCLKDelayInc = NamedButton("+", "btnADCSCLKDelayInc", pnlADCSCLKDelay, 168, 4, 24);
    btnADCSCLKDelaySave = NamedButton("Save", "btnADCSCLKDelaySave", pnlADCSCLKDelay, 200, 4, 60);
    connect(btnADCSCLKDelayDec, &QPushButton::clicked, this, &TConverterSettings::btnADCSCLKDelayDecClick);
    connect(btnADCSCLKDelayInc, &QPushButton::clicked, this, &TConverterSettings::btnADCSCLKDelayIncClick);
    connect(btnADCSCLKDelaySave, &QPushButton::clicked, this, &TConverterSettings::btnADCSCLKDelaySaveClick);
    // Comes last because it touches all four groups and measures the children of the A/D page.
    ShowPcmGroups(false);
}

void TConverterSettings::SetSWCalibrationEnabled(bool enabled) {
    btnADC0SWCalibrationValue->setEnabled(enabled);
    btnADC1SWCalibrationValue->setEnabled(enabled);
}

// Matches the five channels after `reference` to it, using the averages already taken. All of them
// are therefore expected to have measured the same voltage as the reference beforehand.
void TConverterSettings::SWCalibrationClick(int reference) {
    const int32_t slot = context_.SelectedSlot();
    if (slot < 0 || slot >= WindowSlots) return;
    TCardDescriptor card{};
    GetCardInfo(slot, &card);
    // Reference 6 needs a card with at least 7 channels.
    if (static_cast<int>(card.ADChannelCount) <= reference) return;
    const auto& channels = context_.FADChannels[static_cast<std::size_t>(slot)];
    uint32_t refCode = channels[reference].Average.Sum & 0xFFFFFF;
    // The reference's volts at the converter: its step alone, no offset, scale or correction.
    const double ref = orbentix::units::CodeToVolts(refCode, {.LsbVolts = channels[reference].LSBVoltage});
    // The corrections are quotients of the reference voltage, so it has to lie between 5.0 and
    // 10.3 V; otherwise the stored corrections stay as they are and the status text says why.
    if (ref < 5.0 || ref > 10.3) {
        emit statusText(0, ReferenceOutOfRange);
        return;
    }
    emit statusText(0, "");
    // SetLsbCorrection takes the whole array, so the present values are read first; without that
    // the other group's corrections would be overwritten with zeros.
    float corrections[ORBENTIX_LSB_CORRECTIONS] = {};
    GetLsbCorrection(slot, corrections);
    corrections[reference] = 0.0f;
    // Keeps the division by refCode below from dividing by zero.
    if (refCode == 0) refCode = 1;
    for (int c = reference + 1; c <= reference + 5; ++c) {
        const uint32_t code = channels[c].Average.Sum & 0xFFFFFF;
        float correction = 0.0f;
        if (code != refCode) {
            // Twice the difference between the volts per code of this channel and of the
            // reference: with ref 8.0, refCode 58982 and code 58900 the correction is about
            // 7.6e-7. A code below the reference's gives a positive correction, one above it a
            // negative one.
            const auto q = static_cast<float>(2 * ref / code);
            correction = static_cast<float>((q - 2 * ref / refCode) * 2);
        }
        // Also bounds the infinite quotient that a code of 0 produces, which ends at 1.5.
        corrections[c] = std::clamp(correction, -1.5f, 1.5f);
    }
    SetLsbCorrection(slot, corrections);
}

void TConverterSettings::grpPCM_Click(int converter) {
    const int32_t slot = context_.SelectedSlot();
    if (context_.DACalibrationChannel < 0 || slot < 0) return;
    // Keeps bit 10 and bits 12 to 31 of the register. The cleared bits come back only through
    // ticked boxes, so unticking a box can take its bit away.
    uint32_t word = GetRegister(slot, converter == 0 ? ORBENTIX_REG_PCM4220_ADC0 : ORBENTIX_REG_PCM4220_ADC1) & 0xFFFFF400;
    for (std::size_t j = 0; j < PcmBits.size(); ++j)
        if (PcmBox[static_cast<std::size_t>(converter)][j]->isChecked()) word |= PcmBits[j];
    WritePcm4220Setting(slot, converter, word);
}

void TConverterSettings::ShowPcmGroups(bool shown) {
    for (QGroupBox* group : {grpPCM_ADC0_L, grpPCM_ADC0_R, grpPCM_ADC1_R, grpPCM_ADC1_L}) group->setVisible(shown);
    // The A/D page is as tall as what it shows: it scrolls only with the PCM groups.
    int bottom = 0;
    // isHidden tells whether a child was hidden itself; isVisible would be false for every child
    // while the page is not on screen.
    for (const QWidget* child : adPage_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isHidden()) bottom = std::max(bottom, child->geometry().bottom());
    // bottom() is the last pixel row inside the widget, so 3 more leaves two free rows below it.
    adPage_->setMinimumHeight(bottom + 3);
}

bool TConverterSettings::PcmGroupsShown() const { return !grpPCM_ADC0_L->isHidden() || !grpPCM_ADC0_R->isHidden(); }

void TConverterSettings::LoadPcmBoxes(int32_t slot) {
    for (int converter = 0; converter < 2; ++converter) {
        // Read once per converter, before the boxes change: setChecked fires toggled, and
        // grpPCM_Click may then write the register while the boxes are still being set.
        const uint32_t word = GetRegister(slot, converter == 0 ? ORBENTIX_REG_PCM4220_ADC0 : ORBENTIX_REG_PCM4220_ADC1);
        for (std::size_t j = 0; j < PcmBits.size(); ++j)
            PcmBox[static_cast<std::size_t>(converter)][j]->setChecked((word & PcmBits[j]) != 0);
    }
}

void TConverterSettings::ShowSclkDelay() {
    const int32_t slot = context_.SelectedSlot();
    if (slot >= 0 && slot < WindowSlots) edtADCSCLKDelay->setText(QString::number(context_.FSclkDelay[slot].Current));
}

void TConverterSettings::StepSclkDelay(bool up) {
    const int32_t slot = context_.SelectedSlot();
    if (slot < 0 || slot >= WindowSlots) return;
    TTrimSetting& delay = context_.FSclkDelay[slot];
    StepTrim(delay, up);
    edtADCSCLKDelay->setText(QString::number(delay.Current));
    // Each step goes to the card's register at once, also when StepTrim left the value at its
    // limit; Save hands it to SetAdcSclkDelay.
    SetRegister(slot, ORBENTIX_REG_ADC_SCLK_DELAY, static_cast<uint32_t>(delay.Current));
}

void TConverterSettings::btnADCSCLKDelayDecClick() { StepSclkDelay(false); }
void TConverterSettings::btnADCSCLKDelayIncClick() { StepSclkDelay(true); }

void TConverterSettings::btnADCSCLKDelaySaveClick() {
    const int32_t slot = context_.SelectedSlot();
    if (slot < 0 || slot >= WindowSlots) return;
    const TTrimSetting& delay = context_.FSclkDelay[slot];
    // Past the slot check, `saving` is always followed by `saved`, on failure too, so receivers
    // can pair the two.
    emit saving();
    int32_t status = SetAdcSclkDelay(slot, delay.Current);
    // Stored stays as loaded: saving the same value again rewrites the boot sequence again.
    if (status == ORBENTIX_OK && delay.Current != delay.Stored) status = WriteBootSequenceToEEprom(slot);
    emit saved(status);
}

void TConverterSettings::ShowCard(const TCardDescriptor& card, int32_t slot) {
    // The PCM groups belong to cards with 3-byte samples. This call comes first because
    // PcmGroupsShown below decides from the groups' state whether the registers are read.
    ShowPcmGroups(card.ADSampleBytes == 3);
    ShowSclkDelay();
    if (PcmGroupsShown()) LoadPcmBoxes(slot);
}
