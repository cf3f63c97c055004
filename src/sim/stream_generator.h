#pragma once
// The card's stream: one frame per tick of its sample clock, in real time on the platform
// clock, built from what the host programmed.
//
// Frame: TTL part, counter part, A/D part (the 24-bit card sends the A/D part first). Words
// little-endian.
// - TTL part: one word per streamed 16-line block (sim/ttl_ports.h), the block's levels.
// - Counter part: (DIGITAL_STREAM - 1) / 2 words minus the TTL words; every counter counts
//   frames, two words each (low word first).
// - A/D part, single converter: the conversion list written to AMC_DATA after AMC_SIZE. The
//   converter pipeline hands out a conversion `depth` list entries late, so output position p
//   carries list entry (p - depth) mod S; the host compensates by writing the list rotated.
//   Depth: 0 on cards that switch gain per channel group; else 1 on FPGA 0x170509 and later
//   (for lists of 2 or more), 2 on older FPGAs (lists of 3 or more), one less on the narrow
//   wiring (8 inputs, or 8-line TTL ports on cards that count ports by halves). The first
//   `depth` outputs of the stream carry the conversions of the pipeline's pre-roll.
// - A/D part, dual converter (front-end types 16 and 17): the list steps pair a word of
//   converter A (bit 16) with one of converter B (bit 17); idle words (neither bit) convert
//   nothing. Per step A then B, so the part reads A0 B0 A1 B1 ... with absent samples left
//   out. The converters' four-step pipeline shows at the stream start: the A/D words start
//   late by D words (frames before carry no A/D words, one frame carries its last ones), and
//   from then on each A/D part starts inside the previous scan. With m = max(nA, nB),
//   q = 4 div m, r = 4 mod m: D = q x S + r when q > 0; for m >= 5 the start is k words into
//   the first frame (k as the host's stream alignment counts it) and D = S - k.
// - A/D part, 24-bit card: the channels of the converters enabled in CHANNEL_ENABLE (bit 0:
//   channels 0 and 1, bit 1: channels 2 and 3), two words per channel, low word first.
// Rate: the base clock (HW_OPTIONS bits 8..9: 80 MHz, else 10 MHz) over AD_DIVISOR + 3; on the
// 24-bit card 49.152 MHz over (AD_DIVISOR + 2) x the oversampling of PCM4220 bits 12..13.
//
// Values: the input voltages of the wiring model (sim/analog_inputs.h) at the frame's time,
// coded with the gain of each word (sim/card_profiles.h), or in test-pattern mode: A/D word =
// channel << 12 | (the channel's sample index & 0xFFF) (24-bit: low word the sample index,
// high word the channel), counters the frame index, TTL block b the word
// (frame index + b x 0x1111) & 0xFFFF.

#include <cstdint>
#include <vector>

#include "sim/analog_inputs.h"
#include "sim/byte_ring.h"

namespace orbentix::sim {

struct AdSlot {
    int channel = 0;
    double gain = 1.0;  // the factor of the word's gain code (sim/card_profiles.h)
    int scanOffset = 0;  // -1: the conversion belongs to the scan before (pipeline)
};

struct StreamLayout {
    bool adFirst = false;
    std::vector<uint32_t> ttlBlocks;
    std::vector<uint16_t> ttlLevels;  // per block, when not in test-pattern mode
    int counterWords = 0;
    std::vector<AdSlot> adSlots;      // per A/D position of a frame
    bool wide = false;                // 24-bit samples: two words per slot
    double fullScale = 10.0;          // volts at the ends of the code range
    int adDelayWords = 0;             // dual converter: the A/D stream starts this late
    double rate = 0.0;                // frames per second
};

// The A/D code of a voltage (sim/card_profiles.h), single conversions alike.
uint32_t AdCode(double volts, double gain, double fullScale, bool wide);

class StreamGenerator {
public:
    void Start(const StreamLayout& layout, double nowSeconds);
    void Stop() { running_ = false; }
    bool Running() const { return running_; }
    double Rate() const { return layout_.rate; }
    // Appends the frames due by `nowSeconds` to the ring; frames that do not fit are lost and
    // counted in `dropped` (bytes). Unpaced, the frames due are those that fit (nothing lost):
    // the stream runs as fast as the host takes it. With `loseEvery` N > 0 the ring also loses
    // frames N, 2N, ... of the run, counted alike (a faulty driver buffer).
    void Produce(double nowSeconds, const AnalogInputs& inputs, bool testPattern, bool unpaced, ByteRing& ring,
                 uint64_t& dropped, uint32_t loseEvery = 0);
    int FrameWords() const;

private:
    void BuildFrame(int64_t frame, const AnalogInputs& inputs, bool testPattern);

    StreamLayout layout_;
    bool running_ = false;
    double startSeconds_ = 0.0;
    int64_t produced_ = 0;
    std::vector<uint16_t> scratch_;
};

}  // namespace orbentix::sim
