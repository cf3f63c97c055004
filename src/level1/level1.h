/*
 * Orbentix level-1 interface: flat, slot-indexed operations on the measurement cards.
 *
 * Plain C. Card slots are 0..16; results are 32-bit statuses: 0 success, -1 slot not open,
 * -2 bad argument, -99 transfer failure, unless an operation says otherwise. No operation
 * throws. The library talks to simulated cards unless a real backend is chosen.
 */
#ifndef ORBENTIX_LEVEL1_H
#define ORBENTIX_LEVEL1_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Card descriptor ------------------------------------------------------------------ */

/* Short strings: a length byte, then up to N characters. */
typedef struct TCardDescriptor {
    uint8_t ADChannelCount;
    uint8_t ADSampleBytes;
    uint16_t ADRateKHz;
    uint8_t DAChannelCount;
    uint8_t DASampleBytes;
    uint16_t DARateKHz;
    uint8_t TTLLineCount;
    uint8_t SpareCounterCount;
    uint8_t CounterCount;
    uint8_t CounterBytes;
    uint16_t CounterClockKHz;
    uint8_t ModelName[33];
    uint8_t MakerName[33];
    uint8_t VendorName[33];
    uint8_t CardName[33];
    uint8_t SerialNumber[21];
    uint8_t IdentityText1[33];
    uint8_t IdentityText2[11];
    uint8_t DatePart1[3];
    uint8_t DatePart2[3];
    uint8_t DateYear[5];
    uint32_t SoftwareExtensions;
    uint32_t HardwareExtensions;
    uint8_t AdcKind;
    uint8_t DacChipName[11];
    uint8_t DacKind;
} TCardDescriptor;

#ifdef __cplusplus
static_assert(sizeof(TCardDescriptor) == 248, "TCardDescriptor layout");
#else
_Static_assert(sizeof(TCardDescriptor) == 248, "TCardDescriptor layout");
#endif

/* ---- Library set-up (this program's own) ------------------------------------------------ */

/* Plugs in simulated cards by front-end type, e.g. "6,17" ("" for none), replacing the
 * device system. Only while no slot is open. Returns the number of cards, -2 for a bad list,
 * -5 while a slot is open. */
int32_t UseSimulatedCards(const char* cardTypes);
/* Echo of the diagnostic lines on stderr (also on with ORBENTIX_DEBUG=1). */
void SetDebugEcho(bool on);

/* ---- Driver channel ------------------------------------------------------------------- */

bool IsCardOpen(int32_t slot);
/* The slot's driver version (major << 16 | minor << 8 | build); -1 when the slot never had
 * an adapter. */
int32_t GetDriverVersion(int32_t slot, uint32_t* version);

/* ---- Registers -------------------------------------------------------------------------- */

int32_t ReadRegister(int32_t slot, uint32_t reg, uint32_t* value);
int32_t WriteRegister(int32_t slot, uint32_t reg, uint32_t value);
/* The value read, 0 when the read failed. */
uint32_t GetRegister(int32_t slot, uint32_t reg);
/* 1 on success, else WriteRegister's status. */
int32_t SetRegister(int32_t slot, uint32_t reg, uint32_t value);

/* ---- Card maintenance ----------------------------------------------------------------- */

/* 1 on a USB 2.0 high-speed bus, else 0; measured once per slot. */
int32_t IsHighSpeedUsb(int32_t slot);
/* Firmware version bytes and the command round trip (logged); 0, -99 or -1. */
int32_t MeasureCommandDelay(int32_t slot, uint8_t* r0, uint8_t* r1, uint8_t* r2);
/* 0 when the byte cannot be read. */
uint8_t ReadEepromByte(int32_t slot, uint16_t address);
void WriteEepromByte(int32_t slot, uint16_t address, uint8_t data);

/* The driver's answer (1 = refused), 0 when the request failed, -1 slot not open. */
int32_t AcquireTransferLock(int32_t slot);
int32_t ReleaseTransferLock(int32_t slot);

/* Pipes: 0 command out, 1 reply in, 3 stream in. */
int32_t RawWrite(int32_t slot, uint32_t pipe, const uint8_t* data, uint32_t length);
/* Bytes read; -99 failed (buffer zeroed). */
int32_t RawRead(int32_t slot, uint32_t pipe, uint8_t* buffer, uint32_t length);

/* Stream endpoint and pipe requests: 0 (or the driver's byte count) on success,
 * 0x55000000 when the request failed or the slot is not open. */
#define ORBENTIX_REQUEST_FAILED 0x55000000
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
/* 0; -1 failed; 0x55000000 not open. */
int32_t QueryDeviceOption(int32_t slot);
/* 0; 1460 when the write failed; 6 when the slot has no device. */
int32_t SendStopCommand(int32_t slot);

#ifdef __cplusplus
}
#endif

#endif /* ORBENTIX_LEVEL1_H */
