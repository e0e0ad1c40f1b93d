// The database component's backup file, its restore and description, and the
// whole-database and several-tables streams.

#include "qrd/components/QRDDatabaseBackup.h"

#include <bit>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/os/File.h"
#include "platform/os/Stream.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/components/QRDDatabaseWorkFiles.h"
#include "qrd/components/QRDDefinitionConverters.h"
#include "qrd/components/QRDTable.h"
#include "qrd/core/base/QRDBackupBody.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

// Backs up a closed local database to one file and restores it, reads a backup's header and
// description, and moves whole databases or lists of tables through streams. A backup is a
// fixed-size header, an info block holding the description and table names, and then the contents
// of the database file in blocks. Restoring, or loading a disk database, first fills a work file
// beside the database, which then takes its place by a rename; a memory database loads under a
// temporary name instead. The table component's methods open the database and forward to the
// database's own methods.
constexpr int32_t MsgNilPointer = 64980;        // "Nil pointer occured"
constexpr int32_t MsgBackupNameEmpty = 64904;   // "Error - backup file name is empty"
constexpr int32_t MsgNotSupported = 65084;      // "Error - operation is not supported"
constexpr int32_t MsgMemoryDatabaseInUse = 64905;
constexpr char16_t NotSupportedText[] = u"Error - operation is not supported";
constexpr char16_t BackupMissingText[] = u"Error - backup file does not exists";
constexpr char16_t InvalidBackupText[] = u"Error - invalid backup file";
constexpr char16_t InvalidCryptoText[] = u"Error - invalid crypto parameters for the backup file";
constexpr uint8_t Signature[4] = {'Q', 'R', 'D', 'B'};
// 1 << 20 is 1,048,576; Restore passes it to SetWriteBehind for its work file.
constexpr int64_t RestoreWriteBehindStep = int64_t{1} << 20;

using THeader = uint8_t[BackupHeaderSize];

// The narrow name wins when both are given, and the wide one is converted only when the narrow one
// is empty. Backup, Restore and GetBackupInfo refuse two empty names before they come here.
std::string PathOf(const std::string& Ansi, const std::u16string& Wide) {
    return !Ansi.empty() ? Ansi : platform::WideToUtf8(Wide);
}

// A view into the caller's header, not a copy: what MakeCryptoHeader writes through it in Backup
// lands directly in the header that goes to the file.
std::span<uint8_t, CryptoHeaderSize> CryptoPart(THeader& Header) {
    return std::span<uint8_t, CryptoHeaderSize>(Header + BackupCryptoHeaderOffset, CryptoHeaderSize);
}

// The read-only form, which callers holding a writable header select with std::as_const before
// CheckCryptoHeader.
std::span<const uint8_t, CryptoHeaderSize> CryptoPart(const THeader& Header) {
    return std::span<const uint8_t, CryptoHeaderSize>(Header + BackupCryptoHeaderOffset, CryptoHeaderSize);
}

// The backup parameters' secret with the cipher and mode the header names.
TQRDCryptoInfo HeaderCrypto(const TQRDCryptoParamsEditor& Params, const THeader& Header) {
    // Works on a copy, so the component's own parameters stay as set. Cipher and mode come from
    // the file, so a backup made under another cipher setting can still be opened with the right
    // secret. Both bytes are read before anything is decrypted and therefore have to stay outside
    // the sealed range.
    TQRDCryptoInfo crypto = Params.GetCryptoParams();
    crypto.CryptoAlgorithm = Header[BackupCryptoHeaderOffset + CryptoHeaderAlgorithmOffset];
    crypto.CryptoMode = Header[BackupCryptoHeaderOffset + CryptoHeaderModeOffset];
    return crypto;
}

// The four signature bytes are compared while the header is still sealed, so they too must never
// be moved into the encrypted range.
bool HasSignature(const THeader& Header) { return std::memcmp(Header, Signature, sizeof Signature) == 0; }

// The stored value is unsigned little-endian and is reinterpreted as signed: bytes FF FF FF FF
// come back as -1. Callers therefore test sizes for negative values as well as for too large ones.
int32_t Int32At(const THeader& Header, int32_t Offset) {
    return static_cast<int32_t>(ReadUInt32LE(Header + Offset));
}

