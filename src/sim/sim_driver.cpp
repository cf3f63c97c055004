/*
 * Simulates the host-side USB driver of the measurement cards: it keeps a list of plugged devices,
 * hands out handles and answers the control and read requests a real driver would get. Control and
 * Read take the same path: handle lookup, plug state, pull countdown, injected faults, and only
 * then the request itself, served by the SimCard behind the device or by its stream ring. Each of
 * these requests, failed or not, is noted in a bounded transcript. One mutex, lock_, guards
 * devices, handles, faults and transcript; Record, Fail, PulledByRequest, TakeFault, PumpStream
 * and Serve expect it held already. Stream bytes move from card to ring in PumpStream, called by a
 * background thread or on demand by the stream requests.
 */
#include "sim/sim_driver.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <future>
#include <stdexcept>

#include "platform/clock.h"
#include "protocol/driver_requests.h"
#include "sim/eeprom_file.h"

namespace orbentix::sim {

namespace err = platform::error;

namespace {

namespace request = protocol::request;

// Answered to the DriverVersion request as three 16-bit words in this order, 6 bytes in all.
constexpr uint16_t DriverMajor = 2, DriverMinor = 4, DriverBuild = 17;
// The bits of the status word and the read count that carry the byte count.
constexpr uint32_t StreamCountMask = ~(protocol::StreamValidBit | protocol::StreamInvalidBit);

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can be.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The instance part carries index + 1, so two devices of the same kind still get different paths:
// index 0 gives "#1&...", index 1 gives "#2&...".
std::string PathFor(DeviceKind kind, int index) {
    const std::string instance = "#" + std::to_string(index + 1) + "&2c1f0a&0&1#";
    const std::string guid = Lower(protocol::CardInterfaceGuid);  // paths carry it in lower case
    switch (kind) {
        case DeviceKind::Card: return "\\\\?\\usb#vid_6e2b&pid_3c47" + instance + guid;
        case DeviceKind::BareChip: return "\\\\?\\usb#vid_04b4&pid_8613" + instance + guid;
        case DeviceKind::BareChipOld: return "\\\\?\\usb#vid_0547&pid_2131" + instance + guid;
        case DeviceKind::OtherModel: return "\\\\?\\usb#vid_6e2b&pid_3c46" + instance + guid;
        case DeviceKind::PciCard: return "\\\\?\\pci#ven_6e2b&dev_3c47" + instance + guid;
    }
    return {};
}

// Ignores case because PathFor writes the GUID in lower case while callers may pass it, or a whole
// path, in another case.
bool SameText(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// Reads the leading 32-bit word that many requests carry as their argument. Bytes after the fourth
// are ignored; on a null or short buffer `value` keeps what it had. The memcpy avoids an unaligned
// read from the caller's buffer.
bool ReadWord(const void* in, uint32_t inSize, uint32_t& value) {
    if (in == nullptr || inSize < 4) return false;
    std::memcpy(&value, in, 4);
    return true;
}

// Writes nothing and leaves `returned` alone when the buffer cannot hold 4 bytes, so the caller
// can turn false directly into InvalidParameter.
bool PutWord(void* out, uint32_t outSize, uint32_t value, uint32_t* returned) {
    if (out == nullptr || outSize < 4) return false;
    std::memcpy(out, &value, 4);
    *returned = 4;
    return true;
}

// Copies a caller's buffer for the transcript, since the caller may reuse the buffer afterwards.
// Null gives an empty vector whatever the size says.
std::vector<uint8_t> Bytes(const void* data, uint32_t size) {
    if (data == nullptr) return {};
    const auto* p = static_cast<const uint8_t*>(data);
    return {p, p + size};
}

}  // namespace

// The per-type counter starts at 0 and is passed before it is incremented: types {2, 2, 4} ask for
// copies 0, 1 and 0. The serial number also names the image file, so distinct serials keep the
// cards from sharing one. With an empty directory the cards get no image file.
std::shared_ptr<SimDriver> SimDriver::WithCards(const std::vector<int>& frontendTypes,
                                                const std::filesystem::path& imageDirectory) {
    auto driver = std::make_shared<SimDriver>();
    driver->imageDirectory_ = imageDirectory;
    std::map<int, int> copies;  // cards of the same type get serial numbers of their own
    for (int type : frontendTypes) {
        const SimCardProfile profile = FactoryProfile(type, copies[type]++);
        driver->PlugCard(profile, imageDirectory.empty() ? std::filesystem::path{}
                                                         : EepromImageFile(imageDirectory, profile.serial));
    }
    return driver;
}

// Takes lock_ itself, so callers come without it. The returned index is the device's position in
// devices_; handles_ stores the same index, and it stays valid because unplugging only sets a flag
// and never removes an entry.
int SimDriver::AddDevice(Device device) {
    std::lock_guard lock(lock_);
    const int index = static_cast<int>(devices_.size());
    device.path = PathFor(device.kind, index);
    if (device.kind == DeviceKind::Card) {
        // Counts the cards already in the list, before this one is added. Card, bare chip, card
        // gives the two cards the numbers 0 and 1, although their device indexes are 0 and 2.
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

// Kinds other than Card get no SimCard: they can be listed and opened, but a bulk transfer to them
// ends in GenFailure.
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

// A bad index, negative ones included, throws std::out_of_range from at(), since the cast makes a
// negative number huge. The reference is used after lock_ is released; it stays good as long as
// the driver, which owns the card, lives.
SimCard& SimDriver::Card(int device) {
    std::lock_guard lock(lock_);
    auto& card = devices_.at(static_cast<std::size_t>(device)).card;
    if (!card) throw std::invalid_argument("device is not a card");
    return *card;
}

// Null stands for two cases: an unknown handle, and a handle to a device without a card. Whether
// the device is still plugged is not looked at.
std::shared_ptr<SimCard> SimDriver::CardOfHandle(platform::DeviceHandle handle) const {
    std::lock_guard lock(lock_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return nullptr;
    return devices_[static_cast<std::size_t>(it->second)].card;
}

// Faults are matched by card number, not by device index, so other devices in between do not shift
// them. Wiring faults go to the card; the stream loss and the pull countdown are kept here. A
// further call overwrites both, so the countdown starts anew.
void SimDriver::ApplyFaults(const std::vector<SimFault>& faults) {
    std::lock_guard lock(lock_);
    for (Device& device : devices_) {
        if (!device.card) continue;
        const CardFaults card = FaultsOfCard(faults, device.tarnloIndex);
        device.card->SetWiringFaults(card);
        device.stream.loseEvery = card.streamDropEvery;
        device.requestsUntilPull = card.unplugAfter;
    }
}

// Resets plugged cards first, then image files in the directory that belong to no plugged card.
// Without a serial, two plugged cards plus one lone file count as 3. A failure sets `failed` but
// does not stop the rest, and failed resets are counted too.
SimDriver::FactoryReset SimDriver::ResetToFactory(const std::optional<std::string>& serial) {
    std::vector<std::shared_ptr<SimCard>> cards;
    {
        // Only the list is gathered under lock_. The resets write files, and requests need not
        // wait for that; the shared pointers keep the cards alive meanwhile.
        std::lock_guard lock(lock_);
        for (const Device& device : devices_)
            if (device.card && (!serial || device.card->Profile().serial == *serial)) cards.push_back(device.card);
    }
    FactoryReset reset;
    std::vector<std::filesystem::path> done;  // the cards' own files
    for (const auto& card : cards) {
        ++reset.cards;
        if (!card->ResetEeprom()) reset.failed = true;
        done.push_back(card->ImageFile().filename());
    }
    if (imageDirectory_.empty()) return reset;
    for (const auto& file : EepromImageFiles(imageDirectory_)) {
        // A plugged card's file was already rewritten through the card itself, which keeps the
        // card's memory and its file in step. Resetting it here again would also count it twice.
        if (std::find(done.begin(), done.end(), file.filename()) != done.end()) continue;
        if (serial && SerialOfImageFile(file) != *serial) continue;
        ++reset.cards;
        if (!ResetEepromImageFile(file)) reset.failed = true;
    }
    return reset;
}

// Only opening by interface path is refused. The path is still listed, and a card still opens by
// its TARNLO name.
void SimDriver::RefuseInterfacePath(int device) {
    std::lock_guard lock(lock_);
    devices_.at(static_cast<std::size_t>(device)).refusesPath = true;
}

// Open handles stay in the table, so Control and Read on them answer `error` rather than
// InvalidHandle until the device is replugged or the handle closed.
void SimDriver::Unplug(int device, uint32_t error) {
    std::lock_guard lock(lock_);
    auto& d = devices_.at(static_cast<std::size_t>(device));
    d.plugged = false;
    d.unplugError = error;
}

// Handles from before the unplugging are dropped and answer InvalidHandle from now on; the host
// has to open the device again. Pending unplug triggers are disarmed, while faults queued by
// FailRequest and the stream settings stay.
void SimDriver::Replug(int device) {
    std::lock_guard lock(lock_);
    auto& d = devices_.at(static_cast<std::size_t>(device));
    d.plugged = true;
    d.unplugAfterFrames = 0;
    d.requestsUntilPull = 0;
    for (auto it = handles_.begin(); it != handles_.end();)
        it = it->second == device ? handles_.erase(it) : std::next(it);
}

// Arms a countdown that Serve runs on command frames whose first byte is `frameCode`. With count 2
// the first such frame goes through and the second unplugs the device; 0 or less never triggers.
void SimDriver::UnplugAtCommand(int device, uint8_t frameCode, int count, uint32_t error) {
    std::lock_guard lock(lock_);
    auto& d = devices_.at(static_cast<std::size_t>(device));
    d.unplugFrameCode = frameCode;
    d.unplugAfterFrames = count;
    d.pendingUnplugError = error;
}

// A positive `times` fails that many matching requests, while 0 or less fails them without end. A
// negative `device` matches every device. Read is matched under ReadFileRequest, as it has no
// control code of its own.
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

// Puts bytes into the ring without a card, also when the stream is not running. What does not fit
// counts as dropped, yet all of it counts as sent: 100 bytes with room for 60 add 40 to dropped
// and 100 to sent.
void SimDriver::FeedStream(int device, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(lock_);
    StreamEndpoint& stream = devices_.at(static_cast<std::size_t>(device)).stream;
    // A ring no host request has sized yet would have no room for the bytes.
    if (stream.ring.Capacity() == 0) stream.ring.Resize(DefaultStreamBuffer);
    stream.dropped += bytes.size() - stream.ring.Write(bytes.data(), bytes.size());
    stream.sent += bytes.size();
}

std::size_t SimDriver::StreamBytesWaiting(int device) const {
    std::lock_guard lock(lock_);
    return devices_.at(static_cast<std::size_t>(device)).stream.ring.Size();
}

// The pump thread uses this object's members, so it has to end before they are destroyed;
// destroying a joinable std::thread would also end the program.
SimDriver::~SimDriver() {
    pumpStop_ = true;
    if (pump_.joinable()) pump_.join();
}

// Switching off leaves the thread running but idle, and a later switch-on uses it again. While
// this is off, StreamStatus and Read pump the stream themselves.
void SimDriver::SetBackgroundStreaming(bool on) {
    {
        std::lock_guard lock(lock_);
        background_ = on;
    }
    if (on && !pump_.joinable()) {
        // Returns once the thread runs: under wine, a thread still starting while a short-lived
        // program ends fails to reach the server and ends the process with code 1.
        std::promise<void> running;
        std::future<void> started = running.get_future();
        pump_ = std::thread([this, &running] {
            running.set_value();
            BackgroundPump();
        });
        started.wait();
    }
}

// Sleeps outside the lock's scope so that requests can get in between two rounds. pumpStop_ is
// tested once per round, so the destructor waits for about one round at most.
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

// Needs lock_ held. Works out the bytes sent from two differences: if the ring grows from 100 to
// 160 bytes and dropped rises from 0 to 20, sent rises by 80.
void SimDriver::PumpStream(Device& device) {
    if (!device.card) return;
    // Counter divided by frequency gives seconds: 25,000,000 ticks at 10,000,000 per second are
    // 2.5.
    const double now = static_cast<double>(platform::QueryPerformanceCounter()) /
                       static_cast<double>(platform::QueryPerformanceFrequency());
    StreamEndpoint& stream = device.stream;
    ByteRing closed;  // no room: an endpoint that is not running takes nothing
    ByteRing& ring = stream.running ? stream.ring : closed;
    // Nothing reads the ring meanwhile (the driver's lock is held): what it gained, and what
    // was dropped, is what the card sent.
    const std::size_t stored = ring.Size();
    const uint64_t dropped = stream.dropped;
    device.card->ProduceStream(now, ring, stream.dropped, stream.loseEvery);
    stream.sent += (ring.Size() - stored) + (stream.dropped - dropped);
}

uint64_t SimDriver::StreamBytesDropped(int device) const {
    std::lock_guard lock(lock_);
    return devices_.at(static_cast<std::size_t>(device)).stream.dropped;
}

// The next `times` StreamStatus requests answer `word` exactly as given, so its flag bits must be
// part of it.
void SimDriver::ForceStreamStatus(int device, uint32_t word, int times) {
    std::lock_guard lock(lock_);
    StreamEndpoint& stream = devices_.at(static_cast<std::size_t>(device)).stream;
    stream.forcedStatus = word;
    stream.forcedStatusTimes = times;
}

// The next `times` reads report `count` as given, flag bits included, without touching the buffer
// or the ring; waiting bytes stay for a later read.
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

// Gives the frames of successful command writes, oldest first, for one device or for all when
// `device` is negative. A frame that failed or pulled the plug is left out, and so is one that has
// fallen out of the bounded transcript.
std::vector<std::vector<uint8_t>> SimDriver::CommandFrames(int device) const {
    std::lock_guard lock(lock_);
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& e : transcript_) {
        if (e.kind != TranscriptEntry::Kind::Control || e.code != request::BulkWrite || !e.ok) continue;
        if (device >= 0 && e.device != device) continue;
        uint32_t pipe = 0;
        // In a bulk write the input buffer names the pipe and the output buffer holds the frame,
        // hence the frame is taken from `output`.
        if (ReadWord(e.input.data(), static_cast<uint32_t>(e.input.size()), pipe) &&
            pipe == protocol::pipe::Command)
            frames.push_back(e.output);
    }
    return frames;
}

int SimDriver::OpenHandles(int device) const {
    std::lock_guard lock(lock_);
    return static_cast<int>(std::count_if(handles_.begin(), handles_.end(),
                                          [&](const auto& h) { return h.second == device; }));
}

// The oldest entry goes when the transcript is full. Entries come one at a time, so the test for
// equality is enough to keep the size within the capacity.
void SimDriver::Record(TranscriptEntry entry) {
    if (transcript_.size() == TranscriptCapacity) transcript_.pop_front();
    transcript_.push_back(std::move(entry));
}

// Records the failure, sets the thread's last error and returns false, so that a request can end
// with `return Fail(...)`. The entry keeps whatever was filled in before the failure.
bool SimDriver::Fail(TranscriptEntry entry, uint32_t error) {
    entry.ok = false;
    entry.error = error;
    Record(std::move(entry));
    platform::SetLastError(error);
    return false;
}

// Counts a request and tells whether this one pulls the plug. 0 means no countdown; with 3 the
// first two requests pass (3 to 2, 2 to 1) and the third fails with DeviceNotConnected.
bool SimDriver::PulledByRequest(Device& device) {
    if (device.requestsUntilPull == 0 || --device.requestsUntilPull > 0) return false;
    device.plugged = false;
    device.unplugError = err::DeviceNotConnected;
    return true;
}

// The first matching fault in the order they were added wins, and only that one is used up. A
// fault set to fail 2 times is removed on its second match; one set to 0 stays.
bool SimDriver::TakeFault(uint32_t requestCode, int device, uint32_t& error) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->code != requestCode || (it->device >= 0 && it->device != device)) continue;
        error = it->error;
        if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
        return true;
    }
    return false;
}

// A class GUID other than the cards' gives an empty list. Devices of other kinds are listed too
// while plugged.
std::vector<std::string> SimDriver::ListInterfacePaths(const std::string& classGuid) {
    std::lock_guard lock(lock_);
    std::vector<std::string> paths;
    if (!SameText(classGuid, protocol::CardInterfaceGuid)) return paths;
    for (const auto& d : devices_)
        if (d.plugged) paths.push_back(d.path);
    return paths;
}

// Accepts the interface path in any case, or the exact TARNLO name of a card. The same device may
// be opened several times, each time with a new handle.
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
        // The device was found but is absent, so the search ends and the FileNotFound below
        // applies, with the device noted in the transcript.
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

// Works on an unplugged device as well, since only the handle table is consulted.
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

// The latency is slept after lock_ is released, so one slow transfer does not hold up other
// threads. Failed requests return earlier and take no latency.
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
        // Kept before any check can fail, so the transcript shows the frame even of a write that
        // was refused.
        if (requestCode == request::BulkWrite) entry.output = Bytes(out, outSize);
        // The pull countdown comes before the injected faults: a request that a fault then fails
        // has still been counted, and a request to an unplugged device uses up no fault.
        if (!device.plugged || PulledByRequest(device)) return Fail(std::move(entry), device.unplugError);
        uint32_t error = 0;
        if (TakeFault(requestCode, entry.device, error)) return Fail(std::move(entry), error);
        bool commandTransfer = false;
        error = Serve(device, requestCode, in, inSize, out, outSize, &returned, commandTransfer);
        if (error != 0) return Fail(std::move(entry), error);
        // Only the bytes actually returned are copied; for a bulk write this would replace the
        // frame kept above with the same bytes.
        if (requestCode != request::BulkWrite) entry.output = Bytes(out, returned);
        entry.returned = returned;
        entry.ok = ok = true;
        if (bytesReturned != nullptr) *bytesReturned = returned;
        Record(std::move(entry));
        if (commandTransfer) latency = latencyMicros_;
    }
    if (latency > 0) platform::SleepMicros(latency);
    return ok;
}

