/*
 * Finds the USB device for a card slot, opens it, counts its users and closes it again. On a
 * closed adapter OpenAdapter searches through FindDevice and MatchDevicePath, then QueryProtocol
 * fills in the versions; further opens only raise OpenCount. CloseAdapter lowers that count and
 * releases the handle at zero, while CloseAdapterNow releases it at once, both under CloseLock.
 * The adapters sit in one table indexed by slot, which has no lock of its own.
 */
#include "driver/adapter.h"

#include <cstring>
#include <string_view>

#include "driver/command_exchange.h"
#include "platform/debug_output.h"
#include "protocol/command_frames.h"
#include "protocol/driver_requests.h"

namespace orbentix::driver {

namespace {

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (auto part : parts)
        if (Contains(text, part)) return true;
    return false;
}

std::array<std::unique_ptr<TUSBAdapter>, SlotCount> adapterTable;

}  // namespace

TAdapter::TAdapter() : Devices(platform::CurrentDeviceSystem()), InterfaceGuid(protocol::CardInterfaceGuid) {}

TUSBAdapter::TUSBAdapter() { ResetFields(); }

// Runs before the TAdapter members go, so CloseLock and Devices still exist here.
TUSBAdapter::~TUSBAdapter() { CloseAdapterNow(*this); }

void TUSBAdapter::ResetFields() {
    Handle = NoHandle;
    OpenCount = 0;
    HighSpeedFlag = false;
    DriverVersion = 0;
    FpgaOptionFlags = 0;
    SlotIndex = 0;
    CardInfoRead = false;
    SerialText.fill('\0');
}

// The match is case-sensitive and expects lower-case ids; PCI paths are refused before the ids are
// looked at.
int MatchDevicePath(const std::string& path) {
    if (Contains(path, "\\?\\pci#")) return NotCandidate;
    if (!Contains(path, "\\?\\usb#")) return NotCandidate;
    if (ContainsAny(path, {"vid_6e2b&pid_3c46", "ven_6e2b&dev_3c46"})) return NotCandidate;
    if (ContainsAny(path, {"vid_6e2b&pid_3c47", "ven_6e2b&dev_3c47"})) return CandidateCard;
    if (ContainsAny(path, {"vid_04b4&pid_8613", "ven_04b4&dev_8613", "vid_0547&pid_2131",
                           "ven_0547&dev_2131"}))
        return CandidateBareChip;
    return NotCandidate;
}

// wantedIndex counts only the candidates that open. With wantedIndex 1 and three candidates of
// which the second will not open, the first raises usable to 1 and is closed, the second is passed
// over, and the third is kept. The caller has to close the returned handle.
DeviceHandle FindDevice(TUSBAdapter& adapter, int32_t wantedIndex) {
    if (!adapter.Devices) return NoHandle;
    auto& devices = *adapter.Devices;
    DeviceHandle kept = NoHandle;
    int32_t usable = 0;
    for (const std::string& path : devices.ListInterfacePaths(adapter.InterfaceGuid)) {
        const int kind = MatchDevicePath(path);
        if (kind == NotCandidate) continue;
        adapter.DevicePath = path.substr(0, MaxDevicePath);
        DeviceHandle handle = devices.Open(adapter.DevicePath);
        if (handle == platform::InvalidDeviceHandle && kind == CandidateCard &&
            Contains(path, "\\usb#")) {
            // The fallback name is numbered by the devices opened so far in this search, not by
            // the position in the path list.
            adapter.DevicePath = "\\\\.\\TARNLO-" + std::to_string(usable);
            handle = devices.Open(adapter.DevicePath);
        }
        if (handle == platform::InvalidDeviceHandle) continue;
        if (usable == wantedIndex) {
            kept = handle;
            break;
        }
        ++usable;
        devices.Close(handle);
    }
    return kept;
}

int32_t OpenAdapter(TUSBAdapter& adapter, int32_t slot) {
    if (IsAdapterOpen(adapter)) {
        ++adapter.OpenCount;
        return 0;
    }
    adapter.OpenCount = 0;
    const DeviceHandle handle = FindDevice(adapter, slot);
    if (handle == NoHandle) return 6;
    adapter.Handle = handle;
    adapter.SlotIndex = slot;
    // Must be set before QueryProtocol, whose requests are refused while OpenCount is 0.
    adapter.OpenCount = 1;
    QueryProtocol(adapter);
    return 0;
}