// The header of the backup file at Path, or false when the file is missing, short
// or of another kind.
bool ReadHeaderOf(const std::string& Path, THeader& Header) {
    if (!platform::FileExists(Path)) return false;
    try {
        TQRDFileStream file(Path, platform::fmOpenRead | platform::fmShareDenyNone);
        // Testing the size first makes a short file an ordinary false instead of a failed read.
        if (file.Size() < BackupHeaderSize) return false;
        file.ReadBuffer(Header, BackupHeaderSize);
    } catch (const platform::Exception&) {
        // A file that exists but cannot be opened or read is also answered with false, so the
        // caller cannot tell it from a file of another kind.
        return false;
    }
    return HasSignature(Header);
}

// Runs Action on the database connected, connecting for it when closed.
template <class Action>
auto WithConnection(TQRDDatabase& Database, Action&& action) {
    // Remembered before opening, so that a connection the caller already had is left open
    // afterwards.
    const bool wasConnected = Database.Connected();
    if (!wasConnected) Database.Open();
    // Closes the database when the scope ends, after the action's result has been made or while
    // its exception is passing. It is constructed after Open, so a failed Open leaves nothing to
    // close.
    struct TCloser {
        TQRDDatabase& Database;
        bool Close;
        ~TCloser() {
            if (!Close) return;
            // A destructor must not let an exception out, since that would end the process; an
            // error from this Close is dropped, and the action's result or its own exception is
            // what the caller sees.
            try {
                Database.Close();
            } catch (const std::exception&) {
            }
        }
    } closer{Database, !wasConnected};
    return action();
}

// A table component of Database's name, session and kind for the several-tables streams.
std::unique_ptr<TQRDTable> StreamTable(TQRDDatabase& Database) {
    auto table = std::make_unique<TQRDTable>(nullptr);
    table->SetSessionName(Database.SessionName());
    table->SetInMemory(Database.InMemory());
    table->SetDatabaseName(Database.DatabaseName());
    return table;
}

}  // namespace

// Follows the same precedence as PathOf: the wide file name counts only when the narrow one is
// empty.
std::string TQRDDatabase::DatabaseFilePath() const {
    return !FDatabaseFileName.empty() ? FDatabaseFileName : platform::WideToUtf8(FDatabaseFileNameUnicode);
}

// Raises the same error whether the file is in use inside this process or elsewhere. With Hold,
// the exclusive handle is passed on to the caller, who keeps others out for as long as it stays
// open; without it the call is only a test.
void TQRDDatabase::CheckDatabaseFileFree(platform::File* Hold) {
    const std::string path = DatabaseFilePath();
    auto refuse = [&] { RaiseQRDError(QRDErrCannotDeleteDatabase, 64832, {platform::Utf8ToWide(path)}); };
    // A database object of this process, or an open of another, still serves the file.
    if (FindDatabaseData(false, false, FDatabaseFileName, FDatabaseFileNameUnicode) != nullptr) refuse();
    // A file that does not exist yet is free, and Hold then stays as the caller passed it.
    if (!platform::FileExists(path)) return;
    platform::File file;
    // Opening for read and write with no sharing is the test itself: it fails while another open
    // of the file conflicts with it. Each EOSError is reported as the file being in use, whatever
    // its cause.
    try {
        file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::None,
                  platform::FileDisposition::OpenExisting);
    } catch (const platform::EOSError&) {
        refuse();
    }
    if (Hold != nullptr) *Hold = std::move(file);
}

// The work file's data reaches the disk before the rename, the rename after it (the
// directory's sync). The file under the database's name is then the work file itself,
// flushed and not written since, so it needs no second sync of its own.
void TQRDDatabase::ReplaceDatabaseFile(const std::string& WorkPath) {
    const std::string path = DatabaseFilePath();
    SyncFileAndDirectory(WorkPath);
    platform::File hold;  // kept through the rename, so that no one opens the old file meanwhile
    CheckDatabaseFileFree(&hold);
    // The rename swaps the name in one step, so the path leads either to the old file or to the
    // whole new one, never to a part of either.
    if (::rename(WorkPath.c_str(), path.c_str()) != 0)
        throw platform::EOSError(errno, "rename " + WorkPath + " to " + path);
    hold.Close();
    SyncDirectoryOf(path);
}

// ---- Backup file ----------------------------------------------------------------------------

