#pragma once
// The card's registers by number, as its documentation names them.

#include <cstdint>

namespace orbentix::protocol {

// X(NAME, number) for every register: the enum below is made from this one list, and the
// public header's ORBENTIX_REG_ names are checked against it (tests/level1/header_tables_test.cpp).
#define ORBENTIX_PROTOCOL_REGISTERS(X) \
    X(ACQ_CONTROL, 0)         \
    X(STREAM_CONTROL, 1)      \
    X(LOWER_LIMIT, 2)         \
    X(UPPER_LIMIT, 3)         \
    X(SET_POTI, 4)            \
    X(XFER_FLAG, 6)           \
    X(AMC_SIZE, 8)            \
    X(SIGSIZE, 9)             \
    X(AD_EOC_DELAY, 10)       \
    X(AMC_DATA, 11)           \
    X(STREAM_SOURCES, 15)     \
    X(STREAM_RUN, 16)         \
    X(TTL_DIRECTION, 17)      \
    X(TTL_OUTPUT, 18)         \
    X(TTL_SELECT, 19)         \
    X(TTL_INPUT0, 20)         \
    X(TTL_INPUT1, 21)         \
    X(TTL_INPUT2, 22)         \
    X(AD_DIVISOR, 24)         \
    X(AD_SINGLE, 27)          \
    X(AD_START, 28)           \
    X(HW_OPTIONS, 30)         \
    X(FPGA_VERSION, 31)       \
    X(DAC0_3, 32)             \
    X(DAC4_7, 33)             \
    X(FRONTEND_ID, 39)        \
    X(DIGITAL_STREAM, 40)     \
    X(DIO_CONFIG, 41)         \
    X(COUNTER_SLOTS, 42)      \
    X(COUNTER_MASK, 45)       \
    X(COUNTER_ENABLE, 46)     \
    X(SET_POTI2, 56)          \
    X(PCM4220_ADC0, 59)       \
    X(PCM1798, 60)            \
    X(PCM4220_ADC1, 61)       \
    X(ADC_SCLK_DELAY, 62)     \
    X(AD_GAIN_GROUPS, 63)     \
    X(COUNTER_SETUP, 95)      \
    X(CHANNEL_ENABLE, 96)     \
    X(FRONTEND_CONFIG, 120)   \
    X(UART_RX, 123)           \
    X(UART_TX, 124)           \
    X(UART_BAUD_DIVISOR, 125) \
    X(UART_STATUS, 126)       \
    X(VARIANT_ID, 127)

enum Register : uint32_t {
#define ORBENTIX_REGISTER_ENUMERATOR(name, number) name = number,
    ORBENTIX_PROTOCOL_REGISTERS(ORBENTIX_REGISTER_ENUMERATOR)
#undef ORBENTIX_REGISTER_ENUMERATOR
};

inline constexpr uint32_t RegisterCount = 128;

}  // namespace orbentix::protocol
