/*
 * Drives a card's TTL ports through its registers and splits the card's TTL stream into one buffer
 * per line. ConfigurePorts works out from the card's layout where a group sits in the registers
 * and links the lines to their groups; port reads, writes and direction changes rely on that
 * table. For the stream, AddStreamLine registers lines, PrepareStream sizes the buffers and
 * selects the 16-line blocks to send, StoreStreamWords sorts the arriving words and ReadLine takes
 * samples out. A line added later needs another PrepareStream, because block positions are
 * computed only there.
 */
#include "io/digital_io_handler.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "acquisition/acquisition_slot.h"
#include "card/board.h"
#include "card/card_types.h"
#include "card/register_map.h"
#include "card/register_access.h"
#include "driver/command_exchange.h"
#include "types/level1_types.h"

namespace orbentix::io {

using namespace card;

namespace {

// The bit of a group in TTL_DIRECTION: 8-line groups take every second bit.
uint32_t DirectionShift(uint32_t groupIndex, uint32_t width) { return groupIndex * (width / 4); }

// Width 4 gives 0xF and width 8 gives 0xFF. The width must stay below 32, where the shift would be
// undefined.
uint32_t FieldMask(uint32_t width) { return (1u << width) - 1; }

// The older stream configuration: every 4-bit block field 0xF.
constexpr uint32_t AllStreamBlocksLeftOut = 0xFFFFFFFFu;

}  // namespace

TDigitalIOHandler::TDigitalIOHandler(int32_t slot) {
    // -1 marks an entry without a line; the loops over the stream lines skip it.
    for (auto& entry : streamLines_) entry.store(-1, std::memory_order_relaxed);
    Initialize(slot);
}

bool TDigitalIOHandler::SlotOpen() const { return driver::IsCardOpen(slot_); }

int32_t TDigitalIOHandler::Initialize(int32_t slot) {
    // If the card is not open, slot_ takes the error code in place of a slot number, and the
    // handler needs another Initialize once the card is open.
    slot_ = driver::IsCardOpen(slot) ? slot : ORBENTIX_ERR_NOT_OPEN;
    return ResetState();
}

int32_t TDigitalIOHandler::ResetState() {
    for (uint32_t i = 0; i < groups_.size(); ++i) {
        groups_[i] = TTTLGroup{};
        groups_[i].GroupIndex = i;
    }
    fifoRate_ = InitialFifoRate;
    configShadow_ = -1;
    streamWords_.store(0);
    blockWord_.fill(-1);
    portWidth_ = 4;
    selectShadow_ = 0;
    // Unlinks all lines first: ConfigurePorts links only those the layout covers, and a line left
    // at nullptr is refused by SetLineDirection.
    for (auto& line : lines_) line.Group = nullptr;
    // Comes before ConfigurePorts, which returns early on a closed slot, so the lines have their
    // buffers in either case.
    SizeLineBuffers();
    return ConfigurePorts();
}

void TDigitalIOHandler::SizeLineBuffers() {
    // Ten times the rate, computed in 64 bits: a rate of 500000000 gives 5000000000, which no
    // longer fits 32 bits and is cut to 4294967294.
    const uint64_t amount = std::min<uint64_t>(10ull * static_cast<uint64_t>(fifoRate_),
                                               std::numeric_limits<uint32_t>::max() - 1);
    for (auto& line : lines_) {
        // The constructor counts words, SetSize bytes: a re-sized buffer holds half as many
        // samples as a new one.
        if (line.Buffer)
            line.Buffer->SetSize(static_cast<uint32_t>(amount));
        else
            line.Buffer = std::make_unique<acquisition::TWordFifoBuffer>(static_cast<uint32_t>(amount));
    }
}

int32_t TDigitalIOHandler::ConfigurePorts() {
    if (!SlotOpen()) return ORBENTIX_ERR_NOT_OPEN;
    uint32_t t = GetRegister(slot_, TTL_DIRECTION) & 0xFFFF;
    const TTtlPortLayout& layout = CardTypeRowOf(BoardAt(slot_)->CardType).Ports;
    // Leaves before any line is linked and before TTL_DIRECTION is written.
    if (layout.Groups == 0) return ORBENTIX_ERR_TRANSFER;

    const uint32_t w = layout.Width;
    for (uint32_t i = 0; i < static_cast<uint32_t>(layout.Groups); ++i) {
        TTTLGroup& g = groups_[i];
        g.Width = w;
        if (layout.FixedDirections) {
            g.RegisterOffset = 0;
            g.BitOffset = w * i;
            g.Direction = i == 0 ? DirectionInput : DirectionOutput;
            g.Capability = CapabilityFixed;
            g.Locked = true;
        } else {
            // Switchable groups take over the direction the card already has. A 16-bit register
            // holds two 8-line groups: group 3 of width 8 gets direction bit 6, register offset 24
            // / 16 = 1 and bit offset 8. Group 3 of width 4 gets direction bit 3, register offset
            // 0 and bit offset 12.
            g.Direction = static_cast<uint8_t>((t >> DirectionShift(i, w)) & 1);
            g.BitOffset = w == 4 ? w * i : w * (i % 2);
            g.RegisterOffset = (g.GroupIndex * w) / 16;
            g.Capability = CapabilitySwitchable;
            g.Locked = false;
        }
        for (uint32_t line = w * i; line < w * (i + 1); ++line) lines_[line].Group = &g;
    }
    portWidth_ = static_cast<int32_t>(w);

    // Groups the layout leaves out still count as "not configured" (0xFF) and set their bit.
    for (uint32_t i = 0; i < static_cast<uint32_t>(PortGroupCount); ++i) {
        const TTTLGroup& g = groups_[i];
        t |= static_cast<uint32_t>(g.Direction & 1) << (g.Width == 4 ? i : 2 * i);
    }
    SetRegister(slot_, TTL_DIRECTION, t);
    return ORBENTIX_OK;
}

int32_t TDigitalIOHandler::SetGroupDirection(int32_t group, uint8_t direction) {
    if (!SlotOpen()) return ORBENTIX_ERR_NOT_OPEN;
    if (group < 0 || group >= TtlGroupCount) return ORBENTIX_ERR_ARGUMENT;
    TTTLGroup& g = groups_[static_cast<std::size_t>(group)];
    if (g.Capability == CapabilityFixed) return direction == g.Direction ? ORBENTIX_OK : ORBENTIX_ERR_DIRECTION;
    // Comes before the lock check on purpose of order: a locked group still accepts the direction
    // it has, which lets AddStreamLine register a second line of the same group.
    if (direction == g.Direction) return ORBENTIX_OK;
    if (g.Locked) return ORBENTIX_ERR_DIRECTION;
    const auto r = static_cast<int32_t>(GetRegister(slot_, TTL_DIRECTION));
    // A register value that is negative as a signed number is treated as a failed read; leaving
    // here keeps g.Direction in step with the card.
    if (r < 0) return ORBENTIX_ERR_TRANSFER;
    g.Direction = direction;
    const uint32_t bit = 1u << DirectionShift(g.GroupIndex, g.Width);
    const uint32_t value = (direction & 1) != 0 ? (static_cast<uint32_t>(r) | bit)
                                                : (static_cast<uint32_t>(r) & ~bit);
    SetRegister(slot_, TTL_DIRECTION, value);
    return ORBENTIX_OK;
}

// Locks the whole group, not just the line, since its lines share one direction bit. The lock
// holds until ConfigurePorts sets the group up again.
void TDigitalIOHandler::MarkLineUsed(int32_t line) {
    if (line < 0 || line >= TtlLineCount) return;
    if (TTTLGroup* g = lines_[static_cast<std::size_t>(line)].Group) g->Locked = true;
}

int32_t TDigitalIOHandler::SetLineDirection(int32_t line, int32_t direction) {
    if (line < 0 || line >= TtlLineCount) return ORBENTIX_ERR_ARGUMENT;
    const TTTLGroup* g = lines_[static_cast<std::size_t>(line)].Group;
    if (g == nullptr) return ORBENTIX_ERR_ARGUMENT;
    // Every failure, a failed register read too, reaches the caller as ORBENTIX_ERR_DIRECTION. The
    // group is locked only after the direction is accepted.
    if (SetGroupDirection(static_cast<int32_t>(g->GroupIndex), static_cast<uint8_t>(direction)) != 0)
        return ORBENTIX_ERR_DIRECTION;
    MarkLineUsed(line);
    return ORBENTIX_OK;
}

int32_t TDigitalIOHandler::SelectGroup(int32_t group) {
    if (!SlotOpen()) return ORBENTIX_ERR_NOT_OPEN;
    if (group < 0 || group >= TtlGroupCount) return ORBENTIX_ERR_ARGUMENT;
    const uint32_t r = GetRegister(slot_, TTL_SELECT);
    selectShadow_ = static_cast<int32_t>(r);
    if (selectShadow_ < 0) return ORBENTIX_ERR_TRANSFER;
    // The low three bits select one register offset, one bit each, and the rest of the register is
    // kept: with 0x15 read and offset 1, 0x10 | 0x2 = 0x12 is written.
    const uint32_t value = (1u << groups_[static_cast<std::size_t>(group)].RegisterOffset) | (r & ~7u);
    selectShadow_ = static_cast<int32_t>(value);
    SetRegister(slot_, TTL_SELECT, value);
    return ORBENTIX_OK;
}

// Separates a group number out of range (ORBENTIX_ERR_ARGUMENT) from a group this card does not
// have (ORBENTIX_ERR_NOT_POSSIBLE).
int32_t TDigitalIOHandler::PortGroupStatus(int32_t group) const {
    if (group < 0 || group >= PortGroupCount) return ORBENTIX_ERR_ARGUMENT;
    return groups_[static_cast<std::size_t>(group)].Capability == CapabilityNone ? ORBENTIX_ERR_NOT_POSSIBLE : ORBENTIX_OK;
}

int32_t TDigitalIOHandler::ReadGroupInput(int32_t group, uint32_t& value) {
    if (!SlotOpen()) return ORBENTIX_ERR_NOT_OPEN;
    if (const int32_t status = PortGroupStatus(group); status != 0) return status;
    const TTTLGroup& g = groups_[static_cast<std::size_t>(group)];
    // Reading turns the group to input, so a group locked or fixed as output is refused. On any
    // error value stays as it was.
    if (SetGroupDirection(group, DirectionInput) != ORBENTIX_OK) return ORBENTIX_ERR_DIRECTION;
    if (SelectGroup(group) != ORBENTIX_OK) return ORBENTIX_ERR_TRANSFER;
    const auto r = static_cast<int32_t>(GetRegister(slot_, TTL_INPUT0 + g.RegisterOffset));
    if (r < 0) return r;
    // Cuts the group's field out of the shared register: with bit offset 8 and width 8, 0xA53C
    // gives 0xA5.
    value = (static_cast<uint32_t>(r) >> g.BitOffset) & FieldMask(g.Width);
    return ORBENTIX_OK;
}

int32_t TDigitalIOHandler::WriteGroupOutput(int32_t group, uint32_t value) {
    if (!SlotOpen()) return ORBENTIX_ERR_NOT_OPEN;
    if (const int32_t status = PortGroupStatus(group); status != 0) return status;
    TTTLGroup& g = groups_[static_cast<std::size_t>(group)];
    if (g.Direction != DirectionOutput) {
        if (g.Capability == CapabilityFixed) return ORBENTIX_ERR_DIRECTION;
        if (SetGroupDirection(group, DirectionOutput) != ORBENTIX_OK) return ORBENTIX_ERR_DIRECTION;
    }
    // Surplus bits are dropped, so they cannot spill into a neighbouring group's field: 0x1F on a
    // 4-line group becomes 0xF.
    value &= FieldMask(g.Width);
    // The latch already holds it: nothing to send.
    if (g.OutputWritten && value == static_cast<uint32_t>(g.OutputValue) && g.Direction == DirectionOutput)
        return ORBENTIX_OK;
    // The register offset must be selected before TTL_OUTPUT is written, because that one address
    // serves all offsets.
    if (SelectGroup(group) != ORBENTIX_OK || SetGroupDirection(group, DirectionOutput) != ORBENTIX_OK) return ORBENTIX_ERR_TRANSFER;

    g.OutputValue = static_cast<int32_t>(value);
    // The latch of a register offset is shared by its groups: send all their fields.
    uint32_t image = 0;
    for (const TTTLGroup& other : groups_)
        if (other.RegisterOffset == g.RegisterOffset)
            image |= static_cast<uint32_t>(other.OutputValue) << other.BitOffset;
    // Four 4-line groups at offset 0 that hold 1, 2, 3 and 4 make 0x4321; writing 0xA to group 2
    // sends 0x4A21 and leaves the other three fields as they were.
    image = (image & ~(FieldMask(g.Width) << g.BitOffset)) | (value << g.BitOffset);
    SetRegister(slot_, TTL_OUTPUT, image);
    // The image carried the stored values of all groups at this offset, so a later write of the
    // same value to any of them can be skipped.
    for (TTTLGroup& other : groups_)
        if (other.RegisterOffset == g.RegisterOffset) other.OutputWritten = true;
    return ORBENTIX_OK;
}

int32_t TDigitalIOHandler::ResetStreamLines() {
    if (!SlotOpen()) return ORBENTIX_ERR_NOT_OPEN;
    ResetState();
    // Initialize alone keeps the registered lines; this call forgets them too. Entries are cleared
    // before the count, so a reader still holding the old count meets -1 and skips it.
    for (auto& entry : streamLines_) entry.store(-1, std::memory_order_relaxed);
    streamLineCount_.store(0, std::memory_order_release);
    return ORBENTIX_OK;
}

int32_t TDigitalIOHandler::AddStreamLine(int32_t line) {
    if (!SlotOpen()) return ORBENTIX_ERR_NOT_OPEN;
    if (line < 0 || line >= TtlLineCount) return ORBENTIX_ERR_ARGUMENT;
    // The count is read here and stored further down without a lock, so only one thread may add
    // lines at a time.
    const int32_t count = streamLineCount_.load(std::memory_order_relaxed);
    if (count >= StreamLineCapacity) return ORBENTIX_ERR_ARGUMENT;
    for (int32_t i = 0; i < count; ++i)
        if (streamLines_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed) == line) return ORBENTIX_ERR_LINE_REGISTERED;
    // Makes the line's whole group an input and locks it, so the other lines of the group can no
    // longer become outputs.
    if (SetLineDirection(line, DirectionInput) != ORBENTIX_OK) return ORBENTIX_ERR_TRANSFER;
    MarkLineUsed(line);
    streamLines_[static_cast<std::size_t>(count)].store(line, std::memory_order_relaxed);
    streamLineCount_.store(count + 1, std::memory_order_release);  // the entry before the count
    return ORBENTIX_OK;
}

