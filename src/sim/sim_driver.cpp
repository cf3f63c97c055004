#include "sim/sim_driver.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/clock.h"
#include "sim/eeprom_file.h"

namespace orbentix::sim {

namespace err = platform::error;

namespace {

// The driver's request codes, as its interface document lists them.
namespace code {
constexpr uint32_t DriverVersion = 0x222074;
constexpr uint32_t DeviceDescriptor = 0x222E00;
constexpr uint32_t DeviceOption = 0x222258;
constexpr uint32_t BulkWrite = 0x222051;
constexpr uint32_t BulkRead = 0x22204E;
constexpr uint32_t AbortPipe = 0x22203D;
constexpr uint32_t ResetPipe = 0x222035;
constexpr uint32_t TransferLock = 0x222130;
constexpr uint32_t StreamBufferInit = 0x2220C8;
constexpr uint32_t StreamBufferDeinit = 0x2220CC;
constexpr uint32_t StreamBufferReset = 0x22211C;
constexpr uint32_t StreamOption = 0x2220F0;
constexpr uint32_t StreamFrameSize = 0x222120;
constexpr uint32_t StreamStart = 0x2220F4;
constexpr uint32_t StreamStop = 0x2220F8;
constexpr uint32_t StreamBlockSize = 0x222106;
constexpr uint32_t StreamStatus = 0x2220E8;
}  // namespace code

constexpr uint16_t DriverMajor = 2, DriverMinor = 4, DriverBuild = 17;
constexpr uint32_t StreamValid = 0x80000000u;

std::string PathFor(DeviceKind kind, int index) {
    const std::string instance = "#" + std::to_string(index + 1) + "&2c1f0a&0&1#";
    const std::string guid = "{36fc9e60-c465-11cf-8056-444553540000}";
    switch (kind) {
        case DeviceKind::Card: return "\\\\?\\usb#vid_6e2b&pid_3c47" + instance + guid;
        case DeviceKind::BareChip: return "\\\\?\\usb#vid_04b4&pid_8613" + instance + guid;
        case DeviceKind::BareChipOld: return "\\\\?\\usb#vid_0547&pid_2131" + instance + guid;
        case DeviceKind::OtherModel: return "\\\\?\\usb#vid_6e2b&pid_3c46" + instance + guid;
        case DeviceKind::PciCard: return "\\\\?\\pci#ven_6e2b&dev_3c47" + instance + guid;
    }
    return {};
}

bool SameText(std::string a, std::string b) {
    auto lower = [](std::string& s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    };
    lower(a);
    lower(b);
    return a == b;
}

bool ReadWord(const void* in, uint32_t inSize, uint32_t& value) {
    if (in == nullptr || inSize < 4) return false;
    std::memcpy(&value, in, 4);
    return true;
}

bool PutWord(void* out, uint32_t outSize, uint32_t value, uint32_t* returned) {
    if (out == nullptr || outSize < 4) return false;
    std::memcpy(out, &value, 4);
    *returned = 4;
    return true;
}

std::vector<uint8_t> Bytes(const void* data, uint32_t size) {
    if (data == nullptr) return {};
    const auto* p = static_cast<const uint8_t*>(data);
    return {p, p + size};
}

}  // namespace

std::shared_ptr<SimDriver> SimDriver::WithCards(const std::vector<int>& frontendTypes,
                                                const std::filesystem::path& imageDirectory) {
    auto driver = std::make_shared<SimDriver>();
    std::map<int, int> copies;  // cards of the same type get serial numbers of their own
    for (int type : frontendTypes) {
        const SimCardProfile profile = FactoryProfile(type, copies[type]++);
        driver->PlugCard(profile, imageDirectory.empty() ? std::filesystem::path{}
                                                         : EepromImageFile(imageDirectory, profile.serial));
    }
    return driver;
}

int SimDriver::AddDevice(Device device) {
    std::lock_guard lock(lock_);
    const int index = static_cast<int>(devices_.size());
    device.path = PathFor(device.kind, index);
    if (device.kind == DeviceKind::Card) {
        device.tarnloIndex = static_cast<int>(std::count_if(
            devices_.begin(), devices_.end(), [](const Device& d) { return d.kind == DeviceKind::Card; }));
    }
    devices_.push_back(std::move(device));
    return index;
}

int SimDriver::PlugCard(const SimCardProfile& profile, const std::filesystem::path& imageFile) {
    Device device;
    device.kind = DeviceKind::Card;
    device.card = std::make_shared<SimCard>(profile, imageFile);
    return AddDevice(std::move(device));
}

int SimDriver::PlugDevice(DeviceKind kind) {
    if (kind == DeviceKind::Card) return PlugCard(FactoryProfile(0));
    Device device;
    device.kind = kind;
    return AddDevice(std::move(device));
}

int SimDriver::DeviceCount() const {
    std::lock_guard lock(lock_);
    return static_cast<int>(devices_.size());
}

SimCard& SimDriver::Card(int device) {
    std::lock_guard lock(lock_);
    auto& card = devices_.at(static_cast<std::size_t>(device)).card;
    if (!card) throw std::invalid_argument("device is not a card");
    return *card;
}

void SimDriver::RefuseInterfacePath(int device) {
    std::lock_guard lock(lock_);
    devices_.at(static_cast<std::size_t>(device)).refusesPath = true;
}

void SimDriver::Unplug(int device, uint32_t error) {
    std::lock_guard lock(lock_);
    auto& d = devices_.at(static_cast<std::size_t>(device));
    d.plugged = false;
    d.unplugError = error;
}

void SimDriver::FailRequest(uint32_t requestCode, uint32_t error, int times, int device) {
    std::lock_guard lock(lock_);
    faults_.push_back({requestCode, error, times, device});
}

void SimDriver::SetTransferLatencyMicros(uint32_t micros) {
    std::lock_guard lock(lock_);
    latencyMicros_ = micros;
}

void SimDriver::SetTransferLockAnswer(int32_t answer) {
    std::lock_guard lock(lock_);
    lockAnswer_ = answer;
}

void SimDriver::FeedStream(int device, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(lock_);
    StreamEndpoint& stream = devices_.at(static_cast<std::size_t>(device)).stream;
    if (stream.ring.Capacity() == 0) stream.ring.Resize(DefaultStreamBuffer);
    stream.dropped += bytes.size() - stream.ring.Write(bytes.data(), bytes.size());
}

std::size_t SimDriver::StreamBytesWaiting(int device) const {
    std::lock_guard lock(lock_);
    return devices_.at(static_cast<std::size_t>(device)).stream.ring.Size();
}

SimDriver::~SimDriver() {
    pumpStop_ = true;
    if (pump_.joinable()) pump_.join();
}

void SimDriver::SetBackgroundStreaming(bool on) {
    {
        std::lock_guard lock(lock_);
        background_ = on;
    }
    if (on && !pump_.joinable()) pump_ = std::thread([this] { BackgroundPump(); });
}

void SimDriver::BackgroundPump() {
    while (!pumpStop_) {
        {
            std::lock_guard lock(lock_);
            if (background_)
                for (Device& device : devices_)
                    if (device.plugged && device.card) PumpStream(device);
        }
        platform::SleepMs(1);
    }
}

void SimDriver::PumpStream(Device& device) {
    if (!device.card) return;
    static ByteRing closed;  // an endpoint that is not running takes nothing
    const double now = static_cast<double>(platform::QueryPerformanceCounter()) /
                       static_cast<double>(platform::QueryPerformanceFrequency());
    device.card->ProduceStream(now, device.stream.running ? device.stream.ring : closed, device.stream.dropped);
}

uint64_t SimDriver::StreamBytesDropped(int device) const {
    std::lock_guard lock(lock_);
    return devices_.at(static_cast<std::size_t>(device)).stream.dropped;
}

void SimDriver::ForceStreamStatus(int device, uint32_t word, int times) {
    std::lock_guard lock(lock_);
    StreamEndpoint& stream = devices_.at(static_cast<std::size_t>(device)).stream;
    stream.forcedStatus = word;
    stream.forcedStatusTimes = times;
}

void SimDriver::ForceReadCount(int device, uint32_t count, int times) {
    std::lock_guard lock(lock_);
    StreamEndpoint& stream = devices_.at(static_cast<std::size_t>(device)).stream;
    stream.forcedCount = count;
    stream.forcedCountTimes = times;
}

bool SimDriver::StreamRunning(int device) const {
    std::lock_guard lock(lock_);
    return devices_.at(static_cast<std::size_t>(device)).stream.running;
}

std::vector<TranscriptEntry> SimDriver::Transcript() const {
    std::lock_guard lock(lock_);
    return {transcript_.begin(), transcript_.end()};
}

void SimDriver::ClearTranscript() {
    std::lock_guard lock(lock_);
    transcript_.clear();
}

std::vector<std::vector<uint8_t>> SimDriver::CommandFrames(int device) const {
    std::lock_guard lock(lock_);
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& e : transcript_) {
        if (e.kind != TranscriptEntry::Kind::Control || e.code != code::BulkWrite || !e.ok) continue;
        if (device >= 0 && e.device != device) continue;
        uint32_t pipe = 0;
        if (ReadWord(e.input.data(), static_cast<uint32_t>(e.input.size()), pipe) && pipe == 0)
            frames.push_back(e.output);
    }
    return frames;
}

