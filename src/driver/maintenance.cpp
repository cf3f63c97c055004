/*
 * Offers the slot-level calls for raw pipe transfers, stream buffering and counters, transfer
 * locking, EEPROM bytes and USB speed. They look the adapter up by slot and end in
 * IssueControlRequest, directly, through small helpers or through ExchangeCommand. The raw
 * transfers take no ExchangeLock, so a caller that pairs a write with a read holds it, as
 * IsHighSpeedUsb and MeasureCommandDelay do. Failure codes differ between the groups, and some
 * calls answer a byte count instead of a status.
 */
#include "driver/maintenance.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/command_exchange.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "protocol/command_frames.h"
#include "protocol/driver_requests.h"
#include "types/level1_types.h"

using namespace orbentix;
using namespace orbentix::driver;

namespace {

constexpr int EepromAttempts = 101;
// QueryDeviceOption's answer to a failed request (a slot that is not open answers
// ORBENTIX_REQUEST_FAILED).
constexpr int32_t OptionRequestFailed = -1;

// -1 not measured, 0 full speed, 1 high speed; kept for the whole run, per slot.
struct SpeedCache {
    // Static storage alone would give 0, which reads as a measured full speed.
    SpeedCache() { Clear(); }
    void Clear() {
        for (auto& entry : entries) entry = -1;
    }
    std::array<std::atomic<int32_t>, SlotCount> entries;
} speedCache;

std::string AdapterPrefix(int32_t slot) { return "[ADAPTER" + std::to_string(slot) + "] "; }

std::string Hex4(uint16_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// A request with an optional 32-bit input and no output; true on success.
bool SimpleRequest(TUSBAdapter& adapter, uint32_t code, const uint32_t* input,
                   uint32_t* returned) {
    return IssueControlRequest(adapter, code, input, input ? sizeof *input : 0, nullptr, 0,
                               returned);
}

// A closed slot and a failed request give the same code, so callers cannot tell them apart.
int32_t StatusRequest(int32_t slot, uint32_t code, const uint32_t* input) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_REQUEST_FAILED;
    uint32_t returned = 0;
    return SimpleRequest(*adapter, code, input, &returned) ? ORBENTIX_OK : ORBENTIX_REQUEST_FAILED;
}

// The stream-buffer requests answer the driver's byte count and log their outcome.
int32_t LoggedBufferRequest(int32_t slot, uint32_t code, const uint32_t* input,
                            const std::string& success, const char* failure) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_REQUEST_FAILED;
    uint32_t returned = 0;
    if (!SimpleRequest(*adapter, code, input, &returned)) {
        platform::DebugOutput(AdapterPrefix(slot) + failure);
        return ORBENTIX_REQUEST_FAILED;
    }
    platform::DebugOutput(AdapterPrefix(slot) + success);
    // Success is the driver's count, not ORBENTIX_OK, so a caller has to compare with
    // ORBENTIX_REQUEST_FAILED to detect failure.
    return static_cast<int32_t>(returned);
}

// Has three outcomes: ORBENTIX_ERR_NOT_OPEN for a closed slot, 0 when the request fails, otherwise
// the driver's own answer unchanged.
int32_t TransferLockRequest(int32_t slot, uint32_t direction) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    int32_t answer = 0;
    uint32_t returned = 0;
    if (!IssueControlRequest(*adapter, protocol::request::TransferLock, &direction, sizeof direction, &answer,
                             sizeof answer, &returned))
        return 0;
    return answer;
}

// After a failed raw transfer: a device that is gone closes the slot.
void CloseOnLostDevice(int32_t slot) {
    // IssueControlRequest restores the error of the failed request after closing, so the cause of
    // the transfer failure can still be read here.
    const uint32_t error = platform::GetLastError();
    if (error != platform::error::GenFailure && error != platform::error::DeviceNotConnected)
        return;
    if (TUSBAdapter* adapter = OpenAdapterAt(slot)) CloseAdapterNow(*adapter);
}

// One read of an EEPROM byte: true and the byte when the exchange succeeded.
bool ReadEepromOnce(TUSBAdapter& adapter, uint16_t address, uint8_t& byte) {
    // The high address byte goes first: 0x0102 is sent as 0x01, 0x02. ExchangeCommand puts the
    // reply byte over the command in frame[0].
    uint8_t frame[3] = {protocol::frame::ReadEeprom, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    if (ExchangeCommand(adapter, frame, 3, 1) != 0) return false;
    byte = frame[0];
    return true;
}

}  // namespace

