#pragma once
// The simulated kernel driver: lists the plugged-in devices with Windows-style interface paths,
// opens them by path (a card also answers on its "\\.\TARNLO-N" name, N counting the cards in
// plug order), serves every device-control request and stream read the host makes, and keeps a
// transcript of them. Tests inject faults here.

#include <cstdint>
#include <atomic>
#include <deque>
#include <thread>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_system.h"
#include "sim/byte_ring.h"
#include "sim/sim_card.h"
#include "sim/sim_faults.h"

namespace orbentix::sim {

enum class DeviceKind { Card, BareChip, BareChipOld, OtherModel, PciCard };

struct TranscriptEntry {
    enum class Kind { Open, Close, Control, Read };
    Kind kind = Kind::Control;
    int device = -1;              // index in plug order; -1 when the path named no device
    std::string path;             // Open only
    uint32_t code = 0;            // Control only
    std::vector<uint8_t> input;   // the input buffer
    std::vector<uint8_t> output;  // bytes sent (bulk write) or handed back
    uint32_t returned = 0;        // bytes returned, or the Read count with its status bits
    bool ok = false;
    uint32_t error = 0;
};

class SimDriver final : public platform::DeviceSystem {
public:
    SimDriver() = default;
    ~SimDriver() override;
    // One card per front-end type, in order; with an image directory the cards keep their
    // EEPROM there between runs.
    static std::shared_ptr<SimDriver> WithCards(const std::vector<int>& frontendTypes,
                                                const std::filesystem::path& imageDirectory = {});

    // Where WithCards keeps the cards' EEPROM images (empty: nowhere).
    const std::filesystem::path& ImageDirectory() const { return imageDirectory_; }
    // Faults from outside (sim/sim_faults.h) on the cards, numbered in plug order as their
    // "\\.\TARNLO-N" names are: the wiring's go to the card, the stream buffer's and the pull
    // stay here. Made before the host's first request; a card not listed is left alone.
    void ApplyFaults(const std::vector<SimFault>& faults);

    // The cards with this serial (every card for nothing) back to their factory EEPROM, and with
    // them the image files of that serial in the image directory whose cards are not here
    // (sim/eeprom_file.h: ResetEepromImageFile). `cards` counts the cards reset, a card and its
    // file once; `failed` tells that a file could not be written (a notice says why).
    struct FactoryReset {
        int cards = 0;
        bool failed = false;
    };
    FactoryReset ResetToFactory(const std::optional<std::string>& serial);

    // Plugging returns the device's index.
    int PlugCard(const SimCardProfile& profile, const std::filesystem::path& imageFile = {});
    int PlugDevice(DeviceKind kind);
    int DeviceCount() const;
    SimCard& Card(int device);
    // The card behind an open handle; nullptr when the handle is not open or its device is no
    // card.
    std::shared_ptr<SimCard> CardOfHandle(platform::DeviceHandle handle) const;

    // The device opens only on its "\\.\TARNLO-N" name.
    void RefuseInterfacePath(int device);
    // Gone: it leaves the device list and every later request on it fails with `error`.
    void Unplug(int device, uint32_t error = platform::error::DeviceNotConnected);
    // Unplugs the device when the `count`-th command frame that begins with `frameCode` (from
    // now on) arrives; that frame already fails: a card pulled in the middle of what the host
    // is doing.
    void UnplugAtCommand(int device, uint8_t frameCode, int count,
                         uint32_t error = platform::error::DeviceNotConnected);
    // Plugged in again: it is listed and opens again; handles of before stay dead. A pull still
    // due (UnplugAtCommand, a request count of ApplyFaults) is forgotten.
    void Replug(int device);
    // Requests with this code (on any device, or only on `device`) fail with `error`;
    // `times` < 0 means always.
    void FailRequest(uint32_t code, uint32_t error, int times = 1, int device = -1);
    // Each bulk transfer on the command and reply pipes takes this long (a USB round trip is
    // two of them).
    void SetTransferLatencyMicros(uint32_t micros);
    // What the transfer lock request answers when asked to begin (0 grants, 1 refuses).
    void SetTransferLockAnswer(int32_t answer);

