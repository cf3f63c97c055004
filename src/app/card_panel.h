#pragma once
// Card selection: the card list "Messkarte", the identity labels and what the status bar
// says about the selected card; the balloon hint over the extension labels.

#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>

class QLabel;
class QWidget;
class TForm1;
struct TWindowContext;
class TRadioGroup;

// A length-prefixed text field of the card descriptor; a NUL inside the length ends it (card
// names carry one after their last character).
QString ShortString(const uint8_t* field, std::size_t size);

// The hint text for the two extension words: the text of every set bit in the table's order,
// software word first, each followed by "\n\r".
QString ExtensionHintText(uint32_t software, uint32_t hardware);

// What to say of the card in `slot` when the library does not know its type (it then shows no
// channels, and nothing can be measured); empty for a known card.
QString UnknownCardText(int32_t slot);

class TCardPanel : public QObject {
    Q_OBJECT
public:
    TCardPanel(TForm1& form, QWidget* parent);

    void RadioGroup1Click();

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
    TForm1& form_;
    TWindowContext& context_;
};
