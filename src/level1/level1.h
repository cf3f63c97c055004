/*
 * Orbentix level-1 interface: flat, slot-indexed operations on the measurement cards.
 *
 * Plain C, linked from the shared library liborbentix.so. Card slots are 0..16. Results are
 * 32-bit statuses with the names of types/level1_types.h: ORBENTIX_OK (0) on success,
 * ORBENTIX_ERR_NOT_OPEN for a slot that is not open, and each operation's comment names the
 * others it returns. These return ORBENTIX_DONE (1) on success instead: OpenCard, SetRegister,
 * ClearAcquisition, StopAcquisition. OrbentixStatusText names any status.
 *
 * No operation throws: an internal failure is written to the debug lines and answered with the
 * operation's failure value (ORBENTIX_ERR_TRANSFER for statuses). The library talks to
 * simulated cards unless a real backend is chosen.
 *
 * Threads: every operation may be called from any thread. Operations on one slot take turns
 * (each holds the slot's lock while it runs, so commands from two threads never mix on the
 * wire, and a long one such as SaveCalibration or PrepareAcquisition makes the others on that
 * slot wait); operations on different slots run side by side. UseSimulatedCards,
 * ResetSimulatedCardImage and ResetSequence wait for every slot. A slot's measurement thread runs beside all of them: it
 * works from what PrepareAcquisition described, so describing the next acquisition (Add...,
 * SetSampleRate) while a stream runs does not disturb it, and the stream readers
 * (GetStreamLevel, GetDataStream) take their whole scans from it without waiting for it.
 */
#ifndef ORBENTIX_LEVEL1_H
#define ORBENTIX_LEVEL1_H

#include "types/level1_types.h"

#if defined(_WIN32) && defined(ORBENTIX_INSIDE_LIBRARY)
#define ORBENTIX_API __declspec(dllexport)
#elif defined(_WIN32)
#define ORBENTIX_API __declspec(dllimport)
#else
#define ORBENTIX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Library set-up (this program's own) ------------------------------------------------ */

/* A short English text for a status, e.g. "card slot not open"; never NULL. Statuses whose
 * meaning depends on the operation (1, 6, 1460) are named for each use. */
ORBENTIX_API const char* OrbentixStatusText(int32_t status);
/* Plugs in simulated cards by front-end type, e.g. "6,17" ("" for none), replacing the
 * device system. Only while no slot is open. The number of cards; ORBENTIX_ERR_ARGUMENT for a
 * bad list or more cards than slots; ORBENTIX_ERR_NOT_POSSIBLE while a slot is open. Under
 * ORBENTIX_REPLAY the capture's cards stay and answer. */
ORBENTIX_API int32_t UseSimulatedCards(const char* cardTypes);
/* Checks the environment variables the library reads (ORBENTIX_SIM_CARDS: at most one card per
 * slot; ORBENTIX_SIM_LATENCY_US: 0..100000; ORBENTIX_SIM_FAULTS: faults put into the simulated
 * cards, [CARD/]NAME[=VALUE] separated by commas, README.md lists them; ORBENTIX_CAPTURE=FILE:
 * every call to the device system written to FILE, which must be writable; ORBENTIX_REPLAY=FILE:
 * the device system answers from such a capture instead, which must be whole and of a format
 * this library reads; not both, docs/capture-format.md). OK; ARGUMENT with a sentence naming the variable,
 * its value and what it takes in `text` (capacity bytes, NUL-terminated; text may be NULL).
 * Programs call it first and stop on ARGUMENT; without the check the library tells a bad
 * value on stderr and uses its default. */
ORBENTIX_API int32_t CheckEnvironment(char* text, uint32_t capacity);
/* 1 when the library talks to simulated cards (or replays a capture of them), 0 when to
 * another device backend. */
