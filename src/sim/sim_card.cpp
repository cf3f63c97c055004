/*
 * Plays the card's end of the bus. ReceiveCommand takes a command frame, acts on registers, EEPROM
 * or stream, and leaves at most one reply for TakeReply. Register writes run through
 * WriteRegisterFromHost, which the boot sequence shares, and from there reach the TTL ports, UART,
 * D/A converters and potentiometers. Convert makes single conversions, while a stream runs on a
 * layout built from the registers when it starts. Entry points take lock_; helpers such as
 * PowerUp, StoreEeprom and WriteRegisterFromHost expect it to be held already.
 */
#include "sim/sim_card.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "protocol/command_frames.h"
#include "sim/eeprom_file.h"

namespace orbentix::sim {

namespace {
// Addresses travel high byte first: 0x12, 0x34 is 0x1234.
uint16_t Address(const uint8_t* frame) { return static_cast<uint16_t>(frame[1] << 8 | frame[2]); }
}  // namespace

SimCard::SimCard(const SimCardProfile& profile, std::filesystem::path imageFile)
    : profile_(profile), imageFile_(std::move(imageFile)), inputs_(profile.dacChannels) {
    eeprom_ = profile.eeprom;
    // An empty path means that the EEPROM lives in memory only.
    if (!imageFile_.empty()) {
        std::string why;
        const ImageLoad load = LoadEepromImage(imageFile_, eeprom_, &why);
        if (load == ImageLoad::Damaged) {
            // The saved calibration may be worth rescuing: the damaged file stays, renamed.
            const std::filesystem::path kept = KeepDamagedImage(imageFile_);
            platform::UserNotice("[SIMCARD] EEPROM image " + imageFile_.string() + " is damaged (" + why + "); " +
                                 (kept.empty() ? "it cannot be moved aside" : "kept as " + kept.string()) +
                                 "; the card starts with its factory image");
        }
        if (load != ImageLoad::Loaded) {
            eeprom_ = profile.eeprom;
            std::error_code ec;  // a damaged file that could not be moved is not overwritten
            if (std::filesystem::symlink_status(imageFile_, ec).type() == std::filesystem::file_type::not_found)
                PersistEeprom();
        }
    }
    std::lock_guard lock(lock_);
    PowerUp();
}

// The order matters: registers come first because the TTL ports and the UART start from them, and
// the boot sequence comes last because it writes to parts that must already be in their power-up
// state.
void SimCard::PowerUp() {
    registers_ = profile_.registers;
    ttl_.PowerUp(registers_);
    dac_.PowerUp();
    potentiometers_.PowerUp();
    uart_.PowerUp(registers_);
    adSelect_ = 0;
    busyReadsLeft_ = 0;
    // An EEPROM that yields no boot sequence gives an empty list, and the card stays at its
    // power-up registers.
    bootWrites_ = ReadBootSequence(eeprom_).value_or(std::vector<BootRegisterWrite>{});
    // Taking the host's path makes the chips act on the boot values, and the read-only registers
    // stay protected.
    for (const auto& write : bootWrites_) WriteRegisterFromHost(write.reg, write.value);
}

void SimCard::PowerCycle() {
    std::lock_guard lock(lock_);
    // A reply left from before the power cycle must not answer a later command.
    reply_.reset();
    PowerUp();
}

std::vector<BootRegisterWrite> SimCard::BootWrites() const {
    std::lock_guard lock(lock_);
    return bootWrites_;
}

namespace {

double Seconds() {
    return static_cast<double>(platform::QueryPerformanceCounter()) /
           static_cast<double>(platform::QueryPerformanceFrequency());
}

// Channel and gain of a conversion word of the card's converter family (sim/card_profiles.h).
AdSlot Decode(ConverterFamily family, uint32_t word, uint32_t gainGroups) {
    AdSlot slot;
    switch (family) {
        case ConverterFamily::GroupedGain:
            slot.channel = static_cast<int>(word & 0xF);
            // Channel 7 is in group 7 / 6 = 1 and follows bit 1. Channels 12 to 15 fall outside
            // both groups and keep the slot's own gain.
            if (slot.channel / 6 < 2 && (gainGroups >> (slot.channel / 6) & 1) != 0) slot.gain = 2.0;
            break;
        case ConverterFamily::Dual:
            // Bit 17 selects the second converter, whose channels count from 8: 0x23080 is channel
            // 3 + 8 = 11 with gain code 1, a gain of 1.
            slot.channel = static_cast<int>(word >> 12 & 7) + ((word & 0x20000) != 0 ? 8 : 0);
            slot.gain = std::ldexp(1.0, static_cast<int>(word >> 7 & 7) - 1);
            break;
        default:
            // Only the pattern 10 in bits 3..4 selects the upper eight channels: 0x52 is channel 2
            // + 8 = 10 with gain code 2, a gain of 4.
            slot.channel = static_cast<int>(word & 7) + ((word & 0x18) == 0x10 ? 8 : 0);
            slot.gain = static_cast<double>(1u << (word >> 5 & 3));
            break;
    }
    return slot;
}

// How many list entries late the converter pipeline hands out its conversions.
int PipelineDepth(uint32_t fpga, bool narrow, int entries) {
    // From version 0x170509 on, lists of two or more entries come one late; before it, lists of
    // three or more come two late. Shorter lists have no delay.
    int depth = fpga >= 0x170509 ? (entries > 1 ? 1 : 0) : (entries > 2 ? 2 : 0);
    if (narrow && depth > 0) --depth;
    return depth;
}

// Words the dual converters' A/D stream starts late (see stream_generator.h).
int DualStartDelay(int nA, int nB) {
    const int scan = nA + nB;
    const int m = std::max(nA, nB);
    if (m == 0) return 0;
    // With at most four conversions per converter, the delay is the whole scans that fit into
    // four, plus the remainder: 3 and 1 give 1 x 4 + 1 = 5 words, 2 and 2 give 2 x 4 + 0 = 8.
    if (4 / m > 0) return 4 / m * scan + 4 % m;
    // For longer lists the delay is one scan less k, where k starts as the number of converters in
    // use. Past five entries, each one beyond a multiple of five adds 1, or 2 while the shorter
    // list still reaches that far. For 6 and 2, k = 2 + 2 = 4 and the delay is 8 - 4 = 4 words.
    int k = (nA > 0 ? 1 : 0) + (nB > 0 ? 1 : 0);
    if (nA > 5 || nB > 5) {
        const bool aLonger = nB < nA;
        const int extra = aLonger ? nA % 5 : nB % 5;
        const int shorter = aLonger ? nB : nA;
        for (int i = 0; i < extra; ++i) k += shorter > i + 1 ? 2 : 1;
    }
    return scan - k;
}

}  // namespace

uint32_t SimCard::HostFpgaVersion() const {
    const uint32_t v = registers_[FPGA_VERSION];  // the register keeps bytes 0 and 2 swapped
    // A register holding 0x090517 is version 0x170509, which is the form the comparisons here use.
    return (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
}

StreamLayout SimCard::BuildStreamLayout() const {
    const int type = profile_.frontendType;
    const ConverterFamily family = FamilyOf(type);
    const uint32_t fpga = HostFpgaVersion();
    StreamLayout layout;
    layout.ttlBlocks = TtlPorts::StreamBlocks(registers_, Protocol() == 2 && fpga >= 0x81004);
    for (uint32_t block : layout.ttlBlocks) layout.ttlLevels.push_back(static_cast<uint16_t>(registers_[TTL_INPUT0 + block]));
    const uint32_t digital = registers_[DIGITAL_STREAM];
    // An odd value 2n + 1 asks for n words beside the A/D data, so 5 means two; an even value
    // means none.
    const int otherWords = (digital & 1) != 0 ? static_cast<int>(digital - 1) / 2 : 0;
    // Words not taken by TTL blocks are counter words. The lower bound covers more blocks than
    // words asked for.
    layout.counterWords = std::max(0, otherWords - static_cast<int>(layout.ttlBlocks.size()));

    const double base = (registers_[HW_OPTIONS] & 0x300) != 0 ? 80e6 : 10e6;
    const uint32_t divider = registers_[AD_DIVISOR];
    // A divider of 7 on the 80 MHz base gives 80 MHz / 10 = 8 MHz. Dividers 0 and 1 give rate 0.
    layout.rate = divider > 1 ? base / (divider + 3.0) : 0.0;

    if (family == ConverterFamily::Wide) {
        layout.adFirst = layout.wide = true;
        const uint32_t enabled = registers_[CHANNEL_ENABLE];
        // Enable bit 0 brings in channels 0 and 1, bit 1 channels 2 and 3.
        for (int converter = 0; converter < 2; ++converter)
            if ((enabled >> converter & 1) != 0)
                for (int channel = 2 * converter; channel < 2 * converter + 2; ++channel) layout.adSlots.push_back({channel, 1.0, 0});
        // One setting serves the whole stream: that of converter 0 when it is enabled, otherwise
        // that of converter 1.
        const uint32_t setting = registers_[(enabled & 1) != 0 ? PCM4220_ADC0 : PCM4220_ADC1];
        // Setting 0 gives 256, 1 gives 128, and both 2 and 3 give 64. With divider 0 and setting 0
        // the rate is 49.152 MHz / (2 x 256) = 96 kHz, replacing the rate worked out above.
        const double oversampling = 256.0 / (1 << std::min<uint32_t>(setting >> 12 & 3, 2));
        layout.rate = 49152000.0 / ((divider + 2.0) * oversampling);
        return layout;
    }
    const std::vector<uint32_t>& list = amcList_;
    layout.fullScale = FullScaleOf(family);
    if (family == ConverterFamily::Dual) {
        const bool pairs = AdChannelsOf(type) >= 9;
        // Cards with nine or more inputs list their conversions in pairs, first converter and then
        // second. An odd entry at the end is left out by the division.
        const int steps = static_cast<int>(pairs ? list.size() / 2 : list.size());
        int nA = 0, nB = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(steps) * (pairs ? 2 : 1); ++i) {
            nA += (list[i] & 0x10000) != 0;
            nB += (list[i] & 0x20000) != 0;
        }
        // The remainder keeps the depth below the number of steps, and an empty list must not
        // reach the division.
        const int depth = steps > 0 ? PipelineDepth(fpga, NarrowWiring(type), nA + nB) % steps : 0;
        for (int j = 0; j < steps; ++j) {
            // The list is handed out rotated: with 4 steps and depth 1, place 0 carries step 3 and
            // place 1 step 0.
            const int written = (j - depth + steps) % steps;
            const uint32_t a = list[static_cast<std::size_t>(pairs ? 2 * written : written)];
            if ((a & 0x10000) != 0) layout.adSlots.push_back(Decode(family, a, 0));
            if (!pairs) continue;
            const uint32_t b = list[static_cast<std::size_t>(2 * written + 1)];
            if ((b & 0x20000) != 0) layout.adSlots.push_back(Decode(family, b, 0));
        }
        layout.adDelayWords = DualStartDelay(nA, nB);
        return layout;
    }
    const int entries = static_cast<int>(list.size());
    const int depth = family == ConverterFamily::GroupedGain ? 0 : PipelineDepth(fpga, NarrowWiring(type), entries);
    for (int p = 0; p < entries; ++p) {
        // The second remainder brings a negative index back into the list: with 3 entries and
        // depth 2, place 0 takes entry 1.
        AdSlot slot = Decode(family, list[static_cast<std::size_t>(((p - depth) % entries + entries) % entries)],
                             registers_[AD_GAIN_GROUPS]);
        // The first places still carry conversions from the scan before, so they are marked as one
        // scan back.
        slot.scanOffset = p < depth ? -1 : 0;
        layout.adSlots.push_back(slot);
    }
    return layout;
}

// The layout is fixed here; register writes during a running stream do not rebuild it.
void SimCard::StartStream() { stream_.Start(BuildStreamLayout(), Seconds()); }

void SimCard::ProduceStream(double nowSeconds, ByteRing& ring, uint64_t& dropped, uint32_t loseEvery) {
    // Shares the lock with ReceiveCommand, so a command cannot change the stream or the inputs
    // halfway through a batch.
    std::lock_guard lock(lock_);
    stream_.Produce(nowSeconds, inputs_, testPattern_, unpaced_, ring, dropped, loseEvery);
}

bool SimCard::Streaming() const {
    std::lock_guard lock(lock_);
    return stream_.Running();
}

double SimCard::StreamRate() const {
    std::lock_guard lock(lock_);
    return stream_.Running() ? stream_.Rate() : 0.0;
}

void SimCard::SetTestPattern(bool on) {
    std::lock_guard lock(lock_);
    testPattern_ = on;
}

void SimCard::SetUnpaced(bool on) {
    std::lock_guard lock(lock_);
    unpaced_ = on;
}

std::vector<uint32_t> SimCard::ConversionList() const {
    std::lock_guard lock(lock_);
    return amcList_;
}

int SimCard::Protocol() const { return ProtocolOf(profile_.firmware); }

bool SimCard::IsReadOnly(uint32_t reg) {
    return reg == HW_OPTIONS || reg == FPGA_VERSION || reg == FRONTEND_ID || reg == VARIANT_ID;
}

void SimCard::StoreEeprom(uint16_t address, uint8_t value) {
    uint8_t& cell = eeprom_[address % EepromSize];
    // Each store rewrites the whole image file, so an unchanged byte is not worth one.
    if (cell == value) return;
    const uint8_t old = cell;
    cell = value;
    // A byte that did not reach the storage is not written: it reads back as before.
    if (!PersistEeprom()) cell = old;
}

bool SimCard::PersistEeprom() {
    if (imageFile_.empty()) return true;
    std::string why;
    const bool saved = SaveEepromImage(imageFile_, eeprom_, &why);
    // The notice appears only when the write before it had worked, so a run of failures is
    // reported once and a success arms the notice again.
    if (!saved && imageWritable_)
        platform::UserNotice("[SIMCARD] EEPROM image " + imageFile_.string() + " cannot be written (" + why +
                             "); the card keeps what it had");
    imageWritable_ = saved;
    return saved;
}

void SimCard::ReceiveCommand(const uint8_t* frame, std::size_t length) {
    std::lock_guard lock(lock_);
    // A reply belongs to the latest command only; an unread one is dropped even if the new frame
    // turns out malformed. Frames of a wrong length get no reply and change nothing else.
    reply_.reset();
    if (length == 0) return;
    const int cardProtocol = Protocol();
    switch (frame[0]) {
        case protocol::frame::FirmwareVersion:
            if (length == 1)
                reply_ = std::vector<uint8_t>(profile_.firmware, profile_.firmware + 3);
            break;
        case protocol::frame::BusSpeed:
            if (length == 1) reply_ = std::vector<uint8_t>{uint8_t(profile_.highSpeed ? 0x80 : 0x00)};
            break;
        case protocol::frame::ReadRegister: {
            if (length != 3 || frame[1] >= RegisterCount) break;
            // Protocol 2 answers with all four bytes, while otherwise the frame names the width, 1
            // to 4.
            const std::size_t width = cardProtocol == 2 ? 4 : frame[2];
            if (width < 1 || width > 4) break;
            const uint32_t value = ReadRegisterForHost(frame[1]);
            std::vector<uint8_t> bytes(width);
            for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
            reply_ = std::move(bytes);
            break;
        }
        case protocol::frame::WriteRegister: {
            if (length < 3 || frame[1] >= RegisterCount) break;
            uint32_t value = 0;
            if (cardProtocol == 2) {
                if (length != 7) break;
                // Protocol 2 sends the low 16-bit half first, each half high byte first:
                // 0x12345678 arrives as 56 78 12 34.
                value = uint32_t{frame[3]} << 8 | frame[4] | uint32_t{frame[5]} << 24 |
                        uint32_t{frame[6]} << 16;
            } else {
                const std::size_t width = frame[2];
                if (width < 1 || width > 4 || length != 3 + width) break;
                // The other protocols send the low byte first, and bits above the given width
                // become 0.
                for (std::size_t i = 0; i < width; ++i) value |= uint32_t{frame[3 + i]} << (8 * i);
            }
            WriteRegisterFromHost(frame[1], value);
            break;
        }
        case protocol::frame::WriteEeprom:
            if (length == 4) StoreEeprom(Address(frame), frame[3]);
            break;
        case protocol::frame::ReadEeprom: {
            if (length != 3) break;
            const uint16_t address = Address(frame) % EepromSize;
            uint8_t byte = eeprom_[address];
            if (faultReads_ > 0 && address == faultAddress_) {
                // The mask lies in 1..255, so the byte read differs from the stored one, which
                // itself stays untouched.
                byte ^= static_cast<uint8_t>(1 + faultReads_ % 255);  // wrong, never twice the same
                --faultReads_;
            }
            reply_ = std::vector<uint8_t>{byte};
            break;
        }
        case protocol::frame::TransferSizes:
            if (length == 6)
                transferSizes_ = {static_cast<uint16_t>(frame[1] << 8 | frame[2]),
                                  static_cast<uint16_t>(frame[3] << 8 | frame[4])};
            break;
        case protocol::frame::StopStream:
            if (length == 1) {
                // Counted even when no stream is running.
                ++stopCommands_;
                stream_.Stop();
            }
            break;
        default:
            break;
    }
}

std::optional<std::vector<uint8_t>> SimCard::TakeReply(std::size_t capacity) {
    std::lock_guard lock(lock_);
    auto reply = std::move(reply_);
    // A moved-from optional still counts as filled, so without the reset the next call would find
    // an empty reply.
    reply_.reset();
    // What does not fit the caller's buffer is lost, not kept for a second read.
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
        case AD_SINGLE:
            adSelect_ = value;  // the register itself reads back the last result
            return;
        case AD_START:
            // The written value plays no part: the conversion uses the word last written to
            // AD_SINGLE, so that write has to come first.
            Convert();
            return;
        case AMC_SIZE:
            amcList_.clear();  // a new conversion list follows
            registers_[reg] = value;
            return;
        case AMC_DATA:
            // The list is as long as the number of these writes since the last AMC_SIZE, and the
            // stream layout goes by that length.
            amcList_.push_back(value);
            registers_[reg] = value;
            return;
        case ACQ_CONTROL:
            registers_[reg] = value;
            // Setting bit 0 again during a stream changes nothing, so new settings need a stop and
            // a fresh start to take effect.
            if ((value & 1) == 0) stream_.Stop();
            else if (!stream_.Running()) StartStream();
            return;
        default:
            // Stored before the parts are told, because the TTL ports and the UART are handed the
            // register array and not the value.
            registers_[reg] = value;
            if (TtlPorts::IsTtlRegister(reg)) ttl_.HostWrote(reg, registers_);
            if (VirtualUart::IsUartRegister(reg)) uart_.HostWrote(reg, registers_, Seconds());
            // These two get every remaining register and pick out their own.
            dac_.HostWrote(reg, value);
            potentiometers_.HostWrote(reg, value);
    }
}

