// A real stream on simulated cards of every converter family: the level-1 sequence the window
// uses, the card streaming in test-pattern mode, the measurement thread moving the frames, and
// every word checked on the reader's side.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "acquisition/acquisition_slot.h"
#include "level1/level1.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

struct StreamRun {
    int type;
    std::vector<int32_t> channels;
    std::vector<int32_t> counters;
    std::vector<int32_t> ttlLines;
    double rate;
};

class StreamEndToEnd : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        platform::InstallClock(std::make_shared<platform::RealClock>());
    }

    void Start(const StreamRun& run) {
        Plug({run.type});
        sim->Card(0).SetTestPattern(true);
        ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
        StopAcquisition(0);
        ASSERT_EQ(ClearAcquisition(0), ORBENTIX_DONE);
        for (int32_t line : run.ttlLines) ASSERT_EQ(AddTTLStreamLine(0, line), ORBENTIX_OK) << line;
        for (int32_t counter : run.counters) ASSERT_EQ(AddCounterChannel(0, counter), ORBENTIX_OK);
        for (int32_t channel : run.channels) ASSERT_EQ(AddScanChannel(0, channel, 0, 1), ORBENTIX_OK) << channel;
        ASSERT_GT(SetSampleRate(0, run.rate), 0);
        ASSERT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
        ASSERT_EQ(StartAcquisition(0), ORBENTIX_OK);
    }

    // Waits for `count` units of a stream kind and takes them.
    std::vector<uint16_t> Take(uint32_t kind, int32_t count, int32_t wordsPerUnit) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (GetStreamLevel(0, kind) < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "stream " << kind << " stalled at " << GetStreamLevel(0, kind);
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::vector<uint16_t> words(static_cast<std::size_t>(count * wordsPerUnit));
        EXPECT_EQ(GetDataStream(0, kind, count, words.data()), 0);
        return words;
    }

    // Every scan holds the channels in scan-list order; every channel's sample index goes up
    // by one from scan to scan (12 bits in the word).
    void CheckScans(const std::vector<uint16_t>& words, const std::vector<int32_t>& order) {
        const std::size_t n = order.size();
        ASSERT_FALSE(words.empty());
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::size_t p = i % n;
            ASSERT_EQ(words[i] >> 12, order[p]) << "scan " << i / n << " position " << p;
            if (i >= n) {
                ASSERT_EQ(words[i] & 0xFFF, (words[i - n] + 1) & 0xFFF) << "scan " << i / n << " position " << p;
            }
        }
    }
};

TEST_F(StreamEndToEnd, SingleConverterCardsDeliverEveryChannelInOrder) {
    const StreamRun runs[] = {
        {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {}, {}, 2000},  // narrow wiring
        {2, {3, 0, 7}, {}, {}, 5000},       // older FPGA: list rotated by two
        {6, {0, 5, 6, 11}, {}, {}, 3000},   // gain per channel group: never rotated
        {7, {0, 1}, {0, 1}, {}, 50000},
        {3, {0, 1, 2, 3, 4, 5, 6, 7}, {}, {}, 1000},
    };
    for (const StreamRun& run : runs) {
        Start(run);
        if (HasFatalFailure()) return;
        const auto scans = Take(ORBENTIX_STREAM_AD, 300, static_cast<int32_t>(run.channels.size()));
        CheckScans(scans, run.channels);
        EXPECT_EQ(StopAcquisition(0), ORBENTIX_DONE) << run.type;
    }
}

TEST_F(StreamEndToEnd, CountersAndTtlLinesTravelWithTheScans) {
    Start({7, {1, 0}, {0, 1}, {0, 5}, 20000});
    if (HasFatalFailure()) return;
    const auto counters = Take(ORBENTIX_STREAM_COUNTERS, 200, 4);
    ASSERT_EQ(counters.size(), 800u);
    for (std::size_t scan = 1; scan < 200; ++scan) {
        const uint32_t previous = counters[4 * (scan - 1)] | uint32_t{counters[4 * (scan - 1) + 1]} << 16;
        const uint32_t now = counters[4 * scan] | uint32_t{counters[4 * scan + 1]} << 16;
        ASSERT_EQ(now, previous + 1);
        ASSERT_EQ(counters[4 * scan + 2], counters[4 * scan]);  // both counters count frames
    }
    // TTL block 0 carries (frame + 0) in test-pattern mode: line L is bit L of the frame index.
    const uint32_t firstFrame = counters[0] | uint32_t{counters[1]} << 16;
    for (int32_t line : {0, 5}) {
        std::vector<uint16_t> samples(200);
        ASSERT_GE(GetStreamLevel(0, ORBENTIX_STREAM_TTL_LINE(line)), 200);
        ASSERT_EQ(GetDataStream(0, ORBENTIX_STREAM_TTL_LINE(line), 200, samples.data()), 0);
        for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(samples[i], (firstFrame + i) >> line & 1) << line << " " << i;
    }
    CheckScans(Take(ORBENTIX_STREAM_AD, 200, 2), {1, 0});
}