void ReadBackupInfo(platform::TStream& Stream, uint8_t (&Header)[BackupHeaderSize], TQRDWideStringList* Tables,
                    std::u16string& Description, const TQRDCryptoInfo& Crypto) {
    // Starts again from the beginning and overwrites the caller's Header, so the sealed part is
    // decrypted exactly once even though the caller has already read the same bytes. On return
    // Header holds plain values. The caller must have checked Crypto against the crypto header
    // first, because a wrong secret is not noticed here.
    Stream.SetPosition(0);
    ReadBufferFromStream(Header, BackupHeaderSize, Stream, QRDErrReadBackupHeader);
    const bool sealed = Crypto.CryptoAlgorithm != craNone;
    if (sealed) QRDCrypto::DecryptBuffer(Crypto, Header + BackupSealedOffset, BackupSealedSize);
    const int32_t infoSize = Int32At(Header, BackupInfoSizeOffset);
    // Without an info block, Description and Tables are left as the caller passed them.
    if (infoSize <= 0) return;
    // Checked before the buffer is sized, so a damaged length cannot ask for more memory than the
    // file could fill: an infoSize of 5,000 with 300 bytes left is refused.
    if (infoSize > Stream.Size() - Stream.Position()) platform::DatabaseError(InvalidBackupText);
    TQRDMemoryStream info;
    info.SetSize(infoSize);
    ReadBufferFromStream(info.Buffer(), infoSize, Stream, QRDErrReadBackupDescription);
    if (sealed) QRDCrypto::DecryptBuffer(Crypto, info.Buffer(), infoSize);
    // The bytes went straight into the buffer, so parsing has to start at its head. The
    // description comes first and the table names second, the order in which Backup writes them.
    info.SetPosition(0);
    ReadWideStringFromStream(Description, info, QRDErrReadBackupDescription);
    if (Tables != nullptr) Tables->LoadFromStream(info);
}

// Everything that goes before the blocks is prepared in memory first: the header is filled, the
// info block built and its size entered, and only then are both encrypted. The target file is
// created after that, so a refused parameter or secret leaves no file behind.
void TQRDDatabase::Backup(const std::string& BackupFileName, const std::u16string& BackupFileNameUnicode) {
    if (!FLocalDatabase) platform::DatabaseError(NotSupportedText);
    CheckNotOpen();
    if (BackupFileName.empty() && BackupFileNameUnicode.empty())
        RaiseQRDError(QRDErrBackupNameEmpty, MsgBackupNameEmpty);
    const TQRDBackupParamsEditor& params = *FBackupParams;
    CheckCryptoSecret(*params.CryptoParams());
    const TQRDCryptoInfo crypto = params.CryptoParams()->GetCryptoParams();
    TQRDWideStringList tables;
    GetTablesList(&tables);

    // Zeroed, so that bytes no field covers have a defined value in the file.
    THeader header{};
    std::memcpy(header, Signature, sizeof Signature);
    WriteUInt32LE(header + BackupBlockSizeOffset, static_cast<uint32_t>(params.BlockSize()));
    header[BackupAlgorithmOffset] = static_cast<uint8_t>(params.CompressionAlgorithm());
    header[BackupModeOffset] = params.CompressionMode();
    // Records cipher, mode and what is needed to check the secret later. This part is read back
    // before decryption, so it is written in the clear.
    QRDCrypto::MakeCryptoHeader(crypto, CryptoPart(header));
    WriteUInt32LE(header + BackupTableCountOffset, static_cast<uint32_t>(tables.Count()));
    // The size is in bytes, two for each UTF-16 unit: a description of "abc" is entered as 6.
    WriteUInt32LE(header + BackupDescriptionSizeOffset, static_cast<uint32_t>(2 * params.Description().size()));

    TQRDFileStream source(DatabaseFilePath(), platform::fmOpenRead | platform::fmShareDenyNone);
    // The date is a double stored by its bit pattern; GetBackupInfo turns it back with the reverse
    // bit_cast, so no precision is lost.
    WriteUInt64LE(header + BackupDateOffset, std::bit_cast<uint64_t>(platform::Now()));
    WriteUInt64LE(header + BackupDatabaseSizeOffset, static_cast<uint64_t>(source.Size()));

    TQRDMemoryStream info;
    WriteWideStringToStream(params.Description(), info, QRDErrWriteBackupDescription);
    tables.SaveToStream(info);
    const auto infoSize = static_cast<int32_t>(info.Size());
    // The info size is known only once the block is built, yet it must be in the header before the
    // sealed range is encrypted below. A field set in that range after the encryption would be
    // garbled by the decryption on reading.
    WriteUInt32LE(header + BackupInfoSizeOffset, static_cast<uint32_t>(infoSize));
    if (crypto.CryptoAlgorithm != craNone) {
        QRDCrypto::EncryptBuffer(crypto, header + BackupSealedOffset, BackupSealedSize);
        // Encrypted in place with the length unchanged, so infoSize is also the number of bytes
        // written to the file and skipped by Restore.
        QRDCrypto::EncryptBuffer(crypto, info.Buffer(), infoSize);
    }

    const std::string path = PathOf(BackupFileName, BackupFileNameUnicode);
    // Set from the progress handler's answer, since that is how this method learns that
    // WriteBackupStream was stopped early.
    bool aborted = false;
    TQRDProgressEvent progress;  // none without a handler: nobody to report to, nothing to abort
    if (OnProgress) {
        progress = [&](TQRDStream*, double Percent, bool& Abort) {
            DoProgress(dbopBackup, Percent, Abort);
            aborted = Abort;
        };
    }
    try {
        TQRDFileStream backup(path, platform::fmCreate);
        backup.WriteBuffer(header, BackupHeaderSize);
        backup.WriteBuffer(info.Buffer(), infoSize);
        source.SetPosition(0);
        WriteBackupStream(crypto, header[BackupAlgorithmOffset], header[BackupModeOffset], params.BlockSize(), source,
                          backup, progress);
    } catch (...) {
        // The backup stream is a local of the try block and is already closed here, so the partial
        // file can be removed before the error goes on.
        RemoveFileQuietly(path);
        throw;
    }
    // An aborted backup is no backup.
    if (aborted) RemoveFileQuietly(path);
}

