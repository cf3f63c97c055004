/*
 * Answers device calls out of a capture instead of a device. The constructor sorts the captured
 * calls into one lane for list, open and close and, for each device, a lane of controls, a list of
 * status polls and one stream of bytes cut into pieces by the captured reads. Lanes are matched by
 * request, polls go by position, and reads take the stream's bytes onward. A restart control sets
 * the poll, piece and byte positions together. The five device calls hold lock_ from start to end,
 * and a request without an answer goes through Diverge and fails.
 */
#include "platform/replaying_device_system.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"

namespace orbentix::platform {

namespace {

using Kind = CapturedCall::Kind;

// Compares what was asked, never the time or the answer. A control leaves its handle out, because
// its lane belongs to one device already; a close compares it, because the devices' lane serves
// all handles.
bool SameRequest(const CapturedCall& a, const CapturedCall& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Kind::List:
        case Kind::Open: return a.text == b.text;
        case Kind::Close: return a.handle == b.handle;
        case Kind::Control: return a.code == b.code && a.input == b.input && a.size == b.size && a.sent == b.sent;
        case Kind::Read: return a.size == b.size;
    }
    return false;
}

// What the program asks, as a captured call would hold it.
CapturedCall Asked(Kind kind, DeviceHandle handle = 0) {
    CapturedCall call;
    call.kind = kind;
    call.handle = handle;
    return call;
}

std::string Hex(uint64_t value) {
    // Room for 0x, 16 digits and the ending zero, 19 characters at most.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// The first bytes in hex, and how many there are beyond them.
std::string HexBytes(const std::vector<uint8_t>& bytes) {
    constexpr std::size_t Shown = 16;
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < Shown; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += pair;
    }
    // The number is that of all bytes: 20 bytes show the first 16 and then "... (20 bytes)".
    if (bytes.size() > Shown) text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return text.empty() ? "nothing" : text;
}

// A request as the divergence names it.
std::string Describe(const CapturedCall& call) {
    switch (call.kind) {
        case Kind::List: return "the paths of " + call.text;
        case Kind::Open: return "to open " + call.text;
        case Kind::Close: return "to close handle " + Hex(static_cast<uint64_t>(call.handle));
        case Kind::Control: {
            std::string text = "control " + Hex(call.code) + " on handle " + Hex(static_cast<uint64_t>(call.handle)) +
                               " (in " + HexBytes(call.input);
            if (!call.sent.empty()) text += ", sending " + HexBytes(call.sent);
            return text + ", " + std::to_string(call.size) + (call.size == 1 ? " byte" : " bytes") + " out)";
        }
        case Kind::Read:
            return "a read of " + std::to_string(call.size) + " bytes on handle " +
                   Hex(static_cast<uint64_t>(call.handle));
    }
    return "?";
}

// Lowest byte first: 34 12 00 80 gives 0x80001234. The caller makes sure that there are four
// bytes.
uint32_t Word(const std::vector<uint8_t>& bytes) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= uint32_t{bytes[static_cast<std::size_t>(i)]} << (8 * i);
    return word;
}

}  // namespace

// Sorts the calls once, so that answering later only moves positions. The capture must not be
// null, as its calls are taken at once.
ReplayingDeviceSystem::ReplayingDeviceSystem(std::shared_ptr<const Capture> capture, StreamShape stream)
    : capture_(std::move(capture)), calls_(capture_->calls), shape_(std::move(stream)) {
    // Every call goes to the device its handle reached in the capture; a handle nobody opened
    // gets a device of its own.
    std::map<DeviceHandle, std::size_t> reached;
    // reached follows the handles through the capture, while handles_ holds what the program may
    // use now. A handle used with no open before it goes straight into handles_, since no replayed
    // open would put it there; the others enter it when Open answers.
    const auto deviceOf = [&](DeviceHandle handle) -> Device& {
        const auto [it, fresh] = reached.try_emplace(handle, devices_.size());
        if (fresh) {
            devices_.emplace_back();
            handles_[handle] = it->second;
        }
        return devices_[it->second];
    };
    for (std::size_t i = 0; i < calls_.size(); ++i) {
        const CapturedCall& call = calls_[i];
        switch (call.kind) {
            case Kind::List:
            case Kind::Close: devicesLane_.calls.push_back(i); break;
            case Kind::Open:
                devicesLane_.calls.push_back(i);
                if (call.ok) {
                    // A successful open gets a new device even when its handle was used before, as
                    // the system may give out a closed handle's value again. Handle 5 opened,
                    // closed and opened again makes two devices with separate streams.
                    reached[call.handle] = devices_.size();
                    deviceOfOpen_[i] = devices_.size();
                    devices_.emplace_back();
                }
                break;
            case Kind::Control: {
                Device& device = deviceOf(call.handle);
                // Status polls stay out of the controls' lane, so their number and their place
                // between other controls need not match. Each notes how many bytes the capture had
                // read before it.
                if (call.code == shape_.statusCode) {
                    device.polls.push_back({i, device.stream.size()});
                    break;
                }
                // A restart is an ordinary control in the lane and also a mark of how many polls,
                // pieces and bytes came before it, which are the positions where the next segment
                // begins. After 3 polls and 2 reads of 4096 bytes it notes 3, 2 and 8192.
                device.controls.calls.push_back(i);
                if (std::find(shape_.restartCodes.begin(), shape_.restartCodes.end(), call.code) != shape_.restartCodes.end())
                    device.restarts.push_back({i, device.polls.size(), device.pieces.size(), device.stream.size()});
                break;
            }
            case Kind::Read: {
                Device& device = deviceOf(call.handle);
                // The offset is taken before the bytes are appended, so it is where this read's
                // bytes begin. A read without bytes still gets a piece, to be answered in its
                // turn.
                device.pieces.push_back({i, device.stream.size(), static_cast<uint32_t>(call.output.size())});
                device.stream.insert(device.stream.end(), call.output.begin(), call.output.end());
                break;
            }
        }
    }
}

