// Register reads and writes as command frames, with each protocol's widths and byte order.

#include "card/register_access.h"

#include <cstdio>
#include <string>

#include "card/board.h"
#include "card/register_map.h"
#include "driver/command_exchange.h"
#include "platform/debug_output.h"
#include "protocol/command_frames.h"
#include "types/level1_types.h"

using namespace orbentix;
using namespace orbentix::card;

namespace {

void LogWrite(uint32_t reg, uint32_t value) {
    const char* label = WriteLogLabel(reg);
    if (label == nullptr) return;
    char tail[32];
    // The value appears in decimal and hex, 255 as "255 [000000FF]". The longest tail is 21
    // characters and its end mark, which fits the 32 bytes.
    std::snprintf(tail, sizeof tail, "%u [%08X]", value, value);
    platform::DebugOutput(std::string(label) + tail);
}

// The converter of AdcKind 4 takes its list and channel words as 16-bit values.
bool WritesShortWord(int32_t slot, uint32_t reg) {
    // This matters on protocol 2 only, where it sets the width byte of the frame; the frame still
    // carries four value bytes.
    return (reg == AMC_DATA || reg == AD_SINGLE) && BoardAt(slot)->Descriptor.AdcKind == 4;
}

}  // namespace

namespace orbentix::card {

int32_t ReadRegister(int32_t slot, uint32_t reg, uint32_t* value) {
    driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    if (reg >= RegisterCount || value == nullptr) return ORBENTIX_ERR_ARGUMENT;
    const int32_t protocolNumber = adapter->ProtocolNumber;
    const uint8_t width = ReadWidth(protocolNumber, reg);
    // On protocol 2 the width byte is still sent in the request, but four bytes must be collected
    // whatever it says.
    const int32_t replyLength = protocolNumber == 2 ? 4 : width;
    uint8_t buffer[4] = {protocol::frame::ReadRegister, static_cast<uint8_t>(reg), width};
    const int32_t status = driver::ExchangeCommand(*adapter, buffer, 3, replyLength);
    *value = 0;
    if (status != ORBENTIX_OK) return status;
    // The reply lies in the same buffer, lowest byte first, so the loop runs from the last byte
    // down: 34 12 gives 0x1234.
    for (int32_t i = replyLength - 1; i >= 0; --i) *value = (*value << 8) | buffer[i];
    return ORBENTIX_OK;
}

int32_t WriteRegister(int32_t slot, uint32_t reg, uint32_t value) {
    driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    if (reg >= RegisterCount) return ORBENTIX_ERR_ARGUMENT;
    // Logged before the exchange, so a write that then fails appears in the log as well.
    LogWrite(reg, value);
    const int32_t protocolNumber = adapter->ProtocolNumber;
    uint8_t frame[7] = {protocol::frame::WriteRegister, static_cast<uint8_t>(reg), 0};
    int32_t length = 0;
    if (protocolNumber == 2) {
        // Low 16-bit half first, each half high byte first.
        frame[2] = WritesShortWord(slot, reg) ? 2 : WriteWidth(protocolNumber, reg);
        // For 0x11223344 the value bytes go out as 33 44 11 22.
        frame[3] = static_cast<uint8_t>(value >> 8);
        frame[4] = static_cast<uint8_t>(value);
        frame[5] = static_cast<uint8_t>(value >> 24);
        frame[6] = static_cast<uint8_t>(value >> 16);
        length = 7;
    } else {
        const uint8_t width = WriteWidth(protocolNumber, reg);
        frame[2] = width;
        // Lowest byte first, and only as many as the register is wide: 0x112233 at width 3 goes
        // out as 33 22 11 in a frame of 6 bytes. Bits above the width are dropped. Width 4 fills
        // the 7-byte frame exactly.
        for (uint8_t i = 0; i < width; ++i) frame[3 + i] = static_cast<uint8_t>(value >> (8 * i));
        length = 3 + width;
    }
    return driver::ExchangeCommand(*adapter, frame, length, 0);
}

// A 0 can be a real register value or a failed read; callers that must tell them apart need
// ReadRegister.
uint32_t GetRegister(int32_t slot, uint32_t reg) {
    uint32_t value = 0;
    return ReadRegister(slot, reg, &value) == ORBENTIX_OK ? value : 0;
}

int32_t SetRegister(int32_t slot, uint32_t reg, uint32_t value) {
    const int32_t status = WriteRegister(slot, reg, value);
    return status == ORBENTIX_OK ? ORBENTIX_DONE : status;
}

}  // namespace orbentix::card