int32_t TDigitalIOHandler::StreamLine(int32_t index) const {
    if (index < 0 || index >= StreamLineCapacity) return -1;
    return streamLines_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

int32_t TDigitalIOHandler::StreamLineCount() const {
    // Pairs with the release store in AddStreamLine: whoever reads a count of n also sees the
    // first n entries, which is why StreamLine can load them relaxed.
    return streamLineCount_.load(std::memory_order_acquire);
}

int32_t TDigitalIOHandler::StreamWords() const { return streamWords_.load(); }

bool TDigitalIOHandler::NewStreamConfiguration() const {
    const driver::TUSBAdapter* adapter = driver::OpenAdapterAt(slot_);
    return adapter != nullptr && adapter->ProtocolNumber == 2 &&
           BoardAt(slot_)->FpgaVersion >= NewStreamConfigFpga;
}

int32_t TDigitalIOHandler::PrepareStream() {
    if (!SlotOpen()) return ORBENTIX_ERR_NOT_OPEN;
    const bool newConfig = NewStreamConfiguration();
    // Starts with no block selected: the newer format clears the low four bits and keeps the rest,
    // the older one writes all ones. With no registered line it stays that way.
    configShadow_ = newConfig ? static_cast<int32_t>(GetRegister(slot_, DIO_CONFIG) & ~0xFu) : -1;
    SetRegister(slot_, DIO_CONFIG, static_cast<uint32_t>(configShadow_));
    const int32_t count = StreamLineCount();
    if (count == 0) return ORBENTIX_OK;

    // Without a sample rate the buffers keep their start size: buffers of no size would hold
    // the whole stream back.
    const acquisition::TAcquisitionSlot* acq = acquisition::AcquisitionAt(slot_);
    fifoRate_ = acq != nullptr && acq->SampleRateHz > 0 ? acq->SampleRateHz : InitialFifoRate;
    SizeLineBuffers();
    // The stream lines' rings take their pages now rather than on the stream path; the other
    // lines' rings stay untouched.
    for (int32_t i = 0; i < count; ++i) {
        const int32_t line = StreamLine(i);
        if (line >= 0 && line < TtlLineCount && lines_[static_cast<std::size_t>(line)].Buffer)
            lines_[static_cast<std::size_t>(line)].Buffer->Prefault();
    }

    configShadow_ = -1;
    int32_t words = 0;
    blockWord_.fill(-1);
    uint32_t f = 0;
    if (newConfig) {
        // Bit b + 1 streams block b; the card sends the blocks' words in block order.
        f = GetRegister(slot_, DIO_CONFIG) & ~0xFu;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t line = StreamLine(i);
            if (line < 0 || line >= TtlLineCount) continue;
            const uint32_t bit = 2u << (line / 16);
            if ((f & bit) == 0) {
                f |= bit;
                ++words;
            }
        }
        // Positions follow the block number, not the order in which lines were added: with blocks
        // 0 and 2 selected they are 0 and 1, and block 1 keeps -1.
        int32_t position = 0;
        for (int32_t b = 0; b < StreamBlockCount; ++b)
            if ((f & (2u << b)) != 0) blockWord_[static_cast<std::size_t>(b)] = position++;
    } else {
        // The 4-bit field of block b takes 2p + 1, p being the position of the block's word in
        // the frame; 0xF leaves the block out, as every field does to begin with.
        f = AllStreamBlocksLeftOut;
        uint32_t k = 1;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t line = StreamLine(i);
            if (line < 0 || line >= TtlLineCount) continue;
            const uint32_t shift = 4u * static_cast<uint32_t>(line / 16);
            if (((f >> shift) & 0xF) != 0xF) continue;
            f = (f & ~(0xFu << shift)) | (k << shift);
            blockWord_[static_cast<std::size_t>(line / 16)] = words;
            ++words;
            k += 2;
        }
    }
    streamWords_.store(words);
    // Written last, when the buffers and block positions that StoreStreamWords needs are ready.
    SetRegister(slot_, DIO_CONFIG, f);
    selectShadow_ = 0;
    return ORBENTIX_OK;
}

