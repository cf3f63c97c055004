// Main of the core's test programs: each run gets temporary config and data directories of its
// own (ctest runs every test as a process of its own), so no test reads or writes the user's
// settings or simulated EEPROM images, and parallel tests do not share them.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "os_process.h"

int main(int argc, char** argv) {
    using orbentix::platform::SetEnvironment;
    std::filesystem::path home;
    try {
        home = orbentix::platform::MakeTemporaryDirectory("orbentix-test-");
    } catch (const std::filesystem::filesystem_error& e) {
        std::fprintf(stderr, "orbentix tests: %s\n", e.what());
        return 1;
    }
    for (const char* name : {"config", "data"}) std::filesystem::create_directory(home / name);
    SetEnvironment("ORBENTIX_CONFIG_DIR", (home / "config").string());
    SetEnvironment("ORBENTIX_DATA_DIR", (home / "data").string());
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
