// The slots' digital I/O handlers and the TTL operations on them.

#include "io/digital_io.h"

#include <array>
#include <memory>

#include "acquisition/acquisition_slot.h"
#include "driver/command_exchange.h"
#include "io/digital_io_handler.h"
#include "types/level1_types.h"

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

namespace {

// The checks every TTL operation starts with: not open, no handler.
template <typename Operation>
int32_t OnHandler(int32_t slot, Operation operation) {
    if (!driver::IsCardOpen(slot)) return ORBENTIX_ERR_NOT_OPEN;
    TDigitalIOHandler* handler = DigitalIOAt(slot);
    if (handler == nullptr) return ORBENTIX_ERR_ARGUMENT;
    return operation(*handler);
}

}  // namespace

int32_t SetTTLLineDirection(int32_t slot, int32_t line, int32_t direction) {
    return OnHandler(slot, [&](TDigitalIOHandler& h) { return h.SetLineDirection(line, direction); });
}

int32_t ReadTTLPort(int32_t slot, int32_t group, uint32_t* value) {
    return OnHandler(slot, [&](TDigitalIOHandler& h) {
        if (value == nullptr) return ORBENTIX_ERR_ARGUMENT;
        // A group the card does not have is refused before its direction bit is touched.
        if (const int32_t status = h.PortGroupStatus(group); status != ORBENTIX_OK) return status;
        const int32_t status = h.SetGroupDirection(group, DirectionInput);
        return status != ORBENTIX_OK ? status : h.ReadGroupInput(group, *value);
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

}  // namespace orbentix::io
