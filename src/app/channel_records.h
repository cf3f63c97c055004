#pragma once
// The records the window keeps per card slot: the A/D channels' conversion fields and averages,
// and the calibration values the calibration tabs show and store.

#include <array>
#include <cstdint>
#include <vector>

struct sAverage {
    uint32_t Sum = 0;
    int32_t Length = 32;
    int32_t Index = 0;
    std::vector<uint32_t> Values = std::vector<uint32_t>(33, 0);
    bool Complete = false;  // a whole average was taken (until then Sum is no measurement)
};

struct sADCChannel {
    int32_t Gain = 0;          // 0..3: none, 2x/10x, 4x/100x, 8x/1000x
    int32_t Range = 1;         // 0 unipolar 0..10 V, 1 bipolar -10..10 V
    int32_t Oversampling = 0;  // 0..4: none, 2x .. 16x
    double Scale = 1.0;
    double Offset = 0.0;       // volts
    double MinVoltage = -10.0;
    double MaxVoltage = 10.0;
    double LSBVoltage = 20.0 / 65536;  // volts per code step
    sAverage Average;
    uint32_t NextDisplayTick = 0;
};

inline constexpr int WindowSlots = 16;
inline constexpr int ChannelsPerSlot = 64;
using TChannelTable = std::array<std::array<sADCChannel, ChannelsPerSlot>, WindowSlots>;

// A calibration value: as stored in the EEPROM, as shown and sent to the card, and the range
// the "+" and "-" buttons keep it in.
struct TTrimSetting {
    int32_t Stored = 0;
    int32_t Current = 0;
    int32_t Upper = 0;
    int32_t Lower = 0;
};

struct TDATrims {
    TTrimSetting GainTrim;
    TTrimSetting OffsetTrim;
};

// [slot][ADC unit][potentiometer], [slot][D/A converter], [slot].
using TADCalibrationTable = std::array<std::array<std::array<TTrimSetting, 4>, 4>, WindowSlots>;
using TDACalibrationTable = std::array<std::array<TDATrims, 4>, WindowSlots>;
using TSclkDelayTable = std::array<TTrimSetting, WindowSlots>;
