/*
 * Folds a stream of scans into a ring of columns, each keeping one lowest and one highest code per
 * channel in flat arrays, all channels of a column side by side. The running scan count, measured
 * against the current column's end, decides when the ring moves on. Configure must size the ring
 * before scans are added, and Rescale rebuilds it on another time grid from the stored extremes,
 * since the scans themselves are not kept.
 */
#include "scope_columns.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Marks a column without data: lows start here and highs at its negative, so the first code
// replaces both. Codes have at most 24 bits and never reach either.
constexpr int32_t Empty = std::numeric_limits<int32_t>::max();

// Bit 23 moves to the sign bit and is copied down again: 0xFFFFFF becomes -1.
int32_t Signed24(uint32_t code) { return static_cast<int32_t>(code << 8) >> 8; }
}  // namespace

void TScopeColumns::Configure(int channels, int columns, double seconds, double rate) {
    channels_ = std::max(channels, 0);
    columns_ = std::max(columns, 1);
    seconds_ = seconds;
    rate_ = rate;
    // Fractional on purpose: 1000 scans a second over 2 s in 600 columns gives 3.33, so the first
    // columns take 4 and 3 scans. The lower bound keeps Rescale from dividing by zero.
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

// Once the ring is full, the slot entered holds the oldest column, so it must be emptied first.
void TScopeColumns::NextColumn() {
    head_ = (head_ + 1) % columns_;
    const auto first = static_cast<std::ptrdiff_t>(head_) * channels_;
    std::fill(min_.begin() + first, min_.begin() + first + channels_, Empty);
    std::fill(max_.begin() + first, max_.begin() + first + channels_, -Empty);
    columnEnd_ += perColumn_;
}

void TScopeColumns::Rescale(double seconds) {
    const std::vector<int32_t> oldMin = min_, oldMax = max_;
    const int oldFilled = filled_, oldHead = head_;
    const double oldPer = perColumn_, oldEnd = columnEnd_;
    const auto scans = static_cast<double>(scans_);
    seconds_ = seconds;
    perColumn_ = std::max(rate_ * seconds / columns_, 1e-9);
    std::fill(min_.begin(), min_.end(), Empty);
    std::fill(max_.begin(), max_.end(), -Empty);
    // The new column being filled holds the next scan; the columns before it end where it begins.
    columnEnd_ = (std::floor(scans / perColumn_) + 1) * perColumn_;
    head_ = 0;
    filled_ = 0;
    if (oldFilled == 0) return;
    const double oldest = oldEnd - oldFilled * oldPer;  // where the old data begins
    // The small subtraction stops rounding error from adding a column; the clamp drops data older
    // than the new span.
    filled_ = std::clamp(static_cast<int>(std::ceil((columnEnd_ - oldest) / perColumn_ - 1e-9)), 1, columns_);
    // Column k counted back from the newest: old [oldEnd - (k+1) oldPer, oldEnd - k oldPer), the
    // newest one only up to the scans taken; new likewise on the new grid.
    for (int k = 0; k < oldFilled; ++k) {
        const double oldFrom = oldEnd - (k + 1) * oldPer, oldTo = std::min(oldEnd - k * oldPer, scans);
        if (oldTo <= oldFrom) continue;
        const int oldColumn = ((oldHead - k) % columns_ + columns_) % columns_;
        // With columnEnd_ 1200 and 300 scans a column, old scans 500 to 1000 land in new columns 0
        // to 2.
        const int first = std::max(0, static_cast<int>(std::floor((columnEnd_ - oldTo) / perColumn_)));
        const int last = std::min(filled_ - 1, static_cast<int>(std::ceil((columnEnd_ - oldFrom) / perColumn_)) - 1);
        for (int newK = first; newK <= last; ++newK) {
            const int column = ((head_ - newK) % columns_ + columns_) % columns_;
            for (int c = 0; c < channels_; ++c) {
                const std::size_t to = static_cast<std::size_t>(column) * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(c);
                const std::size_t from = static_cast<std::size_t>(oldColumn) * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(c);
                min_[to] = std::min(min_[to], oldMin[from]);
                max_[to] = std::max(max_[to], oldMax[from]);
            }
        }
    }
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
        // Checked after the scan is stored, so the column just opened counts as filled while still
        // Empty.
        if (static_cast<double>(++scans_) >= columnEnd_) {
            NextColumn();
            filled_ = std::min(filled_ + 1, columns_);
        }
    }
}