// Checks the header and its sizes before any work file exists, then rebuilds the database beside
// the old one. Until ReplaceDatabaseFile runs, an error or an abort leaves the present database
// untouched.
void TQRDDatabase::Restore(const std::string& BackupFileName, const std::u16string& BackupFileNameUnicode) {
    if (!FLocalDatabase) platform::DatabaseError(NotSupportedText);
    CheckNotOpen();
    if (BackupFileName.empty() && BackupFileNameUnicode.empty())
        RaiseQRDError(QRDErrRestoreNameEmpty, MsgBackupNameEmpty);
    const std::string path = PathOf(BackupFileName, BackupFileNameUnicode);
    if (!platform::FileExists(path)) platform::DatabaseError(BackupMissingText);

    // Other readers are allowed but writers are not, so the sizes checked below still hold while
    // the blocks are read.
    TQRDFileStream backup(path, platform::fmOpenRead | platform::fmShareDenyWrite);
    const int64_t backupSize = backup.Size();
    if (backupSize < BackupHeaderSize) platform::DatabaseError(InvalidBackupText);
    THeader header;
    backup.ReadBuffer(header, BackupHeaderSize);
    TQRDCryptoInfo crypto = HeaderCrypto(*FBackupParams->CryptoParams(), header);
    if (!HasSignature(header)) platform::DatabaseError(InvalidBackupText);
    if (crypto.CryptoAlgorithm != craNone) {
        // The secret is tested before decrypting, so a wrong one gives a clear error instead of
        // random sizes from a badly decrypted header.
        if (!QRDCrypto::CheckCryptoHeader(CryptoPart(std::as_const(header)), crypto))
            platform::DatabaseError(InvalidCryptoText);
        QRDCrypto::DecryptBuffer(crypto, header + BackupSealedOffset, BackupSealedSize);
    }
    const int32_t blockSize = Int32At(header, BackupBlockSizeOffset);
    const int32_t infoSize = Int32At(header, BackupInfoSizeOffset);
    const auto databaseSize = static_cast<int64_t>(ReadUInt64LE(header + BackupDatabaseSizeOffset));
    // All sizes are checked before use. In a backup file of 10,000 bytes an infoSize of 12,000 is
    // refused, as is a negative one; zero is accepted and means the blocks follow the header
    // directly.
    if (blockSize <= 0 || infoSize < 0 || infoSize > backupSize - BackupHeaderSize || databaseSize < 0)
        platform::DatabaseError(InvalidBackupText);
    // The info block is only skipped; its description and table names play no part in restoring.
    backup.SetPosition(BackupHeaderSize + infoSize);

    // The blocks go into a work file that replaces the database only when whole.
    const std::string work = CreateWorkFileBeside(DatabaseFilePath());
    try {
        // Stays false when the progress handler aborts; the database is then not replaced and the
        // method returns without an error. The inner block closes the exclusively opened work file
        // before it is renamed.
        bool whole = false;
        {
            TQRDFileStream restored(work, platform::fmOpenReadWrite | platform::fmShareExclusive);
            // The work file is flushed as soon as it is whole (ReplaceDatabaseFile); its
            // writing to the disk starts while the rest is still being restored, so that
            // the flush has less left to wait for.
            restored.SetWriteBehind(RestoreWriteBehindStep);
            TQRDProgressEvent progress;  // none without a handler, as for the backup
            if (OnProgress) {
                progress = [this](TQRDStream*, double Percent, bool& Abort) {
                    DoProgress(dbopRestore, Percent, Abort);
                };
            }
            // Compression algorithm, mode and block size come from the header, not from the
            // current backup parameters, which may have changed since the backup was made.
            whole = ReadBackupStream(crypto, header[BackupAlgorithmOffset], header[BackupModeOffset], blockSize,
                                     backup, restored, progress);
            // A last test of completeness: the restored file must have exactly the size the
            // database had when it was backed up.
            if (whole && restored.Size() != databaseSize) platform::DatabaseError(InvalidBackupText);
        }
        if (whole) ReplaceDatabaseFile(work);
    } catch (...) {
        RemoveFileQuietly(work);
        throw;
    }
    RemoveFileQuietly(work);  // left only by an abort
}

