// The database component's whole-database transfers: the database appended to an
// executable file and taken out again, several tables and the whole database as a
// stream or file, and the database as an SQL script.

#include <exception>
#include <memory>
#include <utility>

#include "platform/os/File.h"
#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4DatabaseReplace.h"
#include "qr4/components/QR4DefConverters.h"
#include "qr4/components/QR4Table.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4DefStreamIO.h"
#include "qr4/core/local/QR4LocalSession.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/tables/QR4MemoryTableData.h"

namespace qr4 {

namespace {

constexpr int32_t ErrMakeExeNoFile = 11286;
constexpr int32_t ErrMakeExeNotExclusive = 11287;
constexpr int32_t ErrRemoveExeNoFile = 11297;
constexpr int32_t ErrRemoveExeNotExclusive = 11299;
constexpr int32_t ErrSaveTablesNilList = 11609;
constexpr int32_t ErrSaveTablesCount = 11339;
constexpr int32_t ErrLoadTablesCount = 11342;

// Holds the registry lock for a scope, so that finding, freeing and renaming database data happen
// as one step, and the lock is given back when something in between raises.
class RegistryHold {
public:
    RegistryHold() { DatabaseDataRegistry::Lock(); }
    ~RegistryHold() { DatabaseDataRegistry::Unlock(); }
    RegistryHold(const RegistryHold&) = delete;
    RegistryHold& operator=(const RegistryHold&) = delete;
};

// Holds the session lock for a scope. Declared before a handle, it is destroyed after it, so the
// handle is gone by the time the session is unlocked.
class SessionLockHold {
public:
    explicit SessionLockHold(TQR4Session& Session) : FSession(Session) { FSession.LockSession(true); }
    ~SessionLockHold() { FSession.UnlockSession(); }
    SessionLockHold(const SessionLockHold&) = delete;
    SessionLockHold& operator=(const SessionLockHold&) = delete;

private:
    TQR4Session& FSession;
};

// The ANSI name wins when both are given; the wide one is used only when the ANSI one is empty.
std::unique_ptr<TQR4FileStream> OpenNamedFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                                              uint16_t Mode) {
    if (!FileName.empty()) return std::make_unique<TQR4FileStream>(FileName, Mode);
    return std::make_unique<TQR4FileStream>(FileNameUnicode, Mode);
}

// A table component of the database DatabaseName for the operations on several tables.
std::unique_ptr<TQR4Table> WorkTable(const std::string& DatabaseName) {
    auto table = std::make_unique<TQR4Table>(nullptr);
    table->SetDatabaseName(DatabaseName);
    return table;
}

// Opens a closed database for the call and closes it again afterwards, also on errors.
template <class Action>
auto WhileOpen(TQR4Database& Database, Action&& Run) {
    // Calls may be nested: an inner call finds the database open and leaves it so, and only the
    // call that opened it closes it.
    const bool wasOpen = Database.Connected();
    if (!wasOpen) Database.Open();
    struct CloseAfter {
        TQR4Database& Database;
        bool Close;
        ~CloseAfter() {
            // A destructor must not raise, least of all while another error is unwinding, so a
            // failing Close is dropped and the caller sees the result or error of Run.
            if (!Close) return;
            try {
                Database.Close();
            } catch (...) {
            }
        }
    } closeAfter{Database, !wasOpen};
    // The result is built before closeAfter is destroyed, so Run's work is finished when the
    // database closes.
    return Run();
}

}  // namespace

void TQR4Database::RefuseNonLocal() const {
    if (!FLocalDatabase) ComponentError(u"Error - operation is not supported");
}

// ---- Executable database -------------------------------------------------------------

