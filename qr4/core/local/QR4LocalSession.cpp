/*
 * Attaches a session to a database object that other sessions in the process may share, and
 * forwards the session's operations to it. Lookup, creation, connecting and freeing run under the
 * registry's lock, which nested calls take again, so it has to be re-entrant on one thread.
 * FDatabaseData doubles as the connected flag: connecting sets it, disconnecting clears it after
 * its last step, and CreateDatabase sets it for one call. An unconnected session either borrows an
 * object for a single question or, for table lists, asks only an object that can already answer.
 */
#include "qr4/core/local/QR4LocalSession.h"

#include <exception>
#include <utility>

#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/core/local/QR4LocalCursor.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/tables/QR4DiskDatabaseData.h"
#include "qr4/storage/tables/QR4MemoryTableData.h"

namespace qr4 {

namespace {

// Holds the registry's lock while the scope lives.
class RegistryLock {
public:
    RegistryLock() { DatabaseDataRegistry::Lock(); }
    ~RegistryLock() { DatabaseDataRegistry::Unlock(); }
    // A copy would unlock in its destructor a lock that its constructor never took, so copying is
    // barred.
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

// Ends a database object through Free(), dropping an error: the caller is already
// passing the error that made it clean up.
void FreeQuietly(TQR4DatabaseData* Data) noexcept {
    // Release in WithBorrowedDatabaseData also comes here after an action that succeeded; a
    // failing Free() is dropped there too, so the computed answer still reaches the caller.
    try {
        Data->Free();
    } catch (...) {
    }
}

// Unlike FreeQuietly, this leaves the object alone while other sessions are connected, so one
// session's failed connect does not take a shared database away from them.
void FreeIfUnusedQuietly(TQR4DatabaseData* Data) noexcept {
    try {
        Data->FreeIfNoSessionsConnected();
    } catch (...) {
    }
}

}  // namespace

TQR4LocalSession::TQR4LocalSession() {
    FLockParams.RetryCount = 1;
    FLockParams.Delay = 0;
}

TQR4LocalSession::~TQR4LocalSession() {
    try {
        // Virtual calls made from a destructor stop at this class, so this runs the SetConnected
        // below even when an object of a derived class is being destroyed.
        SetConnected(false);
    } catch (...) {
    }
    FTransaction.reset();  // rolls back, dropping errors
}

// ---- Registry ----------------------------------------------------------------------

TQR4DatabaseData* TQR4LocalSession::FindSessionDatabaseData() {
    // The lock ends with this function. A caller that goes on to use the returned pointer must
    // hold the lock around both the lookup and the use, or another session's disconnect could free
    // the object in between.
    RegistryLock lock;
    if (FInMemory || FTemporary) return FindDatabaseData(FInMemory, FTemporary, FDatabaseName, u"");
    return FindDatabaseData(false, false, FDatabaseFileName, FDatabaseFileNameUnicode);
}

TQR4DatabaseData* TQR4LocalSession::CreateSessionDatabaseData() {
    RegistryLock lock;
    std::unique_ptr<TQR4DatabaseData> data;
    if (FInMemory) {
        // Named as it is looked up, so the next connect finds it again.
        data = std::make_unique<TQR4MemoryDatabaseData>();
        data->SetDatabaseName(FDatabaseName);
    } else {
        // The disk database takes the session's options, encryption and lock
        // parameters when the session creates or connects to it.
        data = std::make_unique<TQR4DiskDatabaseData>();
        data->SetDatabaseName(FDatabaseFileName);
        data->SetDatabaseNameUnicode(FDatabaseFileNameUnicode);
    }
    // Adding comes before release(): if Add throws, the unique_ptr still owns the object and
    // destroys it. Afterwards the object has no owner here and ends through Free() or
    // FreeIfNoSessionsConnected().
    DatabaseDataRegistry::Add(data.get());
    return data.release();
}

TQR4DatabaseData* TQR4LocalSession::FindOrCreateSessionDatabaseData() {
    // One lock spans the lookup and the creation; with two separate ones, two sessions could both
    // find nothing and register two objects for the same database.
    RegistryLock lock;
    TQR4DatabaseData* data = FindSessionDatabaseData();
    return data != nullptr ? data : CreateSessionDatabaseData();
}

// ---- Connection --------------------------------------------------------------------

void TQR4LocalSession::CloseOwnCursors() {
    // Needs a connected session, as FDatabaseData is used unchecked. The cursors are only
    // collected under the locks and are closed after both locks are released, so CloseTable runs
    // with neither of them held.
    std::vector<TQR4Cursor*> cursors;
    FDatabaseData->Lock(false);
    try {
        // Each table's list under its lock: other sessions' cursors open and close meanwhile.
        for (TQR4TableData* tableData : FDatabaseData->TableDataList()) {
            tableData->LockCursorList();
            for (TQR4Cursor* cursor : tableData->CursorList())
                if (cursor != nullptr && cursor->FSession == this) cursors.push_back(cursor);
            tableData->UnlockCursorList();
        }
    } catch (...) {
        FDatabaseData->Unlock();
        throw;
    }
    FDatabaseData->Unlock();
    std::exception_ptr error;
    // Each close is a step of its own: with three cursors and a failure on the second, the third
    // is still closed before the error is raised.
    for (TQR4Cursor* cursor : cursors) RunStep(error, [&] { cursor->CloseTable(); });
    if (error) std::rethrow_exception(error);
}

void TQR4LocalSession::SetConnected(bool Value) {
    // Setting the present state again does nothing, so a second disconnect neither raises nor
    // touches the registry.
    if (Value == GetConnected()) return;
    RegistryLock lock;
    if (Value) {
        FTransaction.reset();
        // The registry lock is still held here. An object with no sessions yet could otherwise be
        // freed by another session between being found and being connected to.
        FDatabaseData = FindOrCreateSessionDatabaseData();
        try {
            FDatabaseData->ConnectSession(this);
        } catch (...) {
            // The member is cleared before the object is freed, so the session reads as
            // unconnected whatever happens next. The object goes only if no other session is using
            // it.
            FreeIfUnusedQuietly(std::exchange(FDatabaseData, nullptr));
            throw;
        }
        return;
    }
    std::exception_ptr error;
    RunStep(error, [&] {
        // Moving the transaction out first means the session no longer holds it even when Rollback
        // raises. The rollback precedes the closing of cursors and the disconnect, while the
        // database data still counts this session.
        std::unique_ptr<TQR4Transaction> transaction = std::move(FTransaction);
        if (transaction != nullptr) transaction->Rollback();
    });
    RunStep(error, [&] { CloseOwnCursors(); });
    RunStep(error, [&] { FDatabaseData->DisconnectSession(this); });
    // This has to follow DisconnectSession: while this session is still in the list, the object
    // would count as used and stay.
    RunStep(error, [&] { FDatabaseData->FreeIfNoSessionsConnected(); });
    // Cleared only now because the steps above still use the pointer, and before the rethrow so
    // that a failed disconnect also leaves the session unconnected.
    FDatabaseData = nullptr;
    if (error) std::rethrow_exception(error);
}

void TQR4LocalSession::CreateDatabase() {
    RegistryLock lock;
    // Any registered object counts as open, including one that belongs to another session. The
    // lock from above stays held, so none can be registered between this check and the creation.
    if (FindSessionDatabaseData() != nullptr) RaiseQR4Error(20092, LocalMsgDatabaseOpen);
    TQR4DatabaseData* data = CreateSessionDatabaseData();
    // For the length of the call the session points at the new object, so GetConnected() and
    // GetDatabaseData() answer as if connected. Both exits below clear the pointer again.
    FDatabaseData = data;
    try {
        data->CreateDatabase(this);
    } catch (...) {
        FDatabaseData = nullptr;
        FreeIfUnusedQuietly(data);
        throw;
    }
    FDatabaseData = nullptr;
    // The new object was needed only to create the database; a later connect finds or makes one as
    // usual. An error here reaches the caller, unlike on the failure path above.
    data->FreeIfNoSessionsConnected();
}

void TQR4LocalSession::DeleteDatabase() {}

void TQR4LocalSession::RenameDatabase(const std::string&) {}

// ---- Questions about the database --------------------------------------------------

template <class Action>
auto TQR4LocalSession::WithBorrowedDatabaseData(Action&& action) {
    // The return type is deduced, so this template must stay above the methods that call it. The
    // lock is held for the whole action, also for a connected session.
    RegistryLock lock;
    if (FDatabaseData != nullptr) return action(FDatabaseData);
    TQR4DatabaseData* data = FindSessionDatabaseData();
    const bool created = data == nullptr;
    if (created) data = CreateSessionDatabaseData();
    // Declared after the lock and so destroyed before it: the borrowed object is freed while the
    // registry is still locked, whether the action returns or throws. An object that was already
    // registered is left in place.
    struct Release {
        TQR4DatabaseData* Data;
        bool Created;
        // A database object made for the call goes again: the session never keeps one
        // it is not connected to.
        ~Release() {
            if (Created) FreeQuietly(Data);
        }
    } release{data, created};
    return action(data);
}

void TQR4LocalSession::FlushFileBuffers() {
    // Flushing needs a connection and raises without one, whereas RemoveAllLocks and ClearCache
    // below quietly do nothing.
    if (FDatabaseData == nullptr) RaiseQR4Error(11235, LocalMsgNilPointer);
    FDatabaseData->FlushFileBuffers();
}

double TQR4LocalSession::GetFormatVersion() {
    return WithBorrowedDatabaseData([this](TQR4DatabaseData* data) { return data->GetFormatVersion(this); });
}

int32_t TQR4LocalSession::GetTotalPageCount() {
    return WithBorrowedDatabaseData([this](TQR4DatabaseData* data) { return data->GetTotalPageCount(this); });
}

int32_t TQR4LocalSession::GetFreePageCount() {
    return WithBorrowedDatabaseData([this](TQR4DatabaseData* data) { return data->GetFreePageCount(this); });
}

bool TQR4LocalSession::IsDatabaseEncrypted() {
    return WithBorrowedDatabaseData([this](TQR4DatabaseData* data) { return data->IsDatabaseEncrypted(this); });
}

bool TQR4LocalSession::IsDatabaseEncryptedByPassword() {
    return WithBorrowedDatabaseData(
        [this](TQR4DatabaseData* data) { return data->IsDatabaseEncryptedByPassword(this); });
}

bool TQR4LocalSession::IsCryptoParamsValid() {
    return WithBorrowedDatabaseData([this](TQR4DatabaseData* data) { return data->IsCryptoParamsValid(this); });
}

void TQR4LocalSession::MakeExeDatabase(const std::string& ExeFileName, const std::string& ExeDatabaseFileName) {
    WithBorrowedDatabaseData(
        [&](TQR4DatabaseData* data) { data->MakeExeDatabase(this, ExeFileName, ExeDatabaseFileName); });
}

void TQR4LocalSession::RemoveDatabaseFromExe() {
    WithBorrowedDatabaseData([this](TQR4DatabaseData* data) { data->RemoveDatabaseFromExe(this); });
}

bool TQR4LocalSession::IsQuorandelDatabaseFile() {
    return WithBorrowedDatabaseData([this](TQR4DatabaseData* data) { return data->IsQuorandelDatabaseFile(this); });
}

bool TQR4LocalSession::GetDatabaseExists() {
    // The pointer is only compared with null, so no lock is needed beyond the lookup's own. A disk
    // session asks the file system instead and can answer true with nothing registered.
    if (FInMemory || FTemporary) return FindSessionDatabaseData() != nullptr;
    return FileExistsEx(FDatabaseFileName, FDatabaseFileNameUnicode);
}

// An unconnected session reads the table list of a found object only when that object
// answers without opening its file: in-memory, temporary, or open for another session.
namespace {

TQR4DatabaseData* AnsweringDatabaseData(TQR4DatabaseData* Found) {
    if (Found == nullptr) return nullptr;
    // A registered disk object with SessionsCount() of 0 yields null, so TableExists then answers
    // false even if the file holds that table.
    if (Found->InMemory() || Found->Temporary() || Found->SessionsCount() > 0) return Found;
    return nullptr;
}

}  // namespace

void TQR4LocalSession::GetTablesList(std::vector<std::string>& List) {
    if (FDatabaseData != nullptr) {
        FDatabaseData->GetTablesList(List);
        return;
    }
    // The registry lock keeps a found object alive while it answers.
    RegistryLock lock;
    if (TQR4DatabaseData* data = AnsweringDatabaseData(FindSessionDatabaseData())) data->GetTablesList(List);
}

bool TQR4LocalSession::TableExists(const std::string& TableName) {
    if (FDatabaseData != nullptr) return FDatabaseData->TableExists(TableName);
    RegistryLock lock;
    TQR4DatabaseData* data = AnsweringDatabaseData(FindSessionDatabaseData());
    return data != nullptr && data->TableExists(TableName);
}

void TQR4LocalSession::LoadDatabaseFromStream(platform::TStream& Stream) {
    if (FDatabaseData == nullptr) RaiseQR4Error(11230, LocalMsgNilPointer);
    FDatabaseData->LoadDatabaseFromStream(this, Stream);
}

void TQR4LocalSession::SaveDatabaseToStream(platform::TStream& Stream, TQR4CompressionAlgorithm CompressionAlgorithm,
                                            uint8_t CompressionMode, int32_t BlockSize) {
    if (FDatabaseData == nullptr) RaiseQR4Error(11231, LocalMsgNilPointer);
    FDatabaseData->SaveDatabaseToStream(this, Stream, CompressionAlgorithm, CompressionMode, BlockSize);
}

// ---- Transactions ------------------------------------------------------------------

void TQR4LocalSession::StartTransaction() {
    RegistryLock lock;
    // This check comes first because the next two read FDatabaseData, one of them for the name in
    // its message.
    if (FDatabaseData == nullptr) RaiseQR4Error(10813, LocalMsgNilPointer);
    if (FTransaction != nullptr) RaiseQR4Error(10814, LocalMsgTransactionStarted, {FDatabaseData->DatabaseName()});
    // By the database's kind: an in-memory database has no page manager to undo
    // changes with, and a disk file may be called TEMP.
    if (FDatabaseData->InMemory() || FDatabaseData->Temporary()) RaiseQR4Error(10831, LocalMsgOnlyDiskDatabases);
    FTransaction = std::make_unique<TQR4Transaction>(this, FDatabaseData);
}

void TQR4LocalSession::Commit(bool FlushFileBuffers) {
    if (FDatabaseData == nullptr) RaiseQR4Error(10815, LocalMsgNilPointer);
    if (FTransaction == nullptr)
        RaiseQR4Error(10816, LocalMsgTransactionNotStarted, {FDatabaseData->DatabaseName()});
    // The transaction is released only after Commit returns, so after a failure the caller can
    // still call Rollback on it.
    FTransaction->Commit(FlushFileBuffers);  // a failure leaves the transaction attached
    FTransaction.reset();
}

void TQR4LocalSession::Rollback() {
    if (FDatabaseData == nullptr) RaiseQR4Error(10817, LocalMsgNilPointer);
    if (FTransaction == nullptr)
        RaiseQR4Error(10818, LocalMsgTransactionNotStarted, {FDatabaseData->DatabaseName()});
    FTransaction->Rollback();  // a failure leaves the transaction attached
    FTransaction.reset();
}

void TQR4LocalSession::RemoveAllLocks() {
    if (FDatabaseData != nullptr) FDatabaseData->RemoveAllLocks(FSessionID);
}

void TQR4LocalSession::ClearCache() {
    if (FDatabaseData != nullptr) FDatabaseData->ClearCache();
}

}  // namespace qr4
