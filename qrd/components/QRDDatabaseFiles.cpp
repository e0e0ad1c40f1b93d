// The database component's questions about its database and its file
// operations: table lists, existence, encryption, page counts, create, delete
// and rename.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>

#include "platform/os/Clock.h"
#include "platform/os/File.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/core/base/QRDBase.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/crypto/streams/QRDFileRoutines.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {

// Answers questions about a database and creates, deletes or renames it. Table queries go through
// WithTemporaryConnection, which opens a closed component and closes it again. The encryption and
// file-type questions go through WithHandleOrTemporary, which borrows FHandle or makes a separate
// handle under the session lock. Several of them first ask Exists, which looks at the live handle,
// then at this process's database data, then through a fresh handle. Creation uses a temporary
// handle too, while deleting and renaming a disk database act directly on the file system.
constexpr int32_t MsgNilPointer = 64980;           // "Nil pointer occured"
constexpr int32_t MsgNotSupported = 65084;         // "Error - operation is not supported"
constexpr int32_t MsgMemoryDatabaseInUse = 64905;  // "Error - database '%s' is used by other sessions, ..."
constexpr int32_t MsgCannotDelete = 64832;         // "Error - cannot delete database file '%s'. ..."
constexpr int32_t MsgFileDoesNotExist = 65044;     // "Database file '%s' does not exists"
constexpr uint32_t DeleteRetryMilliseconds = 100;

// Takes ownership of Handle and deletes it even when disconnecting throws a std::exception, so
// cleanup inside a catch block does not replace the error being rethrown. Null is accepted, which
// lets callers pass own.release() without testing it.
void FreeHandleQuietly(TQRDBaseSession* Handle) noexcept {
    if (Handle == nullptr) return;
    try {
        if (Handle->Connected()) Handle->SetConnected(false);
    } catch (const std::exception&) {
    }
    delete Handle;
}

