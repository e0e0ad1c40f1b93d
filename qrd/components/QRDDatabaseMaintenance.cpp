// The database component's whole-database maintenance: compacting, repairing,
// changing the settings and copying, all one rebuild into a new file, and the
// executable databases.
//
// The rebuild makes the new database in a work file beside the source (or, for a
// copy, in the target, which must not exist), copies the stored functions and
// every table into it through a table component, adds the foreign keys once all
// tables are in, and only then lets the work file take the source's place by one
// rename. A repair that could not rebuild every table keeps the source beside the
// result as "<name>.bak" (or the first free "<name>.bakN").

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/File.h"
#include "platform/text/Format.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDatabaseWorkFiles.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {

// Rebuilds a disk database into a new file, and puts a database into an executable or takes it
// out. Compacting, repairing, changing settings and copying share RebuildDatabase, which derives
// its mode from its arguments. It opens the source and a second component, fresh, carries the
// tables across with one TQRDTable, closes both and then swaps the file in unless it is a copy. A
// scope guard deletes the new file unless newFileKept was set, and the early returns rely on it.
// The executable operations run on a temporary handle under the session lock instead.
constexpr int32_t MsgNotExclusive = 65041;       // "Database '%s' is not opened in exclusive mode"
constexpr int32_t MsgOnlyDiskDatabase = 65042;   // "Operation can be performed only on disk database"
constexpr int32_t MsgCannotCompact = 65043;      // "Cannot compact database file '%s', ..."
constexpr int32_t MsgFileDoesNotExist = 65044;   // "Database file '%s' does not exists"
constexpr char16_t NotSupportedText[] = u"Error - operation is not supported";
constexpr int32_t ErrCompact = 10740;
constexpr int32_t ErrCompactFailed = 10739;
constexpr int32_t ErrRepair = 10741;
constexpr int32_t ErrNotExclusive = 10743;
constexpr int32_t ErrChangeSettings = 50029;
constexpr int32_t ErrMakeExeMissing = 11286;
constexpr int32_t ErrMakeExeNotExclusive = 11287;
constexpr int32_t ErrRemoveExeMissing = 11297;
constexpr int32_t ErrRemoveExeNotExclusive = 11299;

std::u16string Wide(const std::string& Text) { return platform::Utf8ToWide(Text); }

// platform::Exception holds its text as UTF-16, so it is fetched through Message and converted;
// other exceptions give what().
std::string MessageOf(const std::exception& Error) {
    if (const auto* e = dynamic_cast<const platform::Exception*>(&Error)) return platform::WideToUtf8(e->Message());
    return Error.what();
}

// Falls back to the raw pattern when formatting yields no value, so the log still gets an entry.
std::string Formatted(std::u16string_view Pattern, std::initializer_list<platform::FormatArg> Args) {
    return platform::WideToUtf8(platform::Format(Pattern, Args).value_or(std::u16string(Pattern)));
}

// Links the file at Path under the first free name of Path.bak, Path.bak1, ...;
// the name, or empty when no link could be made.
std::string KeepBeside(const std::string& Path) {
    // i = 0 tries Path.bak, i = 1 Path.bak1, and so on up to Path.bak999. A taken name fails with
    // EEXIST and leads to the next one, so an older backup is not overwritten; another error ends
    // the search.
    for (int i = 0; i < 1000; ++i) {
        const std::string name = Path + ".bak" + (i == 0 ? std::string() : std::to_string(i));
        // A hard link gives the same file a second name without copying it. When the rebuilt file
        // is later renamed over Path, the old contents live on under this name.
        if (::link(Path.c_str(), name.c_str()) == 0) return name;
        if (errno != EEXIST) break;
    }
    return std::string();
}

}  // namespace

// ---- Callers of the rebuild ------------------------------------------------------------------

void TQRDDatabase::CheckMaintainable(int32_t Code) {
    // Code is the caller's own error number, so the same refusal can be told apart by operation.
    if (FInMemory || FTemporary) RaiseQRDError(Code, MsgOnlyDiskDatabase);
}

