/*
 * Empties the per-slot tables one after another, acquisition first, so that no measurement thread
 * runs while the others are cleared. It takes no slot turn itself.
 */
#include "library/library_state.h"

#include "acquisition/acquisition_slot.h"
#include "card/board.h"
#include "driver/adapter.h"
#include "driver/bus_speed.h"
#include "io/digital_io.h"

namespace orbentix::library {

void ResetLibraryState() {
    acquisition::ClearAcquisitionTable();  // stops any measurement thread first
    io::ClearDigitalIOTable();
    card::ClearBoardTable();
    driver::ClearAdapterTable();
    driver::ClearSpeedCache();
}

}  // namespace orbentix::library
