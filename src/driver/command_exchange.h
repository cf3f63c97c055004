#pragma once
// The primitives every card access rests on: one driver request, and one command frame with
// its reply.

#include <cstdint>
#include <string_view>

#include "driver/adapter.h"

namespace orbentix::driver {

// A failure other than "invalid parameter" or "busy" means the device is gone: the adapter is
// closed at once, whatever its open count.
bool IssueControlRequest(TUSBAdapter& adapter, uint32_t code, const void* in, uint32_t inSize,
                         void* out, uint32_t outSize, uint32_t* bytesReturned);

// Sends `length` frame bytes from `buffer` on the command pipe and, when replyLength > 0,
// reads the reply into the same buffer (which must hold the larger of the two).
// 0 success, -1 not open, -2 bad argument, -99 transfer failure.
int32_t ExchangeCommand(TUSBAdapter& adapter, uint8_t* buffer, int32_t length,
                        int32_t replyLength);

// The slot's adapter when the slot is open, else nullptr.
TUSBAdapter* OpenAdapterAt(int32_t slot);

bool IsCardOpen(int32_t slot);
// The driver version of a slot that ever had an adapter.
int32_t GetDriverVersion(int32_t slot, uint32_t* version);
int32_t GetDevicePath(int32_t slot, char* text, uint32_t capacity);

// Copies a text into a caller's buffer of `capacity` (at least 1) bytes, cut to it and
// NUL-terminated.
void CopyText(std::string_view text, char* buffer, uint32_t capacity);

}  // namespace orbentix::driver