// The rebuild reports many failures by returning false with a log; here that becomes an exception
// carrying the log text.
void TQRDDatabase::CompactDatabase() {
    CheckMaintainable(ErrCompact);
    std::string log;
    if (!RebuildDatabase(false, log, false, nullptr, nullptr, std::string(), std::u16string()))
        RaiseQRDError(ErrCompactFailed, MsgCannotCompact, {Wide(FDatabaseFileName), Wide(log)});
}

bool TQRDDatabase::RepairDatabase(bool UseLowLevelTableAccess) {
    std::string log;
    return RepairDatabase(log, UseLowLevelTableAccess);
}

// False can mean two things: the rebuild stopped before the swap, or the repaired file is in place
// but a table was not fully rebuilt. Log tells them apart, since the second case names the kept
// original.
bool TQRDDatabase::RepairDatabase(std::string& Log, bool UseLowLevelTableAccess) {
    CheckMaintainable(ErrRepair);
    return RebuildDatabase(true, Log, UseLowLevelTableAccess, nullptr, nullptr, std::string(), std::u16string());
}

// With both editors null the rebuild runs as a plain compact. The secret is checked first, so no
// work file is made for encryption that lacks a password or key. The log is dropped, and the
// caller sees only the result.
bool TQRDDatabase::ChangeDatabaseSettings(TQRDOptionsEditor* Options, TQRDCryptoParamsEditor* CryptoParams) {
    CheckMaintainable(ErrChangeSettings);
    if (CryptoParams != nullptr) CheckCryptoSecret(*CryptoParams);
    std::string log;
    return RebuildDatabase(false, log, false, Options, CryptoParams, std::string(), std::u16string());
}

bool TQRDDatabase::CopyDatabase(const std::string& NewDatabaseFileName,
                                const std::u16string& NewDatabaseFileNameUnicode) {
    std::string log;
    return CopyDatabase(log, NewDatabaseFileName, NewDatabaseFileNameUnicode);
}

// A copy leaves the source where it is, so it does not go through CheckMaintainable as the other
// callers do; the component has to be local and inactive.
bool TQRDDatabase::CopyDatabase(std::string& Log, const std::string& NewDatabaseFileName,
                                const std::u16string& NewDatabaseFileNameUnicode) {
    if (!FLocalDatabase) platform::DatabaseError(NotSupportedText);
    CheckInactive();
    return RebuildDatabase(false, Log, false, nullptr, nullptr, NewDatabaseFileName, NewDatabaseFileNameUnicode);
}

// ---- The rebuild -------------------------------------------------------------------------------

