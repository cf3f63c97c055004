#pragma once
// The slot's digital I/O handler: TTL port groups with their directions, port reads and writes
// through the TTL registers, and the per-line buffers of the TTL stream.

#include <cstdint>

namespace orbentix::io {

class TDigitalIOHandler;

// Creates the slot's handler at its first set-up, re-initialises it afterwards, and makes it
// the slot's TTL stream sink for the acquisition engine.
void SetUpDigitalIO(int32_t slot);
// The slot's handler, or nullptr (no handler yet, or slot outside 0..16).
TDigitalIOHandler* DigitalIOAt(int32_t slot);
// Drops every handler, as at program start.
void ClearDigitalIOTable();

// The slot's TTL ports and stream lines, through its handler.
int32_t SetTTLLineDirection(int32_t slot, int32_t line, int32_t direction);
int32_t ReadTTLPort(int32_t slot, int32_t group, uint32_t* value);
int32_t WriteTTLPort(int32_t slot, int32_t group, uint32_t value);
// Bits per TTL port (4 or 8); 0 without an open slot or a handler.
int32_t GetDigitalIOState(int32_t slot);
int32_t ResetDigitalIO(int32_t slot);
int32_t AddTTLStreamLine(int32_t slot, int32_t line);

}  // namespace orbentix::io
