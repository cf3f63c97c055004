/*
 * Brackets a calibration save: the constructor takes the hold and then applies the begin step of
 * its kind, and the destructor applies the matching end step before the hold member is released.
 * In between, steps run in call order until one fails.
 */
#include "calibration_save.h"

#include "level1/level1.h"

TCalibrationSave::TCalibrationSave(TRunState& run, int32_t slot, TKind kind)
    : run_(run), hold_(run, TRunPhase::Saving), slot_(slot), kind_(kind) {
    run_.Apply(kind_ == TKind::ADPotentiometers ? TRunStep::ADSaveBegun : TRunStep::DASaveBegun, false);
}

TCalibrationSave::~TCalibrationSave() {
    run_.Apply(kind_ == TKind::ADPotentiometers ? TRunStep::ADSaveEnded : TRunStep::DASaveEnded, false);
}

void TCalibrationSave::Step(const std::function<int32_t()>& step) {
    if (status_ == ORBENTIX_OK) status_ = step();
}

void TCalibrationSave::BootSequence() {
    Step([this] { return WriteBootSequenceToEEprom(slot_); });
}

int32_t WriteBootSequenceToEEprom(int32_t slot) {
    if (slot < 0) return ORBENTIX_OK;
    const int32_t status = WriteBootSequence(slot);
    TBoardInfo board{};
    // Not-open counts as success only if the slot is open after all and its card reports protocol
    // 0.
    if (status == ORBENTIX_ERR_NOT_OPEN && IsCardOpen(slot) && GetBoardInfo(slot, &board) == ORBENTIX_OK &&
        board.ProtocolNumber == 0)
        return ORBENTIX_OK;
    return status;
}
