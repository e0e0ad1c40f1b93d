/*
 * Keeps a database's stored-function catalog in memory in step with its copy in an internal file
 * that other processes also change. A change runs through ChangeStored: it opens an atomic change,
 * takes the file lock, reloads the stored catalog, lets the base class edit memory and saves the
 * result before unlocking. Reads go through ReloadCatalog, which parses the stream only when the
 * stored header's State differs from FState or FNotLoaded is set. A failed reload or save in
 * ChangeStored sets FNotLoaded, so the next reload ignores the counter. Without a page manager,
 * reloads do nothing and changes touch memory alone.
 */
#include "qrd/storage/tables/QRDDiskStoredFunctionManager.h"

#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {
namespace {

constexpr int32_t MsgCannotLockCatalog = 64819;  // "Error - cannot lock Stored Function Manager, database file name = %s"

}  // namespace

TQRDDiskStoredFunctionManager::TQRDDiskStoredFunctionManager(TQRDDatabaseData* DatabaseData, bool bCreate,
                                                             int32_t& StartPageNo)
    : TQRDStoredFunctionManager(DatabaseData) {
    // The cast gives null for a page manager of another kind. The constructor then stops with
    // FHandle empty and StartPageNo untouched, and the methods that would use the file test
    // LPageManager first.
    if (DatabaseData != nullptr) LPageManager = dynamic_cast<TQRDDiskPageManager*>(DatabaseData->PageManager());
    if (LPageManager == nullptr) return;
    FHandle = std::make_unique<TQRDInternalDBFile>(LPageManager, QRDPageTypeStoredFunctions, -1, false, false, nullptr);
    if (bCreate) {
        FHandle->CreateFile(0, -1, dbstNone, 0);
        LPageManager->WriteSFMHeader(FHeader);
        StartPageNo = FHandle->StartPageNo();
        // Memory and the new file agree, so no read is forced. The open branch forces one whatever
        // the stored counter says.
        FNotLoaded = false;
    } else {
        FHandle->OpenFile(StartPageNo);
        FNotLoaded = true;
    }
}

TQRDDiskStoredFunctionManager::~TQRDDiskStoredFunctionManager() = default;

// The handle was built on the page manager, so it goes first. From then on ReloadCatalog and
// SaveCatalog return at once and ChangeStored runs its change without locks or file.
void TQRDDiskStoredFunctionManager::DetachPageManager() noexcept {
    FHandle.reset();
    LPageManager = nullptr;
}

// Dereferences LPageManager for the file name, so a caller must have ruled out null, as both
// callers here do.
void TQRDDiskStoredFunctionManager::RaiseCannotLock(int32_t Code) const {
    RaiseQRDError(Code, MsgCannotLockCatalog, {LPageManager->GetDatabaseFileName()});
}

// ---- Reload and save ------------------------------------------------------------

void TQRDDiskStoredFunctionManager::ReloadCatalog(bool LockFile, bool LockCatalog) {
    if (LPageManager == nullptr) return;
    if (LockCatalog) Lock(true);
    // Set only once the byte is really taken. If the lock attempt itself fails, the handler gives
    // back the catalog's lock and not a file lock that was never obtained.
    bool fileLocked = false;
    try {
        if (LockFile) {
            if (!LPageManager->LockStoredFunctions()) RaiseCannotLock(12300);
            fileLocked = true;
        }
        TQRDSFMHeader header;
        LPageManager->ReadSFMHeader(header);
        // With FState 7 and a stored State of 7 the loaded catalog stands and only the header was
        // read; a stored 8 brings a full load. Testing for inequality also catches a counter that
        // wrapped round.
        if (FNotLoaded || FState != header.State) {
            FHeader = header;
            if (header.Count > 0) {
                FHandle->ReadFile(-1, dbstNone, 0);
                FHandle->DataStream()->SetPosition(0);
                Load(*FHandle->DataStream(), true);
            } else {
                // Another process dropped the last function: nothing is stored.
                ClearFunctions();
            }
        }
        FHandle->SetFileRead(true);
        // Reached only after a successful load. When Load throws, FState and FNotLoaded keep their
        // former values, so the next call still sees a reason to read.
        FState = FHeader.State;
        FNotLoaded = false;
    } catch (...) {
        if (fileLocked) LPageManager->UnlockStoredFunctions();
        if (LockCatalog) Unlock();
        throw;
    }
    if (fileLocked) LPageManager->UnlockStoredFunctions();
    if (LockCatalog) Unlock();
}

