#include <gtest/gtest.h>

#include "acquisition/acquisition_slot.h"
#include "acquisition/converter_family.h"
#include "card/board.h"
#include "card/card_identity.h"
#include "card/card_types.h"
#include "level1/level1.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using card::TConverterFamily;

class ConverterFamily : public SimFixture {};

// The family column, and the board flags it gives (what TBoardInfo reports) read back as the
// same family.
TEST_F(ConverterFamily, EachCardTypeHasItsFamilyAndTheBoardFlagsAgree) {
    using enum TConverterFamily;
    const std::pair<int32_t, TConverterFamily> cases[] = {
        {1, Multiplexed16},  {2, Multiplexed16},  {3, Multiplexed16},    {10, Multiplexed16},
        {6, GroupedGain16},  {7, GroupedGain16},  {8, GroupedGain16},    {12, GroupedGain16},
        {13, GroupedGain16}, {14, GroupedGain16}, {16, DualConverter16}, {17, DualConverter16},
        {15, Pcm24Bit},      {4, None},           {5, None},             {9, None},
        {0, None},           {11, None},          {18, None}};
    card::TBoard& board = *card::BoardAt(3);
    for (const auto& [type, family] : cases) {
        EXPECT_EQ(card::CardTypeRowOf(type).Converter, family) << "type " << type;
        board = card::TBoard{};
        board.CardType = type;
        ASSERT_EQ(card::DeriveCardFlags(3), ORBENTIX_OK);
        EXPECT_EQ(card::ConverterFamilyOf(board), family) << "type " << type;
    }
}

// The host's rules against the simulated card's own: the rate the host reports is the one the
// card's stream runs at, for each family and across its rate bands; and a frame carries the
// A/D words the family makes of the list.
TEST_F(ConverterFamily, EffectiveRateIsTheRateTheCardStreamsAt) {
    UseTemporarySettings();
    OpenCards({1, 6, 15, 17});
    const struct {
        int32_t slot;
        std::vector<int32_t> channels;
        std::vector<double> rates;
        int32_t adWords;  // per frame
    } cases[] = {
        {0, {0, 1, 9}, {1000, 33333.3, 83333}, 3},     // one converter shared by three channels
        {1, {0, 7}, {1000, 99999, 100000, 226000}, 2},  // the gain groups' fast bit from 100 kHz
        {2, {0}, {8000, 54000, 54001, 108001, 216000}, 4},  // one converter: both its channels
        {2, {0, 3}, {48000}, 8},
        {3, {0, 8, 9}, {1000, 250000, 666666}, 3},
    };
    for (const auto& c : cases) {
        const acquisition::TAcquisitionSlot& acq = *acquisition::AcquisitionAt(c.slot);
        for (const double rate : c.rates) {
            ASSERT_EQ(ClearAcquisition(c.slot), ORBENTIX_DONE);
            for (const int32_t channel : c.channels) ASSERT_EQ(AddScanChannel(c.slot, channel, 0, 1), ORBENTIX_OK);
            ASSERT_GT(SetSampleRate(c.slot, rate), 0) << c.slot << " " << rate;
            ASSERT_EQ(PrepareAcquisition(c.slot), ORBENTIX_OK);
            ASSERT_EQ(StartAcquisition(c.slot), ORBENTIX_OK);
            double effective = 0;
            ASSERT_EQ(GetEffectiveSampleRate(c.slot, &effective), ORBENTIX_OK);
            EXPECT_DOUBLE_EQ(effective, sim->Card(c.slot).StreamRate()) << c.slot << " " << rate;
            EXPECT_EQ(acq.FrameWords, c.adWords) << c.slot << " " << rate;
            ASSERT_EQ(StopAcquisition(c.slot), ORBENTIX_DONE);
        }
    }
}

}  // namespace
}  // namespace orbentix::testing
