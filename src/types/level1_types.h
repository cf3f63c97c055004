/*
 * Orbentix level-1 types: the structs, statuses and stream kinds that the library's core and its
 * C interface (level1/level1.h) share. Plain C; included by level1.h, so callers never include
 * it themselves.
 */
#ifndef ORBENTIX_LEVEL1_TYPES_H
#define ORBENTIX_LEVEL1_TYPES_H

#include <stdbool.h>
#include <stdint.h>

/* Card slots are 0 .. ORBENTIX_SLOT_COUNT - 1. */
#define ORBENTIX_SLOT_COUNT 17

/* ---- Statuses ------------------------------------------------------------------------------ */

/* What the operations return. An operation's comment in level1.h names the ones it can return;
 * OrbentixStatusText gives each a text. */
#define ORBENTIX_OK 0
/* Success of the operations that count it as 1: OpenCard, SetRegister, ClearAcquisition,
 * StopAcquisition. */
#define ORBENTIX_DONE 1
/* The card slot is not open (for the stream level: no measurement prepared either). */
#define ORBENTIX_ERR_NOT_OPEN (-1)
/* A bad argument, or an object the operation needs is missing. */
#define ORBENTIX_ERR_ARGUMENT (-2)
/* No acquisition prepared. */
#define ORBENTIX_ERR_NO_ACQUISITION (-3)
/* Not possible on this card, or the list is full. */
#define ORBENTIX_ERR_NOT_POSSIBLE (-5)
/* The TTL line's group cannot take that direction. */
#define ORBENTIX_ERR_DIRECTION (-6)
/* The transfer to the card failed, not enough data is there yet, or the library failed inside
 * (the debug lines say why). */
#define ORBENTIX_ERR_TRANSFER (-99)
/* The TTL line is already in the stream. */
#define ORBENTIX_ERR_LINE_REGISTERED (-4097)
/* The driver's stream and pipe requests: the request failed or the slot is not open. */
#define ORBENTIX_REQUEST_FAILED 0x55000000
/* The driver's answer to AcquireTransferLock when another transfer holds the lock. */
#define ORBENTIX_LOCK_REFUSED 1
/* SendStopCommand: the slot has no device; the stop frame could not be written. */
#define ORBENTIX_STOP_NO_DEVICE 6
#define ORBENTIX_STOP_NOT_WRITTEN 1460

/* ---- Registers and D/A chips ---------------------------------------------------------------- */

/* The card's registers by number (ReadRegister, WriteRegister, GetRegister, SetRegister), named
 * as the card's documentation names them. */
