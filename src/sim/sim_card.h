#pragma once
// A simulated measurement card as its firmware behaves on the command pipe (the frame bytes
// are in protocol/command_frames.h):
//
//   FirmwareVersion                   -> 3 bytes firmware version r0, r1, r2
//   BusSpeed                          -> 1 byte, bit 7 set on a USB 2.0 high-speed bus
//   ReadRegister reg width            -> protocol 2: 4 bytes little-endian; else `width` bytes
//   WriteRegister reg width value...  -> protocol 2: 4 value bytes, low half first, each half
//                                        high byte first; else `width` bytes little-endian
//   WriteEeprom addrH addrL data      -> EEPROM byte write
//   ReadEeprom addrH addrL            -> 1 byte: the EEPROM byte
//   TransferSizes inH inL outH outL 1 -> stream transfer sizes
//   StopStream                        -> stop the stream
//
// The protocol follows from the firmware's minor version byte r1: 7 speaks protocol 1, 8 and 9
// protocol 2, anything else protocol 0. A frame the firmware does not understand (unknown code,
// wrong length) is ignored and leaves no reply. A new command drops an unread reply.
//
// D/A outputs: sim/dac_converters.h; input potentiometers (SET_POTI, SET_POTI2):
// sim/input_potentiometers.h; virtual UART: sim/virtual_uart.h.
//
// Single conversions: a write to AD_SINGLE selects the input (the channel number on cards that
// switch gain per channel group, else the control word of the card's converter family), a
// write to AD_START converts the input's voltage as the converter sees it, trimmed
// (sim/analog_inputs.h), times the gain. The result reads back as low byte in AD_SINGLE and
// high byte in AD_START on protocols 0 and 1, and whole in AD_SINGLE on protocol 2; on
// protocol 2 DAC4_7 reads as the conversion status (bit 5: ready). Codes, gains and full
// scales as the stream's (sim/card_profiles.h): 0..65535 with 32768 at 0 V over +-10 V
// (+-10.24 V at gain code 1 on the dual-converter cards), 24-bit two's complement codes (0 at
// 0 V) on the 24-bit card.
//
// Power-up: the registers take their factory values and the potentiometers their nominal
// ones, then the firmware runs the boot sequence stored in the EEPROM (sim/boot_firmware.h).
// A card given an image file keeps its EEPROM there: loaded at power-up (a damaged file is
// reported and replaced by the factory image) and saved after every change.
//
// Faults from outside (sim/sim_faults.h): a stuck TTL wire, a D/A wire offset and a cut UART
// loop belong to the card's wiring; the driver side has the others.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/analog_inputs.h"
#include "sim/boot_firmware.h"
#include "sim/byte_ring.h"
#include "sim/dac_converters.h"
#include "sim/input_potentiometers.h"
#include "sim/stream_generator.h"
#include "sim/card_profiles.h"
#include "sim/sim_faults.h"
#include "sim/ttl_ports.h"
#include "sim/virtual_uart.h"

namespace orbentix::sim {

class SimCard {
public:
    explicit SimCard(const SimCardProfile& profile, std::filesystem::path imageFile = {});

    // Power off and on again: registers back to their factory values, boot sequence run.
    void PowerCycle();
    // The register writes the boot sequence made at the last power-up.
    std::vector<BootRegisterWrite> BootWrites() const;

    const SimCardProfile& Profile() const { return profile_; }
    const std::filesystem::path& ImageFile() const { return imageFile_; }
    // The wiring faults of `faults`; the others are the driver's.
    void SetWiringFaults(const CardFaults& faults);
    int Protocol() const;
    bool HighSpeed() const { return profile_.highSpeed; }

    // Command pipe (pipe 0) and reply pipe (pipe 1).
    void ReceiveCommand(const uint8_t* frame, std::size_t length);
    // The pending reply, cut to `capacity`; nothing when no reply waits.
    std::optional<std::vector<uint8_t>> TakeReply(std::size_t capacity);
    void DropReply();

