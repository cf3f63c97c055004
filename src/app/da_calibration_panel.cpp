/*
 * Lets the user trim gain and offset of four D/A converter channels. The trims live in the shared
 * context under slot and channel; the edits only display them. A click on a trim button changes
 * the context value, shows it and writes a register word to the card. Default and Reset replace
 * the context values, and Save hands them to TCalibrationSave, framed by the signals saving and
 * saved.
 */
#include "da_calibration_panel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include "calibration_codes.h"
#include "calibration_save.h"
#include "named_controls.h"
#include "level1/level1.h"
#include "run_state.h"
#include "window_context.h"

namespace {

QLineEdit* TrimEdit(const QString& name, QWidget* parent, int y) {
    auto* edit = new QLineEdit("0", parent);
    edit->setObjectName(name);
    edit->setGeometry(68, y, 40, 21);
    return edit;
}

}  // namespace

TDACalibrationPanel::TDACalibrationPanel(TWindowContext& context, TRunState& runState, QWidget* tab)
    : QObject(tab), context_(context), runState_(runState) {
    grpAbgleich = new QGroupBox("Abgleich", tab);
    grpAbgleich->setObjectName("grpDAAbgleich");
    grpAbgleich->setGeometry(244, 0, 240, 92);
    lblDACType = new QLabel(grpAbgleich);
    lblDACType->setObjectName("lblDACType");
    lblDACType->setGeometry(6, 16, 70, 14);
    ComboBox3 = new QComboBox(grpAbgleich);
    ComboBox3->setObjectName("ComboBox3");
    ComboBox3->addItems({"DAC A", "DAC B", "DAC C", "DAC D"});
    context_.DACalibrationChannel = ComboBox3->currentIndex();
    // Filling the empty box already selected entry 0, so the channel stored above is 0 too. The
    // change handler is connected further down and does not run during construction.
    ComboBox3->setCurrentIndex(0);
    ComboBox3->setGeometry(80, 12, 70, 22);
    SaveDAAbgleich = NamedButton("Save", "SaveDAAbgleich", grpAbgleich, 156, 12, 76);

    Label60 = new QLabel("Gain", grpAbgleich);
    Label60->setObjectName("Label60");
    Label60->setGeometry(6, 42, 38, 14);
    FineGainDAC_Down = NamedButton("-", "FineGainDAC_Down", grpAbgleich, 46, 38, 20);
    FineGainDAC = TrimEdit("FineGainDAC", grpAbgleich, 38);
    FineGainDAC_Up = NamedButton("+", "FineGainDAC_Up", grpAbgleich, 110, 38, 20);
    btnDAAbgleichDefault = NamedButton("Default", "btnDAAbgleichDefault", grpAbgleich, 156, 38, 76);
    Label61 = new QLabel("Offset", grpAbgleich);
    Label61->setObjectName("Label61");
    Label61->setGeometry(6, 66, 38, 14);
    OffsetDAC_Down = NamedButton("-", "OffsetDAC_Down", grpAbgleich, 46, 62, 20);
    OffsetDAC = TrimEdit("OffsetDAC", grpAbgleich, 62);
    OffsetDAC_Up = NamedButton("+", "OffsetDAC_Up", grpAbgleich, 110, 62, 20);
    btnDAAbgleichReset = NamedButton("Reset", "btnDAAbgleichReset", grpAbgleich, 156, 62, 76);

    connect(ComboBox3, &QComboBox::currentIndexChanged, this, &TDACalibrationPanel::ComboBox3Change);
    connect(FineGainDAC_Down, &QPushButton::clicked, this, [this] { TrimClick(true, false); });
    connect(FineGainDAC_Up, &QPushButton::clicked, this, [this] { TrimClick(true, true); });
    connect(OffsetDAC_Down, &QPushButton::clicked, this, [this] { TrimClick(false, false); });
    connect(OffsetDAC_Up, &QPushButton::clicked, this, [this] { TrimClick(false, true); });
    connect(btnDAAbgleichDefault, &QPushButton::clicked, this, &TDACalibrationPanel::btnDAAbgleichDefaultClick);
    connect(btnDAAbgleichReset, &QPushButton::clicked, this, &TDACalibrationPanel::btnDAAbgleichResetClick);
    connect(SaveDAAbgleich, &QPushButton::clicked, this, &TDACalibrationPanel::SaveDAAbgleichClick);
    runState_.Bind(TRunControl::SaveDACalibration, SaveDAAbgleich);
}

// Both outputs are written even when the result is false, so callers must test it before indexing
// FDACalibration. The box reports -1 when no entry is selected, which fails the range test.
bool TDACalibrationPanel::Selection(int32_t& slot, int& channel) const {
    slot = context_.SelectedSlot();
    channel = ComboBox3->currentIndex();
    return slot >= 0 && slot < WindowSlots && channel >= 0 && channel < 4;
}

// Asks for the descriptor at each call, so the kind belongs to the card now in the slot. The
// descriptor starts zeroed: if nothing is filled in, the kind is 0.
uint8_t TDACalibrationPanel::DacKind(int32_t slot) const {
    TCardDescriptor card{};
    GetCardInfo(slot, &card);
    return card.DacKind;
}

// Checks the slot only; the channel must already be 0 to 3, as Selection ensures.
void TDACalibrationPanel::ShowTrims(int channel) {
    const int32_t slot = context_.SelectedSlot();
    if (slot < 0 || slot >= WindowSlots) return;
    const TDATrims& trims = context_.FDACalibration[slot][channel];
    FineGainDAC->setText(QString::number(trims.GainTrim.Current));
    OffsetDAC->setText(QString::number(trims.OffsetTrim.Current));
}

