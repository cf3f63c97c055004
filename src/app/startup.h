#pragma once
// The program's command line and its display.

struct StartupOptions {
    const char* simCards = nullptr;  // --sim-cards LIST
    const char* records = nullptr;   // --records URL: the records' PostgreSQL server
    bool debug = false;              // --debug
    bool reset = false;              // "-RESET" as first or second parameter
    bool help = false;               // --help or -h: the usage, and no window
};

// Takes --sim-cards LIST, --records URL and --debug out of the way first; of what is left, "-RESET" (exactly)
// as the first parameter, or as the second after a different first, asks for the reset
// sequence. False for an option it does not know.
bool ParseStartupOptions(int argc, char** argv, StartupOptions& options);

// A display the window can open on: an X or Wayland display, or a Qt platform chosen outright.
bool HasDisplay();
