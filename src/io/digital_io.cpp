// The slots' digital I/O handlers and the level-1 TTL operations on them.

#include "io/digital_io.h"

#include <array>
#include <memory>

#include "acquisition/acquisition_slot.h"
#include "driver/adapter.h"
#include "io/digital_io_handler.h"
#include "level1/level1.h"

namespace orbentix::io {

namespace {

using HandlerTable = std::array<std::unique_ptr<TDigitalIOHandler>, driver::SlotCount>;

HandlerTable& Handlers() {
    // Never destroyed: a handler lives until the program ends, and a measurement thread still
    // winding down at exit may hold one as its TTL sink.
    static HandlerTable* const table = new HandlerTable();
    return *table;
}

bool InRange(int32_t slot) { return slot >= 0 && slot < driver::SlotCount; }

}  // namespace

void SetUpDigitalIO(int32_t slot) {
    if (!InRange(slot)) return;
    std::unique_ptr<TDigitalIOHandler>& handler = Handlers()[static_cast<std::size_t>(slot)];
    if (handler)
        handler->Initialize(slot);
    else
        handler = std::make_unique<TDigitalIOHandler>(slot);
    acquisition::AcquisitionAt(slot)->TtlSink = handler.get();
}

TDigitalIOHandler* DigitalIOAt(int32_t slot) {
    return InRange(slot) ? Handlers()[static_cast<std::size_t>(slot)].get() : nullptr;
}

void ClearDigitalIOTable() {
    for (int32_t slot = 0; slot < driver::SlotCount; ++slot) {
        std::unique_ptr<TDigitalIOHandler>& handler = Handlers()[static_cast<std::size_t>(slot)];
        if (!handler) continue;
        acquisition::TAcquisitionSlot* acq = acquisition::AcquisitionAt(slot);
        if (acq->TtlSink == handler.get()) acq->TtlSink = nullptr;
        handler.reset();
    }
}

}  // namespace orbentix::io

namespace {

using orbentix::io::TDigitalIOHandler;

// The checks every TTL operation starts with (-1 not open, -2 no handler); nothing thrown
// inside reaches the caller.
template <typename Operation>
int32_t OnHandler(int32_t slot, Operation operation) {
    if (!IsCardOpen(slot)) return -1;
    TDigitalIOHandler* handler = orbentix::io::DigitalIOAt(slot);
    if (handler == nullptr) return -2;
    try {
        return operation(*handler);
    } catch (...) {
        return -99;
    }
}

}  // namespace

extern "C" {

int32_t SetTTLLineDirection(int32_t slot, int32_t line, int32_t direction) {
    return OnHandler(slot, [&](TDigitalIOHandler& h) { return h.SetLineDirection(line, direction); });
}

int32_t ReadTTLPort(int32_t slot, int32_t group, uint32_t* value) {
    return OnHandler(slot, [&](TDigitalIOHandler& h) {
        if (value == nullptr) return -2;
        // A group the card does not have is refused before its direction bit is touched.
        if (const int32_t status = h.PortGroupStatus(group); status != 0) return status;
        const int32_t status = h.SetGroupDirection(group, orbentix::io::DirectionInput);
        return status != 0 ? status : h.ReadGroupInput(group, *value);
    });
}

int32_t WriteTTLPort(int32_t slot, int32_t group, uint32_t value) {
    return OnHandler(slot, [&](TDigitalIOHandler& h) { return h.WriteGroupOutput(group, value); });
}

int32_t GetDigitalIOState(int32_t slot) {
    const int32_t width = OnHandler(slot, [](TDigitalIOHandler& h) { return h.PortWidth(); });
    return width < 0 ? 0 : width;
}

int32_t ResetDigitalIO(int32_t slot) {
    return OnHandler(slot, [](TDigitalIOHandler& h) { return h.ResetStreamLines(); });
}

int32_t AddTTLStreamLine(int32_t slot, int32_t line) {
    return OnHandler(slot, [&](TDigitalIOHandler& h) { return h.AddStreamLine(line); });
}

}  // extern "C"
