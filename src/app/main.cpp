// The test centre: opens the main window on the attached cards (simulated ones unless a real
// backend is chosen).
//
//   orbentix-testcenter [--sim-cards LIST] [--records URL] [--debug] [-RESET]

#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "form1.h"
#include "level1/level1.h"
#include "small_windows.h"
#include "startup.h"
#include "window_fonts.h"

// Checks everything that can be refused on the command line first, then builds the window and runs
// Qt's event loop. Help returns 0; bad options, a failed environment check, a missing display or
// unusable simulated cards return 2 with a message on stderr. The records URL and the simulated
// cards are set before the form exists, because its parts read them as they start.
int main(int argc, char** argv) {
    StartupOptions options;
    const bool understood = ParseStartupOptions(argc, argv, options);
    if (!understood || options.help) {
        std::fprintf(understood ? stdout : stderr,
                     "usage: %s [--sim-cards LIST] [--records URL] [--debug] [-RESET]\n"
                     "  LIST: front-end types of the simulated cards, e.g. \"6,17\" (\"\" for none)\n"
                     "  URL:  a PostgreSQL server for the records of runs (as ORBENTIX_RECORDS)\n",
                     argv[0]);
        return understood ? 0 : 2;
    }
    if (char problem[400]; CheckEnvironment(problem, sizeof problem) != ORBENTIX_OK) {
        std::fprintf(stderr, "%s: %s\n", argv[0], problem);
        return 2;
    }
    // Tested before QApplication is constructed, since Qt ends the process itself when it cannot
    // reach a display.
    if (!HasDisplay()) {
        std::fprintf(stderr, "%s: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                             "Start it on a desktop, or without one through a virtual display:\n"
                             "  xvfb-run -a %s\n"
                             "The command-line tool orbentix lists and tests the cards without a window.\n",
                     argv[0], argv[0]);
        return 2;
    }
    if (options.debug) SetDebugEcho(true);
    if (options.records) qputenv("ORBENTIX_RECORDS", options.records);
    if (options.simCards) {
        const int32_t plugged = UseSimulatedCards(options.simCards);
        if (plugged < 0) {
            std::fprintf(stderr, "%s: the simulated cards \"%s\" cannot be plugged in: %s\n", argv[0],
                         options.simCards, OrbentixStatusText(plugged));
            return 2;
        }
    }

    QApplication application(argc, argv);
    application.setApplicationName("Testprogramm für Varnistello PCI/USB-Serie");
    application.setFont(WindowFont());
    if (options.reset) ResetSequence();

    // The form keeps pointers to these three, so they are declared first and destroyed after it.
    TFormHelp help;
    TBinary binary;
    TChannelSettings channelSettings;
    TForm1 form(&help, &binary, &channelSettings);
    form.show();
    // Handling the pending events puts the window on the screen before FormInit starts opening the
    // card slots.
    QApplication::processEvents();
    form.repaint();
    QApplication::processEvents();
    form.FormInit();
    return QApplication::exec();
}
