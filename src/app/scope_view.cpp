#include "scope_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <qcustomplot.h>

#include "ad_values.h"
#include "elided_label.h"
#include "scope_traces.h"
#include "stream_health.h"

namespace {

constexpr int ColumnCount = 600;  // about one per pixel of the plot's width
constexpr int32_t Empty = std::numeric_limits<int32_t>::max();

QColor TraceColor(int channel) { return QColor::fromHsv((channel * 360 / 16 + (channel % 2) * 180) % 360, 230, 200); }

}  // namespace

TScopeView::TScopeView(QWidget* parent) : QWidget(parent) {
    setObjectName("ScopeView");
    cbbScopeSpan = new QComboBox(this);
    cbbScopeSpan->setObjectName("cbbScopeSpan");
    cbbScopeSpan->addItems({"1 s", "2 s", "5 s", "10 s"});
    cbbScopeSpan->setCurrentIndex(1);
    cbbScopeRange = new QComboBox(this);
    cbbScopeRange->setObjectName("cbbScopeRange");
    cbbScopeRange->addItems({"Kartenbereich", "Autoskalierung"});
    chkScopeFreeze = new QCheckBox("Anhalten", this);
    chkScopeFreeze->setObjectName("chkScopeFreeze");
    // One line whatever the channels: it never widens the window, and shows whole when hovered.
    lblScopeCursor = new TElidedLabel(QString(), this);
    lblScopeCursor->setObjectName("lblScopeCursor");
    lblScopeCursor->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    Plot = new QCustomPlot(this);
    Plot->setObjectName("ScopePlot");
    Plot->setMinimumSize(640, 300);
    Plot->setNotAntialiasedElements(QCP::aeAll);
    // The traces on a buffer of their own: a tick redraws them, not the axes and the legend.
    // The overlay (for selections, unused here) shares the axes' buffer: each buffer costs a
    // blend of the whole plot at every paint.
    Plot->layer("main")->setMode(QCPLayer::lmBuffered);
    Plot->layer("overlay")->setMode(QCPLayer::lmLogical);
    Plot->xAxis->setLabel("s");
    Plot->yAxis->setLabel("V");
    Plot->setLocale(StreamLocale());
    // The legend below the plot, eight channels a row: inside it would hide the traces.
    Plot->legend->setVisible(true);
    Plot->legend->setFont(font());
    Plot->legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    Plot->legend->setWrap(8);
    Plot->legend->setIconSize(16, 8);
    Plot->legend->setColumnSpacing(4);
    Plot->axisRect()->insetLayout()->take(Plot->legend);
    Plot->plotLayout()->addElement(1, 0, Plot->legend);
    Plot->plotLayout()->setRowStretchFactor(1, 0.001);
    cursor_ = new QCPItemStraightLine(Plot);
    cursor_->setObjectName("ScopeCursorLine");
    cursor_->setPen(QPen(Qt::gray, 1, Qt::DashLine));
    cursor_->setVisible(false);
    new TScopeTraces(Plot);  // the plot owns it; over the cursor line, as the traces always were

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel("Zeitfenster", this));
    controls->addWidget(cbbScopeSpan);
    controls->addWidget(new QLabel("Bereich", this));
    controls->addWidget(cbbScopeRange);
    controls->addWidget(chkScopeFreeze);
    controls->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(controls);
    layout->addWidget(Plot, 1);
    layout->addWidget(lblScopeCursor);

    // Another span keeps what the columns hold.
    connect(cbbScopeSpan, &QComboBox::currentIndexChanged, this, [this] {
        columns_.Rescale(SpanSeconds());
        Plot->xAxis->setRange(-SpanSeconds(), 0);
        Redraw();
    });
    connect(cbbScopeRange, &QComboBox::currentIndexChanged, this, [this] {
        ApplyRange();
        Plot->replot();
    });
    connect(Plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent* event) {
        PlaceCursor(Plot->xAxis->pixelToCoord(event->position().x()));
        Plot->replot(QCustomPlot::rpQueuedReplot);
    });
}

void TScopeView::PlaceCursor(double seconds) {
    cursorSeconds_ = seconds;
    cursor_->point1->setCoords(seconds, 0);
    cursor_->point2->setCoords(seconds, 1);
    cursor_->setVisible(true);
    lblScopeCursor->setText(CursorText(seconds));
}

void TScopeView::ClearCursor() {
    cursorSeconds_.reset();
    cursor_->setVisible(false);
    lblScopeCursor->clear();
}

