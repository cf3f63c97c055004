#pragma once
// The TTL ports PA..PD: a row of eight input and eight output boxes per port, the direction
// boxes of the "TTL" settings tab, and the 100 ms tick that shows PA and drives PB during a run.

#include <QObject>
#include <array>
#include <cstdint>

class QCheckBox;
class QTimer;
class QWidget;
struct TWindowContext;
class TRunState;

// Number (1..32) of the input box of TTL bit `bit` with ports `width` bits wide; the output
// box is 36 more. The leftmost box of a row is the port's most significant bit.
int InputBoxNumber(int bit, int width);

class TTTLPanel : public QObject {
    Q_OBJECT
public:
    // The direction boxes go on `directionParent` (the "TTL" settings tab).
    TTTLPanel(TWindowContext& context, TRunState& runState, QWidget* parent, QWidget* directionParent);

    void UpdateTTLPanel(int32_t count);
    // Every input, output and direction box disabled.
    void DisableAll();
    // The direction box of port 0..3 (PA..PD); its click handler runs when the state changes.
    void SetDirectionBox(int port, bool output);
    // The boxes of a new card: PA and PB outputs on a PELDRIX card, else inputs; PC and PD inputs.
    void ShowPortDirections(bool peldrix);
    void chkPADirectionOutputClick();
    void tmrTTLTimer();

    // CheckBox1..CheckBox68 by number (37..68 are the outputs; 33..36 do not exist).
    QCheckBox* Box(int number) const;
    std::array<QCheckBox*, 4> Direction{};  // chkPADirectionOutput .. chkPDDirectionOutput
    QTimer* tmrTTL;  // the run state's

private:
    int PortWidth() const;
    TWindowContext& context_;
    TRunState& runState_;
    std::array<QCheckBox*, 68> boxes_{};
};
