#pragma once
// A label of a fixed width whose text may be longer: it shows as much as fits, ending in "…",
// and the whole text as its tooltip. text() stays the whole text.

#include <QLabel>

class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit TElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);

    // The text does not fit the label's width.
    bool IsElided() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};