namespace orbentix::driver {

void ClearSpeedCache() { speedCache.Clear(); }

int32_t AcquireTransferLock(int32_t slot) { return TransferLockRequest(slot, protocol::TransferLockBegin); }
int32_t ReleaseTransferLock(int32_t slot) { return TransferLockRequest(slot, protocol::TransferLockEnd); }

// Answers ORBENTIX_OK, not a byte count. A caller that expects a reply must hold ExchangeLock from
// here to the matching RawRead, or another exchange may take it.
int32_t RawWrite(int32_t slot, uint32_t pipeIndex, const uint8_t* data, uint32_t length) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    if (data == nullptr || length == 0) return ORBENTIX_ERR_ARGUMENT;
    uint32_t returned = 0;
    // The driver only reads the bytes to send, though they travel in its output buffer.
    if (IssueControlRequest(*adapter, protocol::request::BulkWrite, &pipeIndex, sizeof pipeIndex,
                            const_cast<uint8_t*>(data), length, &returned))
        return ORBENTIX_OK;
    CloseOnLostDevice(slot);
    return ORBENTIX_ERR_TRANSFER;
}

// Answers the number of bytes the driver reports; a caller that needs all of them must compare it
// with length itself.
int32_t RawRead(int32_t slot, uint32_t pipeIndex, uint8_t* buffer, uint32_t length) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    if (buffer == nullptr || length == 0) return ORBENTIX_ERR_ARGUMENT;
    uint32_t returned = 0;
    if (IssueControlRequest(*adapter, protocol::request::BulkRead, &pipeIndex, sizeof pipeIndex, buffer,
                            length, &returned))
        return static_cast<int32_t>(returned);
    CloseOnLostDevice(slot);
    // Clears whatever the failed transfer may have left, so no partial reply reaches the caller.
    std::memset(buffer, 0, length);
    return ORBENTIX_ERR_TRANSFER;
}

int32_t AbortPipe(int32_t slot, uint32_t pipeIndex) {
    return StatusRequest(slot, protocol::request::AbortPipe, &pipeIndex);
}

int32_t ResetPipe(int32_t slot, uint32_t pipeIndex) {
    return StatusRequest(slot, protocol::request::ResetPipe, &pipeIndex);
}

int32_t InitEp6Fifo(int32_t slot, uint32_t size) {
    // 102400 is the smallest size asked for: 50000 is raised to it, 200000 passes unchanged.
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
    // IsHighSpeedUsb may run an exchange under ExchangeLock, so the caller must not hold that
    // lock. A size of 10000 becomes 4096 at high speed and 64 at full speed; a size under the
    // limit passes as it is, 0 included.
    const uint32_t limit = IsHighSpeedUsb(slot) == 1 ? 4096 : 64;
    const uint32_t sent = size > limit ? limit : size;
    const int32_t result = LoggedBufferRequest(slot, protocol::request::StreamBlockSize, &sent,
                                               "ep6 blocksize: " + std::to_string(sent),
                                               "set ep6 blocksize: failed");
    // Drops the byte count, so unlike the fifo calls this one answers a plain status.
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

// Reports only whether the request worked; the four answer bytes are dropped.
int32_t QueryDeviceOption(int32_t slot) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_REQUEST_FAILED;
    const uint32_t selector = 1;
    uint8_t answer[4] = {};
    uint32_t returned = 0;
    return IssueControlRequest(*adapter, protocol::request::DeviceOption, &selector, sizeof selector, answer,
                               sizeof answer, &returned)
               ? ORBENTIX_OK
               : OptionRequestFailed;
}

namespace {

int32_t QueryStreamCount(int32_t slot, uint32_t request, uint64_t* bytes) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    uint32_t returned = 0;
    // Anything but 8 returned bytes counts as a transfer failure, so *bytes may be used only after
    // ORBENTIX_OK.
    return IssueControlRequest(*adapter, request, nullptr, 0, bytes, sizeof *bytes, &returned) && returned == sizeof *bytes
               ? ORBENTIX_OK
               : ORBENTIX_ERR_TRANSFER;
}

}  // namespace

int32_t QueryStreamDrops(int32_t slot, uint64_t* bytes) {
    return QueryStreamCount(slot, protocol::request::StreamDropCount, bytes);
}

int32_t QueryStreamSent(int32_t slot, uint64_t* bytes) {
    return QueryStreamCount(slot, protocol::request::StreamSentCount, bytes);
}

int32_t SendStopCommand(int32_t slot) {
    TUSBAdapter* adapter = AdapterAt(slot);
    // Only the handle is tested here; IssueControlRequest still refuses at OpenCount 0, which
    // shows as ORBENTIX_STOP_NOT_WRITTEN. ExchangeLock is not taken, so the stop goes out without
    // waiting for an exchange in progress, and no reply is read.
    if (adapter == nullptr || adapter->Handle == NoHandle) return ORBENTIX_STOP_NO_DEVICE;
    uint8_t stop = protocol::frame::StopStream;
    uint32_t returned = 0;
    return IssueControlRequest(*adapter, protocol::request::BulkWrite, &protocol::pipe::Command, sizeof protocol::pipe::Command,
                               &stop, 1, &returned)
               ? ORBENTIX_OK
               : ORBENTIX_STOP_NOT_WRITTEN;
}