bool TQRDDatabase::RebuildDatabase(bool IsRepair, std::string& Log, bool UseLowLevelTableAccess,
                                   TQRDOptionsEditor* Options, TQRDCryptoParamsEditor* CryptoParams,
                                   const std::string& NewDatabaseFileName,
                                   const std::u16string& NewDatabaseFileNameUnicode) {
    Log.clear();
    // Later tests override earlier ones: a target name makes it a copy, otherwise an editor makes
    // it a settings change, otherwise IsRepair decides between repair and compact.
    TQRDDatabaseOperation mode = dbopCompact;
    if (IsRepair) mode = dbopRepair;
    if (Options != nullptr || CryptoParams != nullptr) mode = dbopChangeDatabaseSettings;
    if (!NewDatabaseFileName.empty() || !NewDatabaseFileNameUnicode.empty()) mode = dbopCopy;
    CheckNotOpen();
    // Replacing the source needs exclusive mode; a copy only reads it and is exempt.
    if (mode != dbopCopy && !FExclusive) RaiseQRDError(ErrNotExclusive, MsgNotExclusive, {Wide(FDatabaseName)});
    // The source must be free before anything is made for its replacement.
    if (mode != dbopCopy) CheckDatabaseFileFree();

    const std::string sourcePath = DatabaseFilePath();
    // The narrow name wins when both are given, while RenameDatabase prefers the Unicode one.
    const std::string target = mode == dbopCopy ? (!NewDatabaseFileName.empty()
                                                       ? NewDatabaseFileName
                                                       : platform::WideToUtf8(NewDatabaseFileNameUnicode))
                                                : std::string();
    const auto cannotCreate = [&](const std::string& Name, const std::string& Message) {
        Log += Formatted(u"Cannot create database file '%s' due to error: %s", {Wide(Name), Wide(Message)});
        return false;
    };
    // The new file: the copy's target, or a work file beside the source; made here
    // exclusively, so that nothing that exists is ever overwritten.
    std::string newPath;
    // Failures in this block return before the guard below exists, so a target that already stood
    // there is not deleted by the cleanup. FReadOnly is still unchanged at this point too.
    if (mode == dbopCopy) {
        std::u16string error;
        if (!CreateFileExclusively(target, error)) return cannotCreate(target, platform::WideToUtf8(error));
        newPath = target;
    } else {
        try {
            newPath = CreateWorkFileBeside(sourcePath);
        } catch (const platform::Exception& e) {
            return cannotCreate(sourcePath, MessageOf(e));
        }
    }

    const bool readOnly = FReadOnly;
    // Set before Open, so that the source is opened for reading only; the guard puts the caller's
    // value back.
    FReadOnly = true;
    auto fresh = std::make_unique<TQRDDatabase>(nullptr);
    std::unique_ptr<TQRDTable> table;
    bool newFileKept = false;
    // Declared after everything it captures, so it is destroyed first and finds table, fresh and
    // newPath alive on a return or an exception. The order inside matters: the table goes before
    // the database it may be attached to, and fresh is closed before its file is removed.
    struct TFinally {
        std::function<void()> Action;
        ~TFinally() { Action(); }
    } restore{[&] {
        table.reset();
        try {
            if (fresh->Connected()) fresh->Close();
        } catch (const std::exception&) {
        }
        fresh.reset();
        if (!newFileKept) RemoveFileQuietly(newPath);
        FReadOnly = readOnly;
    }};

    // The table component finds its database by session and database name, so fresh shares the
    // session and needs a name of its own to be told apart from the source.
    fresh->SetDatabaseName(platform::WideToUtf8(MakeUniqueName(u"TempDatabase")));
    fresh->SetSessionName(FSessionName);
    fresh->SetDatabaseFileNameAnsi(newPath);
    // A nil editor keeps the source's settings.
    if (mode == dbopChangeDatabaseSettings) {
        fresh->Options()->Assign(Options != nullptr ? Options : FOptionsEditor.get());
        const TQRDCryptoParamsEditor* crypto = CryptoParams != nullptr ? CryptoParams : FCryptoParamsEditor.get();
        fresh->CryptoParams()->Assign(crypto);
        fresh->CryptoParams()->SetInitVectorSize(crypto->InitVectorSize());
    } else {
        fresh->Options()->Assign(FOptionsEditor.get());
        fresh->CryptoParams()->Assign(FCryptoParamsEditor.get());
        fresh->CryptoParams()->SetInitVectorSize(FCryptoParamsEditor->InitVectorSize());
    }
    fresh->LockParams()->Assign(FLockParamsEditor.get());
    fresh->SetExclusive(true);
    const std::u16string newName = Wide(mode == dbopCopy ? target : newPath);
    const std::u16string sourceName = Wide(sourcePath);

    // Returns false so that a failing step can log and leave in one return statement.
    const auto logged = [&](std::u16string_view Pattern, const std::u16string& Name, const std::exception& e) {
        Log += Formatted(Pattern, {Name, Wide(MessageOf(e))});
        return false;
    };
    // Errors from closing are dropped, because the caller is already giving up for another reason.
    const auto closeSource = [&] {
        try {
            Close();
        } catch (const std::exception&) {
        }
    };
    // Used when a stop is requested and when a table fails outside a repair. The swap has not
    // happened yet, so giving up costs only the new file.
    const auto abort = [&] {
        Log += "\r\nOperation aborted";
        table.reset();
        try {
            fresh->Close();
        } catch (const std::exception&) {
        }
        closeSource();
        return false;  // the new file goes in the finally step
    };
    constexpr std::u16string_view CannotOpen = u"Cannot open database file '%s' due to error: %s";
    constexpr std::u16string_view CannotClose = u"Cannot close database file '%s' due to error: %s";

    try {
        // Creation runs on a temporary handle and leaves fresh closed, which is why fresh is
        // opened separately further down. In these steps a platform::Exception becomes a log
        // entry; other exceptions pass to the caller after the guard has cleaned up.
        fresh->CreateDatabase();
    } catch (const platform::Exception& e) {
        return logged(u"Cannot create database file '%s' due to error: %s", newName, e);
    }
    try {
        Open();
    } catch (const platform::Exception& e) {
        return logged(CannotOpen, Wide(FDatabaseFileName), e);
    }
    TQRDWideStringList names;
    try {
        GetTablesList(&names);
    } catch (const platform::Exception& e) {
        closeSource();
        return logged(u"Cannot get table names list from database file %s due to error: '%s'", sourceName, e);
    }
    bool stop = false;
    // stop is handed in here and after each table and tested right away, which lets the progress
    // call cancel the run.
    DoProgress(mode, 0, stop);
    if (stop) return abort();
    try {
        fresh->Open();
    } catch (const platform::Exception& e) {
        closeSource();
        return logged(CannotOpen, newName, e);
    }

    // Stored functions, each as far as it goes.
    try {
        // An error in one script skips that function alone, an error in fetching the list skips
        // them all. Neither is logged or counted in anyFailed, so the return value speaks for the
        // tables only.
        std::vector<std::u16string> functions, scripts;
        GetStoredFunctions(functions, scripts, false);
        for (const std::u16string& script : scripts) {
            try {
                fresh->CreateStoredFunction(script);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }

    // Tables, one by one, with their foreign keys kept for later.
    const int32_t count = names.Count();
    // Runs parallel to names: keys[i] holds the foreign keys of table i. The entry is added before
    // RepairTable is called, so the indexes still match when a table fails. A key may refer to a
    // table later in the list, so none is added until the loop is over.
    std::vector<std::unique_ptr<TQRDForeignKeyDefs>> keys;
    // Only a repair can reach the end with this true, since the other modes abort on the first
    // failed table.
    bool anyFailed = false;
    if (count > 0) {
        table = std::make_unique<TQRDTable>(nullptr);
        table->SetSessionName(FSessionName);
        // The component first works on the source; after the loop the same component is pointed at
        // fresh to add the keys.
        table->SetDatabaseName(FDatabaseName);
        table->SetExclusive(true);
        for (int32_t i = 0; i < count; ++i) {
            table->OnProgress = OnTableProgress;
            table->Close();
            table->SetTableName(names.GetStrings(i));
            keys.push_back(std::make_unique<TQRDForeignKeyDefs>());
            bool done = false;
            try {
                // Rebuilds one table into fresh and sets its foreign keys aside in keys[i].
                // Low-level access is passed on for a repair alone. A platform::Exception leaves
                // done false and so counts like a false result.
                done = table->RepairTable(Log, mode == dbopRepair && UseLowLevelTableAccess, fresh.get(),
                                          keys.back().get());
            } catch (const platform::Exception& e) {
                Log += MessageOf(e) + "\r\n";
            }
            if (!done) anyFailed = true;
            // A compact, copy or settings change must not drop a table, so one failure ends it; a
            // repair goes on to rebuild the remaining tables.
            if (!done && mode != dbopRepair) return abort();
            // The finished share in percent: with 4 tables, i = 0 gives (0 + 100) / 4 = 25 and i =
            // 3 gives (300 + 100) / 4 = 100. The 100.0 keeps the fraction, so the first of 3
            // tables gives 33.3.
            DoProgress(mode, (i * 100.0 + 100) / count, stop);
            if (stop) return abort();
        }

        // Foreign keys, once every table is in.
        table->Close();
        table->SetDatabaseName(fresh->DatabaseName());
        for (int32_t i = 0; i < count; ++i) {
            for (int32_t k = 0; k < keys[static_cast<size_t>(i)]->Count(); ++k) {
                const TQRDForeignKeyDef& key = *keys[static_cast<size_t>(i)]->GetForeignKeyDef(k);
                table->Close();
                table->SetTableName(names.GetStrings(i));
                std::string message;
                try {
                    // Success goes straight on to the next key, so only a failure reaches the log
                    // line below. A failed key does not set anyFailed, and its message stays empty
                    // when the exception is not a platform::Exception.
                    table->AddForeignKey(key);
                    continue;
                } catch (const platform::Exception& e) {
                    message = MessageOf(e);
                } catch (const std::exception&) {
                }
                Log += Formatted(u"Cannot add foreign key '%s' to table '%s' due to error: \r\n%s\r\n",
                                 {key.Name, names.GetStrings(i), Wide(message)});
            }
        }
        // The table is still attached to fresh and has to let go before fresh is closed.
        table.reset();
    }

    try {
        // Both databases are closed before the swap, so that neither file is still in use by its
        // component when one takes the other's place.
        fresh->Close();
    } catch (const platform::Exception& e) {
        closeSource();
        return logged(CannotClose, newName, e);
    }
    try {
        Close();
    } catch (const platform::Exception& e) {
        return logged(CannotClose, sourceName, e);
    }

    if (mode == dbopCopy) {
        // A copy already has its final name, so the file only has to be spared by the guard.
        newFileKept = true;
    } else {
        // A repair that lost a table keeps the source beside the result.
        std::string kept;
        if (mode == dbopRepair && anyFailed) {
            // The old file is secured before the swap, because afterwards its own name belongs to
            // the result. If no link can be made, the repair gives up with the source still in
            // place, and the guard deletes the work file.
            kept = KeepBeside(sourcePath);
            if (kept.empty()) {
                Log += Formatted(u"Cannot keep original database file '%s'\r\n", {sourceName});
                return false;
            }
            Log += Formatted(u"Original database kept as '%s'\r\n", {Wide(kept)});
        }
        try {
            ReplaceDatabaseFile(newPath);
        } catch (...) {
            // On an error the extra link is removed and the exception passed on. newFileKept is
            // still false then, so the guard clears away the work file as well.
            if (!kept.empty()) RemoveFileQuietly(kept);
            throw;
        }
        newFileKept = true;
    }
    // The result is already in place, so a stop request from this last call has no effect.
    DoProgress(mode, 100, stop);
    // A repair that left a table out (or part of one) has not restored the database.
    return !anyFailed;
}

// ---- Executable databases ------------------------------------------------------------------------

void TQRDDatabase::CheckExeOperation(int32_t MissingCode, int32_t NotExclusiveCode) {
    // The caller supplies both codes, so that making and removing an executable database report
    // the same conditions under different error numbers.
    CheckDatabaseName();
    CheckSessionName(true);
    CheckInactive();
    if (!FLocalDatabase) platform::DatabaseError(NotSupportedText);
    if (!platform::FileExists(DatabaseFilePath()))
        RaiseQRDError(MissingCode, MsgFileDoesNotExist, {Wide(FDatabaseFileName)});
    if (!FExclusive) RaiseQRDError(NotExclusiveCode, MsgNotExclusive, {Wide(FDatabaseName)});
}

void TQRDDatabase::RunExeOperation(const std::function<void(TQRDBaseSession&)>& Operation) {
    FSession->LockSession(true);
    try {
        // The handle lives inside the try block, so it is destroyed before the session is
        // unlocked, both on success and when Operation throws.
        std::unique_ptr<TQRDBaseSession> handle = CreateHandle();
        if (handle == nullptr) platform::DatabaseError(u"Cannot create database", this);
        Operation(*handle);
    } catch (...) {
        FSession->UnlockSession();
        throw;
    }
    FSession->UnlockSession();
}

void TQRDDatabase::MakeExeDatabase(const std::string& ExeFileName, const std::string& ExeDatabaseFileName) {
    CheckExeOperation(ErrMakeExeMissing, ErrMakeExeNotExclusive);
    RunExeOperation([&](TQRDBaseSession& Handle) {
        // Both names are converted from UTF-8, because the handle's method is given UTF-16.
        Handle.MakeExeDatabase(Wide(ExeFileName), Wide(ExeDatabaseFileName));
    });
}

// Needs the same state as MakeExeDatabase: an existing local file, an inactive component and
// exclusive mode.
void TQRDDatabase::RemoveDatabaseFromExe() {
    CheckExeOperation(ErrRemoveExeMissing, ErrRemoveExeNotExclusive);
    RunExeOperation([](TQRDBaseSession& Handle) { Handle.RemoveDatabaseFromExe(); });
}

}  // namespace qrd