ORBENTIX_API int32_t UsesSimulatedCards(void);
/* A simulated card's test pattern: every stream word then carries its channel and sample
 * index instead of a measured value, so a reader can prove that nothing was lost, doubled or
 * misrouted. OK; NOT_OPEN; NOT_POSSIBLE when the slot's card is not simulated. A replay of
 * simulated cards answers OK and changes nothing: its stream is the captured one. */
ORBENTIX_API int32_t SetSimulatedTestPattern(int32_t slot, bool on);
/* Pulls simulated card `card` (0-based, in the order ORBENTIX_SIM_CARDS lists them) out, as if
 * its cable were pulled: every request on it then fails as on a gone device. With `plugged` it
 * is plugged back in; a slot it closed opens it again. OK; ARGUMENT for no such card;
 * NOT_POSSIBLE without simulated cards. */
ORBENTIX_API int32_t SetSimulatedCardPlugged(int32_t card, bool plugged);
/* Puts the simulated card with this serial text (as ReadSerialText gives it; NULL: every
 * simulated card) back to its factory EEPROM: its stored image file is rewritten with the
 * factory image, and the card, if it is in the card list, has that image in its memory at once.
 * A stored image of a card not in the list whose factory image cannot be told from it is
 * removed instead (the card starts factory-fresh when next plugged in; a notice says so). Only
 * while no slot is open. The number of cards reset (>= 1; with NULL 0 when there is none);
 * ARGUMENT when no simulated card and no stored image has that serial; NOT_POSSIBLE without
 * simulated cards or while a slot is open; TRANSFER when an image file cannot be written (a
 * notice says why; the other cards are reset, that one keeps what it had). */
ORBENTIX_API int32_t ResetSimulatedCardImage(const char* serial);
/* Copies every stored EEPROM image file of the simulated cards into `directory` (made when
 * missing, parents too) under its own name, replacing a file of that name there; each file
 * arrives whole or not at all. Only regular image files are copied, no link is followed. The
 * number of files copied (0 when there is none); ARGUMENT for a NULL or empty directory;
 * NOT_POSSIBLE without simulated cards; TRANSFER when the directory cannot be made or a file
 * cannot be written there (a debug line says why; the files before it are copied). */
ORBENTIX_API int32_t BackupSimulatedCardImages(const char* directory);
/* Echo of the diagnostic lines on stderr (also on with ORBENTIX_DEBUG=1). */
ORBENTIX_API void SetDebugEcho(bool on);
/* Writes one diagnostic line of the caller's among the library's (NULL writes nothing). */
ORBENTIX_API void WriteDebugLine(const char* line);
/* The diagnostic lines the library wrote, from the one numbered *next on: as many whole lines
 * as fit, each ending in '\n', NUL-terminated (a single line longer than the buffer is cut to
 * it). *next then numbers the line after the last one copied; start with 0. Lines older than
 * the newest 4096 are gone: copying starts at the oldest kept. The number of lines copied, or
 * ORBENTIX_ERR_ARGUMENT for a missing pointer or a capacity below 2. */
ORBENTIX_API int32_t ReadDebugLines(uint64_t* next, char* buffer, uint32_t capacity);
/* The notices: what the user must see even without the debug echo (a simulated card's EEPROM
 * image found damaged and kept aside, or one that cannot be written). Each is also a debug
 * line and goes to stderr. Read like ReadDebugLines (the newest 256 are kept). */
ORBENTIX_API int32_t ReadNotices(uint64_t* next, char* buffer, uint32_t capacity);

/* ---- Card sessions ------------------------------------------------------------------------ */

/* Opens a slot: finds, opens and (at the first open) identifies the card and sets up its
 * digital I/O. ORBENTIX_DONE when open, 0 otherwise. Every DONE is matched by one CloseCard. */
