#pragma once
// Card selection: the card list "Messkarte", the identity labels and what the status bar
// says about the selected card; the balloon hint over the extension labels.

#include <QObject>
#include <QString>
#include <cstdint>

#include "card_texts.h"
#include "level1/level1.h"

class QLabel;
class QWidget;
struct TWindowContext;
class TRunState;
class TRadioGroup;

class TCardPanel : public QObject {
    Q_OBJECT
public:
    TCardPanel(TWindowContext& context, TRunState& runState, QWidget* parent);

    void RadioGroup1Click();
    // The card list: a card opened in `slot` as its next item, the last item gone again, an
    // item chosen (its click handler runs), how many there are.
    void AddCard(int32_t slot, const QString& name);
    void RemoveLastCard();
    void SelectItem(int item);
    int CardCount() const;

signals:
    // A status bar panel's text (0 front-end, 1 firmware, 2 FPGA, 3 driver, 4 USB speed).
    void statusText(int panel, const QString& text);
    // A card was chosen and its identity shown: the other panels show what it has.
    void cardSelected(int32_t slot, const TCardDescriptor& card);

public:

    TRadioGroup* RadioGroup1;
    QWidget* Panel7;
    QLabel* lblCardName;
    QLabel* lblCardSerial;
    QLabel* lblHardwareRevision;
    QLabel* lblHWExtensions;
    QLabel* lblSWExtensions;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnMouseEnter(QLabel* label);
    TWindowContext& context_;
    TRunState& runState_;
};
