#pragma once
// Page-granular memory for stream buffers, taken from and given back to the OS explicitly.

#include <cstddef>

namespace orbentix::platform {

std::size_t PageSize();
// `bytes` rounded up to whole pages.
std::size_t WholePages(std::size_t bytes);
// Zero-filled, rounded up to whole pages; nullptr when the OS refuses.
void* AllocatePages(std::size_t bytes);
void FreePages(void* memory, std::size_t bytes);
// Writes a zero into every page, so that the stream path never pays a page's first write (a
// fault, and on a virtual machine a second one in the host, even for a locked page). Only on
// memory whose contents do not matter yet.
void TouchPages(void* memory, std::size_t bytes);
// Keeps the pages in RAM, each touched; optional, so a refusal (no privilege) is not an error
// for callers.
bool LockPages(void* memory, std::size_t bytes);
void UnlockPages(void* memory, std::size_t bytes);

}  // namespace orbentix::platform
