#pragma once
// What the acquisition engine needs of a slot's TTL stream. The digital I/O handler provides
// it; a slot without a handler has none, which counts as no stream lines and 0 stream words.

#include <cstdint>

#include "types/level1_types.h"

namespace orbentix::acquisition {

class TTLStreamSink {
public:
    virtual ~TTLStreamSink() = default;
    virtual int32_t StreamLineCount() const = 0;
    virtual int32_t StreamWords() const = 0;
    // Measurement thread: the TTL parts of `frames` frames one after the other, `count` words
    // each, into the lines' buffers.
    virtual int32_t StoreStreamWords(const uint16_t* words, int32_t count, int32_t frames = 1) = 0;
    virtual uint32_t StreamFreeWords() const = 0;
    // GUI thread, while no acquisition runs.
    virtual int32_t PrepareStream() = 0;
    virtual int32_t ResetStreamLines() = 0;
    // Reader side, one reader per line: the samples waiting on a line (-2 for a line the sink
    // does not have), and taking `count` of them (0, or -2). A sink without readable lines
    // keeps these answers.
    virtual int32_t LineLevel(int32_t /*line*/) const { return ORBENTIX_ERR_ARGUMENT; }
    // The samples a line's buffer holds when full (-2 for a line the sink does not have).
    virtual int32_t LineCapacity(int32_t /*line*/) const { return ORBENTIX_ERR_ARGUMENT; }
    virtual int32_t ReadLine(int32_t /*line*/, int32_t /*count*/, uint16_t* /*destination*/) {
        return ORBENTIX_ERR_ARGUMENT;
    }
};

}  // namespace orbentix::acquisition
