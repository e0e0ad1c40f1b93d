// The database component's rebuild: every table is copied into a new database file
// through the table component's rebuild, foreign keys are added once every table is
// there, and the new file replaces this database's file (compact, repair, settings
// change) or stays at the name given (copy).
//
// The new file of a rebuild in place is made in the database's own folder and moved
// over the old file by one atomic rename only after both databases are closed and the
// new file is on disk, so that no failure and no crash leaves the database without one
// complete file. A repair in which a table failed keeps the original file beside the
// repaired one (<name>.bak, .bak1, ...).

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "platform/os/File.h"
#include "platform/text/Errors.h"
#include "platform/text/Format.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4DatabaseReplace.h"
#include "qr4/components/QR4Table.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr int32_t ErrCompactFailed = 10739;
constexpr int32_t ErrCompactNotDisk = 10740;
constexpr int32_t ErrRepairNotDisk = 10741;
constexpr int32_t ErrNotExclusive = 10743;
constexpr int32_t ErrSettingsNotDisk = 50029;

const char* const CRLF = "\r\n";

bool IsDiskDatabaseName(const std::string& Name) { return Name != "MEMORY" && Name != "TEMP"; }

// The message of an error as UTF-8; an error that is not the platform's gives "".
std::string MessageOf(const std::exception& e, bool PlatformOnly = false) {
    if (const auto* platformError = dynamic_cast<const platform::Exception*>(&e))
        return platform::WideToUtf8(platformError->Message());
    return PlatformOnly ? std::string() : std::string(e.what());
}

// Pattern formatted with UTF-8 arguments, as UTF-8.
std::string Formatted(std::u16string_view Pattern, std::initializer_list<std::string> Args) {
    std::vector<std::u16string> wide;
    for (const std::string& arg : Args) wide.push_back(platform::Utf8ToWide(arg));
    std::vector<platform::FormatArg> args(wide.begin(), wide.end());
    const std::optional<std::u16string> text = platform::Format(Pattern, args);
    return platform::WideToUtf8(text.value_or(std::u16string(Pattern)));
}

// The name a file goes by in messages: the wide one when set, else the ANSI one.
std::string ShownName(const std::string& Ansi, const std::u16string& Wide) {
    return Wide.empty() ? Ansi : platform::WideToUtf8(Wide);
}

// Copies the file From to the new file To, on disk when done.
void CopyFileTo(const std::string& From, const std::string& To) {
    {
        TQR4FileStream source(From, platform::fmOpenRead | platform::fmShareDenyWrite);
        TQR4FileStream dest(To, platform::fmCreate);
        dest.CopyFrom(source, 0);
    }
    platform::File file;
    file.Open(To, platform::FileAccess::ReadWrite, platform::FileShare::ReadWrite,
              platform::FileDisposition::OpenExisting);
    file.Flush();
    file.Close();
}

}  // namespace

// ---- The operations ------------------------------------------------------------------

void TQR4Database::CompactDatabase() {
    if (!IsDiskDatabaseName(FDatabaseName))
        RaiseQR4ErrorText(ErrCompactNotDisk, "Operation can be performed only on disk database");
    std::string log;
    if (!RebuildDatabase(false, log, false, nullptr, nullptr, "", u""))
        RaiseQR4ErrorText(ErrCompactFailed,
                          "Cannot compact database file '%s', repair database is recommended. Error log: %s",
                          {FileNameText(), platform::Utf8ToWide(log)});
}

bool TQR4Database::RepairDatabase(bool UseLowLevelTableAccess) {
    std::string log;
    return RepairDatabase(log, UseLowLevelTableAccess);
}

bool TQR4Database::RepairDatabase(std::string& Log, bool UseLowLevelTableAccess) {
    if (!IsDiskDatabaseName(FDatabaseName))
        RaiseQR4ErrorText(ErrRepairNotDisk, "Operation can be performed only on disk database");
    return RebuildDatabase(true, Log, UseLowLevelTableAccess, nullptr, nullptr, "", u"");
}

