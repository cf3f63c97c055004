#pragma once
// The driver's kernel-side stream buffer: a byte ring of fixed capacity that the card fills
// and the host's reads drain, in block moves. What does not fit is refused.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orbentix::sim {

class ByteRing {
public:
    void Resize(std::size_t capacity) {
        buffer_.assign(capacity, 0);
        head_ = size_ = 0;
    }
    void Clear() { head_ = size_ = 0; }
    std::size_t Capacity() const { return buffer_.size(); }
    std::size_t Size() const { return size_; }
    std::size_t Free() const { return buffer_.size() - size_; }

    // Bytes taken (at most the free room).
    std::size_t Write(const uint8_t* data, std::size_t n) {
        n = std::min(n, Free());
        if (n == 0) return 0;
        const std::size_t tail = (head_ + size_) % std::max<std::size_t>(buffer_.size(), 1);
        const std::size_t first = std::min(n, buffer_.size() - tail);
        std::memcpy(buffer_.data() + tail, data, first);
        std::memcpy(buffer_.data(), data + first, n - first);
        size_ += n;
        return n;
    }
    std::size_t Read(uint8_t* out, std::size_t n) {
        n = std::min(n, size_);
        if (n == 0) return 0;
        const std::size_t first = std::min(n, buffer_.size() - head_);
        std::memcpy(out, buffer_.data() + head_, first);
        std::memcpy(out + first, buffer_.data(), n - first);
        head_ = (head_ + n) % buffer_.size();
        size_ -= n;
        return n;
    }

private:
    std::vector<uint8_t> buffer_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace orbentix::sim
