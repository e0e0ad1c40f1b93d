/*
 * Keeps the sessions and table data of one open database in two lists and answers questions about
 * them under one read/write lock. Work on the lists goes through a scope object that takes the
 * lock, while the helpers with Unlocked in their names, and InternalGetTablesList, count on the
 * caller holding it. Table data is made by a descendant's CreateTableData, found by name with
 * private ones passed over, and deleted at the end if still listed. Operations the base cannot do
 * give a fixed answer, do nothing or raise an error. Stored function calls go on to the manager
 * without this lock being taken here.
 */
#include "qrd/core/base/QRDDatabaseData.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <mutex>

#include "platform/text/CaseMap.h"
#include "platform/text/Errors.h"
#include "qrd/core/base/QRDAdvancedTableData.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDTableInfoSort.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {

namespace {

constexpr int32_t MsgOperationNotSupported = 65084;  // "Error - operation is not supported"
constexpr int32_t MsgNoStoredFunctionManager = 64833;

// Holds the database-data lock for a scope.
class LockScope {
public:
    // If Lock throws, the constructor has not finished, so the destructor does not run and no
    // Unlock is made for a lock that was never taken.
    LockScope(TQRDDatabaseData& Data, bool Write) : FData(Data) { FData.Lock(Write); }
    ~LockScope() { FData.Unlock(); }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    TQRDDatabaseData& FData;
};

}  // namespace

TQRDDatabaseData::TQRDDatabaseData()
    : FThreadSync(std::make_unique<TQRDReadWriteThreadSyncByCriticalSections>(false, this, "")),
      FObjectIdSequence(std::make_unique<TQRDSequenceDef>()) {}

// Table data goes first, while the lock, the page manager pointer and the function manager are
// still in place. FPageManager is a raw pointer and is not deleted here.
TQRDDatabaseData::~TQRDDatabaseData() {
    // FreeAllTableData can throw while taking the lock, and an exception leaving a destructor
    // would end the process.
    try {
        FreeAllTableData();
    } catch (...) {
    }
    // FreeAllTableData has let go of this object's lock by now. Removing the entry while still
    // holding it would take the two locks in the reverse of the registry's order and could
    // deadlock.
    TQRDDatabaseDataRegistry::Remove(this);
    FStoredFunctionsManager.reset();
}

// The instance must come from new, and the caller must not touch it after this call.
void TQRDDatabaseData::Free() { delete this; }

void TQRDDatabaseData::Lock(bool Write) { FThreadSync->Lock(Write); }
void TQRDDatabaseData::Unlock() { FThreadSync->Unlock(); }

int32_t TQRDDatabaseData::SessionsCount() {
    LockScope lock(*this, false);
    return static_cast<int32_t>(FSessionList.size());
}

// Tries 1 first and starts the scan again after each match, since an id passed over earlier may
// equal the new candidate. With listed ids 2, 1, 3 the candidate goes 1, 2, 3, 4 and 4 is
// returned; with 1 and 3 listed the result is 2. An id becomes free again once its session leaves
// the list.
int32_t TQRDDatabaseData::GetNewSessionID() {
    LockScope lock(*this, false);
    int32_t candidate = 1;
    for (bool taken = true; taken;) {
        taken = false;
        for (TQRDBaseSession* session : FSessionList) {
            if (session != nullptr && session->SessionID() == candidate) {
                ++candidate;
                taken = true;
                break;
            }
        }
    }
    return candidate;
}

void TQRDDatabaseData::FreeAllTableData() {
    LockScope lock(*this, true);
    while (!FTableDataList.empty()) {
        TQRDTableData* tableData = FTableDataList.front();
        // The entry leaves the list before its object is deleted, so the list never holds a
        // pointer to a freed table data and the loop always gets shorter.
        FTableDataList.erase(FTableDataList.begin());
        if (tableData == nullptr) continue;
        // The write lock is already held by this method, so the table data is told not to take it
        // while it is being destroyed.
        tableData->SetDoNotLockDatabaseData(true);
        try {
            delete tableData;
        } catch (...) {
        }
    }
}

