#pragma once
// The D/A outputs: a vertical track bar per output (8) with its caption and value text, and
// the display rule of the "D/A" settings tab.

#include <QObject>
#include <array>
#include <cstdint>

#include "level1/level1.h"

class QLabel;
class QSlider;
class QWidget;
struct TWindowContext;

// The code the window sends for an output voltage: 32767 at 0 V, 3276.7 codes per volt.
uint32_t DACodeForVolts(double volts);

class TDAPanel : public QObject {
    Q_OBJECT
public:
    static constexpr int Outputs = 8;
    TDAPanel(TWindowContext& context, QWidget* parent);

    void UpdateDAPanel(int32_t count);
    // TrackBar1Change .. TrackBar8Change: output `output` (0..7) follows its bar.
    void TrackBarChange(int output);
    // A value text under a bar: "+" before values >= 0, two decimals, the user's separator.
    static QString ValueText(double volts);

    QWidget* Panel2;
    std::array<QSlider*, Outputs> TrackBar{};
    std::array<QLabel*, Outputs> Caption{};  // Label33..Label40
    std::array<QLabel*, Outputs> DAText{};

private:
    TWindowContext& context_;
};

// The last voltage sent to each output, for the whole program (not per card).
extern std::array<double, TDAPanel::Outputs> LastDAVolts;
