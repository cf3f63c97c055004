// The fault list a user puts into the simulated cards from outside: what it reads, what it
// refuses and how, and what each card ends up with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim_faults.h"

namespace orbentix::sim {
namespace {

using Kind = SimFaultKind;

TEST(SimFaults, GoodListsWithAndWithoutCards) {
    const struct {
        const char* text;
        std::vector<SimFault> faults;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"uart-dead", {{-1, Kind::UartDead, 0, 0.0}}},
        {" 0/ttl-stuck=3:0 ,\tao-offset=1:+0.5 ",
         {{0, Kind::TtlStuck, 3, 0.0}, {-1, Kind::AoOffset, 1, 0.5}}},
        {"ttl-stuck=7:1,15/ao-offset=15:-20,ao-offset=0:20.0,ao-offset=2:-0.25",
         {{-1, Kind::TtlStuck, 7, 1.0}, {15, Kind::AoOffset, 15, -20.0}, {-1, Kind::AoOffset, 0, 20.0},
          {-1, Kind::AoOffset, 2, -0.25}}},
        {"2/stream-drop=1, unplug-after=4294967295",
         {{2, Kind::StreamDrop, 1, 0.0}, {-1, Kind::UnplugAfter, 4294967295u, 0.0}}},
        // A card the list may not have is no error.
        {"99/uart-dead", {{99, Kind::UartDead, 0, 0.0}}},
    };
    for (const auto& c : cases) {
        std::vector<SimFault> faults{{1, Kind::UartDead, 0, 0.0}};  // replaced, not added to
        EXPECT_EQ(ParseSimFaults(c.text, faults), std::nullopt) << c.text;
        EXPECT_EQ(faults, c.faults) << c.text;
    }
}

TEST(SimFaults, BadItemIsNamedWithWhatIsWrongAndTheSyntax) {
    const struct {
        const char* text;
        const char* problem;  // how the problem text begins
    } cases[] = {
        {"fog", "item \"fog\" names no fault"},
        {"UART-DEAD", "item \"UART-DEAD\" names no fault"},
        {"uart-dead=1", "item \"uart-dead=1\" takes no value"},
        {"ttl-stuck", "item \"ttl-stuck\" needs LINE:LEVEL"},
        {"ttl-stuck=3", "item \"ttl-stuck=3\" needs LINE:LEVEL"},
        {"ttl-stuck=8:0", "item \"ttl-stuck=8:0\" names no line 0..7"},
        {"ttl-stuck=-1:0", "item \"ttl-stuck=-1:0\" names no line 0..7"},
        {"ttl-stuck=3:2", "item \"ttl-stuck=3:2\" names no level 0 or 1"},
        {"ttl-stuck=3:", "item \"ttl-stuck=3:\" names no level 0 or 1"},
        {"ao-offset=1", "item \"ao-offset=1\" needs CHANNEL:VOLTS"},
        {"ao-offset=16:1", "item \"ao-offset=16:1\" names no channel 0..15"},
        {"ao-offset=1:20.5", "item \"ao-offset=1:20.5\" names no volts -20..+20"},
        {"ao-offset=1:-20.01", "item \"ao-offset=1:-20.01\" names no volts -20..+20"},
        {"ao-offset=1:1e1", "item \"ao-offset=1:1e1\" names no volts -20..+20"},
        {"ao-offset=1:nan", "item \"ao-offset=1:nan\" names no volts -20..+20"},
        {"ao-offset=1:+-1", "item \"ao-offset=1:+-1\" names no volts -20..+20"},
        {"ao-offset=1:0.5V", "item \"ao-offset=1:0.5V\" names no volts -20..+20"},
        {"stream-drop=0", "item \"stream-drop=0\" needs a whole number N from 1"},
        {"stream-drop", "item \"stream-drop\" needs a whole number N from 1"},
        {"unplug-after=-3", "item \"unplug-after=-3\" needs a whole number N from 1"},
        {"unplug-after=4294967296", "item \"unplug-after=4294967296\" needs a whole number N from 1"},
        {"x/uart-dead", "item \"x/uart-dead\" has no card number before its '/'"},
        {"/uart-dead", "item \"/uart-dead\" has no card number before its '/'"},
        {"0 / uart-dead", "item \"0 / uart-dead\" has no card number before its '/'"},
        // One bad item spoils the list, wherever it stands.
        {"uart-dead, fog", "item \"fog\" names no fault"},
        {"uart-dead,,stream-drop=2", "an item is empty"},
        {"uart-dead,", "an item is empty"},
        {",uart-dead", "an item is empty"},
    };
    for (const auto& c : cases) {
        std::vector<SimFault> faults;
        const auto problem = ParseSimFaults(c.text, faults);
        ASSERT_TRUE(problem.has_value()) << c.text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test and the syntax reminder may follow.
        EXPECT_EQ(problem->rfind(c.problem, 0), 0u) << c.text << ": " << *problem;
        EXPECT_NE(problem->find("; faults are [CARD/]NAME[=VALUE] separated by commas"), std::string::npos) << *problem;
        // Even a good item ahead of the bad one, as in "uart-dead, fog", must leave nothing in the
        // output.
        EXPECT_TRUE(faults.empty()) << c.text;
    }
}

// Items apply in list order, and naming a card gives no precedence. Card 1 first gets 0.5 V on
// output 2, then the common -1 V overwrites it; its own stream-drop=2 wins over the common 5
// because it stands later.
TEST(SimFaults, EachCardGetsItsOwnAndTheCommonOnesLaterItemsWinning) {
    std::vector<SimFault> faults;
    ASSERT_EQ(ParseSimFaults("ttl-stuck=3:1, 1/ttl-stuck=3:0, ttl-stuck=6:1, 1/ao-offset=2:0.5, ao-offset=2:-1, "
                             "0/ao-offset=4:1.25, 1/uart-dead, stream-drop=5, 1/stream-drop=2, 0/unplug-after=7",
                             faults),
              std::nullopt);
    // Line 3 stuck at 1 everywhere but on card 1; the common offset of output 2 came last.
    CardFaults card0{0x48, 0x48, {}, false, 5, 7};
    card0.aoOffsets[2] = -1.0;
    card0.aoOffsets[4] = 1.25;
    CardFaults card1{0x48, 0x40, {}, true, 2, 0};
    card1.aoOffsets[2] = -1.0;
    // No item names card 2, so it shows what the common items give by themselves.
    CardFaults card2{0x48, 0x48, {}, false, 5, 0};
    card2.aoOffsets[2] = -1.0;
    EXPECT_EQ(FaultsOfCard(faults, 0), card0);
    EXPECT_EQ(FaultsOfCard(faults, 1), card1);
    EXPECT_EQ(FaultsOfCard(faults, 2), card2);
}

}  // namespace
}  // namespace orbentix::sim
