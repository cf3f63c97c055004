#pragma once
// The steps of a calibration Save, each run only while the ones before succeeded: a card that
// stops taking bytes is not written on, and the first failure is what the window reports.

#include <cstdint>
#include <functional>
#include <initializer_list>

class TSaveSteps {
public:
    explicit TSaveSteps(int32_t slot) : slot_(slot) {}
    void Bytes(uint32_t address, std::initializer_list<uint8_t> bytes);
    void Step(const std::function<int32_t()>& step);
    // ORBENTIX_OK, or the first step's failure.
    int32_t Status() const { return status_; }

private:
    int32_t slot_;
    int32_t status_ = 0;
};
