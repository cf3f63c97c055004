#pragma once
// A device system that answers from a capture instead of a card (docs/capture-format.md says
// how calls are matched). Where the program asks what the capture does not hold there, the
// call fails with GenFailure and the divergence is told: the first on stderr, each in the
// debug lines.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_capture.h"
#include "platform/device_system.h"

namespace orbentix::platform {

class ReplayingDeviceSystem final : public DeviceSystem {
public:
    ReplayingDeviceSystem(std::shared_ptr<const Capture> capture, StreamShape stream);

    const CaptureHeader& Header() const { return capture_->header; }

    std::vector<std::string> ListInterfacePaths(const std::string& classGuid) override;
    DeviceHandle Open(const std::string& path) override;
    bool Close(DeviceHandle handle) override;
    bool Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* bytesReturned) override;
    bool Read(DeviceHandle handle, void* buffer, uint32_t size, uint32_t* bytesRead) override;

    // The longest group of requests that repeats as a poll (a register read is a write and a
    // read of the reply).
    static constexpr std::size_t LongestPoll = 16;

private:
    // Calls served in capture order; `next` is the first not served yet.
    struct Lane {
        std::vector<std::size_t> calls;
        std::size_t next = 0;
    };
    // A captured status poll, with the stream bytes read before it.
    struct Poll {
        std::size_t call;
        uint64_t readBefore;
    };
    // A captured read: where its bytes sit in the stream.
    struct Piece {
        std::size_t call;
        uint64_t offset;
        uint32_t bytes;
    };
    // The stream when the control `call` made it start afresh.
    struct Restart {
        std::size_t call;
        std::size_t poll;
        std::size_t piece;
        uint64_t offset;
    };
    // One open device of the capture: its controls, its stream, and how far the replay is.
    struct Device {
        Lane controls;
        std::vector<Poll> polls;
        std::vector<Piece> pieces;
        std::vector<uint8_t> stream;  // every byte the captured reads delivered, in order
        std::vector<Restart> restarts;
        std::size_t segment = 0;  // restarts served so far
        std::size_t poll = 0;
        std::optional<std::size_t> lastPoll;
        std::size_t piece = 0;
        uint64_t at = 0;  // stream bytes served
    };

    std::optional<std::size_t> Match(Lane& lane, const CapturedCall& asked) const;
    // The captured call that answers `asked` in `lane`; nullptr, and the divergence told, when
    // the capture holds none there.
    const CapturedCall* Serve(Lane& lane, const CapturedCall& asked);
    std::size_t IndexOf(const CapturedCall* call) const { return static_cast<std::size_t>(call - calls_.data()); }
    Device* DeviceOf(DeviceHandle handle);
    // Where the stream's current segment ends (at the next restart, or with the capture).
    Restart SegmentEnd(const Device& device) const;
    bool AnswerControl(const CapturedCall& call, void* out, uint32_t outSize, uint32_t* bytesReturned) const;
    bool AnswerStatus(Device& device, const CapturedCall& asked, void* out, uint32_t outSize, uint32_t* bytesReturned);
    // Fails the call: GenFailure, and the divergence told.
    void Diverge(const CapturedCall& asked, const Lane* lane, const std::string& held = {});

    const std::shared_ptr<const Capture> capture_;
    const std::vector<CapturedCall>& calls_;
    const StreamShape shape_;

    std::mutex lock_;
    Lane devicesLane_;  // list, open and close
    std::vector<Device> devices_;
    std::map<std::size_t, std::size_t> deviceOfOpen_;  // captured open -> its device
    // handle -> the device it reaches now; from the start, a handle the capture used unopened
    std::map<DeviceHandle, std::size_t> handles_;
    bool diverged_ = false;
    std::string lastDivergence_;
};

}  // namespace orbentix::platform
