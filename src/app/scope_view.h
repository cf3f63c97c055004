#pragma once
// The scope: the shown channels as traces over the last 1, 2, 5 or 10 s, fed from the blocks
// the stream display fetched; volts over the card's range or autoscaled, frozen on request,
// with a cursor that reads time and each trace's volts.

#include <QWidget>
#include <cstdint>
#include <array>
#include <functional>

#include "scope_columns.h"

#include <optional>

class QCheckBox;
class QComboBox;
class QCPItemStraightLine;
class QCPRange;
class QCustomPlot;
class TElidedLabel;

// The y range autoscaling gives traces from `lowest` to `highest` volts: a margin above and
// below, so that even a flat trace lies inside.
QCPRange AutoscaleRange(double lowest, double highest);

class TScopeView : public QWidget {
    Q_OBJECT
public:
    // Volts of a channel's code (24-bit codes as the card sends them).
    using TVolts = std::function<double(int channel, uint32_t code)>;

    explicit TScopeView(QWidget* parent);

    // A run begins: `channels` traces at `rate` scans a second; the card's range for the y axis.
    void Begin(int channels, double rate, bool wide, TVolts volts, double low, double high);
    // A fetched block of scans (one word per channel, two for 24-bit codes).
    void Add(const uint16_t* words, int32_t scans);
    // The traces from the columns, drawn (not while frozen).
    void Redraw();
    // The cursor at a time (seconds before now, negative): its text.
    QString CursorText(double seconds) const;
    // The cursor placed there (as a mouse move over the plot does); its readout follows the
    // traces until the next run clears it.
    void PlaceCursor(double seconds);
    void ClearCursor();

    const TScopeColumns& Columns() const { return columns_; }

    QCustomPlot* Plot;
    QComboBox* cbbScopeSpan;   // "1 s" .. "10 s"
    QComboBox* cbbScopeRange;  // "Kartenbereich", "Autoskalierung"
    QCheckBox* chkScopeFreeze; // "Anhalten"
    TElidedLabel* lblScopeCursor;

private:
    void Configure();
    double SpanSeconds() const;
    void ApplyRange();
    // A column's stored value as the card's code.
    uint32_t CodeOf(int32_t value) const;
    double ColumnWidth() const { return columns_.Seconds() / columns_.Columns(); }
    TScopeColumns columns_;
    TVolts volts_;
    double rate_ = 0.0;
    bool wide_ = false;
    double low_ = -10.0, high_ = 10.0;
    QCPItemStraightLine* cursor_;
    bool replotAll_ = true;
    std::array<double, 4> drawnRanges_{};  // x and y, as the axes were last drawn
    std::optional<double> cursorSeconds_;
};