TQRDBackupInfo TQRDDatabase::GetBackupInfo(const std::string& BackupFileName, TQRDWideStringList* Tables,
                                           const std::u16string& BackupFileNameUnicode) {
    if (!FLocalDatabase) platform::DatabaseError(NotSupportedText);
    if (BackupFileName.empty() && BackupFileNameUnicode.empty())
        RaiseQRDError(QRDErrBackupInfoNameEmpty, MsgBackupNameEmpty);
    const std::string path = PathOf(BackupFileName, BackupFileNameUnicode);
    if (!platform::FileExists(path)) platform::DatabaseError(BackupMissingText);
    TQRDFileStream file(path, platform::fmOpenRead | platform::fmShareDenyNone);
    if (file.Size() < BackupHeaderSize) platform::DatabaseError(InvalidBackupText);
    THeader header;
    file.ReadBuffer(header, BackupHeaderSize);
    if (!HasSignature(header)) platform::DatabaseError(InvalidBackupText);
    TQRDBackupInfo info;
    // Both flags come from the clear crypto header, so they can be reported even without the right
    // secret.
    info.Encrypted = header[BackupCryptoHeaderOffset + CryptoHeaderAlgorithmOffset] != 0;
    info.EncryptedByPassword = header[BackupCryptoHeaderOffset + CryptoHeaderAskPasswordOffset] != 0;
    const TQRDCryptoInfo crypto = HeaderCrypto(*FBackupParams->CryptoParams(), header);
    // With a wrong secret the result carries only the two flags; description, date, size and table
    // count keep their initial values, and no error is raised.
    if (info.Encrypted && !QRDCrypto::CheckCryptoHeader(CryptoPart(std::as_const(header)), crypto)) return info;
    // This call decrypts header in place, so the fields below must be read after it. FileSize is
    // the size of the database, not of the backup file.
    ReadBackupInfo(file, header, Tables, info.Description, crypto);
    info.Date = std::bit_cast<double>(ReadUInt64LE(header + BackupDateOffset));
    info.FileSize = static_cast<int64_t>(ReadUInt64LE(header + BackupDatabaseSizeOffset));
    info.TableCount = Int32At(header, BackupTableCountOffset);
    return info;
}

// Missing, short, unreadable and foreign files all give false; only a database that is not local
// raises an error.
bool TQRDDatabase::IsQuorandelBackupFile(const std::string& BackupFileName,
                                         const std::u16string& BackupFileNameUnicode) {
    if (!FLocalDatabase) platform::DatabaseError(NotSupportedText);
    THeader header;
    return ReadHeaderOf(PathOf(BackupFileName, BackupFileNameUnicode), header);
}

bool TQRDDatabase::IsQuorandelBackupFileCryptoParamsValid(const std::string& BackupFileName,
                                                          const std::u16string& BackupFileNameUnicode) {
    if (!FLocalDatabase) platform::DatabaseError(NotSupportedText);
    THeader header;
    if (!ReadHeaderOf(PathOf(BackupFileName, BackupFileNameUnicode), header)) return false;
    const TQRDCryptoInfo crypto = HeaderCrypto(*FBackupParams->CryptoParams(), header);
    // An unencrypted backup needs no secret, so any parameters count as valid for it.
    if (crypto.CryptoAlgorithm == craNone) return true;
    return QRDCrypto::CheckCryptoHeader(CryptoPart(std::as_const(header)), crypto);
}