    uint32_t Register(uint32_t reg) const;
    // Sets a register from the card's side (inputs, identity), bypassing the host's write rules.
    void SetRegister(uint32_t reg, uint32_t value);

    uint8_t Eeprom(uint16_t address) const;
    void SetEeprom(uint16_t address, uint8_t value);
    EepromImage EepromContents() const;
    // The EEPROM back to the factory image, saved to the image file; false (told in a notice)
    // when the file cannot be written: the card then keeps what it had.
    bool ResetEeprom();
    // The next `wrongReads` reads of `address` answer wrong bytes, each differing from the one
    // before, as a failing EEPROM cell does.
    void InjectEepromFault(uint16_t address, int wrongReads);

    AnalogInputs& Inputs() { return inputs_; }
    // The next `reads` conversion-status reads after a start report "busy".
    void SetConversionBusyReads(int reads);

    // TTL ports (sim/ttl_ports.h): the levels driven from outside on the lines of a register
    // offset 0..2, the output latch of an offset, and the TTL words of a stream frame now.
    void SetTtlInput(uint32_t offset, uint16_t levels);
    uint16_t TtlOutputLatch(uint32_t offset) const;
    std::vector<uint16_t> TtlStreamWords() const;

    // The stream (sim/stream_generator.h): runs from ACQ_CONTROL bit 0 until ACQ_CONTROL 0 or
    // the stop command; frames due by `nowSeconds` go into the driver's buffer, which loses every
    // `loseEvery`-th of them when that is not 0.
    void ProduceStream(double nowSeconds, ByteRing& ring, uint64_t& dropped, uint32_t loseEvery = 0);
    bool Streaming() const;
    // Frames per second of the running stream, as the host programmed the card (0 when stopped).
    double StreamRate() const;
    void SetTestPattern(bool on);
    // The stream as fast as the host takes it instead of at the programmed rate (long runs).
    void SetUnpaced(bool on);
    // The conversion list as the host last wrote it.
    std::vector<uint32_t> ConversionList() const;

    // The virtual UART's loss counters (sim/virtual_uart.h).
    VirtualUart::Counters UartCounters() const;

    // Stream transfer sizes of the last TransferSizes frame; stop commands received.
    std::pair<uint16_t, uint16_t> TransferSizes() const;
    int StopCommands() const;

private:
    void PowerUp();  // with lock_ held
    void WriteRegisterFromHost(uint32_t reg, uint32_t value);
    uint32_t ReadRegisterForHost(uint32_t reg);
    void Convert();
    void StartStream();
    StreamLayout BuildStreamLayout() const;
    uint32_t HostFpgaVersion() const;
    void StoreEeprom(uint16_t address, uint8_t value);
    // Saves the EEPROM to the image file (when there is one); false, told once, when it cannot.
    bool PersistEeprom();
    static bool IsReadOnly(uint32_t reg);

    const SimCardProfile profile_;
    const std::filesystem::path imageFile_;
    bool imageWritable_ = true;
    mutable std::mutex lock_;
    std::array<uint32_t, RegisterCount> registers_{};
    EepromImage eeprom_{};
    std::vector<BootRegisterWrite> bootWrites_;
    AnalogInputs inputs_;
    uint32_t adSelect_ = 0;
    int busyReads_ = 0;
    std::vector<uint32_t> amcList_;
    StreamGenerator stream_;
    bool testPattern_ = false;
    bool unpaced_ = false;
    int busyReadsLeft_ = 0;
    std::optional<std::vector<uint8_t>> reply_;
    uint16_t faultAddress_ = 0;
    int faultReads_ = 0;
    std::pair<uint16_t, uint16_t> transferSizes_{0, 0};
    int stopCommands_ = 0;
    TtlPorts ttl_{profile_.frontendType};
    DacConverters dac_{profile_.dacChip, profile_.dacChannels, inputs_};
    InputPotentiometers potentiometers_{profile_, inputs_, dac_};
    VirtualUart uart_;
};

}  // namespace orbentix::sim