// The words come frame by frame, count words to a frame. Null or empty input is no error, and the
// answer is ORBENTIX_OK in every case.
int32_t TDigitalIOHandler::StoreStreamWords(const uint16_t* words, int32_t count, int32_t frames) {
    if (words == nullptr || frames < 1) return ORBENTIX_OK;
    const int32_t lines = StreamLineCount();
    try {
        for (int32_t i = 0; i < lines; ++i) {
            const int32_t line = StreamLine(i);
            if (line < 0 || line >= TtlLineCount) continue;
            const TTTLLine& entry = lines_[static_cast<std::size_t>(line)];
            // A line whose block is not in this frame has no sample in it.
            const int32_t position = blockWord_[static_cast<std::size_t>(line / 16)];
            if (entry.Group == nullptr || !entry.Buffer || position < 0 || position >= count) continue;
            const uint32_t shift = entry.Group->Width == 4 ? entry.Group->BitOffset + line % 4 : line % 16;
            // The line's samples of a stretch of frames go in with one write.
            constexpr int32_t Stretch = 1024;
            uint16_t samples[Stretch];
            for (int32_t done = 0; done < frames; done += Stretch) {
                const int32_t n = std::min(Stretch, frames - done);
                // The offset is computed as ptrdiff_t so that a long run does not overflow 32
                // bits. With three words per frame and position 1, the second stretch starts at
                // word 1024 * 3 + 1 = 3073.
                const uint16_t* word = words + static_cast<std::ptrdiff_t>(done) * count + position;
                if (count == 1) {  // the usual part of one word: a loop the compiler vectorizes
                    for (int32_t f = 0; f < n; ++f) samples[f] = static_cast<uint16_t>(word[f] >> shift & 1);
                } else {
                    for (int32_t f = 0; f < n; ++f, word += count) samples[f] = static_cast<uint16_t>(*word >> shift & 1);
                }
                entry.Buffer->WriteWords(samples, static_cast<uint32_t>(n));
            }
        }
    } catch (const acquisition::EFifoBuffer&) {
        // A buffer with corrupted indices: the remaining lines go without these samples.
    }
    return ORBENTIX_OK;
}

