#include "da_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QRadioButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QStylePainter>
#include <QThread>
#include <cmath>

#include "units/volts.h"
#include "window_context.h"

std::array<double, TDAPanel::Outputs> LastDAVolts{};

namespace {

// A D/A bar: position -1000 at the top is +10 V. Keys and wheel move the handle the way it
// looks (up raises the voltage), and the fill rises from -10 V at the bottom to the handle.
class TTrackBar : public QSlider {
public:
    explicit TTrackBar(QWidget* parent) : QSlider(Qt::Vertical, parent) {
        setInvertedAppearance(true);
        setInvertedControls(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Drawn as the bar of the negated position, whose minimum sits at the bottom: the
        // handle stays where the bar's own geometry has it, the style fills below it.
        QStylePainter painter(this);
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.minimum = -maximum();
        option.maximum = -minimum();
        option.sliderPosition = -option.sliderPosition;
        option.sliderValue = -option.sliderValue;
        option.upsideDown = true;
        option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
        if (tickPosition() != NoTicks) option.subControls |= QStyle::SC_SliderTickmarks;
        painter.drawComplexControl(QStyle::CC_Slider, option);
    }
};

// The largest font, up to `font`, in which each of `texts` fits `width` pixels (a narrower
// face of it first, then smaller sizes).
QFont FittingFont(QFont font, const QStringList& texts, int width) {
    const auto fits = [&](const QFont& candidate) {
        const QFontMetrics metrics(candidate);
        for (const QString& text : texts)
            if (metrics.horizontalAdvance(text) > width) return false;
        return true;
    };
    if (fits(font)) return font;
    font.setStretch(QFont::Condensed);
    while (!fits(font) && font.pixelSize() > 8) font.setPixelSize(font.pixelSize() - 1);
    return font;
}

}  // namespace

uint32_t DACodeForVolts(double volts) { return orbentix::units::OutputCodeForVolts(volts); }

TDAPanel::TDAPanel(TWindowContext& context, QWidget* parent) : QObject(parent), context_(context) {
    auto* panel = new QFrame(parent);
    panel->setObjectName("Panel2");
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setGeometry(236, 336, 296, 164);
    Panel2 = panel;
    for (int k = 0; k < Outputs; ++k) {
        const int x = 4 + 36 * k;
        Caption[k] = new QLabel(QString("DA %1").arg(k), panel);
        Caption[k]->setObjectName(QString("Label%1").arg(33 + k));
        Caption[k]->setGeometry(x, 4, 34, 14);
        Caption[k]->setAlignment(Qt::AlignCenter);
        TrackBar[k] = new TTrackBar(panel);
        TrackBar[k]->setObjectName(QString("TrackBar%1").arg(k + 1));
        TrackBar[k]->setRange(-1000, 1000);
        TrackBar[k]->setValue(0);
        TrackBar[k]->setGeometry(x + 6, 20, 22, 120);
        connect(TrackBar[k], &QSlider::valueChanged, this, [this, k] { TrackBarChange(k); });
        DAText[k] = new QLabel("n/a", panel);
        DAText[k]->setObjectName(QString("DAText%1").arg(k + 1));
        DAText[k]->setGeometry(x, 144, 36, 14);
        DAText[k]->setAlignment(Qt::AlignCenter);
    }
    // The widest value text stays inside its column, clear of the next one.
    const QFont valueFont = FittingFont(DAText[0]->font(), {ValueText(10.0), ValueText(-10.0)}, DAText[0]->width() - 2);
    for (QLabel* text : DAText) text->setFont(valueFont);
}

QString TDAPanel::ValueText(double volts) {
    const QString text = QLocale().toString(volts, 'f', 2);
    return volts >= 0 ? "+" + text : text;
}

void TDAPanel::UpdateDAPanel(int32_t count) {
    const int32_t n = std::min(count, Outputs);
    for (int k = 0; k < Outputs; ++k) {
        TrackBar[k]->setEnabled(k < n);
        DAText[k]->setEnabled(k < n);
    }
    context_.FDACount = n;
}

void TDAPanel::TrackBarChange(int output) {
    if (context_.FDACount <= 0) return;
    const double volts = -static_cast<double>(TrackBar[output]->value()) / 100;
    DAText[output]->setText(ValueText(volts));
    if (volts == LastDAVolts[output]) return;
    LastDAVolts[output] = volts;
    SetAnalogOutput(context_.SelectedSlot(), output, DACodeForVolts(volts));
}

