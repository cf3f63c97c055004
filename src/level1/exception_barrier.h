#pragma once
// Where the library's exceptions stop: every level-1 function runs its work through Guarded,
// which answers an exception with one debug line and the operation's failure value.

#include <cstdint>

#include "library/slot_turns.h"

namespace orbentix::level1 {

// Called inside a catch handler: writes "[ORBENTIX] <operation> failed: <what>".
void ReportException(const char* operation) noexcept;

template <typename Result, typename Work>
Result Guarded(const char* operation, Result failure, Work&& work) noexcept {
    try {
        return work();
    } catch (...) {
        ReportException(operation);
        return failure;
    }
}

template <typename Work>
void Guarded(const char* operation, Work&& work) noexcept {
    try {
        work();
    } catch (...) {
        ReportException(operation);
    }
}

// The same for an operation on one slot, in the slot's turn (library/slot_turns.h).
template <typename Result, typename Work>
Result GuardedSlot(const char* operation, int32_t slot, Result failure, Work&& work) noexcept {
    return Guarded(operation, failure, [&] {
        const auto turn = library::TakeSlotTurn(slot);
        return work();
    });
}

template <typename Work>
void GuardedSlot(const char* operation, int32_t slot, Work&& work) noexcept {
    Guarded(operation, [&] {
        const auto turn = library::TakeSlotTurn(slot);
        work();
    });
}

// For what changes every slot at once.
template <typename Result, typename Work>
Result GuardedAllSlots(const char* operation, Result failure, Work&& work) noexcept {
    return Guarded(operation, failure, [&] {
        const library::AllSlotTurns turns;
        return work();
    });
}

template <typename Work>
void GuardedAllSlots(const char* operation, Work&& work) noexcept {
    Guarded(operation, [&] {
        const library::AllSlotTurns turns;
        work();
    });
}

}  // namespace orbentix::level1
