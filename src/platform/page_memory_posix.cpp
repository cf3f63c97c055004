#include <sys/mman.h>
#include <unistd.h>

#include "platform/page_memory.h"

namespace orbentix::platform {

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

constexpr std::size_t HugePageBytes = std::size_t{2} << 20;

void* AllocatePages(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* memory = mmap(nullptr, WholePages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    // Stream buffers run to hundreds of megabytes: huge pages where the system offers them make
    // their first writes and the stream's address lookups a few hundred times fewer.
    if (bytes >= HugePageBytes) madvise(memory, WholePages(bytes), MADV_HUGEPAGE);
    return memory;
}

void FreePages(void* memory, std::size_t bytes) {
    if (memory != nullptr) munmap(memory, WholePages(bytes));
}

bool LockPages(void* memory, std::size_t bytes) {
    const bool locked = mlock(memory, WholePages(bytes)) == 0;
    TouchPages(memory, bytes);
    return locked;
}
void UnlockPages(void* memory, std::size_t bytes) { munlock(memory, WholePages(bytes)); }

}  // namespace orbentix::platform