// A listed table data is deleted by FreeAllTableData unless it is removed first, so a pointer must
// be listed only once.
void TQRDDatabaseData::AddTableData(TQRDTableData* TableData) {
    LockScope lock(*this, true);
    FTableDataList.push_back(TableData);
}

void TQRDDatabaseData::RemoveTableData(TQRDTableData* TableData) {
    LockScope lock(*this, true);
    RemoveTableDataUnlocked(TableData);
}

// Takes out the first match without deleting it; a pointer that is not listed changes nothing. The
// comparison is by address, so the table's name plays no part.
void TQRDDatabaseData::RemoveTableDataUnlocked(TQRDTableData* TableData) {
    auto at = std::find(FTableDataList.begin(), FTableDataList.end(), TableData);
    if (at != FTableDataList.end()) FTableDataList.erase(at);
}

void TQRDDatabaseData::AddSession(TQRDBaseSession* Session) {
    LockScope lock(*this, true);
    FSessionList.push_back(Session);
}

// Only the list entry goes; the session itself is not deleted. Removing a session that is not
// listed does nothing.
void TQRDDatabaseData::RemoveSession(TQRDBaseSession* Session) {
    LockScope lock(*this, true);
    auto at = std::find(FSessionList.begin(), FSessionList.end(), Session);
    if (at != FSessionList.end()) FSessionList.erase(at);
}

int32_t TQRDDatabaseData::GetNewObjectId() {
    // Sessions of one database data make tables at once (the temporary database's result
    // tables above all): the sequence moves under one process-wide lock, held only here.
    static std::mutex objectIdLock;
    int64_t value = 0;
    {
        std::lock_guard guard(objectIdLock);
        value = FObjectIdSequence->GetNextVal();
    }
    // The check comes after the sequence has moved, so a value out of range is used up even though
    // the caller gets an error. 2147483647 is still returned; 2147483648 raises instead of
    // wrapping to a negative id.
    if (value > INT32_MAX || value < INT32_MIN) throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
    return static_cast<int32_t>(value);
}

void TQRDDatabaseData::ClearCache() {
    // The pointer stays null until SetPageManager is called, and then there is no cache to clear.
    if (FPageManager != nullptr) FPageManager->ClearCache();
}

void TQRDDatabaseData::RemoveAllLocks(int32_t SessionID) {
    LockScope lock(*this, false);
    // dynamic_cast gives null both for a null entry and for a table data of another type, so one
    // test skips both.
    for (TQRDTableData* tableData : FTableDataList)
        if (auto* lockable = dynamic_cast<TQRDAdvancedTableData*>(tableData)) lockable->RemoveAllSessionLocks(SessionID);
}

// The caller must hold the lock for reading or writing. The CRC and the upper-cased name are
// worked out once, before the loop, and serve for every entry. When two public entries share a
// name, the one listed earlier wins.
TQRDTableData* TQRDDatabaseData::FindTableDataUnlocked(const std::u16string& TableName) const {
    const uint32_t crc = GetNameCRC(TableName, true);
    const std::u16string upper = platform::UpperCaseWide(TableName);
    for (TQRDTableData* tableData : FTableDataList)
        if (tableData != nullptr && !tableData->Private() && tableData->HasName(crc, upper)) return tableData;
    return nullptr;
}

// The lock ends with this call and no use is counted on the result, so the pointer alone does not
// keep the table data alive. FindOrCreateTableData is the way to get one with a hold.
TQRDTableData* TQRDDatabaseData::FindTableDataByName(const std::u16string& TableName) {
    LockScope lock(*this, false);
    return FindTableDataUnlocked(TableName);
}

// ---- Virtual operations: the base behaviours ----