template <class Operation>
auto TQR4Database::RunFileOperation(int32_t MissingCode, int32_t NotExclusiveCode, Operation&& Run) {
    // The checks run before the lock is taken, and CheckSessionName comes before FSession is
    // dereferenced. A missing file is reported ahead of a database that is not exclusive.
    CheckDatabaseName();
    CheckSessionName(true);
    CheckInactive();
    RefuseNonLocal();
    if (!Exists()) RaiseQR4ErrorText(MissingCode, "Database file '%s' does not exists", {FileNameText()});
    if (!FExclusive)
        RaiseQR4ErrorText(NotExclusiveCode, "Database '%s' is not opened in exclusive mode", {FDatabaseName});
    SessionLockHold hold(*FSession);
    // The work is done through a handle made for this one call, not through FHandle, and the
    // handle is released on return or error.
    std::unique_ptr<TQR4BaseSession> handle = MakeHandle();
    if (handle == nullptr) ComponentError(u"Cannot create database");
    return Run(*handle);
}

void TQR4Database::MakeExeDatabase(const std::string& ExeFileName, const std::string& ExeDatabaseFileName) {
    RunFileOperation(ErrMakeExeNoFile, ErrMakeExeNotExclusive, [&](TQR4BaseSession& handle) {
        handle.MakeExeDatabase(ExeFileName, ExeDatabaseFileName);
    });
}

void TQR4Database::RemoveDatabaseFromExe() {
    RunFileOperation(ErrRemoveExeNoFile, ErrRemoveExeNotExclusive,
                     [](TQR4BaseSession& handle) { handle.RemoveDatabaseFromExe(); });
}

bool TQR4Database::IsQuorandelDatabaseFile() {
    CheckDatabaseName();
    CheckSessionName(true);
    RefuseNonLocal();
    // A missing file is an answer here, not an error as in RunFileOperation; nor is exclusive mode
    // asked for.
    if (!Exists()) return false;
    SessionLockHold hold(*FSession);
    // An open database answers through its own handle; a closed one gets a handle that lasts for
    // this call.
    if (FHandle != nullptr) return FHandle->IsQuorandelDatabaseFile();
    std::unique_ptr<TQR4BaseSession> handle = MakeHandle();
    if (handle == nullptr) ComponentError(u"Cannot create database");
    return handle->IsQuorandelDatabaseFile();
}

// ---- Several tables ------------------------------------------------------------------

void TQR4Database::SaveTablesToStream(const std::vector<std::string>* TableList, platform::TStream& Stream,
                                      TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode,
                                      int32_t BlockSize) {
    if (TableList == nullptr) RaiseQR4ErrorText(ErrSaveTablesNilList, "Nil pointer occured");
    // The stream is the table count followed by the tables one after another, which is what
    // LoadAllTablesFromStream reads back. An empty list writes just the count 0 and does not open
    // the database.
    defstream::WriteInt32(static_cast<int32_t>(TableList->size()), Stream, ErrSaveTablesCount);
    if (TableList->empty()) return;
    WhileOpen(*this, [&]() {
        std::unique_ptr<TQR4Table> table = WorkTable(FDatabaseName);
        // One table component serves the whole list. An error in a table ends the loop with the
        // count and the earlier tables already in the stream.
        for (const std::string& name : *TableList) {
            table->SetTableName(name);
            table->SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize);
        }
    });
}

void TQR4Database::SaveAllTablesToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                                         uint8_t CompressionMode, int32_t BlockSize) {
    std::vector<std::string> names;
    GetTablesList(&names);
    SaveTablesToStream(&names, Stream, CompressionAlgorithm, CompressionMode, BlockSize);
}

