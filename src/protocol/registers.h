#pragma once
// The card's registers by number, as its documentation names them.

#include <cstdint>

namespace orbentix::protocol {

enum Register : uint32_t {
    ACQ_CONTROL = 0,
    STREAM_CONTROL = 1,
    LOWER_LIMIT = 2,
    UPPER_LIMIT = 3,
    SET_POTI = 4,
    XFER_FLAG = 6,
    AMC_SIZE = 8,
    SIGSIZE = 9,
    AD_EOC_DELAY = 10,
    AMC_DATA = 11,
    STREAM_SOURCES = 15,
    STREAM_RUN = 16,
    TTL_DIRECTION = 17,
    TTL_OUTPUT = 18,
    TTL_SELECT = 19,
    TTL_INPUT0 = 20,
    TTL_INPUT1 = 21,
    TTL_INPUT2 = 22,
    AD_DIVISOR = 24,
    AD_SINGLE = 27,
    AD_START = 28,
    HW_OPTIONS = 30,
    FPGA_VERSION = 31,
    DAC0_3 = 32,
    DAC4_7 = 33,
    FRONTEND_ID = 39,
    DIGITAL_STREAM = 40,
    DIO_CONFIG = 41,
    COUNTER_SLOTS = 42,
    COUNTER_MASK = 45,
    COUNTER_ENABLE = 46,
    SET_POTI2 = 56,
    PCM4220_ADC0 = 59,
    PCM1798 = 60,
    PCM4220_ADC1 = 61,
    ADC_SCLK_DELAY = 62,
    AD_GAIN_GROUPS = 63,
    COUNTER_SETUP = 95,
    CHANNEL_ENABLE = 96,
    FRONTEND_CONFIG = 120,
    UART_RX = 123,
    UART_TX = 124,
    UART_BAUD_DIVISOR = 125,
    UART_STATUS = 126,
    VARIANT_ID = 127,
};

inline constexpr uint32_t RegisterCount = 128;

}  // namespace orbentix::protocol
