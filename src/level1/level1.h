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

/* What identification found out about the card in a slot (this program's own view of it). */
typedef struct TBoardInfo {
    int32_t CardType;         /* front-end type, 0 when unknown */
    uint32_t FpgaVersion;
    uint32_t HardwareOptions;
    uint32_t BaseClock;       /* Hz */
    uint32_t VariantWord;
    int32_t AdcSampleBits;    /* 8, 16, 24 or 32 */
    uint32_t Pcm4220Adc0Setting;
    uint32_t Pcm4220Adc1Setting;
    bool IsAnalogOutputCard;
    bool HasCalibrationData;
    bool IsCounterCard;
    bool Is24BitCard;
    bool HasInputPotis;
    bool HasDualAdc;
    bool FixedInputWiring;
} TBoardInfo;

#define ORBENTIX_CONFIG_BLOCK_SIZE 432
#define ORBENTIX_LSB_CORRECTIONS 16

/* ---- Library set-up (this program's own) ------------------------------------------------ */

/* Plugs in simulated cards by front-end type, e.g. "6,17" ("" for none), replacing the
 * device system. Only while no slot is open. Returns the number of cards, -2 for a bad list,
 * -5 while a slot is open. */
int32_t UseSimulatedCards(const char* cardTypes);
/* Echo of the diagnostic lines on stderr (also on with ORBENTIX_DEBUG=1). */
void SetDebugEcho(bool on);

/* ---- Card sessions ------------------------------------------------------------------------ */

/* Opens a slot: finds, opens and (at the first open) identifies the card and sets up its
 * digital I/O. 1 when open, 0 otherwise. Every 1 is matched by one CloseCard. */
int32_t OpenCard(int32_t slot);
/* The slot's remaining open count; at 0 the slot's measurement processor is stopped and freed. */
int32_t CloseCard(int32_t slot);
int32_t ResetCard(int32_t slot);
void SetUpSlotIO(int32_t slot);
/* Opens and closes slots 0..3 once each (the "-RESET" start-up switch). */
void ResetSequence(void);
/* An integer setting (key path and value name), created key, default when missing. */
int32_t ReadRegistryInteger(const char* valueName, const char* keyPath, int32_t defaultValue);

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

/* ---- Card identity ---------------------------------------------------------------------- */

/* The card's descriptor; identifies the card at the first call after an open. A closed or
 * unidentifiable slot gives the defaults ("Uninstalled Device", all counts 0). */
void GetCardInfo(int32_t slot, TCardDescriptor* descriptor);
/* Fills a descriptor from a configuration block (ORBENTIX_CONFIG_BLOCK_SIZE bytes) and a card
 * type; false only for missing buffers. */
bool ParseIdentityBlock(const uint8_t* configBlock, TCardDescriptor* descriptor, int32_t cardType);
/* Sets the slot's flags from its card type, hardware options and variant word; 0. */
int32_t DeriveCardFlags(int32_t slot);
/* Card type, flags and identification words of an open slot; 0, -1, -2. */
int32_t GetBoardInfo(int32_t slot, TBoardInfo* info);

/* ---- Configuration store in the card's EEPROM ------------------------------------------- */

/* block: ORBENTIX_CONFIG_BLOCK_SIZE bytes; bytes 161..431 are read and written. */
int32_t ReadConfigBlock(int32_t slot, uint8_t* block);
int32_t WriteConfigBlock(int32_t slot, const uint8_t* block);
/* Texts go into the caller's buffer of `capacity` bytes, always NUL-terminated. -99 when the
 * serial text lacks its hyphens. */
int32_t ReadSerialText(int32_t slot, char* text, uint32_t capacity);
int32_t ReadFpgaOptions(int32_t slot, uint32_t* options);
int32_t ReadDacChipName(int32_t slot, char* text, uint32_t capacity);
int32_t GetAdcSclkDelay(int32_t slot, int32_t* delay);
int32_t SetAdcSclkDelay(int32_t slot, int32_t delay);
/* The A/D step-size corrections: loaded from and saved to the EEPROM, and read and changed
 * in the slot's record (ORBENTIX_LSB_CORRECTIONS floats, volts per code step). */
int32_t LoadCalibration(int32_t slot);
int32_t SaveCalibration(int32_t slot);
int32_t GetLsbCorrection(int32_t slot, float* corrections);
int32_t SetLsbCorrection(int32_t slot, const float* corrections);
/* Writes the boot sequence the card's firmware runs at power-up (protocol-2 cards); 0, -1,
 * -99 when an EEPROM byte does not take its value. */
int32_t WriteBootSequence(int32_t slot);

/* ---- Digital I/O -------------------------------------------------------------------------- */

/* -1 slot not open, -2 slot without digital I/O (no serial text), then the handler's status:
 * -2 bad line or group, -5 port not on this card, -6 direction conflict, -99 register failure,
 * -4097 line already in the stream. */