int SimDriver::OpenHandles(int device) const {
    std::lock_guard lock(lock_);
    return static_cast<int>(std::count_if(handles_.begin(), handles_.end(),
                                          [&](const auto& h) { return h.second == device; }));
}

void SimDriver::Record(TranscriptEntry entry) {
    if (transcript_.size() == TranscriptCapacity) transcript_.pop_front();
    transcript_.push_back(std::move(entry));
}

bool SimDriver::Fail(TranscriptEntry entry, uint32_t error) {
    entry.ok = false;
    entry.error = error;
    Record(std::move(entry));
    platform::SetLastError(error);
    return false;
}

bool SimDriver::TakeFault(uint32_t requestCode, int device, uint32_t& error) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->code != requestCode || (it->device >= 0 && it->device != device)) continue;
        error = it->error;
        if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
        return true;
    }
    return false;
}

std::vector<std::string> SimDriver::ListInterfacePaths(const std::string& classGuid) {
    std::lock_guard lock(lock_);
    std::vector<std::string> paths;
    if (!SameText(classGuid, UsbDeviceClass)) return paths;
    for (const auto& d : devices_)
        if (d.plugged) paths.push_back(d.path);
    return paths;
}

platform::DeviceHandle SimDriver::Open(const std::string& path) {
    std::lock_guard lock(lock_);
    TranscriptEntry entry;
    entry.kind = TranscriptEntry::Kind::Open;
    entry.path = path;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const Device& d = devices_[i];
        const bool byPath = SameText(path, d.path);
        const bool byName =
            d.tarnloIndex >= 0 && path == "\\\\.\\TARNLO-" + std::to_string(d.tarnloIndex);
        if (!byPath && !byName) continue;
        entry.device = static_cast<int>(i);
        if (!d.plugged) break;
        if (byPath && d.refusesPath) {
            Fail(std::move(entry), err::AccessDenied);
            return platform::InvalidDeviceHandle;
        }
        const platform::DeviceHandle handle = nextHandle_;
        nextHandle_ += 4;
        handles_[handle] = static_cast<int>(i);
        entry.ok = true;
        entry.returned = static_cast<uint32_t>(handle);
        Record(std::move(entry));
        return handle;
    }
    Fail(std::move(entry), err::FileNotFound);
    return platform::InvalidDeviceHandle;
}