void TQRDDiskStoredFunctionManager::SaveCatalog() {
    if (LPageManager == nullptr) return;
    // Takes over the counter about to be written, so this process's own change does not look
    // foreign. After a change from 7 to 8, the next read finds 8 in the file and keeps what is in
    // memory.
    FState = FHeader.State;
    FNotLoaded = false;
    LPageManager->WriteSFMHeader(FHeader);
    // An empty catalog is stored as an empty file, not as a stream with no entries. ReloadCatalog
    // relies on the same rule and does not read the file when Count is 0.
    if (FHeader.Count <= 0) {
        FHandle->EmptyFile(-1, dbstNone, 0);
        return;
    }
    TQRDStoredFunctionManager::Save(*FHandle->DataStream(), true);
    FHandle->WriteFile(-1, dbstNone, 0);
}

template <class F>
void TQRDDiskStoredFunctionManager::ChangeStored(int32_t LockCode, bool AnyFailure, F&& Change) {
    if (LPageManager == nullptr) {
        Change();
        return;
    }
    // One atomic change of the file, begun before the catalog's lock as a commit's is.
    TQRDAtomicChange change(LPageManager);
    if (!LPageManager->LockStoredFunctions()) {
        FNotLoaded = true;
        RaiseCannotLock(LockCode);
    }
    try {
        try {
            // Both flags are false because the file lock is already held. The reload must precede
            // the change: if memory holds f while another process has stored f and g, adding h
            // without it would save f and h and lose g.
            ReloadCatalog(false, false);
        } catch (...) {
            FNotLoaded = true;
            throw;
        }
        try {
            Change();
        } catch (...) {
            // Without AnyFailure a refused change leaves the catalog marked as loaded, as the
            // reload left it, and costs no further read.
            if (AnyFailure) FNotLoaded = true;
            throw;
        }
        try {
            SaveCatalog();
        } catch (...) {
            FNotLoaded = true;
            throw;
        }
    } catch (...) {
        LPageManager->UnlockStoredFunctions();
        throw;
    }
    // End is reached only when reload, change and save all succeeded. Any throw skips it and
    // leaves the atomic change to its destructor, which runs after the file lock has been given
    // back.
    LPageManager->UnlockStoredFunctions();
    change.End(false);
}

// ---- Changes --------------------------------------------------------------------

void TQRDDiskStoredFunctionManager::InternalCreateStoredFunction(TQRDStoredFunction* StoredFunction,
                                                                 const std::u16string& SQLScript) {
    // AnyFailure is true here alone: whatever a failed create left in memory is replaced by the
    // next reload.
    ChangeStored(12301, true,
                 [&] { TQRDStoredFunctionManager::InternalCreateStoredFunction(StoredFunction, SQLScript); });
}

void TQRDDiskStoredFunctionManager::InternalDropStoredFunction(const std::u16string& FunctionName) {
    ChangeStored(12302, false, [&] { TQRDStoredFunctionManager::InternalDropStoredFunction(FunctionName); });
}

void TQRDDiskStoredFunctionManager::InternalAlterStoredFunction(TQRDBaseSession* Session,
                                                                const std::u16string& FunctionName,
                                                                const std::u16string& NewSQLScript) {
    ChangeStored(12303, false, [&] {
        // Read inside the lambda, hence after the reload, which may have replaced FHeader with
        // another process's header.
        const uint32_t state = FHeader.State;
        TQRDStoredFunctionManager::InternalAlterStoredFunction(Session, FunctionName, NewSQLScript);
        // Other processes reload only when the counter moves.
        if (FHeader.State == state) AdvanceState(FHeader.State);
    });
}

