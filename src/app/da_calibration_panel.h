#pragma once
// The D/A calibration group "Abgleich" on the "D/A" tab: the gain and offset trims of the
// converter channel picked in ComboBox3, stepped on the card, set to defaults, reset to the
// stored values and saved into the EEPROM with the boot sequence.

#include <QObject>
#include <cstdint>

#include "calibration_codes.h"
#include "level1/level1.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TRunState;
struct TWindowContext;

class TDACalibrationPanel : public QObject {
    Q_OBJECT
public:
    TDACalibrationPanel(TWindowContext& context, TRunState& runState, QWidget* tab);

    void ComboBox3Change();
    // FineGainDAC_DownClick, FineGainDAC_UpClick, OffsetDAC_DownClick, OffsetDAC_UpClick.
    void TrimClick(bool gain, bool up);
    void btnDAAbgleichDefaultClick();
    void btnDAAbgleichResetClick();
    void SaveDAAbgleichClick();

    // FineGainDAC and OffsetDAC show converter channel `channel` of the selected card.
    void ShowTrims(int channel);
    // The two edits and the four trim buttons.
    void SetControlsEnabled(bool enabled);
    void SetTrimButtonsEnabled(bool enabled);
    // A new card: its D/A chip named, the trims of its first converter shown, what of them the
    // card lets the user trim usable.
    void ShowCard(const TCardDescriptor& card, TCalibrationKind kind);

    QGroupBox* grpAbgleich;
    QLabel* lblDACType;
    QComboBox* ComboBox3;
    QLabel* Label60;  // "Gain"
    QLabel* Label61;  // "Offset"
    QLineEdit* FineGainDAC;
    QPushButton* FineGainDAC_Down;
    QPushButton* FineGainDAC_Up;
    QLineEdit* OffsetDAC;
    QPushButton* OffsetDAC_Down;
    QPushButton* OffsetDAC_Up;
    QPushButton* SaveDAAbgleich;
    QPushButton* btnDAAbgleichDefault;
    QPushButton* btnDAAbgleichReset;

signals:
    // A Save begins: nothing is written yet.
    void saving();
    // A Save ended: ORBENTIX_OK or its first failure.
    void saved(int32_t status);

private:
    // The selected slot and converter channel, or false when either is missing.
    bool Selection(int32_t& slot, int& channel) const;
    uint8_t DacKind(int32_t slot) const;
    // The Save of the four converters' trims: ORBENTIX_OK or the first failure.
    int32_t SaveTrims(int32_t slot);
    TWindowContext& context_;
    TRunState& runState_;
};