void TQRDDatabaseData::InternalGetTablesList(TQRDBaseSession*, TQRDWideStringList* List) {
    // Takes no lock itself: GetTablesList calls it with the read lock held, and an override runs
    // under that same lock.
    for (TQRDTableData* tableData : FTableDataList)
        if (tableData != nullptr && !tableData->Private()) List->Add(tableData->TableName());
}

void TQRDDatabaseData::ConnectSession(TQRDBaseSession* Session) { AddSession(Session); }
void TQRDDatabaseData::DisconnectSession(TQRDBaseSession* Session) { RemoveSession(Session); }
// The base stays alive when its last session leaves; DisconnectSession only takes the session off
// the list.
void TQRDDatabaseData::FreeIfNoSessionsConnected() {}

void TQRDDatabaseData::GetTablesList(TQRDBaseSession* Session, TQRDWideStringList* List) {
    LockScope lock(*this, false);
    InternalGetTablesList(Session, List);
}

// The entries are filled in under the read lock, and the sort runs on the local array after the
// lock is released, so writers do not wait for it.
TQRDTableInfoArray TQRDDatabaseData::GetTablesInfo(bool SortByTableName) {
    TQRDTableInfoArray items;
    {
        LockScope lock(*this, false);
        for (TQRDTableData* tableData : FTableDataList) {
            if (tableData == nullptr || tableData->Private()) continue;
            items.push_back({tableData->TableName(), tableData->Comment(), tableData->TableState(),
                             tableData->CreationDate()});
        }
    }
    // The sort takes inclusive bounds: three items give 0 and 2. Without the empty test, no items
    // would give 0 and -1.
    if (SortByTableName && !items.empty())
        SortTableInfoArray(items, 0, static_cast<int32_t>(items.size()) - 1);
    return items;
}

TQRDTableState TQRDDatabaseData::GetTableState(const std::u16string& TableName) {
    if (TableName.empty()) return {};
    // The state is read under the same lock as the look-up, so the entry cannot be taken off the
    // list in between. That is why the Unlocked look-up is used here. An unknown name gives the
    // same default state as an empty one.
    LockScope lock(*this, false);
    const TQRDTableData* tableData = FindTableDataUnlocked(TableName);
    return tableData != nullptr ? tableData->TableState() : TQRDTableState{};
}

bool TQRDDatabaseData::TableExists(TQRDBaseSession*, const std::u16string& TableName) {
    if (TableName.empty()) return false;
    // Only the null test is made after the lock is released; the pointer is not followed.
    return FindTableDataByName(TableName) != nullptr;
}

void TQRDDatabaseData::CreateDatabase(TQRDBaseSession*) {}

// Goes by the cursor's table name alone, so a private table data is not found even when the cursor
// works on it. No use is counted.
TQRDTableData* TQRDDatabaseData::FindTableData(TQRDCursor* Cursor) { return FindTableDataByName(Cursor->TableName()); }

TQRDTableData* TQRDDatabaseData::FindOrCreateTableData(TQRDCursor* Cursor) {
    // Looked up, made and held under one write lock (the storage's listing of a new
    // table data takes it again on this thread): two sessions opening a table at
    // once share one table data, and a session closing its last cursor cannot free
    // it before the caller's cursor is listed.
    LockScope lock(*this, true);
    TQRDTableData* tableData = FindTableDataUnlocked(Cursor->TableName());
    if (tableData == nullptr) tableData = CreateTableData(Cursor);
    // Null is returned only when CreateTableData gives null, and then there is no hold to give
    // back.
    if (tableData != nullptr) tableData->AddUse();
    return tableData;
}

// No look-up is made first, so a new table data is requested even when a public one of the same
// name is listed. No use is counted, unlike in FindOrCreateTableData.
TQRDTableData* TQRDDatabaseData::CreatePrivateTableData(TQRDCursor* Cursor) {
    LockScope lock(*this, true);
    TQRDTableData* tableData = CreateTableData(Cursor);
    if (tableData != nullptr) tableData->SetPrivate(true);
    return tableData;
}

