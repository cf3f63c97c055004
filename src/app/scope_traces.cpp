#include "scope_traces.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The pixels drawn on: an image of the plot's axis rect, placed at `Left`, `Top` of the paint
// device; a pixel outside it is left out.
struct TPixels {
    uint32_t* Bits;
    qsizetype Stride;  // pixels a row
    int Left, Top, Width, Height;

    void Set(int x, int y, uint32_t color) const {
        x -= Left;
        y -= Top;
        if (static_cast<unsigned>(x) < static_cast<unsigned>(Width) && static_cast<unsigned>(y) < static_cast<unsigned>(Height))
            Bits[y * Stride + x] = color;
    }
};

// The line's ends cut to `low`..`high` along one axis (a, moving b with it); true when nothing
// of it is left.
bool CutAxis(double& a1, double& b1, double& a2, double& b2, double low, double high) {
    if (a1 < low) {
        if (a2 <= low) return true;
        b1 += (b2 - b1) / (a2 - a1) * (low - a1);
        a1 = low;
    } else if (a1 > high) {
        if (a2 >= high) return true;
        b1 += (b2 - b1) / (a2 - a1) * (high - a1);
        a1 = high;
    }
    if (a2 < low) {
        b2 += (b2 - b1) / (a2 - a1) * (low - a2);
        a2 = low;
    } else if (a2 > high) {
        b2 += (b2 - b1) / (a2 - a1) * (high - a2);
        a2 = high;
    }
    return false;
}

// A line cut to the device's bounds and a pixel beyond, as QPainter cuts it (x first, then y);
// true when nothing of it is left.
bool CutAway(QLineF& line, const QSize& device) {
    double x1 = line.x1(), y1 = line.y1(), x2 = line.x2(), y2 = line.y2();
    if (CutAxis(x1, y1, x2, y2, -1, device.width() + 1) || CutAxis(y1, x1, y2, x2, -1, device.height() + 1)) return true;
    line = QLineF(x1, y1, x2, y2);
    return false;
}

// 16.16 fixed point of a ratio of two 26.6 numbers (in 32 bits where they suffice: the
// quicker division).
int FixedRatio(int over, int under) {
    if (std::abs(over) > 0x7fff) return static_cast<int>(int64_t{over} * 65536 / under);
    return over * 65536 / under;
}

// One run of pixels along the line's longer axis (`steep`: the y axis), from `from` to `to`
// (26.6 fixed point, `from` the smaller): one pixel a row (or column), its place across taken
// from the line's slope at the pixel's middle, half a pixel added at both ends (square caps).
void Run(const TPixels& pixels, bool steep, int from, int to, int acrossFrom, int acrossTo, uint32_t color) {
    const int step = FixedRatio(acrossTo - acrossFrom, to - from);
    int across = acrossFrom * 1024 - (step >> 1);
    from -= 32;
    to += 32;
    int at = (from + 32) >> 6;
    const int end = (to + 32) >> 6;
    if (at == end) return;
    across += ((at * 64) + (step > 0 ? 32 : 0) - from) * step >> 6;
    // A run wholly in the image (most are) is written without asking each pixel.
    const int majorFirst = steep ? pixels.Top : pixels.Left, majorSize = steep ? pixels.Height : pixels.Width;
    const int minorFirst = steep ? pixels.Left : pixels.Top, minorSize = steep ? pixels.Width : pixels.Height;
    const int firstAcross = across >> 16;
    const auto lastAcross = static_cast<int>((across + int64_t{end - 1 - at} * step) >> 16);
    if (at >= majorFirst && end <= majorFirst + majorSize && std::min(firstAcross, lastAcross) >= minorFirst &&
        std::max(firstAcross, lastAcross) < minorFirst + minorSize) {
        const qsizetype majorStride = steep ? pixels.Stride : 1, minorStride = steep ? 1 : pixels.Stride;
        uint32_t* line = pixels.Bits + (at - majorFirst) * majorStride - minorFirst * minorStride;
        do {
            line[(across >> 16) * minorStride] = color;
            line += majorStride;
            across += step;
        } while (++at < end);
        return;
    }
    do {
        if (steep) pixels.Set(across >> 16, at, color);
        else pixels.Set(at, across >> 16, color);
        across += step;
    } while (++at < end);
}

