// One A/D conversion on demand, and the channel control words the scan list shares.

#include "acquisition/single_conversion.h"

#include <algorithm>
#include <cmath>

#include "acquisition/acquisition_slot.h"
#include "card/board.h"
#include "card/register_map.h"
#include "card/registers.h"
#include "driver/command_exchange.h"
#include "driver/transfer_lock.h"
#include "types/level1_types.h"

using namespace orbentix;
using namespace orbentix::card;

namespace {

constexpr uint32_t ConversionStatusFpga = 0x140201;  // from here on DAC4_7 reports "ready"

// Cards that switch the gain per group of six channels select by channel number.
int32_t SelectGroupedGainChannel(int32_t slot, uint32_t channel, int32_t gain) {
    int32_t status = WriteRegister(slot, AD_SINGLE, channel);
    if (status != ORBENTIX_OK) return status;
    auto& gains = acquisition::AcquisitionAt(slot)->ChannelGain;
    gains[channel] = gain;
    const uint32_t first = channel / 6 * 6;
    const uint32_t last = std::min(first + 5, 15u);
    bool anyGain = false;
    for (uint32_t c = first; c <= last; ++c) anyGain = anyGain || gains[c] > 0;
    if (!anyGain) return ORBENTIX_OK;  // a bit once set stays until the acquisition is cleared
    gains[channel] = 1;
    uint32_t groups = 0;
    status = ReadRegister(slot, AD_GAIN_GROUPS, &groups);
    if (status != ORBENTIX_OK) return status;
    const uint32_t bit = channel / 6;
    const uint32_t wanted = static_cast<uint32_t>(gains[channel]) & 1;
    if ((groups >> bit & 1) != wanted) status = WriteRegister(slot, AD_GAIN_GROUPS, (groups & ~(1u << bit)) | wanted << bit);
    return status;
}

int32_t FetchResult(int32_t slot, uint32_t* value) {
    const driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    uint32_t r = 0;
    int32_t status = 0;
    if (adapter->ProtocolNumber == 2) {
        if (BoardAt(slot)->FpgaVersion >= ConversionStatusFpga) {
            uint32_t ready = 0;
            if ((status = ReadRegister(slot, DAC4_7, &ready)) != ORBENTIX_OK) return status;
            if ((ready & 0x20) == 0 && (status = ReadRegister(slot, DAC4_7, &ready)) != ORBENTIX_OK) return status;
        }
        if ((status = ReadRegister(slot, AD_SINGLE, &r)) == ORBENTIX_OK) *value = r & 0xFFFFFF;
        return status;
    }
    if ((status = ReadRegister(slot, AD_SINGLE, &r)) != ORBENTIX_OK) return status;
    *value = r;
    r = 0;
    if ((status = ReadRegister(slot, AD_START, &r)) == ORBENTIX_OK) *value |= (r & 0xFF) << 8;
    return status;
}

}  // namespace

namespace orbentix::acquisition {

int32_t BuildChannelWord(int32_t slot, uint32_t channel, int32_t gain, int32_t /*range*/,
                         int32_t /*reserved*/, int32_t mode, uint32_t* word) {
    if (word != nullptr) *word = 0;
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (word == nullptr) return ORBENTIX_ERR_ARGUMENT;
    const TBoard& board = *BoardAt(slot);
    const uint32_t channels = board.Descriptor.ADChannelCount;
    if (channels < channel) return ORBENTIX_ERR_NOT_POSSIBLE;
    if (board.HasCalibrationData) {
        if (mode == 1 && (channels <= 6 || channels / 2 < channel)) return ORBENTIX_ERR_NOT_POSSIBLE;
        *word = (channel & 0xF) | (mode == 1 ? 0x10 : 0);
        return ORBENTIX_OK;
    }
    if (board.Descriptor.AdcKind == 4) {
        uint32_t w = 0x804F | (channel & 7) << 12 | (static_cast<uint32_t>(gain) & 7) << 7;
        if (mode == 2) w += 0xC00;
        else if (mode != 1) w += 0x800;
        if (channel <= 7) w += 0x10000;
        else if (channel <= 15) w += 0x20000;
        *word = w;
        return ORBENTIX_OK;
    }
    if (mode == 1 && (channels <= 8 || channels / 2 < channel)) return ORBENTIX_ERR_NOT_POSSIBLE;
    uint32_t w = (channel & 7) | (channel <= 7 ? 0x08 : 0x10) | (static_cast<uint32_t>(gain) & 3) << 5;
    if (mode == 1) w |= 0x18;
    *word = w;
    return ORBENTIX_OK;
}

int32_t ConvertAnalogSingle(int32_t slot, uint32_t channel, int32_t gain, int32_t range,
                            int32_t reserved, int32_t mode, uint32_t* value) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (channel > 15 || static_cast<uint32_t>(range) > 1 || value == nullptr) return ORBENTIX_ERR_ARGUMENT;
    driver::AcquireTransferLock(slot);
    uint32_t word = 0;
    BuildChannelWord(slot, channel, gain, range, reserved, mode, &word);  // a refusal converts word 0
    int32_t status = BoardAt(slot)->HasCalibrationData ? SelectGroupedGainChannel(slot, channel, gain)
                                                       : WriteRegister(slot, AD_SINGLE, word);
    if (status == ORBENTIX_OK) status = WriteRegister(slot, AD_START, 0);
    if (status == ORBENTIX_OK) status = FetchResult(slot, value);
    driver::ReleaseTransferLock(slot);
    return status;
}

int32_t GetChannelGainFactor(int32_t slot, int32_t channel, int32_t gain, double* factor) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (factor == nullptr || channel < 0 || channel > 63 || gain < 0) return ORBENTIX_ERR_ARGUMENT;
    const TBoard& board = *BoardAt(slot);
    if (board.HasCalibrationData) {
        // One switch for channels 0..5 and one for 6..11, whatever gain was asked of which
        // channel: the card's register tells. Channels above have none.
        *factor = 1.0;
        if (channel >= 12) return ORBENTIX_OK;
        uint32_t groups = 0;
        const int32_t status = ReadRegister(slot, AD_GAIN_GROUPS, &groups);
        if (status == ORBENTIX_OK && (groups >> (channel / 6) & 1) != 0) *factor = 2.0;
        return status;
    }
    // The gain code the channel word carries: 3 bits from the plain span at code 1 on converter
    // kind 4 (the dual converters), else 2 bits from gain 1.
    *factor = board.Descriptor.AdcKind == 4 ? std::ldexp(1.0, (gain & 7) - 1) : static_cast<double>(1 << (gain & 3));
    return ORBENTIX_OK;
}

uint32_t ReadAnalogValueEx(int32_t slot, uint32_t channel, int32_t gain, int32_t range,
                           int32_t reserved, int32_t mode) {
    uint32_t value = 0;
    return ConvertAnalogSingle(slot, channel, gain, range, reserved, mode, &value) == ORBENTIX_OK ? value : 0;
}

uint32_t ReadAnalogValue(int32_t slot, uint32_t channel, int32_t gain, int32_t range) {
    const acquisition::TAcquisitionSlot* acq = acquisition::AcquisitionAt(slot);
    const int32_t mode = acq != nullptr && acq->DifferentialInputs ? 1 : 0;
    return ReadAnalogValueEx(slot, channel, gain, range, 0, mode);
}

}  // namespace orbentix::acquisition
