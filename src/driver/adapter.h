#pragma once
// The driver connection of one card slot: device search, open count, versions.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/device_system.h"
#include "types/level1_types.h"

namespace orbentix::driver {

using platform::DeviceHandle;

// The handle value that means "no device".
inline constexpr DeviceHandle NoHandle = 6;
inline constexpr int32_t SlotCount = ORBENTIX_SLOT_COUNT;
inline constexpr std::size_t MaxDevicePath = 263;
inline constexpr std::size_t SerialTextLength = 20;

// Kind of candidate a device path stands for.
inline constexpr int NotCandidate = 0;
inline constexpr int CandidateCard = 3;
inline constexpr int CandidateBareChip = 100;

class TAdapter {
public:
    TAdapter();
    virtual ~TAdapter() = default;
    TAdapter(const TAdapter&) = delete;
    TAdapter& operator=(const TAdapter&) = delete;

    virtual void ResetFields() = 0;

    // Device enumeration and I/O binding; none when no device system is available.
    std::shared_ptr<platform::DeviceSystem> Devices;
    // Held for a whole command exchange (write and reply).
    std::mutex ExchangeLock;
    std::string DevicePath;
    std::atomic<DeviceHandle> Handle{NoHandle};
    std::atomic<int32_t> OpenCount{0};
    int32_t SlotIndex = 0;
    std::string InterfaceGuid;

    // Serialises closing, which the GUI thread and the stream thread may both start.
    std::mutex CloseLock;
};

class TUSBAdapter final : public TAdapter {
public:
    TUSBAdapter();
    ~TUSBAdapter() override;
    void ResetFields() override;

    std::atomic<bool> HighSpeedFlag{false};
    std::array<char, SerialTextLength + 1> SerialText{};
    std::atomic<uint32_t> DriverVersion{0};
    std::atomic<uint32_t> FirmwareVersion{0};
    std::atomic<int32_t> ProtocolNumber{0};
    std::atomic<uint32_t> FpgaOptionFlags{0};
    std::atomic<bool> CardInfoRead{false};
};

int MatchDevicePath(const std::string& path);

DeviceHandle FindDevice(TUSBAdapter& adapter, int32_t wantedIndex);
int32_t OpenAdapter(TUSBAdapter& adapter, int32_t slot);
int32_t CloseAdapter(TUSBAdapter& adapter);
bool IsAdapterOpen(const TAdapter& adapter);
void QueryProtocol(TUSBAdapter& adapter);
// Releases the handle and resets the fields, whatever the open count (a dead device).
void CloseAdapterNow(TUSBAdapter& adapter);

// One adapter per slot, created on first use and kept.
TUSBAdapter* AdapterAt(int32_t slot);
TUSBAdapter& EnsureAdapter(int32_t slot);
// Closes and drops every adapter: a fresh start, as at program start (tests, backend switch).
void ClearAdapterTable();

}  // namespace orbentix::driver