// An aliased one-pixel line between whole pixels of the device, the pixels QPainter's stroker
// lights for it: a line of no length is a point, both ends are drawn.
void Line(const TPixels& pixels, const QSize& device, QPoint from, QPoint to, uint32_t color) {
    if (from.x() == to.x()) {  // half of a trace: a column's span, from its lowest value to its highest
        const int x = from.x() - pixels.Left;
        if (x < 0 || x >= pixels.Width) return;
        const int top = std::max(std::min(from.y(), to.y()) - pixels.Top, 0);
        const int bottom = std::min(std::max(from.y(), to.y()) - pixels.Top, pixels.Height - 1);
        for (int y = top; y <= bottom; ++y) pixels.Bits[y * pixels.Stride + x] = color;
        return;
    }
    QLineF line(from, to);
    if (CutAway(line, device)) return;
    int x1 = static_cast<int>(line.x1() * 64), y1 = static_cast<int>(line.y1() * 64);
    int x2 = static_cast<int>(line.x2() * 64), y2 = static_cast<int>(line.y2() * 64);
    const bool steep = std::abs(x2 - x1) < std::abs(y2 - y1);
    if (steep ? y1 > y2 : x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    if (steep) Run(pixels, true, y1, y2, x1, x2, color);
    else if (x1 != x2) Run(pixels, false, x1, x2, y1, y2, color);
    else pixels.Set(from.x(), from.y(), color);
}

// A point's pixel as the plot rounds it for aliased lines; a wild value (a trace far off its
// axis) held where rounding still works and cutting leaves the same line in sight.
QPoint WholePixel(double x, double y) {
    constexpr double Far = 1 << 24;
    return {qRound(std::clamp(x, -Far, Far)), qRound(std::clamp(y, -Far, Far))};
}

}  // namespace

TScopeTraces::TScopeTraces(QCustomPlot* plot) : QCPLayerable(plot) { setAntialiased(false); }

void TScopeTraces::draw(QCPPainter* painter) {
    const qreal ratio = painter->device()->devicePixelRatio();
    // Where the plot lets its graphs draw: the axis rect, a pixel higher.
    const QRect area = mParentPlot->axisRect()->rect().translated(0, -1);
    const QRect pixelArea(area.topLeft() * ratio, area.size() * ratio);
    const QSize device(painter->device()->width(), painter->device()->height());
    if (pixelArea.isEmpty()) return;
    if (image_.size() != pixelArea.size()) {
        image_ = QImage(pixelArea.size(), QImage::Format_ARGB32_Premultiplied);
        image_.fill(Qt::transparent);
    } else {
        // Only the rows the last drawing touched hold anything.
        for (int row = drawnTop_; row <= drawnBottom_; ++row)
            std::fill_n(reinterpret_cast<uint32_t*>(image_.scanLine(row)), image_.width(), 0u);
    }
    const TPixels pixels{reinterpret_cast<uint32_t*>(image_.bits()), image_.bytesPerLine() / 4,
                         pixelArea.left(), pixelArea.top(), pixelArea.width(), pixelArea.height()};
    // Rows between the highest and the lowest point (a row beyond for a line's rounding) are
    // all a drawing can touch.
    int top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();
    for (int g = 0; g < mParentPlot->graphCount(); ++g) {
        const QCPGraph* graph = mParentPlot->graph(g);
        if (!graph->realVisibility()) continue;
        const uint32_t color = qPremultiply(graph->pen().color().rgba());
        const QCPAxis* key = graph->keyAxis();
        const QCPAxis* value = graph->valueAxis();
        QPoint last;
        bool joined = false;  // a point not a number leaves a gap, as the plot's own lines do
        double lastKey = std::numeric_limits<double>::quiet_NaN(), keyPixel = 0.0;
        for (const QCPGraphData& point : *graph->data()) {
            if (!(point.key == lastKey)) {  // a column's two points share their time
                lastKey = point.key;
                keyPixel = key->coordToPixel(point.key) * ratio;
            }
            const double y = value->coordToPixel(point.value) * ratio;
            if (!std::isfinite(keyPixel) || !std::isfinite(y)) {
                joined = false;
                continue;
            }
            const QPoint at = WholePixel(keyPixel, y);
            top = std::min(top, at.y());
            bottom = std::max(bottom, at.y());
            if (joined) Line(pixels, device, last, at, color);
            last = at;
            joined = true;
        }
    }
    drawnTop_ = 0;
    drawnBottom_ = -1;
    if (top > bottom) return;  // no point at all
    drawnTop_ = std::max(top - 1 - pixelArea.top(), 0);
    drawnBottom_ = std::min(bottom + 1 - pixelArea.top(), pixelArea.height() - 1);
    if (drawnTop_ > drawnBottom_) return;  // nothing in sight
    image_.setDevicePixelRatio(ratio);
    const QRect rows(0, drawnTop_, pixelArea.width(), drawnBottom_ - drawnTop_ + 1);
    painter->drawImage(QPointF(area.left(), area.top() + drawnTop_ / ratio), image_, rows);
}
