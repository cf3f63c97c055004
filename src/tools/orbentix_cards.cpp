// Console view of the attached cards: opens every card slot and prints what the driver and the
// card's firmware report.
//
//   orbentix-cards [--sim-cards LIST] [--debug]

#include <cstdio>
#include <cstring>
#include <string>

#include "level1/level1.h"

namespace {

int Usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--sim-cards LIST] [--debug]\n"
                         "  LIST: front-end types of the simulated cards, e.g. \"6,17\" (\"\" for none)\n",
                 program);
    return 2;
}

}  // namespace

// Exit code 2 means a failed environment check or bad arguments, 1 that the simulated cards could
// not be plugged in. Finding no card still returns 0.
int main(int argc, char** argv) {
    if (char problem[400]; CheckEnvironment(problem, sizeof problem) != ORBENTIX_OK) {
        std::fprintf(stderr, "%s: %s\n", argv[0], problem);
        return 2;
    }
    // Options take effect in the order given, so --debug has to stand before --sim-cards for the
    // echo to be on while the cards are plugged in.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--debug") == 0) {
            SetDebugEcho(true);
        } else if (std::strcmp(argv[i], "--sim-cards") == 0 && i + 1 < argc) {
            const int32_t plugged = UseSimulatedCards(argv[++i]);
            // Tested ahead of the general negative case, because a malformed list is a usage
            // mistake with its own message and exit code.
            if (plugged == ORBENTIX_ERR_ARGUMENT) {
                std::fprintf(stderr, "not a list of card types: \"%s\"\n", argv[i]);
                return 2;
            }
            if (plugged < 0) {
                std::fprintf(stderr, "the simulated cards cannot be plugged in: %s (--debug tells more)\n",
                             OrbentixStatusText(plugged));
                return 1;
            }
        } else {
            return Usage(argv[0]);
        }
    }

    int opened = 0;
    for (int32_t slot = 0; slot < ORBENTIX_SLOT_COUNT; ++slot) {
        // The first slot that does not open ends the search, so later slots are not tried.
        if (OpenCard(slot) != 1) break;  // slots follow the devices found
        ++opened;
        char path[300] = "";
        GetDevicePath(slot, path, sizeof path);
        uint32_t driverVersion = 0;
        GetDriverVersion(slot, &driverVersion);
        TCardDescriptor card;
        GetCardInfo(slot, &card);
        TBoardInfo board{};
        GetBoardInfo(slot, &board);
        const uint32_t firmware = board.FirmwareVersion;
        const int32_t highSpeed = IsHighSpeedUsb(slot);
        uint8_t r0 = 0, r1 = 0, r2 = 0;
        const bool answers = MeasureCommandDelay(slot, &r0, &r1, &r2) == 0;
        std::printf("slot %d: %s\n", slot, path);
        // The descriptor's strings start with a length byte and need not end in a zero. That byte
        // therefore goes in as the precision and the text starts one byte later: 3, 'A', 'B', 'C'
        // prints ABC.
        std::printf("  card     %.*s, serial %.*s, front-end type %d\n", card.CardName[0],
                    reinterpret_cast<const char*>(card.CardName + 1), card.SerialNumber[0],
                    reinterpret_cast<const char*>(card.SerialNumber + 1), board.CardType);
        // One byte per part, highest first: 0x010203 prints as 1.2.3.
        std::printf("  driver   %u.%u.%u\n", driverVersion >> 16 & 0xFF, driverVersion >> 8 & 0xFF,
                    driverVersion & 0xFF);
        std::printf("  firmware %u.%u.%u%s\n", firmware >> 16 & 0xFF, firmware >> 8 & 0xFF,
                    firmware & 0xFF, answers ? "" : " (card does not answer)");
        std::printf("  protocol %d\n", static_cast<int>(board.ProtocolNumber));
        std::printf("  USB      %s\n", highSpeed == 1 ? "2.0 (480 MBit/s)" : "1.1 (12 MBit/s)");
        // Each card is closed before the next slot is opened, so the tool holds one card at a
        // time.
        CloseCard(slot);
    }
    if (opened == 0) std::printf("no card found\n");
    return 0;
}
