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

#include "ad_calibration_panel.h"
#include "da_panel.h"
#include "elided_label.h"
#include "form1.h"
#include "level1/level1.h"
#include "radio_group.h"
#include "run_control_panel.h"
#include "settings_tabs.h"
#include "ttl_panel.h"
#include "run_state.h"
#include "window_context.h"

namespace {

struct ExtensionBit {
    bool software;
    uint32_t bit;
    const char* text;
};

// In the order the hint lists them; hardware bit 0 has two entries.
constexpr ExtensionBit ExtensionBits[] = {
    {true, 0x1, "Online-FFT"},
    {true, 0x2, "Online-Filter"},
    {true, 0x4, "Online-PID-Controller"},
    {true, 0x8, "Internal Scaling"},
    {true, 0x10, "Function Generator"},
    {true, 0x400, "Airbag Teststand"},
    {true, 0x800, "Up/Down Counter"},
    {false, 0x1, "Periodendauerzaehler"},
    {false, 0x1, "Zähleraufloesung 1 Hz"},
    {false, 0x2, "Up/Down Counter"},
    {false, 0x4, "Single Channel PWM Output"},
    {false, 0x8, "Multi Channel PWM Output"},
    {false, 0x10, "DAC"},
    {false, 0x20, "Overvoltage Protection"},
    {false, 0x40, "Each Periode"},
    {false, 0x100, "Dual ADC"},
    {false, 0x200, "Incremetnal Counter with Timestamp"},
    {false, 0x400, "Bitwise TTL Direction"},
    {false, 0x800, "Coprocessor 56307"},
    {false, 0x1000, "Coprocessor 56311"},
    {false, 0x2000, "Incremental Counter"},
    {false, 0x4000, "Regenerator (Automotiv)"},
    {false, 0x8000, "MH Counter Extension"},
    {false, 0x10000, "Single Channel SSI"},
    {false, 0x20000, "8 Channel Thermic Elements"},
    {false, 0x40000, "32Bit Counter Resolution"},
    {false, 0x80000, "IEPE Supply"},
};

QString Hex8(uint32_t value) { return QString("%1").arg(value, 8, 16, QChar('0')).toUpper(); }

// A caption and its value; the value begins at `valueX` and takes the rest of the panel (a
// longer one ends in "…", whole in its tooltip).
QLabel* IdentityRow(QWidget* panel, int row, const QString& caption, const QString& name, int valueX) {
    auto* title = new QLabel(caption, panel);
    title->setGeometry(6, 4 + 18 * row, valueX - 12, 16);
    auto* value = new TElidedLabel("---", panel);
    value->setObjectName(name);
    value->setGeometry(valueX, 4 + 18 * row, panel->width() - valueX - 4, 16);
    return value;
}

}  // namespace

QString ShortString(const uint8_t* field, std::size_t size) {
    const std::size_t length = field[0] < size - 1 ? field[0] : size - 1;
    QByteArray bytes;
    for (std::size_t i = 1; i <= length && field[i] != 0; ++i) bytes.append(static_cast<char>(field[i]));
    return QString::fromLatin1(bytes);
}

QString ExtensionHintText(uint32_t software, uint32_t hardware) {
    QString text;
    for (const ExtensionBit& entry : ExtensionBits)
        if (((entry.software ? software : hardware) & entry.bit) != 0)
            text += QString::fromUtf8(entry.text) + "\n\r";
    return text;
}

QString UnknownCardText(int32_t slot) {
    TBoardInfo board{};
    if (GetBoardInfo(slot, &board) != ORBENTIX_OK || IsKnownCardType(board.CardType) == 1) return {};
    TCardDescriptor card{};
    GetCardInfo(slot, &card);
    return QString("Karte \"%1\": Kartentyp %2 ist diesem Programm unbekannt, es kann mit ihr nichts messen")
        .arg(ShortString(card.CardName, sizeof card.CardName))
        .arg(board.CardType);
}

TCardPanel::TCardPanel(TForm1& form, QWidget* parent) : QObject(parent), form_(form), context_(form.Context()) {
    RadioGroup1 = new TRadioGroup("Messkarte", "RadioGroup1", parent);
    RadioGroup1->setGeometry(8, 8, 220, 70);
    form.RunState().Bind(TRunControl::CardList, RadioGroup1);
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
    for (const auto& row : rows) captionWidth = std::max(captionWidth, panel->fontMetrics().horizontalAdvance(row.first));
    std::array<QLabel*, 5> values{};
    for (std::size_t row = 0; row < values.size(); ++row)
        values[row] = IdentityRow(panel, static_cast<int>(row), rows[row].first, rows[row].second, 6 + captionWidth + 6);
    lblCardName = values[0];
    lblCardSerial = values[1];
    lblHardwareRevision = values[2];
    lblHWExtensions = values[3];
    lblSWExtensions = values[4];
    lblHWExtensions->installEventFilter(this);
    lblSWExtensions->installEventFilter(this);
}

