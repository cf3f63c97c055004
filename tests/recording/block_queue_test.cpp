// The recorder's queue: runs come out whole and in order, split into blocks of whole units; a
// full queue drops and counts instead of waiting; producer and consumer on two threads.

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "recording/block_queue.h"

namespace orbentix::recording {
namespace {

std::vector<uint16_t> Sequence(std::size_t count, uint16_t first) {
    std::vector<uint16_t> words(count);
    std::iota(words.begin(), words.end(), first);
    return words;
}

TEST(BlockQueue, RunsComeOutInOrderSplitIntoWholeUnits) {
    TBlockQueue queue(8, 10);
    // Units of 3 words: a block holds 3 of them (9 words), so a run of 7 takes three blocks.
    const auto first = Sequence(21, 0);
    const auto second = Sequence(6, 100);
    EXPECT_EQ(queue.Push(1, 40, first.data(), 7, 3), 7);
    EXPECT_EQ(queue.Push(2, 0, second.data(), 2, 3), 2);
    EXPECT_EQ(queue.Queued(), 4);

    const struct {
        uint32_t tag;
        uint64_t first;
        int32_t units;
    } expected[] = {{1, 40, 3}, {1, 43, 3}, {1, 46, 1}, {2, 0, 2}};
    std::vector<uint16_t> out;
    for (const auto& [tag, firstUnit, units] : expected) {
        TBlockQueue::TBlock block;
        ASSERT_TRUE(queue.Front(block));
        EXPECT_EQ(block.Tag, tag);
        EXPECT_EQ(block.First, firstUnit);
        EXPECT_EQ(block.Units, units);
        ASSERT_EQ(block.WordCount, static_cast<std::size_t>(units) * 3);
        out.insert(out.end(), block.Words, block.Words + block.WordCount);
        queue.Pop();
    }
    TBlockQueue::TBlock none;
    EXPECT_FALSE(queue.Front(none));
    std::vector<uint16_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(out, all);
    EXPECT_EQ(queue.Dropped(), 0);
}

TEST(BlockQueue, FullQueueDropsTheRestOfARunAndCountsIt) {
    TBlockQueue queue(2, 4);
    const auto words = Sequence(40, 0);
    EXPECT_EQ(queue.Push(0, 0, words.data(), 10, 2), 4);  // two blocks of two units
    EXPECT_EQ(queue.Dropped(), 6);
    EXPECT_EQ(queue.Push(0, 10, words.data(), 3, 2), 0);
    EXPECT_EQ(queue.Dropped(), 9);
    // A unit wider than a block never fits.
    EXPECT_EQ(queue.Push(0, 13, words.data(), 1, 5), 0);
    EXPECT_EQ(queue.Dropped(), 10);

    TBlockQueue::TBlock block;
    ASSERT_TRUE(queue.Front(block));
    EXPECT_EQ(std::vector<uint16_t>(block.Words, block.Words + block.WordCount), Sequence(4, 0));
    queue.Pop();
    // A freed block takes the next run; what was dropped stays counted.
    EXPECT_EQ(queue.Push(7, 10, words.data() + 20, 2, 2), 2);
    EXPECT_EQ(queue.Dropped(), 10);
    ASSERT_TRUE(queue.Front(block));
    EXPECT_EQ(block.Words[0], 4);
    queue.Pop();
    ASSERT_TRUE(queue.Front(block));
    EXPECT_EQ(block.Tag, 7u);
    EXPECT_EQ(block.Words[0], 20);
}

// Every unit carries its index (low word, high word): the consumer must see it rise, with gaps
// exactly as large as what the producer dropped.
TEST(BlockQueue, ProducerAndConsumerOnTwoThreads) {
    TBlockQueue queue(4, 64);
    constexpr int32_t Units = 200000;
    std::vector<uint16_t> source(Units * 2);
    for (uint32_t i = 0; i < Units; ++i) {
        source[2 * i] = static_cast<uint16_t>(i);
        source[2 * i + 1] = static_cast<uint16_t>(i >> 16);
    }

    std::atomic<bool> done{false};
    int64_t queued = 0;
    std::thread producer([&] {
        int32_t next = 0;
        while (next < Units) {
            const int32_t run = std::min(1 + next % 97, Units - next);
            queued += queue.Push(0, static_cast<uint64_t>(next), &source[static_cast<std::size_t>(next) * 2], run, 2);
            next += run;
        }
        done.store(true);
    });

    int64_t consumed = 0;
    int64_t lastUnit = -1;
    int64_t gaps = 0;
    for (;;) {
        const bool finished = done.load();
        TBlockQueue::TBlock block;
        if (!queue.Front(block)) {
            if (finished) break;
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(block.WordCount, static_cast<std::size_t>(block.Units) * 2);
        for (int32_t u = 0; u < block.Units; ++u) {
            const int64_t unit = block.Words[2 * u] | int64_t{block.Words[2 * u + 1]} << 16;
            ASSERT_EQ(unit, static_cast<int64_t>(block.First) + u);
            ASSERT_GT(unit, lastUnit);
            gaps += unit - lastUnit - 1;
            lastUnit = unit;
        }
        consumed += block.Units;
        queue.Pop();
    }
    producer.join();
    EXPECT_EQ(consumed, queued);
    EXPECT_EQ(consumed + queue.Dropped(), Units);
    EXPECT_EQ(gaps + (Units - 1 - lastUnit), queue.Dropped());
}

}  // namespace
}  // namespace orbentix::recording
