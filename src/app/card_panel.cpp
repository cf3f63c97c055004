/*
 * Builds the card list and the identity labels, and fills them when a card is chosen. A click
 * stores the chosen item in the shared context, then reads the card's descriptor, registers and
 * versions, sends the status bar texts by signal and announces the card with cardSelected. List
 * items and the context's ItemSlots run in parallel, item n belonging to ItemSlots[n], so both
 * have to grow and shrink together. The extension labels also serve as storage: the hint reads its
 * two words back from their text.
 */
#include "card_panel.h"

#include <QApplication>
#include <QComboBox>
#include <algorithm>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <array>
#include <utility>
#include <QToolTip>

#include "card_texts.h"
#include "elided_label.h"
#include "level1/level1.h"
#include "radio_group.h"
#include "run_state.h"
#include "window_context.h"

namespace {

// Pads with zeros to 8 digits, so 0x1A2B reads "00001A2B"; OnMouseEnter parses this form again
// with base 16.
QString Hex8(uint32_t value) { return QString("%1").arg(value, 8, 16, QChar('0')).toUpper(); }

// A caption and its value; the value begins at `valueX` and takes the rest of the panel (a
// longer one ends in "…", whole in its tooltip).
QLabel* IdentityRow(QWidget* panel, int row, const QString& caption, const QString& name, int valueX) {
    // The caption starts at 6 and is valueX - 12 wide, which leaves 6 pixels free before the
    // value.
    auto* title = new QLabel(caption, panel);
    title->setGeometry(6, 4 + 18 * row, valueX - 12, 16);
    auto* value = new TElidedLabel("---", panel);
    value->setObjectName(name);
    value->setGeometry(valueX, 4 + 18 * row, panel->width() - valueX - 4, 16);
    return value;
}

}  // namespace

TCardPanel::TCardPanel(TWindowContext& context, TRunState& runState, QWidget* parent)
    : QObject(parent), context_(context), runState_(runState) {
    RadioGroup1 = new TRadioGroup("Messkarte", "RadioGroup1", parent);
    RadioGroup1->setGeometry(8, 8, 220, 70);
    runState_.Bind(TRunControl::CardList, RadioGroup1);
    // RadioGroup1Click gets its slot from the context, so the chosen item has to be stored there
    // first.
    RadioGroup1->OnClick = [this] {
        context_.SelectedItem = RadioGroup1->ItemIndex();
        RadioGroup1Click();
    };

    auto* panel = new QFrame(parent);
    panel->setObjectName("Panel7");
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setGeometry(8, 82, 220, 96);
    Panel7 = panel;
    const std::pair<QString, QString> rows[] = {{"Karte:", "lblCardName"},
                                                {"Seriennr.:", "lblCardSerial"},
                                                {"Revision:", "lblHardwareRevision"},
                                                {"HW-Ext.:", "lblHWExtensions"},
                                                {"SW-Ext.:", "lblSWExtensions"}};
    // The values begin after the widest caption.
    int captionWidth = 0;
    // Measured with the panel's own font, so the captions still fit when the font or a caption
    // changes.
    for (const auto& row : rows) captionWidth = std::max(captionWidth, panel->fontMetrics().horizontalAdvance(row.first));
    std::array<QLabel*, 5> values{};
    for (std::size_t row = 0; row < values.size(); ++row)
        values[row] = IdentityRow(panel, static_cast<int>(row), rows[row].first, rows[row].second, 6 + captionWidth + 6);
    // The indices follow the order of `rows`; a row inserted there moves the labels assigned here.
    lblCardName = values[0];
    lblCardSerial = values[1];
    lblHardwareRevision = values[2];
    lblHWExtensions = values[3];
    lblSWExtensions = values[4];
    lblHWExtensions->installEventFilter(this);
    lblSWExtensions->installEventFilter(this);
}

bool TCardPanel::eventFilter(QObject* watched, QEvent* event) {
    // The constructor installs the filter on two QLabels only, which makes the cast valid; a
    // filter on another kind of widget would break it.
    if (event->type() == QEvent::Enter) OnMouseEnter(static_cast<QLabel*>(watched));
    return QObject::eventFilter(watched, event);
}

