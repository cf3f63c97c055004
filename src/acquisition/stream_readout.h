#pragma once
// Reading a running acquisition's streams: levels, and whole blocks (all or nothing).

#include <cstdint>

namespace orbentix::acquisition {

int32_t GetStreamLevel(int32_t slot, uint32_t kind);
int32_t GetDataStream(int32_t slot, uint32_t kind, int32_t count, uint16_t* buffer);
int32_t GetADDataStream(int32_t slot, int32_t count, uint16_t* buffer);
int32_t GetCTDataStream(int32_t slot, int32_t count, uint16_t* buffer);
int32_t GetTTLDataStream(int32_t slot, int32_t line, int32_t count, uint16_t* buffer);

}  // namespace orbentix::acquisition
