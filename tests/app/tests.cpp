/*
 * Keeps the list in a function-local static, so registering objects find it built.
 */
#include "tests.h"

std::vector<std::unique_ptr<QObject>>& AllWindowTests() {
    static std::vector<std::unique_ptr<QObject>> tests;
    return tests;
}