// ---- Database streams -----------------------------------------------------------------------

void TQRDDatabase::SaveDatabaseToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                                        uint8_t CompressionMode, int32_t BlockSize) {
    // FHandle is looked up inside the action, and so only after WithConnection has made the
    // connection.
    WithConnection(*this, [&] {
        FHandle->SaveDatabaseToStream(Stream, ToEngineCompressionAlgorithm(CompressionAlgorithm), CompressionMode,
                                      BlockSize);
    });
}

void TQRDDatabase::SaveDatabaseToFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                                      TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode,
                                      int32_t BlockSize) {
    // A refused or failed save leaves the target as it was: a new file is removed again,
    // an existing one is replaced only by a whole stream, written beside it first.
    const std::string path = PathOf(FileName, FileNameUnicode);
    // Asked before anything is created, because the answer decides both where the stream is
    // written and whether a rename follows.
    const bool replacing = platform::FileExists(path);
    const std::string target = replacing ? CreateWorkFileBeside(path) : path;
    try {
        {
            TQRDFileStream file(target, platform::fmCreate);
            SaveDatabaseToStream(file, CompressionAlgorithm, CompressionMode, BlockSize);
        }
        if (replacing) {
            // The work file is a new file, so it takes over the old one's permissions before the
            // rename; otherwise the replaced file would come out with different access rights.
            CopyPermissions(path, target);
            // The data is synced before the rename and the directory after it, so that after a
            // power loss the name does not lead to a file whose contents never reached the disk.
            SyncFileAndDirectory(target);
            std::filesystem::rename(target, path);
            SyncDirectoryOf(path);
        }
    } catch (...) {
        // When replacing, target is the work file, so the existing file at path survives the
        // failure.
        RemoveFileQuietly(target);
        throw;
    }
}

void TQRDDatabase::LoadDatabaseFromFile(const std::string& FileName, const std::u16string& FileNameUnicode) {
    // Writers are kept out while the stream is read, so the contents cannot change halfway through
    // the load.
    TQRDFileStream file(PathOf(FileName, FileNameUnicode), platform::fmOpenRead | platform::fmShareDenyWrite);
    LoadDatabaseFromStream(file);
}

// Loads through a session of its own into a separate database, and swaps that in only after the
// whole stream has loaded. LoadDatabaseFromStream has closed this component's connection
// beforehand, since an open database would make the swap fail.
void TQRDDatabase::LoadDatabaseIntoWork(platform::TStream& Stream) {
    if (!FLocalDatabase || FTemporary) RaiseQRDError(QRDErrDeleteNotSupported, MsgNotSupported);
    std::unique_ptr<TQRDBaseSession> handle = CreateHandle();
    if (FInMemory) {
        // A memory database of a name of its own, which takes the database's name
        // once the stream has loaded whole.
        const std::string work = platform::WideToUtf8(MakeUniqueName(u"TempDatabase"));
        handle->SetDatabaseName(work);
        handle->SetDatabaseFileName(work);
        // Frees the half-loaded database if it is registered. It takes the registry lock itself,
        // so callers release the lock before calling it.
        auto dropWork = [&] {
            TQRDDatabaseDataRegistry::Lock();
            if (TQRDDatabaseData* data = FindDatabaseData(true, false, work, u""); data != nullptr) data->Free();
            TQRDDatabaseDataRegistry::Unlock();
        };
        try {
            handle->SetConnected(true);
            handle->LoadDatabaseFromStream(Stream);
            handle->SetConnected(false);
        } catch (...) {
            // The session goes first, so that it no longer refers to the database data that
            // dropWork frees.
            handle.reset();
            dropWork();
            throw;
        }
        handle.reset();
        // One lock covers the check for sessions, the freeing of the old data and the renaming, so
        // these three steps form one change for others that take the lock.
        TQRDDatabaseDataRegistry::Lock();
        try {
            TQRDDatabaseData* old = FindDatabaseData(true, false, FDatabaseName, u"");
            // An old database still in use by some session is not freed: the load is refused, the
            // loaded copy dropped and the old one stays as it was.
            if (old != nullptr && old->SessionsCount() > 0)
                RaiseQRDError(QRDErrMemoryDatabaseInUse, MsgMemoryDatabaseInUse,
                              {platform::Utf8ToWide(FDatabaseName), old->SessionsCount()});
            TQRDDatabaseData* loaded = FindDatabaseData(true, false, work, u"");
            // The old data is freed before the new one takes its name, so two databases never
            // carry the same name.
            if (old != nullptr) old->Free();
            loaded->SetDatabaseName(FDatabaseName);
        } catch (...) {
            TQRDDatabaseDataRegistry::Unlock();
            dropWork();
            throw;
        }
        TQRDDatabaseDataRegistry::Unlock();
        return;
    }
    const std::string work = CreateWorkFileBeside(DatabaseFilePath());
    try {
        // A new database in the work file, connected, takes the stream: the database
        // object itself says whether a disk database can load one.
        handle->SetDatabaseFileName(work);
        // The wide name is emptied so that the work path is the only file name the session has.
        handle->SetDatabaseFileNameUnicode(u"");
        handle->CreateDatabase();
        handle->SetConnected(true);
        handle->LoadDatabaseFromStream(Stream);
        handle->SetConnected(false);
        // Released before the swap, so that this session has no more business with the work file
        // when it is renamed.
        handle.reset();
        ReplaceDatabaseFile(work);
    } catch (...) {
        // Disconnecting may fail too, but the first error is the one to report, so a second is
        // swallowed. The handle is already null when the failure came from ReplaceDatabaseFile.
        try {
            if (handle != nullptr) handle->SetConnected(false);
        } catch (...) {
        }
        handle.reset();
        RemoveFileQuietly(work);
        throw;
    }
}