// Carries out one request and returns 0 or the error code; Control does the recording. `returned`
// is 0 on entry and changes only for requests that give data or accept a frame.
uint32_t SimDriver::Serve(Device& device, uint32_t requestCode, const void* in, uint32_t inSize,
                          void* out, uint32_t outSize, uint32_t* returned, bool& commandTransfer) {
    uint32_t word = 0;
    const bool hasWord = ReadWord(in, inSize, word);
    switch (requestCode) {
        case request::DriverVersion: {
            if (out == nullptr || outSize < 6) return err::InvalidParameter;
            const uint16_t words[3] = {DriverMajor, DriverMinor, DriverBuild};
            std::memcpy(out, words, sizeof words);
            *returned = 6;
            return 0;
        }
        case request::DeviceDescriptor:
            // The low half is the vid and the high half the pid found in a Card's path.
            return PutWord(out, outSize, 0x3C476E2B, returned) ? 0 : err::InvalidParameter;
        case request::DeviceOption: {
            if (!hasWord) return err::InvalidParameter;
            // Option 3 asks for the card number; a negative one, from a device that is no card,
            // becomes 0. Other options answer 1.
            const uint32_t answer = word == 3 ? static_cast<uint32_t>(std::max(device.tarnloIndex, 0)) : 1;
            return PutWord(out, outSize, answer, returned) ? 0 : err::InvalidParameter;
        }
        case request::BulkWrite:
        case request::BulkRead: {
            if (!hasWord || out == nullptr || outSize == 0) return err::InvalidParameter;
            const bool write = requestCode == request::BulkWrite;
            // Writes go to the command pipe only and reads to the reply pipe only. Stream data
            // goes through Read instead.
            if (word != (write ? protocol::pipe::Command : protocol::pipe::Reply)) return err::InvalidParameter;
            if (!device.card) return err::GenFailure;  // no firmware behind the endpoint
            commandTransfer = true;
            if (write) {
                const auto* frame = static_cast<const uint8_t*>(out);
                // The frame that brings the countdown to 0 is lost: the device goes before the
                // card receives it.
                if (device.unplugAfterFrames > 0 && frame[0] == device.unplugFrameCode && --device.unplugAfterFrames == 0) {
                    device.plugged = false;
                    device.unplugError = device.pendingUnplugError;
                    return device.unplugError;
                }
                device.card->ReceiveCommand(frame, outSize);
                *returned = outSize;
                return 0;
            }
            // The reply is cut to outSize by the card, which keeps the memcpy below within the
            // caller's buffer.
            auto reply = device.card->TakeReply(outSize);
            if (!reply) return err::SemTimeout;  // the firmware never answered
            std::memcpy(out, reply->data(), reply->size());
            *returned = static_cast<uint32_t>(reply->size());
            return 0;
        }
        case request::AbortPipe:
        case request::ResetPipe:
            if (!hasWord || (word != protocol::pipe::Command && word != protocol::pipe::Reply &&
                             word != protocol::pipe::Stream))
                return err::InvalidParameter;
            // An unread reply is discarded, so a later bulk read cannot take it for the answer to
            // a newer command. For the other two pipes the request succeeds without effect.
            if (word == protocol::pipe::Reply && device.card) device.card->DropReply();
            return 0;
        case request::TransferLock:
            if (!hasWord || (word != protocol::TransferLockBegin && word != protocol::TransferLockEnd))
                return err::InvalidParameter;
            if (word == protocol::TransferLockBegin) {
                if (!PutWord(out, outSize, static_cast<uint32_t>(lockAnswer_), returned))
                    return err::InvalidParameter;
                // The request itself succeeds whatever the answer is. Only answer 0 grants the
                // lock, so the host has to look at the returned word.
                device.transferLockHeld = lockAnswer_ == 0;
            } else {
                if (!PutWord(out, outSize, 0, returned)) return err::InvalidParameter;
                device.transferLockHeld = false;
            }
            return 0;
        case request::StreamBufferInit:
            if (!hasWord) return err::InvalidParameter;
            if (word > MaxStreamBuffer) return err::InvalidParameter;
            device.stream.bufferSize = word;
            device.stream.ring.Resize(word);
            // Both counters start again with a new buffer. StreamBufferDeinit and
            // StreamBufferReset leave them as they are.
            device.stream.dropped = 0;
            device.stream.sent = 0;
            return 0;
        case request::StreamBufferDeinit:
            device.stream.bufferSize = 0;
            device.stream.ring.Resize(0);
            return 0;
        case request::StreamBufferReset:
            device.stream.ring.Clear();
            return 0;
        case request::StreamOption:
        case request::StreamFrameSize:
        case request::StreamBlockSize:
            if (!hasWord) return err::InvalidParameter;
            (requestCode == request::StreamOption      ? device.stream.option
             : requestCode == request::StreamFrameSize ? device.stream.frameSize
                                                       : device.stream.blockSize) = word;
            return 0;
        case request::StreamStart:
            // Opens only the driver's side. Data flows once the card streams too, which the host
            // starts by a register write through the command pipe.
            device.stream.running = true;
            return 0;
        case request::StreamStop:
            device.stream.running = false;
            return 0;
        case request::StreamStatus: {
            if (!background_) PumpStream(device);
            StreamEndpoint& stream = device.stream;
            // This `word` is the answer and hides the request word read at the top. It holds the
            // valid bit and the number of bytes waiting, unless a forced status replaces it whole.
            uint32_t word = protocol::StreamValidBit |
                            static_cast<uint32_t>(std::min<std::size_t>(stream.ring.Size(), StreamCountMask));
            if (stream.forcedStatusTimes > 0) {
                --stream.forcedStatusTimes;
                word = stream.forcedStatus;
            }
            return PutWord(out, outSize, word, returned) ? 0 : err::InvalidParameter;
        }
        case request::StreamDropCount:
        case request::StreamSentCount: {
            if (out == nullptr || outSize < sizeof(uint64_t)) return err::InvalidParameter;
            // Counted up to this moment, whatever the background pump last saw.
            PumpStream(device);
            const uint64_t count = requestCode == request::StreamDropCount ? device.stream.dropped : device.stream.sent;
            std::memcpy(out, &count, sizeof count);
            *returned = sizeof count;
            return 0;
        }
        default:
            return err::InvalidParameter;
    }
}

// Takes what the ring holds up to `size` and never waits for more. The count comes back combined
// with the valid bit, so an empty ring gives a successful read with the valid bit alone.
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
    if (!device.plugged || PulledByRequest(device)) return Fail(std::move(entry), device.unplugError);
    uint32_t error = 0;
    if (TakeFault(ReadFileRequest, entry.device, error)) return Fail(std::move(entry), error);
    // A null buffer is accepted only with size 0.
    if (buffer == nullptr && size > 0) return Fail(std::move(entry), err::InvalidParameter);
    StreamEndpoint& stream = device.stream;
    if (stream.forcedCountTimes > 0) {
        --stream.forcedCountTimes;
        entry.returned = stream.forcedCount;
    } else {
        // Stream payloads stay out of the transcript.
        if (!background_) PumpStream(device);
        const std::size_t n = stream.ring.Read(static_cast<uint8_t*>(buffer), size);
        entry.returned = protocol::StreamValidBit | static_cast<uint32_t>(n);
    }
    entry.ok = true;
    if (bytesRead != nullptr) *bytesRead = entry.returned;
    Record(std::move(entry));
    return true;
}

}  // namespace orbentix::sim
