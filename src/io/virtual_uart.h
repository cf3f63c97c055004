#pragma once
// The card's virtual UART (port 0): switching it, its baud rate, and moving bytes.

#include <cstdint>

namespace orbentix::io {

int32_t VuartEnable(int32_t slot, int32_t port);
int32_t VuartDisable(int32_t slot, int32_t port);
// In: the rate asked; out: the rate the card runs at.
int32_t VuartSetBaudRate(int32_t slot, int32_t port, uint32_t* baud);
// In: the bytes offered / room; out: the bytes moved.
int32_t VuartWrite(int32_t slot, int32_t port, const uint8_t* data, int32_t* count);
int32_t VuartRead(int32_t slot, int32_t port, uint8_t* buffer, int32_t* count);

}  // namespace orbentix::io