// Each successful OpenAdapter needs one call here: at OpenCount 2 the first call leaves the handle
// open and the second closes it. A call on a closed adapter changes nothing and still answers 0.
int32_t CloseAdapter(TUSBAdapter& adapter) {
    std::lock_guard lock(adapter.CloseLock);
    const DeviceHandle handle = adapter.Handle;
    if (handle != NoHandle && adapter.OpenCount > 0) {
        if (--adapter.OpenCount <= 0) {
            adapter.Devices->Close(handle);
            adapter.ResetFields();
        }
    }
    return 0;
}

void CloseAdapterNow(TUSBAdapter& adapter) {
    // CloseLock is not recursive and a failing IssueControlRequest lands here, so no request may
    // be issued while holding it. A second closer finds NoHandle and leaves.
    std::lock_guard lock(adapter.CloseLock);
    const DeviceHandle handle = adapter.Handle;
    if (handle != NoHandle && adapter.OpenCount > 0) {
        adapter.Devices->Close(handle);
        adapter.ResetFields();
    }
}

bool IsAdapterOpen(const TAdapter& adapter) {
    return adapter.Handle != NoHandle && adapter.OpenCount > 0;
}

void QueryProtocol(TUSBAdapter& adapter) {
    adapter.DriverVersion = 0;
    uint16_t words[3] = {};
    uint32_t returned = 0;
    if (IssueControlRequest(adapter, protocol::request::DriverVersion, nullptr, 0, words, sizeof words,
                            &returned)) {
        // Words 1, 2 and 3 give 0x010203; the last two are cut to one byte each.
        adapter.DriverVersion = (uint32_t{words[0]} << 16) | ((words[1] & 0xFFu) << 8) |
                                (words[2] & 0xFFu);
    }

    uint8_t descriptor[4] = {};
    IssueControlRequest(adapter, protocol::request::DeviceDescriptor, nullptr, 0, descriptor,
                        sizeof descriptor, &returned);

    uint8_t speed[1] = {protocol::frame::BusSpeed};
    if (ExchangeCommand(adapter, speed, 1, 1) == 0 && (speed[0] & 0x80) != 0)
        adapter.HighSpeedFlag = true;

    // The reply overwrites the one-byte command in place, hence room for three bytes. A reply of
    // 1, 8, 5 gives firmware 0x010805 and protocol 2.
    uint8_t version[3] = {protocol::frame::FirmwareVersion};
    if (ExchangeCommand(adapter, version, 1, 3) == 0) {
        adapter.FirmwareVersion = (uint32_t{version[0]} << 16) | (uint32_t{version[1]} << 8) |
                                  version[2];
        if (version[1] == 7) adapter.ProtocolNumber = 1;
        if (version[1] == 8 || version[1] == 9) adapter.ProtocolNumber = 2;
        platform::DebugOutput("[ADAPTER" + std::to_string(adapter.SlotIndex) +
                              "] protocol: " + std::to_string(adapter.ProtocolNumber));
    }

    const uint32_t selector = 1;
    uint8_t option[4] = {};
    IssueControlRequest(adapter, protocol::request::DeviceOption, &selector, sizeof selector, option,
                        sizeof option, &returned);
}

TUSBAdapter* AdapterAt(int32_t slot) {
    if (slot < 0 || slot >= SlotCount) return nullptr;
    return adapterTable[static_cast<std::size_t>(slot)].get();
}

TUSBAdapter& EnsureAdapter(int32_t slot) {
    // at() throws std::out_of_range for a bad slot; a negative one becomes a huge index and throws
    // too.
    auto& entry = adapterTable.at(static_cast<std::size_t>(slot));
    if (!entry) entry = std::make_unique<TUSBAdapter>();
    return *entry;
}

// Pointers and references handed out earlier by AdapterAt or EnsureAdapter dangle after this.
void ClearAdapterTable() {
    for (auto& entry : adapterTable) entry.reset();
}

}  // namespace orbentix::driver