bool TCardPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter) OnMouseEnter(static_cast<QLabel*>(watched));
    return QObject::eventFilter(watched, event);
}

void TCardPanel::OnMouseEnter(QLabel* label) {
    if (label != lblHWExtensions) return;
    bool softwareOk = false, hardwareOk = false;
    const uint32_t software = lblSWExtensions->text().toUInt(&softwareOk, 16);
    const uint32_t hardware = lblHWExtensions->text().toUInt(&hardwareOk, 16);
    if (!softwareOk || !hardwareOk) return;  // no card chosen yet: nothing to name
    // A balloon over the labels' panel: the title in bold over the extensions, black on the
    // pale yellow of a balloon hint.
    const QString body = ExtensionHintText(software, hardware).toHtmlEscaped().replace("\n\r", "<br>");
    const QString text = "<div style='background-color:#FFFBF0; color:#000000'><b>Hardware/Software Extensions</b><br>" +
                         body + "</div>";
    QToolTip::showText(Panel7->mapToGlobal(Panel7->rect().center()), text, Panel7);
}

void TCardPanel::RadioGroup1Click() {
    if (form_.RunState().AnyMeasurementTimerActive()) {
        QApplication::beep();
        return;
    }
    const int32_t slot = context_.SelectedSlot();
    TCardDescriptor card{};
    GetCardInfo(slot, &card);

    uint8_t a = 0, b = 0, c = 0;
    MeasureCommandDelay(slot, &a, &b, &c);
    form_.SetStatusText(1, QString("Firmware: %1.%2.%3").arg(a).arg(b).arg(c));

    const uint32_t id = GetRegister(slot, 39);  // FRONTEND_ID
    const uint32_t revisionWord = GetRegister(slot, 120) & ~0xFFu;  // FRONTEND_CONFIG
    const uint32_t revision = revisionWord >> 8 & 7;
    QString frontend = "Frontend: " + Hex8(id);
    if (revision == 2) frontend += " Revision 1.4";
    else if (revision == 1) frontend += " Revision 1.3";
    else if (revision == 0) frontend += " Revision 1.2";
    else frontend += " Revision unknown " + Hex8(revisionWord);
    form_.SetStatusText(0, frontend);
    form_.SetStatusText(2, "Altera: " + Hex8(GetRegister(slot, 31)));  // FPGA_VERSION

    form_.SetStatusText(3, "Kernel: n/a");
    uint32_t driver = 0;
    if (GetDriverVersion(slot, &driver) == ORBENTIX_OK)
        form_.SetStatusText(3, QString("Driver: %1.%2.%3").arg(driver >> 16 & 0xFF).arg(driver >> 8 & 0xFF).arg(driver & 0xFF));

    lblCardName->setText(ShortString(card.CardName, sizeof card.CardName));
    lblCardSerial->setText(ShortString(card.SerialNumber, sizeof card.SerialNumber));
    lblHWExtensions->setText(Hex8(card.HardwareExtensions));
    lblSWExtensions->setText(Hex8(card.SoftwareExtensions));

    form_.UpdateADPanel(card.ADChannelCount);
    form_.UpdateDAPanel(card.DAChannelCount);
    form_.UpdateCounterPanel(std::max(card.CounterCount, card.SpareCounterCount));
    form_.UpdateTTLPanel(card.TTLLineCount);

    form_.ADCalibration().LoadCalibrationValues(card);
    form_.ADCalibration().EnableCalibrationControls();

    const QString model = ShortString(card.ModelName, sizeof card.ModelName);
    context_.FPeldrixModel = model == "PELDRIX/PCI" || model == "PELDRIX/USB";
    TTTLPanel& ttl = form_.TTL();
    ttl.SetDirectionBox(0, context_.FPeldrixModel);
    ttl.SetDirectionBox(1, context_.FPeldrixModel);
    ttl.SetDirectionBox(2, false);
    ttl.SetDirectionBox(3, false);
    form_.ADCalibration().cbbADCConverter->setEnabled(context_.FPeldrixModel);

    form_.SetStatusText(4, IsHighSpeedUsb(slot) == 1 ? "USB 2.0 (480MBit/s) detected" : "USB 1.1 (12MBit/s) detected");
}