// ---- matching ------------------------------------------------------------------------------

std::optional<std::size_t> ReplayingDeviceSystem::Match(Lane& lane, const CapturedCall& asked) const {
    // Tries the next captured call first, then skips captured repeats, then goes back to the last
    // repeat. The lane moves only when one of these answers.
    const std::vector<std::size_t>& at = lane.calls;
    const std::size_t count = at.size(), next = lane.next;
    const auto same = [&](std::size_t a, std::size_t b) { return SameRequest(calls_[at[a]], calls_[at[b]]); };
    const auto asks = [&](std::size_t a) { return SameRequest(calls_[at[a]], asked); };
    const auto serve = [&](std::size_t a) {
        // After a step back this lets the rest of the group follow again. With A B captured and
        // both served, asking A once more serves A and leaves the lane at B.
        lane.next = a + 1;
        return at[a];
    };
    if (next < count && asks(next)) return serve(next);
    // A group is compared with the calls before the position, so it cannot be longer than what was
    // already passed.
    const std::size_t longest = std::min(next, LongestPoll);
    // The program polled less often than the capture: the captured repeats left are skipped.
    for (std::size_t group = 1; group <= longest; ++group) {
        // Tells whether the group of calls at this position equals the group right before it, in
        // the same order.
        const auto repeated = [&](std::size_t from) {
            if (from + group > count) return false;
            for (std::size_t k = 0; k < group; ++k)
                if (!same(from - group + k, from + k)) return false;
            return true;
        };
        // With A A A B captured and one A served, the position runs from 1 over the two A left to
        // 3, and B is served there.
        std::size_t after = next;
        while (repeated(after)) after += group;
        // Skipping counts only if the call behind the repeats is the one asked; otherwise a longer
        // group is tried from the same position.
        if (after != next && after < count && asks(after)) return serve(after);
    }
    // More often: the last repeat answers again.
    for (std::size_t group = 1; group <= longest; ++group)
        if (asks(next - group)) return serve(next - group);
    // The lane stays where it was, so a later request can still match there.
    return std::nullopt;
}

void ReplayingDeviceSystem::Diverge(const CapturedCall& asked, const Lane* lane, const std::string& held) {
    // Callers without a lane give their own words; otherwise the lane's next call is described.
    std::string holds = held;
    if (holds.empty())
        holds = lane != nullptr && lane->next < lane->calls.size() ? Describe(calls_[lane->calls[lane->next]])
                                                                   : "no further call there";
    const std::string line = "[REPLAY] the program asks " + Describe(asked) + " where the capture holds " + holds +
                             "; the call fails";
    // The user is told of the first divergence only. Later ones go to the debug output, and the
    // same line twice in a row is written once, so a polling loop does not flood it.
    if (!diverged_) {
        diverged_ = true;
        UserNotice(line);
    } else if (line != lastDivergence_) {
        DebugOutput(line);
    }
    lastDivergence_ = line;
    // Set last, so that nothing done while reporting can leave another error behind.
    SetLastError(error::GenFailure);
}

const CapturedCall* ReplayingDeviceSystem::Serve(Lane& lane, const CapturedCall& asked) {
    const auto call = Match(lane, asked);
    if (!call) {
        Diverge(asked, &lane);
        return nullptr;
    }
    // Points into the captured calls themselves, because Open and Control turn it back into an
    // index with IndexOf.
    return &calls_[*call];
}