// The base has nothing to flush. The queries that follow return constants without taking the lock
// or looking at the session.
void TQRDDatabaseData::FlushFileBuffers() {}
double TQRDDatabaseData::GetFormatVersion(TQRDBaseSession*) { return 0; }
int32_t TQRDDatabaseData::GetTotalPageCount(TQRDBaseSession*) { return 0; }
int32_t TQRDDatabaseData::GetFreePageCount(TQRDBaseSession*) { return 0; }
bool TQRDDatabaseData::IsDatabaseEncrypted(TQRDBaseSession*) { return false; }
bool TQRDDatabaseData::IsDatabaseEncryptedByPassword(TQRDBaseSession*) { return true; }
bool TQRDDatabaseData::IsCryptoParamsValid(TQRDBaseSession*) { return true; }
void TQRDDatabaseData::MakeExeDatabase(TQRDBaseSession*, const std::u16string&, const std::u16string&) {}
void TQRDDatabaseData::RemoveDatabaseFromExe(TQRDBaseSession*) {}
bool TQRDDatabaseData::IsQuorandelDatabaseFile(TQRDBaseSession*) { return false; }
// The base keeps no comments by table name: SetTableComment drops its value and this returns an
// empty string. GetTablesInfo reads comments from the table data instead.
std::u16string TQRDDatabaseData::GetTableComment(const std::u16string&) { return {}; }
void TQRDDatabaseData::SetTableComment(const std::u16string&, const std::u16string&) {}

void TQRDDatabaseData::CreateView(TQRDBaseSession*, const std::u16string&, TQRDViewDef* ViewDef) {
    // The definition is ours even when it is refused.
    std::unique_ptr<TQRDViewDef> owned(ViewDef);
    RaiseQRDError(12562, MsgOperationNotSupported);
}

void TQRDDatabaseData::DropView(TQRDBaseSession*, const std::u16string&, bool) {
    // Raised for any name, with no look-up and whatever the cascade flag says. The code differs
    // from CreateView's, which tells the two apart under the same message.
    RaiseQRDError(12563, MsgOperationNotSupported);
}

// A look-up is answered with null rather than an error, so asking whether a name is a view is an
// ordinary miss here.
TQRDViewDef* TQRDDatabaseData::FindView(TQRDBaseSession*, const std::u16string&) { return nullptr; }

// ---- Stored functions ----

void TQRDDatabaseData::RaiseNoStoredFunctionManager(int32_t Code) const {
    // Never returns, which is what lets the callers use the manager right after their null test.
    // Each caller passes its own code, so the error shows which operation was tried, and the
    // arguments show on which database.
    RaiseQRDError(Code, MsgNoStoredFunctionManager,
                  {ClassName(), FDatabaseName, FDatabaseNameUnicode, FInMemory ? "True" : "False"});
}

void TQRDDatabaseData::CreateStoredFunction(TQRDBaseSession* Session, const std::u16string& SQLScript) {
    if (!FStoredFunctionsManager) RaiseNoStoredFunctionManager(12006);
    FStoredFunctionsManager->CreateStoredFunction(Session, SQLScript);
}

void TQRDDatabaseData::CreateStoredFunction(TQRDStoredFunction* StoredFunction, const std::u16string& SQLScript) {
    if (!FStoredFunctionsManager) RaiseNoStoredFunctionManager(12105);
    FStoredFunctionsManager->CreateStoredFunction(StoredFunction, SQLScript);
}

// Token, StoredFunction and SQLScript are passed on by reference, so what the manager writes to
// them reaches the caller. Without a manager they are left as they came.
void TQRDDatabaseData::ParseStoredFunction(TQRDBaseSession* Session, TQRDLexer* Lexer, TToken& Token,
                                           TQRDStoredFunction*& StoredFunction, std::u16string& SQLScript) {
    if (!FStoredFunctionsManager) RaiseNoStoredFunctionManager(12107);
    FStoredFunctionsManager->ParseStoredFunction(Session, Lexer, Token, StoredFunction, SQLScript);
}