ORBENTIX_API int32_t OpenCard(int32_t slot);
/* The slot's remaining open count; at 0 the slot's measurement processor is stopped and freed. */
ORBENTIX_API int32_t CloseCard(int32_t slot);
/* Nothing to do on these cards: 0. */
ORBENTIX_API int32_t ResetCard(int32_t slot);
ORBENTIX_API void SetUpSlotIO(int32_t slot);
/* Opens and closes slots 0..3 once each (the "-RESET" start-up switch). */
ORBENTIX_API void ResetSequence(void);
/* An integer setting (key path and value name), created key, default when missing. */
ORBENTIX_API int32_t ReadRegistryInteger(const char* valueName, const char* keyPath,
                                         int32_t defaultValue);

/* ---- Driver channel ------------------------------------------------------------------- */

ORBENTIX_API bool IsCardOpen(int32_t slot);
/* The slot's driver version (major << 16 | minor << 8 | build): OK; NOT_OPEN when the slot
 * never had an adapter; ARGUMENT. */
ORBENTIX_API int32_t GetDriverVersion(int32_t slot, uint32_t* version);
/* Where the slot's card is: the device path it was opened by, into the caller's buffer of
 * `capacity` bytes, always NUL-terminated. OK; NOT_OPEN; ARGUMENT. */
ORBENTIX_API int32_t GetDevicePath(int32_t slot, char* text, uint32_t capacity);

/* ---- Registers -------------------------------------------------------------------------- */

/* OK; NOT_OPEN; ARGUMENT (register above 127, no value); TRANSFER. */
ORBENTIX_API int32_t ReadRegister(int32_t slot, uint32_t reg, uint32_t* value);
ORBENTIX_API int32_t WriteRegister(int32_t slot, uint32_t reg, uint32_t value);
/* The value read, 0 when the read failed. */
ORBENTIX_API uint32_t GetRegister(int32_t slot, uint32_t reg);
/* ORBENTIX_DONE on success, else WriteRegister's status. */
ORBENTIX_API int32_t SetRegister(int32_t slot, uint32_t reg, uint32_t value);

/* ---- Card maintenance ----------------------------------------------------------------- */

/* 1 on a USB 2.0 high-speed bus, else 0; measured once per slot. */
ORBENTIX_API int32_t IsHighSpeedUsb(int32_t slot);
/* Firmware version bytes and the command round trip (logged): OK, TRANSFER, NOT_OPEN,
 * ARGUMENT. */
ORBENTIX_API int32_t MeasureCommandDelay(int32_t slot, uint8_t* r0, uint8_t* r1, uint8_t* r2);
/* 0 when the byte cannot be read. */
ORBENTIX_API uint8_t ReadEepromByte(int32_t slot, uint16_t address);
ORBENTIX_API void WriteEepromByte(int32_t slot, uint16_t address, uint8_t data);

/* The driver's answer (ORBENTIX_LOCK_REFUSED = refused), 0 when the request failed,
 * NOT_OPEN. */
ORBENTIX_API int32_t AcquireTransferLock(int32_t slot);
ORBENTIX_API int32_t ReleaseTransferLock(int32_t slot);

/* Pipes: 0 command out, 1 reply in, 3 stream in. OK; NOT_OPEN; ARGUMENT; TRANSFER. */
ORBENTIX_API int32_t RawWrite(int32_t slot, uint32_t pipe, const uint8_t* data, uint32_t length);
/* Bytes read; TRANSFER when it failed (buffer zeroed); NOT_OPEN; ARGUMENT. */
ORBENTIX_API int32_t RawRead(int32_t slot, uint32_t pipe, uint8_t* buffer, uint32_t length);

/* Stream endpoint and pipe requests: 0 (the buffer requests: the driver's byte count) on
 * success, ORBENTIX_REQUEST_FAILED when the request failed or the slot is not open. */
