#pragma once
// What the library knows about the card in each slot.

#include <array>
#include <cstdint>

#include "card/card_types.h"
#include "driver/adapter.h"
#include "types/level1_types.h"

namespace orbentix::card {

inline constexpr std::size_t LsbCorrectionCount = 16;

struct TBoard {
    // identification
    uint32_t FpgaVersion = 0;
    TCardDescriptor Descriptor{};
    uint32_t HardwareOptions = 0;
    uint32_t BaseClock = 0;  // Hz
    int32_t CardType = 0;
    uint32_t VariantWord = 0;
    uint32_t Pcm4220Adc0Setting = 0;
    uint32_t Pcm4220Adc1Setting = 0;
    // flags
    bool IsAnalogOutputCard = false;
    bool HasCalibrationData = false;
    bool IsCounterCard = false;
    bool Is24BitCard = false;
    bool HasInputPotis = false;
    // acquisition
    int32_t FifoSeconds = 0;
    bool HasDualAdc = false;
    bool FixedInputWiring = false;
    // identification
    int32_t AdcSampleBits = 0;
    // calibration: volts per code step added to each A/D channel's step size
    std::array<float, LsbCorrectionCount> LsbCorrection{};
};

using TBoardTable = std::array<TBoard, driver::SlotCount>;
TBoardTable& BoardTable();
// The slot's record; nullptr outside 0..16.
TBoard* BoardAt(int32_t slot);
// Every record back to zero, as at program start.
void ClearBoardTable();

// The converter family the board's flags name; the flags are what TBoardInfo reports, so the
// library and its callers never see two different families.
TConverterFamily ConverterFamilyOf(const TBoard& board);

}  // namespace orbentix::card
