#include "sim/sim_card.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "sim/eeprom_file.h"

namespace orbentix::sim {

namespace {
uint16_t Address(const uint8_t* frame) { return static_cast<uint16_t>(frame[1] << 8 | frame[2]); }
}  // namespace

SimCard::SimCard(const SimCardProfile& profile, std::filesystem::path imageFile)
    : profile_(profile), imageFile_(std::move(imageFile)), inputs_(profile.dacChannels) {
    eeprom_ = profile.eeprom;
    if (!imageFile_.empty()) {
        const ImageLoad load = LoadEepromImage(imageFile_, eeprom_);
        if (load == ImageLoad::Damaged)
            platform::DebugOutput("[SIMCARD] EEPROM image " + imageFile_.string() +
                                  " is damaged; the factory image replaces it");
        if (load != ImageLoad::Loaded) {
            eeprom_ = profile.eeprom;
            SaveEepromImage(imageFile_, eeprom_);
        }
    }
    std::lock_guard lock(lock_);
    PowerUp();
}

void SimCard::PowerUp() {
    registers_ = profile_.registers;
    ttl_.PowerUp(registers_);
    adSelect_ = 0;
    busyReadsLeft_ = 0;
    bootWrites_ = ReadBootSequence(eeprom_).value_or(std::vector<BootRegisterWrite>{});
    for (const auto& write : bootWrites_) WriteRegisterFromHost(write.reg, write.value);
}

void SimCard::PowerCycle() {
    std::lock_guard lock(lock_);
    reply_.reset();
    PowerUp();
}

std::vector<BootRegisterWrite> SimCard::BootWrites() const {
    std::lock_guard lock(lock_);
    return bootWrites_;
}

int SimCard::Protocol() const { return ProtocolOf(profile_.firmware); }

bool SimCard::IsReadOnly(uint32_t reg) {
    return reg == reg::HwOptions || reg == reg::FpgaVersion || reg == reg::FrontendId ||
           reg == reg::VariantId;
}

void SimCard::StoreEeprom(uint16_t address, uint8_t value) {
    uint8_t& cell = eeprom_[address % EepromSize];
    if (cell == value) return;
    cell = value;
    if (!imageFile_.empty()) SaveEepromImage(imageFile_, eeprom_);
}

void SimCard::ReceiveCommand(const uint8_t* frame, std::size_t length) {
    std::lock_guard lock(lock_);
    reply_.reset();
    if (length == 0) return;
    const int protocol = Protocol();
    switch (frame[0]) {
        case 0x10:
            if (length == 1)
                reply_ = std::vector<uint8_t>(profile_.firmware, profile_.firmware + 3);
            break;
        case 0xFF:
            if (length == 1) reply_ = std::vector<uint8_t>{uint8_t(profile_.highSpeed ? 0x80 : 0x00)};
            break;
        case 0x20: {
            if (length != 3 || frame[1] >= RegisterCount) break;
            const std::size_t width = protocol == 2 ? 4 : frame[2];
            if (width < 1 || width > 4) break;
            const uint32_t value = ReadRegisterForHost(frame[1]);
            std::vector<uint8_t> bytes(width);
            for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
            reply_ = std::move(bytes);
            break;
        }
        case 0x25: {
            if (length < 3 || frame[1] >= RegisterCount) break;
            uint32_t value = 0;
            if (protocol == 2) {
                if (length != 7) break;
                value = uint32_t{frame[3]} << 8 | frame[4] | uint32_t{frame[5]} << 24 |
                        uint32_t{frame[6]} << 16;
            } else {
                const std::size_t width = frame[2];
                if (width < 1 || width > 4 || length != 3 + width) break;
                for (std::size_t i = 0; i < width; ++i) value |= uint32_t{frame[3 + i]} << (8 * i);
            }
            WriteRegisterFromHost(frame[1], value);
            break;
        }
        case 0x55:
            if (length == 4) StoreEeprom(Address(frame), frame[3]);
            break;
        case 0x56: {
            if (length != 3) break;
            const uint16_t address = Address(frame) % EepromSize;
            uint8_t byte = eeprom_[address];
            if (faultReads_ > 0 && address == faultAddress_) {
                byte ^= static_cast<uint8_t>(1 + faultReads_ % 255);  // wrong, never twice the same
                --faultReads_;
            }
            reply_ = std::vector<uint8_t>{byte};
            break;
        }
        case 0x70:
            if (length == 6)
                transferSizes_ = {static_cast<uint16_t>(frame[1] << 8 | frame[2]),
                                  static_cast<uint16_t>(frame[3] << 8 | frame[4])};
            break;
        case 0x90:
            if (length == 1) ++stopCommands_;
            break;
        default:
            break;
    }
}

std::optional<std::vector<uint8_t>> SimCard::TakeReply(std::size_t capacity) {
    std::lock_guard lock(lock_);
    auto reply = std::move(reply_);
    reply_.reset();
    if (reply && reply->size() > capacity) reply->resize(capacity);
    return reply;
}

void SimCard::DropReply() {
    std::lock_guard lock(lock_);
    reply_.reset();
}

void SimCard::WriteRegisterFromHost(uint32_t reg, uint32_t value) {
    if (IsReadOnly(reg)) return;
    switch (reg) {
        case reg::AdSingle:
            adSelect_ = value;  // the register itself reads back the last result
            return;
        case reg::AdStart:
            Convert();
            return;
        default:
            registers_[reg] = value;
            if (TtlPorts::IsTtlRegister(reg)) ttl_.HostWrote(reg, registers_);
    }
}

uint32_t SimCard::ReadRegisterForHost(uint32_t reg) {
    if (reg == reg::Dac4_7 && Protocol() == 2) {
        if (busyReadsLeft_ > 0) {
            --busyReadsLeft_;
            return 0;
        }
        return 0x20;
    }
    return registers_[reg];
}

void SimCard::SetConversionBusyReads(int reads) {
    std::lock_guard lock(lock_);
    busyReads_ = reads;
}

void SimCard::Convert() {
    const int type = profile_.frontendType;
    const bool groupedGain = type == 6 || type == 7 || type == 8 || (type >= 12 && type <= 14);
    const bool dualConverter = type == 16 || type == 17;
    int input = 0;
    double gain = 1.0;
    if (groupedGain) {
        input = static_cast<int>(adSelect_ & 0xF);
        const int group = input / 6;
        if (group < 2 && (registers_[reg::AdGainGroups] >> group & 1) != 0) gain = 2.0;
    } else if (dualConverter) {
        input = static_cast<int>(adSelect_ >> 12 & 7) + ((adSelect_ & 0x20000) != 0 ? 8 : 0);
        gain = static_cast<double>(1u << (adSelect_ >> 7 & 7));
    } else {
        input = static_cast<int>(adSelect_ & 7) + ((adSelect_ & 0x18) == 0x10 ? 8 : 0);
        gain = static_cast<double>(1u << (adSelect_ >> 5 & 3));
    }
    const double seconds = static_cast<double>(platform::QueryPerformanceCounter()) /
                           static_cast<double>(platform::QueryPerformanceFrequency());
    const double fullScale = dualConverter ? 10.24 : 10.0;
    const double scaled = inputs_.Voltage(input, seconds) * gain / fullScale;  // -1 .. 1
    const bool wide = (profile_.registers[reg::HwOptions] >> 13 & 7) == 3;        // 24-bit samples
    const double half = wide ? 8388608.0 : 32768.0;
    const double code = std::clamp(std::round(half + scaled * half), 0.0, 2 * half - 1);
    const auto result = static_cast<uint32_t>(code);
    if (Protocol() == 2) {
        registers_[reg::AdSingle] = result;
    } else {
        registers_[reg::AdSingle] = result & 0xFF;
        registers_[reg::AdStart] = result >> 8 & 0xFF;
    }
    busyReadsLeft_ = busyReads_;
}

uint32_t SimCard::Register(uint32_t reg) const {
    std::lock_guard lock(lock_);
    return registers_.at(reg);
}

void SimCard::SetRegister(uint32_t reg, uint32_t value) {
    std::lock_guard lock(lock_);
    registers_.at(reg) = value;
    if (TtlPorts::IsTtlRegister(reg)) ttl_.CardSet(reg, registers_);
}

uint8_t SimCard::Eeprom(uint16_t address) const {
    std::lock_guard lock(lock_);
    return eeprom_[address % EepromSize];
}

void SimCard::SetEeprom(uint16_t address, uint8_t value) {
    std::lock_guard lock(lock_);
    StoreEeprom(address, value);
}

EepromImage SimCard::EepromContents() const {
    std::lock_guard lock(lock_);
    return eeprom_;
}

void SimCard::InjectEepromFault(uint16_t address, int wrongReads) {
    std::lock_guard lock(lock_);
    faultAddress_ = address % EepromSize;
    faultReads_ = wrongReads;
}

std::pair<uint16_t, uint16_t> SimCard::TransferSizes() const {
    std::lock_guard lock(lock_);
    return transferSizes_;
}

int SimCard::StopCommands() const {
    std::lock_guard lock(lock_);
    return stopCommands_;
}

}  // namespace orbentix::sim
