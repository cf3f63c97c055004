#pragma once
// The scope's memory: per channel the lowest and highest code of each pixel column over the
// time span shown, so that a tick's work is a compare per sample and a redraw touches only the
// columns, whatever the sample rate.

#include <cstdint>
#include <vector>

class TScopeColumns {
public:
    // Forgets everything: `channels` traces of `columns` columns over `seconds` at `rate`
    // scans a second.
    void Configure(int channels, int columns, double seconds, double rate);
    // The same columns over another span, keeping what they hold: each new column takes the
    // lowest and highest code of the old ones its time overlaps.
    void Rescale(double seconds);
    // A fetched block of scans: one word per channel, or two (low word first) for 24-bit codes.
    void Add(const uint16_t* words, int32_t scans, bool wide);

    int Channels() const { return channels_; }
    int Columns() const { return columns_; }
    // Columns holding data, oldest first: column i of Filled() ends `(Filled() - i - 1)` column
    // widths before now.
    int Filled() const { return filled_; }
    double Seconds() const { return seconds_; }
    // Scans a second the columns are kept at.
    double Rate() const { return rate_; }
    // Lowest and highest code (16-bit offset binary as it is, 24-bit as a signed value) of a
    // channel in the i-th filled column.
    int32_t Min(int channel, int i) const { return min_[Index(channel, i)]; }
    int32_t Max(int channel, int i) const { return max_[Index(channel, i)]; }

private:
    std::size_t Index(int channel, int i) const;
    void NextColumn();
    int channels_ = 0;
    int columns_ = 0;
    double seconds_ = 1.0;
    double rate_ = 0.0;
    double perColumn_ = 1.0;   // scans a column spans
    double columnEnd_ = 1.0;   // scan count where the current column ends
    int64_t scans_ = 0;
    int head_ = 0;             // the column being filled
    int filled_ = 0;
    std::vector<int32_t> min_, max_;  // [column][channel]
};
