#pragma once
// The choice of device system: simulated cards by default, chosen before the first open.

#include <cstdint>

namespace orbentix::library {

// Installs the default device system unless one is installed already.
void EnsureDeviceSystem();
// Simulated cards of these front-end types ("6,17"; "" for none), only while no slot is open:
// the number of cards, ORBENTIX_ERR_ARGUMENT, ORBENTIX_ERR_NOT_POSSIBLE.
int32_t UseSimulatedCards(const char* cardTypes);
// Checks ORBENTIX_SIM_CARDS, ORBENTIX_SIM_LATENCY_US and ORBENTIX_SIM_FAULTS: ORBENTIX_OK, or ORBENTIX_ERR_ARGUMENT
// with what is wrong in `text` (NUL-terminated, cut to `capacity`; empty when all is well).
int32_t CheckEnvironment(char* text, uint32_t capacity);
// Whether the device system in use is the simulator.
bool UsesSimulatedCards();
// Switches the test pattern of the simulated card in an open slot: ORBENTIX_OK,
// ORBENTIX_ERR_NOT_OPEN, ORBENTIX_ERR_NOT_POSSIBLE when the card is not simulated.
int32_t SetSimulatedTestPattern(int32_t slot, bool on);
int32_t SetSimulatedCardPlugged(int32_t card, bool plugged);
// The simulated cards' stored EEPROM images (see level1.h): back to the factory image, and
// copied elsewhere.
int32_t ResetSimulatedCardImage(const char* serial);
int32_t BackupSimulatedCardImages(const char* directory);

}  // namespace orbentix::library
