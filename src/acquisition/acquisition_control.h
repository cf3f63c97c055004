#pragma once
// Describing an automatic acquisition (scan list, counters, rate) and starting and stopping it.

#include <cstdint>

namespace orbentix::acquisition {

int32_t ClearAcquisition(int32_t slot);
int32_t AddScanChannel(int32_t slot, int32_t channel, int32_t gain, int32_t range);
int32_t AddScanChannelEx(int32_t slot, int32_t channel, int32_t gain, int32_t range,
                         int32_t reserved, int32_t mode);
int32_t AddCounterChannel(int32_t slot, int32_t counter);
// The lowest rate a card takes, Hz.
inline constexpr double MinSampleRate = 0.6;
// The effective per-channel rate, or a negative status.
int32_t SetSampleRate(int32_t slot, double rate);
// The highest per-channel rate SetSampleRate takes for a list of `channels` A/D channels.
int32_t GetTopSampleRate(int32_t slot, int32_t channels, double* rate);
// The rate the card's sample clock really runs at with the divider SetSampleRate chose.
int32_t GetEffectiveSampleRate(int32_t slot, double* rate);
int32_t StartAcquisition(int32_t slot);
int32_t StopAcquisition(int32_t slot);
int32_t SetTransferSizes(int32_t slot, int32_t in, int32_t out);
int32_t SetAdEocDelay(int32_t slot, int32_t nanoseconds);

}  // namespace orbentix::acquisition
