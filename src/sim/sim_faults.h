#pragma once
// Faults put into the simulated cards from outside the program, so that a self-test can be
// shown to catch each of them. The text is a list of items separated by commas (blanks around
// an item do not count), each [CARD/]NAME[=VALUE]; CARD is the card's place in the card list
// (from 0), without it the fault is on every card, and a card the list does not have is no
// error (the list may change on the next start):
//
//   ttl-stuck=LINE:LEVEL     the wire between PA line LINE and PB line LINE (0..7) is stuck at
//                            LEVEL (0 or 1) whatever drives it (sim/ttl_ports.h)
//   ao-offset=CHANNEL:VOLTS  D/A output CHANNEL (0..15) arrives at its wired input VOLTS off
//                            (a decimal, |VOLTS| <= 20; sim/analog_inputs.h)
//   uart-dead                the UART's transmit line no longer reaches its receive line
//   stream-drop=N            the driver's stream buffer loses every N-th frame of the card's
//                            stream, counted as dropped as an overflow is (N >= 1)
//   unplug-after=N           the card is pulled at the N-th request the host makes to it (N >= 1)
//
// A later item replaces an earlier one for the same card and line or channel.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbentix::sim {

enum class SimFaultKind { TtlStuck, AoOffset, UartDead, StreamDrop, UnplugAfter };

struct SimFault {
    int card = -1;  // -1: every card
    SimFaultKind kind = SimFaultKind::UartDead;
    uint32_t number = 0;  // the line, the channel, or N
    double value = 0.0;   // the level or the volts
    bool operator==(const SimFault&) const = default;
};

// What one card suffers, all items folded.
struct CardFaults {
    uint8_t ttlStuckLines = 0;   // bit i: the wire of line i is stuck
    uint8_t ttlStuckLevels = 0;  // bit i: at 1
    std::array<double, 16> aoOffsets{};  // volts per D/A output
    bool uartDead = false;
    uint32_t streamDropEvery = 0;  // 0: no frame lost
    uint32_t unplugAfter = 0;      // 0: never pulled
    bool operator==(const CardFaults&) const = default;
};

// The faults of a list; nothing when it is good, else what is wrong with which item and how
// the items are written.
std::optional<std::string> ParseSimFaults(std::string_view text, std::vector<SimFault>& faults);
CardFaults FaultsOfCard(const std::vector<SimFault>& faults, int card);

}  // namespace orbentix::sim