// Moves From to To without ever replacing an existing To.
bool MoveWithoutReplacing(const std::string& From, const std::string& To) {
    // The kernel checks for To and renames in one step, so no other process can create To in
    // between. An existing To gives EEXIST, which is not one of the two fallback cases, so the
    // result is false at once.
    if (::syscall(SYS_renameat2, AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that refuses the flag: a new link fails on an existing name.
    if (::link(From.c_str(), To.c_str()) != 0) return false;
    // Between link and unlink the file has both names. If the old name cannot be removed, the new
    // one is taken away again, so the file is not left under two names.
    if (::unlink(From.c_str()) != 0) {
        ::unlink(To.c_str());
        return false;
    }
    return true;
}

// Deletes the file unless another open holds it: the exclusive open is refused
// while any other open (of this process or another) shares the file.
void DeleteUnlessOpen(const std::string& Path) {
    try {
        // The handle stays open until after the unlink, so the exclusive hold covers the deletion
        // itself. A refused open or a missing file ends in the catch; the caller finds out by
        // testing whether the path still exists.
        platform::File file(Path, platform::FileAccess::ReadWrite, platform::FileShare::None,
                            platform::FileDisposition::OpenExisting);
        ::unlink(Path.c_str());
    } catch (const std::exception&) {
    }
}

}  // namespace

// ---- Temporary connections ----------------------------------------------------------------

template <class Action>
auto TQRDDatabase::WithTemporaryConnection(Action&& action) {
    // A connection opened here is closed here; one the caller already had stays open. The result
    // is taken before Close, because the actions read through FHandle.
    const bool wasConnected = Connected();
    if (!wasConnected) Open();
    try {
        if constexpr (std::is_void_v<decltype(action())>) {
            action();
            if (!wasConnected) Close();
        } else {
            auto result = action();
            if (!wasConnected) Close();
            return result;
        }
    } catch (...) {
        // Cleanup after a failed action must not hide its error, so a failure of Close is
        // swallowed and the first exception goes on to the caller.
        if (!wasConnected) {
            try {
                Close();
            } catch (const std::exception&) {
            }
        }
        throw;
    }
}

// Runs Action on FHandle when there is one, otherwise on a handle made for this call. The name
// checks come first, because FSession is used straight after them. The session stays locked until
// the temporary handle is gone, on the normal path and on an exception alike.
template <class Action>
auto TQRDDatabase::WithHandleOrTemporary(Action&& action) {
    CheckDatabaseName();
    CheckSessionName(true);
    FSession->LockSession(true);
    TQRDBaseSession* handle = FHandle;
    std::unique_ptr<TQRDBaseSession> own;
    try {
        if (handle == nullptr) {
            own = CreateHandle();
            handle = own.get();
        }
        auto result = action(handle);
        // When FHandle was used, own is empty and this call does nothing, so the component's live
        // handle is not freed.
        FreeHandleQuietly(own.release());
        FSession->UnlockSession();
        return result;
    } catch (...) {
        FreeHandleQuietly(own.release());
        FSession->UnlockSession();
        throw;
    }
}

// ---- Information ------------------------------------------------------------------------------

void TQRDDatabase::GetTablesList(TQRDWideStringList* List) {
    if (List == nullptr) RaiseQRDError(QRDErrTablesListNilWide, MsgNilPointer);
    WithTemporaryConnection([&] { FHandle->GetTablesList(List); });
}

// Reads into a local list first, so an exception from the query leaves the caller's vector as it
// was; on success its old contents are replaced.
void TQRDDatabase::GetTablesList(std::vector<std::u16string>* List) {
    if (List == nullptr) RaiseQRDError(QRDErrTablesListNil, MsgNilPointer);
    TQRDWideStringList names;
    GetTablesList(&names);
    List->clear();
    for (int32_t i = 0; i < names.Count(); ++i) List->push_back(names.GetStrings(i));
}

TQRDTableInfoArray TQRDDatabase::GetTablesInfo(bool SortByTableName) {
    return WithTemporaryConnection([&] { return FHandle->GetTablesInfo(SortByTableName); });
}

TQRDTableState TQRDDatabase::GetTableState(const std::u16string& TableName) {
    return WithTemporaryConnection([&] { return FHandle->GetTableState(TableName); });
}

// Opens the connection itself instead of using WithTemporaryConnection, because a database that
// cannot be opened means false here, not an exception. Once open, a failure of the lookup is still
// raised. An empty name is answered without connecting.
bool TQRDDatabase::TableExists(const std::u16string& TableName) {
    if (TableName.empty()) return false;
    const bool wasConnected = Connected();
    if (!wasConnected) {
        try {
            Open();
        } catch (const std::exception&) {
            return false;
        }
    }
    bool exists = false;
    try {
        exists = FHandle->TableExists(TableName);
    } catch (...) {
        if (!wasConnected) {
            try {
                Close();
            } catch (const std::exception&) {
            }
        }
        throw;
    }
    if (!wasConnected) Close();
    return exists;
}

// An open handle settles the question. An in-memory database exists exactly when its data object
// is found, so no handle is made for it. For a local database a found data object means true, but
// finding none proves nothing, and a temporary handle is then asked.
bool TQRDDatabase::Exists() {
    if (FHandle != nullptr) return true;
    if (FInMemory) return FindDatabaseData(true, false, FDatabaseName, std::u16string()) != nullptr;
    if (FLocalDatabase) {
        // A temporary database is looked up by its database name, a disk database by its file
        // names.
        TQRDDatabaseData* data = FTemporary ? FindDatabaseData(false, true, FDatabaseName, std::u16string())
                                            : FindDatabaseData(false, false, FDatabaseFileName, FDatabaseFileNameUnicode);
        if (data != nullptr) return true;
    }
    std::unique_ptr<TQRDBaseSession> handle = CreateHandle();
    bool exists = false;
    try {
        exists = handle->GetDatabaseExists();
    } catch (...) {
        FreeHandleQuietly(handle.release());
        throw;
    }
    FreeHandleQuietly(handle.release());
    return exists;
}

// For a local database the existence test runs first, so a missing file raises its own error
// instead of reaching the handle. Other databases skip the test and leave the answer to the
// handle.
bool TQRDDatabase::IsDatabaseEncrypted() {
    if (FLocalDatabase && !Exists())
        RaiseQRDError(QRDErrIsDatabaseEncrypted, MsgFileDoesNotExist, {platform::Utf8ToWide(FDatabaseFileName)});
    return WithHandleOrTemporary([](TQRDBaseSession* handle) { return handle->IsDatabaseEncrypted(); });
}

bool TQRDDatabase::IsDatabaseEncryptedByPassword() {
    if (FLocalDatabase && !Exists())
        RaiseQRDError(QRDErrIsDatabaseEncryptedByPassword, MsgFileDoesNotExist,
                      {platform::Utf8ToWide(FDatabaseFileName)});
    return WithHandleOrTemporary([](TQRDBaseSession* handle) { return handle->IsDatabaseEncryptedByPassword(); });
}

bool TQRDDatabase::IsCryptoParamsValid() {
    if (FLocalDatabase && !Exists())
        RaiseQRDError(QRDErrIsCryptoParamsValid, MsgFileDoesNotExist, {platform::Utf8ToWide(FDatabaseFileName)});
    return WithHandleOrTemporary([this](TQRDBaseSession* handle) {
        // The editor's current parameters are put on the handle before the test. When the
        // component is open this is FHandle itself, so the parameters of the live handle are
        // overwritten too.
        handle->CryptoParams() = FCryptoParamsEditor->GetCryptoParams();
        return handle->IsCryptoParamsValid();
    });
}

// A missing local file gives false here, where the encryption questions raise an error; a database
// that is not local is refused.
bool TQRDDatabase::IsQuorandelDatabaseFile() {
    if (!FLocalDatabase) platform::DatabaseError(u"Error - operation is not supported");
    if (!Exists()) return false;
    return WithHandleOrTemporary([](TQRDBaseSession* handle) { return handle->IsQuorandelDatabaseFile(); });
}

// The page figures do not open a connection: without FHandle they return 0, so 0 can simply mean
// closed.
int32_t TQRDDatabase::TotalPageCount() { return FHandle != nullptr ? FHandle->GetTotalPageCount() : 0; }

int32_t TQRDDatabase::FreePageCount() { return FHandle != nullptr ? FHandle->GetFreePageCount() : 0; }

int32_t TQRDDatabase::UsedPageCount() {
    if (FHandle == nullptr) return 0;
    return FHandle->GetTotalPageCount() - FHandle->GetFreePageCount();
}

double TQRDDatabase::Density() {
    if (FHandle == nullptr) return 0;
    const int32_t total = FHandle->GetTotalPageCount();
    if (total == 0) return 0;
    // The cast comes before the division to keep the fraction: with 200 pages of which 50 are
    // free, (200 - 50) / 200 * 100 gives 75, where integer division would give 0.
    return static_cast<double>(total - FHandle->GetFreePageCount()) / total * 100;
}

// ---- File operations ----------------------------------------------------------------------------

void TQRDDatabase::CheckCryptoSecret(const TQRDCryptoParamsEditor& Params) {
    if (Params.MissesSecret()) platform::DatabaseError(u"Error - a password or key is required for encryption", this);
}

// The checks run before the session is locked, so a refusal needs no unlocking, and a missing
// secret stops the call before a handle is made. The work is done on a temporary handle; the
// component itself stays closed, so a caller must still open it.
void TQRDDatabase::CreateDatabase() {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckInactive();
    CheckCryptoSecret(*FCryptoParamsEditor);
    FSession->LockSession(true);
    std::unique_ptr<TQRDBaseSession> handle;
    try {
        handle = CreateHandle();
        handle->CreateDatabase();
    } catch (...) {
        FreeHandleQuietly(handle.release());
        FSession->UnlockSession();
        throw;
    }
    FreeHandleQuietly(handle.release());
    FSession->UnlockSession();
}

void TQRDDatabase::DeleteDatabase() {
    // With FSkipDatabaseNameCheck set all three checks are left out, so the caller must have made
    // sure that the component is inactive.
    if (!FSkipDatabaseNameCheck) {
        CheckDatabaseName();
        CheckSessionName(true);
        CheckInactive();
    }
    if (FInMemory) {
        TQRDDatabaseData* data = FindDatabaseData(true, false, FDatabaseName, std::u16string());
        // Deleting an in-memory database that does not exist is accepted silently.
        if (data == nullptr) return;
        // A database that sessions still use is never freed under them.
        const int32_t count = data->SessionsCount();
        if (count > 0)
            RaiseQRDError(QRDErrMemoryDatabaseInUse, MsgMemoryDatabaseInUse,
                          {platform::Utf8ToWide(FDatabaseName), count});
        data->Free();
        return;
    }
    if (!FLocalDatabase || FTemporary) RaiseQRDError(QRDErrDeleteNotSupported, MsgNotSupported);
    // The Unicode file name wins when both are set; path is the UTF-8 form for the system calls,
    // shown the UTF-16 form for the message.
    const std::string path =
        FDatabaseFileNameUnicode.empty() ? FDatabaseFileName : platform::WideToUtf8(FDatabaseFileNameUnicode);
    const std::u16string shown = FDatabaseFileNameUnicode.empty() ? platform::Utf8ToWide(FDatabaseFileName)
                                                                   : FDatabaseFileNameUnicode;
    auto refuse = [&] { RaiseQRDError(QRDErrCannotDeleteDatabase, MsgCannotDelete, {shown}); };
    if (path.empty()) refuse();
    // A database object of this process still serves the file.
    if (FindDatabaseData(false, false, FDatabaseFileName, FDatabaseFileNameUnicode) != nullptr) refuse();
    const uint32_t start = platform::GetTickCount();
    // Keeps trying for about 100 ms, since another open of the file may end shortly. The pauses
    // are 1, 2, 4, 8, 16 and then 10 ms each, because 8 is still below 10 and doubles once more.
    // With exact sleeps the total reaches 101 after twelve of them, and the next failed attempt
    // ends the loop.
    for (uint32_t pause = 1;; pause = pause < 10 ? pause * 2 : 10) {
        DeleteUnlessOpen(path);
        std::error_code error;
        if (!std::filesystem::exists(path, error)) break;
        if (GetTicksElapsed(platform::GetTickCount(), start) > DeleteRetryMilliseconds) break;
        platform::SleepMs(pause);
    }
    std::error_code error;
    // The file's absence is the sign of success, so deleting a file that was not there also ends
    // without an error.
    if (std::filesystem::exists(path, error)) refuse();
}

void TQRDDatabase::RenameDatabase(const std::string& NewDatabaseFileName,
                                  const std::u16string& NewDatabaseFileNameUnicode) {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckInactive();
    const bool byUnicode = !FDatabaseFileNameUnicode.empty();
    const std::string oldAnsi = byUnicode ? platform::WideToUtf8(FDatabaseFileNameUnicode) : FDatabaseFileName;
    const std::u16string oldWide = byUnicode ? FDatabaseFileNameUnicode : platform::Utf8ToWide(FDatabaseFileName);
    auto refuse = [&](const std::u16string& NewName) {
        platform::DatabaseErrorFmt(u"Cannot rename database file '%s' to '%s'", {oldWide, NewName}, this);
    };
    // The Unicode argument takes precedence over the narrow one. A new name equal to the current
    // one returns early, because a move onto an existing name would be refused.
    if (!NewDatabaseFileNameUnicode.empty()) {
        if (NewDatabaseFileNameUnicode == oldWide) return;
        if (!MoveWithoutReplacing(oldAnsi, platform::WideToUtf8(NewDatabaseFileNameUnicode)))
            refuse(NewDatabaseFileNameUnicode);
        // Set only after the move succeeded; a refusal raises above and leaves the component
        // naming the old file.
        FDatabaseFileNameUnicode = NewDatabaseFileNameUnicode;
        return;
    }
    if (NewDatabaseFileName == oldAnsi) return;
    if (!MoveWithoutReplacing(oldAnsi, NewDatabaseFileName)) refuse(platform::Utf8ToWide(NewDatabaseFileName));
    FDatabaseFileName = NewDatabaseFileName;
}

}  // namespace qrd
