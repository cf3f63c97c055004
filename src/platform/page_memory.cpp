#include "platform/page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace orbentix::platform {

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

static std::size_t RoundUp(std::size_t bytes) {
    const std::size_t page = PageSize();
    return (bytes + page - 1) / page * page;
}

void* AllocatePages(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    const std::size_t size = RoundUp(bytes);
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    // A page's first write costs a fault, and on virtual machines a second one in the host even
    // for a locked page: taken here, at allocation, rather than by the stream.
    auto* pages = static_cast<volatile unsigned char*>(memory);
    for (std::size_t at = 0; at < size; at += PageSize()) pages[at] = 0;
    return memory;
}

void FreePages(void* memory, std::size_t bytes) {
    if (memory != nullptr) munmap(memory, RoundUp(bytes));
}

bool LockPages(void* memory, std::size_t bytes) { return mlock(memory, RoundUp(bytes)) == 0; }
void UnlockPages(void* memory, std::size_t bytes) { munlock(memory, RoundUp(bytes)); }

}  // namespace orbentix::platform
