#pragma once
// The scope's traces, drawn by the scope itself: each graph's points joined by one-pixel lines
// written straight into an image of the axis rect, which goes onto the plot in one piece. The
// pixels are the ones the plot library lights for aliased lines (each line's ends rounded to
// whole pixels, both ends drawn); QPainter spends about ten times as much a pixel, and sixteen
// busy traces light some 70,000 pixels at every tick. Pens are opaque: a pixel is set, not
// blended.

#include <QImage>
#include <qcustomplot.h>

// A trace: the plot's graph for its data, its legend entry and its value range; TScopeTraces
// draws its line.
class TScopeTrace : public QCPGraph {
public:
    using QCPGraph::QCPGraph;

protected:
    void draw(QCPPainter*) override {}
};

// Draws every visible graph of its plot; on the layer the plot puts it on, after what is
// already there.
class TScopeTraces : public QCPLayerable {
public:
    explicit TScopeTraces(QCustomPlot* plot);

protected:
    void applyDefaultAntialiasingHint(QCPPainter*) const override {}
    void draw(QCPPainter* painter) override;

private:
    QImage image_;
    int drawnTop_ = 0, drawnBottom_ = -1;  // the image's rows the last drawing touched
};
