// Main of the core's test programs: each run gets temporary config and data directories of its
// own (ctest runs every test as a process of its own), so no test reads or writes the user's
// settings or simulated EEPROM images, and parallel tests do not share them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orbentix-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("orbentix tests: no temporary directory");
        return 1;
    }
    const std::filesystem::path home = pattern;
    for (const char* name : {"config", "data"}) std::filesystem::create_directory(home / name);
    setenv("ORBENTIX_CONFIG_DIR", (home / "config").c_str(), 1);
    setenv("ORBENTIX_DATA_DIR", (home / "data").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
