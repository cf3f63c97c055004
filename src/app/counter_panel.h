#pragma once
// The counter panel "Zähler": one edit per counter (5); it shows how many the card has.

#include <QObject>
#include <array>
#include <cstdint>

class QLabel;
class QLineEdit;
class QWidget;
struct TWindowContext;

class TCounterPanel : public QObject {
    Q_OBJECT
public:
    static constexpr int Counters = 5;
    TCounterPanel(TWindowContext& context, QWidget* parent);

    void UpdateCounterPanel(int32_t count);

    std::array<QLineEdit*, Counters> Counter{};
    std::array<QLabel*, Counters> CTLabel{};

private:
    TWindowContext& context_;
};