bool SimDriver::Close(platform::DeviceHandle handle) {
    std::lock_guard lock(lock_);
    TranscriptEntry entry;
    entry.kind = TranscriptEntry::Kind::Close;
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return Fail(std::move(entry), err::InvalidHandle);
    entry.device = it->second;
    handles_.erase(it);
    entry.ok = true;
    Record(std::move(entry));
    return true;
}

bool SimDriver::Control(platform::DeviceHandle handle, uint32_t requestCode, const void* in,
                        uint32_t inSize, void* out, uint32_t outSize, uint32_t* bytesReturned) {
    uint32_t latency = 0;
    bool ok = false;
    {
        std::lock_guard lock(lock_);
        TranscriptEntry entry;
        entry.code = requestCode;
        entry.input = Bytes(in, inSize);
        uint32_t returned = 0;
        if (bytesReturned != nullptr) *bytesReturned = 0;
        const auto it = handles_.find(handle);
        if (it == handles_.end()) return Fail(std::move(entry), err::InvalidHandle);
        entry.device = it->second;
        Device& device = devices_[static_cast<std::size_t>(it->second)];
        if (requestCode == code::BulkWrite) entry.output = Bytes(out, outSize);
        if (!device.plugged) return Fail(std::move(entry), device.unplugError);
        uint32_t error = 0;
        if (TakeFault(requestCode, entry.device, error)) return Fail(std::move(entry), error);
        bool commandTransfer = false;
        error = Serve(device, requestCode, in, inSize, out, outSize, &returned, commandTransfer);
        if (error != 0) return Fail(std::move(entry), error);
        if (requestCode != code::BulkWrite) entry.output = Bytes(out, returned);
        entry.returned = returned;
        entry.ok = ok = true;
        if (bytesReturned != nullptr) *bytesReturned = returned;
        Record(std::move(entry));
        if (commandTransfer) latency = latencyMicros_;
    }
    if (latency > 0) platform::SleepMicros(latency);
    return ok;
}

