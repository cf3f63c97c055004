#include "acquisition/stream_fifo.h"

#include <cstddef>
#include <cstring>

#include "platform/page_memory.h"

namespace orbentix::acquisition {

namespace {

std::size_t Bytes(int32_t words) { return static_cast<std::size_t>(words) * sizeof(uint16_t); }

// A record owns storage only with both its buffer and its lock. A record that was moved from
// keeps the buffer pointer but not the lock; it must neither use nor release that buffer.
bool HasStorage(const TStreamFifo& fifo) { return fifo.Buffer != nullptr && fifo.Lock != nullptr; }

void CopyIn(uint16_t* to, const uint16_t* from, int32_t words) {
    if (words > 0) std::memcpy(to, from, Bytes(words));
}

struct ReadPlan {
    int32_t readPos;
    bool wrapped;
};

// Copies len stored words from ReadPos on (at most two pieces; none without a destination) and
// returns where the read position would end up, so that peek can leave it alone. The caller
// holds the lock and has checked len <= Level.
ReadPlan TakeWords(const TStreamFifo& fifo, int32_t len, uint16_t* destination) {
    const int32_t toEnd = fifo.Capacity - fifo.ReadPos;
    if (fifo.Wrapped && toEnd < len) {
        if (destination != nullptr) {
            CopyIn(destination, fifo.Buffer + fifo.ReadPos, toEnd);
            CopyIn(destination + toEnd, fifo.Buffer, len - toEnd);
        }
        return {fifo.ReadPos + len - fifo.Capacity, false};
    }
    if (destination != nullptr) CopyIn(destination, fifo.Buffer + fifo.ReadPos, len);
    return {fifo.ReadPos + len, fifo.Wrapped};
}

void Reset(TStreamFifo& fifo) {
    fifo.Buffer = nullptr;
    fifo.Capacity = 0;
    fifo.ReadPos = 0;
    fifo.WritePos = 0;
    fifo.Level = 0;
    fifo.Wrapped = false;
    fifo.Valid = false;
}

// Nobody may hold the lock any more when it goes: the operations run only between FifoInit
// and FifoFree, and those two run while the writer is stopped.
bool Release(TStreamFifo& fifo) {
    bool had = false;
    if (HasStorage(fifo)) {
        std::lock_guard guard(*fifo.Lock);
        platform::UnlockPages(fifo.Buffer, Bytes(fifo.Capacity));
        platform::FreePages(fifo.Buffer, Bytes(fifo.Capacity));
        had = true;
    }
    fifo.Lock.reset();
    Reset(fifo);
    return had;
}

struct WritePlan {
    int32_t start;   // where the contiguous free room begins
    int32_t words;   // its length
    bool wraps;      // it begins at the buffer's start, the write position at its end
};

// The caller holds the lock. Unwrapped, the stored words run from ReadPos to WritePos and the
// room from WritePos to the end comes first; at the end, the room before ReadPos.
WritePlan FreeRoom(const TStreamFifo& fifo) {
    if (fifo.Wrapped) return {fifo.WritePos, fifo.ReadPos - fifo.WritePos, false};
    if (fifo.WritePos < fifo.Capacity) return {fifo.WritePos, fifo.Capacity - fifo.WritePos, false};
    return {0, fifo.ReadPos, true};
}

// Takes len words (copied out when there is a destination): all or nothing.
int32_t Consume(TStreamFifo& fifo, int32_t len, uint16_t* destination) {
    if (len < 1 || !HasStorage(fifo)) return 0;
    std::lock_guard guard(*fifo.Lock);
    if (fifo.Level < len) return 0;
    const ReadPlan plan = TakeWords(fifo, len, destination);
    fifo.ReadPos = plan.readPos;
    fifo.Wrapped = plan.wrapped;
    fifo.Level -= len;
    return len;
}

}  // namespace

bool FifoInit(TStreamFifo* fifo, int32_t count) {
    if (fifo == nullptr) return false;
    // A second preparation without a stop in between would otherwise lose the pinned pages.
    if (HasStorage(*fifo)) Release(*fifo);

    void* memory = count > 0 ? platform::AllocatePages(Bytes(count)) : nullptr;
    if (memory == nullptr) {
        Reset(*fifo);  // the lock, if any, stays
        return false;
    }
    // Pinning only keeps the stream path from paging; without the privilege it still works.
    platform::LockPages(memory, Bytes(count));

    fifo->Lock = std::make_unique<std::mutex>();
    std::lock_guard guard(*fifo->Lock);
    fifo->Buffer = static_cast<uint16_t*>(memory);
    fifo->ReadPos = 0;
    fifo->Capacity = count;
    fifo->Wrapped = false;
    fifo->Valid = true;
    fifo->WritePos = 0;
    fifo->Level = 0;
    return true;
}

bool FifoFree(TStreamFifo* fifo) {
    if (fifo == nullptr) return false;
    return Release(*fifo);
}

int32_t FifoFreeSpace(TStreamFifo* fifo) {
    if (fifo == nullptr || !HasStorage(*fifo)) return 0;
    std::lock_guard guard(*fifo->Lock);
    if (fifo->Capacity <= 0) return 0;
    return fifo->Capacity - fifo->Level;
}

int32_t FifoLevel(TStreamFifo* fifo) {
    if (fifo == nullptr || !HasStorage(*fifo)) return 0;
    std::lock_guard guard(*fifo->Lock);
    return fifo->Level;
}

int32_t FifoWrite(TStreamFifo* fifo, const uint16_t* source, int32_t len) {
    if (fifo == nullptr || source == nullptr || len < 1) return -1;
    if (!HasStorage(*fifo)) return -1;  // no room at all
    std::lock_guard guard(*fifo->Lock);
    if (fifo->Capacity - fifo->Level < len) return -1;

    const int32_t toEnd = fifo->Capacity - fifo->WritePos;
    if (fifo->Wrapped || toEnd >= len) {
        // Wrapped: the free room runs from WritePos up to ReadPos in one piece.
        CopyIn(fifo->Buffer + fifo->WritePos, source, len);
        fifo->WritePos += len;
    } else {
        CopyIn(fifo->Buffer + fifo->WritePos, source, toEnd);
        CopyIn(fifo->Buffer, source + toEnd, len - toEnd);
        fifo->Wrapped = true;
        fifo->WritePos = fifo->WritePos + len - fifo->Capacity;
    }
    fifo->Level += len;
    return len;
}

uint16_t* FifoWriteWindow(TStreamFifo* fifo, int32_t* words) {
    *words = 0;
    if (fifo == nullptr || !HasStorage(*fifo)) return nullptr;
    std::lock_guard guard(*fifo->Lock);
    const WritePlan room = FreeRoom(*fifo);
    if (room.words <= 0) return nullptr;
    *words = room.words;
    return fifo->Buffer + room.start;
}

int32_t FifoCommit(TStreamFifo* fifo, int32_t len) {
    if (fifo == nullptr || len < 1 || !HasStorage(*fifo)) return -1;
    std::lock_guard guard(*fifo->Lock);
    const WritePlan room = FreeRoom(*fifo);
    if (len > room.words) return -1;
    if (room.wraps) fifo->Wrapped = true;
    fifo->WritePos = room.start + len;
    fifo->Level += len;
    return len;
}

int32_t FifoRead(TStreamFifo* fifo, int32_t len, uint16_t* destination) {
    if (fifo == nullptr || destination == nullptr) return -1;
    return Consume(*fifo, len, destination);
}

int32_t FifoPeek(TStreamFifo* fifo, int32_t len, uint16_t* destination) {
    if (fifo == nullptr || destination == nullptr) return -1;
    if (len < 1 || !HasStorage(*fifo)) return 0;
    std::lock_guard guard(*fifo->Lock);
    if (fifo->Level < len) return 0;
    TakeWords(*fifo, len, destination);
    return len;
}

int32_t FifoSkip(TStreamFifo* fifo, int32_t len) {
    if (fifo == nullptr) return -1;
    return Consume(*fifo, len, nullptr);
}

}  // namespace orbentix::acquisition
