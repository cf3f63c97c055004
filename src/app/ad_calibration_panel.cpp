/*
 * Keeps a working copy of each slot's A/D trims in context_.FADCalibration, one record per A/D
 * unit and potentiometer, and shows the Current values of the chosen unit. LoadCalibrationValues
 * fills these records from the card and EnableCalibrationControls then opens the buttons the card
 * allows. A step changes Current and writes it to a card register at once, while "Default" and
 * "Reset" set Current and refresh the edits. Saving turns Current back into the card's stored
 * coding, keeps that as Stored and writes the entries. Handlers do nothing without a valid
 * selected slot and unit.
 */
#include "ad_calibration_panel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <initializer_list>

#include "calibration_codes.h"
#include "calibration_save.h"
#include "named_controls.h"
#include "window_clock.h"
#include "run_state.h"
#include "window_context.h"

namespace {

// Created disabled: LoadCalibrationValues later enables only the button that matches the card's
// sample size.
QRadioButton* Radio(const QString& caption, const QString& name, QWidget* parent, int y) {
    auto* button = new QRadioButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(6, y, 70, 18);
    button->setEnabled(false);
    return button;
}

// The call's status is ignored. The record is zeroed first, so fields that were not filled in read
// as false or 0, and such a board takes the "others" branch wherever the card kind is tested.
TBoardInfo BoardOf(int32_t slot) {
    TBoardInfo board{};
    GetBoardInfo(slot, &board);
    return board;
}

// Potentiometers 0 and 1 as the card stores them: sign-magnitude on cards with input
// potentiometers, plain bytes on the 24-bit card, two's complement on the others.
int32_t DecodeStoredPoti(const TBoardInfo& board, int poti, int32_t stored) {
    // Potentiometers 2 and 3 are plain values from 0 to 255 on all cards, so 217 stays 217. Only 0
    // and 1 depend on the card: in two's complement a stored 240 means 240 - 256 = -16.
    if (poti > 1) return stored;
    if (board.HasInputPotis) return DecodeSignMagnitude(stored);
    return board.Is24BitCard ? stored : DecodeTwos(stored, 256);
}

// The "Default" values by front-end type; -1 leaves a potentiometer as it is.
std::array<int32_t, 4> DefaultPotis(int32_t type) {
    // Button39Click applies entries that are 0 or more, so this table cannot express a negative
    // default. Type 1, for example, leaves potentiometers 0 and 1 alone and sets 2 to 217 and 3 to
    // 21; a type not listed changes none.
    switch (type) {
        case 1: case 3: return {-1, -1, 217, 21};
        case 2: case 10: return {-1, -1, 220, 20};
        case 6: case 7: case 8: case 14: return {17, 17, 186, 186};
        case 12: case 13: return {0, 17, 193, 60};
        case 15: return {183, 61, 53, 46};
        default: return {-1, -1, -1, -1};
    }
}

}  // namespace