uint32_t SimCard::ReadRegisterForHost(uint32_t reg) {
    if (reg == DAC4_7 && Protocol() == 2) {
        // On protocol 2 this register reads as the conversion state, not as the D/A word written
        // to it. With two busy reads set, the host sees 0, 0 and then 0x20.
        if (busyReadsLeft_ > 0) {
            --busyReadsLeft_;
            return 0;
        }
        return 0x20;
    }
    if (VirtualUart::IsUartRegister(reg)) return uart_.HostRead(reg, registers_, Seconds());
    return registers_[reg];
}

void SimCard::SetConversionBusyReads(int reads) {
    std::lock_guard lock(lock_);
    busyReads_ = reads;
}

void SimCard::Convert() {
    const ConverterFamily family = FamilyOf(profile_.frontendType);
    const AdSlot slot = Decode(family, adSelect_, registers_[AD_GAIN_GROUPS]);
    // Taken from the profile's power-up value: bits 13..15 equal to 3 mean 24-bit samples.
    const bool wide = (profile_.registers[HW_OPTIONS] >> 13 & 7) == 3;  // 24-bit samples
    const uint32_t result =
        AdCode(inputs_.Voltage(slot.channel, Seconds()), slot.gain, FullScaleOf(family), wide);
    if (Protocol() == 2) {
        registers_[AD_SINGLE] = result;
    } else {
        // Without protocol 2 the result is spread over two registers: 0x8123 leaves 0x23 in
        // AD_SINGLE and 0x81 in AD_START.
        registers_[AD_SINGLE] = result & 0xFF;
        registers_[AD_START] = result >> 8 & 0xFF;
    }
    // Each conversion starts the busy countdown afresh.
    busyReadsLeft_ = busyReads_;
}

