#include "acquisition/fifo_buffer.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>

#include "platform/page_memory.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace orbentix::acquisition {

// ReadWords hands the stored bytes (low byte first) over as words in one block copy.
static_assert(std::endian::native == std::endian::little, "the word view assumes a little-endian host");

namespace {

// Both fall to 0 when the indices are inconsistent (the result would exceed the size).
uint32_t FreeOf(uint32_t readIndex, uint32_t writeIndex, uint32_t size) {
    const uint32_t free = readIndex > writeIndex ? readIndex - writeIndex : size - writeIndex + readIndex;
    return free > size ? 0 : free;
}

uint32_t UsedOf(uint32_t readIndex, uint32_t writeIndex, uint32_t size) {
    const uint32_t used = readIndex > writeIndex ? size - readIndex + writeIndex : writeIndex - readIndex;
    return used > size ? 0 : used;
}

// The cache lines just written moved from this core's own caches to the one all cores share,
// where the reader on its core finds them without first taking each line from this one (the
// ring ran about a sixth faster). CLDEMOTE is a hint: a processor without it skips it.
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("cldemote")]] void HandOver(const uint8_t* from, uint32_t bytes) {
    constexpr uintptr_t Line = 64;
    const uintptr_t end = reinterpret_cast<uintptr_t>(from) + bytes;
    for (uintptr_t line = reinterpret_cast<uintptr_t>(from) & ~(Line - 1); line < end; line += Line)
        _cldemote(reinterpret_cast<void*>(line));
}
#else
void HandOver(const uint8_t*, uint32_t) {}
#endif

}  // namespace

TByteFifoBuffer::TByteFifoBuffer(uint32_t size)
    // On failure the size stays set; a missing buffer counts as one without space.
    : buffer_(static_cast<uint8_t*>(platform::AllocatePages(size))), size_(size) {}

TByteFifoBuffer::~TByteFifoBuffer() { platform::FreePages(buffer_, size_); }

uint32_t TByteFifoBuffer::SetSize(uint32_t size) {
    // A buffer whose allocation failed gets another try even at the same size; otherwise the
    // line would stay without storage for good.
    if (size != size_ || buffer_ == nullptr) {
        platform::FreePages(buffer_, size_);
        buffer_ = static_cast<uint8_t*>(platform::AllocatePages(size));
        size_ = buffer_ != nullptr ? size : 0;
    }
    Clear();
    return 0;
}

void TByteFifoBuffer::Clear() {
    readIndex_.store(0, std::memory_order_release);
    writeIndex_.store(0, std::memory_order_release);
    readIndexSeen_ = 0;
}

void TByteFifoBuffer::Prefault() { platform::TouchPages(buffer_, size_); }

uint32_t TByteFifoBuffer::FreeSpace() const {
    if (buffer_ == nullptr) return 0;
    return FreeOf(readIndex_.load(std::memory_order_acquire), writeIndex_.load(std::memory_order_acquire),
                  size_);
}

uint32_t TByteFifoBuffer::UsedSpace() const {
    if (buffer_ == nullptr) return 0;
    return UsedOf(readIndex_.load(std::memory_order_acquire), writeIndex_.load(std::memory_order_acquire),
                  size_);
}

uint32_t TByteFifoBuffer::Write(const void* source, uint32_t len) {
    if (len == 0 || source == nullptr || buffer_ == nullptr) return 0;
    const uint32_t w = writeIndex_.load(std::memory_order_relaxed);
    uint32_t r = readIndexSeen_;
    // Only when the room seen is not clearly enough (the exact-fill rule below needs the
    // current index) is the reader's index read again. Acquire: the reader has finished
    // copying out every byte before the index we see.
    if (FreeOf(r, w, size_) <= len) readIndexSeen_ = r = readIndex_.load(std::memory_order_acquire);
    // Exactly the free space still goes in: the write index then lands on the read index and
    // the ring reads as empty, which keeps the TTL stream flowing when nobody reads a line.
    if (FreeOf(r, w, size_) < len) return 0;
    // Out-of-range indices would make the pieces below reach past the buffer.
    if (w > size_) throw EFifoBuffer("TFifoBuffer.Write - Buffer invalid write index");
    if (r > size_) throw EFifoBuffer("TFifoBuffer.Write - Buffer overflow");

    const uint32_t room = w < r ? r - w : size_ - w;
    const uint32_t roomAtStart = w < r ? 0 : r;
    uint32_t first = len;
    uint32_t second = 0;
    if (len > room) {
        second = len - room;
        if (second > roomAtStart) throw EFifoBuffer("TFifoBuffer.Write - Buffer overflow");
        first = room;
    }
    const auto* from = static_cast<const uint8_t*>(source);
    std::memcpy(buffer_ + w, from, first);
    HandOver(buffer_ + w, first);
    uint32_t next = w + first;
    if (second > 0) {
        std::memcpy(buffer_, from + first, second);
        HandOver(buffer_, second);
        next = second;
    }
    if (next > size_) throw EFifoBuffer("TFifoBuffer.Write - Buffer invalid write index");
    if (next == size_) next = 0;
    // Release: the reader sees the new index only together with the bytes before it.
    writeIndex_.store(next, std::memory_order_release);
    return 0;
}

uint32_t TByteFifoBuffer::Read(void* destination, uint32_t len) {
    if (len == 0 || destination == nullptr || buffer_ == nullptr) return 0;
    const uint32_t r = readIndex_.load(std::memory_order_relaxed);
    // Acquire: the bytes before the writer's index are complete.
    const uint32_t w = writeIndex_.load(std::memory_order_acquire);
    if (UsedOf(r, w, size_) < len) return 0;
    if (r > size_) throw EFifoBuffer("TFifoBuffer.Read - Buffer invalid read index");
    if (w > size_) throw EFifoBuffer("TFifoBuffer.Read - Buffer underflow");

    const uint32_t room = r < w ? w - r : size_ - r;
    const uint32_t roomAtStart = r < w ? 0 : w;
    uint32_t first = len;
    uint32_t second = 0;
    if (len > room) {
        second = len - room;
        if (second > roomAtStart) throw EFifoBuffer("TFifoBuffer.Read - Buffer underflow");
        first = room;
    }
    auto* to = static_cast<uint8_t*>(destination);
    std::memcpy(to, buffer_ + r, first);
    uint32_t next = r + first;
    if (second > 0) {
        std::memcpy(to + first, buffer_, second);
        next = second;
    }
    if (next > size_) throw EFifoBuffer("TFifoBuffer.Read - Buffer invalid read index");
    if (next == size_) next = 0;
    // Release: the writer may reuse these bytes only once they are copied out.
    readIndex_.store(next, std::memory_order_release);
    return 0;
}

uint32_t TWordFifoBuffer::WriteWords(const uint16_t* source, uint32_t count) {
    if (count > std::numeric_limits<uint32_t>::max() / 2) return 0;
    return Write(source, 2 * count);
}

uint32_t TWordFifoBuffer::ReadWords(uint16_t* destination, uint32_t count) {
    // More words than 32 bits of bytes can count are never stored.
    if (count > std::numeric_limits<uint32_t>::max() / 2) return 0;
    return Read(destination, 2 * count);
}

}  // namespace orbentix::acquisition