// Qt's parent chain owns everything here: the tab owns this object and the scroll area, and the
// scroll area takes Page over in setWidget. The context and the run state are held by reference
// and must outlive the panel.
TADCalibrationPanel::TADCalibrationPanel(TWindowContext& context, TRunState& runState, QWidget* tab)
    : QObject(tab), context_(context), runState_(runState) {
    // The PCM groups of the 24-bit card make the page taller than the tab: it scrolls then.
    auto* scroll = new QScrollArea(tab);
    scroll->setObjectName("sbADCalibration");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);  // the page fills the tab and scrolls below its minimum
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    Page = new QWidget;
    Page->setObjectName("pnlADCalibration");
    Page->setMinimumWidth(466);  // the height follows the groups shown
    scroll->setWidget(Page);

    grpAbgleich = new QGroupBox("Abgleich", Page);
    grpAbgleich->setObjectName("grpADAbgleich");
    grpAbgleich->setGeometry(4, 2, 360, 118);
    for (int k = 0; k < 4; ++k) {
        // Columns are 88 pixels apart: potentiometer 3 starts at x = 270 and its "+" button at
        // 332, still inside the 360 pixel wide group.
        const int x = 6 + 88 * k;
        PotiLabel[k] = new QLabel(QString("Poti %1").arg(k), grpAbgleich);
        PotiLabel[k]->setObjectName(QString("PotiLabel%1").arg(k));
        PotiLabel[k]->setGeometry(x, 16, 84, 14);
        ADPotiDown[k] = NamedButton("-", QString("ADPoti%1Down").arg(k), grpAbgleich, x, 32, 20);
        ADPotiValue[k] = new QLineEdit("0", grpAbgleich);
        ADPotiValue[k]->setObjectName(QString("ADPoti%1Value").arg(k));
        ADPotiValue[k]->setGeometry(x + 22, 32, 38, 21);
        ADPotiUp[k] = NamedButton("+", QString("ADPoti%1Up").arg(k), grpAbgleich, x + 62, 32, 20);
        ADPotiDown[k]->setEnabled(false);
        ADPotiUp[k]->setEnabled(false);
        // k is captured by value, because the loop variable is gone when the click arrives. Naming
        // this as the receiver ends the connection together with the panel.
        connect(ADPotiDown[k], &QPushButton::clicked, this, [this, k] { SetADPotiBalanceClick(k, false); });
        connect(ADPotiUp[k], &QPushButton::clicked, this, [this, k] { SetADPotiBalanceClick(k, true); });
    }
    cbbADCConverter = new QComboBox(grpAbgleich);
    cbbADCConverter->setObjectName("cbbADCConverter");
    cbbADCConverter->addItems({"ADC Unit A", "ADC Unit B"});
    cbbADCConverter->setGeometry(6, 60, 100, 22);
    cbbADCConverter->setEnabled(false);
    SaveADPoti = NamedButton("Save", "SaveADPoti", grpAbgleich, 112, 60, 60);
    Button39 = NamedButton("Default", "Button39", grpAbgleich, 176, 60, 60);
    ResetADPoti = NamedButton("Reset", "ResetADPoti", grpAbgleich, 240, 60, 60);
    // Connected after addItems, which moves the index from -1 to 0; connecting earlier would call
    // ShowPotis during construction.
    connect(cbbADCConverter, &QComboBox::currentIndexChanged, this, &TADCalibrationPanel::cbbADCConverterChange);
    connect(SaveADPoti, &QPushButton::clicked, this, &TADCalibrationPanel::SaveADPotiClick);
    runState_.Bind(TRunControl::SaveADPoti, SaveADPoti);
    runState_.Bind(TRunControl::ADPotiDefaults, Button39);
    runState_.Bind(TRunControl::ADPotiDefaults, ResetADPoti);
    for (int k = 0; k < 4; ++k) {
        runState_.Bind(TRunControl::PotiButtons, ADPotiDown[k]);
        runState_.Bind(TRunControl::PotiButtons, ADPotiUp[k]);
    }
    connect(Button39, &QPushButton::clicked, this, &TADCalibrationPanel::Button39Click);
    connect(ResetADPoti, &QPushButton::clicked, this, &TADCalibrationPanel::ResetADPotiClick);

    auto* resolution = new QGroupBox("Auflösung", Page);
    resolution->setObjectName("grpADResolution");
    resolution->setGeometry(370, 2, 90, 80);
    rbtnADC12Bit = Radio("12 Bit", "rbtnADC12Bit", resolution, 16);
    rbtnADC16Bit = Radio("16 Bit", "rbtnADC16Bit", resolution, 36);
    rbtnADC24Bit = Radio("24 Bit", "rbtnADC24Bit", resolution, 56);
}