uint32_t SimCard::Register(uint32_t reg) const {
    std::lock_guard lock(lock_);
    // An index outside the register array throws std::out_of_range.
    return registers_.at(reg);
}

void SimCard::SetRegister(uint32_t reg, uint32_t value) {
    std::lock_guard lock(lock_);
    // Sets the register from the card's side: read-only registers can be changed too, and no
    // conversion, stream or D/A output reacts. Only the TTL ports are told.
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

bool SimCard::ResetEeprom() {
    std::lock_guard lock(lock_);
    // Kept so that a failed save can be undone and memory goes on matching the file.
    const EepromImage before = eeprom_;
    eeprom_ = profile_.eeprom;
    imageWritable_ = true;  // a failure now is news, whatever happened before
    if (PersistEeprom()) return true;
    eeprom_ = before;
    return false;
}

void SimCard::SetWiringFaults(const CardFaults& faults) {
    std::lock_guard lock(lock_);
    ttl_.SetStuckWires(faults.ttlStuckLines, faults.ttlStuckLevels, registers_);
    inputs_.SetWireOffsets(faults.aoOffsets);
    uart_.CutLoop(faults.uartDead);
}

void SimCard::InjectEepromFault(uint16_t address, int wrongReads) {
    std::lock_guard lock(lock_);
    // Wrapped like the address in ReadEeprom, or the two would not match there.
    faultAddress_ = address % EepromSize;
    faultReads_ = wrongReads;
}

VirtualUart::Counters SimCard::UartCounters() const {
    std::lock_guard lock(lock_);
    return uart_.Count();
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
