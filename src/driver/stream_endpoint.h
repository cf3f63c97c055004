#pragma once
// The card's stream endpoint (EP6) and the driver's stream buffer behind it: set-up, block and
// frame size, start and stop, and the byte counts.

#include <cstdint>

namespace orbentix::driver {

int32_t InitEp6Fifo(int32_t slot, uint32_t size);
int32_t DeinitEp6Fifo(int32_t slot);
int32_t ResetEp6Fifo(int32_t slot);
int32_t SetEp6BlockSize(int32_t slot, uint32_t size);
int32_t SetStreamOption(int32_t slot, uint32_t value);
int32_t StartStreamTransfer(int32_t slot);
int32_t StopStreamTransfer(int32_t slot);
int32_t SetStreamFrameSize(int32_t slot, uint32_t size);
int32_t QueryDeviceOption(int32_t slot);
// The bytes the driver's stream buffer had no room for since it was set up.
int32_t QueryStreamDrops(int32_t slot, uint64_t* bytes);
// The bytes the card sent into the stream buffer since it was set up, stored or not: the
// card's own count, which needs no clock to judge what arrived.
int32_t QueryStreamSent(int32_t slot, uint64_t* bytes);
int32_t SendStopCommand(int32_t slot);

}  // namespace orbentix::driver
