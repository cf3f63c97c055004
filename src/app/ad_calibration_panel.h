#pragma once
// The A/D calibration group "Abgleich" on the "A/D" tab: four input potentiometers stepped on
// the card, factory defaults, back to the stored values, and Save into the EEPROM with the
// boot sequence; the group "Auflösung". Also the calibration set-up of a card selection.

#include <QObject>
#include <array>
#include <cstdint>

#include "level1/level1.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;
class TForm1;
struct TWindowContext;

class TADCalibrationPanel : public QObject {
    Q_OBJECT
public:
    TADCalibrationPanel(TForm1& form, QWidget* tab);

    // The two steps a card selection runs, in this order.
    void LoadCalibrationValues(const TCardDescriptor& card);
    void EnableCalibrationControls();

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

private:
    void ShowPotis(int unit);
    // The Save of the unit's potentiometers: ORBENTIX_OK or the first failure.
    int32_t SavePotentiometers(int32_t slot, int unit);
    TForm1& form_;
    TWindowContext& context_;
};