ORBENTIX_API int32_t AbortPipe(int32_t slot, uint32_t pipe);
ORBENTIX_API int32_t ResetPipe(int32_t slot, uint32_t pipe);
ORBENTIX_API int32_t InitEp6Fifo(int32_t slot, uint32_t size);
ORBENTIX_API int32_t DeinitEp6Fifo(int32_t slot);
ORBENTIX_API int32_t ResetEp6Fifo(int32_t slot);
ORBENTIX_API int32_t SetEp6BlockSize(int32_t slot, uint32_t size);
ORBENTIX_API int32_t SetStreamOption(int32_t slot, uint32_t value);
ORBENTIX_API int32_t StartStreamTransfer(int32_t slot);
ORBENTIX_API int32_t StopStreamTransfer(int32_t slot);
ORBENTIX_API int32_t SetStreamFrameSize(int32_t slot, uint32_t size);
/* OK; -1 when the request failed; ORBENTIX_REQUEST_FAILED when the slot is not open. */
ORBENTIX_API int32_t QueryDeviceOption(int32_t slot);
/* OK; ORBENTIX_STOP_NOT_WRITTEN when the write failed; ORBENTIX_STOP_NO_DEVICE when the slot
 * has no device. */
ORBENTIX_API int32_t SendStopCommand(int32_t slot);

/* ---- Card identity ---------------------------------------------------------------------- */

/* The card's descriptor; identifies the card at the first call after an open. A closed or
 * unidentifiable slot gives the defaults ("Uninstalled Device", all counts 0). */
ORBENTIX_API void GetCardInfo(int32_t slot, TCardDescriptor* descriptor);
/* Fills a descriptor from a configuration block (ORBENTIX_CONFIG_BLOCK_SIZE bytes) and a card
 * type; false only for missing buffers. */
ORBENTIX_API bool ParseIdentityBlock(const uint8_t* configBlock, TCardDescriptor* descriptor,
                                     int32_t cardType);
/* Sets the slot's flags from its card type, hardware options and variant word: OK; ARGUMENT
 * for a slot outside 0..16 (open or not does not matter). */
ORBENTIX_API int32_t DeriveCardFlags(int32_t slot);
/* Card type, flags, identification words, command protocol, firmware and bus speed of an open
 * slot: OK, NOT_OPEN, ARGUMENT. */
ORBENTIX_API int32_t GetBoardInfo(int32_t slot, TBoardInfo* info);
/* 1 when the library knows front-end type `cardType` (its channels, ports and converters),
 * else 0: a card of an unknown type opens, but shows no channels. */
ORBENTIX_API int32_t IsKnownCardType(int32_t cardType);
/* A PCM4220 converter's mode word (converter 0 or 1, the 24-bit card): written to its register
 * and kept as the setting the next stream start builds on. OK, NOT_OPEN, ARGUMENT, or the
 * register write's failure. */
ORBENTIX_API int32_t WritePcm4220Setting(int32_t slot, int32_t converter, uint32_t value);

/* ---- Configuration store in the card's EEPROM ------------------------------------------- */

/* block: ORBENTIX_CONFIG_BLOCK_SIZE bytes; bytes 161..431 are read and written. OK, NOT_OPEN,
 * ARGUMENT; TRANSFER when a byte written does not read back (writing stops there). */
ORBENTIX_API int32_t ReadConfigBlock(int32_t slot, uint8_t* block);
ORBENTIX_API int32_t WriteConfigBlock(int32_t slot, const uint8_t* block);
/* Texts go into the caller's buffer of `capacity` bytes, always NUL-terminated. TRANSFER when
 * the serial text lacks its hyphens. */
ORBENTIX_API int32_t ReadSerialText(int32_t slot, char* text, uint32_t capacity);
ORBENTIX_API int32_t ReadFpgaOptions(int32_t slot, uint32_t* options);
ORBENTIX_API int32_t ReadDacChipName(int32_t slot, char* text, uint32_t capacity);
/* The A/D converter's serial-clock delay, one EEPROM byte: only the low 8 bits of `delay` are
 * stored (300 stores 44). OK, NOT_OPEN, ARGUMENT, TRANSFER. */
