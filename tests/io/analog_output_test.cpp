#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "card/board.h"
#include "card/register_map.h"
#include "protocol/driver_requests.h"
#include "level1/level1.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using namespace card;

constexpr double Lsb = 10.0 / 32767;  // volts per step of a 16-bit D/A code

// What the card's D/A outputs give for a code, on every card: 32767 is 0 V.
double Volts16(double code) { return 10.0 * (code - 32767) / 32767; }

class AnalogOutput : public SimFixture {
protected:
    // One card per type, slot i = card i, opened and identified.
    void Cards(const std::vector<int>& types) {
        Plug(types);
        for (int32_t slot = 0; slot < static_cast<int32_t>(types.size()); ++slot) ASSERT_EQ(OpenCard(slot), ORBENTIX_DONE);
        sim->ClearTranscript();
    }

    // Lock requests and register exchanges in order: "lock", "R60", "W61=22" (hex), "unlock";
    // a failed request ends in "!".
    std::vector<std::string> Dialogue() const {
        std::vector<std::string> steps;
        for (const auto& e : sim->Transcript()) {
            if (e.kind != sim::TranscriptEntry::Kind::Control) continue;
            std::string step;
            if (e.code == protocol::request::TransferLock) step = e.input == Bytes{0, 0, 0, 0x80} ? "lock" : "unlock";
            if (e.code == protocol::request::BulkWrite && !e.output.empty() && e.output[0] == 0x20)
                step = "R" + std::to_string(e.output[1]);
            if (e.code == protocol::request::BulkWrite && !e.output.empty() && e.output[0] == 0x25) {
                char value[16];
                std::snprintf(value, sizeof value, "=%X", WrittenValue(e.output, sim->Card(e.device).Protocol()));
                step = "W" + std::to_string(e.output[1]) + value;
            }
            if (!step.empty()) steps.push_back(step + (e.ok ? "" : "!"));
        }
        return steps;
    }

    static uint32_t WrittenValue(const Bytes& frame, int protocol) {
        if (protocol == 2) return uint32_t{frame[3]} << 8 | frame[4] | uint32_t{frame[5]} << 24 | uint32_t{frame[6]} << 16;
        uint32_t value = 0;
        for (std::size_t i = 3; i < frame.size(); ++i) value |= uint32_t{frame[i]} << (8 * (i - 3));
        return value;
    }

    double Out(int device, int output) { return sim->Card(device).Inputs().DacOutput(output); }
};

using Steps = std::vector<std::string>;

TEST_F(AnalogOutput, CommandWordPerConverterChip) {
    Cards({12, 17, 1, 4, 1});  // AD5764, BB8734, BB7734, BB8718, and a card given other chip kinds
    const struct {
        int32_t slot;
        int dacKind;  // -1: as identified
        int32_t channel;
        uint32_t value;
        Steps steps;
    } cases[] = {
        {0, -1, 5, 0x12345, {"lock", "W33=112345", "unlock"}},
        {0, -1, 2, 0x7FFF0001, {"lock", "W32=120001", "unlock"}},  // only the low 16 bits travel
        {1, -1, 3, 0, {"lock", "W32=70000", "unlock"}},
        {2, -1, 2, 0xFFFF, {"lock", "W32=80FFFF", "unlock"}},
        {3, -1, 6, 0xABCD, {"lock", "W33=AABCD", "unlock"}},
        {4, 5, 1, 0x1234, {"lock", "W32=401234", "unlock"}},  // PCM1798 without the 24-bit flag
        {4, 9, 7, 0xBCDE, {"lock", "W33=C0BCDE", "unlock"}},  // a kind nobody knows
    };
    for (const auto& c : cases) {
        if (c.dacKind >= 0) BoardAt(c.slot)->Descriptor.DacKind = static_cast<uint8_t>(c.dacKind);
        sim->ClearTranscript();
        EXPECT_EQ(SetAnalogOutput(c.slot, c.channel, c.value), ORBENTIX_OK) << c.slot << " ch" << c.channel;
        EXPECT_EQ(Dialogue(), c.steps) << c.slot << " ch" << c.channel;
    }
    // The frames themselves: protocol 2 sends the low half first, each half high byte first;
    // protocol 0 sends DAC0_3 as three bytes, low byte first.
    sim->ClearTranscript();
    SetAnalogOutput(0, 5, 0x12345);
    EXPECT_EQ(sim->CommandFrames(), (std::vector<Bytes>{{0x25, 33, 2, 0x23, 0x45, 0x00, 0x11}}));
    sim->ClearTranscript();
    SetAnalogOutput(2, 2, 0xFFFF);
    EXPECT_EQ(sim->CommandFrames(), (std::vector<Bytes>{{0x25, 32, 3, 0xFF, 0xFF, 0x80}}));
}

