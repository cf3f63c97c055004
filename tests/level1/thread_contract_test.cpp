// The thread contract of the level-1 interface: any operation from any thread, operations on
// one slot taking turns, the measurement thread running beside them. Bounded hammers, run
// under ThreadSanitizer and AddressSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "level1/level1.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

// In the mixed tests a refusal is a fair answer, since another thread may change the slot between
// two calls. What counts as wrong is a status outside the header's list. Threads only count
// trouble in atomics, and the main thread asserts once they are joined.
class ThreadContract : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        // Installed after the base set-up so that this clock is the one in force: the threads here
        // run and wait in real time.
        platform::InstallClock(std::make_shared<platform::RealClock>());
    }
    void PlugStreaming(const std::vector<int>& types) {
        Plug(types);
        sim->SetBackgroundStreaming(true);
    }
    // Runs each body on a thread of its own, `rounds` times.
    static void Together(int rounds, const std::vector<std::function<void(int)>>& bodies) {
        std::vector<std::thread> threads;
        for (const auto& body : bodies)
            threads.emplace_back([&body, rounds] {
                for (int round = 0; round < rounds; ++round) body(round);
            });
        // The threads hold references to the bodies and, through them, to the test's locals, so
        // none may outlive this call.
        for (std::thread& t : threads) t.join();
    }
    // Every status an operation may return is one of the header's.
    static bool Named(int32_t status) {
        // Initialised once even when several threads arrive together, and only read after that, so
        // it needs no lock.
        static const std::set<int32_t> named = {ORBENTIX_OK, ORBENTIX_DONE, ORBENTIX_ERR_NOT_OPEN, ORBENTIX_ERR_ARGUMENT,
                                                ORBENTIX_ERR_NO_ACQUISITION, ORBENTIX_ERR_NOT_POSSIBLE,
                                                ORBENTIX_ERR_DIRECTION, ORBENTIX_ERR_TRANSFER};
        return named.count(status) == 1;
    }
    // Atomic because the bodies call Check from several threads at once.
    std::atomic<int> unnamed{0};
    void Check(int32_t status) {
        if (!Named(status)) ++unnamed;
    }
    // A level, or a status when negative.
    void CheckLevel(int32_t level) {
        if (level < 0) Check(level);
    }
};

TEST_F(ThreadContract, TwoThreadsOpeningAndClosingOneSlot) {
    Plug({6});
    std::atomic<int> failedOpens{0};
    // Each thread opens before it closes, so the count never falls below zero. Whether an open
    // finds the slot closed or held by the other thread, it must succeed, all 400 times.
    const auto openClose = [&](int) {
        if (OpenCard(0) != ORBENTIX_DONE) ++failedOpens;
        CloseCard(0);
    };
    Together(200, {openClose, openClose});
    EXPECT_EQ(failedOpens.load(), 0);
    EXPECT_FALSE(IsCardOpen(0));
    ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
    // After one open, a close that returns 0 shows that the hammering left no stray open in the
    // count.
    EXPECT_EQ(CloseCard(0), 0);
}

TEST_F(ThreadContract, MixedOperationsBesideAStreamThatRestarts) {
    PlugStreaming({6});
    ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
    // Buffers are locals of the call, so the threads share nothing but the slot. In 150 rounds
    // each thread takes each of the six cases 25 times.
    const auto mixed = [&](int round) {
        uint32_t value = 0;
        uint16_t words[64];
        uint8_t bytes[16];
        int32_t count = sizeof bytes;
        TCardDescriptor card;
        switch (round % 6) {
            // The close undoes this round's open, so the open made before the threads started
            // keeps the slot in use.
            case 0: Check(OpenCard(0)); CloseCard(0); break;
            case 1: Check(ReadRegister(0, 39, &value)); break;
            case 2: Check(ConvertAnalogSingle(0, 1, 0, 1, 0, 0, &value)); break;
            case 3: Check(GetDataStream(0, ORBENTIX_STREAM_AD, 4, words)); break;
            case 4: Check(VuartRead(0, 0, bytes, &count)); break;
            default: GetCardInfo(0, &card); break;
        }
    };
    // Restarts in rounds 0, 30, 60, 90 and 120, and polls the level in the other 145. The channels
    // and the rate are set again after each clear, before the preparation that uses them.
    const auto restart = [&](int round) {
        // A preparation takes almost half a second (the converters settle): a few of them.
        if (round % 30 != 0) {
            CheckLevel(GetStreamLevel(0, ORBENTIX_STREAM_AD));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        Check(StopAcquisition(0));
        Check(ClearAcquisition(0));
        Check(AddScanChannel(0, 0, 0, 1));
        Check(AddScanChannel(0, 1, 0, 1));
        SetSampleRate(0, 20000);
        Check(PrepareAcquisition(0));
        Check(StartAcquisition(0));
    };
    Together(150, {mixed, mixed, mixed, restart});
    EXPECT_EQ(unnamed.load(), 0);
    StopAcquisition(0);
    // CloseCard returns the opens still left, so this ends with the slot closed however many the
    // rounds left behind.
    while (CloseCard(0) > 0) {
    }
}

TEST_F(ThreadContract, CommandsFromTwoThreadsDoNotCollide) {
    Plug({6});
    ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
    // Taken straight from the simulated card before the threads start. A reply that went to the
    // wrong command would show as another value.
    const uint32_t frontend = sim->Card(0).Register(39);
    std::atomic<int> wrong{0};
    const auto reader = [&](int) {
        uint32_t value = 0;
        if (ReadRegister(0, 39, &value) != ORBENTIX_OK || value != frontend) ++wrong;
    };
    const auto stopper = [&](int round) {
        if (round % 2 == 0) {
            SendStopCommand(0);
        } else {
            SetTransferSizes(0, 512, 512);
        }
    };
    Together(300, {reader, stopper});
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(IsCardOpen(0));
}

TEST_F(ThreadContract, DescriptionChangesBesideTheMeasurementThread) {
    PlugStreaming({17});
    ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
    ASSERT_EQ(AddScanChannel(0, 0, 1, 1), ORBENTIX_OK);
    ASSERT_EQ(AddCounterChannel(0, 0), ORBENTIX_OK);
    ASSERT_GT(SetSampleRate(0, 20000), 0);
    ASSERT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
    ASSERT_EQ(StartAcquisition(0), ORBENTIX_OK);
    // Describes channels while the acquisition runs. Rounds 49, 99, 149 and 199 also clear the
    // description and start afresh from one channel at 20000.
    const auto describe = [&](int round) {
        Check(AddScanChannelEx(0, round % 16, 1, 1, 0, 0));
        Check(AddCounterChannel(0, round % 2));
        SetSampleRate(0, 1000.0 + round);
        if (round % 50 == 49) {
            Check(ClearAcquisition(0));
            Check(AddScanChannel(0, 0, 1, 1));
            SetSampleRate(0, 20000);
            Check(PrepareAcquisition(0));
            Check(StartAcquisition(0));
        }
    };
    const auto read = [&](int) {
        uint16_t words[256];
        CheckLevel(GetStreamLevel(0, ORBENTIX_STREAM_AD));
        Check(GetDataStream(0, ORBENTIX_STREAM_AD, 8, words));
        std::this_thread::yield();
    };
    Together(200, {describe, read});
    EXPECT_EQ(unnamed.load(), 0);
    // The last round, 199, is one of those that restart, so there is a freshly started acquisition
    // to stop.
    EXPECT_EQ(StopAcquisition(0), ORBENTIX_DONE);
}

}  // namespace
}  // namespace orbentix::testing
