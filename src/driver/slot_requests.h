#pragma once
// What the slot-indexed driver requests share: the slot's log prefix and the requests that
// answer only success or failure.

#include <cstdint>
#include <string>

#include "driver/adapter.h"

namespace orbentix::driver {

// "[ADAPTERn] ", the start of every line a slot's request logs.
std::string AdapterPrefix(int32_t slot);

// A request with an optional 32-bit input and no output; true on success.
bool SimpleRequest(TUSBAdapter& adapter, uint32_t code, const uint32_t* input, uint32_t* returned);

// A simple request on an open slot: ORBENTIX_OK, or ORBENTIX_REQUEST_FAILED (a slot that is not
// open fails the same way).
int32_t StatusRequest(int32_t slot, uint32_t code, const uint32_t* input);

}  // namespace orbentix::driver
