#include <algorithm>

#include "file_format.h"

namespace orbentix::recording {

using units::TChannelScale;

namespace {

// Values per pass of the loop below: enough for several vector lanes even with one channel.
constexpr std::size_t MinPeriod = 64;

// units::CodeToVolts's steps, one value after the other with nothing carried between them, so
// the compiler turns the loop into vector code.
struct TScaleArrays {
    const double *Lsb, *Zero, *Offset, *Scale;
};

[[gnu::always_inline]] inline void Convert16Loop(const uint16_t* __restrict words, std::size_t count,
                                                 const TScaleArrays& s, float* __restrict volts) {
    const double* __restrict lsb = s.Lsb;
    const double* __restrict zero = s.Zero;
    const double* __restrict offset = s.Offset;
    const double* __restrict scale = s.Scale;
    for (std::size_t i = 0; i < count; ++i) {
        double value = static_cast<double>(words[i]) * lsb[i] - zero[i];
        value = (value + offset[i]) * scale[i];
        volts[i] = static_cast<float>(value);
    }
}

// A whole block, a period of the scale arrays at a time, in one call: a call per period cost
// more than the arithmetic.
[[gnu::always_inline]] inline void Convert16Periods(const uint16_t* words, std::size_t count, std::size_t period,
                                                    const TScaleArrays& s, float* volts) {
    std::size_t start = 0;
    for (; start + period <= count; start += period) Convert16Loop(words + start, period, s, volts + start);
    Convert16Loop(words + start, count - start, s, volts + start);
}

using TConvert16 = void (*)(const uint16_t*, std::size_t, std::size_t, const TScaleArrays&, float*);

void Convert16Plain(const uint16_t* words, std::size_t count, std::size_t period, const TScaleArrays& s, float* volts) {
    Convert16Periods(words, count, period, s, volts);
}

[[gnu::target("avx2")]] void Convert16Avx2(const uint16_t* words, std::size_t count, std::size_t period,
                                           const TScaleArrays& s, float* volts) {
    Convert16Periods(words, count, period, s, volts);
}

// Chosen on first use rather than by an ifunc resolver, which runs before the sanitizers'
// runtimes are ready.
TConvert16 Convert16() {
    static const TConvert16 chosen = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? Convert16Avx2 : Convert16Plain;
    }();
    return chosen;
}

}  // namespace

TScanVolts::TScanVolts(const TRecordingInfo& info) : channels_(info.Channels), is24Bit_(info.Is24BitCard) {
    if (is24Bit_ || channels_.empty()) return;
    const std::size_t scansPerPeriod = (MinPeriod + channels_.size() - 1) / channels_.size();
    for (std::size_t s = 0; s < scansPerPeriod; ++s) {
        for (const TChannelScale& channel : channels_) {
            const units::TLinearTerms terms = units::LinearTermsOf(channel);
            lsb_.push_back(terms.Lsb);
            zero_.push_back(terms.Zero);
            offset_.push_back(terms.Offset);
            scale_.push_back(terms.Scale);
        }
    }
}

void TScanVolts::Convert(const uint16_t* words, int32_t scans, float* volts) const {
    const std::size_t values = static_cast<std::size_t>(scans) * channels_.size();
    if (is24Bit_) {
        for (std::size_t i = 0; i < values; ++i)
            volts[i] = static_cast<float>(units::Code24ToChannelVolts(JoinWords(&words[2 * i]), channels_[i % channels_.size()]));
        return;
    }
    const TScaleArrays arrays{lsb_.data(), zero_.data(), offset_.data(), scale_.data()};
    Convert16()(words, values, lsb_.size(), arrays, volts);
}

}  // namespace orbentix::recording