ReplayingDeviceSystem::Device* ReplayingDeviceSystem::DeviceOf(DeviceHandle handle) {
    const auto it = handles_.find(handle);
    return it != handles_.end() ? &devices_[it->second] : nullptr;
}

// ---- list, open, close -----------------------------------------------------------------------

std::vector<std::string> ReplayingDeviceSystem::ListInterfacePaths(const std::string& classGuid) {
    std::lock_guard lock(lock_);
    CapturedCall asked = Asked(Kind::List);
    asked.text = classGuid;
    const CapturedCall* list = Serve(devicesLane_, asked);
    return list != nullptr ? list->paths : std::vector<std::string>{};
}

DeviceHandle ReplayingDeviceSystem::Open(const std::string& path) {
    std::lock_guard lock(lock_);
    CapturedCall asked = Asked(Kind::Open);
    asked.text = path;
    const CapturedCall* open = Serve(devicesLane_, asked);
    if (open == nullptr) return InvalidDeviceHandle;
    // Ties the handle to the device of this very open, so a value opened a second time leads to
    // the second device and its stream.
    if (open->ok) handles_[open->handle] = deviceOfOpen_.at(IndexOf(open));
    SetLastError(open->error);
    return open->handle;
}

bool ReplayingDeviceSystem::Close(DeviceHandle handle) {
    std::lock_guard lock(lock_);
    const CapturedCall* close = Serve(devicesLane_, Asked(Kind::Close, handle));
    if (close == nullptr) return false;
    SetLastError(close->error);
    return close->ok;
}

// ---- controls ----------------------------------------------------------------------------------

bool ReplayingDeviceSystem::AnswerControl(const CapturedCall& call, void* out, uint32_t outSize,
                                          uint32_t* bytesReturned) const {
    // The smaller of the two sizes is copied; the rest of a larger buffer is left as it was.
    if (out != nullptr)
        std::memcpy(out, call.output.data(), std::min<std::size_t>(outSize, call.output.size()));
    if (bytesReturned != nullptr) *bytesReturned = call.returned;
    SetLastError(call.error);
    return call.ok;
}

// The ends are exclusive. With two restarts there are segments 0, 1 and 2: the first two end at
// restarts 0 and 1, the last at the totals of the device.
ReplayingDeviceSystem::Restart ReplayingDeviceSystem::SegmentEnd(const Device& device) const {
    if (device.segment < device.restarts.size()) return device.restarts[device.segment];
    return {calls_.size(), device.polls.size(), device.pieces.size(), device.stream.size()};
}

bool ReplayingDeviceSystem::AnswerStatus(Device& device, const CapturedCall& asked, void* out, uint32_t outSize,
                                         uint32_t* bytesReturned) {
    // Polls are answered in capture order within the stream's segment, the last again beyond it.
    const Restart end = SegmentEnd(device);
    // Once the segment's polls are used up, lastPoll keeps pointing at the last one answered. It
    // is empty only if the segment has given no poll yet.
    if (device.poll < end.poll) device.lastPoll = device.poll++;
    if (!device.lastPoll) {
        Diverge(asked, nullptr, "no status poll of the stream there");
        return false;
    }
    const Poll& poll = device.polls[*device.lastPoll];
    const CapturedCall& call = calls_[poll.call];
    // A failed poll, or an answer too short for a status word, is given back as captured.
    if (!call.ok || call.output.size() < 4) return AnswerControl(call, out, outSize, bytesReturned);
    // The count says what the card had made by then, less what this replay has read of it:
    // a replay that read less at one poll takes the rest at the next.
    const uint32_t word = Word(call.output);
    // With 4096 bytes read before the poll and a count of 1024 the device had made 5120; a replay
    // that has read 3072 is told 2048. The segment's end is the limit, as the capture holds no
    // bytes beyond it. The count is used unshifted, so its mask must start at bit 0.
    const uint64_t made = std::min(poll.readBefore + (word & shape_.statusCountMask), end.offset);
    // A replay ahead of the capture sees 0 instead of a wrapped difference, and the mask's limit
    // keeps a large count out of the status bits.
    const uint64_t waiting = std::min<uint64_t>(made > device.at ? made - device.at : 0, shape_.statusCountMask);
    const uint32_t answer = (word & ~shape_.statusCountMask) | static_cast<uint32_t>(waiting);
    // Copies the whole captured answer first; the corrected word then goes over its first four
    // bytes, so the order matters.
    const bool ok = AnswerControl(call, out, outSize, bytesReturned);
    const uint8_t bytes[4] = {static_cast<uint8_t>(answer), static_cast<uint8_t>(answer >> 8),
                              static_cast<uint8_t>(answer >> 16), static_cast<uint8_t>(answer >> 24)};
    if (out != nullptr) std::memcpy(out, bytes, std::min<std::size_t>(outSize, sizeof bytes));
    return ok;
}

