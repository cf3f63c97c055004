#pragma once
// What the library says about itself: status texts and its diagnostic lines.

#include <cstdint>

namespace orbentix::library {

// A short English text for a status; never nullptr.
const char* StatusText(int32_t status);
// The debug lines from number *next on into the caller's buffer (see level1.h): the number of
// lines copied, or ORBENTIX_ERR_ARGUMENT.
int32_t ReadDebugLines(uint64_t* next, char* buffer, uint32_t capacity);
// The notices the same way (see level1.h).
int32_t ReadNotices(uint64_t* next, char* buffer, uint32_t capacity);
// A caller's line among the library's diagnostic lines; nothing for nullptr.
void WriteDebugLine(const char* line);

}  // namespace orbentix::library