// Closes the active datasets and the connection, loads, and then puts both back, whether the load
// succeeded or not. A database that was closed on entry stays closed.
void TQRDDatabase::LoadDatabaseFromStream(platform::TStream& Stream) {
    const bool wasConnected = Connected();
    std::vector<TQRDDataSet*> reopen;
    if (wasConnected) {
        // The loop runs over a copy, so it stays valid even if closing a dataset changes
        // FDataSets.
        const std::vector<TQRDBoundDataSet*> bound = FDataSets;
        for (TQRDBoundDataSet* item : bound) {
            // Only active TQRDDataSet objects are closed here and remembered; other bound objects,
            // and datasets already closed, are not reopened later.
            auto* dataset = dynamic_cast<TQRDDataSet*>(item);
            if (dataset != nullptr && dataset->Active()) {
                reopen.push_back(dataset);
                dataset->Close();
            }
        }
        Close();
    }
    // The error is kept rather than thrown at once, so that the connection and the datasets are
    // restored first; it is rethrown at the end.
    std::exception_ptr failure;
    try {
        LoadDatabaseIntoWork(Stream);
    } catch (...) {
        failure = std::current_exception();
    }
    if (wasConnected) {
        // After a successful load this opens the new contents, after a failed one the database as
        // it was. The connection must stand before the datasets are opened on it.
        Open();
        for (TQRDDataSet* dataset : reopen) dataset->Open();
    }
    if (failure) std::rethrow_exception(failure);
}

// ---- Several tables and the SQL script --------------------------------------------------------

void TQRDDatabase::SaveTablesToStream(TQRDWideStringList* TableList, platform::TStream& Stream,
                                      TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode,
                                      int32_t BlockSize) {
    if (TableList == nullptr) RaiseQRDError(QRDErrSaveTablesNil, MsgNilPointer);
    const int32_t count = TableList->Count();
    uint8_t bytes[4];
    // The stream starts with the number of tables as four little-endian bytes, then the tables
    // follow in list order. Three tables give 03 00 00 00; an empty list gives just four zero
    // bytes.
    WriteUInt32LE(bytes, static_cast<uint32_t>(count));
    WriteBufferToStream(bytes, 4, Stream, QRDErrSaveTablesCount);
    if (count == 0) return;
    // One table component serves the whole list and gets a new name on each pass.
    std::unique_ptr<TQRDTable> table = StreamTable(*this);
    for (int32_t i = 0; i < count; ++i) {
        table->SetTableName(TableList->GetStrings(i));
        table->SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize);
    }
}

void TQRDDatabase::SaveAllTablesToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                                         uint8_t CompressionMode, int32_t BlockSize) {
    TQRDWideStringList tables;
    GetTablesList(&tables);
    SaveTablesToStream(&tables, Stream, CompressionAlgorithm, CompressionMode, BlockSize);
}

