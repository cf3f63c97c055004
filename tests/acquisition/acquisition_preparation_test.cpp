/*
 * Runs PrepareAcquisition against simulated cards and compares what reaches the card and the
 * driver with hand-computed values. A test opens cards, may override board fields, fills the
 * slot's lists through Describe and then prepares. The fixture's helpers read the results back
 * from the simulator's transcript and the debug lines, while buffer sizes and flags come from the
 * slot record. The transcript and the debug lines accumulate, so a test that repeats its steps in
 * a loop clears them after Describe and before the preparation. Board overrides must follow
 * OpenCards and precede PrepareAcquisition to have an effect.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "acquisition/acquisition_slot.h"
#include "acquisition/measurement_processor.h"
#include "card/board.h"
#include "card/register_map.h"
#include "protocol/driver_requests.h"
#include "level1/level1.h"
#include "platform/settings.h"
#include "support/registry_value.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using namespace card;
using acquisition::AcquisitionAt;
using acquisition::TStreamRoute;
using Values = std::vector<uint32_t>;

constexpr const char* SettingsKey = "Software\\Tarvelund\\QENDRA";
constexpr const char* SecondsValue = "SecondsToBufferInKernel";

class Preparation : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        UseTemporarySettings();
    }
    // Adds the counters first, then the channels, both in the order given, since the expected
    // frame places and scan entries depend on it. A rate of 0 leaves SetSampleRate uncalled, which
    // is how a test gets a slot without a rate. A failed ASSERT here leaves only this helper, and
    // the calling test goes on.
    void Describe(int32_t slot, const std::vector<int32_t>& channels, const std::vector<int32_t>& counters,
                  double rate) {
        for (int32_t counter : counters) ASSERT_EQ(AddCounterChannel(slot, counter), ORBENTIX_OK) << counter;
        for (int32_t channel : channels) ASSERT_EQ(AddScanChannel(slot, channel, 0, 1), ORBENTIX_OK) << channel;
        if (rate > 0) {
            // The call answers with the rate as a whole number, so this fits only rates the card
            // takes unchanged.
            ASSERT_EQ(SetSampleRate(slot, rate), static_cast<int32_t>(rate));
        }
    }
    // Values written to a register of a slot's card, in order.
    Values Written(int32_t slot, uint32_t reg) {
        // The two protocols frame a register write differently, so the decoder has to be told
        // which one the card speaks.
        const bool protocol2 = sim->Card(slot).Protocol() == 2;
        Values values;
        // Frames that are not register writes decode to an empty optional and are dropped.
        // Repeated writes of the same value are kept, so the result is a history and not a final
        // state.
        for (const Bytes& f : sim->CommandFrames(slot))
            if (const auto write = RegisterWrite(f, protocol2); write && write->first == reg) values.push_back(write->second);
        return values;
    }
    // The scan words the list went out with, as entries of the scan list.
    std::vector<int32_t> ListedEntries(int32_t slot) {
        // Translates the words sent to AMC_DATA back into indexes of ScanWords, so a rotated list
        // reads as {1, 2, 3, 0}. It needs a finished preparation, and a transcript holding only
        // that one.
        const auto& acq = *AcquisitionAt(slot);
        std::vector<int32_t> entries;
        for (uint32_t word : Written(slot, AMC_DATA)) {
            // Stays -1 for a word that is not in the scan list, which no expected list contains.
            // If two entries had the same word the later index would win, so the cases use
            // distinct channels.
            int32_t entry = -1;
            for (int32_t i = 0; i < acq.ScanCount; ++i)
                if (acq.ScanWords[static_cast<std::size_t>(i)] == word) entry = i;
            entries.push_back(entry);
        }
        return entries;
    }
    Values KernelBufferSizes(int32_t slot) {
        Values sizes;
        // Several cards can be open at once and the requests of all devices share one transcript,
        // hence the filter by device.
        for (const auto& e : Requests(protocol::request::StreamBufferInit))
            if (e.device == slot) sizes.push_back(LittleEndianWord(e.input));
        return sizes;
    }
    std::vector<std::string> LinesOf(const std::string& prefix) {
        std::vector<std::string> found;
        for (const auto& line : Lines())
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }

};

// The rotation is the index of the entry sent first: with 1, entries 0 1 2 3 go out as 1 2 3 0,
// and with 2, entries 0 1 2 go out as 2 0 1. A start at or past the end of the list falls back to
// entry 0, as the one-entry and two-entry rows show.
TEST_F(Preparation, ScanListGoesOutRotatedByTheCardsPipeline) {
    const struct {
        int type;
        uint32_t fpga;  // 0: the card's own (older than 0x170509)
        bool cardInfo;
        std::vector<int32_t> channels;
        std::vector<int32_t> entries;
        const char* why;
    } cases[] = {
        {3, 0x170509, true, {4, 5, 6, 7}, {0, 1, 2, 3}, "8 channels: 1 reduced to 0"},
        {2, 0x170509, true, {4, 5, 6, 7}, {1, 2, 3, 0}, "newer FPGA: 1"},
        {2, 0x170509, true, {9}, {0}, "one entry"},
        {2, 0, true, {4, 5, 6}, {2, 0, 1}, "older FPGA: 2"},
        {2, 0, true, {4, 5}, {0, 1}, "older FPGA, two entries"},
        {1, 0, true, {4, 5, 6}, {1, 2, 0}, "8 TTL lines per port: 2 reduced to 1"},
        {1, 0, false, {4, 5, 6}, {2, 0, 1}, "TTL lines unknown"},
        {6, 0x170509, true, {4, 5, 6, 7}, {0, 1, 2, 3}, "grouped gain: never"},
    };
    for (const auto& c : cases) {
        OpenCards({c.type});
        // Set after OpenCards, which fills the board record, and before the preparation, which
        // picks the rotation from it.
        if (c.fpga != 0) BoardAt(0)->FpgaVersion = c.fpga;
        Adapter(0).CardInfoRead = c.cardInfo;
        Describe(0, c.channels, {}, 1000);
        // Drops the frames from opening and describing, because the checks below compare complete
        // write histories.
        sim->ClearTranscript();
        EXPECT_EQ(PrepareAcquisition(0), ORBENTIX_OK) << c.why;
        EXPECT_EQ(ListedEntries(0), c.entries) << c.why;
        const auto count = static_cast<uint32_t>(c.channels.size());
        // The size register is set to 0 first and gets the real count afterwards, so the order of
        // the two values matters as well.
        EXPECT_EQ(Written(0, AMC_SIZE), (Values{0, count})) << c.why;
        EXPECT_EQ(Written(0, 12), (Values{0, count, 0})) << c.why;  // read back, then cleared
        // Rate times entries gives words per second, and the buffer holds ten seconds: 1000 * 4 *
        // 10 = 40000 words for four channels.
        EXPECT_EQ(AcquisitionAt(0)->AdFifo.Capacity, static_cast<int32_t>(1000 * count * 10)) << c.why;
    }
}

// The expected size is word pairs * (rate + 1) * seconds, here 4 * 10001 = 40004 per second:
// 400040 for 10 s, 200020 for 5 s and 120012 for a setting of 3. A setting of 0 or below falls
// back to the card's default. 2000000 s would come to about 80 * 10^9, beyond 32 bits, and is held
// at 268435456. The last three rows are the corrected ones, and only they log a line; the capped
// row still names the requested seconds.
TEST_F(Preparation, KernelBufferHoldsTheSecondsOfTheSetting) {
    // 8 entries at 10 kHz: 4 word pairs per frame, 10001 frames per second.
    const struct {
        int type;
        std::vector<int32_t> channels;
        std::vector<int32_t> counters;
        const char* setting;  // nullptr: none
        uint32_t bytes;
        const char* logged;  // the correction line, nullptr: none
    } cases[] = {
        {2, {0, 1, 2, 3, 4, 5, 6, 7}, {}, nullptr, 400040, nullptr},      // 10 s
        {6, {0, 1, 2, 3, 4, 5, 6, 7}, {}, nullptr, 200020, nullptr},      // grouped gain: 5 s
        {9, {}, {0, 1, 2, 3}, nullptr, 4 * 10001 * 50, nullptr},          // no list: 50 s
        {2, {0, 1, 2, 3, 4, 5, 6, 7}, {}, "3", 120012, nullptr},
        {2, {0, 1, 2, 3, 4, 5, 6, 7}, {}, "0", 400040, "[ORBENTIX] kernel buffer: 400040 bytes (10 s)"},
        {6, {0, 1, 2, 3, 4, 5, 6, 7}, {}, "-7", 200020, "[ORBENTIX] kernel buffer: 200020 bytes (5 s)"},
        {2, {0, 1, 2, 3, 4, 5, 6, 7}, {}, "2000000", 268435456, "[ORBENTIX] kernel buffer: 268435456 bytes (2000000 s)"},
    };
    for (const auto& c : cases) {
        // The setting has to be in place before PrepareAcquisition; nullopt stands for no setting,
        // which selects the default seconds.
        SetRegistryInteger(SettingsKey, SecondsValue,
                           c.setting ? std::optional<int32_t>(std::stoi(c.setting)) : std::nullopt);
        OpenCards({c.type});
        Describe(0, c.channels, c.counters, 10000);
        sim->ClearTranscript();
        // Without this, the correction line of an earlier row would be counted again in the next
        // one.
        platform::ClearDebugLines();
        EXPECT_EQ(PrepareAcquisition(0), ORBENTIX_OK) << c.type;
        EXPECT_EQ(KernelBufferSizes(0), Values{c.bytes}) << c.type << " " << (c.setting ? c.setting : "-");
        EXPECT_EQ(LinesOf("[ORBENTIX] kernel buffer"),
                  c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    }
    // The last row leaves 2000000 in the setting, so it is taken out again at the end.
    SetRegistryInteger(SettingsKey, SecondsValue, std::nullopt);
}

// Pins the complete sequence of driver requests for a streaming card. The two speeds differ only
// in the block size, which is sent twice: at the start and again after the frame size. Three
// entries at 1000 Hz need far less than 102400 bytes even for ten seconds, so the init value here
// is a lower limit and not the computed size.
TEST_F(Preparation, KernelBufferRequestsAndTheirOrder) {
    OpenCards({2, 3, 4});  // high speed, full speed, analog output only
    for (int32_t slot : {0, 1}) {
        Describe(slot, {0, 1, 2}, {}, 1000);
        sim->ClearTranscript();
        // A new clock per slot starts its count of slept time at zero, so the total below belongs
        // to one preparation.
        clock = std::make_shared<platform::ManualClock>();
        platform::InstallClock(clock);
        EXPECT_EQ(PrepareAcquisition(slot), ORBENTIX_OK);
        std::vector<std::string> requests;
        namespace rq = protocol::request;
        for (const auto& e : sim->Transcript()) {
            if (e.kind != sim::TranscriptEntry::Kind::Control) continue;
            // Requests without input data are listed by name alone, which is why the expected
            // resets have no number.
            const std::string value = e.input.empty() ? "" : " " + std::to_string(LittleEndianWord(e.input));
            if (e.code == rq::StreamBufferReset) requests.push_back("reset");
            if (e.code == rq::StreamBufferInit) requests.push_back("init" + value);
            if (e.code == rq::StreamFrameSize) requests.push_back("frame" + value);
            if (e.code == rq::StreamBlockSize) requests.push_back("block" + value);
            if (e.code == rq::StreamOption) requests.push_back("option" + value);
            // Listed without its value, so the comparison covers only its place in the sequence.
            if (e.code == rq::TransferLock) requests.push_back("unlock");
        }
        const std::string block = slot == 0 ? "block 4096" : "block 64";
        EXPECT_EQ(requests, (std::vector<std::string>{block, "unlock", "reset", "init 102400", "reset", "frame 3",
                                                      block, "option 0"}))
            << slot;
        // The pauses of the preparation add up to 450 ms on the manual clock.
        EXPECT_EQ(clock->SleptMicros(), 450000);
        EXPECT_EQ(Written(slot, STREAM_CONTROL), Values{0x46});
    }
    // Nothing to stream: no kernel buffer.
    EXPECT_EQ(PrepareAcquisition(2), ORBENTIX_OK);
    // The loop cleared the transcript before the second preparation, and the filter by device
    // leaves just this card's requests.
    EXPECT_TRUE(KernelBufferSizes(2).empty());
    EXPECT_EQ(AcquisitionAt(2)->FrameBytes, 0);
    // Slot 9 was not opened, and the preparation reports that instead of touching a card.
    EXPECT_EQ(PrepareAcquisition(9), ORBENTIX_ERR_NOT_OPEN);
}

TEST_F(Preparation, MissingRateIsChosenFromTheBusButTheAdBufferIsMissing) {
    OpenCards({3, 2, 1});  // full speed, high speed
    for (int32_t slot : {0, 1}) {
        // With a rate of 0 Describe does not call SetSampleRate, so the preparation has to pick
        // one itself.
        Describe(slot, {0, 1, 2, 3}, {}, 0);
        // The A/D buffer is sized before the rate is chosen: the preparation reports it and
        // still sets up the rest.
        EXPECT_EQ(PrepareAcquisition(slot), ORBENTIX_ERR_TRANSFER);
        // An error from PrepareAcquisition therefore does not mean that nothing happened: the
        // processor below is Prepared although the A/D buffer does not exist.
        EXPECT_EQ(AcquisitionAt(slot)->AdFifo.Buffer, nullptr);
        EXPECT_EQ(AcquisitionAt(slot)->Processor->CurrentState(), acquisition::TMeasurementProcessor::State::Prepared);
    }
    EXPECT_EQ(AcquisitionAt(0)->SampleRateHz, 25000);
    EXPECT_EQ(AcquisitionAt(1)->SampleRateHz, 125000);
    // The kernel buffer is sized after the rate was chosen: four entries are two word pairs, 25001
    // * 2 * 10 = 500020.
    EXPECT_EQ(KernelBufferSizes(0), Values{25001 * 2 * 10});
    // A slow rate switches the card's stream control.
    Describe(2, {0}, {}, 5);
    EXPECT_EQ(PrepareAcquisition(2), ORBENTIX_OK);
    EXPECT_EQ(sim->Card(2).Register(STREAM_CONTROL), 0x0Eu);
}

// A card with an A/D converter needs at least one scan entry to stream, so counters or TTL lines
// alone get a placeholder on channel 0. It takes a word in the frame, and its route is marked to
// be skipped.
TEST_F(Preparation, PlaceholderChannelClocksCountersAndTtlLines) {
    OpenCards({1, 1, 4, 9});
    Describe(0, {}, {0, 1}, 1000);
    EXPECT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
    auto& acq = *AcquisitionAt(0);
    EXPECT_TRUE(acq.DummyAdChannel);
    EXPECT_EQ(acq.ScanCount, 1);
    EXPECT_EQ(acq.ScanChannels[0], 0);
    // Words per frame are one for the placeholder, two for each of the two counters and none for
    // TTL lines: 10 bytes.
    EXPECT_EQ(acq.FrameBytes, 2 * (1 + 4 + 0));
    // The placeholder's route stands last in the table, behind those of the counters.
    const auto& route = acq.Processor->Route(acq.Processor->RouteCount() - 1);
    EXPECT_EQ(route.Kind, TStreamRoute::KindAd);
    EXPECT_EQ(route.Format, TStreamRoute::FormatSkip);

    ASSERT_EQ(AddTTLStreamLine(1, 3), ORBENTIX_OK);
    Describe(1, {}, {}, 1000);
    EXPECT_EQ(PrepareAcquisition(1), ORBENTIX_OK);
    EXPECT_TRUE(AcquisitionAt(1)->DummyAdChannel);
    // One placeholder word and one word for the TTL lines, 4 bytes in all.
    EXPECT_EQ(AcquisitionAt(1)->FrameBytes, 2 * (1 + 0 + 1));

    // Neither the analog output card nor the counter card gets one.
    for (int32_t slot : {2, 3}) {
        Describe(slot, {}, {0}, 1000);
        EXPECT_EQ(PrepareAcquisition(slot), ORBENTIX_OK);
        EXPECT_FALSE(AcquisitionAt(slot)->DummyAdChannel);
        EXPECT_EQ(AcquisitionAt(slot)->ScanCount, 0);
        // Just the single counter's two words; a placeholder would make it 6.
        EXPECT_EQ(AcquisitionAt(slot)->FrameBytes, 4);
    }
}

// The list goes out as pairs, one word per converter, with channels 0 to 7 on the first and 8 to
// 15 on the second. Channels 0, 9, 1, 2 split into A: 0, 1, 2 and B: 9. The shorter side is filled
// up, giving the pairs (a0, b9), (a1, filler), (a2, filler). The rotation then moves whole pairs,
// so a word never leaves its partner.
TEST_F(Preparation, DualConverterListPairsTheGroups) {
    OpenCards({17, 17, 17, 16});
    const uint32_t a0 = 0x1884F, a1 = 0x1984F, a2 = 0x1A84F, b9 = 0x2984F;
    // Both slots get the same lists, so the FPGA version is the only difference between the two
    // results.
    for (int32_t slot : {0, 1}) Describe(slot, {0, 9, 1, 2}, {}, 1000);
    BoardAt(0)->FpgaVersion = 0x170509;  // the list starts one pair later
    EXPECT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
    // The size counts words and not pairs: three pairs make 6.
    EXPECT_EQ(Written(0, AMC_SIZE), (Values{0, 6}));
    EXPECT_EQ(Written(0, AMC_DATA), (Values{a1, 0x9CCF, a2, 0xACCF, a0, b9}));
    // The lines show the pairs in the order sent, with Y marking a filler.
    EXPECT_EQ(LinesOf("[A] "), std::vector<std::string>{"[A]  A1 A2 A0"});
    EXPECT_EQ(LinesOf("[B] "), std::vector<std::string>{"[B]  Y1 Y2 B1"});
    EXPECT_EQ(AcquisitionAt(0)->AdFifo.Capacity, 1000 * 16 * 10);  // all channels of the card

    // Older FPGA: two pairs later.
    EXPECT_EQ(PrepareAcquisition(1), ORBENTIX_OK);
    EXPECT_EQ(Written(1, AMC_DATA), (Values{a2, 0xACCF, a0, b9, a1, 0x9CCF}));

    // One pair only: a start beyond the list begins at its first pair.
    BoardAt(2)->FpgaVersion = 0x170509;
    Describe(2, {0, 8}, {}, 1000);
    EXPECT_EQ(PrepareAcquisition(2), ORBENTIX_OK);
    EXPECT_EQ(Written(2, AMC_SIZE), (Values{0, 2}));
    EXPECT_EQ(Written(2, AMC_DATA), (Values{a0, 0x2884F}));

    // Eight channels: one converter's words, no pairs and no lines; 8 channels also reduce
    // the rotation.
    platform::ClearDebugLines();
    Describe(3, {0, 1, 2}, {}, 1000);
    EXPECT_EQ(PrepareAcquisition(3), ORBENTIX_OK);
    EXPECT_EQ(Written(3, AMC_SIZE), (Values{0, 3}));
    EXPECT_EQ(Written(3, AMC_DATA), (Values{a1, a2, a0}));
    EXPECT_TRUE(LinesOf("[A] ").empty());
}

// Channels are switched on by converter, and 0 and 3 lie on two different ones. Each converter
// delivers both its channels with two words apiece, so two converters give 2 * 2 * 2 = 8 words, or
// 16 bytes, per frame.
TEST_F(Preparation, TwentyFourBitListEnablesWholeConverters) {
    OpenCards({15, 15});
    // The preset upper bits show that the preparation changes only the low ones: they are cleared
    // first, giving 0xF0, and then the converters in use are added, giving 0xF3.
    sim->Card(0).SetRegister(CHANNEL_ENABLE, 0xF0);
    Describe(0, {0, 3}, {}, 20000);
    EXPECT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
    // This register gets the number of converters, unlike ScanCount below, which counts words.
    EXPECT_EQ(Written(0, AMC_SIZE), (Values{0, 2}));
    EXPECT_EQ(Written(0, CHANNEL_ENABLE), (Values{0xF0, 0xF3}));
    EXPECT_EQ(AcquisitionAt(0)->ScanCount, 8);  // two words per channel, both channels of each
    EXPECT_EQ(AcquisitionAt(0)->AdFifo.Capacity, 20000 * 8 * 10);
    EXPECT_EQ(AcquisitionAt(0)->FrameBytes, 16);

    Describe(1, {1}, {}, 20000);
    EXPECT_EQ(PrepareAcquisition(1), ORBENTIX_OK);
    // Channel 1 alone still brings in channel 0 of the same converter, hence four words and not
    // two.
    EXPECT_EQ(AcquisitionAt(1)->ScanCount, 4);
    // Masked to the low two bits because the rest of the register is not preset for this card.
    EXPECT_EQ(sim->Card(1).Register(CHANNEL_ENABLE) & 3, 1u);
}

// A word's place in the frame is written as an odd number, 1, 3, 5 and so on, in a 4-bit field of
// its counter. Wide counters take two fields: 0x31 for counter 0 and 0x75 for counter 1 make
// 0x7531, and a TTL word in front raises each field by 2, to 0x9753. Narrow counters take one: the
// list 3, 0, 1 puts 1, 3, 5 into fields 3, 0 and 1, and field 2 stays F, giving 0x1F53. In the row
// {4, 2}, counter 4 uses up no place, so counter 2 gets 1.
TEST_F(Preparation, CounterPositionsInTheFrame) {
    const struct {
        int type;
        int32_t ttlLine;  // -1: none
        int32_t sampleBits;  // 0: the card's own
        // 0 cannot mean unchanged here as it does for sampleBits, because the last row sets a
        // variant of 0.
        uint32_t variant;    // counter card only; 0xFFFF: the card's own
        std::vector<int32_t> counters;
        Values slots;       // COUNTER_SLOTS writes
        Values enable;      // CHANNEL_ENABLE writes
        uint32_t digitalStream;
        int32_t ctWords;    // per counter and 1000 Hz
    } cases[] = {
        {1, 0, 0, 0xFFFF, {0, 1}, {0x9753}, {}, 11, 20},        // behind one TTL word
        {1, -1, 0, 0xFFFF, {0, 2, 1}, {0x7531}, {}, 13, 20},    // 2 shares the setting of 0
        {1, -1, 8, 0xFFFF, {3, 0, 1}, {0x1F53}, {}, 13, 10},    // narrow samples: 4-bit fields
        {1, -1, 8, 0xFFFF, {4, 2}, {0xF1FF}, {}, 9, 10},        // counter 4 has no field
        {9, -1, 0, 0xFFFF, {0, 7, 11}, {}, {0x809}, 49, 20},    // twelve counters
        {9, -1, 0, 0, {5, 3}, {}, {0xC}, 9, 20},                // list positions
    };
    for (const auto& c : cases) {
        OpenCards({c.type});
        if (c.sampleBits != 0) BoardAt(0)->AdcSampleBits = c.sampleBits;
        if (c.variant != 0xFFFF) BoardAt(0)->VariantWord = c.variant;
        if (c.ttlLine >= 0) {
            ASSERT_EQ(AddTTLStreamLine(0, c.ttlLine), ORBENTIX_OK);
        }
        // The counter card runs without a scan list; the other type gets channel 0, so that no
        // placeholder is needed.
        Describe(0, c.type == 9 ? std::vector<int32_t>{} : std::vector<int32_t>{0}, c.counters, 1000);
        sim->ClearTranscript();
        EXPECT_EQ(PrepareAcquisition(0), ORBENTIX_OK) << c.type;
        EXPECT_EQ(Written(0, COUNTER_SLOTS), c.slots) << c.type;
        EXPECT_EQ(Written(0, CHANNEL_ENABLE), c.enable);
        EXPECT_EQ(Written(0, DIGITAL_STREAM), Values{c.digitalStream});
        const auto n = static_cast<int32_t>(c.counters.size());
        // Ten seconds of words: two per counter and frame for wide samples, one for narrow ones.
        // Two wide counters give 1000 * 2 * 20 = 40000.
        EXPECT_EQ(AcquisitionAt(0)->CtFifo.Capacity, 1000 * n * c.ctWords);
        if (c.type == 9) {
            // One write of 0 for each listed counter.
            EXPECT_EQ(Written(0, COUNTER_SETUP), Values(c.counters.size(), 0));
        } else {
            EXPECT_EQ(Written(0, COUNTER_MASK), Values{0});
            EXPECT_EQ(Written(0, COUNTER_ENABLE), Values{1});
        }
    }
}

TEST_F(Preparation, NewerProtocolTwoCardsPlaceCountersThroughTheDigitalConfiguration) {
    OpenCards({12});  // protocol 2, FPGA 0x081004
    // All low bits are set beforehand, so the bits cleared by the preparation show in the result.
    sim->Card(0).SetRegister(DIO_CONFIG, 0x1FF);
    Describe(0, {0}, {1}, 1000);
    sim->ClearTranscript();
    EXPECT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
    EXPECT_TRUE(Written(0, COUNTER_SLOTS).empty());
    // The digital stream set-up leaves 0x1F0; the low byte and 0xCE, and 0x20 for an odd counter.
    EXPECT_EQ(Written(0, DIO_CONFIG).back(), 0xE0u);
}

// A second preparation while streaming must stop the flow and keep the same processor object, so
// that pointers to it remain usable. The slot can then be started again as after a first
// preparation.
TEST_F(Preparation, PreparingAgainParksARunningStream) {
    OpenCards({1});
    Describe(0, {0, 1}, {}, 1000);
    ASSERT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
    ASSERT_EQ(StartAcquisition(0), ORBENTIX_OK);
    auto& acq = *AcquisitionAt(0);
    // Kept as a raw pointer to compare identity: a replaced processor would show as a different
    // address.
    auto* processor = acq.Processor.get();
    ASSERT_EQ(PrepareAcquisition(0), ORBENTIX_OK);  // without a stop in between
    EXPECT_EQ(acq.Processor.get(), processor);
    EXPECT_TRUE(processor->Parked());
    EXPECT_EQ(processor->CurrentState(), acquisition::TMeasurementProcessor::State::Prepared);
    // Still 20000 words: preparing again does not add the list or the buffer a second time.
    EXPECT_EQ(acq.AdFifo.Capacity, 1000 * 2 * 10);
    EXPECT_EQ(StartAcquisition(0), ORBENTIX_OK);
    EXPECT_EQ(StopAcquisition(0), ORBENTIX_DONE);
}

}  // namespace
}  // namespace orbentix::testing
