/*
 * Rounds sizes to whole pages and touches pages, on top of each system's PageSize().
 */
#include "platform/page_memory.h"

namespace orbentix::platform {

std::size_t WholePages(std::size_t bytes) {
    const std::size_t page = PageSize();
    // With pages of 4096 bytes, 1 gives 4096, 4097 gives 8192 and 0 stays 0.
    return (bytes + page - 1) / page * page;
}

void TouchPages(void* memory, std::size_t bytes) {
    if (memory == nullptr) return;
    // volatile keeps the compiler from dropping writes nobody reads.
    auto* pages = static_cast<volatile unsigned char*>(memory);
    const std::size_t page = PageSize();
    for (std::size_t at = 0; at < bytes; at += page) pages[at] = 0;
}

}  // namespace orbentix::platform
