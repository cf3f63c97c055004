#pragma once
// TByteFifoBuffer / TWordFifoBuffer: a lock-free ring for exactly one writer thread and one
// reader thread (one per TTL stream line). Each side publishes its index only after its bytes
// are copied (release), and reads the other side's index with acquire.
//
// The ring never reports itself full: a write of exactly the free space is accepted and leaves
// the write index on the read index, so the buffer reads as empty again. The TTL stream relies
// on this to keep flowing when nobody reads a line.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace orbentix::acquisition {

class EFifoBuffer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TByteFifoBuffer {
public:
    explicit TByteFifoBuffer(uint32_t size);
    virtual ~TByteFifoBuffer();
    TByteFifoBuffer(const TByteFifoBuffer&) = delete;
    TByteFifoBuffer& operator=(const TByteFifoBuffer&) = delete;

    // Re-sizes (when the size differs) and empties; only while the writer is stopped. 0.
    uint32_t SetSize(uint32_t size);
    void Clear();
    // Every page written once (platform::TouchPages), so the writer never waits on a first
    // write; only while the ring is empty and neither side runs.
    void Prefault();
    uint32_t Size() const { return size_; }
    uint32_t FreeSpace() const;
    uint32_t UsedSpace() const;
    // Both return 0 whether or not the bytes fitted; callers ask the space functions first.
    // EFifoBuffer reports corrupted indices.
    uint32_t Write(const void* source, uint32_t len);
    uint32_t Read(void* destination, uint32_t len);

protected:
    // The common case of one word, kept inline: it fits before the end without wrapping, and
    // more room is left than the word (the exact-fill rule is not involved). False: take Write.
    bool WriteWordContiguous(uint16_t value) {
        const uint32_t w = writeIndex_.load(std::memory_order_relaxed);
        const uint32_t r = readIndexSeen_;
        const uint32_t next = w + 2;
        if (buffer_ == nullptr || !(r > w ? r > next : next < size_)) return false;
        std::memcpy(buffer_ + w, &value, 2);  // little-endian host: low byte first
        writeIndex_.store(next, std::memory_order_release);
        return true;
    }

private:
    uint8_t* buffer_ = nullptr;
    uint32_t size_ = 0;
    // Each side's index on a cache line of its own, so that the two threads do not keep taking
    // the line from each other.
    alignas(64) std::atomic<uint32_t> readIndex_{0};
    alignas(64) std::atomic<uint32_t> writeIndex_{0};
    // The writer's last look at the read index (writer only): the reader only ever frees room,
    // so a stale value understates the room and the writer asks again only when it matters.
    uint32_t readIndexSeen_ = 0;
};

class TWordFifoBuffer : public TByteFifoBuffer {
public:
    explicit TWordFifoBuffer(uint32_t words) : TByteFifoBuffer(2 * words) {}
    uint32_t FreeWords() const { return FreeSpace() / 2; }
    uint32_t UsedWords() const { return UsedSpace() / 2; }
    // Low byte first.
    uint32_t WriteWord(uint16_t value) {
        if (WriteWordContiguous(value)) return 0;
        const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        return Write(bytes, 2);
    }
    // 2 x count bytes each, low byte first.
    uint32_t WriteWords(const uint16_t* source, uint32_t count);
    uint32_t ReadWords(uint16_t* destination, uint32_t count);
};

}  // namespace orbentix::acquisition
