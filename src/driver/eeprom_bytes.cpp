/*
 * Reads and writes single EEPROM bytes through ExchangeCommand and repeats each transfer until it
 * is confirmed. A write counts once a read-back matches the data; a read counts once two reads in
 * a row agree. Both give up after EepromAttempts tries and log the address.
 */
#include "driver/eeprom_bytes.h"

#include <cstdio>
#include <string>

#include "driver/command_exchange.h"
#include "driver/slot_requests.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "protocol/command_frames.h"

namespace orbentix::driver {

namespace {

constexpr int EepromAttempts = 101;

std::string Hex4(uint16_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// One read of an EEPROM byte: true and the byte when the exchange succeeded.
bool ReadEepromOnce(TUSBAdapter& adapter, uint16_t address, uint8_t& byte) {
    // Address 0x1234 goes out as 0x12, 0x34; the reply then replaces frame[0].
    uint8_t frame[3] = {protocol::frame::ReadEeprom, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    if (ExchangeCommand(adapter, frame, 3, 1) != 0) return false;
    byte = frame[0];
    return true;
}

}  // namespace

bool WriteEepromByte(int32_t slot, uint16_t address, uint8_t data) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return false;
    const auto high = static_cast<uint8_t>(address >> 8);
    const auto low = static_cast<uint8_t>(address);
    for (uint32_t attempt = 1; attempt <= EepromAttempts; ++attempt) {
        uint8_t frame[4] = {protocol::frame::WriteEeprom, high, low, data};
        // The result is not looked at, because the read-back below decides.
        ExchangeCommand(*adapter, frame, 4, 0);
        platform::SleepMs(2);
        // The pause grows by 1 ms a try, from 3 ms in all to 103; 101 failed tries ask for 5353 ms
        // of sleep together.
        platform::SleepMs(attempt);
        uint8_t check = 0;
        if (ReadEepromOnce(*adapter, address, check) && check == data) return true;
        // A card that is gone closed the slot: waiting on for it would only take seconds.
        if (!IsAdapterOpen(*adapter)) break;
    }
    platform::DebugOutput(AdapterPrefix(slot) + "eep write " + Hex4(address) + " failed!");
    return false;
}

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
    // A stored 0 gives the same answer, so only the log tells a failed read apart.
    return 0;
}

}  // namespace orbentix::driver
