#pragma once
// Page-granular memory for stream buffers, taken from and given back to the OS explicitly.

#include <cstddef>

namespace orbentix::platform {

std::size_t PageSize();
// Zero-filled, rounded up to whole pages, every page already written once (so the stream
// path never pays a page's first write); nullptr when the OS refuses.
void* AllocatePages(std::size_t bytes);
void FreePages(void* memory, std::size_t bytes);
// Keeps the pages in RAM; optional, so a refusal (no privilege) is not an error for callers.
bool LockPages(void* memory, std::size_t bytes);
void UnlockPages(void* memory, std::size_t bytes);

}  // namespace orbentix::platform
