// Fuzzes the simulated firmware's boot-sequence reader over whole and cut EEPROM images.
//
// Input layout, over an erased (0xFF) 8 KiB image:
//   bytes   0..255  the sequence area at 0x1C00
//   bytes 256..511  the entry area at 0x1B00, for the entries 'C' and 'D' records name
//   bytes 512..513  (big-endian) the length of a cut image, read a second time
//   bytes 514..529  entries placed to end right at that cut (when they clear the sequence
//                   area), so an entry can straddle the end of the span
// Every image handed to the reader is a heap buffer of exactly the span's length, so
// AddressSanitizer reports any byte read past the span.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "sim/boot_firmware.h"

namespace {

using orbentix::sim::BootRegisterWrite;
using orbentix::sim::BootSequenceAddress;
using orbentix::sim::BootSequenceSize;
using orbentix::sim::ReadBootSequence;
using Writes = std::optional<std::vector<BootRegisterWrite>>;

constexpr std::size_t ImageSize = 8192;
constexpr std::size_t EntryArea = 0x1B00;
constexpr std::size_t EntryAreaSize = BootSequenceAddress - EntryArea;
constexpr std::size_t SequenceEnd = BootSequenceAddress + BootSequenceSize;
constexpr std::size_t CutTailSize = 16;
// The shortest record takes 4 bytes, and the frame ("SQ", length, "QS") 6 of the 256.
constexpr std::size_t MostWrites = 64;

void CheckWrites(const Writes& writes) {
    if (!writes) return;
    if (writes->size() > MostWrites) __builtin_trap();
    for (const BootRegisterWrite& w : *writes)
        if (w.reg >= 128) __builtin_trap();
}

// `part` must be `whole` with some writes left out, the rest in the same order.
bool IsSubsequence(const std::vector<BootRegisterWrite>& part, const std::vector<BootRegisterWrite>& whole) {
    auto at = whole.begin();
    for (const BootRegisterWrite& w : part) {
        at = std::find(at, whole.end(), w);
        if (at == whole.end()) return false;
        ++at;
    }
    return true;
}

// Reads the first `length` bytes of the image from a buffer of exactly that size.
Writes ReadCut(const std::vector<uint8_t>& image, std::size_t length) {
    const std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
    return ReadBootSequence(std::span(cut));
}

// A cut image keeps the whole sequence once it reaches 0x1D00: the sequence must be
// taken or refused alike, and only entries beyond the cut may lose their writes.
void CheckCut(const std::vector<uint8_t>& image, const Writes& whole, std::size_t length) {
    const Writes cut = ReadCut(image, length);
    CheckWrites(cut);
    if (length < SequenceEnd) {
        if (cut) __builtin_trap();
        return;
    }
    if (cut.has_value() != whole.has_value()) __builtin_trap();
    if (cut && !IsSubsequence(*cut, *whole)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> image(ImageSize, 0xFF);
    const std::size_t sequenceBytes = std::min(size, BootSequenceSize);
    std::memcpy(image.data() + BootSequenceAddress, data, sequenceBytes);
    const std::size_t entryBytes = std::min(size - sequenceBytes, EntryAreaSize);
    std::memcpy(image.data() + EntryArea, data + sequenceBytes, entryBytes);
    std::size_t used = sequenceBytes + entryBytes;
    std::optional<std::size_t> cutLength;
    if (size >= used + 2) {
        cutLength = (std::size_t{data[used]} << 8 | data[used + 1]) % (ImageSize + 1);
        used += 2;
        const std::size_t tailBytes = std::min(size - used, CutTailSize);
        if (*cutLength >= SequenceEnd + tailBytes)
            std::memcpy(image.data() + *cutLength - tailBytes, data + used, tailBytes);
    }

    const Writes whole = ReadBootSequence(std::span<const uint8_t>(image));
    CheckWrites(whole);

    // Cut right behind the sequence area: entries there sit at the very end of the span.
    CheckCut(image, whole, SequenceEnd);
    if (cutLength) CheckCut(image, whole, *cutLength);
    return 0;
}
