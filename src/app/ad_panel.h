#pragma once
// The A/D inputs: a value edit, a caption and a "..." button per channel (32).

#include <QObject>
#include <array>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TForm1;
struct TWindowContext;

class TADPanel : public QObject {
    Q_OBJECT
public:
    static constexpr int Channels = 32;
    TADPanel(TForm1& form, QWidget* parent);

    // Enables the card's channels (at most 32) and recomputes the channel records of the
    // selected slot from their gain and range.
    void UpdateADPanel(int32_t count);
    // "..." beside a channel: its gain, range and oversampling in the channel settings dialog.
    void Button5Click(int channel);
    void ShowChannelSettings(int channel);
    // "Reset Settings": every channel record of the selected slot back to its defaults.
    void Button37Click();

    std::array<QLineEdit*, Channels> Edit{};         // Edit1..Edit32: channel n-1
    std::array<QLabel*, Channels> Label{};           // Label1..Label32
    std::array<QPushButton*, Channels> Settings{};   // Button5..Button36

private:
    TForm1& form_;
    TWindowContext& context_;
};
