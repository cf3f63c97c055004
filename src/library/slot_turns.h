#pragma once
// The thread contract: operations on one slot take turns, operations on different slots run
// side by side. Every level-1 operation on a slot holds that slot's turn; what changes the
// library as a whole (another device system, the reset sequence) holds every slot's turn. The
// measurement threads never take a turn: they read a snapshot taken while they were parked.

#include <cstdint>
#include <mutex>
#include <vector>

namespace orbentix::library {

// The slot's turn, held until the lock goes; slots outside 0..16 have none (the operation
// refuses them itself).
std::unique_lock<std::mutex> TakeSlotTurn(int32_t slot);

// Every slot's turn, taken in slot order (so two of these cannot deadlock).
class AllSlotTurns {
public:
    AllSlotTurns();
    ~AllSlotTurns();
    AllSlotTurns(const AllSlotTurns&) = delete;
    AllSlotTurns& operator=(const AllSlotTurns&) = delete;

private:
    std::vector<std::unique_lock<std::mutex>> turns_;
};

}  // namespace orbentix::library
