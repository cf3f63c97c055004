#pragma once
// The A/D converter tools beside the potentiometers: the step-size corrections measured
// against a reference on the first channel of each group of six, the PCM4220 mode bits of the
// 24-bit card, and the serial-clock delay on the "Tweak" tab.

#include <QObject>
#include <array>
#include <cstdint>

#include "level1/level1.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TRunState;
struct TWindowContext;

class TConverterSettings : public QObject {
    Q_OBJECT
public:
    // The buttons go into the A/D calibration's group `abgleich`, the PCM groups onto its page,
    // the serial-clock delay onto the "Tweak" tab.
    TConverterSettings(TWindowContext& context, TRunState& runState, QGroupBox* abgleich, QWidget* adPage,
                       QWidget* tweakTab);
    // A new card: the PCM groups for the 24-bit card (with its registers' bits), its delay.
    void ShowCard(const TCardDescriptor& card, int32_t slot);

    // btnADC0SWCalibrationValueClick (reference channel 0), btnADC1SWCalibrationValueClick (6).
    void SWCalibrationClick(int reference);
    // grpPCM_ADC0_Click, grpPCM_ADC1_Click: the converter's register from its twelve boxes.
    void grpPCM_Click(int converter);
    void btnADCSCLKDelayDecClick();
    void btnADCSCLKDelayIncClick();
    void btnADCSCLKDelaySaveClick();

    void ShowPcmGroups(bool shown);
    bool PcmGroupsShown() const;
    // The boxes from both converters' registers; each change rewrites its register.
    void LoadPcmBoxes(int32_t slot);
    void ShowSclkDelay();
    void SetSWCalibrationEnabled(bool enabled);

    // The text when the reference is outside 5.0 .. 10.3 V (either button).
    static constexpr const char* ReferenceOutOfRange = "ADC0 ref. out of range (ref:(+) 5.0 - 10.3V)";
    // Register bit of each box, in the order the boxes are set from the register: the right
    // channel's six, then the left's (both "DF" boxes share bit 11).
    static constexpr std::array<uint32_t, 12> PcmBits{0x001, 0x002, 0x004, 0x008, 0x100, 0x800,
                                                      0x010, 0x020, 0x040, 0x080, 0x200, 0x800};

    QPushButton* btnADC0SWCalibrationValue;
    QPushButton* btnADC1SWCalibrationValue;
    QGroupBox* grpPCM_ADC0_L;
    QGroupBox* grpPCM_ADC0_R;
    QGroupBox* grpPCM_ADC1_R;  // captioned "1L"
    QGroupBox* grpPCM_ADC1_L;  // captioned "1R"
    std::array<std::array<QCheckBox*, 12>, 2> PcmBox{};  // [converter][order of PcmBits]
    QWidget* pnlADCSCLKDelay;
    QLabel* lblADCSCLKDelay;
    QPushButton* btnADCSCLKDelayDec;
    QLineEdit* edtADCSCLKDelay;
    QPushButton* btnADCSCLKDelayInc;
    QPushButton* btnADCSCLKDelaySave;

signals:
    void statusText(int panel, const QString& text);
    // The delay's Save begins (nothing written yet) and ends: ORBENTIX_OK or its failure.
    void saving();
    void saved(int32_t status);

private:
    void StepSclkDelay(bool up);
    TWindowContext& context_;
    QWidget* adPage_;
};
