// Level-1 forwards: single conversions, the automatic acquisition and its stream readout.

#include "level1/level1.h"

#include "acquisition/acquisition_control.h"
#include "acquisition/acquisition_preparation.h"
#include "acquisition/single_conversion.h"
#include "acquisition/stream_readout.h"
#include "level1/exception_barrier.h"

using orbentix::level1::Guarded;
using orbentix::level1::GuardedSlot;

extern "C" {

// Passes each exported C call on to the function of the same name in orbentix::acquisition,
// wrapped in GuardedSlot together with the exported name, the slot and a fallback result.
// Arguments go through untouched: nothing here tests a pointer or a range, and no state is kept
// between calls. The return value is a status and results travel through pointers, except in the
// two ReadAnalogValue calls and the stream level and capacity calls, which have no output pointer.
int32_t BuildChannelWord(int32_t slot, uint32_t channel, int32_t gain, int32_t range,
                         int32_t reserved, int32_t mode, uint32_t* word) {
    // __func__ is taken outside the lambda, where it gives the exported name; inside, it would
    // name the lambda's operator(). The lambda captures this call's parameters by reference, so it
    // must not be kept beyond the call.
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::BuildChannelWord(slot, channel, gain, range, reserved, mode, word);
    });
}

int32_t ConvertAnalogSingle(int32_t slot, uint32_t channel, int32_t gain, int32_t range,
                            int32_t reserved, int32_t mode, uint32_t* value) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        // The full qualification matters: a bare ConvertAnalogSingle would find the exported
        // function and call itself without end.
        return orbentix::acquisition::ConvertAnalogSingle(slot, channel, gain, range, reserved, mode, value);
    });
}

int32_t GetChannelGainFactor(int32_t slot, int32_t channel, int32_t gain, double* factor) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::GetChannelGainFactor(slot, channel, gain, factor);
    });
}

uint32_t ReadAnalogValueEx(int32_t slot, uint32_t channel, int32_t gain, int32_t range,
                           int32_t reserved, int32_t mode) {
    // The result is unsigned, so the fallback is 0u instead of an error code. A caller cannot tell
    // it from a reading of 0; ConvertAnalogSingle keeps status and value apart.
    return GuardedSlot(__func__, slot, 0u, [&] {
        return orbentix::acquisition::ReadAnalogValueEx(slot, channel, gain, range, reserved, mode);
    });
}

uint32_t ReadAnalogValue(int32_t slot, uint32_t channel, int32_t gain, int32_t range) {
    return GuardedSlot(__func__, slot, 0u, [&] {
        return orbentix::acquisition::ReadAnalogValue(slot, channel, gain, range);
    });
}

int32_t ClearAcquisition(int32_t slot) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::ClearAcquisition(slot);
    });
}

int32_t AddScanChannel(int32_t slot, int32_t channel, int32_t gain, int32_t range) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::AddScanChannel(slot, channel, gain, range);
    });
}

// C linkage allows no overloads, so the longer form needs a name of its own. The reserved argument
// goes on as given, neither cleared nor checked.
int32_t AddScanChannelEx(int32_t slot, int32_t channel, int32_t gain, int32_t range,
                         int32_t reserved, int32_t mode) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::AddScanChannelEx(slot, channel, gain, range, reserved, mode);
    });
}

int32_t AddCounterChannel(int32_t slot, int32_t counter) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::AddCounterChannel(slot, counter);
    });
}

int32_t SetSampleRate(int32_t slot, double rate) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::SetSampleRate(slot, rate);
    });
}

int32_t GetTopSampleRate(int32_t slot, int32_t channels, double* rate) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::GetTopSampleRate(slot, channels, rate);
    });
}

int32_t GetEffectiveSampleRate(int32_t slot, double* rate) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::GetEffectiveSampleRate(slot, rate);
    });
}

int32_t PrepareAcquisition(int32_t slot) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::PrepareAcquisition(slot);
    });
}

// Nothing here remembers whether PrepareAcquisition ran; the call is passed on in whatever order
// it arrives.
int32_t StartAcquisition(int32_t slot) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::StartAcquisition(slot);
    });
}

int32_t StopAcquisition(int32_t slot) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::StopAcquisition(slot);
    });
}

// Both sizes are int32_t, so swapped arguments would compile without complaint; keep the order in,
// out.
int32_t SetTransferSizes(int32_t slot, int32_t in, int32_t out) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::SetTransferSizes(slot, in, out);
    });
}

int32_t SetAdEocDelay(int32_t slot, int32_t nanoseconds) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::SetAdEocDelay(slot, nanoseconds);
    });
}

// Level and error code share the return value, so a caller must test for an error before using it
// as a level.
int32_t GetStreamLevel(int32_t slot, uint32_t kind) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::GetStreamLevel(slot, kind);
    });
}

int32_t GetStreamCapacity(int32_t slot, uint32_t kind) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::GetStreamCapacity(slot, kind);
    });
}

// This forward does not set *frames itself, so a caller should look at the status before using the
// number.
int32_t GetDriverDroppedFrames(int32_t slot, uint64_t* frames) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::GetDriverDroppedFrames(slot, frames);
    });
}

int32_t GetCardSentFrames(int32_t slot, uint64_t* frames) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::GetCardSentFrames(slot, frames);
    });
}

int32_t GetDataStream(int32_t slot, uint32_t kind, int32_t count, uint16_t* buffer) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::GetDataStream(slot, kind, count, buffer);
    });
}

// Takes no kind and goes to its own target instead of through GetDataStream, so a change to the
// GetDataStream forward does not reach it.
int32_t GetADDataStream(int32_t slot, int32_t count, uint16_t* buffer) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::GetADDataStream(slot, count, buffer);
    });
}

int32_t GetCTDataStream(int32_t slot, int32_t count, uint16_t* buffer) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::GetCTDataStream(slot, count, buffer);
    });
}

// Unlike the AD and CT forms it takes a line, ahead of count; both are int32_t, so the compiler
// would not notice them swapped.
int32_t GetTTLDataStream(int32_t slot, int32_t line, int32_t count, uint16_t* buffer) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::acquisition::GetTTLDataStream(slot, line, count, buffer);
    });
}

}  // extern "C"
