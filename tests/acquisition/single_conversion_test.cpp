/*
 * Checks single A/D conversions from the channel word up to the returned code, on simulated cards
 * of several types. Cards plugs, opens and identifies them, a test sets input voltages, Convert
 * runs one conversion, and Dialogue turns the recorded driver requests into a short list of
 * register accesses. The transcript accumulates, so it is cleared before each conversion whose
 * dialogue or first command is compared.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "acquisition/acquisition_slot.h"
#include "card/board.h"
#include "card/register_map.h"
#include "protocol/driver_requests.h"
#include "level1/level1.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using namespace card;

class SingleConversion : public SimFixture {
protected:
    // Opens and identifies one card per type, slot by slot.
    void Cards(const std::vector<int>& types) {
        Plug(types);
        for (int32_t slot = 0; slot < static_cast<int32_t>(types.size()); ++slot) {
            ASSERT_EQ(OpenSlot(slot), 0);
            TCardDescriptor d;
            GetCardInfo(slot, &d);
        }
        // Opening and identifying talk to the card as well; without this their requests would
        // stand in front of the conversion's.
        sim->ClearTranscript();
    }
    // Register exchanges of the last conversion: "W27=..", "R27", ...
    std::vector<std::string> Dialogue() {
        std::vector<std::string> steps;
        for (const auto& e : sim->Transcript()) {
            if (e.kind != sim::TranscriptEntry::Kind::Control) continue;
            // The lock request carries 0x80000000, low byte first; any other input counts as the
            // release.
            if (e.code == protocol::request::TransferLock)
                steps.push_back(e.input == Bytes{0, 0, 0, 0x80} ? "lock" : "unlock");
            if (e.code != protocol::request::BulkWrite || e.output.empty()) continue;
            // The first output byte is the command, 0x20 to read and 0x25 to write, the second the
            // register number. The data of a read comes back by a separate request, which is not
            // listed.
            if (e.output[0] == 0x20) steps.push_back("R" + std::to_string(e.output[1]));
            if (e.output[0] == 0x25) steps.push_back("W" + std::to_string(e.output[1]));
        }
        return steps;
    }
    uint32_t Convert(int32_t slot, uint32_t channel, int32_t gain = 0, int32_t mode = 0) {
        // A recognisable start value, so a conversion that reports success without storing a
        // result does not pass as a plausible code.
        uint32_t value = 0xDEAD;
        EXPECT_EQ(ConvertAnalogSingle(slot, channel, gain, 1, 0, mode, &value), ORBENTIX_OK);
        return value;
    }
};

TEST_F(SingleConversion, ChannelWordsInTheThreeCodings) {
    Cards({1, 3, 6, 17});  // default coding (16 and 8 channels), grouped gain, converter kind 4
    const struct {
        int32_t slot;
        uint32_t channel;
        int32_t gain, mode;
        int32_t status;
        uint32_t word;
    } cases[] = {
        {0, 9, 2, 0, ORBENTIX_OK, 0x51},             {0, 0, 0, 0, ORBENTIX_OK, 0x08},
        {0, 3, 7, 0, ORBENTIX_OK, 0x6B},             {0, 5, 0, 1, ORBENTIX_OK, 0x1D},
        {0, 9, 0, 1, ORBENTIX_ERR_NOT_POSSIBLE, 0},  {0, 16, 0, 0, ORBENTIX_OK, 0x10},
        {0, 17, 0, 0, ORBENTIX_ERR_NOT_POSSIBLE, 0}, {1, 2, 0, 1, ORBENTIX_ERR_NOT_POSSIBLE, 0},
        {1, 8, 1, 0, ORBENTIX_OK, 0x30},             {2, 5, 3, 0, ORBENTIX_OK, 0x05},
        {2, 5, 0, 1, ORBENTIX_OK, 0x15},             {2, 7, 0, 1, ORBENTIX_ERR_NOT_POSSIBLE, 0},
        {2, 12, 0, 0, ORBENTIX_OK, 0x0C},            {2, 13, 0, 0, ORBENTIX_ERR_NOT_POSSIBLE, 0},
        {3, 3, 1, 0, ORBENTIX_OK, 0x1B8CF},          {3, 3, 1, 1, ORBENTIX_OK, 0x1B0CF},
        {3, 3, 1, 2, ORBENTIX_OK, 0x1BCCF},          {3, 12, 0, 5, ORBENTIX_OK, 0x2C84F},
        {3, 16, 0, 0, ORBENTIX_OK, 0x0884F},
    };
    for (const auto& c : cases) {
        // Starts non-zero, so the refused rows prove that the builder stores 0 and does not merely
        // leave the word alone.
        uint32_t word = 0xFFFF;
        EXPECT_EQ(BuildChannelWord(c.slot, c.channel, c.gain, 0, 0, c.mode, &word), c.status)
            << c.slot << " ch" << c.channel << " mode" << c.mode;
        EXPECT_EQ(word, c.word) << std::hex << c.slot << " ch" << c.channel << " mode" << c.mode;
    }
    uint32_t word = 1;
    EXPECT_EQ(BuildChannelWord(5, 0, 0, 0, 0, 0, &word), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(word, 0u);
}

TEST_F(SingleConversion, DialogueAndCodesOnEveryProtocolAndCoding) {
    Cards({1, 6, 17, 15});  // protocol 0, 1 (grouped gain), 2 with status, 2 without (24 bit)
    const struct {
        int32_t slot;
        uint32_t channel;
        double volts;
        uint32_t code;
        std::vector<std::string> dialogue;
    } cases[] = {
        {0, 2, 5.0, 49152, {"lock", "W27", "W28", "R27", "R28", "unlock"}},
        {0, 9, -10.0, 0, {"lock", "W27", "W28", "R27", "R28", "unlock"}},
        {1, 4, -2.5, 24576, {"lock", "W27", "W28", "R27", "R28", "unlock"}},
        {2, 3, 10.24, 49152, {"lock", "W27", "W28", "R33", "R27", "unlock"}},  // gain 0: +-20.48 V
        {2, 11, 25.0, 65535, {"lock", "W27", "W28", "R33", "R27", "unlock"}},
        {3, 1, 5.0, 0x400000, {"lock", "W27", "W28", "R27", "unlock"}},  // two's complement
        {3, 2, -12.0, 0x800000, {"lock", "W27", "W28", "R27", "unlock"}},
        {3, 3, 12.0, 0x7FFFFF, {"lock", "W27", "W28", "R27", "unlock"}},
    };
    for (const auto& c : cases) {
        sim->Card(c.slot).Inputs().SetInputVoltage(static_cast<int>(c.channel), c.volts);
        // Cleared in each round, so that Dialogue holds this conversion alone.
        sim->ClearTranscript();
        EXPECT_EQ(Convert(c.slot, c.channel), c.code) << c.slot << " ch" << c.channel;
        EXPECT_EQ(Dialogue(), c.dialogue) << c.slot;
    }
    // The channel selected on the grouped-gain card is the number, on the others the word.
    sim->ClearTranscript();
    Convert(1, 4);
    EXPECT_EQ(sim->CommandFrames().at(0), (Bytes{0x25, 27, 1, 4}));
    sim->ClearTranscript();
    Convert(0, 2);
    EXPECT_EQ(sim->CommandFrames().at(0), (Bytes{0x25, 27, 1, 0x0A}));
}

TEST_F(SingleConversion, ProtocolZeroAssemblesLowAndHighByte) {
    Cards({1});
    // The inverse of the conversion, with 3276.8 codes per volt over +-10 V. The two bytes of
    // 0x1234 differ, so swapping them would be noticed.
    sim->Card(0).Inputs().SetInputVoltage(0, (0x1234 - 32768) / 3276.8);
    EXPECT_EQ(Convert(0, 0), 0x1234u);
    sim->Card(0).Inputs().SetInputVoltage(1, 1.0);
    // 1 V amplified four times: 32768 + 4 x 3276.8 = 45875.2, cut to 45875.
    EXPECT_EQ(Convert(0, 1, 2), 45875u);  // gain 2 amplifies four times
}

TEST_F(SingleConversion, DualConverterGainCodeOneIsThePlainSpan) {
    // Gain code g amplifies 2^(g - 1): +-20.48 V at 0, +-10.24 V at 1, +-5.12 V at 2, ...
    // D/A 0 drives input 0; its step (0.3 mV) may move a result by one code.
    Cards({17});
    const struct {
        uint32_t daCode;  // 16384: -5.0 V, 40959: +2.5 V
        int32_t gain;
        double code;
    } cases[] = {
        {16384, 1, 32768 - 5.0 / 10.24 * 32768},  // 16768
        {16384, 0, 24768}, {16384, 2, 768},
        {16384, 3, 0},  // beyond -2.56 V
        {40959, 3, 64768}, {40959, 4, 65535},
    };
    // For -5 V the span of gain 0 gives 32768 - 8000 = 24768 and that of gain 2 gives 32768 -
    // 32000 = 768. At +2.5 V gain 3 still fits with 64768, while gain 4, +-1.28 V, ends at 65535.
    for (const auto& c : cases) {
        ASSERT_EQ(SetAnalogOutput(0, 0, c.daCode), ORBENTIX_OK);
        EXPECT_NEAR(static_cast<double>(Convert(0, 0, c.gain)), c.code, 1.0) << c.daCode << " gain " << c.gain;
    }
}

TEST_F(SingleConversion, StatusIsPolledOnlyOnNewerFpgas) {
    Cards({17, 15});
    // One busy answer means the status register 33 is read twice before the result is fetched. The
    // second card is set just as busy, but its dialogue has no status read at all.
    sim->Card(0).SetConversionBusyReads(1);
    Convert(0, 0);
    EXPECT_EQ(Dialogue(), (std::vector<std::string>{"lock", "W27", "W28", "R33", "R33", "R27", "unlock"}));
    sim->ClearTranscript();
    sim->Card(1).SetConversionBusyReads(1);
    Convert(1, 0);
    EXPECT_EQ(Dialogue(), (std::vector<std::string>{"lock", "W27", "W28", "R27", "unlock"}));
}

TEST_F(SingleConversion, GroupGainFollowsTheChannelsOfItsGroup) {
    Cards({6});
    auto& gains = acquisition::AcquisitionAt(0)->ChannelGain;
    // Only channel 4 asks for gain, yet channel 2 is converted: they share the group of channels 0
    // to 5, so the group's gain is switched on and channel 2's own entry becomes 1.
    gains[4] = 3;
    Convert(0, 2);
    EXPECT_EQ(gains[2], 1);
    EXPECT_EQ(sim->Card(0).Register(AD_GAIN_GROUPS), 1u);
    // Register 63 is read first and written back only if the group's bit has to change. The second
    // conversion finds it set and leaves out W63.
    EXPECT_EQ(Dialogue(), (std::vector<std::string>{"lock", "W27", "R63", "W63", "W28", "R27", "R28", "unlock"}));
    sim->ClearTranscript();
    Convert(0, 2);
    EXPECT_EQ(Dialogue(), (std::vector<std::string>{"lock", "W27", "R63", "W28", "R27", "R28", "unlock"}));
    sim->ClearTranscript();
    Convert(0, 7);  // channels 6..11 all at gain 0: the register stays as it is
    EXPECT_EQ(Dialogue(), (std::vector<std::string>{"lock", "W27", "W28", "R27", "R28", "unlock"}));
    // The switched group converts with twice the gain.
    sim->Card(0).Inputs().SetInputVoltage(3, 2.5);
    // 2.5 V doubled is 5 V, half of the positive span.
    EXPECT_EQ(Convert(0, 3), 32768u + 16384u);
}

TEST_F(SingleConversion, ArgumentChecksAndRefusedWords) {
    Cards({15, 3});
    uint32_t value = 7;
    sim->ClearTranscript();
    EXPECT_EQ(ConvertAnalogSingle(0, 16, 0, 0, 0, 0, &value), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(ConvertAnalogSingle(0, 1, 0, 2, 0, 0, &value), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(ConvertAnalogSingle(0, 1, 0, -1, 0, 0, &value), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(ConvertAnalogSingle(4, 1, 0, 0, 0, 0, &value), ORBENTIX_ERR_NOT_OPEN);
    // All four calls are turned down before any driver request is made, and the caller's value
    // keeps its 7.
    EXPECT_EQ(RequestCount(), 0u);
    EXPECT_EQ(value, 7u);

    // Ranges 0 and 1 convert alike.
    sim->Card(0).Inputs().SetInputVoltage(1, 3.0);
    EXPECT_EQ(ReadAnalogValueEx(0, 1, 0, 0, 0, 0), ReadAnalogValueEx(0, 1, 0, 1, 0, 0));
    // Channel 15 on the 4-channel card: the builder refuses, the card converts with word 0.
    sim->Card(0).Inputs().SetInputVoltage(0, -5.0);
    sim->ClearTranscript();
    // Only input 0 is at -5 V, so this code also shows that word 0 selects channel 0, not the
    // channel asked for.
    EXPECT_EQ(Convert(0, 15), 0xC00000u);  // -5 V in two's complement
    EXPECT_EQ(sim->CommandFrames().at(0), (Bytes{0x25, 27, 1, 0, 0, 0, 0}));
    // A differential request the 8-channel card cannot serve still converts (word 0).
    sim->Card(1).Inputs().SetInputVoltage(0, 0.0);
    EXPECT_EQ(Convert(1, 0, 0, 1), 32768u);
}

TEST_F(SingleConversion, FailedAccessEndsTheDialogueAndReleasesTheLock) {
    Cards({1});
    // Fails the fetch that follows the read command for register 27. R28 is therefore not tried,
    // but the lock is still released, and the output value stays untouched.
    sim->FailRequest(protocol::request::BulkRead, platform::error::Busy);
    uint32_t value = 5;
    EXPECT_EQ(ConvertAnalogSingle(0, 0, 0, 0, 0, 0, &value), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(Dialogue(), (std::vector<std::string>{"lock", "W27", "W28", "R27", "unlock"}));
    sim->FailRequest(protocol::request::BulkWrite, platform::error::Busy);
    // This call has no status to return, so a failure looks the same as a code of 0.
    EXPECT_EQ(ReadAnalogValue(0, 0, 0, 1), 0u);
}

TEST_F(SingleConversion, DifferentialAcquisitionMakesSingleValuesDifferential) {
    Cards({1});
    acquisition::AcquisitionAt(0)->DifferentialInputs = true;
    ReadAnalogValue(0, 3, 0, 1);
    // Channel 3 is coded as 0x18 + 3 = 0x1B, where a single-ended conversion would send 0x0B. The
    // flag comes from the slot's acquisition settings, not from an argument of the call.
    EXPECT_EQ(sim->CommandFrames().at(0), (Bytes{0x25, 27, 1, 0x1B}));
}

}  // namespace
}  // namespace orbentix::testing
