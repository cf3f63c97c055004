#pragma once
// The A/D calibration group "Abgleich" on the "A/D" tab: four input potentiometers stepped on
// the card, factory defaults, back to the stored values, and Save into the EEPROM with the
// boot sequence; the group "Auflösung". Also the calibration set-up of a card selection.

#include <QObject>
#include <array>
#include <cstdint>

#include "calibration_codes.h"
#include "level1/level1.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;
class TRunState;
struct TWindowContext;

class TADCalibrationPanel : public QObject {
    Q_OBJECT
public:
    TADCalibrationPanel(TWindowContext& context, TRunState& runState, QWidget* tab);

    // The two steps a card selection runs, in this order: the card's stored calibration into
    // the slot's records (potentiometers, serial-clock delay, D/A trims) and this group, then
    // what of it the card lets the user trim.
    void LoadCalibrationValues(const TCardDescriptor& card);
    void EnableCalibrationControls(TCalibrationKind kind);

    // SetADPoti<k>BalanceUpClick / ...DownClick: one step, sent to the card.
    void SetADPotiBalanceClick(int poti, bool up);
    void Button39Click();  // "Default"
    void ResetADPotiClick();
    void cbbADCConverterChange();
    void SaveADPotiClick();
    void SetPotiButtonsEnabled(bool enabled);

    QWidget* Page;  // the tab's scrolled content
    QGroupBox* grpAbgleich;
    std::array<QLabel*, 4> PotiLabel{};
    std::array<QLineEdit*, 4> ADPotiValue{};
    std::array<QPushButton*, 4> ADPotiDown{};
    std::array<QPushButton*, 4> ADPotiUp{};
    QPushButton* SaveADPoti;
    QPushButton* Button39;  // "Default"
    QPushButton* ResetADPoti;
    QComboBox* cbbADCConverter;
    QRadioButton* rbtnADC12Bit;
    QRadioButton* rbtnADC16Bit;
    QRadioButton* rbtnADC24Bit;

signals:
    // A Save begins: nothing is written yet.
    void saving();
    // A Save ended: ORBENTIX_OK or its first failure.
    void saved(int32_t status);

private:
    void ShowPotis(int unit);
    // The Save of the unit's potentiometers: ORBENTIX_OK or the first failure.
    int32_t SavePotentiometers(int32_t slot, int unit);
    TWindowContext& context_;
    TRunState& runState_;
};
