// Long runs of the whole stream path with every sample checked at the reader: the simulated
// card in test-pattern mode and unpaced (as fast as the host takes it), the measurement thread
// moving the frames, the reader taking blocks. ORBENTIX_SOAK_SECONDS is the stretch of real
// streaming at the card's top rate each run stands for: 2 s in the default run, an hour in the
// run labelled "soak" (ctest -L soak).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "level1/level1.h"
#include "platform/settings.h"
#include "support/registry_value.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

struct SoakRun {
    int type;
    std::vector<int32_t> channels;  // in scan order, as they come back
    int32_t counters;               // counters 0.. (both count frames in test-pattern mode)
    std::vector<int32_t> ttlLines;  // of TTL block 0: line L carries bit L of the frame index
    double rate;                    // the card's top rate for this list
};

class StreamSoak : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        platform::InstallClock(std::make_shared<platform::RealClock>());
        // A second of kernel buffer is plenty when the card waits for the host.
        UseTemporarySettings();
        SetRegistryInteger("Software\\Tarvelund\\QENDRA", "SecondsToBufferInKernel", 1);
    }
    void TearDown() override {
        SetRegistryInteger("Software\\Tarvelund\\QENDRA", "SecondsToBufferInKernel", std::nullopt);
        SimFixture::TearDown();
    }

    static double StretchSeconds() {
        const char* text = std::getenv("ORBENTIX_SOAK_SECONDS");
        return text != nullptr ? std::atof(text) : 2.0;
    }

    // Waits until `count` units of each kind are there, then checks them.
    void Run(const SoakRun& run) {
        Plug({run.type});
        sim->Card(0).SetTestPattern(true);
        sim->Card(0).SetUnpaced(true);
        sim->SetBackgroundStreaming(true);
        ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
        ASSERT_EQ(ClearAcquisition(0), ORBENTIX_DONE);
        for (int32_t line : run.ttlLines) ASSERT_EQ(AddTTLStreamLine(0, line), ORBENTIX_OK);
        for (int32_t c = 0; c < run.counters; ++c) ASSERT_EQ(AddCounterChannel(0, c), ORBENTIX_OK);
        for (int32_t channel : run.channels) ASSERT_EQ(AddScanChannel(0, channel, 0, 1), ORBENTIX_OK);
        ASSERT_GT(SetSampleRate(0, run.rate), 0);
        ASSERT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
        ASSERT_EQ(StartAcquisition(0), ORBENTIX_OK);

        const auto n = static_cast<int32_t>(run.channels.size());
        const auto total = static_cast<int64_t>(run.rate * StretchSeconds());
        constexpr int32_t Block = 8192;
        std::vector<uint16_t> ad(static_cast<std::size_t>(Block * n)), counters(static_cast<std::size_t>(Block * 4 * run.counters)),
            ttl(Block);
        int64_t checked = 0;
        uint32_t nextFrame = 0;
        std::vector<uint32_t> nextIndex(static_cast<std::size_t>(n), 0);
        bool first = true;
        const auto started = std::chrono::steady_clock::now();
        auto lastProgress = started;
        while (checked < total) {
            auto ready = [&] {
                if (GetStreamLevel(0, ORBENTIX_STREAM_AD) < Block) return false;
                if (run.counters > 0 && GetStreamLevel(0, ORBENTIX_STREAM_COUNTERS) < Block) return false;
                for (int32_t line : run.ttlLines)
                    if (GetStreamLevel(0, ORBENTIX_STREAM_TTL_LINE(line)) < Block) return false;
                return true;
            };
            if (!ready()) {
                ASSERT_LT(std::chrono::steady_clock::now() - lastProgress, std::chrono::seconds(10))
                    << "stream stalled after " << checked << " scans";
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            lastProgress = std::chrono::steady_clock::now();
            ASSERT_EQ(GetDataStream(0, ORBENTIX_STREAM_AD, Block, ad.data()), 0);
            for (int32_t s = 0; s < Block; ++s)
                for (int32_t p = 0; p < n; ++p) {
                    const uint16_t word = ad[static_cast<std::size_t>(s * n + p)];
                    uint32_t& index = nextIndex[static_cast<std::size_t>(p)];
                    if ((word >> 12) != run.channels[static_cast<std::size_t>(p)] || (!first && (word & 0xFFF) != index))
                        FAIL() << "scan " << checked + s << " position " << p << ": word " << word;
                    index = (word + 1u) & 0xFFF;
                }
            if (run.counters > 0) {
                ASSERT_EQ(GetDataStream(0, ORBENTIX_STREAM_COUNTERS, Block, counters.data()), 0);
                const int32_t words = 2 * run.counters;
                if (first) nextFrame = counters[0] | uint32_t{counters[1]} << 16;
                for (int32_t f = 0; f < Block; ++f)
                    for (int32_t c = 0; c < run.counters; ++c) {
                        const std::size_t at = static_cast<std::size_t>(f * words + 2 * c);
                        const uint32_t frame = counters[at] | uint32_t{counters[at + 1]} << 16;
                        if (frame != nextFrame + static_cast<uint32_t>(f))
                            FAIL() << "frame " << checked + f << " counter " << c << ": " << frame;
                    }
                for (int32_t line : run.ttlLines) {
                    ASSERT_EQ(GetDataStream(0, ORBENTIX_STREAM_TTL_LINE(line), Block, ttl.data()), 0);
                    for (int32_t f = 0; f < Block; ++f)
                        if (ttl[static_cast<std::size_t>(f)] != ((nextFrame + static_cast<uint32_t>(f)) >> line & 1))
                            FAIL() << "frame " << checked + f << " TTL line " << line;
                }
                nextFrame += Block;
            }
            first = false;
            checked += Block;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("type %d: %lld scans (%.0f s at %.0f Hz) checked in %.1f s\n", run.type,
                    static_cast<long long>(checked), checked / run.rate, run.rate, seconds);
        EXPECT_EQ(StopAcquisition(0), ORBENTIX_DONE);
    }
};

TEST_F(StreamSoak, TwoChannelsAtThreeMegahertz) { Run({7, {0, 1}, 0, {}, 3000000}); }

TEST_F(StreamSoak, DualConverterCardWithCountersAndTtlLines) {
    Run({17, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 2, {0, 5}, 125000});
}

}  // namespace
}  // namespace orbentix::testing
