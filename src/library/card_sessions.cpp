// Card sessions: opening a slot (device system, search, versions, identification, digital I/O)
// and closing it.

#include "library/card_sessions.h"

#include <algorithm>
#include <cstring>

#include "acquisition/acquisition_slot.h"
#include "acquisition/measurement_processor.h"
#include "card/board.h"
#include "card/card_identity.h"
#include "driver/bus_speed.h"
#include "driver/command_exchange.h"
#include "driver/stream_endpoint.h"
#include "io/digital_io.h"
#include "library/backend.h"
#include "types/level1_types.h"

namespace orbentix::library {

namespace {
// Firmware older than this (low byte cleared) cannot be identified.
constexpr uint32_t OldestIdentifiableFirmware = 0x2BC;
}  // namespace

int32_t OpenCard(int32_t slot) {
    if (slot < 0 || slot >= driver::SlotCount) return 0;
    EnsureDeviceSystem();
    driver::TUSBAdapter& adapter = driver::EnsureAdapter(slot);
    if (driver::OpenAdapter(adapter, slot) != 0) return 0;
    if (driver::IsAdapterOpen(adapter) && !adapter.CardInfoRead &&
        (adapter.FirmwareVersion & ~0xFFu) > OldestIdentifiableFirmware) {
        TCardDescriptor descriptor;
        card::GetCardInfo(slot, &descriptor);
        card::BoardAt(slot)->Descriptor = descriptor;
        const std::string serial = card::ShortStringText(descriptor.SerialNumber);
        adapter.SerialText.fill('\0');
        std::memcpy(adapter.SerialText.data(), serial.data(), std::min(serial.size(), driver::SerialTextLength));
        driver::IsHighSpeedUsb(slot);
        SetUpSlotIO(slot);
    }
    // A card pulled while it was identified closed the slot on the way: not open after all.
    return driver::IsAdapterOpen(adapter) ? ORBENTIX_DONE : 0;
}

int32_t CloseCard(int32_t slot) {
    driver::TUSBAdapter* adapter = driver::AdapterAt(slot);
    if (adapter == nullptr) return 0;
    if (adapter->OpenCount <= 1) {
        // The measurement thread reads from the device: it ends before the device closes.
        acquisition::TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
        acq.Processor.reset();
        acq.Prepared = false;
    }
    driver::CloseAdapter(*adapter);
    return adapter->OpenCount;
}

int32_t ResetCard(int32_t /*slot*/) { return ORBENTIX_OK; }

void SetUpSlotIO(int32_t slot) {
    if (!driver::IsCardOpen(slot)) return;
    driver::QueryDeviceOption(slot);
    if (driver::AdapterAt(slot)->SerialText[0] == '\0') return;  // no serial text: no digital I/O
    io::SetUpDigitalIO(slot);
}

void ResetSequence() {
    for (int32_t slot = 0; slot <= 3; ++slot) {
        if (OpenCard(slot) != ORBENTIX_DONE) continue;
        ResetCard(slot);
        CloseCard(slot);
    }
}

}  // namespace orbentix::library