bool ReplayingDeviceSystem::Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                                    uint32_t outSize, uint32_t* bytesReturned) {
    std::lock_guard lock(lock_);
    CapturedCall asked = Asked(Kind::Control, handle);
    asked.code = code;
    asked.size = outSize;
    if (in != nullptr) asked.input.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inSize);
    // For these codes the output buffer is part of the request, so its bytes must match the
    // capture too.
    if (out != nullptr && ControlSendsOutput(code))
        asked.sent.assign(static_cast<const uint8_t*>(out), static_cast<const uint8_t*>(out) + outSize);
    Device* device = DeviceOf(handle);
    if (device == nullptr) {
        Diverge(asked, nullptr, "no device open with that handle");
        return false;
    }
    // Answered past the lane: neither the input nor the buffer's size is compared with the
    // capture.
    if (code == shape_.statusCode) return AnswerStatus(*device, asked, out, outSize, bytesReturned);
    const CapturedCall* call = Serve(device->controls, asked);
    if (call == nullptr) return false;
    // The stream starts afresh here, as it did in the capture.
    for (std::size_t r = 0; r < device->restarts.size(); ++r) {
        const Restart& restart = device->restarts[r];
        if (restart.call != IndexOf(call)) continue;
        // The positions are set, not counted on, because a repeated request may be answered by an
        // earlier restart and then lead back to its segment.
        device->segment = r + 1;
        device->poll = restart.poll;
        // Otherwise a segment without polls would answer with one from the segment before.
        device->lastPoll.reset();
        device->piece = restart.piece;
        device->at = restart.offset;
    }
    // A buffer the driver only reads must come back unchanged, so it is not handed on for writing.
    return AnswerControl(*call, ControlSendsOutput(code) ? nullptr : out, outSize, bytesReturned);
}

// ---- the stream ----------------------------------------------------------------------------------

bool ReplayingDeviceSystem::Read(DeviceHandle handle, void* buffer, uint32_t size, uint32_t* bytesRead) {
    std::lock_guard lock(lock_);
    CapturedCall asked = Asked(Kind::Read, handle);
    asked.size = size;
    Device* device = DeviceOf(handle);
    if (device == nullptr) {
        Diverge(asked, nullptr, "no device open with that handle");
        return false;
    }
    const Restart end = SegmentEnd(*device);
    const auto& pieces = device->pieces;
    // A read that delivered nothing (a failure among them) is answered where it stood.
    if (device->piece < end.piece && pieces[device->piece].bytes == 0) {
        // The piece is used up here, so the next read goes on behind it.
        const CapturedCall& call = calls_[pieces[device->piece++].call];
        if (bytesRead != nullptr) *bytesRead = call.returned;
        SetLastError(call.error);
        return call.ok;
    }
    // The others are one stream of bytes: a read takes them across captured reads of the same
    // status bits, never beyond the segment.
    uint32_t got = 0;
    const CapturedCall* first = nullptr;
    // A read of 6000 bytes over two pieces of 4096 takes 4096 and then 1904; the next read goes on
    // inside the second piece.
    while (got < size && device->piece < end.piece) {
        const Piece& piece = pieces[device->piece];
        const CapturedCall& call = calls_[piece.call];
        // The bytes before an empty piece are handed out first; the next read then answers the
        // empty one with its own result.
        if (piece.bytes == 0) break;
        if (first == nullptr) first = &call;
        // One answer carries one set of status bits, so bytes that came with others wait for the
        // next read.
        if ((call.returned & ~shape_.readCountMask) != (first->returned & ~shape_.readCountMask)) break;
        // The second value is what is left of this piece, as device->at always lies within it
        // here.
        const auto take = static_cast<uint32_t>(std::min<uint64_t>(size - got, piece.offset + piece.bytes - device->at));
        if (buffer != nullptr) std::memcpy(static_cast<uint8_t*>(buffer) + got, &device->stream[device->at], take);
        got += take;
        device->at += take;
        // Moves on only when the piece is used up, which keeps the piece and the byte position in
        // step.
        if (device->at == piece.offset + piece.bytes) ++device->piece;
    }
    if (first == nullptr) {
        Diverge(asked, nullptr, "no more of the stream there");
        return false;
    }
    // The status bits come from the first captured read used, the count from the bytes taken now,
    // which may be more or fewer than that read had.
    if (bytesRead != nullptr) *bytesRead = (first->returned & ~shape_.readCountMask) | got;
    SetLastError(first->error);
    return true;
}

}  // namespace orbentix::platform
