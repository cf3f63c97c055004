#pragma once
// A bounded queue of preallocated blocks of 16-bit words between one producer (the thread that
// fetches the streams) and one consumer (the recorder's writer). The producer never waits: a
// run that finds no free block is dropped and counted, so a slow disk can cost scans but never
// stall the acquisition.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace orbentix::recording {

class TBlockQueue {
public:
    // What the consumer sees of a published block: the producer's tag, the place of its first
    // unit (scan or sample) in the producer's count, the number of units and their words.
    struct TBlock {
        uint32_t Tag = 0;
        uint64_t First = 0;
        int32_t Units = 0;
        std::size_t WordCount = 0;
        const uint16_t* Words = nullptr;
    };

    TBlockQueue(int32_t blocks, std::size_t blockWords)
        : capacity_(static_cast<uint64_t>(std::max(blocks, 1))),
          blockWords_(std::max<std::size_t>(blockWords, 1)),
          headers_(std::make_unique<THeader[]>(capacity_)),
          words_(AllocateWords(capacity_ * blockWords_)) {}

    TBlockQueue(const TBlockQueue&) = delete;
    TBlockQueue& operator=(const TBlockQueue&) = delete;

    // Producer: `units` units of `wordsPerUnit` words each, the first of them unit `first` of
    // its stream, whole units per block. Takes only the blocks free when it starts; what does
    // not fit is dropped. The units queued.
    int32_t Push(uint32_t tag, uint64_t first, const uint16_t* words, int32_t units, int32_t wordsPerUnit) {
        if (units <= 0 || wordsPerUnit <= 0) return 0;
        const auto unitsPerBlock = static_cast<int32_t>(
            std::min<std::size_t>(blockWords_ / static_cast<std::size_t>(wordsPerUnit), INT32_MAX));
        uint64_t tail = tail_.load(std::memory_order_relaxed);
        // Acquire: the consumer's reads of a block happen before the producer refills it.
        const uint64_t head = head_.load(std::memory_order_acquire);
        int32_t queued = 0;
        while (queued < units && unitsPerBlock > 0 && tail - head < capacity_) {
            const int32_t n = std::min(units - queued, unitsPerBlock);
            const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(wordsPerUnit);
            const std::size_t index = static_cast<std::size_t>(tail % capacity_);
            std::memcpy(&words_[index * blockWords_],
                        words + static_cast<std::size_t>(queued) * static_cast<std::size_t>(wordsPerUnit),
                        count * sizeof(uint16_t));
            headers_[index] = {tag, first + static_cast<uint64_t>(queued), n, count};
            // Release: the block's words and header are visible before the consumer sees it.
            tail_.store(++tail, std::memory_order_release);
            queued += n;
        }
        if (queued < units) dropped_.store(Dropped() + (units - queued), std::memory_order_relaxed);
        return queued;
    }

    // Consumer: the oldest published block, if any; it stays valid until Pop.
    bool Front(TBlock& block) const {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        const std::size_t index = static_cast<std::size_t>(head % capacity_);
        const THeader& header = headers_[index];
        block = {header.Tag, header.First, header.Units, header.WordCount, &words_[index * blockWords_]};
        return true;
    }
    // Consumer: gives the front block back to the producer.
    void Pop() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    // Any thread.
    int32_t Queued() const {
        const uint64_t head = head_.load(std::memory_order_acquire);
        return static_cast<int32_t>(tail_.load(std::memory_order_acquire) - head);
    }
    int32_t Capacity() const { return static_cast<int32_t>(capacity_); }
    // Units the producer dropped because no block was free.
    int64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // Any thread, while the producer may already fill blocks: faults the blocks' pages in
    // without writing them (a no-op where the system cannot, or where they were touched on
    // allocation). A kernel without it leaves the faults to the producer.
    void Populate() const {
#ifdef MADV_POPULATE_WRITE
        madvise(words_.get(), Bytes(capacity_ * blockWords_), MADV_POPULATE_WRITE);
#endif
    }

private:
    static constexpr std::size_t HugePage = std::size_t{2} << 20;
    struct TFree {
        void operator()(uint16_t* words) const { ::operator delete(words, std::align_val_t(HugePage)); }
    };

    // The memory, in huge pages where the system offers them. Where the pages can be faulted
    // in without touching them, Populate does it (on a thread of its own: faulting 16 MB, or
    // compacting memory for huge pages, takes milliseconds to tens of them); elsewhere each
    // page is touched once here. Either way no page is first touched by the producer's copy (a
    // fault per page, slow on virtual machines) unless it outruns the populating. Only the
    // faults matter, not the contents (a block is read only after it is filled).
    static std::unique_ptr<uint16_t[], TFree> AllocateWords(std::size_t count) {
        const std::size_t bytes = Bytes(count);
        void* memory = ::operator new(bytes, std::align_val_t(HugePage));
#ifdef MADV_HUGEPAGE
        madvise(memory, bytes, MADV_HUGEPAGE);
#endif
#ifndef MADV_POPULATE_WRITE
        constexpr std::size_t Page = 4096;
        for (std::size_t at = 0; at < bytes; at += Page) static_cast<volatile char*>(memory)[at] = 0;
#endif
        return std::unique_ptr<uint16_t[], TFree>(static_cast<uint16_t*>(memory));
    }
    static std::size_t Bytes(std::size_t count) { return (count * sizeof(uint16_t) + HugePage - 1) / HugePage * HugePage; }

    struct THeader {
        uint32_t Tag = 0;
        uint64_t First = 0;
        int32_t Units = 0;
        std::size_t WordCount = 0;
    };

    const uint64_t capacity_;
    const std::size_t blockWords_;
    std::unique_ptr<THeader[]> headers_;
    std::unique_ptr<uint16_t[], TFree> words_;
    // Each index on a cache line of its own: the two threads write one each.
    alignas(64) std::atomic<uint64_t> head_{0};  // next block the consumer takes
    alignas(64) std::atomic<uint64_t> tail_{0};  // next block the producer fills
    alignas(64) std::atomic<int64_t> dropped_{0};
};

}  // namespace orbentix::recording
