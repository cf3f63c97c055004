#pragma once
// The kernel driver's interface as both sides speak it: the device-interface class of the
// card's USB devices, the device-control codes, the pipes, the transfer-lock words and the
// status bits of the stream.

#include <cstdint>

namespace orbentix::protocol {

// Device-interface class of the card's USB devices.
inline constexpr const char* CardInterfaceGuid = "{36FC9E60-C465-11CF-8056-444553540000}";

namespace request {
inline constexpr uint32_t DriverVersion = 0x222074;     // out: major, minor, build (16 bit each)
inline constexpr uint32_t DeviceDescriptor = 0x222E00;  // out: 4 bytes, kept, not interpreted
inline constexpr uint32_t DeviceOption = 0x222258;      // in: selector; out: 4 bytes
inline constexpr uint32_t BulkWrite = 0x222051;         // in: pipe; out buffer: bytes to send
inline constexpr uint32_t BulkRead = 0x22204E;          // in: pipe; out: bytes received
inline constexpr uint32_t AbortPipe = 0x22203D;         // in: pipe
inline constexpr uint32_t ResetPipe = 0x222035;         // in: pipe
inline constexpr uint32_t TransferLock = 0x222130;      // in: begin/end; out: the driver's answer
inline constexpr uint32_t StreamBufferInit = 0x2220C8;  // in: buffer size in bytes
inline constexpr uint32_t StreamBufferDeinit = 0x2220CC;
inline constexpr uint32_t StreamBufferReset = 0x22211C;
inline constexpr uint32_t StreamOption = 0x2220F0;      // in: value
inline constexpr uint32_t StreamFrameSize = 0x222120;   // in: frame size
inline constexpr uint32_t StreamStart = 0x2220F4;
inline constexpr uint32_t StreamStop = 0x2220F8;
inline constexpr uint32_t StreamBlockSize = 0x222106;   // in: block size
inline constexpr uint32_t StreamStatus = 0x2220E8;      // out: status word
inline constexpr uint32_t StreamDropCount = 0x2220EC;   // out: 64-bit count of the bytes the stream
                                                        // buffer had no room for since it was set up
inline constexpr uint32_t StreamSentCount = 0x2220E4;   // out: 64-bit count of the bytes the card sent
                                                        // since then, stored or not
}  // namespace request

// The transfer lock's input word, and what the driver answers a begin it refuses.
inline constexpr uint32_t TransferLockBegin = 0x80000000u;
inline constexpr uint32_t TransferLockEnd = 0x40000000u;
inline constexpr int32_t TransferLockRefused = 1;

namespace pipe {
inline constexpr uint32_t Command = 0;
inline constexpr uint32_t Reply = 1;
inline constexpr uint32_t Stream = 3;
}  // namespace pipe

// Stream status word and ReadFile count: bit 31 set and bit 30 clear when valid; the byte
// count in the low bits.
inline constexpr uint32_t StreamValidBit = 0x80000000u;
inline constexpr uint32_t StreamInvalidBit = 0x40000000u;
// Where the byte count sits: the status word's low 30 bits, the read count's low 28.
inline constexpr uint32_t StreamStatusCountMask = 0x3FFFFFFFu;
inline constexpr uint32_t StreamReadCountMask = 0x0FFFFFFFu;

}  // namespace orbentix::protocol
