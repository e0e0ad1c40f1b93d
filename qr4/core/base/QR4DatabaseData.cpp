/*
 * Keeps the sessions and tables of one open database in two pointer lists behind one read/write
 * lock, and gives out session and object ids. Look-ups here take the lock shared and list changes
 * take it exclusive, through a scope object that releases it on each way out; methods named
 * Unlocked expect the caller to hold it. Tables are deleted when the instance ends, while sessions
 * are merely listed. The virtual methods are defaults for descendants: some work on the lists,
 * some raise an abstract error, the rest do nothing or return a fixed answer.
 */
#include "qr4/core/base/QR4DatabaseData.h"

#include <algorithm>
#include <climits>

#include "platform/text/CaseMap.h"
#include "platform/text/Errors.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/foundation/QR4Like.h"
#include "qr4/storage/pages/QR4Page.h"

namespace qr4 {

namespace {

// Holds the database-data lock for a scope.
class LockScope {
public:
    LockScope(TQR4DatabaseData& Data, bool WriteMode) : FData(Data) { FData.Lock(WriteMode); }
    ~LockScope() {
        try {
            FData.Unlock();
        } catch (...) {
            // The calling thread took the lock in the constructor, so it holds it.
        }
    }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    TQR4DatabaseData& FData;
};

}  // namespace

TQR4DatabaseData::TQR4DatabaseData()
    : FThreadSync(std::make_unique<TQR4ReadWriteThreadSyncByCriticalSections>()),
      FObjectIdSequence(std::make_unique<TQR4SequenceDef>()) {
    FThreadSync->SetOwner(this);
}

TQR4DatabaseData::~TQR4DatabaseData() {
    FObjectIdSequence.reset();
    try {
        FreeAllTableData();
    } catch (...) {
    }
    // FreeAllTableData has released the instance's lock by now. Taking the registry's lock while
    // still holding it would reverse the lock order.
    DatabaseDataRegistry::Remove(this);
}

// The instance must come from new, and the caller must not touch it after this call.
void TQR4DatabaseData::Free() { delete this; }

void TQR4DatabaseData::Lock(bool WriteMode) {
    if (WriteMode)
        FThreadSync->WaitAndLockForWrite();
    else
        FThreadSync->WaitAndLockForRead();
}

void TQR4DatabaseData::Unlock() { FThreadSync->Unlock(); }

// Nothing is reserved: an id counts as taken once a session reporting it is in the list. With ids
// 2, 1 and 3 listed, candidates 1, 2 and 3 are found taken in turn, each hit restarts the scan,
// and the fourth pass finds no match and returns 4.
int32_t TQR4DatabaseData::GetNewSessionID() {
    LockScope lock(*this, false);
    int32_t candidate = 1;
    for (bool taken = true; taken;) {
        taken = false;
        for (const TQR4BaseSession* session : FSessionList) {
            if (session != nullptr && session->SessionID() == candidate) {
                ++candidate;
                taken = true;
                // Start over, because a session already passed in this scan may hold the new
                // candidate.
                break;
            }
        }
    }
    return candidate;
}

void TQR4DatabaseData::AddTableData(TQR4TableData* TableData) {
    LockScope lock(*this, true);
    FTableDataList.push_back(TableData);
}

void TQR4DatabaseData::RemoveTableData(TQR4TableData* TableData) {
    LockScope lock(*this, true);
    RemoveTableDataUnlocked(TableData);
}

// Erases the first match and ignores a pointer that is not listed, so FreeAllTableData can call it
// after a table has already removed itself.
void TQR4DatabaseData::RemoveTableDataUnlocked(TQR4TableData* TableData) {
    auto at = std::find(FTableDataList.begin(), FTableDataList.end(), TableData);
    if (at != FTableDataList.end()) FTableDataList.erase(at);
}

void TQR4DatabaseData::AddSession(TQR4BaseSession* Session) {
    LockScope lock(*this, true);
    FSessionList.push_back(Session);
}

void TQR4DatabaseData::RemoveSession(TQR4BaseSession* Session) {
    LockScope lock(*this, true);
    auto at = std::find(FSessionList.begin(), FSessionList.end(), Session);
    if (at != FSessionList.end()) FSessionList.erase(at);
}

void TQR4DatabaseData::FreeAllTableData() {
    LockScope lock(*this, true);
    // Take the front entry afresh each round: a table's destructor may erase from this list, which
    // would invalidate an iterator.
    while (!FTableDataList.empty()) {
        TQR4TableData* tableData = FTableDataList.front();
        if (tableData == nullptr) {
            FTableDataList.erase(FTableDataList.begin());
            continue;
        }
        // Set before the delete, since this thread already holds the write lock that the table
        // would otherwise take on its way out of the list.
        tableData->SetDoNotLockDatabaseData(true);
        try {
            delete tableData;
        } catch (...) {
        }
        // A table data leaves the list in its destructor; make sure it is gone.
        RemoveTableDataUnlocked(tableData);
    }
}

int32_t TQR4DatabaseData::SessionsCount() {
    LockScope lock(*this, false);
    return static_cast<int32_t>(FSessionList.size());
}

int32_t TQR4DatabaseData::GetNewObjectId() {
    const int64_t value = FObjectIdSequence->GetNextVal();
    // Checked before the narrowing cast: 2147483647 is returned, while 2147483648 raises instead
    // of turning into a negative id.
    if (value > INT32_MAX || value < INT32_MIN) throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
    return static_cast<int32_t>(value);
}

void TQR4DatabaseData::AdvanceObjectIdSequence(int64_t Largest) {
    if (Largest > FObjectIdSequence->LastValue) FObjectIdSequence->LastValue = Largest;
}

void TQR4DatabaseData::ClearCache() {
    if (FPageManager != nullptr) FPageManager->ClearCache();
}

// The caller must hold the lock. The CRC comparison is a cheap filter that spares upper-casing
// names that cannot match; the name comparison decides, because different names can share a CRC.
TQR4TableData* TQR4DatabaseData::FindTableDataUnlocked(const std::string& TableName) const {
    if (TableName.empty()) return nullptr;
    const uint32_t crc = GetNameCRC(TableName, true);
    const std::string upper = platform::UpperCaseAnsi(TableName);
    for (TQR4TableData* tableData : FTableDataList)
        if (tableData != nullptr && tableData->TableNameCRC() == crc &&
            platform::UpperCaseAnsi(tableData->TableName()) == upper)
            return tableData;
    return nullptr;
}

TQR4TableData* TQR4DatabaseData::FindTableDataByName(const std::string& TableName) {
    LockScope lock(*this, false);
    return FindTableDataUnlocked(TableName);
}

// ---- The base behaviours -------------------------------------------------------------

void TQR4DatabaseData::ConnectSession(TQR4BaseSession* Session) { AddSession(Session); }
void TQR4DatabaseData::DisconnectSession(TQR4BaseSession* Session) { RemoveSession(Session); }
// Does nothing, so a base instance stays alive after its last session leaves, until Free() is
// called.
void TQR4DatabaseData::FreeIfNoSessionsConnected() {}

void TQR4DatabaseData::GetTablesList(std::vector<std::string>& List) {
    LockScope lock(*this, false);
    for (const TQR4TableData* tableData : FTableDataList)
        if (tableData != nullptr) List.push_back(tableData->TableName());
}

bool TQR4DatabaseData::TableExists(const std::string& TableName) { return FindTableDataByName(TableName) != nullptr; }

void TQR4DatabaseData::LoadDatabaseFromStream(TQR4BaseSession*, platform::TStream&) {
    // ClassName() is virtual, so the error names the descendant that lacks the override when it
    // supplies its own name.
    throw platform::EAbstractError(ClassName(), "LoadDatabaseFromStream");
}

void TQR4DatabaseData::SaveDatabaseToStream(TQR4BaseSession*, platform::TStream&, TQR4CompressionAlgorithm, uint8_t,
                                            int32_t) {
    throw platform::EAbstractError(ClassName(), "SaveDatabaseToStream");
}

void TQR4DatabaseData::CreateDatabase(TQR4BaseSession*) {}

TQR4TableData* TQR4DatabaseData::CreateTableData(TQR4Cursor*) {
    throw platform::EAbstractError(ClassName(), "CreateTableData");
}

TQR4TableData* TQR4DatabaseData::FindTableData(TQR4Cursor* Cursor) {
    if (Cursor == nullptr) return nullptr;
    return FindTableDataByName(Cursor->TableName());
}

TQR4TableData* TQR4DatabaseData::FindOrCreateTableData(TQR4Cursor* Cursor) {
    // Looked up and made under one write lock (the storage's listing of a new table
    // object takes it again on this thread), so that threads looking a table up at
    // once share one table object.
    LockScope lock(*this, true);
    // The base FindTableData takes the read lock inside the write lock held here, so the lock has
    // to admit its own writer again.
    TQR4TableData* tableData = FindTableData(Cursor);
    return tableData != nullptr ? tableData : CreateTableData(Cursor);
}

void TQR4DatabaseData::FlushFileBuffers() {}
double TQR4DatabaseData::GetFormatVersion(TQR4BaseSession*) { return 0; }
int32_t TQR4DatabaseData::GetTotalPageCount(TQR4BaseSession*) { return 0; }
int32_t TQR4DatabaseData::GetFreePageCount(TQR4BaseSession*) { return 0; }
bool TQR4DatabaseData::IsDatabaseEncrypted(TQR4BaseSession*) { return false; }
bool TQR4DatabaseData::IsDatabaseEncryptedByPassword(TQR4BaseSession*) { return true; }
bool TQR4DatabaseData::IsCryptoParamsValid(TQR4BaseSession*) { return true; }
void TQR4DatabaseData::MakeExeDatabase(TQR4BaseSession*, const std::string&, const std::string&) {}
void TQR4DatabaseData::RemoveDatabaseFromExe(TQR4BaseSession*) {}
bool TQR4DatabaseData::IsQuorandelDatabaseFile(TQR4BaseSession*) { return false; }
void TQR4DatabaseData::GetTableLocksListForSession(int32_t, std::vector<TQR4TableLockListItem>&) {}

// Grants each request without recording it and leaves the lock info unwritten, so a caller must
// not read results from it.
bool TQR4DatabaseData::TryToLockTable(const std::string&, int32_t, TQR4LockType, TQR4TableLockInfo*) {
    return true;
}

bool TQR4DatabaseData::UnlockTableAll(const std::string&, int32_t, TQR4TableLockInfo*) { return true; }
void TQR4DatabaseData::RemoveAllLocks(int32_t) {}

}  // namespace qr4
