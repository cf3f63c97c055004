/*
 * Controls the driver's stream buffer and the card's stream through requests on a slot. The buffer
 * requests share LoggedBufferRequest, which logs the outcome and answers the driver's byte count;
 * requests with a plain success or failure go through StatusRequest, and the two 64-bit counters
 * share QueryStreamCount. The failure codes differ between these paths, so a caller has to compare
 * with the code of the function it called.
 */
#include "driver/stream_endpoint.h"

#include <string>

#include "driver/bus_speed.h"
#include "driver/command_exchange.h"
#include "driver/slot_requests.h"
#include "platform/debug_output.h"
#include "protocol/command_frames.h"
#include "protocol/driver_requests.h"
#include "types/level1_types.h"

namespace orbentix::driver {

namespace {

// QueryDeviceOption's answer to a failed request (a slot that is not open answers
// ORBENTIX_REQUEST_FAILED).
constexpr int32_t OptionRequestFailed = -1;

// The stream-buffer requests answer the driver's byte count and log their outcome.
int32_t LoggedBufferRequest(int32_t slot, uint32_t code, const uint32_t* input,
                            const std::string& success, const char* failure) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    // A slot that is not open fails without a log line; only requests that were issued are logged.
    if (adapter == nullptr) return ORBENTIX_REQUEST_FAILED;
    uint32_t returned = 0;
    if (!SimpleRequest(*adapter, code, input, &returned)) {
        platform::DebugOutput(AdapterPrefix(slot) + failure);
        return ORBENTIX_REQUEST_FAILED;
    }
    platform::DebugOutput(AdapterPrefix(slot) + success);
    return static_cast<int32_t>(returned);
}

int32_t QueryStreamCount(int32_t slot, uint32_t request, uint64_t* bytes) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    uint32_t returned = 0;
    // A reply shorter than the 8 bytes of the counter counts as failed, so ORBENTIX_OK means that
    // *bytes was filled whole.
    return IssueControlRequest(*adapter, request, nullptr, 0, bytes, sizeof *bytes, &returned) && returned == sizeof *bytes
               ? ORBENTIX_OK
               : ORBENTIX_ERR_TRANSFER;
}

}  // namespace

int32_t InitEp6Fifo(int32_t slot, uint32_t size) {
    // The buffer is never requested smaller than 102400 bytes: a size of 4096 is sent as 102400,
    // while 200000 goes out unchanged. The log line names the size sent, not the size asked for.
    const uint32_t sent = size < 102400 ? 102400 : size;
    return LoggedBufferRequest(slot, protocol::request::StreamBufferInit, &sent,
                               "ep6 fifo init with " + std::to_string(sent),
                               "ep6 fifo init failed!!!");
}

int32_t DeinitEp6Fifo(int32_t slot) {
    return LoggedBufferRequest(slot, protocol::request::StreamBufferDeinit, nullptr, "ep6 fifo deinit",
                               "ep6 fifo deinit failed!!!");
}

int32_t ResetEp6Fifo(int32_t slot) {
    return LoggedBufferRequest(slot, protocol::request::StreamBufferReset, nullptr, "ep6 fifo reset",
                               "ep6 fifo reset failed!!!");
}

int32_t SetEp6BlockSize(int32_t slot, uint32_t size) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_REQUEST_FAILED;
    // Only the answer 1 allows blocks of 4096 bytes; any other answer, an error code included,
    // falls back to 64. A size of 512 is therefore sent as 512 at high speed and as 64 otherwise.
    const uint32_t limit = IsHighSpeedUsb(slot) == 1 ? 4096 : 64;
    const uint32_t sent = size > limit ? limit : size;
    const int32_t result = LoggedBufferRequest(slot, protocol::request::StreamBlockSize, &sent,
                                               "ep6 blocksize: " + std::to_string(sent),
                                               "set ep6 blocksize: failed");
    // The driver's byte count is dropped here, so callers get a plain status, unlike those of the
    // buffer set-up and reset.
    return result == ORBENTIX_REQUEST_FAILED ? ORBENTIX_REQUEST_FAILED : ORBENTIX_OK;
}

int32_t SetStreamOption(int32_t slot, uint32_t value) {
    return StatusRequest(slot, protocol::request::StreamOption, &value);
}

int32_t StartStreamTransfer(int32_t slot) { return StatusRequest(slot, protocol::request::StreamStart, nullptr); }

int32_t StopStreamTransfer(int32_t slot) { return StatusRequest(slot, protocol::request::StreamStop, nullptr); }

int32_t SetStreamFrameSize(int32_t slot, uint32_t size) {
    return StatusRequest(slot, protocol::request::StreamFrameSize, &size);
}

int32_t QueryDeviceOption(int32_t slot) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_REQUEST_FAILED;
    const uint32_t selector = 1;
    // The request needs room for its reply, but the four bytes are not passed on: the caller
    // learns only whether the request succeeded.
    uint8_t answer[4] = {};
    uint32_t returned = 0;
    return IssueControlRequest(*adapter, protocol::request::DeviceOption, &selector, sizeof selector, answer,
                               sizeof answer, &returned)
               ? ORBENTIX_OK
               : OptionRequestFailed;
}

int32_t QueryStreamDrops(int32_t slot, uint64_t* bytes) {
    return QueryStreamCount(slot, protocol::request::StreamDropCount, bytes);
}

int32_t QueryStreamSent(int32_t slot, uint64_t* bytes) {
    return QueryStreamCount(slot, protocol::request::StreamSentCount, bytes);
}

int32_t SendStopCommand(int32_t slot) {
    TUSBAdapter* adapter = AdapterAt(slot);
    if (adapter == nullptr || adapter->Handle == NoHandle) return ORBENTIX_STOP_NO_DEVICE;
    uint8_t stop = protocol::frame::StopStream;
    uint32_t returned = 0;
    // The stop byte goes straight to the command pipe and not through RawWrite, so a failed write
    // does not close the slot here.
    return IssueControlRequest(*adapter, protocol::request::BulkWrite, &protocol::pipe::Command, sizeof protocol::pipe::Command,
                               &stop, 1, &returned)
               ? ORBENTIX_OK
               : ORBENTIX_STOP_NOT_WRITTEN;
}

}  // namespace orbentix::driver
