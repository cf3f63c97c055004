#pragma once
// The library's per-slot state as a whole.

namespace orbentix::library {

// Stops every measurement thread and forgets every slot's adapter, card record, digital I/O
// and measured bus speed, as at program start (tests, a change of device system).
void ResetLibraryState();

}  // namespace orbentix::library
