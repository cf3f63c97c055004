/*
 * Checks three ring buffers: the TStreamFifo record with its free functions, the byte ring and the
 * word ring built on it. The data are consecutive numbers, so a lost, repeated or swapped element
 * shows as a wrong value. Small capacities let a few calls drive the positions across the end, and
 * two threaded tests then push a million words through rings that are far smaller. Transfers are
 * all or nothing throughout. The stream functions report a refusal in their return value, whereas
 * the byte and word rings return 0 either way, so there the tests look at fill levels and
 * untouched destinations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#include "acquisition/fifo_buffer.h"
#include "acquisition/stream_fifo.h"

namespace orbentix::acquisition {
namespace {

// Counts up from first and wraps after 65535: Words(6, 3) is 6, 7, 8.
std::vector<uint16_t> Words(uint16_t first, int32_t count) {
    std::vector<uint16_t> words(static_cast<std::size_t>(count));
    std::iota(words.begin(), words.end(), first);
    return words;
}

class StreamFifo : public ::testing::Test {
protected:
    // Runs for tests that already freed or moved the record too; FifoFree then returns false and
    // does nothing.
    void TearDown() override { FifoFree(&fifo); }

    int32_t Write(uint16_t first, int32_t count) {
        const auto words = Words(first, count);
        return FifoWrite(&fifo, words.data(), count);
    }
    // The words a read hands out; empty when it moved nothing.
    std::vector<uint16_t> Read(int32_t count) {
        // The filler shows whether a refused read wrote to the destination.
        std::vector<uint16_t> words(static_cast<std::size_t>(count), 0xDEAD);
        const int32_t got = FifoRead(&fifo, count, words.data());
        if (got != count) {
            // A read that does not deliver the full count must answer 0, so a partial count or -1
            // fails here.
            EXPECT_EQ(got, 0);
            EXPECT_TRUE(std::all_of(words.begin(), words.end(), [](uint16_t w) { return w == 0xDEAD; }));
            return {};
        }
        return words;
    }

    TStreamFifo fifo;
};

TEST_F(StreamFifo, WrappedWriteAndReadKeepTheOrder) {
    ASSERT_TRUE(FifoInit(&fifo, 10));
    ASSERT_EQ(Write(0, 8), 8);
    EXPECT_EQ(Read(6), Words(0, 6));

    // Six words are taken and eight written, so the writer stands at 8: words 8 and 9 fill the
    // end, 10 to 13 go to places 0 to 3, and the next write is at 4.
    ASSERT_EQ(Write(8, 6), 6);  // 2 words at the end, 4 at the start
    EXPECT_TRUE(fifo.Wrapped);
    EXPECT_EQ(fifo.WritePos, 4);
    EXPECT_EQ(FifoLevel(&fifo), 8);
    EXPECT_EQ(FifoFreeSpace(&fifo), 2);

    EXPECT_EQ(Read(8), Words(6, 8));  // 4 from the end, 4 from the start
    // The flag is set while the writer is one turn ahead, and the reader clears it by crossing the
    // end itself.
    EXPECT_FALSE(fifo.Wrapped);
    EXPECT_EQ(fifo.ReadPos, 4);
    EXPECT_EQ(FifoLevel(&fifo), 0);
    EXPECT_EQ(FifoFreeSpace(&fifo), 10);
}

// The writer's own window: filled in place, seen by readers only once committed; it runs to
// the end first, then begins again before the read position.
TEST_F(StreamFifo, WindowWordsArePublishedByTheCommitOnly) {
    ASSERT_TRUE(FifoInit(&fifo, 10));
    // Goes the writer's full way: ask for the window, fill it, commit. It gives -1 without
    // committing if the window is too small, so the ASSERT at the call fails.
    auto fill = [this](uint16_t first, int32_t count) {
        int32_t room = 0;
        uint16_t* window = FifoWriteWindow(&fifo, &room);
        EXPECT_GE(room, count);
        if (window == nullptr || room < count) return -1;
        const auto words = Words(first, count);
        std::copy(words.begin(), words.end(), window);
        return FifoCommit(&fifo, count);
    };
    int32_t room = 0;
    ASSERT_NE(FifoWriteWindow(&fifo, &room), nullptr);
    EXPECT_EQ(room, 10);
    EXPECT_EQ(FifoLevel(&fifo), 0);
    EXPECT_EQ(FifoCommit(&fifo, 11), -1);  // past the window: nothing published
    EXPECT_EQ(FifoLevel(&fifo), 0);

    ASSERT_EQ(fill(0, 4), 4);
    EXPECT_EQ(Read(4), Words(0, 4));
    // The ring is empty here, yet the window has only 6 words: it starts at 4 and must be
    // contiguous, so it stops at the end of the storage.
    ASSERT_EQ(fill(4, 6), 6);  // up to the end
    EXPECT_EQ(Read(3), Words(4, 3));
    FifoWriteWindow(&fifo, &room);
    // The writer is back at 0 and the reader stands at 7, which leaves places 0 to 6.
    EXPECT_EQ(room, 7);  // before the read position
    ASSERT_EQ(fill(10, 7), 7);
    EXPECT_TRUE(fifo.Wrapped);
    EXPECT_EQ(FifoWriteWindow(&fifo, &room), nullptr);  // full
    EXPECT_EQ(room, 0);
    // Words 7 to 9 come from the end and 10 to 16 from the start.
    EXPECT_EQ(Read(10), Words(7, 10));
}

// Filling to the last word must work wherever the positions stand: at the start, in the
// middle (the fill wraps and ends on the read position) and at the very end.
class StreamFifoExactFill : public StreamFifo, public ::testing::WithParamInterface<int32_t> {};

// When the ring is full the write position has caught up with the read position, exactly as in an
// empty ring. The level must still be 10 and not 0, which is what these offsets put to the test.
TEST_P(StreamFifoExactFill, CapacityFitsAndOneMoreWordIsRefused) {
    const int32_t offset = GetParam();
    ASSERT_TRUE(FifoInit(&fifo, 10));
    // Writing and reading the same number of words moves both positions forward and leaves the
    // ring empty.
    if (offset > 0) {
        ASSERT_EQ(Write(500, offset), offset);
        ASSERT_EQ(Read(offset).size(), static_cast<std::size_t>(offset));
    }
    EXPECT_EQ(Write(100, 10), 10);
    EXPECT_EQ(FifoLevel(&fifo), 10);
    EXPECT_EQ(FifoFreeSpace(&fifo), 0);
    // The refusal must leave the stored words alone; the read that follows proves it.
    EXPECT_EQ(Write(200, 1), -1);
    EXPECT_EQ(Read(10), Words(100, 10));
    EXPECT_EQ(FifoLevel(&fifo), 0);
    EXPECT_EQ(FifoFreeSpace(&fifo), 10);
}

// With a capacity of 10, an offset of 3 makes the fill wrap, and 10 leaves the positions at the
// very end.
INSTANTIATE_TEST_SUITE_P(Positions, StreamFifoExactFill, ::testing::Values(0, 3, 10));

TEST_F(StreamFifo, RefusedWritesAndReadsChangeNothing) {
    ASSERT_TRUE(FifoInit(&fifo, 10));
    ASSERT_EQ(Write(0, 7), 7);
    // Three words are free, and the fourth makes the whole write fail instead of storing three.
    EXPECT_EQ(Write(100, 4), -1);
    EXPECT_EQ(FifoLevel(&fifo), 7);

    EXPECT_TRUE(Read(8).empty());  // also checks the destination stayed untouched
    EXPECT_EQ(FifoLevel(&fifo), 7);
    uint16_t word = 0xDEAD;
    // Zero words are answered differently by the two sides: a read returns 0, a write returns -1.
    EXPECT_EQ(FifoRead(&fifo, 0, &word), 0);
    EXPECT_EQ(word, 0xDEAD);
    EXPECT_EQ(Write(100, 0), -1);

    EXPECT_EQ(Read(7), Words(0, 7));
}

TEST_F(StreamFifo, PeekLeavesTheWordsAndSkipDropsThem) {
    ASSERT_TRUE(FifoInit(&fifo, 10));
    ASSERT_EQ(Write(0, 8), 8);
    ASSERT_EQ(Read(6).size(), 6u);
    ASSERT_EQ(Write(8, 6), 6);  // stored: 6..13, across the end

    // The second pass must see the same words, which shows that a peek moves neither the position
    // nor the wrap flag.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint16_t> seen(6);
        ASSERT_EQ(FifoPeek(&fifo, 6, seen.data()), 6);
        EXPECT_EQ(seen, Words(6, 6));
        EXPECT_EQ(FifoLevel(&fifo), 8);
        EXPECT_TRUE(fifo.Wrapped);
    }
    std::vector<uint16_t> unused(9);
    // Eight words are stored, so nine are refused with 0, as in a read.
    EXPECT_EQ(FifoPeek(&fifo, 9, unused.data()), 0);
    EXPECT_EQ(FifoSkip(&fifo, 9), 0);
    EXPECT_EQ(FifoSkip(&fifo, 0), 0);

    // Drops 6 to 9 from the end and 10 from the start, leaving 11, 12 and 13.
    EXPECT_EQ(FifoSkip(&fifo, 5), 5);  // across the end
    EXPECT_FALSE(fifo.Wrapped);
    EXPECT_EQ(FifoLevel(&fifo), 3);
    EXPECT_EQ(Read(3), Words(11, 3));
}

// Missing arguments give -1 from the transfer functions, while an empty ring gives 0 from the
// reading ones, so a caller can tell the two apart. The level queries have no error value and
// return 0.
TEST_F(StreamFifo, MissingRecordOrBufferArguments) {
    uint16_t words[4] = {};
    EXPECT_FALSE(FifoInit(nullptr, 10));
    EXPECT_FALSE(FifoFree(nullptr));
    EXPECT_EQ(FifoLevel(nullptr), 0);
    EXPECT_EQ(FifoFreeSpace(nullptr), 0);
    EXPECT_EQ(FifoWrite(nullptr, words, 1), -1);
    EXPECT_EQ(FifoRead(nullptr, 1, words), -1);
    EXPECT_EQ(FifoPeek(nullptr, 1, words), -1);
    EXPECT_EQ(FifoSkip(nullptr, 1), -1);

    ASSERT_TRUE(FifoInit(&fifo, 10));
    EXPECT_EQ(FifoWrite(&fifo, nullptr, 1), -1);
    ASSERT_EQ(FifoWrite(&fifo, words, 4), 4);
    EXPECT_EQ(FifoRead(&fifo, 1, nullptr), -1);
    EXPECT_EQ(FifoPeek(&fifo, 1, nullptr), -1);
    // The refused calls took nothing: the four words are still there.
    EXPECT_EQ(FifoLevel(&fifo), 4);
}

TEST_F(StreamFifo, FreedRecordActsAsEmptyWithoutStorage) {
    ASSERT_TRUE(FifoInit(&fifo, 10));
    ASSERT_EQ(Write(0, 5), 5);
    EXPECT_TRUE(FifoFree(&fifo));
    // The return value tells whether there was something to release, so a second call is harmless
    // but false.
    EXPECT_FALSE(FifoFree(&fifo));
    EXPECT_EQ(fifo.Buffer, nullptr);
    EXPECT_FALSE(fifo.Lock);
    EXPECT_FALSE(fifo.Valid);

    uint16_t words[4] = {};
    EXPECT_EQ(FifoLevel(&fifo), 0);
    EXPECT_EQ(FifoFreeSpace(&fifo), 0);
    EXPECT_EQ(FifoWrite(&fifo, words, 1), -1);
    // The record itself still exists, so reading gives 0 as for an empty ring, not the -1 of a
    // null record.
    EXPECT_EQ(FifoRead(&fifo, 1, words), 0);
    EXPECT_EQ(FifoPeek(&fifo, 1, words), 0);
    EXPECT_EQ(FifoSkip(&fifo, 1), 0);

    // A failed allocation leaves the same state.
    EXPECT_FALSE(FifoInit(&fifo, 0));
    EXPECT_FALSE(fifo.Valid);
    EXPECT_EQ(FifoWrite(&fifo, words, 1), -1);
    EXPECT_EQ(FifoRead(&fifo, 1, words), 0);
}

TEST_F(StreamFifo, InitAgainReplacesTheBufferAndStartsEmpty) {
    ASSERT_TRUE(FifoInit(&fifo, 10));
    ASSERT_EQ(Write(0, 7), 7);
    // Called without FifoFree in between: the seven stored words are dropped, and the new capacity
    // of 4 applies at once.
    ASSERT_TRUE(FifoInit(&fifo, 4));
    EXPECT_TRUE(fifo.Valid);
    EXPECT_EQ(FifoLevel(&fifo), 0);
    EXPECT_EQ(FifoFreeSpace(&fifo), 4);
    EXPECT_EQ(Write(20, 5), -1);
    EXPECT_EQ(Write(20, 4), 4);
    EXPECT_EQ(Read(4), Words(20, 4));
}

TEST_F(StreamFifo, MovedFromRecordNeitherUsesNorReleasesTheBuffer) {
    ASSERT_TRUE(FifoInit(&fifo, 10));
    ASSERT_EQ(Write(0, 3), 3);
    // Ownership of the storage passes to the new record. TearDown frees only the fixture's own, so
    // this test has to release the moved one itself.
    TStreamFifo moved = std::move(fifo);

    uint16_t words[3] = {};
    EXPECT_EQ(FifoWrite(&fifo, words, 1), -1);
    EXPECT_EQ(FifoLevel(&fifo), 0);
    // False means there was nothing to release; otherwise the buffer would be freed twice.
    EXPECT_FALSE(FifoFree(&fifo));

    ASSERT_EQ(FifoRead(&moved, 3, words), 3);
    EXPECT_EQ(std::vector<uint16_t>(words, words + 3), Words(0, 3));
    EXPECT_TRUE(FifoFree(&moved));
}

// One writer thread, one reader thread, blocks of changing sizes through a small ring: the
// reader must see every word once, in order.
constexpr uint32_t StreamedWords = 1'000'000;

// A broken ring can leave one side waiting for ever; the deadline turns that into a failure.
bool TimeIsUp(std::chrono::steady_clock::time_point start) {
    return std::chrono::steady_clock::now() - start > std::chrono::seconds(60);
}

TEST_F(StreamFifo, WriterAndReaderThreadsPassEveryWordInOrder) {
    // The ring is larger than the longest write of 64 and the longest read of 100, so both can
    // always go through in time. Being odd, its size makes the blocks meet the end at changing
    // offsets.
    ASSERT_TRUE(FifoInit(&fifo, 257));
    std::atomic<bool> stop{false};
    std::thread writer([this, &stop] {
        std::vector<uint16_t> block(64);
        uint32_t next = 0;
        // The round also advances after a refused attempt, so the next try has another length and
        // uses the other way of writing.
        for (uint32_t round = 0; next < StreamedWords && !stop.load(); ++round) {
            const auto len = static_cast<int32_t>(std::min<uint32_t>(1 + round % 64, StreamedWords - next));
            // Only the low 16 bits are stored; the numbers wrap about 15 times in a million words,
            // and the reader compares the same low bits.
            for (int32_t i = 0; i < len; ++i) block[static_cast<std::size_t>(i)] = static_cast<uint16_t>(next + i);
            // Every other round through the writer's window, filled outside the lock.
            int32_t room = 0;
            // Null on even rounds by choice and on odd rounds when the ring is full. In both cases
            // FifoWrite is tried, and it refuses if there is no room. A window that is merely too
            // short leads to a yield, and the next round's FifoWrite can split the block across
            // the end.
            uint16_t* window = round % 2 == 1 ? FifoWriteWindow(&fifo, &room) : nullptr;
            if (window != nullptr && room >= len) {
                std::copy(block.begin(), block.begin() + len, window);
                next += static_cast<uint32_t>(FifoCommit(&fifo, len));
            } else if (window == nullptr && FifoWrite(&fifo, block.data(), len) == len) {
                next += static_cast<uint32_t>(len);
            } else {
                std::this_thread::yield();
            }
        }
    });

    const auto start = std::chrono::steady_clock::now();
    std::vector<uint16_t> block(100);
    uint32_t expected = 0;
    bool inOrder = true;
    for (uint32_t round = 0; inOrder && expected < StreamedWords && !TimeIsUp(start); ++round) {
        // Only this thread removes words, so the level can only grow between the query and the
        // read, and len words are certain to be there.
        const int32_t len = std::min<int32_t>(FifoLevel(&fifo), 1 + static_cast<int32_t>(round % 100));
        if (len < 1 || FifoRead(&fifo, len, block.data()) != len) {
            std::this_thread::yield();
            continue;
        }
        // The counter moves on once more after a mismatch, which is why the message below reports
        // expected - 1.
        for (int32_t i = 0; inOrder && i < len; ++i, ++expected) {
            inOrder = block[static_cast<std::size_t>(i)] == static_cast<uint16_t>(expected);
        }
    }
    // Must come before the join: if the reader gave up early, the writer would otherwise keep
    // retrying on a full ring and the join would never return.
    stop = true;
    writer.join();
    EXPECT_TRUE(inOrder) << "wrong word at " << expected - 1;
    EXPECT_EQ(expected, StreamedWords);
    EXPECT_EQ(FifoLevel(&fifo), 0);
}

std::vector<uint8_t> Bytes(uint8_t first, uint32_t count) {
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

std::vector<uint8_t> ReadBytes(TByteFifoBuffer& ring, uint32_t count) {
    // Read returns 0 whether or not it moved anything, so the filler is what tells a refused read
    // from a completed one.
    std::vector<uint8_t> bytes(count, 0xEE);
    EXPECT_EQ(ring.Read(bytes.data(), count), 0u);
    return bytes;
}

TEST(ByteFifoBuffer, WrapsAcrossTheEndInOrder) {
    TByteFifoBuffer ring(8);
    EXPECT_EQ(ring.FreeSpace(), 8u);
    ring.Write(Bytes(0, 6).data(), 6);
    EXPECT_EQ(ReadBytes(ring, 4), Bytes(0, 4));
    // The writer stands at 6 and the reader at 4, so bytes 6 and 7 go to the end and 8 to 10 to
    // places 0 to 2.
    ring.Write(Bytes(6, 5).data(), 5);  // 2 bytes at the end, 3 at the start
    EXPECT_EQ(ring.UsedSpace(), 7u);
    EXPECT_EQ(ring.FreeSpace(), 1u);
    EXPECT_EQ(ReadBytes(ring, 7), Bytes(4, 7));  // 4 from the end, 3 from the start
    EXPECT_EQ(ring.UsedSpace(), 0u);
    EXPECT_EQ(ring.FreeSpace(), 8u);
}

TEST(ByteFifoBuffer, WhatDoesNotFitMovesNothing) {
    TByteFifoBuffer ring(8);
    ring.Write(Bytes(0, 3).data(), 3);
    // Three of four requested bytes are there, and not even those three are handed out.
    EXPECT_EQ(ReadBytes(ring, 4), std::vector<uint8_t>(4, 0xEE));
    EXPECT_EQ(ring.UsedSpace(), 3u);

    ring.Write(Bytes(50, 6).data(), 6);  // 5 free
    EXPECT_EQ(ring.UsedSpace(), 3u);
    EXPECT_EQ(ReadBytes(ring, 3), Bytes(0, 3));
}

TEST(ByteFifoBuffer, SetSizeResizesAndEmpties) {
    TByteFifoBuffer ring(8);
    ring.Write(Bytes(0, 5).data(), 5);
    // Setting the size it already has still empties the ring.
    ring.SetSize(8);
    EXPECT_EQ(ring.UsedSpace(), 0u);
    EXPECT_EQ(ring.FreeSpace(), 8u);

    ring.Write(Bytes(0, 5).data(), 5);
    // The new size takes effect at once, larger than before, and the stored bytes do not carry
    // over.
    EXPECT_EQ(ring.SetSize(5000), 0u);
    EXPECT_EQ(ring.Size(), 5000u);
    EXPECT_EQ(ring.UsedSpace(), 0u);
    EXPECT_EQ(ring.FreeSpace(), 5000u);
    ring.Write(Bytes(0, 200).data(), 200);
    EXPECT_EQ(ReadBytes(ring, 200), Bytes(0, 200));

    // Without storage there is no room, and nothing is written or read through it.
    ring.SetSize(0);
    EXPECT_EQ(ring.Size(), 0u);
    ring.Write(Bytes(0, 1).data(), 1);
    EXPECT_EQ(ring.FreeSpace(), 0u);
    EXPECT_EQ(ring.UsedSpace(), 0u);
    EXPECT_EQ(ReadBytes(ring, 1), std::vector<uint8_t>(1, 0xEE));
}

// The ring has no mark for full: after the last free word both positions are equal, which reads as
// empty. Four words of storage therefore hold three usable ones, and a writer has to keep one word
// free.
TEST(WordFifoBuffer, WritingTheLastFreeWordEmptiesTheRing) {
    TWordFifoBuffer ring(4);
    // Given in words, reported in bytes: 4 words are 8 bytes.
    EXPECT_EQ(ring.Size(), 8u);
    EXPECT_EQ(ring.FreeWords(), 4u);
    for (uint16_t v = 1; v <= 3; ++v) EXPECT_EQ(ring.WriteWord(v), 0u);
    EXPECT_EQ(ring.UsedWords(), 3u);
    EXPECT_EQ(ring.FreeWords(), 1u);

    // The fourth word brings the write position back to the read position, and the three earlier
    // words no longer count as stored.
    ring.WriteWord(4);
    EXPECT_EQ(ring.UsedWords(), 0u);
    EXPECT_EQ(ring.FreeWords(), 4u);

    // The ring goes on from where it stands, low byte first.
    ring.WriteWord(0x1234);
    ring.WriteWord(0xABCD);
    // Read through the byte interface to show the byte order in storage; it takes exactly one
    // word, so the following word read stays aligned.
    EXPECT_EQ(ReadBytes(ring, 2), (std::vector<uint8_t>{0x34, 0x12}));
    uint16_t word = 0;
    EXPECT_EQ(ring.ReadWords(&word, 1), 0u);
    EXPECT_EQ(word, 0xABCD);
    EXPECT_EQ(ring.ReadWords(&word, 1), 0u);  // nothing left: stays as it was
    EXPECT_EQ(word, 0xABCD);
}

// One writer thread, one reader thread, no lock. The writer keeps at least one word free so
// that a write never fills the ring exactly; single words and blocks alternate so that both
// sides cross the end in two pieces.
TEST(WordFifoBuffer, WriterAndReaderThreadsPassEveryWordInOrder) {
    // 61 words are not a multiple of the block lengths used beyond one word, so the crossing point
    // keeps shifting.
    TWordFifoBuffer ring(61);
    std::atomic<bool> stop{false};
    std::thread writer([&ring, &stop] {
        std::vector<uint16_t> block(7);
        uint32_t next = 0;
        for (uint32_t round = 0; next < StreamedWords && !stop.load(); ++round) {
            const uint32_t len = std::min<uint32_t>(1 + round % 7, StreamedWords - next);
            // Only the writer uses up free space, so the room seen here cannot shrink before the
            // write.
            if (ring.FreeWords() < len + 1) {
                std::this_thread::yield();
                continue;
            }
            if (len == 1) {
                ring.WriteWord(static_cast<uint16_t>(next));
            } else {
                for (uint32_t i = 0; i < len; ++i) block[i] = static_cast<uint16_t>(next + i);
                // The block write counts in bytes, hence twice the number of words.
                ring.Write(block.data(), 2 * len);
            }
            next += len;
        }
    });

    const auto start = std::chrono::steady_clock::now();
    std::vector<uint16_t> block(50);
    uint32_t expected = 0;
    bool inOrder = true;
    for (uint32_t round = 0; inOrder && expected < StreamedWords && !TimeIsUp(start); ++round) {
        // Limited to what is stored, because ReadWords returns 0 for a refused read too and stale
        // words would then be compared.
        const uint32_t len = std::min<uint32_t>(ring.UsedWords(), 1 + round % 50);
        if (len == 0) {
            std::this_thread::yield();
            continue;
        }
        ring.ReadWords(block.data(), len);
        for (uint32_t i = 0; inOrder && i < len; ++i, ++expected) {
            inOrder = block[i] == static_cast<uint16_t>(expected);
        }
    }
    // Releases a writer that is still waiting for room if the loop ended on a wrong word or the
    // deadline; the thread must be joined before its object goes away.
    stop = true;
    writer.join();
    EXPECT_TRUE(inOrder) << "wrong word at " << expected - 1;
    EXPECT_EQ(expected, StreamedWords);
    EXPECT_EQ(ring.UsedWords(), 0u);
}

}  // namespace
}  // namespace orbentix::acquisition
