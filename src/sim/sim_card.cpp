#include "sim/sim_card.h"

#include "platform/debug_output.h"
#include "sim/eeprom_file.h"

namespace orbentix::sim {

namespace {
uint16_t Address(const uint8_t* frame) { return static_cast<uint16_t>(frame[1] << 8 | frame[2]); }
}  // namespace

SimCard::SimCard(const SimCardProfile& profile, std::filesystem::path imageFile)
    : profile_(profile), imageFile_(std::move(imageFile)) {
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
            const uint32_t value = registers_[frame[1]];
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
    if (!IsReadOnly(reg)) registers_[reg] = value;
}

uint32_t SimCard::Register(uint32_t reg) const {
    std::lock_guard lock(lock_);
    return registers_.at(reg);
}

void SimCard::SetRegister(uint32_t reg, uint32_t value) {
    std::lock_guard lock(lock_);
    registers_.at(reg) = value;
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