ORBENTIX_API int32_t GetAdcSclkDelay(int32_t slot, int32_t* delay);
ORBENTIX_API int32_t SetAdcSclkDelay(int32_t slot, int32_t delay);
/* The A/D step-size corrections: loaded from and saved to the EEPROM, and read and changed
 * in the slot's record (ORBENTIX_LSB_CORRECTIONS floats, volts per code step). */
ORBENTIX_API int32_t LoadCalibration(int32_t slot);
/* OK; NOT_OPEN; TRANSFER when a byte written does not read back (the card unplugged, its
 * storage failing): writing stops there, the bytes before it are written. */
ORBENTIX_API int32_t SaveCalibration(int32_t slot);
ORBENTIX_API int32_t GetLsbCorrection(int32_t slot, float* corrections);
ORBENTIX_API int32_t SetLsbCorrection(int32_t slot, const float* corrections);
/* The corrections as the card's EEPROM holds them (erased or no number: 0), whatever the slot's
 * record holds since: OK, NOT_OPEN, ARGUMENT. */
ORBENTIX_API int32_t ReadStoredLsbCorrection(int32_t slot, float* corrections);
/* Writes the boot sequence the card's firmware runs at power-up (protocol-2 cards): OK;
 * NOT_OPEN also for protocol-0 cards and unreadable identity texts; TRANSFER when an EEPROM
 * byte does not take its value. */
ORBENTIX_API int32_t WriteBootSequence(int32_t slot);
/* Where the calibration panels keep their values: the configuration base (0x1800 on protocol
 * 2, else 0x1000) and whether the stored entries at 0x1B00.. are in use (1: firmware above
 * 2099 and a boot sequence begun at 0x1C00; 0: the bytes after the configuration block).
 * OK, NOT_OPEN, ARGUMENT. */
ORBENTIX_API int32_t GetCalibrationLayout(int32_t slot, uint32_t* configBase, int32_t* entryLayout);
/* The EEPROM areas a calibration Save may change, each its first address and size in bytes: the
 * calibration block (its step-size corrections), the configuration block's bytes 161..431 (the
 * serial-clock delay among them), the calibration bytes after it, the boot sequence's stored
 * entries, and the boot sequence. The number of areas, ORBENTIX_CALIBRATION_AREAS; NOT_OPEN;
 * ARGUMENT for a null pointer or a capacity below ORBENTIX_CALIBRATION_AREAS. */
ORBENTIX_API int32_t GetCalibrationAreas(int32_t slot, uint32_t* addresses, uint32_t* sizes, int32_t capacity);
/* `count` EEPROM bytes from `address` (below 0x2000 together), each read back: OK, NOT_OPEN,
 * ARGUMENT; TRANSFER at the first byte that does not take its value (the bytes before it are
 * written). */
ORBENTIX_API int32_t WriteEepromBytes(int32_t slot, uint32_t address, const uint8_t* data, uint32_t count);
/* The input stage's four potentiometer bytes as the card stores them, potentiometer 0..3: from
 * the boot sequence's entries on cards that keep them there (GetCalibrationLayout), else from
 * the configuration block. OK; NOT_OPEN; ARGUMENT for a null pointer. */
ORBENTIX_API int32_t ReadPotentiometerEntries(int32_t slot, int32_t stored[4]);
/* Stores the four potentiometer bytes: in the configuration block and, on firmware after 2099,
 * as the boot sequence's potentiometer entries. Each write only while the ones before
 * succeeded: OK; NOT_OPEN; ARGUMENT; TRANSFER at the first byte that does not take its value.
 * The boot sequence itself (WriteBootSequence) and SaveCalibration are the caller's next
 * steps. */
ORBENTIX_API int32_t SavePotentiometerEntries(int32_t slot, const uint8_t stored[4]);
/* D/A converter `converter`'s (0..3) stored gain and offset trim as the card keeps them: the
 * entry's 16-bit value on cards with entries, else the configuration block's bytes. OK;
 * NOT_OPEN; ARGUMENT. */
