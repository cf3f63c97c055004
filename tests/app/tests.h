#pragma once
// Every test class of the window registers itself here.

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

std::vector<std::unique_ptr<QObject>>& AllWindowTests();

template <typename T>
struct RegisterWindowTest {
    RegisterWindowTest() { AllWindowTests().push_back(std::make_unique<T>()); }
};
