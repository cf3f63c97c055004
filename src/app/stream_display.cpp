/*
 * Turns the codes of a running stream into values for display, each with volts, raw volts and
 * range marks. Codes of 16-bit cards pass through a block average kept in the channel, so their
 * order matters and the value changes only when a block is full; 24-bit codes are converted
 * directly. FetchScans limits how much is fetched at once.
 */
#include "stream_display.h"

#include <numeric>

#include "ad_values.h"
#include "channel_records.h"

// Limits a fetch to 8192 words. With 3 words per scan 2730 scans fit: a block of 1000 is fetched
// whole, while one of 5000 is cut to 2729, one scan below the limit.
int32_t FetchScans(int32_t blockScans, int32_t wordsPerScan) {
    if (wordsPerScan <= 0) return 0;
    const int32_t fitting = 8192 / wordsPerScan;
    return fitting < blockScans ? fitting - 1 : blockScans;
}

namespace {

// "Show Raw" shows the converter's volts, before the channel's gain and range: only its ends mark.
orbentix::units::TRangeMark RawMark(uint32_t code, bool is24BitCard) {
    using orbentix::units::TRangeMark;
    return orbentix::units::AtConverterEnd(code, is24BitCard) ? TRangeMark::OverRange : TRangeMark::InRange;
}

}  // namespace

namespace {

// A block average, not a moving one: Sum holds the mean of the last full block, despite its name,
// and stays unchanged while the next fills. The division drops the fraction, so 10, 11, 11, 11
// gives 10. Length must be at least 1 and within the size of Values.
void AddSample(uint32_t sample, sAverage& average) {
    average.Values[static_cast<std::size_t>(average.Index)] = sample;
    if (++average.Index >= average.Length) {
        const auto first = average.Values.begin();
        average.Sum = std::accumulate(first, first + average.Length, uint32_t{0}) / static_cast<uint32_t>(average.Length);
        average.Index = 0;
        // Never cleared here, so after the first block the value stays ready.
        average.Complete = true;
    }
}

}  // namespace

// Picks one channel out of interleaved scans: with a stride of 4, i = 2 reads codes[8]. The caller
// points `codes` at the channel's first word.
void AddToAverage(const uint16_t* codes, int32_t count, int32_t stride, sADCChannel& channel) {
    for (int32_t i = 0; i < count; ++i) AddSample(codes[static_cast<std::ptrdiff_t>(i) * stride], channel.Average);
}

TStreamValue AveragedValue16(uint32_t code, const sADCChannel& channel, bool calibrated, float lsbCorrection) {
    const sAverage& average = channel.Average;
    const uint32_t sample = code & 0xFFFFFF;
    orbentix::units::TChannelScale scale{.LsbVolts = channel.LSBVoltage};
    // Must come before the offset, scale and correction are filled in, or the raw volts would be
    // corrected too.
    const float raw = orbentix::units::StreamCodeToVolts(sample, scale);
    scale.Offset = channel.Offset;
    scale.Scale = channel.Scale;
    scale.LsbCorrection = calibrated ? lsbCorrection : 0.0f;
    // The value comes from the averaged code, while the raw volts and their mark follow the newest
    // sample.
    const float value = orbentix::units::StreamCodeToVolts(average.Sum, scale);
    TStreamValue result{.Code = code, .Value = value, .Raw = raw, .Ready = average.Complete};
    // The average's code is at the converter's end only when all its samples were.
    result.Mark = RangeMarkOf(average.Sum, value, channel, false);
    result.RawMark = RawMark(sample, false);
    return result;
}

TStreamValue StreamValue16(uint32_t code, sADCChannel& channel, bool calibrated, float lsbCorrection) {
    // Added before converting, so the sample that completes a block already shows the new average.
    AddSample(code & 0xFFFFFF, channel.Average);
    return AveragedValue16(code, channel, calibrated, lsbCorrection);
}

// No average is involved: the channel is not changed and the result is ready from the first code
// on.
TStreamValue StreamValue24(uint32_t code, const sADCChannel& channel) {
    const double value = Code24ToChannelVolts(code, channel);
    const double raw = static_cast<float>(Code24ToVolts(code));
    return {.Code = code,
            .Value = value,
            .Raw = raw,
            .Mark = RangeMarkOf(code, value, channel, true),
            .RawMark = RawMark(code, true),
            .Ready = true};
}
