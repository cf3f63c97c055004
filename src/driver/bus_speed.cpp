/*
 * Asks the card for its USB speed and times a firmware-version query. Both functions send a
 * one-byte command through RawWrite and fetch the answer through RawRead, holding the adapter's
 * ExchangeLock across the pair so that no other locked exchange can take the reply. The speed is
 * kept per slot in speedCache until ClearSpeedCache; the delay is measured anew on each call.
 */
#include "driver/bus_speed.h"

#include <array>
#include <atomic>
#include <cstdio>

#include "driver/command_exchange.h"
#include "driver/raw_pipes.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "protocol/command_frames.h"
#include "protocol/driver_requests.h"
#include "types/level1_types.h"

namespace orbentix::driver {

namespace {

// -1 not measured, 0 full speed, 1 high speed; kept for the whole run, per slot.
struct SpeedCache {
    // Zero would pass for a measured full speed, so the entries must start at -1.
    SpeedCache() { Clear(); }
    void Clear() {
        for (auto& entry : entries) entry = -1;
    }
    std::array<std::atomic<int32_t>, SlotCount> entries;
} speedCache;

}  // namespace

void ClearSpeedCache() { speedCache.Clear(); }

int32_t IsHighSpeedUsb(int32_t slot) {
    if (slot < 0 || slot >= SlotCount) return 0;
    auto& cached = speedCache.entries[static_cast<std::size_t>(slot)];
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (cached == -1 && adapter != nullptr) {
        // ExchangeCommand takes this same non-recursive lock and would deadlock if called from
        // here.
        std::lock_guard lock(adapter->ExchangeLock);
        const uint8_t ask = protocol::frame::BusSpeed;
        uint8_t answer = 0;
        RawWrite(slot, protocol::pipe::Command, &ask, 1);
        RawRead(slot, protocol::pipe::Reply, &answer, 1);
        cached = (answer & 0x80) != 0 ? 1 : 0;
    }
    // A closed slot that was not measured answers 0 without caching it, so a call after opening
    // still measures.
    return cached == -1 ? 0 : cached.load();
}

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
    // One byte is enough for success; bytes that did not arrive stay 0.
    if (RawRead(slot, protocol::pipe::Reply, version, 3) > 0) {
        *r0 = version[0];
        *r1 = version[1];
        *r2 = version[2];
        result = ORBENTIX_OK;
    }
    const int64_t stop = platform::QueryPerformanceCounter();
    char line[64];
    // A difference of 25000 ticks at a frequency of 10000000 prints 2.500 ms.
    std::snprintf(line, sizeof line, "[USBTVL] Command Delay: %.3f ms",
                  static_cast<double>(stop - start) * 1000.0 / static_cast<double>(frequency));
    platform::DebugOutput(line);
    return result;
}

}  // namespace orbentix::driver
