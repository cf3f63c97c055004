#pragma once
// A session's device calls in a file (docs/capture-format.md): what a capturing device system
// writes and a replaying one reads. Every number is written byte by byte, the lowest first.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_system.h"

namespace orbentix::platform {

inline constexpr char CaptureMagic[8] = {'O', 'R', 'B', 'X', 'C', 'A', 'P', '\n'};
inline constexpr uint16_t CaptureFormatVersion = 1;

enum class CaptureHost : uint8_t { Linux = 1, Windows = 2 };
enum class CapturedDevices : uint8_t { SimulatedCards = 1, CardDriver = 2 };

// The system this program runs on (one file per system).
CaptureHost ThisCaptureHost();

struct CaptureHeader {
    uint16_t formatVersion = CaptureFormatVersion;
    CaptureHost host = CaptureHost::Linux;
    CapturedDevices devices = CapturedDevices::SimulatedCards;
    uint64_t startedUtcMicros = 0;  // since 1970
    std::string program;            // e.g. "orbentix 1.0.0"
};

// One device call as the capture holds it.
struct CapturedCall {
    enum class Kind : uint8_t { List = 1, Open = 2, Close = 3, Control = 4, Read = 5 };
    Kind kind = Kind::Control;
    uint64_t micros = 0;       // since the capture began
    DeviceHandle handle = 0;   // Open: the answer; the others: the handle asked
    std::string text;          // List: the class GUID; Open: the path
    std::vector<std::string> paths;  // List: the answer
    uint32_t code = 0;         // Control
    uint32_t size = 0;         // Control: the output buffer's size; Read: the size asked
    std::vector<uint8_t> input;   // Control
    std::vector<uint8_t> sent;    // Control: an output buffer the driver reads (ControlSendsOutput)
    std::vector<uint8_t> output;  // Control: the bytes returned; Read: the bytes read
    uint32_t returned = 0;     // Control: bytes returned; Read: the count with its status bits
    bool ok = false;
    uint32_t error = 0;        // the last error after the call
};

struct Capture {
    CaptureHeader header;
    std::vector<CapturedCall> calls;
};

// A device-control code whose output buffer carries bytes to the device (the transfer type
// "in direct" of a Windows control code): the driver reads it and writes nothing back.
inline bool ControlSendsOutput(uint32_t code) { return (code & 3u) == 1u; }

// What the capture and its replay must know of a card's stream, given by the library (the
// driver interface lies above this folder): the control that asks the stream's status, where
// the byte count sits in its answer and in a read's count (the other bits are status bits),
// and the controls after which the stream buffer starts afresh.
struct StreamShape {
    uint32_t statusCode = 0;
    uint32_t statusCountMask = 0;
    uint32_t readCountMask = 0;
    std::vector<uint32_t> restartCodes;
};

// Writes a capture: the header at once, a record per call (one lock around each), the end
// record when it is destroyed. Buffered; a write that fails is told once and ends the capture.
class CaptureWriter {
public:
    // Makes the file afresh; nullptr and why (one sentence's end) when it cannot be written.
    static std::unique_ptr<CaptureWriter> Create(const std::filesystem::path& path, const CaptureHeader& header,
                                                 std::string& why);
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    void List(const std::string& classGuid, const std::vector<std::string>& paths);
    void Open(const std::string& path, DeviceHandle handle, uint32_t error);
    void Close(DeviceHandle handle, bool ok, uint32_t error);
    void Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, uint32_t outSize,
                 const void* sent, uint32_t sentSize, const void* out, uint32_t outBytes, uint32_t returned, bool ok,
                 uint32_t error);
    void Read(DeviceHandle handle, uint32_t size, const void* data, uint32_t dataBytes, uint32_t count, bool ok,
              uint32_t error);

private:
    CaptureWriter(std::FILE* file, std::filesystem::path path);
    // Under lock_: starts a record of this kind in record_, with its time.
    void Begin(uint8_t kind);
    // Under lock_: its length filled in, the record goes to the file.
    void Finish();

    std::mutex lock_;
    std::FILE* file_;
    const std::filesystem::path path_;
    std::vector<char> fileBuffer_;
    std::vector<uint8_t> record_;
    uint64_t records_ = 0;
    uint64_t lastMicros_ = 0;
    bool failed_ = false;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Reads a whole capture; nothing and why (one sentence's end: "it is cut short (...)") when it
// cannot be replayed.
std::optional<Capture> ReadCapture(const std::filesystem::path& path, std::string& why);

}  // namespace orbentix::platform