double TScopeView::SpanSeconds() const {
    static constexpr double Spans[] = {1, 2, 5, 10};
    return Spans[std::clamp(cbbScopeSpan->currentIndex(), 0, 3)];
}

QCPRange AutoscaleRange(double lowest, double highest) {
    // A tenth of the span above and below, and at least 10 mV: a steady trace lies inside.
    const double margin = std::max((highest - lowest) / 10, 0.01);
    return {lowest - margin, highest + margin};
}

void TScopeView::Begin(int channels, double rate, bool wide, TVolts volts, double low, double high) {
    rate_ = rate;
    wide_ = wide;
    volts_ = std::move(volts);
    low_ = low;
    high_ = high;
    Plot->clearGraphs();
    ClearCursor();  // a new run: the last one's readout no longer holds
    for (int c = 0; c < channels; ++c) {
        auto* graph = new TScopeTrace(Plot->xAxis, Plot->yAxis);
        graph->setName(QString("Kanal %1").arg(c, 2, 10, QChar('0')));
        graph->setPen(QPen(TraceColor(c)));
    }
    Configure();
}

void TScopeView::Configure() {
    replotAll_ = true;  // the legend changed
    columns_.Configure(Plot->graphCount(), ColumnCount, SpanSeconds(), rate_);
    Plot->xAxis->setRange(-SpanSeconds(), 0);
    ApplyRange();
    Redraw();
}

void TScopeView::ApplyRange() {
    if (cbbScopeRange->currentIndex() != 1) {
        Plot->yAxis->setRange(low_, high_);
        return;
    }
    bool any = false;
    QCPRange all;
    for (int c = 0; c < Plot->graphCount(); ++c) {
        bool found = false;
        const QCPRange range = Plot->graph(c)->getValueRange(found);
        if (!found) continue;
        all = any ? QCPRange(std::min(all.lower, range.lower), std::max(all.upper, range.upper)) : range;
        any = true;
    }
    if (any) Plot->yAxis->setRange(AutoscaleRange(all.lower, all.upper));
}

void TScopeView::Add(const uint16_t* words, int32_t scans) {
    if (!chkScopeFreeze->isChecked()) columns_.Add(words, scans, wide_);
}

void TScopeView::Redraw() {
    if (chkScopeFreeze->isChecked() || !volts_) return;
    const int filled = columns_.Filled();
    const double width = ColumnWidth();
    QVector<QCPGraphData> points;
    points.reserve(2 * filled);
    for (int c = 0; c < columns_.Channels(); ++c) {
        points.clear();
        for (int i = 0; i < filled; ++i) {
            if (columns_.Min(c, i) == Empty) continue;
            const double t = (i - filled + 1) * width;
            points.append({t, volts_(c, CodeOf(columns_.Min(c, i)))});
            points.append({t, volts_(c, CodeOf(columns_.Max(c, i)))});
        }
        Plot->graph(c)->data()->set(points, true);
    }
    if (cbbScopeRange->currentIndex() == 1) ApplyRange();
    // A placed cursor reads the traces as they pass under it.
    if (cursorSeconds_) lblScopeCursor->setText(CursorText(*cursorSeconds_));
    // Axes, grid and legend stay as drawn while their ranges hold.
    const std::array<double, 4> ranges{Plot->xAxis->range().lower, Plot->xAxis->range().upper,
                                       Plot->yAxis->range().lower, Plot->yAxis->range().upper};
    if (replotAll_ || ranges != drawnRanges_) {
        replotAll_ = false;
        drawnRanges_ = ranges;
        Plot->replot();
    } else {
        Plot->layer("main")->replot();
    }
}

uint32_t TScopeView::CodeOf(int32_t value) const {
    return wide_ ? static_cast<uint32_t>(value) & 0xFFFFFF : static_cast<uint32_t>(value);
}

QString TScopeView::CursorText(double seconds) const {
    const int filled = columns_.Filled();
    if (filled == 0 || !volts_) return {};
    const int i = std::clamp(static_cast<int>(std::lround(seconds / ColumnWidth())) + filled - 1, 0, filled - 1);
    const QLocale locale = StreamLocale();
    QString text = QString("t = %1 s").arg(locale.toString(seconds, 'f', 3));
    for (int c = 0; c < columns_.Channels(); ++c) {
        if (columns_.Min(c, i) == Empty) continue;
        const double middle = (volts_(c, CodeOf(columns_.Min(c, i))) + volts_(c, CodeOf(columns_.Max(c, i)))) / 2;
        text += QString("   %1: %2 V").arg(c).arg(VoltsText(middle, locale));
    }
    return text;
}