void TDACalibrationPanel::SetControlsEnabled(bool enabled) {
    FineGainDAC->setEnabled(enabled);
    OffsetDAC->setEnabled(enabled);
    SetTrimButtonsEnabled(enabled);
    SaveDAAbgleich->setEnabled(enabled);
}

// Locks the controls first and then frees those the card allows, so a kind of None can simply
// return. The two edits stay disabled here in both cases, which leaves the buttons as the way to
// change a trim.
void TDACalibrationPanel::ShowCard(const TCardDescriptor& card, TCalibrationKind kind) {
    static const char* const chips[] = {"BB7713", "BB7734", "AD5764", "BB8718", "BB8734", "PCM1798"};
    // The kind is the index into the six names, so 6 and above must not reach the table.
    if (card.DacKind < 6) lblDACType->setText(chips[card.DacKind]);
    ShowTrims(0);
    SetControlsEnabled(false);
    ComboBox3->setEnabled(false);
    if (kind == TCalibrationKind::None) return;
    SetTrimButtonsEnabled(true);
    SaveDAAbgleich->setEnabled(true);
    ComboBox3->setEnabled(true);
}

void TDACalibrationPanel::SetTrimButtonsEnabled(bool enabled) {
    for (QPushButton* button : {FineGainDAC_Down, FineGainDAC_Up, OffsetDAC_Down, OffsetDAC_Up}) button->setEnabled(enabled);
}

void TDACalibrationPanel::ComboBox3Change() {
    // Stored before the slot is checked, so the context follows the box even with no card
    // selected.
    context_.DACalibrationChannel = ComboBox3->currentIndex();
    int32_t slot = 0;
    int channel = 0;
    if (Selection(slot, channel)) ShowTrims(channel);
}

void TDACalibrationPanel::TrimClick(bool gain, bool up) {
    int32_t slot = 0;
    int channel = 0;
    if (!Selection(slot, channel)) return;
    TDATrims& trims = context_.FDACalibration[slot][channel];
    // A reference, so that the step lands in the context, where the display, Reset and Save find
    // it.
    TTrimSetting& trim = gain ? trims.GainTrim : trims.OffsetTrim;
    StepTrim(trim, up);
    (gain ? FineGainDAC : OffsetDAC)->setText(QString::number(trim.Current));
    const uint8_t kind = DacKind(slot);
    const std::optional<uint32_t> word =
        gain ? DAGainTrimWord(kind, channel, trim.Current) : DAOffsetTrimWord(kind, channel, trim.Current);
    // No word means this converter kind has no register write for the trim. The stepped value
    // stays in the context and in the edit, and a Save still takes it.
    if (!word) return;
    SetRegister(slot, ORBENTIX_REG_DAC0_3, *word);
    // Only an offset write is followed by this pause, which blocks the window's thread for 5 ms.
    if (!gain) QThread::msleep(5);
}

void TDACalibrationPanel::btnDAAbgleichDefaultClick() {
    int32_t slot = 0;
    int channel = 0;
    if (!Selection(slot, channel)) return;
    const uint8_t kind = DacKind(slot);
    // Only this kind gets new values, and for all four channels, not just the picked one. The
    // other kinds named below merely have their current trims shown again.
    if (kind == ORBENTIX_DAC_BB8734)
        for (TDATrims& trims : context_.FDACalibration[slot]) {
            trims.GainTrim.Current = 127;
            trims.OffsetTrim.Current = 17;
        }
    if (kind == ORBENTIX_DAC_BB8734 || kind == ORBENTIX_DAC_AD5764 || kind == ORBENTIX_DAC_BB8718) ShowTrims(channel);
}

void TDACalibrationPanel::btnDAAbgleichResetClick() {
    int32_t slot = 0;
    int channel = 0;
    if (!Selection(slot, channel) || DacKind(slot) != ORBENTIX_DAC_BB8734) return;
    for (TDATrims& trims : context_.FDACalibration[slot]) {
        // Stored keeps the encoded form and Current the signed number. Gain is decoded over 256
        // codes and offset over 512, so the two moduli must not be swapped.
        trims.GainTrim.Current = DecodeTwos(trims.GainTrim.Stored, 256);
        trims.OffsetTrim.Current = DecodeTwos(trims.OffsetTrim.Stored, 512);
    }
    ShowTrims(0);
}

void TDACalibrationPanel::SaveDAAbgleichClick() {
    const int32_t slot = context_.SelectedSlot();
    if (slot < 0 || slot >= WindowSlots) return;
    // saving must go out before the first write, as its receivers rely on nothing being written
    // yet. SaveTrims then runs to its end before saved carries its status. Without a valid slot
    // neither signal is sent, so they stay paired.
    emit saving();
    emit saved(SaveTrims(slot));
}

int32_t TDACalibrationPanel::SaveTrims(int32_t slot) {
    TCalibrationSave save(runState_, slot, TCalibrationSave::TKind::DACalibration);

    for (int i = 0; i < 4; ++i) {
        const TDATrims& trims = context_.FDACalibration[slot][i];
        // The lambda refers to the loop's own variables, so it has to run within this Step call.
        save.Step([&] { return SaveDacTrimEntries(slot, i, trims.GainTrim.Current, trims.OffsetTrim.Current); });
    }
    // Comes after the trims of all four channels, and the status is read last so that it covers
    // this step too.
    save.BootSequence();
    return save.Status();
}