void TQRDDiskStoredFunctionManager::InternalAlterStoredFunctionRename(TQRDBaseSession* Session,
                                                                      const std::u16string& FunctionName,
                                                                      const std::u16string& NewFunctionName) {
    ChangeStored(12304, false, [&] {
        const uint32_t state = FHeader.State;
        TQRDStoredFunctionManager::InternalAlterStoredFunctionRename(Session, FunctionName, NewFunctionName);
        // The counter moves here only if the base left it alone: from 7 to 8 by the base it stays
        // at 8, still at 7 it is advanced.
        if (FHeader.State == state) AdvanceState(FHeader.State);
    });
}

// ---- Reads ----------------------------------------------------------------------

bool TQRDDiskStoredFunctionManager::ExecuteStoredFunction(TQRDBaseSession* Session,
                                                          const std::u16string& FunctionName,
                                                          TQRDVariant* ResultValue, TQRDSQLParams* Params) {
    // The look-up refreshes the catalog (AcquireStoredFunction).
    return TQRDStoredFunctionManager::ExecuteStoredFunction(Session, FunctionName, ResultValue, Params);
}

std::u16string TQRDDiskStoredFunctionManager::FindStoredFunction(const std::u16string& FunctionName) {
    // Asks for the catalog's write lock whether or not this thread has it, unlike
    // AcquireStoredFunction. The lock is released again before the base's look-up starts.
    ReloadCatalog(true, true);
    return TQRDStoredFunctionManager::FindStoredFunction(FunctionName);
}

TQRDStoredFunctionHold TQRDDiskStoredFunctionManager::AcquireStoredFunction(const std::u16string& FunctionName,
                                                                           TQRDBaseSession* Session) {
    RefreshUnlessHeld();
    return TQRDStoredFunctionManager::AcquireStoredFunction(FunctionName, Session);
}

void TQRDDiskStoredFunctionManager::RefreshUnlessHeld() {
    // A thread that holds the catalog's lock compiles under it with the catalog
    // current; the timed lock never upgrades a reader.
    if (!HeldByThisThread()) ReloadCatalog(true, true);
}

TQRDStoredFunction* TQRDDiskStoredFunctionManager::GetStoredFunctionByName(const std::u16string& FunctionName,
                                                                          TQRDBaseSession* Session) {
    // A weaker check than RefreshUnlessHeld: only a catalog marked not loaded is read. A change by
    // another process goes unnoticed here, and in exchange a look-up normally takes no file lock
    // and reads no header.
    if (FNotLoaded && !HeldByThisThread()) ReloadCatalog(true, true);
    return TQRDStoredFunctionManager::GetStoredFunctionByName(FunctionName, Session);
}

TQRDStoredFunction* TQRDDiskStoredFunctionManager::ParseStoredFunctionParams(TQRDBaseSession* Session,
                                                                            TQRDLexer* Lexer,
                                                                            TQRDStoredFunction* ParentFunction,
                                                                            TToken& Token, TQRDExpressions*& Params) {
    // Functions another process created, altered or dropped are seen at once.
    RefreshUnlessHeld();
    return TQRDStoredFunctionManager::ParseStoredFunctionParams(Session, Lexer, ParentFunction, Token, Params);
}

void TQRDDiskStoredFunctionManager::GetStoredFunctions(std::vector<std::u16string>* FunctionNames,
                                                       std::vector<std::u16string>* FunctionSQLScripts,
                                                       bool SortNamesByAlphabet) {
    // The base form fills its lists through the other form, which reloads.
    TQRDStoredFunctionManager::GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}

void TQRDDiskStoredFunctionManager::GetStoredFunctions(TQRDWideStringList* FunctionNames,
                                                       TQRDWideStringList* FunctionSQLScripts,
                                                       bool SortNamesByAlphabet) {
    ReloadCatalog(true, true);
    TQRDStoredFunctionManager::GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}

void TQRDDiskStoredFunctionManager::ExportStoredFunctionsToSQL(std::u16string& SQL) {
    ReloadCatalog(true, true);
    TQRDStoredFunctionManager::ExportStoredFunctionsToSQL(SQL);
}

}  // namespace qrd
