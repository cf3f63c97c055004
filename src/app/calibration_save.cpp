#include "calibration_save.h"

#include "level1/level1.h"

void TSaveSteps::Bytes(uint32_t address, std::initializer_list<uint8_t> bytes) {
    Step([&] { return WriteEepromBytes(slot_, address, bytes.begin(), static_cast<uint32_t>(bytes.size())); });
}

void TSaveSteps::Step(const std::function<int32_t()>& step) {
    if (status_ == ORBENTIX_OK) status_ = step();
}