// Shows Current, not Stored, so unsaved steps stay visible when the unit is switched and switched
// back. A combo box without a selection reports unit -1, which is refused here.
void TADCalibrationPanel::ShowPotis(int unit) {
    const int32_t slot = context_.SelectedSlot();
    if (slot < 0 || slot >= WindowSlots || unit < 0) return;
    for (int k = 0; k < 4; ++k)
        ADPotiValue[k]->setText(QString::number(context_.FADCalibration[slot][unit][k].Current));
}

void TADCalibrationPanel::LoadCalibrationValues(const TCardDescriptor& card) {
    const int32_t slot = context_.SelectedSlot();
    if (slot < 0 || slot >= WindowSlots) return;
    // All three go off first so that a previous card's resolution does not stay enabled. A sample
    // size outside 1 to 3 bytes leaves them all disabled.
    for (QRadioButton* button : {rbtnADC12Bit, rbtnADC16Bit, rbtnADC24Bit}) button->setEnabled(false);
    if (card.ADSampleBytes >= 1 && card.ADSampleBytes <= 3) {
        QRadioButton* button = card.ADSampleBytes == 1 ? rbtnADC12Bit : card.ADSampleBytes == 2 ? rbtnADC16Bit : rbtnADC24Bit;
        button->setEnabled(true);
        button->setChecked(true);
    }

    const TBoardInfo board = BoardOf(slot);
    // The values go into the record of the unit shown until now (the edits then show unit A).
    auto& potis = context_.FADCalibration[slot][static_cast<std::size_t>(std::max(0, cbbADCConverter->currentIndex()))];
    std::array<int32_t, 4> stored{};  // a closed slot's: none
    ReadPotentiometerEntries(slot, stored.data());
    using Names = std::array<const char*, 4>;
    // Input potentiometers are tested before the 24-bit flag, in the same order as in
    // DecodeStoredPoti and SavePotentiometers. Keep the order alike in all three, or a card with
    // both flags would be labelled, decoded and saved by different rules.
    const Names names = board.HasInputPotis ? Names{"Offset Sim0", "Offset Sim1", "Gain 0", "Gain 1"}
                        : board.Is24BitCard ? Names{"Ref DIFF", "Ref ADC1", "Ref DAC0", "Ref ADC0"}
                                            : Names{"n/a", "n/a", "Gain", "Offset"};
    // Potentiometers 0 and 1 are signed, except on the 24-bit card.
    const int32_t lower = board.HasInputPotis ? -127 : board.Is24BitCard ? 0 : -128;
    for (int k = 0; k < 4; ++k) {
        PotiLabel[k]->setText(names[k]);
        // The last two values are the range, upper limit first. Potentiometers 0 and 1 get -127 to
        // 127 with input potentiometers (sign-magnitude in a byte has no -128), 0 to 255 on the
        // 24-bit card and -128 to 127 otherwise; 2 and 3 get 0 to 255.
        potis[k] = {stored[k], DecodeStoredPoti(board, k, stored[k]), k < 2 && lower < 0 ? 127 : 255, k < 2 ? lower : 0};
    }
    {
        // Going back from unit B would otherwise emit currentIndexChanged and refresh the edits
        // twice. The explicit ShowPotis(0) is needed in any case, since an unchanged index emits
        // nothing.
        const QSignalBlocker quiet(cbbADCConverter);
        cbbADCConverter->setCurrentIndex(0);
    }
    ShowPotis(0);

    int32_t delay = 0;
    if (GetAdcSclkDelay(slot, &delay) != ORBENTIX_OK) delay = 0;
    // Stored and current delay start out equal, with 15 and 0 as limits; a failed query counts as
    // a delay of 0.
    context_.FSclkDelay[slot] = {delay, delay, 15, 0};

    for (int i = 0; i < 4; ++i) {
        TDATrims& trims = context_.FDACalibration[slot][i];
        // Zeroed for each trim, so a read that delivers nothing cannot carry over the previous
        // one's values.
        int32_t gain = 0, offset = 0;
        ReadDacTrimEntries(slot, i, &gain, &offset);
        trims.GainTrim.Stored = gain;
        trims.OffsetTrim.Stored = offset;
        trims.GainTrim.Current = std::min(DecodeTwos(trims.GainTrim.Stored, 256), 127);
        trims.GainTrim.Lower = -128;
        trims.GainTrim.Upper = 127;
        // Offsets are nine bits wide, gains eight, hence the modulus of 512 here: a stored 500
        // becomes 500 - 512 = -12. The cap keeps Current within the upper limit set below.
        trims.OffsetTrim.Current = std::min(DecodeTwos(trims.OffsetTrim.Stored, 512), 255);
        trims.OffsetTrim.Lower = -256;
        trims.OffsetTrim.Upper = 255;
    }
}