// Reads the layout SaveTablesToStream writes: the count, then that many tables one after another.
// An error in one table ends the loop, and the tables loaded before it are not undone here.
void TQRDDatabase::LoadAllTablesFromStream(platform::TStream& Stream) {
    uint8_t bytes[4];
    ReadBufferFromStream(bytes, 4, Stream, QRDErrLoadTablesCount);
    const auto count = static_cast<int32_t>(ReadUInt32LE(bytes));
    // A count with its top bit set reads as negative and is treated like zero: nothing is loaded.
    if (count <= 0) return;
    std::unique_ptr<TQRDTable> table = StreamTable(*this);
    for (int32_t i = 0; i < count; ++i) {
        // Cleared on each pass, so that the name of the table before is not carried into the next
        // load.
        table->SetTableName(u"");
        table->LoadTableFromStream(Stream);
    }
}

std::u16string TQRDDatabase::ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                                 bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                                 bool UseBracketsForNames, bool ExportForeignKeys,
                                                 bool ExportStoredFunctions, bool ExportViews) {
    // The script is returned by value and is complete before a connection opened just for this
    // call is closed.
    return WithConnection(*this, [&] {
        return FHandle->ExportDatabaseToSQL(ExportStructure, AddDropTableCommand, ExportIndexes, AddDropIndexCommand,
                                            ExportData, ExportBLOBFields, UseBracketsForNames, ExportForeignKeys,
                                            ExportStoredFunctions, ExportViews);
    });
}

// ---- The table component's several-tables forms -------------------------------------------------

void TQRDTable::RunDatabaseStreamOperation(int32_t Code, const std::function<void(TQRDDatabase&)>& Operation) {
    // The table itself has to be closed, because the operation works on the database and not on
    // this table's open data.
    CheckInactive();
    TQRDDatabase* database = OpenDatabase();
    // Code comes from the calling method, so the error tells which operation found no database.
    if (database == nullptr) RaiseQRDError(Code, MsgNilPointer);
    // Each successful OpenDatabase is matched by one CloseDatabase, on the error path as on the
    // normal one.
    try {
        Operation(*database);
    } catch (...) {
        CloseDatabase(database);
        throw;
    }
    CloseDatabase(database);
}

void TQRDTable::LoadAllTablesFromStream(platform::TStream& Stream) {
    RunDatabaseStreamOperation(QRDErrTableLoadAllNil, [&](TQRDDatabase& Database) {
        Database.LoadAllTablesFromStream(Stream);
    });
}

void TQRDTable::SaveTablesToStream(TQRDWideStringList* TableList, platform::TStream& Stream,
                                   TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode,
                                   int32_t BlockSize) {
    // A null TableList is refused by the database's method, and the database opened for the call
    // is closed again as that error passes.
    RunDatabaseStreamOperation(QRDErrTableSaveTablesNil, [&](TQRDDatabase& Database) {
        Database.SaveTablesToStream(TableList, Stream, CompressionAlgorithm, CompressionMode, BlockSize);
    });
}

void TQRDTable::SaveAllTablesToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                                      uint8_t CompressionMode, int32_t BlockSize) {
    RunDatabaseStreamOperation(QRDErrTableSaveAllNil, [&](TQRDDatabase& Database) {
        Database.SaveAllTablesToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize);
    });
}

void TQRDTable::LoadAllTablesFromFile(const std::string& FileName, const std::u16string& FileNameUnicode) {
    // The layout is the one written by SaveTablesToFile and SaveAllTablesToFile, with the count at
    // the start of the file.
    TQRDFileStream file(PathOf(FileName, FileNameUnicode), platform::fmOpenRead | platform::fmShareDenyWrite);
    LoadAllTablesFromStream(file);
}

void TQRDTable::SaveTablesToFile(TQRDWideStringList* TableList, const std::string& FileName,
                                 TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode,
                                 int32_t BlockSize, const std::u16string& FileNameUnicode) {
    TQRDFileStream file(PathOf(FileName, FileNameUnicode), platform::fmCreate);
    SaveTablesToStream(TableList, file, CompressionAlgorithm, CompressionMode, BlockSize);
}

void TQRDTable::SaveAllTablesToFile(const std::string& FileName, TCompressionAlgorithm CompressionAlgorithm,
                                    uint8_t CompressionMode, int32_t BlockSize, const std::u16string& FileNameUnicode) {
    // The table names are collected from the database at the time of the call, so the file covers
    // the tables that GetTablesList reports then.
    TQRDFileStream file(PathOf(FileName, FileNameUnicode), platform::fmCreate);
    SaveAllTablesToStream(file, CompressionAlgorithm, CompressionMode, BlockSize);
}

}  // namespace qrd
