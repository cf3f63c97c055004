// Level-1 forwards: card sessions and the library's own set-up: device backend, debug lines, settings.

#include "level1/level1.h"

#include "level1/exception_barrier.h"
#include "library/backend.h"
#include "library/card_sessions.h"
#include "library/diagnostics.h"
#include "platform/debug_output.h"
#include "platform/settings.h"

using orbentix::level1::Guarded;
using orbentix::level1::GuardedAllSlots;
using orbentix::level1::GuardedSlot;

extern "C" {

// The fallback is a string literal like the texts StatusText returns, so the caller gets static
// storage either way and must not free it.
const char* OrbentixStatusText(int32_t status) {
    return Guarded(__func__, "internal failure", [&] {
        return orbentix::library::StatusText(status);
    });
}

int32_t ReadDebugLines(uint64_t* next, char* buffer, uint32_t capacity) {
    return Guarded(__func__, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::library::ReadDebugLines(next, buffer, capacity);
    });
}

int32_t ReadNotices(uint64_t* next, char* buffer, uint32_t capacity) {
    return Guarded(__func__, ORBENTIX_ERR_TRANSFER, [&] { return orbentix::library::ReadNotices(next, buffer, capacity); });
}

// Takes every slot because the library first checks that no slot is open and then replaces the
// device system; an open between those two steps would leave an adapter on the old one. "6,17"
// gives 2.
int32_t UseSimulatedCards(const char* cardTypes) {
    return GuardedAllSlots(__func__, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::library::UseSimulatedCards(cardTypes);
    });
}

// With only ORBENTIX_CAPTURE set, the check opens that file for appending, so asking can create
// it.
int32_t CheckEnvironment(char* text, uint32_t capacity) {
    return Guarded(__func__, ORBENTIX_ERR_TRANSFER, [&] { return orbentix::library::CheckEnvironment(text, capacity); });
}

// Asking installs the default device system if there is none yet. A replayed capture of simulated
// cards also counts as 1.
int32_t UsesSimulatedCards(void) {
    return Guarded(__func__, 0, [] { return orbentix::library::UsesSimulatedCards() ? 1 : 0; });
}

int32_t SetSimulatedTestPattern(int32_t slot, bool on) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::library::SetSimulatedTestPattern(slot, on);
    });
}

int32_t SetSimulatedCardPlugged(int32_t card, bool plugged) {
    // No slot's turn: a card is pulled whatever its slot is doing.
    return Guarded(__func__, ORBENTIX_ERR_TRANSFER, [&] { return orbentix::library::SetSimulatedCardPlugged(card, plugged); });
}

// Refused while any slot is open, hence the guard over all of them. A null serial means no
// particular card; a serial that matches none gives ORBENTIX_ERR_ARGUMENT.
int32_t ResetSimulatedCardImage(const char* serial) {
    return GuardedAllSlots(__func__, ORBENTIX_ERR_TRANSFER, [&] { return orbentix::library::ResetSimulatedCardImage(serial); });
}

int32_t BackupSimulatedCardImages(const char* directory) {
    // No slot's turn: the images are written whole, a copy never sees half of one.
    return Guarded(__func__, ORBENTIX_ERR_TRANSFER, [&] { return orbentix::library::BackupSimulatedCardImages(directory); });
}

void SetDebugEcho(bool on) {
    Guarded(__func__, [&] { orbentix::platform::SetDebugEcho(on); });
}

void WriteDebugLine(const char* line) {
    Guarded(__func__, [&] { orbentix::library::WriteDebugLine(line); });
}

// The fallback is 0, not an error code, because 0 is already this call's answer for a slot that
// did not open.
int32_t OpenCard(int32_t slot) {
    return GuardedSlot(__func__, slot, 0, [&] { return orbentix::library::OpenCard(slot); });
}

int32_t CloseCard(int32_t slot) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::library::CloseCard(slot);
    });
}

int32_t ResetCard(int32_t slot) {
    return GuardedSlot(__func__, slot, ORBENTIX_ERR_TRANSFER, [&] {
        return orbentix::library::ResetCard(slot);
    });
}

// OpenCard already runs this when it first identifies a card; on a closed slot it returns without
// doing anything.
void SetUpSlotIO(int32_t slot) {
    GuardedSlot(__func__, slot, [&] { orbentix::library::SetUpSlotIO(slot); });
}

// Opens and closes slots 0..3 through the library's own functions, so all the turns are taken
// once, here.
void ResetSequence(void) {
    GuardedAllSlots(__func__, [&] { orbentix::library::ResetSequence(); });
}

int32_t ReadRegistryInteger(const char* valueName, const char* keyPath, int32_t defaultValue) {
    // The default serves twice: as the reader's answer and as the guard's fallback.
    return Guarded(__func__, defaultValue, [&] {
        return orbentix::platform::ReadRegistryInteger(valueName, keyPath, defaultValue);
    });
}

}  // extern "C"
