#pragma once
// How a running stream fares, per kind (A/D, counters, TTL): the engine's buffer fill as a
// gauge (amber above half full, red above 90 %), scans a second received against the rate
// asked and the card's real one, the time running, frames the driver dropped and breaks.

#include <QLocale>
#include <QWidget>
#include <array>
#include <cstdint>

class QLabel;
class QProgressBar;

// The stream window's numbers: German, like its texts ("1.000 Scans/s", "2,5 s").
QLocale StreamLocale();

enum class TGaugeState { Normal, Amber, Red };
TGaugeState GaugeState(int percent);

class TStreamHealth : public QWidget {
    Q_OBJECT
public:
    enum Kind { AD, Counters, TTL, Kinds };

    explicit TStreamHealth(QWidget* parent);

    // A run begins on `slot` at the rate the card runs at; `ttlLine` the TTL line streamed, -1
    // for none.
    void Begin(int32_t slot, double rate, bool ad, bool counters, int32_t ttlLine);
    void Received(Kind kind, int32_t scans);
    void BreakSeen() { ++breaks_; }
    // The figures now (once a tick).
    void Update();
    // The run is over: its last figures stay, marked as ended with `how` ("beendet", ...).
    void Ended(const QString& how);

    int Percent(Kind kind) const { return percent_[kind]; }
    TGaugeState State(Kind kind) const { return GaugeState(percent_[kind]); }
    uint64_t DroppedFrames() const { return dropped_; }
    // Scans (TTL: samples) received since the run began.
    uint64_t ReceivedCount(Kind kind) const { return received_[kind]; }
    int Breaks() const { return breaks_; }

    std::array<QProgressBar*, Kinds> Gauge{};
    std::array<QLabel*, Kinds> Rate{};
    QLabel* lblElapsed;
    QLabel* lblDropped;

private:
    uint32_t Stream(Kind kind) const;
    int32_t slot_ = -1;
    double rate_ = 0.0;  // scans a second the card runs at
    std::array<bool, Kinds> active_{};
    int32_t ttlLine_ = -1;
    std::array<uint64_t, Kinds> received_{};
    // Scans a second over the last whole second: the counts and the tick when it began.
    std::array<uint64_t, Kinds> windowStart_{};
    std::array<double, Kinds> perSecond_{};
    uint32_t windowTick_ = 0;
    std::array<int, Kinds> percent_{};
    uint32_t started_ = 0;
    uint64_t dropped_ = 0;
    int breaks_ = 0;
};