int32_t SetTTLLineDirection(int32_t slot, int32_t line, int32_t direction);
int32_t ReadTTLPort(int32_t slot, int32_t group, uint32_t* value);
int32_t WriteTTLPort(int32_t slot, int32_t group, uint32_t value);
/* Bits per TTL port (4 or 8); 0 when the slot is not open or has no digital I/O. */
int32_t GetDigitalIOState(int32_t slot);
int32_t ResetDigitalIO(int32_t slot);
int32_t AddTTLStreamLine(int32_t slot, int32_t line);

/* ---- Single conversions ------------------------------------------------------------------- */

/* Input modes: 0 ground-referenced, 1 differential, 2 (converter kind 4 only). */
int32_t BuildChannelWord(int32_t slot, uint32_t channel, int32_t gain, int32_t range,
                         int32_t reserved, int32_t mode, uint32_t* word);
/* One conversion under the transfer lock: 0 and the raw code (16 bits on protocols 0 and 1,
 * 24 bits on protocol 2); -1, -2 (channel above 15, range above 1) or a register status. */
int32_t ConvertAnalogSingle(int32_t slot, uint32_t channel, int32_t gain, int32_t range,
                            int32_t reserved, int32_t mode, uint32_t* value);
/* The code, or 0 when the conversion failed. */
uint32_t ReadAnalogValueEx(int32_t slot, uint32_t channel, int32_t gain, int32_t range,
                           int32_t reserved, int32_t mode);
uint32_t ReadAnalogValue(int32_t slot, uint32_t channel, int32_t gain, int32_t range);

/* ---- Automatic acquisition ---------------------------------------------------------------- */

/* Describe (Clear, Add..., SetSampleRate), PrepareAcquisition, StartAcquisition; then read the
 * streams; StopAcquisition ends it. ClearAcquisition and StopAcquisition return 1. */
int32_t ClearAcquisition(int32_t slot);
int32_t AddScanChannel(int32_t slot, int32_t channel, int32_t gain, int32_t range);
int32_t AddScanChannelEx(int32_t slot, int32_t channel, int32_t gain, int32_t range,
                         int32_t reserved, int32_t mode);
int32_t AddCounterChannel(int32_t slot, int32_t counter);
/* The effective per-channel rate in Hz (positive), -1, or -2 for a rate out of range. */
int32_t SetSampleRate(int32_t slot, double rate);
int32_t PrepareAcquisition(int32_t slot);
int32_t StartAcquisition(int32_t slot);
int32_t StopAcquisition(int32_t slot);
int32_t SetTransferSizes(int32_t slot, int32_t in, int32_t out);
int32_t SetAdEocDelay(int32_t slot, int32_t nanoseconds);

/* Stream kinds: A/D scans, counter scans, one TTL line's samples, free A/D scans (level only). */
#define ORBENTIX_STREAM_AD 0u
#define ORBENTIX_STREAM_COUNTERS 20u
#define ORBENTIX_STREAM_TTL_LINE(line) (0x100000u + (uint32_t)(line))
#define ORBENTIX_STREAM_AD_FREE 0xF0000000u

/* Units of the kind stored; -1 slot not open or no acquisition, -2 unknown kind. */
int32_t GetStreamLevel(int32_t slot, uint32_t kind);
/* Copies `count` units into the caller's buffer (all or nothing): 0; -1 not open; -2 bad
 * kind or arguments; -3 no acquisition; -99 not enough data yet. */
int32_t GetDataStream(int32_t slot, uint32_t kind, int32_t count, uint16_t* buffer);
int32_t GetADDataStream(int32_t slot, int32_t count, uint16_t* buffer);
int32_t GetCTDataStream(int32_t slot, int32_t count, uint16_t* buffer);
int32_t GetTTLDataStream(int32_t slot, int32_t line, int32_t count, uint16_t* buffer);

/* ---- Analog output ------------------------------------------------------------------------ */

/* Sets D/A output `channel` to a raw converter code: 0; -1 not open; -99 transfer lock refused,
 * no such output on the 24-bit card, or the register write failed. */
int32_t SetAnalogOutput(int32_t slot, int32_t channel, uint32_t value);

/* ---- Virtual UART ------------------------------------------------------------------------- */

/* Port 0 only. 0; -1 not open; -2 bad port or baud rate; -99 register failure or nothing to do.
 * The rate and the counts are in/out: on return they hold what the card does / what moved. */
int32_t VuartEnable(int32_t slot, int32_t port);
int32_t VuartDisable(int32_t slot, int32_t port);
int32_t VuartSetBaudRate(int32_t slot, int32_t port, uint32_t* baud);
int32_t VuartWrite(int32_t slot, int32_t port, const uint8_t* data, int32_t* count);
int32_t VuartRead(int32_t slot, int32_t port, uint8_t* buffer, int32_t* count);

#ifdef __cplusplus
}
#endif

#endif /* ORBENTIX_LEVEL1_H */
