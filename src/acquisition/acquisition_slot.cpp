#include "acquisition/acquisition_slot.h"

#include "acquisition/measurement_processor.h"
#include "driver/adapter.h"

namespace orbentix::acquisition {

namespace {
std::array<TAcquisitionSlot, driver::SlotCount> acquisitionTable;
}  // namespace

TAcquisitionSlot::~TAcquisitionSlot() {
    Processor.reset();  // ends the thread before the FIFOs it writes go away
    FifoFree(&AdFifo);
    FifoFree(&CtFifo);
}

TAcquisitionSlot* AcquisitionAt(int32_t slot) {
    if (slot < 0 || slot >= driver::SlotCount) return nullptr;
    return &acquisitionTable[static_cast<std::size_t>(slot)];
}

void ClearAcquisitionTable() {
    // The TTL sink stays: it belongs to the slot's digital I/O handler.
    for (auto& entry : acquisitionTable) {
        entry.Processor.reset();
        entry.Prepared = false;
        FifoFree(&entry.AdFifo);
        FifoFree(&entry.CtFifo);
        static_cast<TAcquisitionSetup&>(entry) = TAcquisitionSetup{};
    }
}

}  // namespace orbentix::acquisition