ORBENTIX_API int32_t ReadDacTrimEntries(int32_t slot, int32_t converter, int32_t* gain, int32_t* offset);
/* Stores converter's gain and offset trim (the values the panel shows) the way the card's D/A
 * chip keeps them: as boot-sequence entries (ORBENTIX_DAC_AD5764, ORBENTIX_DAC_BB8734), as
 * configuration-block bytes (AD5764 on cards without entries); nothing for chips without
 * stored trims (OK). OK; NOT_OPEN; ARGUMENT for a converter outside 0..3; TRANSFER at the first
 * byte that does not take its value (the gain's bytes come before the offset's). */
ORBENTIX_API int32_t SaveDacTrimEntries(int32_t slot, int32_t converter, int32_t gain, int32_t offset);

/* ---- Digital I/O -------------------------------------------------------------------------- */

/* NOT_OPEN; ARGUMENT for a slot without digital I/O (no serial text), a line outside 0..47 or
 * a group outside 0..5; NOT_POSSIBLE for a port the card does not have; DIRECTION; TRANSFER
 * for a register failure or a stream line that cannot be made an input; LINE_REGISTERED. */
ORBENTIX_API int32_t SetTTLLineDirection(int32_t slot, int32_t line, int32_t direction);
ORBENTIX_API int32_t ReadTTLPort(int32_t slot, int32_t group, uint32_t* value);
ORBENTIX_API int32_t WriteTTLPort(int32_t slot, int32_t group, uint32_t value);
/* Bits per TTL port (4 or 8); 0 when the slot is not open or has no digital I/O. */
ORBENTIX_API int32_t GetDigitalIOState(int32_t slot);
ORBENTIX_API int32_t ResetDigitalIO(int32_t slot);
/* Also ARGUMENT when the stream list is full (256 lines). */
ORBENTIX_API int32_t AddTTLStreamLine(int32_t slot, int32_t line);

/* ---- Single conversions ------------------------------------------------------------------- */

/* Input modes: 0 ground-referenced, 1 differential, 2 (converter kind 4 only); any other mode
 * counts as 0. The gain index travels as its low bits (2 bits, 3 on converter kind 4); on
 * cards that switch the gain per group of channels any gain above 0 switches it. Range and
 * reserved are not used. OK; NOT_OPEN; ARGUMENT (no word); NOT_POSSIBLE for a channel above the
 * card's count or differential input where the card has no pairs (the word is 0 then). */
ORBENTIX_API int32_t BuildChannelWord(int32_t slot, uint32_t channel, int32_t gain,
                                      int32_t range, int32_t reserved, int32_t mode,
                                      uint32_t* word);
/* One conversion under the transfer lock: OK and the raw code (16 bits on protocols 0 and 1,
 * 24 bits on protocol 2); NOT_OPEN; ARGUMENT (channel above 15, range above 1, no value); or
 * a register status. Gain and mode as for BuildChannelWord. */
ORBENTIX_API int32_t ConvertAnalogSingle(int32_t slot, uint32_t channel, int32_t gain,
                                         int32_t range, int32_t reserved, int32_t mode,
                                         uint32_t* value);
/* How many times the card amplifies A/D `channel`'s input for a conversion with `gain`, as the
 * card stands now: divide the volts of a code by it to get the volts at the input. 2^gain on
 * cards with a gain code per channel (2 bits; converter kind 4, the dual converters, takes 3
 * bits with code 1 as the plain span: 2^(gain - 1)); on cards that switch the gain per group
 * of six channels 2 while the channel's group (0..5 or 6..11) is switched, else 1, whatever
 * gain is asked: any gain above 0 asked of a channel of the group switches it (a conversion or
 * AddScanChannel), and only ClearAcquisition switches it back, so ask after those. OK;
 * NOT_OPEN; ARGUMENT (channel outside 0..63, negative gain, no factor); or the status of the
 * register read that tells a group's switch. */