// Sends the byte, waits, reads it back and repeats until the value matches. The adapter pointer
// outlives a slot that closes meanwhile, because the table keeps closed adapters until
// ClearAdapterTable.
bool WriteEepromByte(int32_t slot, uint16_t address, uint8_t data) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return false;
    const auto high = static_cast<uint8_t>(address >> 8);
    const auto low = static_cast<uint8_t>(address);
    for (uint32_t attempt = 1; attempt <= EepromAttempts; ++attempt) {
        uint8_t frame[4] = {protocol::frame::WriteEeprom, high, low, data};
        ExchangeCommand(*adapter, frame, 4, 0);
        platform::SleepMs(2);
        // Together with the fixed 2 ms this waits 3 ms on the first try and 1 ms more on each
        // later one, giving a slow write more time.
        platform::SleepMs(attempt);
        uint8_t check = 0;
        if (ReadEepromOnce(*adapter, address, check) && check == data) return true;
        // A card that is gone closed the slot: waiting on for it would only take seconds.
        if (!IsAdapterOpen(*adapter)) break;
    }
    platform::DebugOutput(AdapterPrefix(slot) + "eep write " + Hex4(address) + " failed!");
    return false;
}

// Needs two equal reads within one try: reads of 7, 9 and then 9, 9 take two tries and answer 9. A
// closed slot and a read that used up its tries both answer 0, just as a stored 0 does.
uint8_t ReadEepromByte(int32_t slot, uint16_t address) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return 0;
    for (int attempt = 1; attempt <= EepromAttempts; ++attempt) {
        uint8_t first = 0, second = 0;
        if (ReadEepromOnce(*adapter, address, first) &&
            ReadEepromOnce(*adapter, address, second) && first == second)
            return first;
    }
    platform::DebugOutput(AdapterPrefix(slot) + "eep read " + Hex4(address) + " failed!");
    return 0;
}

// A measured slot answers from the cache even while closed; an unmeasured closed one answers 0 and
// stays at -1.
int32_t IsHighSpeedUsb(int32_t slot) {
    if (slot < 0 || slot >= SlotCount) return 0;
    auto& cached = speedCache.entries[static_cast<std::size_t>(slot)];
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (cached == -1 && adapter != nullptr) {
        // Keeps write and read together. RawWrite and RawRead leave this lock alone, whereas
        // ExchangeCommand would take it again and deadlock.
        std::lock_guard lock(adapter->ExchangeLock);
        const uint8_t ask = protocol::frame::BusSpeed;
        uint8_t answer = 0;
        RawWrite(slot, protocol::pipe::Command, &ask, 1);
        RawRead(slot, protocol::pipe::Reply, &answer, 1);
        // Bit 7 decides: 0x81 gives 1 and 0x7F gives 0.
        cached = (answer & 0x80) != 0 ? 1 : 0;
    }
    return cached == -1 ? 0 : cached.load();
}

// Clears the outputs before the slot is checked, so a closed slot or failed transfer leaves zeros,
// not old values. A failed write returns without a log line; a failed read still logs the time.
int32_t MeasureCommandDelay(int32_t slot, uint8_t* r0, uint8_t* r1, uint8_t* r2) {
    if (r0 == nullptr || r1 == nullptr || r2 == nullptr) return ORBENTIX_ERR_ARGUMENT;
    *r0 = *r1 = *r2 = 0;
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    std::lock_guard lock(adapter->ExchangeLock);
    int32_t result = ORBENTIX_ERR_TRANSFER;
    const int64_t frequency = platform::QueryPerformanceFrequency();
    const int64_t start = platform::QueryPerformanceCounter();
    const uint8_t ask = protocol::frame::FirmwareVersion;
    if (RawWrite(slot, protocol::pipe::Command, &ask, 1) != ORBENTIX_OK) return ORBENTIX_ERR_TRANSFER;
    uint8_t version[3] = {};
    if (RawRead(slot, protocol::pipe::Reply, version, 3) > 0) {
        *r0 = version[0];
        *r1 = version[1];
        *r2 = version[2];
        result = ORBENTIX_OK;
    }
    const int64_t stop = platform::QueryPerformanceCounter();
    char line[64];
    // Ticks become milliseconds in floating point: 5000 ticks at 2000000 a second print 2.500.
    std::snprintf(line, sizeof line, "[USBTVL] Command Delay: %.3f ms",
                  static_cast<double>(stop - start) * 1000.0 / static_cast<double>(frequency));
    platform::DebugOutput(line);
    return result;
}

}  // namespace orbentix::driver
