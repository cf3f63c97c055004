#pragma once
// The A/D inputs: a value edit, a caption and a "..." button per channel (32).

#include <QObject>
#include <array>
#include <cstdint>

#include "ad_values.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TChannelSettings;
class TRunState;
struct TWindowContext;

class TADPanel : public QObject {
    Q_OBJECT
public:
    static constexpr int Channels = 32;
    // `dialog` sets a channel's gain, range and oversampling.
    TADPanel(TWindowContext& context, TRunState& runState, TChannelSettings& dialog, QWidget* parent);

    // Enables the card's channels (at most 32) and recomputes the channel records of the
    // selected slot from their gain and range.
    void UpdateADPanel(int32_t count);
    // "..." beside a channel: its gain, range and oversampling in the channel settings dialog.
    void Button5Click(int channel);
    void ShowChannelSettings(int channel);
    // "Reset Settings": every channel record of the selected slot back to its defaults.
    void Button37Click();
    // What channel `channel`'s edit shows: its volts (marked outside its range), no reading
    // (`text` with `why` as the tooltip), or the code as 8 hexadecimal digits.
    void ShowVolts(int channel, double volts, orbentix::units::TRangeMark mark);
    void ShowNoReading(int channel, const QString& text, const QString& why);
    void ShowCode(int channel, uint32_t code);

    std::array<QLineEdit*, Channels> Edit{};         // Edit1..Edit32: channel n-1
    std::array<QLabel*, Channels> Label{};           // Label1..Label32
    std::array<QPushButton*, Channels> Settings{};   // Button5..Button36

private:
    TWindowContext& context_;
    TRunState& runState_;
    TChannelSettings& dialog_;
};
