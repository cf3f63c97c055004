/* Compiled as C: the level-1 header must stay usable from C programs. */
#include <stdio.h>

#include "level1/level1.h"

/* Counts failed checks over the whole run; main turns it into the exit code. */
static int failures = 0;

/* Reports and goes on, so one run shows every failed check. */
static void Expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* A value the test can recognise: the refused ReadRegister below must leave it at 7. */
    uint32_t value = 7;
    TCardDescriptor descriptor = {0};
    TBoardInfo board = {0};
    char path[300];
    /* Pins both struct sizes as a C compiler lays them out; a changed field or padding shows here. */
    Expect(sizeof descriptor == 248 && sizeof board == 48, "struct sizes");
    Expect(!IsCardOpen(0), "slot 0 not open before anyone opened it");
    Expect(ReadRegister(0, 31, &value) == ORBENTIX_ERR_NOT_OPEN && value == 7, "ReadRegister on a closed slot");
    Expect(SetRegister(0, 31, 1) == ORBENTIX_ERR_NOT_OPEN, "SetRegister on a closed slot");
    Expect(GetDriverVersion(0, &value) == ORBENTIX_ERR_NOT_OPEN, "no adapter yet");
    /* The default simulated cards: open slot 0 and read what it is. */
    Expect(OpenCard(0) == ORBENTIX_DONE, "OpenCard on slot 0");
    GetCardInfo(0, &descriptor);
    Expect(descriptor.CardName[0] > 0 && descriptor.ADChannelCount == 12, "descriptor of slot 0");
    Expect(GetDriverVersion(0, &value) == ORBENTIX_OK && value != 0, "driver version");
    Expect(GetBoardInfo(0, &board) == ORBENTIX_OK && board.CardType == 6 &&
               board.ProtocolNumber >= 0 && board.ProtocolNumber <= 2,
           "board info of slot 0");
    Expect(GetDevicePath(0, path, sizeof path) == ORBENTIX_OK && path[0] == '\\', "device path");
    /* CloseCard returns the opens still left, so 0 means the single OpenCard above was matched. */
    Expect(CloseCard(0) == 0, "CloseCard leaves slot 0 closed");
    Expect(UseSimulatedCards("6,17,3") == 3, "three simulated cards");
    Expect(UseSimulatedCards("6,x") == ORBENTIX_ERR_ARGUMENT, "a bad card list");
    /* Slot 0 has been closed again, and the answer must be 0 rather than an error code. */
    Expect(IsHighSpeedUsb(0) == 0, "unmeasured closed slot");
    Expect(OrbentixStatusText(ORBENTIX_ERR_TRANSFER)[0] != '\0', "status text");
    /* Any nonzero exit code tells the test runner of a failure. */
    return failures == 0 ? 0 : 1;
}
