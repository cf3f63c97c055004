#include "scope_columns.h"

#include <algorithm>
#include <limits>

namespace {
constexpr int32_t Empty = std::numeric_limits<int32_t>::max();

int32_t Signed24(uint32_t code) { return static_cast<int32_t>(code << 8) >> 8; }
}  // namespace

void TScopeColumns::Configure(int channels, int columns, double seconds, double rate) {
    channels_ = std::max(channels, 0);
    columns_ = std::max(columns, 1);
    seconds_ = seconds;
    perColumn_ = std::max(rate * seconds / columns_, 1e-9);
    columnEnd_ = perColumn_;
    scans_ = 0;
    head_ = 0;
    filled_ = 0;
    const auto size = static_cast<std::size_t>(channels_) * static_cast<std::size_t>(columns_);
    min_.assign(size, Empty);
    max_.assign(size, -Empty);
}

std::size_t TScopeColumns::Index(int channel, int i) const {
    // The filled columns end with the one being filled.
    const int column = ((head_ - filled_ + 1 + i) % columns_ + columns_) % columns_;
    return static_cast<std::size_t>(column) * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(channel);
}

void TScopeColumns::NextColumn() {
    head_ = (head_ + 1) % columns_;
    const auto first = static_cast<std::ptrdiff_t>(head_) * channels_;
    std::fill(min_.begin() + first, min_.begin() + first + channels_, Empty);
    std::fill(max_.begin() + first, max_.begin() + first + channels_, -Empty);
    columnEnd_ += perColumn_;
}

void TScopeColumns::Add(const uint16_t* words, int32_t scans, bool wide) {
    if (channels_ == 0) return;
    for (int32_t scan = 0; scan < scans; ++scan) {
        if (filled_ == 0) filled_ = 1;
        int32_t* low = &min_[static_cast<std::size_t>(head_) * static_cast<std::size_t>(channels_)];
        int32_t* high = &max_[static_cast<std::size_t>(head_) * static_cast<std::size_t>(channels_)];
        for (int c = 0; c < channels_; ++c) {
            int32_t value = *words++;
            if (wide) value = Signed24(static_cast<uint32_t>(value) | uint32_t{*words++} << 16);
            low[c] = std::min(low[c], value);
            high[c] = std::max(high[c], value);
        }
        if (static_cast<double>(++scans_) >= columnEnd_) {
            NextColumn();
            filled_ = std::min(filled_ + 1, columns_);
        }
    }
}
