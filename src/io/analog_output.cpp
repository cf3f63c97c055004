// The D/A outputs: one raw converter code per call, framed as the command word of the card's
// D/A chip and written under the transfer lock.

#include "io/analog_output.h"

#include "card/board.h"
#include "card/register_map.h"
#include "card/register_access.h"
#include "driver/command_exchange.h"
#include "driver/transfer_lock.h"
#include "protocol/driver_requests.h"
#include "types/level1_types.h"

using namespace orbentix::card;

namespace {

constexpr int32_t MaxOutputs = 16;  // four D/A register groups of four outputs (32..35)
constexpr uint32_t Adc1ForDacOutput = 0x22;
constexpr uint32_t Pcm1798Enable = 0x4;
constexpr uint32_t Pcm1798Update = 0x8000;

uint32_t CommandWord(uint8_t dacKind, int32_t channel, uint32_t value) {
    const uint32_t sub = static_cast<uint32_t>(channel) & 3;
    const uint32_t code = value & 0xFFFF;
    switch (dacKind) {
        case ORBENTIX_DAC_AD5764: return 0x100000 | sub << 16 | code;
        case ORBENTIX_DAC_BB8718: return 0x080000 | sub << 16 | code;
        case ORBENTIX_DAC_BB8734: return 0x040000 | sub << 16 | code;
        default: return sub << 22 | code;  // BB7713, BB7734, PCM1798 and unknown chips
    }
}

// The two outputs of the 24-bit card; the result of the data write, or -99 without one.
int32_t Write24BitOutput(int32_t slot, TBoard& board, int32_t channel, uint32_t value) {
    SetRegister(slot, PCM4220_ADC1, Adc1ForDacOutput);
    board.Pcm4220Adc1Setting = Adc1ForDacOutput;
    const uint32_t mode = GetRegister(slot, PCM1798);
    if ((mode & Pcm1798Enable) == 0) SetRegister(slot, PCM1798, mode | Pcm1798Enable | Pcm1798Update);
    // The card's data registers are crossed: output 0 sits behind DAC4_7.
    if (channel == 0) return SetRegister(slot, DAC4_7, value & 0xFFFFFF);
    if (channel == 1) return SetRegister(slot, DAC0_3, value & 0xFFFFFF);
    return ORBENTIX_ERR_TRANSFER;
}

}  // namespace

namespace orbentix::io {

int32_t SetAnalogOutput(int32_t slot, int32_t channel, uint32_t value) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    // Beyond registers 32..35 a command word would land in unrelated registers.
    if (channel < 0 || channel >= MaxOutputs) return ORBENTIX_ERR_ARGUMENT;
    if (driver::AcquireTransferLock(slot) == protocol::TransferLockRefused) return ORBENTIX_ERR_TRANSFER;
    TBoard& board = *BoardAt(slot);
    const int32_t result =
        board.Is24BitCard ? Write24BitOutput(slot, board, channel, value)
                          : SetRegister(slot, static_cast<uint32_t>(DAC0_3 + channel / 4),
                                        CommandWord(board.Descriptor.DacKind, channel, value));
    driver::ReleaseTransferLock(slot);
    return result == ORBENTIX_DONE ? ORBENTIX_OK : ORBENTIX_ERR_TRANSFER;
}

}  // namespace orbentix::io
