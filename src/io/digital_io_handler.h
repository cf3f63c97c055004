#pragma once
// TDigitalIOHandler: the TTL side of one card slot. It knows how the card's lines form port
// groups (by card type), which group is input or output, how a group is read and written
// through the TTL registers, and it keeps one sample buffer per line for the TTL stream.
//
// Registers: TTL_DIRECTION holds one bit per switchable group (bit i for 4-line groups,
// bit 2i for 8-line groups), TTL_SELECT bits 0..2 pick the register offset (one-hot) that
// TTL_OUTPUT writes, TTL_INPUT0..2 are the line levels of offsets 0..2, DIO_CONFIG says which
// 16-line blocks the card puts into each stream frame.
//
// Threads: the port operations run on the GUI thread; StoreStreamWords and StreamFreeWords on
// the measurement thread; ReadLine and LineLevel on the reader's thread (each line buffer is a
// single-writer, single-reader ring). ResetState, ResetStreamLines and PrepareStream re-size
// the buffers and must not run while the measurement thread runs.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "acquisition/fifo_buffer.h"
#include "acquisition/ttl_stream.h"

namespace orbentix::io {

inline constexpr int32_t TtlGroupCount = 16;
inline constexpr int32_t PortGroupCount = 6;  // groups a port operation may name
inline constexpr int32_t TtlLineCount = 48;
inline constexpr int32_t StreamLineCapacity = 256;
inline constexpr int32_t StreamBlockCount = 3;  // 16 lines per stream word
inline constexpr int32_t InitialFifoRate = 30000;

inline constexpr uint8_t DirectionInput = 0;
inline constexpr uint8_t DirectionOutput = 1;
inline constexpr uint8_t DirectionUnset = 0xFF;

inline constexpr uint8_t CapabilityNone = 0;
inline constexpr uint8_t CapabilitySwitchable = 1;
inline constexpr uint8_t CapabilityFixed = 2;

// The card's stream configuration is the new one from this FPGA version on (protocol 2 only).
inline constexpr uint32_t NewStreamConfigFpga = 0x81004;

struct TTTLGroup {
    uint32_t GroupIndex = 0;
    uint32_t RegisterOffset = 0;  // input register TTL_INPUT0 + offset; output latch of the offset
    uint8_t Direction = DirectionUnset;
    uint8_t Capability = CapabilityNone;
    bool Locked = false;
    uint32_t Width = 4;
    uint32_t BitOffset = 0;
    int32_t OutputValue = 0;
    // OutputValue is what the card's latch holds: set by a write, cleared by a reset (which
    // forgets the shadow but not the card's latch).
    bool OutputWritten = false;
};

struct TTTLLine {
    TTTLGroup* Group = nullptr;
    std::unique_ptr<acquisition::TWordFifoBuffer> Buffer;
};

class TDigitalIOHandler final : public acquisition::TTLStreamSink {
public:
    explicit TDigitalIOHandler(int32_t slot);
    TDigitalIOHandler(const TDigitalIOHandler&) = delete;
    TDigitalIOHandler& operator=(const TDigitalIOHandler&) = delete;

    // Slot := slot when open (else -1), then ResetState. The stream list stays.
    int32_t Initialize(int32_t slot);
    // Groups back to the card type's layout and unlocked, line buffers re-sized; the result of
    // ConfigurePorts.
    int32_t ResetState();
    // 0, -1 slot not open, -99 card type without TTL ports.
    int32_t ConfigurePorts();

    // 0, -1, -2 (line outside 0..47 or without group), -6 (direction refused).
    int32_t SetLineDirection(int32_t line, int32_t direction);
    // 0, -1, -6 (fixed or locked), -99 (register read negative).
    int32_t SetGroupDirection(int32_t group, uint8_t direction);
    // 0, -1, -99.
    int32_t SelectGroup(int32_t group);
    // 0, -1, -2, -5, -6, -99, or the negative register value.
    int32_t ReadGroupInput(int32_t group, uint32_t& value);
    // 0, -1, -2, -5, -6, -99.
    int32_t WriteGroupOutput(int32_t group, uint32_t value);
    // The line's group may no longer change direction (until ResetState).
    void MarkLineUsed(int32_t line);
    // 0 when a port operation may name the group, -2 outside 0..5, -5 not on this card.
    int32_t PortGroupStatus(int32_t group) const;

    // 0, -1, -2 (list full), -4097 (already registered), -99 (cannot be made an input).
    int32_t AddStreamLine(int32_t line);

    // acquisition::TTLStreamSink
    int32_t StreamLineCount() const override;
    int32_t StreamWords() const override;
    // The TTL parts of `frames` frames: per registered line one sample (0 or 1) per frame, put
    // into its buffer a block at a time. No allocation, no logging; always 0.
    int32_t StoreStreamWords(const uint16_t* words, int32_t count, int32_t frames = 1) override;
    uint32_t StreamFreeWords() const override;
    int32_t PrepareStream() override;
    int32_t ResetStreamLines() override;

    // Reader side. ReadLine: 0, -2 (line outside 0..47, no destination, count below 1); the
    // buffer's EFifoBuffer passes through to the caller. LineLevel: the samples waiting, 0
    // without buffer, -2 outside 0..47.
    int32_t ReadLine(int32_t line, int32_t count, uint16_t* destination) override;
    int32_t LineLevel(int32_t line) const override;
    int32_t LineCapacity(int32_t line) const override;

    int32_t Slot() const { return slot_; }
    int32_t FifoRate() const { return fifoRate_; }
    int32_t SelectShadow() const { return selectShadow_; }
    int32_t ConfigShadow() const { return configShadow_; }
    int32_t PortWidth() const { return portWidth_; }
    const TTTLGroup& Group(int32_t group) const { return groups_.at(static_cast<std::size_t>(group)); }
    const TTTLLine& Line(int32_t line) const { return lines_.at(static_cast<std::size_t>(line)); }
    int32_t StreamLine(int32_t index) const;

private:
    bool SlotOpen() const;
    bool NewStreamConfiguration() const;
    void SizeLineBuffers();

    int32_t slot_ = -1;
    int32_t fifoRate_ = InitialFifoRate;
    std::array<TTTLGroup, TtlGroupCount> groups_{};
    std::array<TTTLLine, TtlLineCount> lines_{};
    int32_t selectShadow_ = 0;
    // The measurement thread reads the list while the GUI thread may still append to it.
    std::array<std::atomic<int32_t>, StreamLineCapacity> streamLines_{};
    std::atomic<int32_t> streamLineCount_{0};
    int32_t configShadow_ = -1;
    std::atomic<int32_t> streamWords_{0};
    int32_t portWidth_ = 4;
    // Position of each 16-line block's word in the frame's TTL part, -1 when not streamed.
    std::array<int32_t, StreamBlockCount> blockWord_{-1, -1, -1};
};

}  // namespace orbentix::io
