// One A/D conversion on demand, and the channel control words the scan list shares.

#include "acquisition/single_conversion.h"

#include "acquisition/acquisition_slot.h"
#include "acquisition/converter_family.h"
#include "card/board.h"
#include "card/register_map.h"
#include "card/register_access.h"
#include "driver/command_exchange.h"
#include "driver/transfer_lock.h"
#include "types/level1_types.h"

using namespace orbentix;
using namespace orbentix::card;

namespace {

constexpr uint32_t ConversionStatusFpga = 0x140201;  // from here on DAC4_7 reports "ready"

// Reads the code of a conversion the caller has already started, with the transfer lock held.
// Protocol 2 delivers it in one register, the others in two parts.
int32_t FetchResult(int32_t slot, uint32_t* value) {
    const driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    uint32_t r = 0;
    int32_t status = 0;
    if (adapter->ProtocolNumber == 2) {
        if (BoardAt(slot)->FpgaVersion >= ConversionStatusFpga) {
            uint32_t ready = 0;
            if ((status = ReadRegister(slot, DAC4_7, &ready)) != ORBENTIX_OK) return status;
            // The second read happens only when bit 0x20 was clear in the first. The loop-free
            // wait thus costs at most two register reads.
            if ((ready & 0x20) == 0 && (status = ReadRegister(slot, DAC4_7, &ready)) != ORBENTIX_OK) return status;
        }
        if ((status = ReadRegister(slot, AD_SINGLE, &r)) == ORBENTIX_OK) *value = r & 0xFFFFFF;
        return status;
    }
    if ((status = ReadRegister(slot, AD_SINGLE, &r)) != ORBENTIX_OK) return status;
    *value = r;
    // The low byte of AD_START becomes bits 8..15: 0x34 from AD_SINGLE and 0x12 here give 0x1234.
    // If this read fails, value holds the first part alone, so go by the status.
    r = 0;
    if ((status = ReadRegister(slot, AD_START, &r)) == ORBENTIX_OK) *value |= (r & 0xFF) << 8;
    return status;
}

}  // namespace

namespace orbentix::acquisition {

int32_t BuildChannelWord(int32_t slot, uint32_t channel, int32_t gain, int32_t /*range*/,
                         int32_t /*reserved*/, int32_t mode, uint32_t* word) {
    // Cleared before any check, so a refusal leaves 0 rather than an old word.
    if (word != nullptr) *word = 0;
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (word == nullptr) return ORBENTIX_ERR_ARGUMENT;
    const TBoard& board = *BoardAt(slot);
    const uint32_t channels = board.Descriptor.ADChannelCount;
    if (channels < channel) return ORBENTIX_ERR_NOT_POSSIBLE;
    // Under the plain rules channel 2 with gain 1 gives 0x2A in mode 0 and 0x3A in mode 1.
    return ConverterRulesOf(board).ChannelWord(board, channel, gain, mode, word);
}

int32_t ConvertAnalogSingle(int32_t slot, uint32_t channel, int32_t gain, int32_t range,
                            int32_t reserved, int32_t mode, uint32_t* value) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    // The cast turns a negative range into a large number, so one comparison leaves only 0 and 1.
    if (channel > 15 || static_cast<uint32_t>(range) > 1 || value == nullptr) return ORBENTIX_ERR_ARGUMENT;
    // Held from selecting the channel to fetching the code, since both use the card's
    // single-conversion registers.
    driver::AcquireTransferLock(slot);
    uint32_t word = 0;
    BuildChannelWord(slot, channel, gain, range, reserved, mode, &word);  // a refusal converts word 0
    int32_t status = ConverterRulesOf(*BoardAt(slot)).SelectSingleChannel(slot, channel, gain, word);
    // The first failure skips the remaining steps but still reaches the release below.
    if (status == ORBENTIX_OK) status = WriteRegister(slot, AD_START, 0);
    if (status == ORBENTIX_OK) status = FetchResult(slot, value);
    driver::ReleaseTransferLock(slot);
    return status;
}

int32_t GetChannelGainFactor(int32_t slot, int32_t channel, int32_t gain, double* factor) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    if (factor == nullptr || channel < 0 || channel > 63 || gain < 0) return ORBENTIX_ERR_ARGUMENT;
    // The plain rules use the low two bits of gain: 2 gives 4.0, and 5 gives 2.0.
    return ConverterRulesOf(*BoardAt(slot)).ChannelGainFactor(slot, channel, gain, factor);
}

uint32_t ReadAnalogValueEx(int32_t slot, uint32_t channel, int32_t gain, int32_t range,
                           int32_t reserved, int32_t mode) {
    uint32_t value = 0;
    // A converted code can itself be 0; callers that must tell it from a failure need
    // ConvertAnalogSingle's status.
    return ConvertAnalogSingle(slot, channel, gain, range, reserved, mode, &value) == ORBENTIX_OK ? value : 0;
}

uint32_t ReadAnalogValue(int32_t slot, uint32_t channel, int32_t gain, int32_t range) {
    const acquisition::TAcquisitionSlot* acq = acquisition::AcquisitionAt(slot);
    // A slot without an acquisition record converts in mode 0.
    const int32_t mode = acq != nullptr && acq->DifferentialInputs ? 1 : 0;
    return ReadAnalogValueEx(slot, channel, gain, range, 0, mode);
}

}  // namespace orbentix::acquisition
