#pragma once
// TStreamFifo: the locked ring of 16-bit words that carries one stream (A/D or counters) of a
// slot from the measurement thread to the readers. All-or-nothing writes and reads, at most
// two block copies each, page memory pinned where the OS allows it.

#include <cstdint>
#include <memory>
#include <mutex>

namespace orbentix::acquisition {

struct TStreamFifo {
    uint16_t* Buffer = nullptr;
    int32_t Capacity = 0;  // words
    int32_t ReadPos = 0;
    int32_t WritePos = 0;
    int32_t Level = 0;
    bool Wrapped = false;  // the write position has wrapped and runs behind the read position
    bool Valid = false;
    std::unique_ptr<std::mutex> Lock;  // created by FifoInit, destroyed by FifoFree
};

// A null fifo pointer stands for a missing record.
bool FifoInit(TStreamFifo* fifo, int32_t count);
bool FifoFree(TStreamFifo* fifo);
int32_t FifoFreeSpace(TStreamFifo* fifo);
int32_t FifoLevel(TStreamFifo* fifo);
// len, or -1 (missing record or source, len < 1, or not enough room: nothing written).
int32_t FifoWrite(TStreamFifo* fifo, const uint16_t* source, int32_t len);
// The writer's side without a copy of its own: the contiguous free room where the next words
// go (nullptr and 0 words without storage or room), filled outside the lock (readers never look
// past the write position; only the one writer moves it) and then published with FifoCommit.
uint16_t* FifoWriteWindow(TStreamFifo* fifo, int32_t* words);
// Publishes `len` words written at the window's start: len, or -1 when they exceed the window.
int32_t FifoCommit(TStreamFifo* fifo, int32_t len);
// len; 0 for len < 1 or fewer words stored (nothing moved); -1 for a missing record or
// destination.
int32_t FifoRead(TStreamFifo* fifo, int32_t len, uint16_t* destination);
int32_t FifoPeek(TStreamFifo* fifo, int32_t len, uint16_t* destination);
int32_t FifoSkip(TStreamFifo* fifo, int32_t len);

}  // namespace orbentix::acquisition
