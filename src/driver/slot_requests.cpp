/*
 * Gives the slot-indexed requests their log prefix and a short way to send a request that has no
 * output buffer. StatusRequest finds the adapter and reduces SimpleRequest's result to a status
 * code.
 */
#include "driver/slot_requests.h"

#include "driver/command_exchange.h"
#include "types/level1_types.h"

namespace orbentix::driver {

std::string AdapterPrefix(int32_t slot) { return "[ADAPTER" + std::to_string(slot) + "] "; }

bool SimpleRequest(TUSBAdapter& adapter, uint32_t code, const uint32_t* input, uint32_t* returned) {
    // A null input goes out with length 0; sizeof does not dereference the pointer.
    return IssueControlRequest(adapter, code, input, input ? sizeof *input : 0, nullptr, 0,
                               returned);
}

int32_t StatusRequest(int32_t slot, uint32_t code, const uint32_t* input) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_REQUEST_FAILED;
    uint32_t returned = 0;
    return SimpleRequest(*adapter, code, input, &returned) ? ORBENTIX_OK : ORBENTIX_REQUEST_FAILED;
}

}  // namespace orbentix::driver
