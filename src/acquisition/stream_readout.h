#pragma once
// Reading a running acquisition's streams: levels, and whole blocks (all or nothing).

#include <cstdint>

namespace orbentix::acquisition {

int32_t GetStreamLevel(int32_t slot, uint32_t kind);
// Units of the kind its buffer holds when full.
int32_t GetStreamCapacity(int32_t slot, uint32_t kind);
// Whole frames the driver's stream buffer had no room for since the acquisition was prepared.
int32_t GetDriverDroppedFrames(int32_t slot, uint64_t* frames);
int32_t GetCardSentFrames(int32_t slot, uint64_t* frames);
int32_t GetDataStream(int32_t slot, uint32_t kind, int32_t count, uint16_t* buffer);
int32_t GetADDataStream(int32_t slot, int32_t count, uint16_t* buffer);
int32_t GetCTDataStream(int32_t slot, int32_t count, uint16_t* buffer);
int32_t GetTTLDataStream(int32_t slot, int32_t line, int32_t count, uint16_t* buffer);

}  // namespace orbentix::acquisition
