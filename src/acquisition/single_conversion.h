#pragma once
// One A/D conversion on demand, and the channel control words the scan list shares.

#include <cstdint>

namespace orbentix::acquisition {

int32_t BuildChannelWord(int32_t slot, uint32_t channel, int32_t gain, int32_t range,
                         int32_t reserved, int32_t mode, uint32_t* word);
int32_t ConvertAnalogSingle(int32_t slot, uint32_t channel, int32_t gain, int32_t range,
                            int32_t reserved, int32_t mode, uint32_t* value);
// How many times the card amplifies a channel's input converted with `gain`, as it stands
// (on grouped-gain cards read from the card's group switches).
int32_t GetChannelGainFactor(int32_t slot, int32_t channel, int32_t gain, double* factor);
// The code, or 0 when the conversion failed.
uint32_t ReadAnalogValueEx(int32_t slot, uint32_t channel, int32_t gain, int32_t range,
                           int32_t reserved, int32_t mode);
uint32_t ReadAnalogValue(int32_t slot, uint32_t channel, int32_t gain, int32_t range);

}  // namespace orbentix::acquisition