void TCardPanel::OnMouseEnter(QLabel* label) {
    if (label != lblHWExtensions) return;
    bool softwareOk = false, hardwareOk = false;
    // Before the first card the labels read "---", which does not parse as hexadecimal and leaves
    // the flags false.
    const uint32_t software = lblSWExtensions->text().toUInt(&softwareOk, 16);
    const uint32_t hardware = lblHWExtensions->text().toUInt(&hardwareOk, 16);
    if (!softwareOk || !hardwareOk) return;  // no card chosen yet: nothing to name
    // A balloon over the labels' panel: the title in bold over the extensions, black on the
    // pale yellow of a balloon hint.
    const QString body = ExtensionHintText(software, hardware).toHtmlEscaped().replace("\n\r", "<br>");
    // The body was escaped before its line ends became <br>; the other way round the tags
    // themselves would be escaped and shown as text.
    const QString text = "<div style='background-color:#FFFBF0; color:#000000'><b>Hardware/Software Extensions</b><br>" +
                         body + "</div>";
    QToolTip::showText(Panel7->mapToGlobal(Panel7->rect().center()), text, Panel7);
}

void TCardPanel::RadioGroup1Click() {
    if (runState_.AnyMeasurementTimerActive()) {
        QApplication::beep();
        return;
    }
    const int32_t slot = context_.SelectedSlot();
    // Zeroed, so that a call that fills nothing in leaves empty names and zero extension words.
    TCardDescriptor card{};
    GetCardInfo(slot, &card);

    uint8_t a = 0, b = 0, c = 0;
    MeasureCommandDelay(slot, &a, &b, &c);
    emit statusText(1, QString("Firmware: %1.%2.%3").arg(a).arg(b).arg(c));

    const uint32_t id = GetRegister(slot, ORBENTIX_REG_FRONTEND_ID);
    // The low byte is dropped and bits 8 to 10 give the revision: 0x234 becomes 0x200, revision 2,
    // shown as 1.4. For a value above 2 the masked word itself is shown.
    const uint32_t revisionWord = GetRegister(slot, ORBENTIX_REG_FRONTEND_CONFIG) & ~0xFFu;
    const uint32_t revision = revisionWord >> 8 & 7;
    QString frontend = "Frontend: " + Hex8(id);
    if (revision == 2) frontend += " Revision 1.4";
    else if (revision == 1) frontend += " Revision 1.3";
    else if (revision == 0) frontend += " Revision 1.2";
    else frontend += " Revision unknown " + Hex8(revisionWord);
    emit statusText(0, frontend);
    emit statusText(2, "Altera: " + Hex8(GetRegister(slot, ORBENTIX_REG_FPGA_VERSION)));

    // Set first and replaced only if the driver answers, so a failed query leaves "n/a" instead of
    // the previous card's version.
    emit statusText(3, "Kernel: n/a");
    uint32_t driver = 0;
    // One byte per part, the highest part in bits 16 to 23: 0x020103 reads "Driver: 2.1.3".
    if (GetDriverVersion(slot, &driver) == ORBENTIX_OK)
        emit statusText(3, QString("Driver: %1.%2.%3").arg(driver >> 16 & 0xFF).arg(driver >> 8 & 0xFF).arg(driver & 0xFF));

    lblCardName->setText(ShortString(card.CardName, sizeof card.CardName));
    lblCardSerial->setText(ShortString(card.SerialNumber, sizeof card.SerialNumber));
    lblHWExtensions->setText(Hex8(card.HardwareExtensions));
    lblSWExtensions->setText(Hex8(card.SoftwareExtensions));

    const QString model = ShortString(card.ModelName, sizeof card.ModelName);
    // Set before cardSelected goes out, so that directly connected receivers already find the flag
    // for this card.
    context_.FPeldrixModel = model == "PELDRIX/PCI" || model == "PELDRIX/USB";
    emit cardSelected(slot, card);

    emit statusText(4, IsHighSpeedUsb(slot) == 1 ? "USB 2.0 (480MBit/s) detected" : "USB 1.1 (12MBit/s) detected");
}

void TCardPanel::AddCard(int32_t slot, const QString& name) {
    // The slot goes in before the item, so the new item has its slot from the moment it exists.
    context_.ItemSlots.push_back(slot);
    RadioGroup1->AddItem(name);
}

// Needs at least one card, as pop_back on an empty vector is undefined. The index is read again
// afterwards because the removed item may have been the selected one.
void TCardPanel::RemoveLastCard() {
    RadioGroup1->RemoveLastItem();
    context_.ItemSlots.pop_back();
    context_.SelectedItem = RadioGroup1->ItemIndex();
}

void TCardPanel::SelectItem(int item) { RadioGroup1->SetItemIndex(item); }

int TCardPanel::CardCount() const { return RadioGroup1->Count(); }