// Switches everything off first, then opens what the kind permits, so nothing is left over from
// the previous card. The edits stay disabled for every kind: they only display, and values change
// through the buttons.
void TADCalibrationPanel::EnableCalibrationControls(TCalibrationKind kind) {
    for (int k = 0; k < 4; ++k) ADPotiValue[k]->setEnabled(false);
    SetPotiButtonsEnabled(false);
    for (QPushButton* button : {SaveADPoti, Button39, ResetADPoti}) button->setEnabled(false);
    if (kind == TCalibrationKind::Potentiometers) {
        // Only the steps of potentiometers 2 and 3 are opened here; those of 0 and 1 stay off.
        for (int k = 2; k < 4; ++k) {
            ADPotiDown[k]->setEnabled(true);
            ADPotiUp[k]->setEnabled(true);
        }
        SaveADPoti->setEnabled(true);
    }
    if (kind != TCalibrationKind::None) Button39->setEnabled(true);
    // Only a PELDRIX card has a second A/D unit to choose.
    cbbADCConverter->setEnabled(context_.FPeldrixModel);
}

// Switches all eight step buttons alike, without regard to the calibration kind.
void TADCalibrationPanel::SetPotiButtonsEnabled(bool enabled) {
    for (int k = 0; k < 4; ++k) {
        ADPotiDown[k]->setEnabled(enabled);
        ADPotiUp[k]->setEnabled(enabled);
    }
}

void TADCalibrationPanel::SetADPotiBalanceClick(int poti, bool up) {
    const int32_t slot = context_.SelectedSlot();
    const int unit = cbbADCConverter->currentIndex();
    if (slot < 0 || slot >= WindowSlots || unit < 0) return;
    TTrimSetting& p = context_.FADCalibration[slot][unit][poti];
    // p refers into the slot's record, so the step is kept there for a later Save.
    StepTrim(p, up);
    ADPotiValue[poti]->setText(QString::number(p.Current));
    const int32_t c = p.Current;
    const bool inputPotis = BoardOf(slot).HasInputPotis;
    if (poti < 2 && inputPotis) {
        // One register holds both input potentiometers, 0 in the low byte and 1 in the high byte,
        // so the other's byte is read and kept. With 0x1234 in the register, a coded 0x05 gives
        // 0x1205 for potentiometer 0 and 0x0534 for 1.
        const uint32_t w = GetRegister(slot, ORBENTIX_REG_SET_POTI2);
        const auto coded = static_cast<uint32_t>(EncodeSignMagnitude(c));
        SetRegister(slot, ORBENTIX_REG_SET_POTI2, poti == 0 ? (w & 0xFF00) | coded : coded << 8 | (w & 0xFF));
        return;
    }
    // Potentiometer n is wiper (n + 2) mod 4.
    const auto wiper = static_cast<uint32_t>((poti + 2) % 4);
    // The wiper number goes above the value's byte: potentiometer 3 at 21 is wiper 1 and sends
    // 0x0115. The mask reduces a negative value to its two's complement byte, so potentiometer 0
    // at -16 sends 0x02F0.
    SetRegister(slot, ORBENTIX_REG_SET_POTI, wiper << 8 | (static_cast<uint32_t>(c) & 0xFF));
}

