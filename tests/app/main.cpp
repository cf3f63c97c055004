// Runs every test class of the window, offscreen.

#include <QApplication>
#include <QTest>

#include "tests.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    int failed = 0;
    for (auto& test : AllWindowTests()) failed += QTest::qExec(test.get(), argc, argv);
    return failed == 0 ? 0 : 1;
}