ORBENTIX_API int32_t GetChannelGainFactor(int32_t slot, int32_t channel, int32_t gain,
                                          double* factor);
/* The code, or 0 when the conversion failed. */
ORBENTIX_API uint32_t ReadAnalogValueEx(int32_t slot, uint32_t channel, int32_t gain,
                                        int32_t range, int32_t reserved, int32_t mode);
ORBENTIX_API uint32_t ReadAnalogValue(int32_t slot, uint32_t channel, int32_t gain,
                                      int32_t range);

/* ---- Automatic acquisition ---------------------------------------------------------------- */

/* Describe (Clear, Add..., SetSampleRate), PrepareAcquisition, StartAcquisition; then read the
 * streams; StopAcquisition ends it. */
/* ORBENTIX_DONE; NOT_OPEN. */
ORBENTIX_API int32_t ClearAcquisition(int32_t slot);
/* OK; NOT_OPEN; ARGUMENT (negative channel, gain or range); NOT_POSSIBLE (channel beyond the
 * card, list of 16 full, counter card); TRANSFER when no channel word can be built. */
ORBENTIX_API int32_t AddScanChannel(int32_t slot, int32_t channel, int32_t gain, int32_t range);
ORBENTIX_API int32_t AddScanChannelEx(int32_t slot, int32_t channel, int32_t gain,
                                      int32_t range, int32_t reserved, int32_t mode);
/* Any counter number from 0 is taken (the card sees its parity, or its place among the
 * twelve counters of the counter card); up to the card's CounterCount + 1 of them. OK;
 * NOT_OPEN; ARGUMENT for a negative counter; NOT_POSSIBLE when the list is full. */
ORBENTIX_API int32_t AddCounterChannel(int32_t slot, int32_t counter);
/* The effective per-channel rate in Hz (positive), NOT_OPEN, or ARGUMENT for a rate out of
 * range: below 0.6 Hz, or above GetTopSampleRate for the scan list described so far (describe
 * the channels first). */
ORBENTIX_API int32_t SetSampleRate(int32_t slot, double rate);
/* What a card can stream, the one rule every program asks: the highest per-channel rate
 * SetSampleRate takes with `channels` A/D channels in the scan list. Cards that switch the
 * gain per group of channels and the 24-bit card convert their channels side by side: the
 * converters' rate whatever the count (and SetSampleRate takes up to 1 kHz above it); the
 * others share theirs among the list: the converters' rate divided by the count, and without
 * A/D channels (counters or TTL lines alone) the sample clock is the only limit. OK; NOT_OPEN;
 * ARGUMENT for a negative count or no `rate`. */
ORBENTIX_API int32_t GetTopSampleRate(int32_t slot, int32_t channels, double* rate);
/* The rate the card's sample clock really runs at with the divider SetSampleRate chose (scans
 * a second; 2962963 for 3 MHz asked of an 80 MHz card, 192000 for 216 kHz on the 24-bit
 * card): OK; NOT_OPEN; ARGUMENT without `rate`; NO_ACQUISITION before a rate was set. */
ORBENTIX_API int32_t GetEffectiveSampleRate(int32_t slot, double* rate);
/* OK; NOT_OPEN; TRANSFER when a stream buffer or the measurement thread cannot be had. */
ORBENTIX_API int32_t PrepareAcquisition(int32_t slot);
/* OK; NOT_OPEN; ARGUMENT when nothing is described; NO_ACQUISITION unless PrepareAcquisition
 * succeeded since the last Stop (or Clear); TRANSFER. */
ORBENTIX_API int32_t StartAcquisition(int32_t slot);
/* ORBENTIX_DONE; NOT_OPEN; ARGUMENT when the scan list is empty on a card other than the
 * counter card (the measurement thread is stopped all the same). */