void TQRDDatabaseData::DropStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName) {
    if (!FStoredFunctionsManager) RaiseNoStoredFunctionManager(12007);
    FStoredFunctionsManager->DropStoredFunction(Session, FunctionName);
}

void TQRDDatabaseData::AlterStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                           const std::u16string& NewSQLScript) {
    if (!FStoredFunctionsManager) RaiseNoStoredFunctionManager(12208);
    FStoredFunctionsManager->AlterStoredFunction(Session, FunctionName, NewSQLScript);
}

void TQRDDatabaseData::AlterStoredFunctionRename(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                                 const std::u16string& NewFunctionName) {
    if (!FStoredFunctionsManager) RaiseNoStoredFunctionManager(12224);
    FStoredFunctionsManager->AlterStoredFunctionRename(Session, FunctionName, NewFunctionName);
}

bool TQRDDatabaseData::ExecuteStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                             TQRDVariant* ResultValue, TQRDSQLParams* Params) {
    if (!FStoredFunctionsManager) RaiseNoStoredFunctionManager(12008);
    return FStoredFunctionsManager->ExecuteStoredFunction(Session, FunctionName, ResultValue, Params);
}

// Even this look-up raises without a manager, so a caller cannot take a missing manager for a
// function that was not found.
std::u16string TQRDDatabaseData::FindStoredFunction(const std::u16string& FunctionName) {
    if (!FStoredFunctionsManager) RaiseNoStoredFunctionManager(12009);
    return FStoredFunctionsManager->FindStoredFunction(FunctionName);
}

TQRDStoredFunction* TQRDDatabaseData::GetStoredFunctionByName(const std::u16string& FunctionName,
                                                              TQRDBaseSession* Session) {
    if (!FStoredFunctionsManager) RaiseNoStoredFunctionManager(12476);
    return FStoredFunctionsManager->GetStoredFunctionByName(FunctionName, Session);
}

TQRDStoredFunction* TQRDDatabaseData::ParseStoredFunctionParams(TQRDBaseSession* Session, TQRDLexer* Lexer,
                                                                TQRDStoredFunction* ParentFunction, TToken& Token,
                                                                TQRDExpressions*& Params) {
    // Null instead of an error lets parsing go on in a database without stored functions. The
    // lexer, Token and Params have not been touched at this point.
    if (!FStoredFunctionsManager) return nullptr;
    return FStoredFunctionsManager->ParseStoredFunctionParams(Session, Lexer, ParentFunction, Token, Params);
}

void TQRDDatabaseData::GetStoredFunctions(std::vector<std::u16string>* FunctionNames,
                                          std::vector<std::u16string>* FunctionSQLScripts, bool SortNamesByAlphabet) {
    if (!FStoredFunctionsManager) RaiseNoStoredFunctionManager(12010);
    FStoredFunctionsManager->GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}

// Does the same as the vector overload for wide string lists, but with its own error code: 12011
// here, 12010 there.
void TQRDDatabaseData::GetStoredFunctions(TQRDWideStringList* FunctionNames, TQRDWideStringList* FunctionSQLScripts,
                                          bool SortNamesByAlphabet) {
    if (!FStoredFunctionsManager) RaiseNoStoredFunctionManager(12011);
    FStoredFunctionsManager->GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}

void TQRDDatabaseData::ExportStoredFunctionsToSQL(std::u16string& SQL) {
    // The test comes before SQL is passed on, so the caller's text is unchanged when this raises.
    if (!FStoredFunctionsManager) RaiseNoStoredFunctionManager(12138);
    FStoredFunctionsManager->ExportStoredFunctionsToSQL(SQL);
}

}  // namespace qrd
