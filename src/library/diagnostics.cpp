/*
 * Turns status codes into fixed English texts and passes diagnostic lines between callers and the
 * platform's debug output. The two readers check their pointers and capacity here, then leave the
 * copying to the platform layer, which gets the caller's position by dereferencing next.
 */
#include "library/diagnostics.h"

#include "platform/debug_output.h"
#include "types/level1_types.h"

namespace orbentix::library {

const char* StatusText(int32_t status) {
    switch (status) {
        case ORBENTIX_OK: return "success";
        // One value has two meanings, and the status alone cannot tell which call it came from, so
        // the text gives both.
        case ORBENTIX_DONE: return "done (or: the transfer lock was refused)";
        case ORBENTIX_ERR_NOT_OPEN: return "card slot not open";
        case ORBENTIX_ERR_ARGUMENT: return "bad argument";
        case ORBENTIX_ERR_NO_ACQUISITION: return "no acquisition prepared";
        case ORBENTIX_ERR_NOT_POSSIBLE: return "not possible on this card, or the list is full";
        case ORBENTIX_ERR_DIRECTION: return "TTL direction conflict";
        case ORBENTIX_ERR_TRANSFER: return "transfer or internal failure, or not enough data";
        case ORBENTIX_ERR_LINE_REGISTERED: return "TTL line already in the stream";
        case ORBENTIX_REQUEST_FAILED: return "driver request failed";
        case ORBENTIX_STOP_NO_DEVICE: return "no device in the slot";
        case ORBENTIX_STOP_NOT_WRITTEN: return "stop command not written";
        default: return "unknown status";
    }
}

int32_t ReadDebugLines(uint64_t* next, char* buffer, uint32_t capacity) {
    // Checked before *next is touched, so a refused call leaves the caller's position unchanged. A
    // capacity of 1 is refused like 0.
    if (next == nullptr || buffer == nullptr || capacity < 2) return ORBENTIX_ERR_ARGUMENT;
    return static_cast<int32_t>(platform::CopyDebugLines(*next, buffer, capacity));
}

int32_t ReadNotices(uint64_t* next, char* buffer, uint32_t capacity) {
    if (next == nullptr || buffer == nullptr || capacity < 2) return ORBENTIX_ERR_ARGUMENT;
    return static_cast<int32_t>(platform::CopyNotices(*next, buffer, capacity));
}

void WriteDebugLine(const char* line) {
    if (line != nullptr) platform::DebugOutput(line);
}

}  // namespace orbentix::library