uint32_t SimDriver::Serve(Device& device, uint32_t requestCode, const void* in, uint32_t inSize,
                          void* out, uint32_t outSize, uint32_t* returned, bool& commandTransfer) {
    uint32_t word = 0;
    const bool hasWord = ReadWord(in, inSize, word);
    switch (requestCode) {
        case code::DriverVersion: {
            if (out == nullptr || outSize < 6) return err::InvalidParameter;
            const uint16_t words[3] = {DriverMajor, DriverMinor, DriverBuild};
            std::memcpy(out, words, sizeof words);
            *returned = 6;
            return 0;
        }
        case code::DeviceDescriptor:
            return PutWord(out, outSize, 0x3C476E2B, returned) ? 0 : err::InvalidParameter;
        case code::DeviceOption: {
            if (!hasWord) return err::InvalidParameter;
            const uint32_t answer = word == 3 ? static_cast<uint32_t>(std::max(device.tarnloIndex, 0)) : 1;
            return PutWord(out, outSize, answer, returned) ? 0 : err::InvalidParameter;
        }
        case code::BulkWrite:
        case code::BulkRead: {
            if (!hasWord || out == nullptr || outSize == 0) return err::InvalidParameter;
            const bool write = requestCode == code::BulkWrite;
            if (word != (write ? 0u : 1u)) return err::InvalidParameter;
            if (!device.card) return err::GenFailure;  // no firmware behind the endpoint
            commandTransfer = true;
            if (write) {
                device.card->ReceiveCommand(static_cast<const uint8_t*>(out), outSize);
                *returned = outSize;
                return 0;
            }
            auto reply = device.card->TakeReply(outSize);
            if (!reply) return err::SemTimeout;  // the firmware never answered
            std::memcpy(out, reply->data(), reply->size());
            *returned = static_cast<uint32_t>(reply->size());
            return 0;
        }
        case code::AbortPipe:
        case code::ResetPipe:
            if (!hasWord || (word != 0 && word != 1 && word != 3)) return err::InvalidParameter;
            if (word == 1 && device.card) device.card->DropReply();
            return 0;
        case code::TransferLock:
            if (!hasWord || (word != 0x80000000u && word != 0x40000000u)) return err::InvalidParameter;
            if (word == 0x80000000u) {
                if (!PutWord(out, outSize, static_cast<uint32_t>(lockAnswer_), returned))
                    return err::InvalidParameter;
                device.transferLockHeld = lockAnswer_ == 0;
            } else {
                if (!PutWord(out, outSize, 0, returned)) return err::InvalidParameter;
                device.transferLockHeld = false;
            }
            return 0;
        case code::StreamBufferInit:
            if (!hasWord) return err::InvalidParameter;
            device.stream.bufferSize = word;
            device.stream.ring.Resize(word);
            return 0;
        case code::StreamBufferDeinit:
            device.stream.bufferSize = 0;
            device.stream.ring.Resize(0);
            return 0;
        case code::StreamBufferReset:
            device.stream.ring.Clear();
            return 0;
        case code::StreamOption:
        case code::StreamFrameSize:
        case code::StreamBlockSize:
            if (!hasWord) return err::InvalidParameter;
            (requestCode == code::StreamOption      ? device.stream.option
             : requestCode == code::StreamFrameSize ? device.stream.frameSize
                                                    : device.stream.blockSize) = word;
            return 0;
        case code::StreamStart:
            device.stream.running = true;
            return 0;
        case code::StreamStop:
            device.stream.running = false;
            return 0;
        case code::StreamStatus: {
            if (!background_) PumpStream(device);
            StreamEndpoint& stream = device.stream;
            uint32_t word = StreamValid | static_cast<uint32_t>(std::min<std::size_t>(stream.ring.Size(), 0x3FFFFFFF));
            if (stream.forcedStatusTimes > 0) {
                --stream.forcedStatusTimes;
                word = stream.forcedStatus;
            }
            return PutWord(out, outSize, word, returned) ? 0 : err::InvalidParameter;
        }
        default:
            return err::InvalidParameter;
    }
}

bool SimDriver::Read(platform::DeviceHandle handle, void* buffer, uint32_t size,
                     uint32_t* bytesRead) {
    std::lock_guard lock(lock_);
    TranscriptEntry entry;
    entry.kind = TranscriptEntry::Kind::Read;
    if (bytesRead != nullptr) *bytesRead = 0;
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return Fail(std::move(entry), err::InvalidHandle);
    entry.device = it->second;
    Device& device = devices_[static_cast<std::size_t>(it->second)];
    if (!device.plugged) return Fail(std::move(entry), device.unplugError);
    uint32_t error = 0;
    if (TakeFault(ReadFileRequest, entry.device, error)) return Fail(std::move(entry), error);
    if (buffer == nullptr && size > 0) return Fail(std::move(entry), err::InvalidParameter);
    StreamEndpoint& stream = device.stream;
    if (stream.forcedCountTimes > 0) {
        --stream.forcedCountTimes;
        entry.returned = stream.forcedCount;
    } else {
        // Stream payloads stay out of the transcript.
        if (!background_) PumpStream(device);
        const std::size_t n = stream.ring.Read(static_cast<uint8_t*>(buffer), size);
        entry.returned = StreamValid | static_cast<uint32_t>(n);
    }
    entry.ok = true;
    if (bytesRead != nullptr) *bytesRead = entry.returned;
    Record(std::move(entry));
    return true;
}

}  // namespace orbentix::sim
