/*
 * Drives the measurement processor against a simulated card: tests fill in the slot's description,
 * feed raw bytes or force driver answers, then check what lands in the A/D FIFO, the counter FIFO
 * and the TTL sink. The slot shared by fixture and processor carries the frame layout, so layout
 * fields have to be set before the routes are built from them. The first group calls ReadStream
 * directly and sees one pass at a time; the ProcessorThread group lets the processor's own thread
 * do the reading and polls for the effect. Transcript and debug lines show which driver requests
 * were made.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "acquisition/acquisition_slot.h"
#include "acquisition/measurement_processor.h"
#include "card/board.h"
#include "card/register_map.h"
#include "protocol/driver_requests.h"
#include "level1/level1.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

using namespace acquisition;
using State = TMeasurementProcessor::State;
using Words = std::vector<uint16_t>;

// The TTL side of the stream as the processor sees it: lines that keep every word they get.
class RecordingTtl : public TTLStreamSink {
public:
    // Prepare adds the sink's words to the frame only while the line count is above zero;
    // freeWords is the room the processor may fill, lowered by a test to make TTL the bottleneck.
    int32_t lines = 1;
    int32_t words = 1;
    uint32_t freeWords = 1000000;
    Words stored;
    int32_t StreamLineCount() const override { return lines; }
    int32_t StreamWords() const override { return words; }
    int32_t StoreStreamWords(const uint16_t* w, int32_t count, int32_t frames) override {
        // The count is per frame, so a call with 1 word and 4 frames appends 4 consecutive words.
        stored.insert(stored.end(), w, w + count * frames);
        return 0;
    }
    uint32_t StreamFreeWords() const override { return freeWords; }
    int32_t PrepareStream() override { return 0; }
    int32_t ResetStreamLines() override { return 0; }
};

// The stream carries the low byte first: 0x7701 goes out as 01 77.
Bytes LittleEndian(const Words& words) {
    Bytes bytes;
    for (uint16_t w : words) {
        bytes.push_back(uint8_t(w));
        bytes.push_back(uint8_t(w >> 8));
    }
    return bytes;
}

// Takes exactly what is stored at the moment of the call, so a second call returns nothing unless
// new frames arrived. An empty FIFO is not read at all.
Words Drain(TStreamFifo* fifo) {
    Words words(static_cast<std::size_t>(FifoLevel(fifo)));
    if (!words.empty()) FifoRead(fifo, static_cast<int32_t>(words.size()), words.data());
    return words;
}

class Processor : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        Plug({6});
        ASSERT_EQ(OpenSlot(0), 0);
        // Opening the card may log too; clearing here lets the tests compare Lines() with the
        // complete list of what the processor wrote.
        platform::ClearDebugLines();
        acq = AcquisitionAt(0);
        board = card::BoardAt(0);
    }
    // A description as the preparation leaves it; FIFO sizes in words.
    TMeasurementProcessor& Prepare(int32_t scans, int32_t counters, int32_t adWords = 100000,
                                   int32_t ctWords = 100000) {
        acq->ScanCount = scans;
        acq->CounterChannelCount = counters;
        // The sink has to be in the slot before Prepare runs, otherwise its words are missing from
        // the frame length.
        const int32_t ttlWords = acq->TtlSink && acq->TtlSink->StreamLineCount() > 0 ? acq->TtlSink->StreamWords() : 0;
        // A counter takes two words, a scan or TTL word one: 3 scans and 1 counter make 5 words,
        // or 10 bytes.
        acq->FrameWords = scans + 2 * counters + ttlWords;
        acq->FrameBytes = 2 * acq->FrameWords;
        acq->SampleRateHz = 1000;
        if (scans > 0) FifoInit(&acq->AdFifo, adWords);
        if (counters > 0) FifoInit(&acq->CtFifo, ctWords);
        // Assigning here destroys the processor of an earlier Prepare, so references to that one
        // must not be used any more.
        acq->Processor = std::make_unique<TMeasurementProcessor>(0);
        EXPECT_EQ(acq->Processor->BuildRoutes(), ORBENTIX_OK);
        return *acq->Processor;
    }
    std::vector<uint32_t> ReadCounts() {
        std::vector<uint32_t> counts;
        // The top four bits of a returned count are flags; masking them leaves the number of
        // bytes, so 0x8000003C counts as 60.
        for (const auto& e : sim->Transcript())
            if (e.kind == sim::TranscriptEntry::Kind::Read) counts.push_back(e.returned & 0x0FFFFFFF);
        return counts;
    }
    TAcquisitionSlot* acq = nullptr;
    card::TBoard* board = nullptr;
};

// The routes mirror the order of the parts within a frame. The 16-bit card sends counters before
// A/D, the 24-bit card A/D first, then counters, then TTL. A dummy A/D channel keeps its route,
// because its bytes still have to be stepped over, but with the skip format.
TEST_F(Processor, RoutesFollowTheFrameOrderOfTheCard) {
    TMeasurementProcessor& p = Prepare(3, 1);
    EXPECT_EQ(acq->FrameBytes, 10);
    ASSERT_EQ(p.RouteCount(), 2);
    EXPECT_EQ(p.Route(0).Kind, TStreamRoute::KindCounters);
    EXPECT_EQ(p.Route(0).Bytes, 4);
    EXPECT_EQ(p.Route(1).Kind, TStreamRoute::KindAd);
    EXPECT_EQ(p.Route(1).Bytes, 6);
    EXPECT_EQ(p.CurrentState(), State::Prepared);

    RecordingTtl ttl;
    acq->TtlSink = &ttl;
    board->Is24BitCard = true;
    ASSERT_EQ(p.BuildRoutes(), ORBENTIX_OK);
    ASSERT_EQ(p.RouteCount(), 3);
    EXPECT_EQ(p.Route(0).Kind, TStreamRoute::KindAd);
    EXPECT_EQ(p.Route(1).Kind, TStreamRoute::KindCounters);
    EXPECT_EQ(p.Route(2).Kind, TStreamRoute::KindTtl);
    acq->DummyAdChannel = true;
    ASSERT_EQ(p.BuildRoutes(), ORBENTIX_OK);
    EXPECT_EQ(p.Route(0).Format, TStreamRoute::FormatSkip);
    // The slot holds a plain pointer to a sink on this test's stack, so it is taken out before the
    // sink goes away.
    acq->TtlSink = nullptr;
}

TEST_F(Processor, FramesAreSplitIntoTheirDestinations) {
    RecordingTtl ttl;
    acq->TtlSink = &ttl;
    TMeasurementProcessor& p = Prepare(3, 1);  // frame: TTL, counter (2 words), A/D (3 words)
    Words frames;
    for (uint16_t f = 0; f < 4; ++f) {
        // The low digit of the first word of each part carries the frame number, so a word that
        // slips into another frame or destination shows up in the comparison.
        const Words frame = {uint16_t(0x7700 + f), uint16_t(0xC000 + f), 0xC100, uint16_t(0xA000 + f), 0xA100, 0xA200};
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    sim->FeedStream(0, LittleEndian(frames));
    ASSERT_EQ(p.ReadStream(), 0);
    EXPECT_EQ(ttl.stored, (Words{0x7700, 0x7701, 0x7702, 0x7703}));
    EXPECT_EQ(Drain(&acq->CtFifo), (Words{0xC000, 0xC100, 0xC001, 0xC100, 0xC002, 0xC100, 0xC003, 0xC100}));
    EXPECT_EQ(Drain(&acq->AdFifo), (Words{0xA000, 0xA100, 0xA200, 0xA001, 0xA100, 0xA200, 0xA002, 0xA100,
                                          0xA200, 0xA003, 0xA100, 0xA200}));
    acq->TtlSink = nullptr;
}

// Two converters deliver their channels alternately, and segments say which bytes of the frame go
// where. With 3 channels on A and 1 on B the frame is A0 B0 A1 A2: B0 moves from byte 2 to byte 6,
// and A1 A2, adjacent once B has run out, move together as one 4-byte segment to byte 2.
TEST_F(Processor, DualConverterPartsAreReorderedAndTheStreamStartIsAligned) {
    board->HasDualAdc = true;
    const struct {
        // Prefix and rotation are in bytes. The prefix is what precedes the first usable frame;
        // the rotation is how far the A/D part is shifted within each frame.
        int32_t nA, nB, counters;
        std::vector<std::array<int32_t, 3>> segments;  // dest, source, bytes
        int32_t prefix, rotation;
    } cases[] = {
        {2, 2, 0, {{0, 0, 2}, {4, 2, 2}, {2, 4, 2}, {6, 6, 2}}, 0, 0},
        {3, 0, 0, {{0, 0, 6}}, 4, 2},
        {3, 3, 1, {{0, 0, 2}, {6, 2, 2}, {2, 4, 2}, {8, 6, 2}, {4, 8, 2}, {10, 10, 2}}, 4 + 4 + 2 * (6 - 1), 2},
        {3, 1, 0, {{0, 0, 2}, {6, 2, 2}, {2, 4, 4}}, 2 * (4 - 1), 2},
        {8, 8, 0, {}, 16, 16},
        {6, 2, 0, {}, 8, 8},
        {5, 0, 1, {{0, 0, 10}}, 4 + 2, 2 * (5 - 1)},
    };
    for (const auto& c : cases) {
        acq->GroupACount = c.nA;
        acq->GroupBCount = c.nB;
        acq->ScanCount = c.nA + c.nB;
        acq->CounterChannelCount = c.counters;
        acq->Processor = std::make_unique<TMeasurementProcessor>(0);
        ASSERT_EQ(acq->Processor->BuildRoutes(), ORBENTIX_OK);
        const TDataDemuxer& d = acq->Processor->Demuxer();
        // Rows with an empty segment list leave the segments unchecked and test only lengths,
        // prefix and rotation.
        if (!c.segments.empty()) {
            std::vector<std::array<int32_t, 3>> got;
            for (const auto& s : d.Segments) got.push_back({s.Dest, s.Source, s.ByteCount});
            EXPECT_EQ(got, c.segments) << c.nA << "/" << c.nB;
        }
        EXPECT_EQ(d.SegmentCount, static_cast<int32_t>(d.Segments.size()));
        // The copy length covers the A/D part alone: the row 3/3 with one counter gives 12 bytes
        // although its frame has 16.
        EXPECT_EQ(d.FrameCopyLength, 2 * (c.nA + c.nB));
        EXPECT_EQ(acq->Processor->PrefixBytes(), c.prefix) << c.nA << "/" << c.nB;
        EXPECT_EQ(d.Rotation, c.rotation) << c.nA << "/" << c.nB;
    }
}

TEST_F(Processor, InterleavedPartArrivesInScanOrder) {
    board->HasDualAdc = true;
    acq->GroupACount = acq->GroupBCount = 2;
    TMeasurementProcessor& p = Prepare(4, 0);
    // Two identical frames, so the reordering is shown to start afresh at every 8-byte frame.
    sim->FeedStream(0, LittleEndian({0xA0, 0xB0, 0xA1, 0xB1, 0xA0, 0xB0, 0xA1, 0xB1}));
    ASSERT_EQ(p.ReadStream(), 0);
    EXPECT_EQ(Drain(&acq->AdFifo), (Words{0xA0, 0xA1, 0xB0, 0xB1, 0xA0, 0xA1, 0xB0, 0xB1}));
}

TEST_F(Processor, PipelinePrefixIsSkippedAndTheRotationUndone) {
    board->HasDualAdc = true;
    // Set before Prepare, because the routes, prefix and rotation are worked out there from the
    // group counts.
    acq->GroupACount = 3;  // prefix 4 bytes, rotation one word
    TMeasurementProcessor& p = Prepare(3, 0);
    // After the two prefix words each frame starts with its last channel: 2 0 1 must come out as 0
    // 1 2, and 12 10 11 as 10 11 12.
    sim->FeedStream(0, LittleEndian({0xEE01, 0xEE02, 2, 0, 1, 12, 10, 11}));
    ASSERT_EQ(p.ReadStream(), 0);
    EXPECT_EQ(Drain(&acq->AdFifo), (Words{0, 1, 2, 10, 11, 12}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"[S]: EE01 EE02 "}));
    // The prefix is used up by the first read; were it kept, the next read would drop real data.
    EXPECT_EQ(p.PrefixBytes(), 0);
}

TEST_F(Processor, ReadsComeInChunksOfWholeFrames) {
    TMeasurementProcessor& p = Prepare(3, 1);  // 10-byte frames
    sim->FeedStream(0, Bytes(100000, 0x11));
    ASSERT_EQ(p.ReadStream(), 0);
    // Each request is a multiple of the 10-byte frame: three times 32670 makes 98010 bytes, and
    // the last 1990 complete the 100000. One ReadStream call goes on until the waiting data is
    // taken.
    EXPECT_EQ(ReadCounts(), (std::vector<uint32_t>{32670, 32670, 32670, 1990}));
    EXPECT_EQ(FifoLevel(&acq->AdFifo), 3 * 10000);
}

TEST_F(Processor, FramesTakenAreLimitedByTheRoomLeft) {
    // 30 words hold ten frames of 3 words, so of the 50 waiting frames only 60 bytes are requested
    // and the other 40 stay with the driver.
    TMeasurementProcessor& p = Prepare(3, 0, 30);
    sim->FeedStream(0, Bytes(50 * 6, 0x22));
    ASSERT_EQ(p.ReadStream(), 0);
    EXPECT_EQ(ReadCounts(), (std::vector<uint32_t>{60}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"level=50"}));
    ASSERT_EQ(p.ReadStream(), 0);  // full: nothing taken, nothing logged
    EXPECT_EQ(ReadCounts().size(), 1u);

    RecordingTtl ttl;
    // The tightest destination decides for all: the emptied A/D FIFO could take ten frames, but
    // with one TTL word per frame only seven fit, and a frame must not be split between a full and
    // a free destination.
    ttl.freeWords = 7;
    acq->TtlSink = &ttl;
    Drain(&acq->AdFifo);
    // Adjusted by hand, as Prepare would replace the processor. The bytes still waiting are all
    // 0x22, so reading them with the new frame length does not matter.
    acq->FrameBytes = 8;  // the TTL word joins the frame
    p.BuildRoutes();
    ASSERT_EQ(p.ReadStream(), 0);
    EXPECT_EQ(ttl.stored.size(), 7u);
    acq->TtlSink = nullptr;
}

// A/D frames alone go from the driver straight into the FIFO; where the room left before the
// FIFO's end holds no whole frame, the frames take the read buffer and wrap in order.
TEST_F(Processor, FramesReadIntoTheFifoKeepTheirOrderAcrossItsEnd) {
    // One word more than ten frames need: after the first ten are written and drained, the write
    // position stands at word 30 with a single word before the end, too little for a 3-word frame.
    TMeasurementProcessor& p = Prepare(3, 0, 31);
    auto feed = [this](uint16_t first, int frames) {
        Words words;
        for (int i = 0; i < 3 * frames; ++i) words.push_back(static_cast<uint16_t>(first + i));
        sim->FeedStream(0, LittleEndian(words));
        return words;
    };
    const Words first = feed(0, 10);
    ASSERT_EQ(p.ReadStream(), 0);
    EXPECT_EQ(Drain(&acq->AdFifo), first);
    const Words second = feed(100, 5);  // one word left before the end
    ASSERT_EQ(p.ReadStream(), 0);
    // The second batch is still one request of 30 bytes; the wrap happens when storing and does
    // not split the read.
    EXPECT_EQ(ReadCounts(), (std::vector<uint32_t>{60, 30}));
    EXPECT_TRUE(acq->AdFifo.Wrapped);
    EXPECT_EQ(Drain(&acq->AdFifo), second);
}

// The running stream's thread wakes when a few reads' worth is due, at most 10 ms apart.
TEST_F(Processor, WakeIntervalFollowsTheStreamsByteRate) {
    const struct {
        int32_t rate, scans, ms;
    } cases[] = {{1000, 3, 10}, {3000000, 2, 10}, {500000, 16, 8}, {2000000, 16, 2}, {10000000, 16, 1}};
    // Bytes per second are rate times scans times 2. 500000 x 16 gives 16 MB/s and 8 ms, 2000000 x
    // 16 gives 64 MB/s and 2 ms, both 128000 bytes per wake. Slow streams are held at 10 ms, and
    // the fastest, which would need 0.4 ms, at 1 ms.
    for (const auto& c : cases) {
        Prepare(c.scans, 0);
        acq->SampleRateHz = c.rate;
        // Prepare built the routes with 1000 Hz, so they are built again for the rate under test.
        ASSERT_EQ(acq->Processor->BuildRoutes(), ORBENTIX_OK);
        EXPECT_EQ(acq->Processor->WakeIntervalMs(), c.ms) << c.rate << " x " << c.scans;
    }
}

TEST_F(Processor, StatusWords) {
    TMeasurementProcessor& p = Prepare(3, 1);
    sim->FeedStream(0, Bytes(19, 0x33));
    // The low bits give the bytes waiting: 0x13 is 19, of which only one whole 10-byte frame is
    // requested.
    sim->ForceStreamStatus(0, 0x80000013);
    ASSERT_EQ(p.ReadStream(), 0);
    EXPECT_EQ(ReadCounts(), (std::vector<uint32_t>{10}));
    // A status counts only with bit 31 set and bit 30 clear. The first word has both set, the
    // second neither, and each ends in -3 without a read.
    for (uint32_t invalid : {0xC0000100u, 0x00000100u}) {
        sim->ForceStreamStatus(0, invalid);
        EXPECT_EQ(p.ReadStream(), -3) << std::hex << invalid;
    }
    sim->ForceStreamStatus(0, 0x80000009);  // less than a frame
    EXPECT_EQ(p.ReadStream(), 0);
    EXPECT_EQ(ReadCounts().size(), 1u);
}

// Only consecutive failures count. Four failures and a success start the count again, the next
// five are tolerated with result 0, and the sixth returns -3. That last one writes no log line,
// hence nine lines for ten failures.
TEST_F(Processor, FailedStatusRequestsAreToleratedFiveTimes) {
    TMeasurementProcessor& p = Prepare(3, 0);
    sim->FailRequest(protocol::request::StreamStatus, platform::error::GenFailure, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.ReadStream(), 0);
    EXPECT_EQ(p.ReadStream(), 0);  // a success resets the count
    sim->FailRequest(protocol::request::StreamStatus, platform::error::GenFailure, 6);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.ReadStream(), 0);
    EXPECT_EQ(p.ReadStream(), -3);
    const std::vector<std::string> expected = {
        "[ORBENTIX] i/o control failed (1/5)", "[ORBENTIX] i/o control failed (2/5)",
        "[ORBENTIX] i/o control failed (3/5)", "[ORBENTIX] i/o control failed (4/5)",
        "[ORBENTIX] i/o control failed (1/5)", "[ORBENTIX] i/o control failed (2/5)",
        "[ORBENTIX] i/o control failed (3/5)", "[ORBENTIX] i/o control failed (4/5)",
        "[ORBENTIX] i/o control failed (5/5)"};
    EXPECT_EQ(Lines(), expected);
    EXPECT_TRUE(IsCardOpen(0));  // the stream requests bypass the adapter's closing rule
}

TEST_F(Processor, ReadFileOutcomes) {
    TMeasurementProcessor& p = Prepare(3, 0);
    // A read count follows the same flag rule as the status: without bit 31 the result is -3. With
    // valid flags, a single byte of the 6-byte frame comes back as 1 and an empty read as 0.
    const struct {
        uint32_t count;
        int32_t result;
    } counts[] = {{0x40000006, -3}, {0x00000006, -3}, {0x80000001, 1}, {0x80000000, 0}};
    for (const auto& c : counts) {
        sim->FeedStream(0, Bytes(6, 0));
        sim->ForceReadCount(0, c.count);
        EXPECT_EQ(p.ReadStream(), c.result) << std::hex << c.count;
    }
    // Unlike a status request, a failed read is reported at the first failure. Errors 6 and 22
    // mean the card is gone, 31 only that the request failed.
    for (auto [error, result] : {std::pair{6u, int32_t(ORBENTIX_ERR_NOT_OPEN)}, std::pair{22u, int32_t(ORBENTIX_ERR_NOT_OPEN)},
                                 std::pair{31u, int32_t(ORBENTIX_REQUEST_FAILED)}}) {
        sim->FeedStream(0, Bytes(6, 0));
        sim->FailRequest(sim::SimDriver::ReadFileRequest, error);
        EXPECT_EQ(p.ReadStream(), result) << error;
    }
}

// The thread itself, on the real clock.
class ProcessorThread : public Processor {
protected:
    void SetUp() override {
        Processor::SetUp();
        // The stream thread waits between reads in real time here, so the clock is in place before
        // Prepare creates the processor.
        platform::InstallClock(std::make_shared<platform::RealClock>());
    }
    // Polls every millisecond and returns as soon as the condition holds; the ten seconds are
    // spent only when a test fails.
    template <typename Condition>
    bool Eventually(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Starts the stream before enabling input; StartsParkedRunsAndStopsParked does it the other
    // way round, and both orders reach Running.
    TMeasurementProcessor& Start(int32_t scans, int32_t counters) {
        TMeasurementProcessor& p = Prepare(scans, counters);
        EXPECT_EQ(p.StartStreaming(), 0);
        EXPECT_EQ(p.EnableInput(), ORBENTIX_OK);
        return p;
    }
};

TEST_F(ProcessorThread, StartsParkedRunsAndStopsParked) {
    TMeasurementProcessor& p = Prepare(2, 0);
    EXPECT_TRUE(Eventually([&] { return p.Parked(); }));
    EXPECT_EQ(p.EnableInput(), ORBENTIX_OK);
    ASSERT_EQ(p.StartStreaming(), 0);
    EXPECT_EQ(sim->Card(0).Register(card::STREAM_RUN), 2u);
    EXPECT_TRUE(Eventually([&] { return p.CurrentState() == State::Running; }));
    sim->FeedStream(0, LittleEndian({1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(Eventually([&] { return FifoLevel(&acq->AdFifo) == 6; }));
    EXPECT_EQ(Drain(&acq->AdFifo), (Words{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(p.StopStreaming(), 0);
    // Checked without polling: StopStreaming may return only after the thread has parked and input
    // is off.
    EXPECT_EQ(p.CurrentState(), State::Stopped);
    EXPECT_TRUE(p.Parked());
    EXPECT_FALSE(p.InputActive());
    sim->FeedStream(0, LittleEndian({7, 8}));
    // Twice the longest wake interval of 10 ms, so a thread still reading would have fetched the
    // two words.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(FifoLevel(&acq->AdFifo), 0);  // parked: nothing moves
}

TEST_F(ProcessorThread, NoInputWithoutAFrameOrARate) {
    TMeasurementProcessor& p = Prepare(2, 0);
    acq->SampleRateHz = 0;
    EXPECT_EQ(p.EnableInput(), ORBENTIX_ERR_TRANSFER);
    // The rate is restored so that the second refusal can come only from the empty frame.
    acq->SampleRateHz = 1000;
    acq->FrameBytes = 0;
    EXPECT_EQ(p.EnableInput(), ORBENTIX_ERR_TRANSFER);
}

TEST_F(ProcessorThread, DestroyWhileDataFlows) {
    Start(4, 2);
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding) {
            // Twelve frames of 16 bytes each: 4 A/D words and 2 counters of two words.
            sim->FeedStream(0, Bytes(16 * 12, 0x5A));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    EXPECT_TRUE(Eventually([&] { return FifoLevel(&acq->AdFifo) > 400; }));
    // The feeder is stopped only afterwards, so the destructor has to end the thread while data is
    // still waiting.
    acq->Processor.reset();  // stops and joins while frames keep coming
    feeding = false;
    feeder.join();
    // Both FIFOs get 4 words per frame. Equal numbers of whole frames show that the thread
    // finished distributing what it had read before it ended.
    EXPECT_EQ(FifoLevel(&acq->AdFifo) % 4, 0);
    EXPECT_EQ(FifoLevel(&acq->AdFifo) / 4, FifoLevel(&acq->CtFifo) / 4);
}

TEST_F(ProcessorThread, ClosingTheSlotEndsTheProcessor) {
    Start(2, 0);
    sim->FeedStream(0, Bytes(400, 1));
    EXPECT_TRUE(Eventually([&] { return FifoLevel(&acq->AdFifo) == 200; }));
    // No StopStreaming before: closing has to end the thread itself and remove the processor from
    // the slot.
    EXPECT_EQ(CloseCard(0), 0);
    EXPECT_EQ(acq->Processor, nullptr);
}

TEST_F(ProcessorThread, StreamEndsItselfOnFailuresAndStopStillParks) {
    // Three ways to lose the stream: one status failure more than the five tolerated, a status
    // with bit 30 set, and a read count without bit 31.
    const std::function<void()> faults[] = {
        [&] { sim->FailRequest(protocol::request::StreamStatus, platform::error::Busy, 6); },
        [&] { sim->ForceStreamStatus(0, 0xC0000010); },
        [&] {
            // The count is forced before the frame is fed, because the running thread may read as
            // soon as the bytes are there.
            sim->ForceReadCount(0, 0x40000004);
            sim->FeedStream(0, Bytes(4, 0));
        },
    };
    for (const auto& fault : faults) {
        TMeasurementProcessor& p = Start(2, 0);
        EXPECT_TRUE(Eventually([&] { return p.CurrentState() == State::Running; }));
        fault();
        EXPECT_TRUE(Eventually([&] { return p.CurrentState() == State::Stopped; }));
        EXPECT_FALSE(p.InputActive());
        // A stream that ended itself is Stopped with input off, but the thread is promised to be
        // parked only after StopStreaming.
        p.StopStreaming();
        EXPECT_TRUE(p.Parked());
        // Prepare initialises the FIFO anew for the next fault, so the storage of this round is
        // released first.
        FifoFree(&acq->AdFifo);
    }
}

TEST_F(ProcessorThread, UnpluggedCardEndsTheStreamAsBroken) {
    TMeasurementProcessor& p = Start(2, 0);
    EXPECT_TRUE(Eventually([&] { return p.CurrentState() == State::Running; }));
    EXPECT_FALSE(p.Broken());
    sim->Unplug(0);
    EXPECT_TRUE(Eventually([&] { return p.Broken() && p.CurrentState() == State::Stopped; }));
    // Stopping succeeds although the card no longer answers, so callers can clean up a broken
    // stream in the usual way.
    EXPECT_EQ(p.StopStreaming(), 0);
    EXPECT_TRUE(p.Parked());
}

}  // namespace
}  // namespace orbentix::testing
