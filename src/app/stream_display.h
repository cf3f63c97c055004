#pragma once
// The automatic mode's view of the stream: what one fetch of a block may hold, and every A/D
// value turned into what its channel's edit shows (a block average of 32 samples on 16-bit
// cards, the 24-bit card's values as they come).

#include <cstdint>

#include "units/volts.h"

struct sADCChannel;

// The receive buffer of the stream display, in 16-bit words.
inline constexpr int32_t StreamReceiveWords = 8218;

// Scans to fetch of a block of `blockScans` when a scan takes `wordsPerScan` words: the block,
// or 8192 div wordsPerScan - 1 when that quotient is below it, so that a fetch always fits the
// receive buffer.
int32_t FetchScans(int32_t blockScans, int32_t wordsPerScan);

// One value of a channel: the code as it came, the volts shown, and the volts "Show Raw" shows,
// each with where it stands against the channel's range. Ready once a value is there to show
// (a 16-bit channel's first average of 32 samples complete).
struct TStreamValue {
    uint32_t Code = 0;
    double Value = 0.0;
    double Raw = 0.0;
    orbentix::units::TRangeMark Mark{}, RawMark{};
    bool Ready = false;
};

// A 16-bit card's code: into the channel's average first; Value from the average (with the
// channel's LSB correction when the card has calibration data, its offset and scale), Raw
// from this code alone. Every step in single precision; nothing is folded into the range.
TStreamValue StreamValue16(uint32_t code, sADCChannel& channel, bool calibrated, float lsbCorrection);
// The same in two steps, for a block of which only the newest value is shown: `count` codes of
// one channel, `stride` words apart, into its average; then the value of the newest code with
// the average as it stands.
void AddToAverage(const uint16_t* codes, int32_t count, int32_t stride, sADCChannel& channel);
TStreamValue AveragedValue16(uint32_t code, const sADCChannel& channel, bool calibrated, float lsbCorrection);
// A 24-bit card's code (two words, low word first): its scale, no average, no correction.
TStreamValue StreamValue24(uint32_t code, const sADCChannel& channel);
