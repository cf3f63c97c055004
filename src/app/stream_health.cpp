/*
 * Shows one row per stream kind, with a buffer gauge and a scan rate, beside the run time and the
 * loss figures. Begin sets the slot and clears the run's counts, Received only adds to them, and
 * Update asks the engine for levels and turns the counts into text. Ended freezes the figures by
 * setting the slot to -1, after which Update returns at once until the next Begin.
 */
#include "stream_health.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>

#include "elided_label.h"
#include "level1/level1.h"
#include "window_clock.h"

QLocale StreamLocale() { return QLocale(QLocale::German, QLocale::Germany); }

// Both limits are exclusive: 50 is still Normal, 51 to 90 are Amber, and Red starts at 91.
TGaugeState GaugeState(int percent) {
    if (percent > 90) return TGaugeState::Red;
    return percent > 50 ? TGaugeState::Amber : TGaugeState::Normal;
}

namespace {

// In the order of enum Kind, whose value is also the grid row and the number in the object names.
const char* const KindNames[] = {"A/D", "Zähler", "TTL"};

QString GaugeStyle(TGaugeState state) {
    const char* color = state == TGaugeState::Red ? "#d32f2f" : state == TGaugeState::Amber ? "#f0a000" : "#3c9c3c";
    return QString("QProgressBar::chunk { background-color: %1; }").arg(color);
}

// A figure that changes while the run goes: it takes the width the window gives it and never
// widens the window (a longer text ends in "…", whole when hovered).
QLabel* FigureLabel(const QString& name, QWidget* parent) {
    auto* label = new TElidedLabel(QString(), parent);
    label->setObjectName(name);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

}  // namespace

TStreamHealth::TStreamHealth(QWidget* parent) : QWidget(parent) {
    setObjectName("StreamHealth");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    for (int k = 0; k < Kinds; ++k) {
        grid->addWidget(new QLabel(KindNames[k], this), k, 0);
        Gauge[k] = new QProgressBar(this);
        Gauge[k]->setObjectName(QString("pbrFill%1").arg(k));
        Gauge[k]->setRange(0, 100);
        // The fill inside the bar, where it reads.
        Gauge[k]->setFormat("Puffer %p %");
        Gauge[k]->setAlignment(Qt::AlignCenter);
        Gauge[k]->setFixedWidth(150);
        Gauge[k]->setStyleSheet(GaugeStyle(TGaugeState::Normal));
        grid->addWidget(Gauge[k], k, 1);
        Rate[k] = FigureLabel(QString("lblRate%1").arg(k), this);
        grid->addWidget(Rate[k], k, 2);
    }
    lblElapsed = FigureLabel("lblElapsed", this);
    grid->addWidget(lblElapsed, 0, 3);
    lblDropped = FigureLabel("lblDropped", this);
    // Spans the counter and TTL rows, since the run time takes only the first.
    grid->addWidget(lblDropped, 1, 3, 2, 1);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(3, 1);
}

void TStreamHealth::Begin(int32_t slot, double rate, bool ad, bool counters, int32_t ttlLine) {
    slot_ = slot;
    rate_ = rate;
    active_ = {ad, counters, ttlLine >= 0};
    ttlLine_ = ttlLine;
    received_.fill(0);
    windowStart_.fill(0);
    perSecond_.fill(0.0);
    percent_.fill(0);
    dropped_ = 0;
    // Both ticks start equal, so the Update below finds no finished window and shows a rate of 0.
    // breaks_ is not cleared here and goes on counting over later runs.
    started_ = windowTick_ = GetTickCountMs();
    for (int k = 0; k < Kinds; ++k) {
        Gauge[k]->setEnabled(active_[k]);
        Gauge[k]->setValue(0);
        Rate[k]->clear();
    }
    Update();
}

void TStreamHealth::Received(Kind kind, int32_t scans) { received_[kind] += static_cast<uint64_t>(scans); }

uint32_t TStreamHealth::Stream(Kind kind) const {
    if (kind == AD) return ORBENTIX_STREAM_AD;
    return kind == Counters ? ORBENTIX_STREAM_COUNTERS : ORBENTIX_STREAM_TTL_LINE(ttlLine_);
}

void TStreamHealth::Update() {
    if (slot_ < 0) return;
    const uint32_t now = GetTickCountMs();
    const double seconds = (now - started_) / 1000.0;
    // Unsigned subtraction gives the right distance even when the tick wrapped in between.
    const bool windowDone = now - windowTick_ >= 1000;
    double real = 0.0;
    GetEffectiveSampleRate(slot_, &real);
    const QLocale locale = StreamLocale();
    for (int k = 0; k < Kinds; ++k) {
        if (!active_[k]) continue;
        const auto kind = static_cast<Kind>(k);
        const int32_t level = GetStreamLevel(slot_, Stream(kind));
        const int32_t capacity = GetStreamCapacity(slot_, Stream(kind));
        // Rounded to the nearest percent before the colour is chosen: 905 of 1000 is 90.5, becomes
        // 91 and shows red. A negative level or a capacity of 0 keeps the last percentage.
        if (level >= 0 && capacity > 0) percent_[k] = static_cast<int>(100.0 * level / capacity + 0.5);
        Gauge[k]->setValue(percent_[k]);
        Gauge[k]->setStyleSheet(GaugeStyle(GaugeState(percent_[k])));
        if (windowDone) {
            // Divided by the window's true length, as updates rarely fall on the exact second:
            // 1,250 scans in 1,250 ms are 1,000 a second. The length is at least 1000 here, never
            // 0.
            perSecond_[k] = (received_[k] - windowStart_[k]) * 1000.0 / (now - windowTick_);
            windowStart_[k] = received_[k];
        }
        Rate[k]->setText(QString("%1 Scans/s von %2 (Karte %3)")
                             .arg(locale.toString(perSecond_[k], 'f', 0), locale.toString(rate_, 'f', 0),
                                  locale.toString(real, 'f', 1)));
    }
    // Moved only after the loop, because each kind divides by the same window length.
    if (windowDone) windowTick_ = now;
    uint64_t frames = 0;
    if (GetDriverDroppedFrames(slot_, &frames) == ORBENTIX_OK) dropped_ = frames;
    lblElapsed->setText(QString("Laufzeit %1 s").arg(locale.toString(seconds, 'f', 1)));
    lblDropped->setText(QString("Treiber verworfen: %1 Frames, Abrisse: %2").arg(locale.toString(dropped_)).arg(breaks_));
}

void TStreamHealth::Ended(const QString& how) {
    // Has to come before the slot is dropped, or the last figures would not be fetched.
    Update();
    slot_ = -1;
    lblElapsed->setText(lblElapsed->text() + ", " + how);
}
