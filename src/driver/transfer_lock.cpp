/*
 * Begins and ends a slot's transfer lock with the same driver request, which differs only in its
 * direction word. A granted request does not mean a granted lock: the driver's answer is passed on
 * unchanged, and the caller must compare it with protocol::TransferLockRefused.
 */
#include "driver/transfer_lock.h"

#include "driver/command_exchange.h"
#include "protocol/driver_requests.h"
#include "types/level1_types.h"

namespace orbentix::driver {

namespace {

int32_t TransferLockRequest(int32_t slot, uint32_t direction) {
    TUSBAdapter* adapter = OpenAdapterAt(slot);
    if (adapter == nullptr) return ORBENTIX_ERR_NOT_OPEN;
    int32_t answer = 0;
    uint32_t returned = 0;
    if (!IssueControlRequest(*adapter, protocol::request::TransferLock, &direction, sizeof direction, &answer,
                             sizeof answer, &returned))
        return 0;
    return answer;
}

}  // namespace

int32_t AcquireTransferLock(int32_t slot) { return TransferLockRequest(slot, protocol::TransferLockBegin); }
int32_t ReleaseTransferLock(int32_t slot) { return TransferLockRequest(slot, protocol::TransferLockEnd); }

}  // namespace orbentix::driver
