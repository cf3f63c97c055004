/*
 * Keeps one mutex per slot and hands it out as a lock that frees it on destruction, for one slot
 * or for all.
 */
#include "library/slot_turns.h"

#include <array>

#include "types/level1_types.h"

namespace orbentix::library {

namespace {
std::array<std::mutex, ORBENTIX_SLOT_COUNT> slotLocks;
}  // namespace

std::unique_lock<std::mutex> TakeSlotTurn(int32_t slot) {
    // The empty lock owns no mutex, so the caller goes on without a turn.
    if (slot < 0 || slot >= ORBENTIX_SLOT_COUNT) return {};
    return std::unique_lock(slotLocks[static_cast<std::size_t>(slot)]);
}

// std::mutex is not recursive: a thread already holding a slot's turn must not construct this.
AllSlotTurns::AllSlotTurns() {
    turns_.reserve(slotLocks.size());
    for (std::mutex& lock : slotLocks) turns_.emplace_back(lock);
}

AllSlotTurns::~AllSlotTurns() {
    while (!turns_.empty()) turns_.pop_back();  // in reverse order
}

}  // namespace orbentix::library
