/*
 * Lays out the check boxes of the TTL ports and keeps them in step with the card. UpdateTTLPanel
 * enables boxes for the selected card and stores its line count, without which the timer tick
 * leaves the ports alone. A change of a direction box runs chkPADirectionOutputClick, which copies
 * the directions to the shared context and switches boxes between input and output. Bits find
 * their box through InputBoxNumber, so the port width reported by the card decides which row a bit
 * lands in.
 */
#include "ttl_panel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>

#include "level1/level1.h"
#include "run_state.h"
#include "window_context.h"

namespace {

constexpr const char* PortNames[4] = {"PA", "PB", "PC", "PD"};

// A panel of four rows (PA..PD) of eight boxes numbered first + 8 row + column.
void BuildRows(QGroupBox* panel, int first, std::array<QCheckBox*, 68>& boxes) {
    for (int row = 0; row < 4; ++row) {
        auto* name = new QLabel(PortNames[row], panel);
        name->setGeometry(6, 18 + 18 * row, 20, 16);
        for (int column = 0; column < 8; ++column) {
            const int number = first + 8 * row + column;
            auto* box = new QCheckBox(panel);
            box->setObjectName(QString("CheckBox%1").arg(number));
            box->setGeometry(28 + 22 * column, 18 + 18 * row, 18, 16);
            // Stored at number - 1: inputs 1 to 32 fill places 0 to 31, outputs 37 to 68 fill 36
            // to 67, and the four places between stay null.
            boxes[static_cast<std::size_t>(number - 1)] = box;
        }
    }
}

}  // namespace

// With width 8, bit 0 is box 8, bit 7 is box 1 and bit 8 is box 16. With width 4, bit 4 already
// starts the second row at box 16 and bit 7 is box 13, so just the right half of a row is used.
// The width must not be 0.
int InputBoxNumber(int bit, int width) { return (bit / width + 1) * 8 - bit % width; }

TTTLPanel::TTTLPanel(TWindowContext& context, TRunState& runState, QWidget* parent, QWidget* directionParent)
    : QObject(parent), tmrTTL(runState.Timer(TRunTimer::TTL)), context_(context), runState_(runState) {
    connect(tmrTTL, &QTimer::timeout, this, &TTTLPanel::tmrTTLTimer);

    auto* inputs = new QGroupBox("TTL-Eingang", parent);
    inputs->setObjectName("Panel5");
    inputs->setGeometry(8, 460, 220, 96);
    BuildRows(inputs, 1, boxes_);
    auto* outputs = new QGroupBox("TTL-Ausgang", parent);
    outputs->setObjectName("Panel6");
    outputs->setGeometry(8, 560, 220, 96);
    BuildRows(outputs, 37, boxes_);
    for (int number = 45; number <= 52; ++number) Box(number)->setEnabled(false);  // PB row
    for (int number = 61; number <= 68; ++number) Box(number)->setEnabled(false);  // PD row

    auto* group = new QGroupBox("TTL Ausgänge", directionParent);
    group->setObjectName("grpTTLOutputs");
    group->setGeometry(8, 6, 200, 44);
    for (int port = 0; port < 4; ++port) {
        Direction[port] = new QCheckBox(PortNames[port], group);
        Direction[port]->setObjectName(QString("chk%1DirectionOutput").arg(PortNames[port]));
        Direction[port]->setGeometry(8 + 46 * port, 18, 44, 18);
        // Clicks and changes from code alike.
        connect(Direction[port], &QCheckBox::toggled, this, &TTTLPanel::chkPADirectionOutputClick);
    }
}

// A number outside 1 to 68 makes at() throw; 33 to 36 return null.
QCheckBox* TTTLPanel::Box(int number) const { return boxes_.at(static_cast<std::size_t>(number - 1)); }

int TTTLPanel::PortWidth() const {
    const int32_t width = GetDigitalIOState(context_.SelectedSlot());
    // A state of 0 counts as 8 bits, which also keeps InputBoxNumber from dividing by zero.
    return width == 0 ? 8 : width;
}

void TTTLPanel::SetDirectionBox(int port, bool output) { Direction[port]->setChecked(output); }

void TTTLPanel::ShowPortDirections(bool peldrix) {
    SetDirectionBox(0, peldrix);
    SetDirectionBox(1, peldrix);
    SetDirectionBox(2, false);
    SetDirectionBox(3, false);
}

void TTTLPanel::UpdateTTLPanel(int32_t count) {
    const int32_t slot = context_.SelectedSlot();
    if (slot < 0 || slot >= WindowSlots) return;
    const int width = PortWidth();
    const int32_t n = std::min(count, 32);
    // Everything off first, so that no box of the previously selected card stays enabled.
    DisableAll();
    for (int bit = 0; bit < std::min(n, 8); ++bit) {
        const int number = InputBoxNumber(bit, width);
        Box(number)->setEnabled(true);
        Box(number + 36)->setEnabled(true);
        if (bit / width < 4) Direction[bit / width]->setEnabled(true);
    }
    context_.FTTLCount = n;
}

void TTTLPanel::DisableAll() {
    for (int k = 1; k <= 32; ++k) {
        Box(k)->setEnabled(false);
        Box(k + 36)->setEnabled(false);
    }
    for (QCheckBox* box : Direction) box->setEnabled(false);
}

void TTTLPanel::chkPADirectionOutputClick() {
    // Stored before the slot check, so the choice is kept even when no card is selected.
    for (std::size_t port = 0; port < Direction.size(); ++port) context_.TTLOutputPorts[port] = Direction[port]->isChecked();
    const int32_t slot = context_.SelectedSlot();
    if (slot < 0 || slot >= WindowSlots) return;
    const int width = PortWidth();
    // Narrow ports get one pass over bits 0 to 7, which fill two rows at width 4. Going on to bit
    // 16 would give box 40, outside the inputs.
    const int ports = width > 4 ? 4 : 1;
    for (int port = 0; port < ports; ++port) {
        const bool output = Direction[port]->isChecked();
        for (int bit = 8 * port; bit < 8 * port + 8; ++bit) {
            const int number = InputBoxNumber(bit, width);
            // A bit has an input and an output box 36 apart, and just one of the two is enabled.
            Box(number)->setEnabled(!output);
            Box(number + 36)->setEnabled(output);
        }
    }
}

void TTTLPanel::tmrTTLTimer() {
    // A reference to the run state's own flag: a tick that arrives while another is still at work
    // returns without touching the card.
    bool& busy = runState_.Busy(TRunTimer::TTL);
    if (busy) return;
    busy = true;
    if (context_.FTTLCount > 0) {
        const int32_t slot = context_.SelectedSlot();
        const int width = PortWidth();
        uint32_t value = 0;
        if (!Direction[0]->isChecked()) {
            ReadTTLPort(slot, 0, &value);
            for (int bit = 0; bit < 8; ++bit) Box(InputBoxNumber(bit, width))->setChecked((value >> bit & 1) != 0);
        }
        // Cleared of the PA reading, whose bits would otherwise be mixed into the PB output below.
        value = 0;
        if (Direction[1]->isChecked()) {
            // PB's output row runs from box 45 for bit 7 to box 52 for bit 0: boxes 45 and 52
            // checked give 0x81.
            for (int bit = 0; bit < 8; ++bit)
                if (Box(52 - bit)->isChecked()) value |= 1u << bit;
            WriteTTLPort(slot, 1, value);
        } else {
            ReadTTLPort(slot, 1, &value);
        }
    }
    busy = false;
}
