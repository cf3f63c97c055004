// Runs every test class of the window, offscreen; `app_tests CLASS [Qt Test arguments]` runs
// that class alone (e.g. `app_tests StreamDisplayTest DisplayStaysCurrentAtATopRate`).

#include <QApplication>
#include <QTest>
#include <cstring>

#include "tests.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const char* only = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
    int failed = 0, ran = 0;
    for (auto& test : AllWindowTests()) {
        if (only == nullptr) {
            failed += QTest::qExec(test.get(), argc, argv);
        } else if (std::strcmp(test->metaObject()->className(), only) == 0) {
            ++ran;
            argv[1] = argv[0];  // the class's name is not a Qt Test argument
            failed += QTest::qExec(test.get(), argc - 1, argv + 1);
        }
    }
    return failed == 0 && (only == nullptr || ran == 1) ? 0 : 1;
}
