#include "qrd/core/base/QRDTransaction.h"

#include <algorithm>
#include <memory>
#include <string>

#include "platform/os/Clock.h"
#include "qrd/core/base/QRDAdvancedTableData.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;          // "Nil pointer occured"
constexpr int32_t MsgNotLocalSession = 64890;     // "Error - not a local session object, classname = %s"
constexpr int32_t MsgCommitLocked = 65058;        // "Commit operation failed - rollback called. ..."
constexpr uint32_t MaxCommitRetrySleep = 10;      // ms between passes, growing from 1

}  // namespace

TQRDTransaction::TQRDTransaction(TQRDBaseSession* aSession, TQRDDatabaseData* aDatabaseData)
    : FSession(aSession), FSessionID(aSession != nullptr ? aSession->SessionID() : -1), FDatabaseData(aDatabaseData) {}

TQRDTransaction::~TQRDTransaction() {
    if (!FIsFinished) {
        try {
            Rollback();
        } catch (...) {
        }
    }
}

bool TQRDTransaction::AddTableData(TQRDTableData* TableData) {
    if (TableData == nullptr) RaiseQRDError(11908, MsgNilPointer);
    auto* lockable = dynamic_cast<TQRDAdvancedTableData*>(TableData);
    if (lockable == nullptr || HasTableData(lockable)) return false;
    FTableDataList.push_back(lockable);
    return true;
}

bool TQRDTransaction::HasTableData(const TQRDTableData* TableData) const {
    return std::find(FTableDataList.begin(), FTableDataList.end(), TableData) != FTableDataList.end();
}

bool TQRDTransaction::TryToLockTablesForCommit() {
    std::vector<TQRDAdvancedTableData*> pending;
    uint32_t timeOut = 0;
    try {
        for (TQRDAdvancedTableData* tableData : FTableDataList) {
            if (tableData->TransactionSessionID() == -1) continue;
            pending.push_back(tableData);
            if (timeOut == 0) timeOut = tableData->MaxWaitLockTime();
        }
    } catch (...) {
        return false;
    }
    const uint32_t start = GetTicks();
    uint32_t sleep = 1;
    for (;;) {
        try {
            std::erase_if(pending,
                          [this](TQRDAdvancedTableData* tableData) { return tableData->TryToLockRWForCommit(FSessionID); });
        } catch (...) {
            return false;
        }
        if (pending.empty()) return true;
        if (GetTicksElapsed(GetTicks(), start) > timeOut) return false;
        platform::SleepMs(sleep);
        sleep = std::min(sleep * 2, MaxCommitRetrySleep);
    }
}

void TQRDTransaction::Commit(bool FlushFileBuffers) {
    if (!TryToLockTablesForCommit()) {
        Rollback();
        RaiseQRDError(10826, MsgCommitLocked);
    }
    // The tables' writes form one atomic change of the file: a process that dies, or a
    // machine that stops, during them leaves none of them in it.
    std::unique_ptr<TQRDAtomicChange> change;
    try {
        change = std::make_unique<TQRDAtomicChange>(FDatabaseData != nullptr ? FDatabaseData->PageManager() : nullptr);
    } catch (...) {
        Rollback();
        throw;
    }
    // A table that committed has left the transaction; a failure rolls back the
    // failing table and those after it, so no table finishes its transaction twice.
    for (size_t i = 0; i < FTableDataList.size(); ++i) {
        try {
            FTableDataList[i]->Commit(FSessionID);
        } catch (...) {
            for (size_t j = i; j < FTableDataList.size(); ++j) {
                try {
                    FTableDataList[j]->Rollback(FSessionID);
                } catch (...) {
                }
            }
            FIsFinished = true;
            throw;
        }
    }
    // The end of a change that wrote in place flushes the file.
    bool flushed = false;
    try {
        flushed = change->End(FlushFileBuffers);
    } catch (...) {
        FIsFinished = true;
        throw;
    }
    if (FlushFileBuffers && !flushed && FDatabaseData != nullptr) {
        try {
            FDatabaseData->FlushFileBuffers();
        } catch (...) {
        }
    }
    FIsFinished = true;
}

void TQRDTransaction::Rollback() {
    if (FIsFinished) return;  // every table has already left the transaction
    for (TQRDAdvancedTableData* tableData : FTableDataList) tableData->Rollback(FSessionID);
    FIsFinished = true;
}

bool AddTableDataToTransaction(TQRDBaseSession* Session, TQRDTableData* TableData) {
    TQRDTransaction* transaction = Session != nullptr ? Session->GetTransaction() : nullptr;
    if (transaction == nullptr) {
        const std::string className = Session != nullptr ? Session->ClassName() : std::string("nil");
        RaiseQRDError(11909, MsgNotLocalSession, {className});
    }
    return transaction->AddTableData(TableData);
}

}  // namespace qrd