// Stored is left alone, so "Reset" can still bring back the earlier potentiometer values.
void TADCalibrationPanel::Button39Click() {
    const int32_t slot = context_.SelectedSlot();
    const int unit = cbbADCConverter->currentIndex();
    if (slot < 0 || slot >= WindowSlots || unit < 0) return;
    const std::array<int32_t, 4> defaults = DefaultPotis(BoardOf(slot).CardType);
    for (int k = 0; k < 4; ++k)
        if (defaults[k] >= 0) context_.FADCalibration[slot][unit][k].Current = defaults[k];
    // The LSB corrections are set to zero even for a card type without potentiometer defaults.
    const float none[ORBENTIX_LSB_CORRECTIONS] = {};
    SetLsbCorrection(slot, none);
    ShowPotis(unit);
}

void TADCalibrationPanel::ResetADPotiClick() {
    const int32_t slot = context_.SelectedSlot();
    const int unit = cbbADCConverter->currentIndex();
    if (slot < 0 || slot >= WindowSlots || unit < 0) return;
    const TBoardInfo board = BoardOf(slot);
    for (int k = 0; k < 4; ++k) {
        TTrimSetting& p = context_.FADCalibration[slot][unit][k];
        // Decodes the record's Stored value by the same rule as at loading, without reading the
        // card again.
        p.Current = DecodeStoredPoti(board, k, p.Stored);
    }
    ShowPotis(unit);
}

void TADCalibrationPanel::cbbADCConverterChange() { ShowPotis(cbbADCConverter->currentIndex()); }

// The checks come before both signals, so each saving() is followed by a saved(), which also
// reports a failure.
void TADCalibrationPanel::SaveADPotiClick() {
    const int32_t slot = context_.SelectedSlot();
    const int unit = cbbADCConverter->currentIndex();
    if (slot < 0 || slot >= WindowSlots || unit < 0) return;
    emit saving();
    emit saved(SavePotentiometers(slot, unit));
}

int32_t TADCalibrationPanel::SavePotentiometers(int32_t slot, int unit) {
    TCalibrationSave save(runState_, slot, TCalibrationSave::TKind::ADPotentiometers);
    // repaint() draws at once instead of waiting for the event loop, which this function does not
    // return to until the save is over.
    Page->window()->repaint();

    auto& p = context_.FADCalibration[slot][unit];
    const TBoardInfo board = BoardOf(slot);
    std::array<int32_t, 4> s{};
    if (board.HasInputPotis) {
        // The reverse of DecodeStoredPoti: sign-magnitude for 0 and 1, plain bytes for 2 and 3.
        s = {EncodeSignMagnitude(p[0].Current), EncodeSignMagnitude(p[1].Current), p[2].Current & 0xFF, p[3].Current & 0xFF};
    } else if (board.Is24BitCard) {
        for (int k = 0; k < 4; ++k) s[k] = p[k].Current & 0xFF;
    } else {
        // These cards store potentiometers 0 and 1 from 2 and 3.
        s = {EncodeTwos(p[2].Current, 256), EncodeTwos(p[3].Current, 256), p[2].Current, p[3].Current};
    }
    // Stored holds the card's coding, not the displayed number, because "Reset" decodes it again.
    for (int k = 0; k < 4; ++k) p[k].Stored = s[k];
    std::array<uint8_t, 4> bytes{};
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(s[k]);
    save.Step([&] { return SavePotentiometerEntries(slot, bytes.data()); });
    // Firmware after 2099 sets the potentiometers from its boot sequence's entries.
    if (board.FirmwareVersion > 2099) save.BootSequence();
    save.Step([slot] { return SaveCalibration(slot); });
    // The wait comes before the return, so saved() is emitted only after it.
    WaitTicks(4000);
    return save.Status();
}
