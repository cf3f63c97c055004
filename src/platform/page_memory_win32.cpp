#include <windows.h>

#include "platform/page_memory.h"

namespace orbentix::platform {

std::size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

void* AllocatePages(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    // Large pages where the user holds the right to lock memory (most do not): a stream buffer
    // of hundreds of megabytes then needs a few hundred times fewer address lookups.
    if (const std::size_t large = GetLargePageMinimum(); large != 0 && bytes >= large) {
        const std::size_t rounded = (bytes + large - 1) / large * large;
        if (void* memory = VirtualAlloc(nullptr, rounded, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES, PAGE_READWRITE))
            return memory;
    }
    return VirtualAlloc(nullptr, WholePages(bytes), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreePages(void* memory, std::size_t) {
    if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

bool LockPages(void* memory, std::size_t bytes) {
    // A process may lock only what fits in its minimum working set: it grows by the buffer first.
    SIZE_T minimum = 0, maximum = 0;
    const HANDLE self = GetCurrentProcess();
    const bool grown = GetProcessWorkingSetSize(self, &minimum, &maximum) &&
                       SetProcessWorkingSetSize(self, minimum + WholePages(bytes), maximum + WholePages(bytes));
    const bool locked = grown && VirtualLock(memory, WholePages(bytes));
    TouchPages(memory, bytes);
    return locked;
}

void UnlockPages(void* memory, std::size_t bytes) { VirtualUnlock(memory, WholePages(bytes)); }

}  // namespace orbentix::platform
