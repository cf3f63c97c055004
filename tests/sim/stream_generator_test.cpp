#include <gtest/gtest.h>

#include "platform/clock.h"
#include "sim/sim_card.h"

namespace orbentix::sim {
namespace {

using Words = std::vector<uint16_t>;

class CardStream : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<platform::ManualClock>();
        platform::InstallClock(clock);
    }
    void TearDown() override { platform::InstallClock(nullptr); }
    // A register write frame as the card's protocol carries it.
    static void Write(SimCard& card, uint32_t reg, uint32_t value) {
        const uint8_t b0 = uint8_t(value), b1 = uint8_t(value >> 8), b2 = uint8_t(value >> 16), b3 = uint8_t(value >> 24);
        const uint8_t little[7] = {0x25, uint8_t(reg), 4, b0, b1, b2, b3};
        const uint8_t halves[7] = {0x25, uint8_t(reg), 4, b1, b0, b3, b2};
        card.ReceiveCommand(card.Protocol() == 2 ? halves : little, 7);
    }
    // Programs a conversion list and starts the card at 1000 frames per second.
    static void Start(SimCard& card, const std::vector<uint32_t>& list, uint32_t digitalStream = 1) {
        Write(card, 8, static_cast<uint32_t>(list.size()));
        for (uint32_t word : list) Write(card, 11, word);
        Write(card, 24, (card.Profile().registers[30] & 0x300) != 0 ? 79997 : 9997);
        Write(card, 40, digitalStream);
        Write(card, 0, 1);
    }
    Words Take(SimCard& card, double seconds) {
        clock->AdvanceMicros(static_cast<int64_t>(seconds * 1e6));
        card.ProduceStream(static_cast<double>(clock->NowMicros()) / 1e6, ring, dropped);
        Words words(ring.Size() / 2);
        ring.Read(reinterpret_cast<uint8_t*>(words.data()), 2 * words.size());
        return words;
    }
    std::shared_ptr<platform::ManualClock> clock;
    ByteRing ring = [] {
        ByteRing r;
        r.Resize(1 << 20);
        return r;
    }();
    uint64_t dropped = 0;
};

std::vector<int> Channels(const Words& words) {
    std::vector<int> channels;
    for (uint16_t w : words) channels.push_back(w >> 12);
    return channels;
}

TEST_F(CardStream, PipelineDepthDecidesWhichChannelEachPositionCarries) {
    // Default coding words for channels 3, 0 and 7 on a card with an older FPGA: two deep.
    SimCard card(FactoryProfile(2));
    card.SetTestPattern(true);
    Start(card, {0x0B, 0x08, 0x0F});
    const Words frames = Take(card, 0.0025);  // frames 0, 1, 2
    ASSERT_EQ(frames.size(), 9u);
    EXPECT_EQ(Channels(frames), (std::vector<int>{0, 7, 3, 0, 7, 3, 0, 7, 3}));
    // The first two positions carry the pipeline's pre-roll: one scan behind.
    EXPECT_EQ(frames[3] & 0xFFF, 0u);
    EXPECT_EQ(frames[5] & 0xFFF, 1u);
}

TEST_F(CardStream, CountersAndRateFollowTheRegisters) {
    SimCard card(FactoryProfile(7));  // gain per channel group: no pipeline shift
    card.SetTestPattern(true);
    Start(card, {1, 0}, 2 * 4 + 1);  // two counters
    const Words words = Take(card, 0.0109);  // 10.9 ms at 1 kHz: frames 0..10
    ASSERT_EQ(words.size(), 11u * 6);
    for (uint16_t f = 0; f < 11; ++f) {
        const Words frame(words.begin() + 6 * f, words.begin() + 6 * f + 6);
        EXPECT_EQ(frame, (Words{f, 0, f, 0, uint16_t(0x1000 | f), f})) << f;
    }
    Write(card, 0, 0);  // stopped: nothing more
    EXPECT_TRUE(Take(card, 0.01).empty());
}

TEST_F(CardStream, DualConvertersInterleaveAndStartLate) {
    // Type 17: pairs of A and B words; A0 = channel 0, B0 = channel 8, A1 = channel 1, B1 idle.
    SimCard card(FactoryProfile(17));
    card.SetTestPattern(true);
    // Older FPGA, 3 samples: the host starts the list two steps in (step 0 is where 2 % 2 wraps).
    Start(card, {0x1804F, 0x2884F, 0x1984F, 0x9CCF});
    const Words words = Take(card, 0.0045);  // frames 0..4
    // m = 2, q = 2, r = 0: two frames without A/D words, then whole scans A0 B0 A1.
    ASSERT_EQ(words.size(), 9u);
    EXPECT_EQ(Channels(words), (std::vector<int>{0, 8, 1, 0, 8, 1, 0, 8, 1}));
    EXPECT_EQ(words[0] & 0xFFF, 0u);
}

TEST_F(CardStream, DualConverterGainCodeOneIsThePlainSpan) {
    // A0 at gain code 0 (+-20.48 V), B8 at 1 (+-10.24 V), A0 again at 2 (+-5.12 V).
    SimCard card(FactoryProfile(17));
    card.Inputs().SetInputVoltage(0, 2.56);
    card.Inputs().SetInputVoltage(8, -2.56);
    Start(card, {0x1804F, 0x280CF, 0x1814F, 0x9CCF});
    const Words words = Take(card, 0.0045);  // frames 0..4, the first two without A/D words
    EXPECT_EQ(words, (Words{36864, 24576, 49152, 36864, 24576, 49152, 36864, 24576, 49152}));
}

TEST_F(CardStream, FullBufferDropsWholeFramesAndCountsThem) {
    SimCard card(FactoryProfile(7));
    card.SetTestPattern(true);
    ring.Resize(8);  // room for two 4-byte frames
    Start(card, {0, 1});
    Take(card, 0.0049);  // five frames due
    EXPECT_EQ(dropped, 3u * 4);
}

}  // namespace
}  // namespace orbentix::sim