enum OrbentixRegister {
    ORBENTIX_REG_ACQ_CONTROL = 0,
    ORBENTIX_REG_STREAM_CONTROL = 1,
    ORBENTIX_REG_LOWER_LIMIT = 2,
    ORBENTIX_REG_UPPER_LIMIT = 3,
    ORBENTIX_REG_SET_POTI = 4,
    ORBENTIX_REG_XFER_FLAG = 6,
    ORBENTIX_REG_AMC_SIZE = 8,
    ORBENTIX_REG_SIGSIZE = 9,
    ORBENTIX_REG_AD_EOC_DELAY = 10,
    ORBENTIX_REG_AMC_DATA = 11,
    ORBENTIX_REG_STREAM_SOURCES = 15,
    ORBENTIX_REG_STREAM_RUN = 16,
    ORBENTIX_REG_TTL_DIRECTION = 17,
    ORBENTIX_REG_TTL_OUTPUT = 18,
    ORBENTIX_REG_TTL_SELECT = 19,
    ORBENTIX_REG_TTL_INPUT0 = 20,
    ORBENTIX_REG_TTL_INPUT1 = 21,
    ORBENTIX_REG_TTL_INPUT2 = 22,
    ORBENTIX_REG_AD_DIVISOR = 24,
    ORBENTIX_REG_AD_SINGLE = 27,
    ORBENTIX_REG_AD_START = 28,
    ORBENTIX_REG_HW_OPTIONS = 30,
    ORBENTIX_REG_FPGA_VERSION = 31,
    ORBENTIX_REG_DAC0_3 = 32,
    ORBENTIX_REG_DAC4_7 = 33,
    ORBENTIX_REG_FRONTEND_ID = 39,
    ORBENTIX_REG_DIGITAL_STREAM = 40,
    ORBENTIX_REG_DIO_CONFIG = 41,
    ORBENTIX_REG_COUNTER_SLOTS = 42,
    ORBENTIX_REG_COUNTER_MASK = 45,
    ORBENTIX_REG_COUNTER_ENABLE = 46,
    ORBENTIX_REG_SET_POTI2 = 56,
    ORBENTIX_REG_PCM4220_ADC0 = 59,
    ORBENTIX_REG_PCM1798 = 60,
    ORBENTIX_REG_PCM4220_ADC1 = 61,
    ORBENTIX_REG_ADC_SCLK_DELAY = 62,
    ORBENTIX_REG_AD_GAIN_GROUPS = 63,
    ORBENTIX_REG_COUNTER_SETUP = 95,
    ORBENTIX_REG_CHANNEL_ENABLE = 96,
    ORBENTIX_REG_FRONTEND_CONFIG = 120,
    ORBENTIX_REG_UART_RX = 123,
    ORBENTIX_REG_UART_TX = 124,
    ORBENTIX_REG_UART_BAUD_DIVISOR = 125,
    ORBENTIX_REG_UART_STATUS = 126,
    ORBENTIX_REG_VARIANT_ID = 127,
};

/* The D/A converter chip of a card, as TCardDescriptor.DacKind holds it: identification takes it
 * from the chip name the card stores, or from the card type where the type fixes it (a name it
 * does not know gives 0). */
enum OrbentixDacKind {
    ORBENTIX_DAC_BB7713 = 0,
    ORBENTIX_DAC_BB7734 = 1,
    ORBENTIX_DAC_AD5764 = 2,
    ORBENTIX_DAC_BB8718 = 3,
    ORBENTIX_DAC_BB8734 = 4,
    ORBENTIX_DAC_PCM1798 = 5
};

/* ---- Card descriptor ----------------------------------------------------------------------- */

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

/* What identification and the driver found out about the card in a slot (this program's own
 * view of it). */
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
    bool HighSpeedUsb;        /* the card answered that it is on a USB 2.0 high-speed bus */
    int32_t ProtocolNumber;   /* command protocol of the firmware: 0, 1 or 2 */
    uint32_t FirmwareVersion; /* the firmware's version bytes r0 << 16 | r1 << 8 | r2 */
} TBoardInfo;

#ifdef __cplusplus
static_assert(sizeof(TCardDescriptor) == 248, "TCardDescriptor layout");
static_assert(sizeof(TBoardInfo) == 48, "TBoardInfo layout");
#else
_Static_assert(sizeof(TCardDescriptor) == 248, "TCardDescriptor layout");
_Static_assert(sizeof(TBoardInfo) == 48, "TBoardInfo layout");
#endif

#define ORBENTIX_CONFIG_BLOCK_SIZE 432
#define ORBENTIX_LSB_CORRECTIONS 16
/* The EEPROM areas a calibration Save may change (GetCalibrationAreas). */
#define ORBENTIX_CALIBRATION_AREAS 5

/* ---- Stream kinds -------------------------------------------------------------------------- */

/* A/D scans, counter scans, one TTL line's samples, free A/D scans (level only). */
#define ORBENTIX_STREAM_AD 0u
#define ORBENTIX_STREAM_COUNTERS 20u
#define ORBENTIX_STREAM_TTL_LINE(line) (0x100000u + (uint32_t)(line))
#define ORBENTIX_STREAM_AD_FREE 0xF0000000u

#endif /* ORBENTIX_LEVEL1_TYPES_H */