uint32_t TDigitalIOHandler::StreamFreeWords() const {
    const int32_t lines = StreamLineCount();
    if (lines == 0) return 0;
    // The fullest line sets the limit: with 500 and 200 words free the answer is 200. The start
    // value doubles as the sign that no valid line was met, which is answered with 0.
    uint32_t smallest = std::numeric_limits<uint32_t>::max();
    for (int32_t i = 0; i < lines; ++i) {
        const int32_t line = StreamLine(i);
        if (line < 0 || line >= TtlLineCount) continue;
        const TTTLLine& entry = lines_[static_cast<std::size_t>(line)];
        smallest = std::min(smallest, entry.Buffer ? entry.Buffer->FreeWords() : 0u);
    }
    return smallest == std::numeric_limits<uint32_t>::max() ? 0 : smallest;
}

int32_t TDigitalIOHandler::ReadLine(int32_t line, int32_t count, uint16_t* destination) {
    if (line < 0 || line >= TtlLineCount || count < 1 || destination == nullptr) return ORBENTIX_ERR_ARGUMENT;
    const TTTLLine& entry = lines_[static_cast<std::size_t>(line)];
    // The status does not tell how many samples were there; LineLevel does.
    if (entry.Buffer) entry.Buffer->ReadWords(destination, static_cast<uint32_t>(count));
    return ORBENTIX_OK;
}

int32_t TDigitalIOHandler::LineLevel(int32_t line) const {
    if (line < 0 || line >= TtlLineCount) return ORBENTIX_ERR_ARGUMENT;
    const TTTLLine& entry = lines_[static_cast<std::size_t>(line)];
    return entry.Buffer ? static_cast<int32_t>(entry.Buffer->UsedWords()) : 0;
}

int32_t TDigitalIOHandler::LineCapacity(int32_t line) const {
    if (line < 0 || line >= TtlLineCount) return ORBENTIX_ERR_ARGUMENT;
    const TTTLLine& entry = lines_[static_cast<std::size_t>(line)];
    // The capacity is the sum of two separate readings, so it can be off while another thread is
    // moving words.
    return entry.Buffer ? static_cast<int32_t>(entry.Buffer->UsedWords() + entry.Buffer->FreeWords()) : 0;
}

}  // namespace orbentix::io