void TQR4Database::LoadAllTablesFromStream(platform::TStream& Stream) {
    const int32_t count = defstream::ReadInt32(Stream, ErrLoadTablesCount);
    // A count the stream cannot hold is refused before anything is read or made.
    const int64_t left = defstream::BytesLeft(Stream);
    // The sign is tested first because a negative count would pass the comparison below.
    if (count < 0) defstream::RaiseInvalidDataSize(ErrLoadTablesCount, count);
    // Dividing the bytes left avoids a product that could overflow. If the smallest table took 30
    // bytes and 100 were left, 100 / 30 gives 3, so a count of 4 is refused; the message then
    // names 4 * 30 = 120 bytes, multiplied in 64 bits.
    if (count > left / QR4SmallestTableStreamSize)
        defstream::RaiseShortRead(ErrLoadTablesCount, Stream, static_cast<int64_t>(count) * QR4SmallestTableStreamSize,
                                  left);
    if (count == 0) return;
    WhileOpen(*this, [&]() {
        std::unique_ptr<TQR4Table> table = WorkTable(FDatabaseName);
        for (int32_t i = 0; i < count; ++i) {
            // The name is cleared before each load, so that none set for an earlier table is still
            // there when the next one is read.
            table->SetTableName("");
            table->LoadTableFromStream(Stream);
        }
    });
}

// ---- The whole database --------------------------------------------------------------

void TQR4Database::SaveDatabaseToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                                        uint8_t CompressionMode, int32_t BlockSize) {
    // FHandle is used inside WhileOpen because a closed database has to be opened before there is
    // a handle to save through.
    WhileOpen(*this, [&]() {
        FHandle->SaveDatabaseToStream(Stream, ToEngineCompressionAlgorithm(CompressionAlgorithm), CompressionMode,
                                      BlockSize);
    });
}

void TQR4Database::SaveDatabaseToFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                                      TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode,
                                      int32_t BlockSize) {
    // A refused or failed save leaves the target as it was: a new file is removed again,
    // an existing one is replaced only by a whole stream, written beside it first.
    const std::string path = !FileName.empty() ? FileName : platform::WideToUtf8(FileNameUnicode);
    const bool replacing = platform::FileExists(path);
    const std::string target = replacing ? NewFileBeside(path) : path;
    try {
        {
            // The inner block closes the file before it is renamed or, on an error, deleted.
            TQR4FileStream file(target, platform::fmCreate);
            SaveDatabaseToStream(file, CompressionAlgorithm, CompressionMode, BlockSize);
        }
        if (replacing) ReplaceDatabaseFile(target, path);
    } catch (...) {
        // The target is either the new file beside the old one or a path where no file was before,
        // so an existing file is never what gets deleted. If the rename was already done, nothing
        // is left under the target's name and the call does nothing.
        DeleteFileQuietly(target);
        throw;
    }
}

