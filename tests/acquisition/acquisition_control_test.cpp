/*
 * Runs the acquisition functions against simulated cards and checks the returned status, the
 * description kept for a slot, the card's registers, the log and the order of requests. A slot is
 * a card's position in the OpenCards list. The path through the calls is to add channels, set a
 * rate, prepare, start and stop: Prepare fails without a rate, Start on an A/D card without a
 * successful Prepare, and Stop forgets both but keeps the lists. ForgetTraffic separates the step
 * under test from what led up to it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "acquisition/acquisition_slot.h"
#include "acquisition/measurement_processor.h"
#include "card/board.h"
#include "card/register_map.h"
#include "protocol/driver_requests.h"
#include "level1/level1.h"
#include "platform/settings.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using namespace card;
using acquisition::AcquisitionAt;
using Steps = std::vector<std::string>;

class AcquisitionControl : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        UseTemporarySettings();
    }
    // Card and driver traffic of a slot: register writes "W<reg>=<hex>", reads "R<reg>", and the
    // stream requests by name. The measurement thread's polling is left out.
    Steps Traffic(int device = 0) {
        const bool protocol2 = sim->Card(device).Protocol() == 2;
        Steps steps;
        for (const auto& e : sim->Transcript()) {
            if (e.kind != sim::TranscriptEntry::Kind::Control || e.device != device) continue;
            namespace rq = protocol::request;
            const Bytes& f = e.output;
            switch (e.code) {
                case rq::BulkWrite:
                    // A register write is tried first; the other frames are told apart by length
                    // and first byte, with the length tested before f[0] is read. Frames and
                    // requests of another kind leave no step, so an empty result does not prove
                    // that the card got no request.
                    if (const auto write = RegisterWrite(f, protocol2)) {
                        const uint32_t v = write->second;
                        char text[32];
                        std::snprintf(text, sizeof text, "W%u=%X", f[1], v);
                        steps.push_back(text);
                    } else if (f.size() == 3 && f[0] == 0x20) {
                        steps.push_back("R" + std::to_string(f[1]));
                    } else if (f.size() == 1 && f[0] == 0x90) {
                        steps.push_back("stop command");
                    } else if (f.size() == 6 && f[0] == 0x70) {
                        steps.push_back("sizes");
                    }
                    break;
                case rq::StreamStart: steps.push_back("stream start"); break;
                case rq::StreamStop: steps.push_back("stream stop"); break;
                case rq::StreamBufferDeinit: steps.push_back("deinit"); break;
                case rq::AbortPipe: steps.push_back("abort " + std::to_string(LittleEndianWord(e.input))); break;
                case rq::ResetPipe: steps.push_back("reset " + std::to_string(LittleEndianWord(e.input))); break;
                case rq::StreamBlockSize: steps.push_back("block " + std::to_string(LittleEndianWord(e.input))); break;
                default: break;
            }
        }
        return steps;
    }
    std::string Written(int32_t slot, uint32_t reg) {
        char text[16];
        std::snprintf(text, sizeof text, "W%u=%X", reg, sim->Card(slot).Register(reg));
        return text;
    }
    bool Logged(const std::string& line) {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Lines that begin with `prefix`.
    std::vector<std::string> LinesOf(const std::string& prefix) {
        std::vector<std::string> found;
        for (const auto& line : Lines())
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }
    // The channels go in before the rate because the highest rate can depend on the length of the
    // list: four channels on card type 1 allow 62500 Hz, and 62501 is refused. A failed ASSERT
    // returns from this helper alone; the calling test goes on.
    void Describe(int32_t slot, const std::vector<int32_t>& channels, double rate) {
        for (int32_t channel : channels) ASSERT_EQ(AddScanChannel(slot, channel, 0, 1), ORBENTIX_OK) << channel;
        ASSERT_GT(SetSampleRate(slot, rate), 0);
    }

};

// The status tells the refusals apart: a negative number gives ARGUMENT, a channel the card does
// not have NOT_POSSIBLE, and a slot without a card NOT_OPEN.
TEST_F(AcquisitionControl, ScanListChecksRefuseWithoutChangingTheList) {
    OpenCards({1, 3, 9, 6});  // 16 channels; 8 channels; counter card; grouped gain
    auto& acq = *AcquisitionAt(0);
    EXPECT_EQ(AddScanChannel(5, 0, 0, 1), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(AddScanChannel(0, -1, 0, 1), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(AddScanChannel(0, 0, -1, 1), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(AddScanChannel(0, 0, 0, -1), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(AddScanChannel(0, 16, 0, 1), ORBENTIX_ERR_NOT_POSSIBLE);
    EXPECT_EQ(AddScanChannel(2, 0, 0, 1), ORBENTIX_ERR_NOT_POSSIBLE);
    EXPECT_EQ(acq.ScanCount, 0);
    for (int32_t i = 0; i < 16; ++i) ASSERT_EQ(AddScanChannel(0, 15 - i, i % 4, 1), ORBENTIX_OK);
    const auto channels = acq.ScanChannels;
    const auto words = acq.ScanWords;
    EXPECT_EQ(AddScanChannel(0, 0, 0, 1), ORBENTIX_ERR_NOT_POSSIBLE);  // the seventeenth
    EXPECT_EQ(acq.ScanCount, 16);
    EXPECT_EQ(acq.ScanChannels, channels);
    EXPECT_EQ(acq.ScanWords, words);
    EXPECT_EQ(acq.ScanChannels[0], 15);
    EXPECT_EQ(acq.ScanWords[1], 0x36u);  // channel 14 (6 in the upper bank), gain 1

    // A differential entry the 8-channel card cannot serve: the builder refuses.
    EXPECT_EQ(AddScanChannelEx(1, 2, 0, 1, 0, 1), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(AcquisitionAt(1)->ScanCount, 0);
    // The flag must stay clear as well, because plain entries added later take their input mode
    // from it.
    EXPECT_FALSE(AcquisitionAt(1)->DifferentialInputs);

    // A grouped-gain card whose descriptor claimed more than 16 channels: the gain table ends
    // at 16.
    BoardAt(3)->Descriptor.ADChannelCount = 32;
    // Channel 20 is below the claimed count of 32, so a check against the descriptor alone would
    // pass it, and index 20 lies outside the 16 elements of ChannelGain.
    EXPECT_EQ(AddScanChannel(3, 20, 1, 1), ORBENTIX_ERR_NOT_POSSIBLE);
    EXPECT_EQ(AcquisitionAt(3)->ScanCount, 0);
}

TEST_F(AcquisitionControl, DifferentialEntriesAndConverterGroups) {
    OpenCards({1, 17});
    auto& plain = *AcquisitionAt(0);
    ASSERT_EQ(AddScanChannelEx(0, 3, 0, 1, 0, 1), ORBENTIX_OK);
    EXPECT_TRUE(plain.DifferentialInputs);
    ASSERT_EQ(AddScanChannel(0, 4, 0, 1), ORBENTIX_OK);  // follows the list's input mode
    // Both words are 0x18 plus the channel number, 0x18 + 3 and 0x18 + 4, so the second entry did
    // get the mode of the first.
    EXPECT_EQ(plain.ScanWords[0], 0x1Bu);
    EXPECT_EQ(plain.ScanWords[1], 0x1Cu);

    // Dual converters: the input mode travels in the word; channels 0..7 and 8..15 are kept
    // apart, words cut to 20 bits.
    auto& dual = *AcquisitionAt(1);
    // The channels come in mixed order to show that a group keeps the order of the calls: 0 and 1
    // go to group A, 9 and 12 to group B.
    for (int32_t channel : {9, 0, 12, 1}) ASSERT_EQ(AddScanChannelEx(1, channel, 1, 1, 0, 1), ORBENTIX_OK);
    EXPECT_FALSE(dual.DifferentialInputs);
    EXPECT_EQ(dual.GroupACount, 2);
    EXPECT_EQ(dual.GroupBCount, 2);
    // The fourth hex digit from the right is 8 plus the channel's place in its group: 8 for
    // channel 0, 9 for channels 1 and 9, C for channel 12. The digit before it is 1 in group A and
    // 2 in group B.
    EXPECT_EQ(dual.GroupAWords[0], 0x180CFu);
    EXPECT_EQ(dual.GroupAWords[1], 0x190CFu);
    EXPECT_EQ(dual.GroupBWords[0], 0x290CFu);
    EXPECT_EQ(dual.GroupBWords[1], 0x2C0CFu);
    EXPECT_EQ(dual.ScanWords[0], 0x290CFu);
    EXPECT_EQ(dual.ScanChannels[2], 12);
}

TEST_F(AcquisitionControl, GroupedGainSwitchesTheGroupOfTheChannel) {
    OpenCards({6});
    auto& acq = *AcquisitionAt(0);
    // Bit 2 is set beforehand to show that switching a group reads the register first and adds the
    // group's bit to what is there.
    sim->Card(0).SetRegister(AD_GAIN_GROUPS, 4);
    ASSERT_EQ(AddScanChannel(0, 7, 0, 1), ORBENTIX_OK);  // no channel of 6..11 has gain: register alone
    EXPECT_EQ(Traffic(), Steps{});
    // The gain 3 asked for is stored as 1, since a group is either switched or not. Channel 4 adds
    // bit 0, so 4 becomes 5; channel 9 below adds bit 1 and makes it 7.
    ASSERT_EQ(AddScanChannel(0, 4, 3, 1), ORBENTIX_OK);
    EXPECT_EQ(acq.ChannelGain[4], 1);
    EXPECT_EQ(Traffic(), (Steps{"R63", "W63=5"}));
    ASSERT_EQ(AddScanChannel(0, 2, 0, 1), ORBENTIX_OK);  // its group switched: it follows
    EXPECT_EQ(acq.ChannelGain[2], 1);
    ASSERT_EQ(AddScanChannel(0, 9, 2, 1), ORBENTIX_OK);
    EXPECT_EQ(sim->Card(0).Register(AD_GAIN_GROUPS), 7u);
    EXPECT_EQ(acq.ScanWords[3], 9u);  // these cards select by channel number

    ForgetTraffic();
    EXPECT_EQ(ClearAcquisition(0), ORBENTIX_DONE);
    EXPECT_EQ(sim->Card(0).Register(AD_GAIN_GROUPS), 4u);  // the rate bit stays
    EXPECT_EQ(acq.ChannelGain, (std::array<int32_t, 16>{}));
}

TEST_F(AcquisitionControl, CounterListTakesOneMoreThanTheCardHas) {
    OpenCards({1});  // two counters
    auto& acq = *AcquisitionAt(0);
    EXPECT_EQ(AddCounterChannel(0, -1), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(acq.CounterChannelCount, 0);
    // Counter numbers are not held against the card: 7 is taken although it has two counters. What
    // ends the list is its length, two plus one more, so the fourth entry fails.
    for (int32_t counter : {1, 0, 7}) EXPECT_EQ(AddCounterChannel(0, counter), ORBENTIX_OK);
    EXPECT_EQ(AddCounterChannel(0, 1), ORBENTIX_ERR_NOT_POSSIBLE);
    // The list is full here, yet a negative number still gives ARGUMENT, so the argument is
    // checked before the room.
    EXPECT_EQ(AddCounterChannel(0, -3), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(acq.CounterChannelCount, 3);
    EXPECT_EQ(acq.CounterList[2], 7);
    EXPECT_EQ(acq.CounterList[3], 0);
    EXPECT_EQ(AddCounterChannel(4, 0), ORBENTIX_ERR_NOT_OPEN);
}

TEST_F(AcquisitionControl, ClearEmptiesTheDescriptionAndTheTtlStream) {
    OpenCards({1});
    auto& acq = *AcquisitionAt(0);
    ASSERT_EQ(AddTTLStreamLine(0, 2), ORBENTIX_OK);
    ASSERT_EQ(AddScanChannelEx(0, 1, 0, 1, 0, 1), ORBENTIX_OK);
    ASSERT_EQ(AddCounterChannel(0, 0), ORBENTIX_OK);
    sim->Card(0).SetRegister(STREAM_CONTROL, 0x46);
    EXPECT_EQ(ClearAcquisition(0), ORBENTIX_DONE);
    EXPECT_EQ(sim->Card(0).Register(STREAM_CONTROL), 0u);
    EXPECT_EQ(acq.ScanCount, 0);
    EXPECT_EQ(acq.CounterChannelCount, 0);
    EXPECT_FALSE(acq.DifferentialInputs);
    // Comparing the whole array also finds a word left behind the count of 0.
    EXPECT_EQ(acq.ScanWords, (std::array<uint32_t, 16>{}));
    EXPECT_EQ(acq.TtlSink->StreamLineCount(), 0);
    EXPECT_EQ(ClearAcquisition(3), ORBENTIX_ERR_NOT_OPEN);
}

TEST_F(AcquisitionControl, SampleRates) {
    // 16 channels at 250 kHz on a 10 MHz clock (with 4 entries, and empty); 24-bit card;
    // dual converters on an 80 MHz clock; grouped gain at 225 kHz.
    OpenCards({1, 1, 15, 17, 6});
    for (int32_t channel : {0, 1, 2, 3}) ASSERT_EQ(AddScanChannel(0, channel, 0, 1), ORBENTIX_OK);
    // On card types 1, 6 and 17 the divider is the base clock over the rate, rounded with ties to
    // even, less 3: 10000000 / 62500 = 160 gives 157, and 80000000 / 1000 = 80000 gives 79997. It
    // is taken from the rate as asked, not from the returned one: 0.6 returns 1, but its divider
    // is 16666667 - 3.
    const struct {
        int32_t slot;
        double rate;
        int32_t result;
        uint32_t divider;
        // A rate that rounds to 0, is not a number or exceeds the base clock is refused without a
        // log line; one too fast for the converter is logged and then refused. That limit is held
        // against the unrounded rate: 62500.5 fails with four channels, although it would round to
        // 62500.
        const char* logged;  // nullptr: nothing
    } cases[] = {
        {0, 62500, 62500, 157, "62500"},
        {0, 62501, ORBENTIX_ERR_ARGUMENT, 0, "62501"},  // 4 x 62501 is more than the converter does
        {0, 62500.5, ORBENTIX_ERR_ARGUMENT, 0, "62500.5"},
        {0, 0.5, ORBENTIX_ERR_ARGUMENT, 0, nullptr},
        {0, 0.6, 1, 16666664, "0.6"},
        {0, std::nan(""), ORBENTIX_ERR_ARGUMENT, 0, nullptr},
        {1, 10000001, ORBENTIX_ERR_ARGUMENT, 0, nullptr},  // above the base clock
        {1, 62500.5, 62500, 157, "62500.5"},  // ties go to the even neighbour
        {1, 800000, 800000, 9, "800000"},  // 12.5 rounds to 12
        {2, 300000, ORBENTIX_ERR_ARGUMENT, 0, "300000"},
        {2, 216500, 216000, 2, "216500"},
        {2, 30000, 30000, 4, "30000"},
        {2, 5000, 8000, 22, "5000"},
        {3, 1000, 1000, 79997, "1000"},
        {4, 226000, 226000, 41, "226000"},
        {4, 226001, ORBENTIX_ERR_ARGUMENT, 0, "226001"},
    };
    for (const auto& c : cases) {
        ForgetTraffic();
        auto& acq = *AcquisitionAt(c.slot);
        // Cleared so that a divider left by an earlier case on the same slot cannot pass for this
        // one.
        acq.DividerValue = 0;
        EXPECT_EQ(SetSampleRate(c.slot, c.rate), c.result) << c.slot << " " << c.rate;
        const std::string prefix = "[ORBENTIX] Set samplerate per channel to ";
        EXPECT_EQ(LinesOf(prefix), c.logged ? std::vector<std::string>{prefix + c.logged} : std::vector<std::string>{})
            << c.rate;
        if (c.result < 0) continue;
        EXPECT_EQ(acq.SampleRateHz, c.result);
        EXPECT_EQ(acq.DividerValue, c.divider) << c.rate;
        EXPECT_EQ(sim->Card(c.slot).Register(AD_DIVISOR), c.divider) << c.rate;
    }
    EXPECT_EQ(SetSampleRate(9, 1000), ORBENTIX_ERR_NOT_OPEN);
    // The top rate the library states is the rule SetSampleRate keeps: it is taken, beyond it
    // nothing (the side-by-side converters' 1 kHz of slack aside).
    const struct {
        int32_t slot, channels;
        double top, slack;
    } tops[] = {{0, 4, 62500, 0}, {1, 0, 10000000, 0}, {2, 4, 216000, 1000}, {3, 16, 2000000.0 / 16, 0}, {4, 12, 225000, 1000}};
    for (const auto& t : tops) {
        SCOPED_TRACE(t.slot);
        // The list is refilled to t.channels because SetSampleRate goes by the list, while
        // GetTopSampleRate is given a number. The two can be compared when both mean the same
        // length.
        ASSERT_EQ(ClearAcquisition(t.slot), ORBENTIX_DONE);
        for (int32_t channel = 0; channel < t.channels; ++channel) ASSERT_EQ(AddScanChannel(t.slot, channel, 0, 1), ORBENTIX_OK);
        double top = 0;
        ASSERT_EQ(GetTopSampleRate(t.slot, t.channels, &top), ORBENTIX_OK);
        EXPECT_DOUBLE_EQ(top, t.top);
        EXPECT_GT(SetSampleRate(t.slot, top), 0);
        EXPECT_EQ(SetSampleRate(t.slot, top + t.slack + 1), ORBENTIX_ERR_ARGUMENT);
    }
    double top = 0;
    EXPECT_EQ(GetTopSampleRate(0, -1, &top), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(GetTopSampleRate(0, 1, nullptr), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(GetTopSampleRate(9, 1, &top), ORBENTIX_ERR_NOT_OPEN);
    // The grouped-gain card switches to its fast mode from 100 kHz on.
    EXPECT_EQ(SetSampleRate(4, 100000), 100000);
    EXPECT_EQ(sim->Card(4).Register(AD_GAIN_GROUPS), 4u);
    // 7 holds the fast-mode bit 2 and both gain bits. The slower rate must take away bit 2 alone,
    // which leaves 3.
    sim->Card(4).SetRegister(AD_GAIN_GROUPS, 7);
    EXPECT_EQ(SetSampleRate(4, 99999), 99999);
    EXPECT_EQ(sim->Card(4).Register(AD_GAIN_GROUPS), 3u);
}

TEST_F(AcquisitionControl, StartNeedsAScanListAndAPreparationExceptOnTheCounterCard) {
    OpenCards({1, 9});
    EXPECT_EQ(StartAcquisition(4), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(StartAcquisition(0), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(RequestCount(), 0u);
    EXPECT_EQ(AcquisitionAt(0)->Processor, nullptr);

    // Without a successful preparation nothing starts, and nothing reaches the card.
    ASSERT_EQ(AddScanChannel(0, 0, 0, 1), ORBENTIX_OK);
    EXPECT_EQ(StartAcquisition(0), ORBENTIX_ERR_NO_ACQUISITION);
    EXPECT_EQ(RequestCount(), 0u);
    ASSERT_EQ(SetSampleRate(0, 1000), 1000);
    ASSERT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
    ASSERT_EQ(StartAcquisition(0), ORBENTIX_OK);
    ASSERT_EQ(StopAcquisition(0), ORBENTIX_DONE);
    EXPECT_EQ(StartAcquisition(0), ORBENTIX_ERR_NO_ACQUISITION);  // Stop undoes the preparation
    // Stop forgets the rate, so this preparation fails; starting it must fail as well.
    EXPECT_EQ(PrepareAcquisition(0), ORBENTIX_ERR_TRANSFER);
    ForgetTraffic();
    EXPECT_EQ(StartAcquisition(0), ORBENTIX_ERR_NO_ACQUISITION);
    EXPECT_EQ(RequestCount(), 0u);

    // The counter card streams counters alone.
    ASSERT_EQ(ClearAcquisition(1), ORBENTIX_DONE);
    // No A/D channel is added on this card: here the counters alone are enough for Prepare and
    // Start.
    ASSERT_EQ(AddCounterChannel(1, 0), ORBENTIX_OK);
    ASSERT_EQ(AddCounterChannel(1, 3), ORBENTIX_OK);
    ASSERT_EQ(SetSampleRate(1, 1000), 1000);
    ASSERT_EQ(PrepareAcquisition(1), ORBENTIX_OK);
    EXPECT_EQ(StartAcquisition(1), ORBENTIX_OK);
    EXPECT_EQ(sim->Card(1).Register(STREAM_SOURCES), 9u);
    EXPECT_EQ(StopAcquisition(1), ORBENTIX_DONE);
}

TEST_F(AcquisitionControl, TransferSizesFollowTheFrameTheRateAndTheBus) {
    const struct {
        int type;
        uint32_t fpga;  // 0: the card's own
        std::vector<int32_t> channels;
        double rate;
        int64_t frameSize;
        uint32_t blocks;   // as sent (cut to 64 on a full-speed bus)
        uint16_t transfer;
        // In the type 17 rows LOWER_LIMIT is twice the transfer size and XFER_FLAG 2 less than
        // that: 16 gives 32 and 30. UPPER_LIMIT is 4000 less 2 for every scanned channel, so four
        // channels give 3992; with version 0x80518 it starts from 1024 and gives 1016.
        std::vector<uint32_t> limits;  // XFER_FLAG (protocol 2 only), LOWER_LIMIT, UPPER_LIMIT
        // Nanoseconds, as the log reports them. Both versions set for type 17 lie below 0x140201,
        // so its delays come from the table and not from the count of 100 ns.
        int32_t eocReal;
    } cases[] = {
        // Protocol 2, high speed.
        {17, 0x90000, {0, 1, 2, 3}, 1000, 16, 8, 16, {30, 32, 3992}, 47700},
        {17, 0x90000, {5}, 250000, 3072, 768, 256, {510, 512, 3998}, 3500},
        {17, 0x90000, {0, 1, 2}, 50000, 1536, 512, 256, {510, 512, 3994}, 6100},  // 3 packets: 4
        {17, 0x80518, {0, 1, 2, 3}, 1000, 16, 8, 16, {30, 32, 1016}, 47700},
        // Protocols 0 and 1.
        {3, 0, {0, 1, 2, 3, 4, 5, 6, 7}, 30000, 2176, 64, 64, {16, 64}, 500},
        {1, 0, {0, 1, 2, 3}, 1, 16, 8, 32, {8, 8}, 47700},
        {1, 0x80519, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 100, 64, 32, 128, {32, 128}, 47700},
    };
    for (const auto& c : cases) {
        OpenCards({c.type});
        // Set before the start, whose limits depend on it: the first and fourth rows differ in the
        // version alone and end at 3992 and 1016.
        if (c.fpga != 0) BoardAt(0)->FpgaVersion = c.fpga;
        Describe(0, c.channels, c.rate);
        ASSERT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
        ForgetTraffic();
        ASSERT_EQ(StartAcquisition(0), ORBENTIX_OK) << c.type << " " << c.rate;
        const std::string label = std::to_string(c.type) + " " + std::to_string(c.rate);
        EXPECT_TRUE(Logged("[ORBENTIX] frame size = " + std::to_string(c.frameSize))) << label;
        const auto blockRequests = Requests(protocol::request::StreamBlockSize);
        ASSERT_EQ(blockRequests.size(), 1u);
        EXPECT_EQ(LittleEndianWord(blockRequests[0].input), c.blocks) << label;
        EXPECT_EQ(sim->Card(0).TransferSizes(), std::make_pair(c.transfer, c.transfer)) << label;
        const std::string sizes = std::to_string(c.transfer);
        EXPECT_TRUE(Logged("[ORBENTIX] IN(" + sizes + ") OUT(" + sizes + ")")) << label;
        std::vector<uint32_t> limits;
        if (c.limits.size() == 3) limits.push_back(sim->Card(0).Register(XFER_FLAG));
        limits.push_back(sim->Card(0).Register(LOWER_LIMIT));
        limits.push_back(sim->Card(0).Register(UPPER_LIMIT));
        EXPECT_EQ(limits, c.limits) << label;
        const std::string eoc = "(real: " + std::to_string(c.eocReal) + ") ";
        bool found = false;
        // The line also holds the delay asked for, which the cases do not list, so its second half
        // is searched for instead of the whole line.
        for (const auto& line : Lines()) found = found || line.find(eoc) != std::string::npos;
        EXPECT_TRUE(found) << label << " " << eoc;
        EXPECT_EQ(StopAcquisition(0), ORBENTIX_DONE);
    }
}

TEST_F(AcquisitionControl, StartOrderAndStartWord) {
    OpenCards({1, 2});
    ASSERT_EQ(AddTTLStreamLine(0, 1), ORBENTIX_OK);
    Describe(0, {0, 1, 2, 3}, 1000);
    ASSERT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
    // All ones beforehand, so that the bits cleared by the start can be read off below: 0xFF
    // becomes 0xF7, without bit 3, and 0xFFFF becomes 0xDFFF, without bit 13.
    sim->Card(0).SetRegister(TTL_SELECT, 0xFF);
    sim->Card(0).SetRegister(TTL_DIRECTION, 0xFFFF);
    ForgetTraffic();
    ASSERT_EQ(StartAcquisition(0), ORBENTIX_OK);
    // Four channels at 1000 Hz leave 250000 ns per conversion. The delay asked for is 4000 ns
    // less, far beyond the table's longest, 47700 ns, whose register value is 0x2FF.
    EXPECT_TRUE(Logged("[ADAPTER0] AD-EOC-Delay 246000 ns (real: 47700) "));
    // The whole sequence is compared, so two swapped steps fail the test. The sizes come before
    // the driver's stream start, and the source word W15 and start word W0 after it, so the driver
    // is already streaming when the card is told to begin. Register values are in hex, the block
    // size in decimal: W2=A and block 10 are the same number.
    EXPECT_EQ(Traffic(), (Steps{"W10=2FF", "block 10", "W2=A", "W3=28", "sizes", "stream start", "W15=9",
                                "R19", "W19=F7", "R17", "W17=DFFF", "W0=1", "W16=2"}));
    EXPECT_NE(AcquisitionAt(0)->Processor, nullptr);
    EXPECT_TRUE(AcquisitionAt(0)->Processor->InputActive());

    // Differential inputs add bit 8 to the start word; A/D alone is source 1.
    ASSERT_EQ(ClearAcquisition(1), ORBENTIX_DONE);
    ASSERT_EQ(AddScanChannelEx(1, 0, 0, 1, 0, 1), ORBENTIX_OK);
    ASSERT_EQ(SetSampleRate(1, 1000), 1000);
    ASSERT_EQ(PrepareAcquisition(1), ORBENTIX_OK);
    ASSERT_EQ(StartAcquisition(1), ORBENTIX_OK);
    EXPECT_EQ(sim->Card(1).Register(ACQ_CONTROL), 0x101u);
    EXPECT_EQ(sim->Card(1).Register(STREAM_SOURCES), 1u);
}

TEST_F(AcquisitionControl, TwentyFourBitConvertersStartWithTheirRateRangeAndStopReset) {
    OpenCards({15, 15});
    // The settings carry different low bits to show what survives: the low 12 bits stay and the
    // upper four are replaced. 0xF123 is written as 0x4123, with the reset bit, and then as 0xD123
    // for 60 kHz.
    BoardAt(0)->Pcm4220Adc0Setting = 0xF123;
    BoardAt(0)->Pcm4220Adc1Setting = 0x0456;
    Describe(0, {0, 2}, 60000);  // both converters
    ASSERT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
    ForgetTraffic();
    ASSERT_EQ(StartAcquisition(0), ORBENTIX_OK);
    Steps converters;
    // W15 is kept in the filter to show that both converters are set up before the stream sources
    // are switched on.
    for (const auto& step : Traffic())
        if (step.rfind("W59=", 0) == 0 || step.rfind("W61=", 0) == 0 || step.rfind("W15=", 0) == 0)
            converters.push_back(step);
    EXPECT_EQ(converters, (Steps{"W59=4123", "W59=D123", "W61=4456", "W61=D456", "W15=1"}));
    EXPECT_EQ(BoardAt(0)->Pcm4220Adc0Setting, 0xD123u);

    ForgetTraffic();
    EXPECT_EQ(StopAcquisition(0), ORBENTIX_DONE);
    const Steps stop = Traffic();
    // Stop writes both converters without their upper four bits before it touches the stream, and
    // the board's stored settings follow.
    EXPECT_EQ(Steps(stop.begin(), stop.begin() + 3), (Steps{"W59=123", "W61=456", "W16=3"}));
    EXPECT_EQ(BoardAt(0)->Pcm4220Adc1Setting, 0x456u);

    // One converter at 150 kHz: the other only gets its reset bit.
    BoardAt(1)->Pcm4220Adc0Setting = 0;
    BoardAt(1)->Pcm4220Adc1Setting = 0;
    Describe(1, {1}, 150000);
    ASSERT_EQ(PrepareAcquisition(1), ORBENTIX_OK);
    ASSERT_EQ(StartAcquisition(1), ORBENTIX_OK);
    EXPECT_EQ(sim->Card(1).Register(PCM4220_ADC0), 0xE000u);
    EXPECT_EQ(sim->Card(1).Register(PCM4220_ADC1), 0x4000u);
}

TEST_F(AcquisitionControl, EndOfConversionDelay) {
    OpenCards({1, 17});  // delay table; from FPGA 0x140201 on a count of 100 ns
    // Slot 0 gets a value of the table: 1234 becomes 1200, 9000 falls to 7700, and 50 is raised to
    // 100. Slot 1 divides by 100 and keeps the count between 5 and 512: 12345 gives 123, 100 gives
    // 1 and is raised to 5, 60000 gives 600 and is cut to 512. Its log line shows that count after
    // "real".
    const struct {
        int32_t slot, ns, status;
        uint32_t value;
        int32_t real;
    } cases[] = {
        {0, 1234, ORBENTIX_OK, 0x1A, 1200},         {0, 9000, ORBENTIX_OK, 0x7F, 7700},
        {0, 25000, ORBENTIX_OK, 0x1D8, 25000},      {0, 100000, ORBENTIX_OK, 0x2FF, 47700},
        {0, 50, ORBENTIX_OK, 0x01, 100},            {0, 20000, ORBENTIX_OK, 0x80 + 256, 20000},
        {1, 12345, ORBENTIX_OK, 123, 123},          {1, 100, ORBENTIX_OK, 5, 5},
        {1, 60000, ORBENTIX_OK, 512, 512},
    };
    for (const auto& c : cases) {
        ForgetTraffic();
        EXPECT_EQ(SetAdEocDelay(c.slot, c.ns), c.status);
        EXPECT_EQ(sim->Card(c.slot).Register(AD_EOC_DELAY), c.value) << c.ns;
        EXPECT_EQ(Lines(), std::vector<std::string>{"[ADAPTER" + std::to_string(c.slot) + "] AD-EOC-Delay " +
                                                    std::to_string(c.ns) + " ns (real: " +
                                                    std::to_string(c.real) + ") "});
    }
    // A delay of 0 is accepted but does nothing: it sends no request and logs no line, just like
    // the two refused calls after it.
    ForgetTraffic();
    EXPECT_EQ(SetAdEocDelay(0, 0), ORBENTIX_OK);
    EXPECT_EQ(SetAdEocDelay(0, -1), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(SetAdEocDelay(7, 1000), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(RequestCount(), 0u);
    EXPECT_TRUE(Lines().empty());

    // The line is logged even when the write fails, with the delay that was tried and a mark at
    // its end.
    sim->FailRequest(protocol::request::BulkWrite, platform::error::Busy);
    EXPECT_EQ(SetAdEocDelay(0, 1234), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(Lines(), std::vector<std::string>{"[ADAPTER0] AD-EOC-Delay 1234 ns (real: 1200) failed!!!"});
}

TEST_F(AcquisitionControl, TransferSizeFrame) {
    OpenCards({1});
    EXPECT_EQ(SetTransferSizes(0, 0x1234, 0x56), ORBENTIX_OK);
    // Both sizes go out high byte first, 0x12 0x34 and 0x00 0x56, while the log has them in
    // decimal, 4660 and 86.
    EXPECT_EQ(sim->CommandFrames(0), (std::vector<Bytes>{{0x70, 0x12, 0x34, 0x00, 0x56, 1}}));
    EXPECT_EQ(Lines(), std::vector<std::string>{"[ORBENTIX] IN(4660) OUT(86)"});
    EXPECT_EQ(SetTransferSizes(2, 1, 1), ORBENTIX_ERR_NOT_OPEN);
}

TEST_F(AcquisitionControl, StopTakesCardDriverAndThreadDown) {
    OpenCards({1, 9});
    ASSERT_EQ(AddCounterChannel(0, 1), ORBENTIX_OK);
    Describe(0, {0, 1}, 1000);
    ASSERT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
    ASSERT_EQ(StartAcquisition(0), ORBENTIX_OK);
    auto& acq = *AcquisitionAt(0);
    // The counter buffer must exist here, or the null check after the stop would pass without
    // anything having been released.
    ASSERT_NE(acq.CtFifo.Buffer, nullptr);
    const int stopsBefore = sim->Card(0).StopCommands();
    ForgetTraffic();
    EXPECT_EQ(StopAcquisition(0), ORBENTIX_DONE);
    // The card's sources are cleared before the driver's stream is stopped. Pipe 3 is aborted
    // before the stop command and reset after it, and W16 is written at both ends of the sequence.
    EXPECT_EQ(Traffic(), (Steps{"W16=3", "W15=0", "stream stop", "W0=0", "deinit", "abort 3", "stop command",
                                "reset 3", "W16=1"}));
    EXPECT_EQ(sim->Card(0).StopCommands(), stopsBefore + 1);
    EXPECT_EQ(acq.Processor, nullptr);
    EXPECT_EQ(acq.AdFifo.Buffer, nullptr);
    EXPECT_EQ(acq.CtFifo.Buffer, nullptr);
    // With the rate back at 0, the next Prepare fails until SetSampleRate is called again,
    // although the lists below are still there.
    EXPECT_EQ(acq.SampleRateHz, 0);
    EXPECT_FALSE(acq.DummyAdChannel);
    // The description stays for the next preparation.
    EXPECT_EQ(acq.ScanCount, 2);
    EXPECT_EQ(acq.CounterChannelCount, 1);

    // After a clear the list is empty: ARGUMENT, and the card is left alone.
    ASSERT_EQ(ClearAcquisition(0), ORBENTIX_DONE);
    ForgetTraffic();
    EXPECT_EQ(StopAcquisition(0), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(RequestCount(), 0u);
    // The counter card stops with an empty list as well.
    EXPECT_EQ(StopAcquisition(1), ORBENTIX_DONE);
    EXPECT_EQ(sim->Card(1).Register(STREAM_RUN), 1u);
    EXPECT_EQ(StopAcquisition(5), ORBENTIX_ERR_NOT_OPEN);
}

}  // namespace
}  // namespace orbentix::testing