ORBENTIX_API int32_t StopAcquisition(int32_t slot);
ORBENTIX_API int32_t SetTransferSizes(int32_t slot, int32_t in, int32_t out);
ORBENTIX_API int32_t SetAdEocDelay(int32_t slot, int32_t nanoseconds);

/* Units of the kind stored (kinds: ORBENTIX_STREAM_...); NOT_OPEN when the slot is not open
 * or has no acquisition; ARGUMENT for an unknown kind. */
ORBENTIX_API int32_t GetStreamLevel(int32_t slot, uint32_t kind);
/* Units of the kind its buffer holds when full (the level's units), for a fill gauge; answers
 * as GetStreamLevel. */
ORBENTIX_API int32_t GetStreamCapacity(int32_t slot, uint32_t kind);
/* Whole frames the driver's stream buffer had no room for (lost before the measurement thread
 * saw them) since the acquisition was prepared: OK; NOT_OPEN; ARGUMENT without `frames`;
 * NO_ACQUISITION before a preparation; TRANSFER when the driver does not answer. */
ORBENTIX_API int32_t GetDriverDroppedFrames(int32_t slot, uint64_t* frames);
/* Whole frames the card has sent into the driver's stream buffer since the acquisition was
 * prepared, those it had no room for among them: the card's own count, so what arrived can be
 * judged against what was made without a clock (a slow or busy computer reads later, not
 * less). Answers as GetDriverDroppedFrames. */
ORBENTIX_API int32_t GetCardSentFrames(int32_t slot, uint64_t* frames);
/* Copies `count` units into the caller's buffer (all or nothing): OK; NOT_OPEN; ARGUMENT (bad
 * kind or arguments); NO_ACQUISITION without an acquisition, and also when the stream broke
 * (its status unreadable or invalid: the measurement thread notices within milliseconds) and
 * what is stored is less than asked, NOT_OPEN then when the card is gone (the slot closes);
 * TRANSFER when not enough data is there yet. A TTL
 * line with too few samples answers OK and copies nothing: ask its level first. */
ORBENTIX_API int32_t GetDataStream(int32_t slot, uint32_t kind, int32_t count, uint16_t* buffer);
ORBENTIX_API int32_t GetADDataStream(int32_t slot, int32_t count, uint16_t* buffer);
ORBENTIX_API int32_t GetCTDataStream(int32_t slot, int32_t count, uint16_t* buffer);
ORBENTIX_API int32_t GetTTLDataStream(int32_t slot, int32_t line, int32_t count,
                                      uint16_t* buffer);

/* ---- Analog output ------------------------------------------------------------------------ */

/* Sets D/A output `channel` (0..15) to a raw converter code: OK; NOT_OPEN; ARGUMENT for a
 * channel outside 0..15; TRANSFER when the transfer lock is refused, the 24-bit card has no
 * such output, or the register write failed. */
ORBENTIX_API int32_t SetAnalogOutput(int32_t slot, int32_t channel, uint32_t value);

/* ---- Virtual UART ------------------------------------------------------------------------- */

/* Port 0 only. OK; NOT_OPEN; ARGUMENT (bad port or baud rate, missing buffer); TRANSFER for a
 * register failure or nothing to do. The rate and the counts are in/out: on return they hold
 * what the card does / what moved. */
ORBENTIX_API int32_t VuartEnable(int32_t slot, int32_t port);
ORBENTIX_API int32_t VuartDisable(int32_t slot, int32_t port);
ORBENTIX_API int32_t VuartSetBaudRate(int32_t slot, int32_t port, uint32_t* baud);
ORBENTIX_API int32_t VuartWrite(int32_t slot, int32_t port, const uint8_t* data, int32_t* count);
ORBENTIX_API int32_t VuartRead(int32_t slot, int32_t port, uint8_t* buffer, int32_t* count);

#ifdef __cplusplus
}
#endif

#endif /* ORBENTIX_LEVEL1_H */
