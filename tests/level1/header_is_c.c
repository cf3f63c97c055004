/* Compiled as C: the level-1 header must stay usable from C programs. */
#include <stdio.h>

#include "level1/level1.h"

static int failures = 0;

static void Expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    uint32_t value = 7;
    TCardDescriptor descriptor = {0};
    Expect(sizeof descriptor == 248, "descriptor size");
    Expect(!IsCardOpen(0), "slot 0 not open before anyone opened it");
    Expect(ReadRegister(0, 31, &value) == -1 && value == 7, "ReadRegister on a closed slot");
    Expect(SetRegister(0, 31, 1) == -1, "SetRegister on a closed slot");
    Expect(GetDriverVersion(0, &value) == -1, "no adapter yet");
    /* The default simulated cards: open slot 0 and read what it is. */
    Expect(OpenCard(0) == 1, "OpenCard on slot 0");
    GetCardInfo(0, &descriptor);
    Expect(descriptor.CardName[0] > 0 && descriptor.ADChannelCount == 12, "descriptor of slot 0");
    Expect(GetDriverVersion(0, &value) == 0 && value != 0, "driver version");
    Expect(CloseCard(0) == 0, "CloseCard leaves slot 0 closed");
    Expect(UseSimulatedCards("6,17,3") == 3, "three simulated cards");
    Expect(UseSimulatedCards("6,x") == -2, "a bad card list");
    Expect(IsHighSpeedUsb(0) == 0, "unmeasured closed slot");
    return failures == 0 ? 0 : 1;
}