bool TQR4Database::ChangeDatabaseSettings(TQR4OptionsEditor* Options, TQR4CryptoParamsEditor* CryptoParams) {
    if (!IsDiskDatabaseName(FDatabaseName))
        RaiseQR4ErrorText(ErrSettingsNotDisk, "Operation can be performed only on disk database");
    std::string log;
    return RebuildDatabase(false, log, false, Options, CryptoParams, "", u"");
}

bool TQR4Database::CopyDatabase(const std::string& NewDatabaseFileName,
                                const std::u16string& NewDatabaseFileNameUnicode) {
    std::string log;
    return CopyDatabase(log, NewDatabaseFileName, NewDatabaseFileNameUnicode);
}

bool TQR4Database::CopyDatabase(std::string& Log, const std::string& NewDatabaseFileName,
                                const std::u16string& NewDatabaseFileNameUnicode) {
    RefuseNonLocal();
    CheckInactive();
    return RebuildDatabase(false, Log, false, nullptr, nullptr, NewDatabaseFileName, NewDatabaseFileNameUnicode);
}

// ---- The rebuild ---------------------------------------------------------------------

bool TQR4Database::RebuildDatabase(bool Repair, std::string& Log, bool UseLowLevelTableAccess,
                                   TQR4OptionsEditor* Options, TQR4CryptoParamsEditor* CryptoParams,
                                   const std::string& NewDatabaseFileName,
                                   const std::u16string& NewDatabaseFileNameUnicode) {
    Log.clear();
    bool abort = false;
    const bool copy = !NewDatabaseFileName.empty() || !NewDatabaseFileNameUnicode.empty();
    const bool settings = Options != nullptr || CryptoParams != nullptr;
    TQR4DatabaseOperation operation = Repair ? dbopRepair : dbopCompact;
    if (settings) operation = dbopChangeDatabaseSettings;
    if (copy) operation = dbopCopy;
    const bool lowLevel = Repair && UseLowLevelTableAccess;

    if (FHandle != nullptr) ComponentError(u"Cannot perform this operation on an open database");
    if (!FExclusive && !copy)
        RaiseQR4ErrorText(ErrNotExclusive, "Database '%s' is not opened in exclusive mode", {FDatabaseName});
    if (CryptoParams != nullptr && CryptoParams->CryptoAlgorithm() != craNone && CryptoParams->Password().empty() &&
        !CryptoParams->HasKey())
        ComponentError(u"Error - a password or key is required for encryption");

    const std::string ownPath = FilePath();
    const std::string ownName = ShownName(FDatabaseFileName, FDatabaseFileNameUnicode);
    auto temp = std::make_unique<TQR4Database>(nullptr);
    if (!FSessionName.empty()) temp->SetSessionName(FSessionName);
    temp->SetDatabaseName(MakeUniqueName("TempDatabase"));
    if (!NewDatabaseFileName.empty())
        temp->SetDatabaseFileNameAnsi(NewDatabaseFileName);
    else if (!NewDatabaseFileNameUnicode.empty())
        temp->SetDatabaseFileNameUnicode(NewDatabaseFileNameUnicode);
    else
        temp->SetDatabaseFileNameAnsi(NewFileBeside(ownPath));
    const std::string tempPath = temp->FilePath();
    const std::string tempName = ShownName(temp->DatabaseFileNameAnsi(), temp->DatabaseFileNameUnicode());
    bool tempCreated = false;
    std::vector<std::unique_ptr<TQR4ForeignKeyDefs>> foreignKeys;

    // Ends a failed rebuild: both databases closed, a new file made here deleted.
    auto fail = [&](bool Aborted) {
        if (Aborted) Log += std::string(CRLF) + "Operation aborted";
        try {
            temp->Close();
        } catch (...) {
        }
        try {
            Close();
        } catch (...) {
        }
        if (tempCreated) DeleteFileQuietly(tempPath);
        return false;
    };

    // This database is opened first, so that its own options and crypto parameters
    // (read from its file) are what the new file keeps unless others are given.
    try {
        Open();
    } catch (const std::exception& e) {
        Log += Formatted(u"Cannot open database file '%s' due to error: %s", {ownName, MessageOf(e)});
        return fail(false);
    }
    temp->Options().Assign(Options != nullptr ? Options : FOptionsEditor.get());
    temp->CryptoParams().Assign(CryptoParams != nullptr ? CryptoParams : FCryptoParamsEditor.get());
    temp->LockParams().Assign(FLockParamsEditor.get());
    temp->SetExclusive(true);
    try {
        temp->CreateDatabase();
        tempCreated = true;
    } catch (const std::exception& e) {
        Log += Formatted(u"Cannot create database file '%s' due to error: %s", {tempName, MessageOf(e)});
        return fail(false);
    }
    std::vector<std::string> names;
    try {
        GetTablesList(&names);
    } catch (const std::exception& e) {
        Log += Formatted(u"Cannot get table names list from database file %s due to error: '%s'",
                         {ownName, MessageOf(e)});
        return fail(false);
    }
    DoProgress(operation, abort, 0);
    if (abort) return fail(true);
    try {
        temp->Open();
    } catch (const std::exception& e) {
        Log += Formatted(u"Cannot open database file '%s' due to error: %s", {tempName, MessageOf(e)});
        return fail(false);
    }

    bool tableFailed = false;
    if (!names.empty()) {
        auto table = std::make_unique<TQR4Table>(nullptr);
        if (!FSessionName.empty()) table->SetSessionName(FSessionName);
        table->SetExclusive(true);
        table->SetDatabaseName(FDatabaseName);
        for (size_t i = 0; i < names.size(); ++i) {
            table->OnProgress = OnTableProgress;
            table->Close();
            table->SetTableName(names[i]);
            bool done = false;
            try {
                if (lowLevel) {
                    done = table->RepairTable(Log, true, temp.get());
                } else {
                    foreignKeys.push_back(std::make_unique<TQR4ForeignKeyDefs>());
                    done = table->RebuildTable(true, Log, temp.get(), foreignKeys.back().get());
                }
            } catch (const std::exception& e) {
                Log += MessageOf(e) + CRLF;
                done = false;
            }
            if (!done) {
                tableFailed = true;
                if (!Repair) {
                    table.reset();
                    return fail(true);
                }
            }
            DoProgress(operation, abort, static_cast<double>(i + 1) * 100.0 / static_cast<double>(names.size()));
            if (abort) {
                table.reset();
                return fail(true);
            }
        }
        if (!lowLevel) {
            table->Close();
            table->SetDatabaseName(temp->DatabaseName());
            for (size_t i = 0; i < names.size() && i < foreignKeys.size(); ++i) {
                table->SetTableName(names[i]);
                const TQR4ForeignKeyDefs& keys = *foreignKeys[i];
                for (int32_t k = 0; k < keys.Count(); ++k) {
                    try {
                        table->AddForeignKey(*keys[k]);
                    } catch (const std::exception& e) {
                        Log += Formatted(u"Cannot add foreign key '%s' to table '%s' due to error: \r\n%s\r\n",
                                         {keys[k]->Name, names[i], MessageOf(e, true)});
                    }
                }
            }
        }
    }

    try {
        temp->Close();
    } catch (const std::exception& e) {
        Log += Formatted(u"Cannot close database file '%s' due to error: %s", {tempName, MessageOf(e)});
        return fail(false);
    }
    try {
        Close();
    } catch (const std::exception& e) {
        Log += Formatted(u"Cannot close database file '%s' due to error: %s", {ownName, MessageOf(e)});
        return fail(false);
    }

    if (!copy) {
        try {
            if (Repair && tableFailed) {
                // The tables that failed are still whole in the original: it is kept.
                std::string kept = ownPath + ".bak";
                for (int n = 1; platform::FileExists(kept); ++n) kept = ownPath + ".bak" + std::to_string(n);
                CopyFileTo(ownPath, kept);
                const std::string shown = ShownName(FDatabaseFileName, FDatabaseFileNameUnicode);
                Log += Formatted(u"Original database kept as '%s'", {shown + kept.substr(ownPath.size())}) + CRLF;
            }
            ReplaceDatabaseFile(tempPath, ownPath);
        } catch (const std::exception& e) {
            Log += Formatted(u"Cannot replace database file '%s' due to error: %s", {ownName, MessageOf(e)});
            return fail(false);
        }
    }
    DoProgress(operation, abort, 100);
    // A repair that left a table out (or part of one) has not restored the database.
    return !tableFailed;
}

}  // namespace qr4