TEST_F(AnalogOutput, TwentyFourBitCardWritesItsSetUpThenTheCrossedRegister) {
    Cards({15, 15});
    sim->Card(0).SetRegister(PCM1798, 0x0100);  // a mode bit the read-modify-write must keep
    BoardAt(0)->Pcm4220Adc1Setting = 0x1234;

    EXPECT_EQ(SetAnalogOutput(0, 1, 0x01234567), ORBENTIX_OK);
    EXPECT_EQ(Dialogue(), (Steps{"lock", "W61=22", "R60", "W60=8104", "W32=234567", "unlock"}));
    EXPECT_EQ(BoardAt(0)->Pcm4220Adc1Setting, 0x22u);
    EXPECT_DOUBLE_EQ(Out(0, 1), Volts16(0x4567));  // bits 16..23 mean nothing to the outputs

    // Bit 2 now reads set: the mode register is left alone. Output 0 sits behind DAC4_7.
    sim->ClearTranscript();
    EXPECT_EQ(SetAnalogOutput(0, 0, 0xFFFFFE), ORBENTIX_OK);
    EXPECT_EQ(Dialogue(), (Steps{"lock", "W61=22", "R60", "W33=FFFFFE", "unlock"}));
    EXPECT_DOUBLE_EQ(Out(0, 0), 10.0);

    // The card has two outputs: channel 2 still writes the set-up, no data, and reports -99.
    sim->ClearTranscript();
    EXPECT_EQ(SetAnalogOutput(1, 2, 0x123456), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(Dialogue(), (Steps{"lock", "W61=22", "R60", "W60=8004", "unlock"}));
    EXPECT_EQ(BoardAt(1)->Pcm4220Adc1Setting, 0x22u);

    // A failed set-up write does not count: only the data write decides.
    sim->ClearTranscript();
    sim->FailRequest(protocol::request::BulkWrite, platform::error::Busy);
    EXPECT_EQ(SetAnalogOutput(1, 0, 0x7FFFFF), ORBENTIX_OK);
    EXPECT_EQ(Dialogue(), (Steps{"lock", "W61=22!", "R60", "W33=7FFFFF", "unlock"}));
}

TEST_F(AnalogOutput, RefusedLockSendsNothingAndAnyOtherAnswerGrants) {
    Cards({12, 15});
    BoardAt(1)->Pcm4220Adc1Setting = 0x1234;
    sim->SetTransferLockAnswer(1);
    for (int32_t slot : {0, 1}) {
        sim->ClearTranscript();
        EXPECT_EQ(SetAnalogOutput(slot, 0, 40000), ORBENTIX_ERR_TRANSFER) << slot;
        const auto locks = Requests(protocol::request::TransferLock);
        ASSERT_EQ(locks.size(), 1u) << "no release after a refusal";
        EXPECT_EQ(locks[0].input, (Bytes{0, 0, 0, 0x80}));
        EXPECT_TRUE(sim->CommandFrames().empty());
    }
    EXPECT_EQ(BoardAt(1)->Pcm4220Adc1Setting, 0x1234u);

    sim->SetTransferLockAnswer(2);
    sim->ClearTranscript();
    EXPECT_EQ(SetAnalogOutput(0, 0, 40000), ORBENTIX_OK);
    EXPECT_EQ(Dialogue(), (Steps{"lock", "W32=109C40", "unlock"}));

    EXPECT_EQ(SetAnalogOutput(5, 0, 0), ORBENTIX_ERR_NOT_OPEN);  // never opened: nothing at all
}

TEST_F(AnalogOutput, FailedWriteAndChannelsWithoutRegisterStillReleaseTheLock) {
    Cards({12, 15});
    sim->FailRequest(protocol::request::BulkWrite, platform::error::Busy);
    EXPECT_EQ(SetAnalogOutput(0, 1, 100), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(Dialogue(), (Steps{"lock", "W32=110064!", "unlock"}));
    EXPECT_TRUE(IsCardOpen(0));

    // Channels beyond the four D/A register groups would reach unrelated registers: refused
    // before the lock is taken, on the 24-bit card too.
    for (int32_t slot : {0, 1})
        for (int32_t channel : {-1, -5, 16, 352}) {
            sim->ClearTranscript();
            EXPECT_EQ(SetAnalogOutput(slot, channel, 100), ORBENTIX_ERR_ARGUMENT) << channel;
            EXPECT_EQ(RequestCount(), 0u) << channel;
        }
}

TEST_F(AnalogOutput, CardDecodesCodesTrimsAndControlWords) {
    Cards({12, 17, 4, 1, 5});
    const double half = Volts16(49151);

    // AD5764: code, then the gain and offset words of the trim panel (channel 2, both -1).
    ASSERT_EQ(SetAnalogOutput(0, 2, 49151), ORBENTIX_OK);
    EXPECT_DOUBLE_EQ(Out(0, 2), half);
    SetRegister(0, DAC0_3, 0x22003F);
    EXPECT_DOUBLE_EQ(Out(0, 2), half * (1 - 1.0 / 65536));
    SetRegister(0, DAC0_3, 0x2A00FF);
    EXPECT_DOUBLE_EQ(Out(0, 2), half * (1 - 1.0 / 65536) - Lsb / 8);
    EXPECT_EQ(Out(0, 1), 0.0);

    // BB8734: offset -256 and gain +127 on channel 1.
    SetAnalogOutput(1, 1, 0);
    SetRegister(1, DAC0_3, 0x090100);
    SetRegister(1, DAC0_3, 0x0D007F);
    const double trimmed = -10.0 * (1 + 127.0 / 65536) - 32 * Lsb;
    EXPECT_DOUBLE_EQ(Out(1, 1), trimmed);
    // Control word: GAIN-0 clear halves output 0's span, PD-A silences outputs 0 and 1 only,
    // RST puts every code back to 0 V (the trims stay).
    SetAnalogOutput(1, 0, 49151);
    SetAnalogOutput(1, 2, 0);
    SetRegister(1, DAC0_3, 0x0038);
    EXPECT_DOUBLE_EQ(Out(1, 0), half / 2);
    EXPECT_DOUBLE_EQ(Out(1, 1), trimmed);
    SetRegister(1, DAC0_3, 0x103C);
    EXPECT_EQ(Out(1, 0), 0.0);
    EXPECT_EQ(Out(1, 1), 0.0);
    EXPECT_DOUBLE_EQ(Out(1, 2), -10.0);
    SetRegister(1, DAC0_3, 0x003C);
    EXPECT_DOUBLE_EQ(Out(1, 0), half);
    SetRegister(1, DAC0_3, 0x203C);
    EXPECT_EQ(Out(1, 0), 0.0);
    EXPECT_DOUBLE_EQ(Out(1, 1), -32 * Lsb);
    EXPECT_EQ(Out(1, 2), 0.0);

    // BB8718: gain 127 on channel 3; the panel's offset word carries the code register's
    // select bits and so sets the code. DAC4_7 drives the second chip.
    SetAnalogOutput(2, 3, 65534);
    SetRegister(2, DAC0_3, 0x1B007F);
    EXPECT_DOUBLE_EQ(Out(2, 3), 10.0 * (1 + 127.0 / 524288));
    SetRegister(2, DAC0_3, 0x0B00FF);
    EXPECT_DOUBLE_EQ(Out(2, 3), Volts16(255) * (1 + 127.0 / 524288));
    SetAnalogOutput(2, 6, 0);
    EXPECT_DOUBLE_EQ(Out(2, 6), -10.0);

    // BB7734: the channel sits in bits 22..23; bits 16..21 mean nothing.
    SetAnalogOutput(3, 2, 0xFFFF);
    EXPECT_DOUBLE_EQ(Out(3, 2), Volts16(0xFFFF));
    SetRegister(3, DAC0_3, 0x3F8000);
    EXPECT_DOUBLE_EQ(Out(3, 0), Volts16(0x8000));

    // The 16-output card has a third and a fourth chip.
    ASSERT_EQ(SetAnalogOutput(4, 9, 0), ORBENTIX_OK);
    EXPECT_DOUBLE_EQ(Out(4, 9), -10.0);

    // Power-up: every output back at 0 V, trims and control words at their defaults.
    for (int device = 0; device < 5; ++device) {
        sim->Card(device).PowerCycle();
        for (int k = 0; k < 16; ++k) EXPECT_EQ(Out(device, k), 0.0) << device << " output " << k;
    }
    SetAnalogOutput(1, 0, 49151);
    EXPECT_DOUBLE_EQ(Out(1, 0), half);
}

TEST_F(AnalogOutput, TwentyFourBitOutputsWaitForTheirEnableBit) {
    Cards({15});
    ASSERT_EQ(WriteRegister(0, DAC4_7, 0x12C000), ORBENTIX_OK);
    EXPECT_EQ(Out(0, 0), 0.0);  // the code is kept while the outputs are disabled
    ASSERT_EQ(SetAnalogOutput(0, 1, 0x4000), ORBENTIX_OK);
    EXPECT_DOUBLE_EQ(Out(0, 0), Volts16(0xC000));
    EXPECT_DOUBLE_EQ(Out(0, 1), Volts16(0x4000));
}

TEST_F(AnalogOutput, ValueSetComesBackOnTheMatchingInput) {
    const struct {
        int type;
        int32_t gain;      // the gain code of the input's plain span
        double adZero;     // A/D code at 0 V
        double adSpan;     // codes from 0 V to full scale
        double fullScale;  // A/D input range, volts; 0: the card has no inputs
    } families[] = {
        {6, 0, 32768, 32768, 10.0},      // AD5764
        {1, 0, 32768, 32768, 10.0},      // BB7734
        {17, 1, 32768, 32768, 10.24},    // BB8734 beside the dual converters
        {15, 0, 0, 0x800000, 10.0},      // PCM1798 on the 24-bit card, two's complement inputs
        {4, 0, 0, 0, 0.0},               // BB8718 on a card without inputs
    };
    for (const auto& f : families) {
        Cards({f.type});
        for (int32_t output : {0, 1})
            for (double volts : {-5.0, 0.0, 7.5}) {
                // The codes the main window sends: 32767 is 0 V, 3276.7 steps a volt.
                const auto code = static_cast<uint32_t>(std::lround(volts * 3276.7) + 32767);
                ASSERT_EQ(SetAnalogOutput(0, output, code), ORBENTIX_OK) << f.type;
                EXPECT_NEAR(Out(0, output), volts, Lsb) << f.type << " output " << output << " " << volts;
                if (f.fullScale == 0.0) continue;
                // Within one step of the input; the D/A's own step shows on the 24-bit inputs.
                const double expected = f.adZero + Volts16(code) / f.fullScale * f.adSpan;
                uint32_t read = ReadAnalogValue(0, static_cast<uint32_t>(output), f.gain, 1);
                if (f.type == 15) read = (read ^ 0x800000) - 0x800000;  // sign of the 24-bit code
                EXPECT_NEAR(static_cast<double>(static_cast<int32_t>(read)), expected, 1.0)
                    << f.type << " output " << output << " " << volts;
            }
    }
}

}  // namespace
}  // namespace orbentix::testing