TEST_F(StreamEndToEnd, DualConverterCardsComeBackInScanOrder) {
    const StreamRun runs[] = {
        {17, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0, 1}, {2}, 5000},
        {17, {0, 8, 1, 9}, {}, {}, 5000},
        {17, {0, 1, 2}, {0}, {}, 5000},
        {17, {0, 1, 2, 3, 4, 5, 8}, {}, {}, 5000},
        {16, {0, 1, 2, 3, 4, 5, 6, 7}, {}, {}, 5000},
        {16, {2, 5}, {1}, {}, 5000},
    };
    for (const StreamRun& run : runs) {
        Start(run);
        if (HasFatalFailure()) return;
        // The converters' order: group A (channels 0..7) first, then group B, each as added.
        std::vector<int32_t> order;
        for (int32_t c : run.channels) if (c < 8) order.push_back(c);
        for (int32_t c : run.channels) if (c >= 8) order.push_back(c);
        CheckScans(Take(ORBENTIX_STREAM_AD, 300, static_cast<int32_t>(order.size())), order);
        EXPECT_EQ(StopAcquisition(0), ORBENTIX_DONE);
    }
}

TEST_F(StreamEndToEnd, TwentyFourBitCardSendsTwoWordsPerChannel) {
    for (const std::vector<int32_t>& channels : {std::vector<int32_t>{0, 1, 2, 3}, std::vector<int32_t>{3}}) {
        Start({15, channels, {0}, {}, 48000});
        if (HasFatalFailure()) return;
        const bool both = channels.size() == 4;
        const int32_t words = both ? 8 : 4;
        const auto scans = Take(ORBENTIX_STREAM_AD, 300, words);
        const std::vector<uint16_t> expected = both ? std::vector<uint16_t>{0, 1, 2, 3} : std::vector<uint16_t>{2, 3};
        for (std::size_t i = 0; i + 1 < scans.size(); i += 2) {
            const std::size_t slot = (i % static_cast<std::size_t>(words)) / 2;
            ASSERT_EQ(scans[i + 1], expected[slot]) << i;  // high word: the channel
            if (i >= static_cast<std::size_t>(words)) {
                ASSERT_EQ(scans[i], uint16_t(scans[i - words] + 1)) << i;
            }
        }
        EXPECT_EQ(StopAcquisition(0), ORBENTIX_DONE);
    }
}

TEST_F(StreamEndToEnd, ReaderLearnsOfAPulledCardWithinASecond) {
    Start({6, {0, 1}, {}, {}, 5000});
    if (HasFatalFailure()) return;
    Take(ORBENTIX_STREAM_AD, 100, 2);
    sim->Unplug(0);
    const auto pulled = std::chrono::steady_clock::now();
    uint16_t words[2 * 1000];
    int32_t status = ORBENTIX_ERR_TRANSFER;
    // What is stored can still be read; a request beyond it says the stream is gone.
    while ((status = GetDataStream(0, ORBENTIX_STREAM_AD, 1000, words)) == ORBENTIX_ERR_TRANSFER &&
           std::chrono::steady_clock::now() - pulled < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(status, ORBENTIX_ERR_NOT_OPEN);
    EXPECT_LT(std::chrono::steady_clock::now() - pulled, std::chrono::seconds(1));
    EXPECT_FALSE(IsCardOpen(0));
}

TEST_F(StreamEndToEnd, WiringModelValuesReachTheReader) {
    const struct {
        int type;
        int32_t second;  // the channel at -2.5 V
        int32_t gain;    // its gain code
        int32_t wordsPerScan;
        std::vector<uint16_t> scan;
    } cards[] = {
        {1, 9, 1, 2, {49152, 16384}},  // offset binary; gain 1 doubles
        // Two's complement in 24 bits, low word first: 0x400000 and -0x200000.
        {15, 3, 0, 4, {0x0000, 0x0040, 0x0000, 0x00E0}},
    };
    for (const auto& card : cards) {
        Plug({card.type});
        sim->Card(0).Inputs().SetInputVoltage(2, 5.0);
        sim->Card(0).Inputs().SetInputVoltage(card.second, -2.5);
        ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
        ClearAcquisition(0);
        AddScanChannel(0, 2, 0, 1);
        AddScanChannel(0, card.second, card.gain, 1);
        ASSERT_GT(SetSampleRate(0, 1000), 0);
        ASSERT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
        ASSERT_EQ(StartAcquisition(0), ORBENTIX_OK);
        for (int n = 0; n < 50; ++n) ASSERT_EQ(Take(ORBENTIX_STREAM_AD, 1, card.wordsPerScan), card.scan) << card.type;
        EXPECT_EQ(StopAcquisition(0), ORBENTIX_DONE);
    }
}

}  // namespace
}  // namespace orbentix::testing