    // The kernel-side stream buffer, as tests drive it before cards stream on their own: bytes
    // appended here wait for the host's status requests and reads. What does not fit the size
    // the host asked for is dropped and counted.
    void FeedStream(int device, const std::vector<uint8_t>& bytes);
    std::size_t StreamBytesWaiting(int device) const;
    uint64_t StreamBytesDropped(int device) const;
    // The next `times` status requests answer `word`; the next `times` reads deliver nothing and
    // report `count` as their count word.
    void ForceStreamStatus(int device, uint32_t word, int times = 1);
    void ForceReadCount(int device, uint32_t count, int times = 1);
    // Stream reads fail through FailRequest with this code.
    static constexpr uint32_t ReadFileRequest = 0xFFFF0001;
    bool StreamRunning(int device) const;
    // Where the cards' frames are moved into the stream buffers: by default when the host asks
    // for the status or reads (deterministic under a manual clock); in the background, a thread
    // of the driver does it every millisecond as a host controller would, so the host's
    // measurement thread carries only its own work.
    void SetBackgroundStreaming(bool on);
    // The background thread (after SetBackgroundStreaming(true)), for measuring its CPU time.
    std::thread::native_handle_type PumpThread() { return pump_.native_handle(); }

    std::vector<TranscriptEntry> Transcript() const;
    void ClearTranscript();
    // The frames sent on the command pipe, in order (all devices, or one).
    std::vector<std::vector<uint8_t>> CommandFrames(int device = -1) const;
    int OpenHandles(int device) const;

    // DeviceSystem
    std::vector<std::string> ListInterfacePaths(const std::string& classGuid) override;
    platform::DeviceHandle Open(const std::string& path) override;
    bool Close(platform::DeviceHandle handle) override;
    bool Control(platform::DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize,
                 void* out, uint32_t outSize, uint32_t* bytesReturned) override;
    bool Read(platform::DeviceHandle handle, void* buffer, uint32_t size,
              uint32_t* bytesRead) override;

    static constexpr std::size_t TranscriptCapacity = 1 << 16;
    // The stream buffer of a device the host never sized.
    static constexpr std::size_t DefaultStreamBuffer = 16u << 20;
    // The largest stream buffer the driver allocates (what the host asks at most); it refuses a
    // larger request as an invalid parameter (the card stays open) and keeps its buffer.
    static constexpr uint32_t MaxStreamBuffer = 256u << 20;

private:
    struct StreamEndpoint {
        uint32_t bufferSize = 0;  // 0: not set up (then the buffer takes what it is fed)
        uint32_t blockSize = 0;
        uint32_t frameSize = 0;
        uint32_t option = 0;
        bool running = false;
        ByteRing ring;  // sized by the host's buffer request; by default when fed before that
        uint64_t dropped = 0;
        uint64_t sent = 0;  // bytes the card sent since the buffer was set up, stored or dropped
        uint32_t loseEvery = 0;  // a faulty buffer loses every N-th frame
        uint32_t forcedStatus = 0;
        int forcedStatusTimes = 0;
        uint32_t forcedCount = 0;
        int forcedCountTimes = 0;
    };
    struct Device {
        DeviceKind kind = DeviceKind::Card;
        std::string path;
        int tarnloIndex = -1;
        std::shared_ptr<SimCard> card;
        bool refusesPath = false;
        bool plugged = true;
        uint32_t unplugError = 0;
        // UnplugAtCommand: frames of that code until the pull (none when 0), and the error.
        uint8_t unplugFrameCode = 0;
        int unplugAfterFrames = 0;
        uint32_t pendingUnplugError = 0;
        // A fault from outside: requests until the one that pulls the card (none when 0).
        uint32_t requestsUntilPull = 0;
        bool transferLockHeld = false;
        StreamEndpoint stream;
    };
    struct FaultRule {
        uint32_t code;
        uint32_t error;
        int remaining;
        int device;
    };

    int AddDevice(Device device);
    // The card's frames due by now go into the device's stream buffer.
    void PumpStream(Device& device);
    // Serves one request on a plugged, fault-free device; the error when it fails.
    uint32_t Serve(Device& device, uint32_t code, const void* in, uint32_t inSize, void* out,
                   uint32_t outSize, uint32_t* returned, bool& commandTransfer);
    bool TakeFault(uint32_t code, int device, uint32_t& error);
    // Counts a request of the host's on the device: true when it is the one that pulls it.
    static bool PulledByRequest(Device& device);
    void Record(TranscriptEntry entry);
    bool Fail(TranscriptEntry entry, uint32_t error);

    void BackgroundPump();

    mutable std::mutex lock_;
    std::vector<Device> devices_;
    bool background_ = false;  // under lock_
    std::atomic<bool> pumpStop_{false};
    std::thread pump_;
    std::filesystem::path imageDirectory_;  // set before the driver is shared
    std::map<platform::DeviceHandle, int> handles_;
    platform::DeviceHandle nextHandle_ = 0x100;
    std::vector<FaultRule> faults_;
    uint32_t latencyMicros_ = 0;
    int32_t lockAnswer_ = 0;
    std::deque<TranscriptEntry> transcript_;
};

}  // namespace orbentix::sim
