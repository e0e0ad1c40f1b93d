#include "qrd/core/base/QRDTableLockManager.h"

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDAdvancedTableData.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;  // "Nil pointer occured"

[[noreturn]] void RaiseAbstract(const char* Operation) {
    throw platform::EAbstractError("TQRDTableLockManager", Operation);
}

}  // namespace

bool AreLocksCompatible(const TQRDSessionLockInfo&, const TQRDSessionLockInfo&) {
    throw platform::EAbstractError("QRDBaseEngine", "AreLocksCompatible");
}

bool HasLockPriority(const TQRDSessionLockInfo&, const TQRDSessionLockInfo&) {
    throw platform::EAbstractError("QRDBaseEngine", "HasLockPriority");
}

TQRDTableLockManager::TQRDTableLockManager(TQRDAdvancedTableData* aTableData, bool aFileServer)
    : FFileServer(aFileServer), LTableData(aTableData) {
    if (aTableData == nullptr) RaiseQRDError(11944, MsgNilPointer);
    TQRDLockParams lockParams;
    if (aTableData->DatabaseData() != nullptr) lockParams = aTableData->DatabaseData()->LockParams();
    FMaxWaitLockTime = GetLockWaitTime(lockParams);
    FNormalDelay = lockParams.Delay > 0 ? static_cast<uint32_t>(lockParams.Delay) : 0;
    if (FFileServer) {
        if (FNormalDelay == 0) FNormalDelay = 1;
        FMinDelay = 1;
    }
}

TQRDTableLockManager::~TQRDTableLockManager() {
    FWaitingSessionLocks.clear();
    FSessionLocks.clear();
    FTransactionLocks.clear();
}

// Filled by the table behaviour that comes with the record operations.
bool TQRDTableLockManager::LockTable(int32_t, TQRDLockType, const TQRDRecordID*, bool) { RaiseAbstract("LockTable"); }
void TQRDTableLockManager::UnlockTable(int32_t, TQRDLockType) { RaiseAbstract("UnlockTable"); }
bool TQRDTableLockManager::UnlockSessionAll(int32_t) { RaiseAbstract("UnlockSessionAll"); }
bool TQRDTableLockManager::TryToLockRWForCommit(int32_t) { RaiseAbstract("TryToLockRWForCommit"); }
void TQRDTableLockManager::FinishTransaction(int32_t) { RaiseAbstract("FinishTransaction"); }
bool TQRDTableLockManager::TryToAcquireLock(int32_t, TQRDLockType, TQRDSessionLockInfo*&, const TQRDRecordID*) {
    RaiseAbstract("TryToAcquireLock");
}
bool TQRDTableLockManager::IsLockCovered(const TQRDSessionLockInfo&) { RaiseAbstract("IsLockCovered"); }
bool TQRDTableLockManager::CanGrantLock(const TQRDSessionLockInfo&) { RaiseAbstract("CanGrantLock"); }
bool TQRDTableLockManager::MustYieldToWaiter(const TQRDSessionLockInfo&) { RaiseAbstract("MustYieldToWaiter"); }
void TQRDTableLockManager::GrantLock(TQRDSessionLockInfo&) { RaiseAbstract("GrantLock"); }
void TQRDTableLockManager::ReleaseLockCounters(TQRDSessionLockInfo&, bool) { RaiseAbstract("ReleaseLockCounters"); }
void TQRDTableLockManager::ReleaseLockType(TQRDSessionLockInfo&, TQRDLockType, bool) {
    RaiseAbstract("ReleaseLockType");
}
void TQRDTableLockManager::ReleaseSessionLock(TQRDSessionLockInfo*, bool, TQRDLockType) {
    RaiseAbstract("ReleaseSessionLock");
}
void TQRDTableLockManager::UnlockInFileServer(TQRDSessionLockInfo&) { RaiseAbstract("UnlockInFileServer"); }
uint32_t TQRDTableLockManager::GetRetryDelay(uint32_t) { RaiseAbstract("GetRetryDelay"); }
void TQRDTableLockManager::ReleaseAllSessions() { RaiseAbstract("ReleaseAllSessions"); }

}  // namespace qrd
