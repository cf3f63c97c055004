/*
 * Turns a frame layout and a clock reading into 16-bit stream words in a byte ring. Start sets the
 * layout and the time origin; repeated Produce calls then work out how many frames are due, and
 * BuildFrame assembles the ones that fit in scratch_, coding voltages through AdCode. The frame
 * index produced_ also counts lost frames, so it governs both the pacing and the content of later
 * frames.
 */
#include "sim/stream_generator.h"

#include <algorithm>
#include <cmath>

namespace orbentix::sim {

uint32_t AdCode(double volts, double gain, double fullScale, bool wide) {
    const double half = wide ? 8388608.0 : 32768.0;
    // The positive end stops one step short: at gain 1 and 10 V full scale, 5 V gives 16384 steps
    // and the 16-bit code 0xC000, while 10 V is clamped to 32767 steps, code 0xFFFF.
    const double steps = std::clamp(std::round(volts * gain / fullScale * half), -half, half - 1);
    // 16-bit codes are offset binary, 24-bit codes two's complement in the low 24 bits.
    if (wide) return static_cast<uint32_t>(static_cast<int32_t>(steps)) & 0xFFFFFF;
    return static_cast<uint32_t>(steps + half);
}

void StreamGenerator::Start(const StreamLayout& layout, double nowSeconds) {
    layout_ = layout;
    startSeconds_ = nowSeconds;
    produced_ = 0;
    running_ = layout.rate > 0.0;
}

int StreamGenerator::FrameWords() const {
    const int perSlot = layout_.wide ? 2 : 1;
    return static_cast<int>(layout_.ttlBlocks.size()) + layout_.counterWords +
           perSlot * static_cast<int>(layout_.adSlots.size());
}

void StreamGenerator::Produce(double nowSeconds, const AnalogInputs& inputs, bool testPattern, bool unpaced,
                              ByteRing& ring, uint64_t& dropped, uint32_t loseEvery) {
    if (!running_) return;
    const int64_t fullFrameBytes = 2 * FrameWords();
    // An empty layout has to leave here, because the unpaced branch divides by the frame size.
    if (fullFrameBytes == 0) return;
    // Unpaced, what fits is due, a slice at a time so that the host gets its turns.
    constexpr std::size_t UnpacedSlice = 1 << 20;
    // The + 1 makes frame 0 due at the start itself: at 1000 frames per second, 2.5 ms after it,
    // frames 0 to 2 are due.
    const auto due = unpaced ? produced_ + static_cast<int64_t>(std::min(ring.Free(), UnpacedSlice)) / fullFrameBytes
                             : static_cast<int64_t>(std::floor((nowSeconds - startSeconds_) * layout_.rate)) + 1;
    // Frames that cannot fit are not built, only counted: they happened, so the sample
    // indices of later frames go on from them.
    while (produced_ < due) {
        if (loseEvery != 0 && (produced_ + 1) % loseEvery == 0) {
            dropped += static_cast<uint64_t>(fullFrameBytes);
            ++produced_;
            continue;
        }
        // Frames at the stream start may be shorter, but none exceeds the full size, so this check
        // covers the write below.
        if (ring.Free() < static_cast<std::size_t>(fullFrameBytes)) {
            dropped += static_cast<uint64_t>((due - produced_) * fullFrameBytes);
            produced_ = due;
            return;
        }
        BuildFrame(produced_, inputs, testPattern);
        ring.Write(reinterpret_cast<const uint8_t*>(scratch_.data()), 2 * scratch_.size());
        ++produced_;
    }
}

void StreamGenerator::BuildFrame(int64_t frame, const AnalogInputs& inputs, bool testPattern) {
    scratch_.clear();
    auto ttl = [&] {
        for (std::size_t i = 0; i < layout_.ttlBlocks.size(); ++i)
            scratch_.push_back(testPattern ? static_cast<uint16_t>(frame + layout_.ttlBlocks[i] * 0x1111)
                                           : layout_.ttlLevels[i]);
    };
    auto counters = [&] {
        // Even positions take the low word: frame 0x12345 gives 0x2345, then 0x0001.
        for (int i = 0; i < layout_.counterWords; ++i)
            scratch_.push_back(static_cast<uint16_t>(i % 2 == 0 ? frame : frame >> 16));
    };
    auto ad = [&] {
        const auto slots = static_cast<int64_t>(layout_.adSlots.size());
        for (int64_t p = 0; p < slots; ++p) {
            // Position in the undelayed A/D sequence. With 4 slots and a delay of 6, frame 0 has
            // no A/D words, frame 1 carries entries 0 and 1, and frame 2 entries 2 to 5, where
            // entry 4 is slot 0 of scan 1.
            const int64_t index = frame * slots + p - layout_.adDelayWords;
            if (index < 0) continue;  // the pipeline has not delivered yet
            const AdSlot& slot = layout_.adSlots[static_cast<std::size_t>(index % slots)];
            const int64_t scan = index / slots + slot.scanOffset;
            uint32_t value = 0;
            if (testPattern)
                value = layout_.wide ? static_cast<uint32_t>(slot.channel) << 16 | (static_cast<uint32_t>(scan) & 0xFFFF)
                                     : static_cast<uint32_t>(slot.channel) << 12 | (static_cast<uint32_t>(scan) & 0xFFF);
            else
                value = AdCode(inputs.Voltage(slot.channel, static_cast<double>(scan) / layout_.rate), slot.gain,
                               layout_.fullScale, layout_.wide);
            scratch_.push_back(static_cast<uint16_t>(value));
            if (layout_.wide) scratch_.push_back(static_cast<uint16_t>(value >> 16));
        }
    };
    if (layout_.adFirst) {
        ad();
        counters();
        ttl();
    } else {
        ttl();
        counters();
        ad();
    }
}

}  // namespace orbentix::sim
