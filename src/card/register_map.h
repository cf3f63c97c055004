#pragma once
// How many bytes each of the card's registers travels as per protocol, and which writes are
// logged. The register names come from protocol/registers.h.

#include <array>
#include <cstdint>

#include "protocol/registers.h"

namespace orbentix::card {

using protocol::Register;
using enum protocol::Register;
using protocol::RegisterCount;

// Bytes a register value travels as: reads on protocol 2 always return 4 bytes whatever this
// says; writes on protocol 2 always send 4 value bytes.
uint8_t ReadWidth(int32_t protocol, uint32_t reg);
uint8_t WriteWidth(int32_t protocol, uint32_t reg);

// The write-log label of a register, or nullptr for registers whose writes are not logged.
const char* WriteLogLabel(uint32_t reg);

}  // namespace orbentix::card
