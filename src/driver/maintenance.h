#pragma once
// Slot-indexed requests to the driver and the card's endpoints: the transfer lock, raw pipe
// transfers, the stream endpoint, EEPROM bytes, the bus speed and the command round trip.

#include <cstdint>

namespace orbentix::driver {

int32_t AcquireTransferLock(int32_t slot);
int32_t ReleaseTransferLock(int32_t slot);
int32_t RawWrite(int32_t slot, uint32_t pipe, const uint8_t* data, uint32_t length);
int32_t RawRead(int32_t slot, uint32_t pipe, uint8_t* buffer, uint32_t length);

int32_t AbortPipe(int32_t slot, uint32_t pipe);
int32_t ResetPipe(int32_t slot, uint32_t pipe);
int32_t InitEp6Fifo(int32_t slot, uint32_t size);
int32_t DeinitEp6Fifo(int32_t slot);
int32_t ResetEp6Fifo(int32_t slot);
int32_t SetEp6BlockSize(int32_t slot, uint32_t size);
int32_t SetStreamOption(int32_t slot, uint32_t value);
int32_t StartStreamTransfer(int32_t slot);
int32_t StopStreamTransfer(int32_t slot);
int32_t SetStreamFrameSize(int32_t slot, uint32_t size);
int32_t QueryDeviceOption(int32_t slot);
// The bytes the driver's stream buffer had no room for since it was set up.
int32_t QueryStreamDrops(int32_t slot, uint64_t* bytes);
// The bytes the card sent into the stream buffer since it was set up, stored or not: the
// card's own count, which needs no clock to judge what arrived.
int32_t QueryStreamSent(int32_t slot, uint64_t* bytes);
int32_t SendStopCommand(int32_t slot);

bool WriteEepromByte(int32_t slot, uint16_t address, uint8_t data);
uint8_t ReadEepromByte(int32_t slot, uint16_t address);

int32_t IsHighSpeedUsb(int32_t slot);
int32_t MeasureCommandDelay(int32_t slot, uint8_t* r0, uint8_t* r1, uint8_t* r2);

// Forgets every measured USB speed, as at program start.
void ClearSpeedCache();

}  // namespace orbentix::driver
