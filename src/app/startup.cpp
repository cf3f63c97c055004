/*
 * Turns the command line into StartupOptions and tells from the environment whether a window can
 * be opened. Options starting with two dashes are taken out first, and the reset request is then
 * decided from the position of what is left.
 */
#include "startup.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// A variable that exists but is empty counts as not set.
bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}
}  // namespace

// The strings in `options` point into argv and are not copied. On false, options parsed before the
// failing one have already been written.
bool ParseStartupOptions(int argc, char** argv, StartupOptions& options) {
    std::vector<const char*> parameters;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--debug") == 0) {
            options.debug = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            options.help = true;
        } else if (std::strcmp(argv[i], "--sim-cards") == 0) {
            // An option without its value, at the end of the line, fails like an unknown one.
            if (i + 1 >= argc) return false;
            options.simCards = argv[++i];
        } else if (std::strcmp(argv[i], "--records") == 0) {
            if (i + 1 >= argc) return false;
            options.records = argv[++i];
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            // A single dash does not match, which is how "-RESET" gets into the parameters.
            return false;
        } else {
            parameters.push_back(argv[i]);
        }
    }
    const auto isReset = [](const char* parameter) { return std::strcmp(parameter, "-RESET") == 0; };
    // Positions count without options: "--debug x -RESET" asks for the reset, "x y -RESET" does
    // not.
    options.reset = (!parameters.empty() && isReset(parameters[0])) ||
                    (parameters.size() >= 2 && !isReset(parameters[0]) && isReset(parameters[1]));
    return true;
}

bool HasDisplay() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }
