/*
 * Reads back samples from an acquisition that is prepared but not started, so the words a test
 * puts in are the only ones there and levels and contents can be compared exactly. The fixture
 * opens a simulated card in slot 0. The tests then write straight into the slot's FIFOs or its TTL
 * sink and fetch the data through the public level and read calls. Channels, rate and preparation
 * have to come in that order before the slot's FIFOs can be used. Two tests swap the slot's TTL
 * sink for a while to reach paths a working one does not take.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>

#include "acquisition/acquisition_slot.h"
#include "acquisition/fifo_buffer.h"
#include "acquisition/measurement_processor.h"
#include "level1/level1.h"
#include "platform/settings.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using namespace acquisition;
using Words = std::vector<uint16_t>;

// Fills the read buffers beforehand. The sequences stored here stay far below this value, so a
// word that still holds it was not written by the call.
constexpr uint16_t Untouched = 0xBEEF;

// Consecutive values make a lost, repeated or shifted word visible in a plain comparison.
Words Sequence(uint16_t first, std::size_t count) {
    Words words(count);
    std::iota(words.begin(), words.end(), first);
    return words;
}

// A TTL sink whose line buffer reports corrupted indices.
class BrokenLines : public TTLStreamSink {
public:
    int32_t StreamLineCount() const override { return 1; }
    int32_t StreamWords() const override { return 1; }
    int32_t StoreStreamWords(const uint16_t*, int32_t, int32_t) override { return 0; }
    uint32_t StreamFreeWords() const override { return 100; }
    int32_t PrepareStream() override { return 0; }
    int32_t ResetStreamLines() override { return 0; }
    // Must be at least the two samples the test asks for. With a lower level the read would end as
    // "too few" and ReadLine would not be reached.
    int32_t LineLevel(int32_t) const override { return 5; }
    int32_t ReadLine(int32_t, int32_t, uint16_t*) override {
        throw EFifoBuffer("TFifoBuffer.Read - Buffer invalid read index");
    }
};

class StreamReadout : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        UseTemporarySettings();
        Plug({1});  // 16 channels, two counters, 16 TTL lines
        ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
        // Points to the slot's own state, which the fixture does not own. The FIFO sizes are
        // looked at after Prepare.
        acq = AcquisitionAt(0);
    }
    // A prepared (not started) acquisition: the FIFOs exist and nothing writes into them.
    void Prepare(int32_t channels, int32_t counters, std::vector<int32_t> ttlLines = {}) {
        // A failing ASSERT leaves only this helper, not the calling test, which then goes on with
        // an acquisition that is not prepared.
        for (int32_t line : ttlLines) ASSERT_EQ(AddTTLStreamLine(0, line), ORBENTIX_OK);
        for (int32_t c = 0; c < counters; ++c) ASSERT_EQ(AddCounterChannel(0, c), ORBENTIX_OK);
        for (int32_t c = 0; c < channels; ++c) ASSERT_EQ(AddScanChannel(0, c, 0, 1), ORBENTIX_OK);
        ASSERT_EQ(SetSampleRate(0, 1000), 1000);
        ASSERT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
    }
    void Store(TStreamFifo& fifo, const Words& words) {
        // FifoWrite returns the number of words taken, so a short write is noticed here and does
        // not surface later as a wrong level.
        ASSERT_EQ(FifoWrite(&fifo, words.data(), static_cast<int32_t>(words.size())), static_cast<int32_t>(words.size()));
    }

    TAcquisitionSlot* acq = nullptr;
};

TEST_F(StreamReadout, AdScansAreWholeAndTakenAllOrNothing) {
    Prepare(4, 0);
    // Ten words at four channels are two whole scans and two words of a third.
    Store(acq->AdFifo, Sequence(1, 10));
    EXPECT_EQ(GetStreamLevel(0, ORBENTIX_STREAM_AD), 2);  // the partial scan does not count
    EXPECT_EQ(GetStreamLevel(0, ORBENTIX_STREAM_AD_FREE), (acq->AdFifo.Capacity - 10) / 4);
    Words buffer(12, Untouched);
    // Three scans need 12 words and 10 are stored. The call must fail without copying the two
    // scans it could deliver, and without moving the read position.
    EXPECT_EQ(GetDataStream(0, ORBENTIX_STREAM_AD, 3, buffer.data()), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(buffer, Words(12, Untouched));
    EXPECT_EQ(FifoLevel(&acq->AdFifo), 10);
    EXPECT_EQ(GetDataStream(0, ORBENTIX_STREAM_AD, 2, buffer.data()), 0);
    Words expected = Sequence(1, 8);
    // Keeps the eight words of the two scans and pads with the fill value, so the comparison also
    // proves that nothing was written past them.
    expected.resize(12, Untouched);
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(FifoLevel(&acq->AdFifo), 2);
    EXPECT_EQ(GetStreamLevel(0, ORBENTIX_STREAM_AD), 0);
}

TEST_F(StreamReadout, CounterScansHoldTwoWordsPerCounter) {
    Prepare(1, 3);  // one counter more than the card has
    // Three counters make 6 words a scan, so 13 words are two scans and one word over.
    Store(acq->CtFifo, Sequence(100, 13));
    EXPECT_EQ(GetStreamLevel(0, ORBENTIX_STREAM_COUNTERS), 2);
    Words buffer(12);
    EXPECT_EQ(GetCTDataStream(0, 2, buffer.data()), 0);
    EXPECT_EQ(buffer, Sequence(100, 12));
    EXPECT_EQ(GetDataStream(0, ORBENTIX_STREAM_COUNTERS, 1, buffer.data()), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(FifoLevel(&acq->CtFifo), 1);
    // 6 x 0x2AAAAAAB words is 2^32 + 2: far more than stored, not 2 words.
    Store(acq->CtFifo, Sequence(0, 11));
    // 12 words are stored by now, so a word count wrapped to 2 would pass the level check and the
    // call would wrongly succeed.
    EXPECT_EQ(GetCTDataStream(0, 0x2AAAAAAB, buffer.data()), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(FifoLevel(&acq->CtFifo), 12);
}

TEST_F(StreamReadout, KindsArgumentsAndTheAcquisitionsLifetime) {
    Words buffer(64, Untouched);
    // Nothing prepared yet.
    EXPECT_EQ(GetStreamLevel(0, ORBENTIX_STREAM_AD), ORBENTIX_ERR_NOT_OPEN);
    // On an open card without an acquisition the two calls answer differently: the level call
    // reports "not open", the read call "no acquisition". Slot 3 has no card, and there both
    // report "not open".
    EXPECT_EQ(GetDataStream(0, ORBENTIX_STREAM_AD, 1, buffer.data()), ORBENTIX_ERR_NO_ACQUISITION);
    EXPECT_EQ(GetStreamLevel(3, ORBENTIX_STREAM_AD), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(GetDataStream(3, ORBENTIX_STREAM_AD, 1, buffer.data()), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(GetADDataStream(3, 1, buffer.data()), ORBENTIX_ERR_NOT_OPEN);

    Prepare(4, 0);
    // Ten whole scans are waiting, so the refusals below come from the arguments and not from a
    // lack of data.
    Store(acq->AdFifo, Sequence(1, 40));
    EXPECT_EQ(GetStreamLevel(0, 10), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(GetDataStream(0, 10, 1, buffer.data()), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(GetDataStream(0, ORBENTIX_STREAM_AD_FREE, 1, buffer.data()), ORBENTIX_ERR_ARGUMENT);  // a level only
    EXPECT_EQ(GetDataStream(0, ORBENTIX_STREAM_AD, 0, buffer.data()), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(GetDataStream(0, ORBENTIX_STREAM_AD, -1, buffer.data()), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(GetDataStream(0, ORBENTIX_STREAM_AD, 1, nullptr), ORBENTIX_ERR_ARGUMENT);
    // No counters in this stream.
    EXPECT_EQ(GetStreamLevel(0, ORBENTIX_STREAM_COUNTERS), 0);
    // A stream without counters has level 0, but reading from it is an argument error, not a
    // shortage.
    EXPECT_EQ(GetDataStream(0, ORBENTIX_STREAM_COUNTERS, 1, buffer.data()), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(buffer, Words(64, Untouched));

    // A count whose word count does not fit 32 bits is more than is stored, not a request for
    // nothing.
    EXPECT_EQ(GetADDataStream(0, 0x40000000, buffer.data()), ORBENTIX_ERR_TRANSFER);
    // Times four channels this is 2^33 - 4, which cut to 32 signed bits would be -4. The count
    // before it, 0x40000000, would be cut to 0.
    EXPECT_EQ(GetADDataStream(0, 0x7FFFFFFF, buffer.data()), ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(FifoLevel(&acq->AdFifo), 40);

    // Stopping also ends the prepared state: the calls answer as they did before Prepare, although
    // 40 words had been left unread.
    ASSERT_EQ(StopAcquisition(0), ORBENTIX_DONE);
    EXPECT_EQ(GetStreamLevel(0, ORBENTIX_STREAM_AD), ORBENTIX_ERR_NOT_OPEN);
    EXPECT_EQ(GetDataStream(0, ORBENTIX_STREAM_AD, 1, buffer.data()), ORBENTIX_ERR_NO_ACQUISITION);
    EXPECT_EQ(GetADDataStream(0, 1, buffer.data()), ORBENTIX_ERR_NO_ACQUISITION);
    EXPECT_EQ(GetTTLDataStream(0, 0, 1, buffer.data()), ORBENTIX_ERR_NO_ACQUISITION);
}

TEST_F(StreamReadout, BufferCapacitiesAndTheDriversCounts) {
    // Start values other than 0, so that the 0 expected after Prepare must have been written by
    // the call.
    uint64_t frames = 7, sent = 7;
    EXPECT_EQ(GetDriverDroppedFrames(0, &frames), ORBENTIX_ERR_NO_ACQUISITION);  // nothing prepared
    EXPECT_EQ(GetCardSentFrames(0, &sent), ORBENTIX_ERR_NO_ACQUISITION);
    Prepare(4, 2, {5});
    // Capacities are in scans: four channels are four words, and two counters at two words each
    // are four as well.
    EXPECT_EQ(GetStreamCapacity(0, ORBENTIX_STREAM_AD), acq->AdFifo.Capacity / 4);
    EXPECT_EQ(GetStreamCapacity(0, ORBENTIX_STREAM_COUNTERS), acq->CtFifo.Capacity / 4);
    EXPECT_GT(GetStreamCapacity(0, ORBENTIX_STREAM_TTL_LINE(5)), 0);
    EXPECT_EQ(GetStreamCapacity(0, ORBENTIX_STREAM_TTL_LINE(200)), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(GetStreamCapacity(0, 10), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(GetStreamCapacity(3, ORBENTIX_STREAM_AD), ORBENTIX_ERR_NOT_OPEN);

    EXPECT_EQ(GetDriverDroppedFrames(0, &frames), ORBENTIX_OK);
    EXPECT_EQ(frames, 0u);
    // More than the driver's buffer holds: what did not fit is counted in whole frames.
    const std::size_t fed = 50000 * static_cast<std::size_t>(acq->FrameBytes);
    sim->FeedStream(0, std::vector<uint8_t>(fed + 3, 0));
    // Nothing takes bytes out while the acquisition is not started, so whatever is not waiting was
    // dropped.
    const uint64_t dropped = fed + 3 - sim->StreamBytesWaiting(0);
    ASSERT_GT(dropped, 0u);
    EXPECT_EQ(GetDriverDroppedFrames(0, &frames), ORBENTIX_OK);
    // The division rounds down, so a frame that was lost in part does not count.
    EXPECT_EQ(frames, dropped / static_cast<uint64_t>(acq->FrameBytes));
    EXPECT_EQ(GetDriverDroppedFrames(0, nullptr), ORBENTIX_ERR_ARGUMENT);
    // What the card sent counts the stored and the dropped alike.
    EXPECT_EQ(GetCardSentFrames(0, &sent), ORBENTIX_OK);
    EXPECT_EQ(sent, (fed + 3) / static_cast<uint64_t>(acq->FrameBytes));
    EXPECT_EQ(GetCardSentFrames(0, nullptr), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(GetCardSentFrames(3, &sent), ORBENTIX_ERR_NOT_OPEN);
}

// What the card's sample clock makes of the rate asked.
using EffectiveSampleRate = SimFixture;
// The alias gives these cases a suite name of their own and leaves out the card that StreamReadout
// opens in SetUp.
TEST_F(EffectiveSampleRate, DividerOfTheCardsClock) {
    struct Case {
        int type;
        double asked, effective;
    };
    // Type 7 shows the rounding: 80 MHz / 3 MHz is 26.67, the divider becomes 27 and the rate
    // about 2.963 MHz, below the one asked.
    for (const Case& c : {Case{7, 3e6, 80e6 / 27}, Case{15, 216000, 192000}, Case{1, 1000, 10e6 / 10000}}) {
        Plug({c.type});
        ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
        double rate = 0;
        EXPECT_EQ(GetEffectiveSampleRate(0, &rate), ORBENTIX_ERR_NO_ACQUISITION) << c.type;
        ASSERT_EQ(AddScanChannel(0, 0, 0, 1), ORBENTIX_OK);
        ASSERT_GT(SetSampleRate(0, c.asked), 0);
        ASSERT_EQ(GetEffectiveSampleRate(0, &rate), ORBENTIX_OK);
        EXPECT_DOUBLE_EQ(rate, c.effective) << c.type;
        EXPECT_EQ(GetEffectiveSampleRate(0, nullptr), ORBENTIX_ERR_ARGUMENT);
        // The next case plugs another card type and opens slot 0 again.
        CloseCard(0);
    }
}

TEST_F(StreamReadout, TtlLineSamplesComeOnlyWhenEnoughAreThere) {
    Prepare(1, 0, {5});
    const uint16_t high = 0xFFFF, low = 0;
    for (const uint16_t* word : {&high, &low, &high}) acq->TtlSink->StoreStreamWords(word, 1);
    const uint32_t line5 = ORBENTIX_STREAM_TTL_LINE(5);
    EXPECT_EQ(GetStreamLevel(0, line5), 3);
    Words buffer(4, Untouched);
    EXPECT_EQ(GetDataStream(0, line5, 4, buffer.data()), 0);  // too few: nothing copied
    EXPECT_EQ(buffer, Words(4, Untouched));
    EXPECT_EQ(GetStreamLevel(0, line5), 3);
    EXPECT_EQ(GetDataStream(0, line5, 3, buffer.data()), 0);
    EXPECT_EQ(buffer, (Words{1, 0, 1, Untouched}));
    EXPECT_EQ(GetStreamLevel(0, line5), 0);

    // A line the handler does not have.
    EXPECT_EQ(GetStreamLevel(0, ORBENTIX_STREAM_TTL_LINE(100)), ORBENTIX_ERR_ARGUMENT);
    // The read call returns 0 for an unknown line, the same answer as for too few samples, while
    // the level call reports an argument error.
    EXPECT_EQ(GetTTLDataStream(0, 100, 1, buffer.data()), 0);
    EXPECT_EQ(GetTTLDataStream(0, -1, 1, buffer.data()), 0);
    EXPECT_EQ(GetTTLDataStream(0, 5, 0, buffer.data()), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(GetTTLDataStream(0, 5, 1, nullptr), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(buffer, (Words{1, 0, 1, Untouched}));
}

TEST_F(StreamReadout, TtlReadFailureIsLoggedAndReported) {
    Prepare(1, 0);
    BrokenLines broken;
    TTLStreamSink* handler = acq->TtlSink;
    acq->TtlSink = &broken;
    platform::ClearDebugLines();
    Words buffer(2);
    const int32_t result = GetDataStream(0, ORBENTIX_STREAM_TTL_LINE(2), 2, buffer.data());
    // Put back before the checks, because the slot would otherwise keep a pointer to a local
    // object that is gone when the fixture tears down.
    acq->TtlSink = handler;
    EXPECT_EQ(result, ORBENTIX_ERR_TRANSFER);
    EXPECT_EQ(Lines(), std::vector<std::string>{"[ORBENTIX] GetTTLDataStream error:TFifoBuffer.Read - Buffer invalid read index"});
}

TEST_F(StreamReadout, SlotWithoutTtlHandlerHasNoLines) {
    Prepare(2, 0);
    TTLStreamSink* handler = acq->TtlSink;
    // A null sink must be treated as having no lines: an argument error for the level, and 0 with
    // an untouched buffer for the read.
    acq->TtlSink = nullptr;
    Words buffer(1, Untouched);
    EXPECT_EQ(GetStreamLevel(0, ORBENTIX_STREAM_TTL_LINE(0)), ORBENTIX_ERR_ARGUMENT);
    EXPECT_EQ(GetTTLDataStream(0, 0, 1, buffer.data()), 0);
    acq->TtlSink = handler;
    EXPECT_EQ(buffer, Words(1, Untouched));
}

}  // namespace
}  // namespace orbentix::testing