void TQR4Database::LoadDatabaseFromStream(platform::TStream& Stream) {
    // The datasets open now are closed for the load and opened again after it.
    const bool wasConnected = Connected();
    std::vector<TQR4DataSet*> reopen;
    if (wasConnected) {
        // The active datasets are collected before any is closed, since Active no longer tells
        // them apart afterwards and reopenAll needs the list.
        for (TQR4DataSet* dataSet : FDataSets)
            if (dataSet->Active()) reopen.push_back(dataSet);
        for (TQR4DataSet* dataSet : reopen) dataSet->Close();
        Close();
    }
    // The database is opened before its datasets, which are opened in the order they were
    // collected. A database that was closed at the start stays closed.
    auto reopenAll = [&]() {
        if (!wasConnected) return;
        Open();
        for (TQR4DataSet* dataSet : reopen) dataSet->Open();
    };
    try {
        CheckDatabaseName();
        CheckSessionName(true);
        RefuseNonLocal();
        // The lock and the handle live inside the try block, so both are released before reopenAll
        // runs, after a load as well as after an error.
        SessionLockHold hold(*FSession);
        std::unique_ptr<TQR4BaseSession> handle = MakeHandle();
        if (handle == nullptr) ComponentError(u"Cannot create database");
        if (FInMemory) {
            // Loaded into a database of a name of its own, which takes this one's name only
            // when the whole stream loaded.
            const std::string loadName = MakeUniqueName(FDatabaseName + "_LOAD_");
            // Both names are set to the unique one, so that the load does not touch the data
            // registered under FDatabaseName.
            handle->SetDatabaseName(loadName);
            handle->SetDatabaseFileName(loadName);
            handle->SetConnected(true);
            try {
                handle->LoadDatabaseFromStream(Stream);
            } catch (...) {
                handle->SetConnected(false);
                // The handle is disconnected before the partly loaded data is looked up and freed,
                // so it no longer uses what Free removes.
                RegistryHold lock;
                if (TQR4DatabaseData* loaded = FindDatabaseData(true, false, loadName, u"")) loaded->Free();
                throw;
            }
            handle->SetConnected(false);
            // The lock is held from the lookups to the renaming, so that the session count tested
            // below still holds when the old data is freed.
            RegistryHold lock;
            TQR4DatabaseData* loaded = FindDatabaseData(true, false, loadName, u"");
            TQR4DatabaseData* current = FindDatabaseData(true, false, FDatabaseName, u"");
            // This component's own connection was closed at the start, so sessions still counted
            // here belong to others. The loaded copy is then freed and the current data stays as
            // it was.
            if (current != nullptr && current->SessionsCount() > 0) {
                if (loaded != nullptr) loaded->Free();
                RaiseQR4ErrorText(QR4ErrDatabaseUsedByOtherSessions, "Error - database '%s' is used by other sessions",
                                  {FDatabaseName});
            }
            // The old data goes first, so that two databases are not registered under the same
            // name.
            if (current != nullptr) current->Free();
            if (loaded != nullptr) loaded->SetDatabaseName(FDatabaseName);
        } else {
            // A new file beside this one, which replaces it only when it holds the whole
            // stream and opens as a database.
            const std::string target = FilePath();
            const std::string fresh = NewFileBeside(target);
            handle->SetDatabaseFileName(fresh);
            // The wide name is emptied so that the handle is left with just the path of the new
            // file.
            handle->SetDatabaseFileNameUnicode(u"");
            try {
                handle->CreateDatabase();
                handle->SetConnected(true);
                handle->LoadDatabaseFromStream(Stream);
                // Disconnecting comes before the replacement, so that the handle has let go of the
                // new file when it is flushed and renamed.
                handle->SetConnected(false);
                ReplaceDatabaseFile(fresh, target);
            } catch (...) {
                // An error while disconnecting is dropped, so that the new file is still deleted
                // and the error that stopped the load is the one raised.
                try {
                    handle->SetConnected(false);
                } catch (...) {
                }
                DeleteFileQuietly(fresh);
                throw;
            }
        }
    } catch (...) {
        // After a failed load an error in reopening is dropped in favour of the load's own; after
        // a successful one, the call at the end lets it through.
        try {
            reopenAll();
        } catch (...) {
        }
        throw;
    }
    reopenAll();
}

void TQR4Database::LoadDatabaseFromFile(const std::string& FileName, const std::u16string& FileNameUnicode) {
    // The file is opened before the load begins, so a file that cannot be opened raises while the
    // database and its datasets are still untouched. Writers are kept out until the load ends.
    std::unique_ptr<TQR4FileStream> file =
        OpenNamedFile(FileName, FileNameUnicode, platform::fmOpenRead | platform::fmShareDenyWrite);
    LoadDatabaseFromStream(*file);
}

std::string TQR4Database::ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                              bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                              bool UseBracketsForNames) {
    return WhileOpen(*this, [&]() {
        std::vector<std::string> names;
        GetTablesList(&names);
        std::string script;
        std::unique_ptr<TQR4Table> table = WorkTable(FDatabaseName);
        for (size_t i = 0; i < names.size(); ++i) {
            table->SetTableName(names[i]);
            // The line break goes between tables, not after the last: three tables give two
            // breaks, and a database without tables gives an empty script.
            if (i > 0) script += "\r\n";
            script += table->ExportTableToSQL(ExportStructure, AddDropTableCommand, ExportIndexes,
                                              AddDropIndexCommand, ExportData, ExportBLOBFields, UseBracketsForNames);
        }
        return script;
    });
}

}  // namespace qr4
