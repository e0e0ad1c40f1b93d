// The database component's backup file: Backup, Restore, GetBackupInfo, the signature
// and crypto tests, and the reading and checking of a backup's header and information
// stream. Every size a backup stores is checked against the file before anything is
// read or allocated by it; a restore writes a new file beside the database file and
// moves it into place only when the whole database was read back.

#include "qr4/components/QR4Backup.h"

#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "platform/text/DateTime.h"
#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4DatabaseReplace.h"
#include "qr4/components/QR4DefConverters.h"
#include "qr4/core/base/QR4BackupBody.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// The read codes tell which part of a backup could not be read: header, description, length of a
// table name, or the name itself. The two codes for an empty file name are raised with a literal
// text instead of a message number.
constexpr int32_t ErrBackupNameEmpty = 11745;
constexpr int32_t ErrRestoreNameEmpty = 11746;
constexpr int32_t ErrWriteDescription = 11353;
constexpr int32_t ErrWriteNameLength = 11354;
constexpr int32_t ErrWriteName = 11355;
constexpr int32_t ErrReadHeader = 11356;
constexpr int32_t ErrReadDescription = 11357;
constexpr int32_t ErrReadNameLength = 11358;
constexpr int32_t ErrReadName = 11359;
constexpr int32_t MsgCannotRead = 64386;   // "Cannot read from stream. Position = %d, ..."
constexpr int32_t MsgCannotWrite = 64387;  // "Cannot write to stream. Position = %d, ..."

// Copying bytes lets a value sit at any offset of the header, aligned or not, without reading or
// writing through a cast pointer.
template <class T>
void Put(uint8_t* Place, T Value) {
    std::memcpy(Place, &Value, sizeof(T));  // the engine's files are little-endian, as this platform
}

template <class T>
T Get(const uint8_t* Place) {
    T value;
    std::memcpy(&value, Place, sizeof(T));
    return value;
}

void ReadOrRaise(platform::TStream& Stream, void* Buffer, int64_t Count, int32_t Code) {
    // Taken before the read, which moves the position, so the error tells where the read began.
    // Asking for 4 bytes at position 10 of a 12-byte stream gets 2 and raises with 10, 12, 4 and
    // 2.
    const int64_t position = Stream.Position();
    const int64_t got = Stream.Read(Buffer, Count);
    if (got != Count) RaiseQR4Error(Code, MsgCannotRead, {position, Stream.Size(), Count, got});
}

void WriteOrRaise(platform::TStream& Stream, const void* Buffer, int64_t Count, int32_t Code) {
    const int64_t position = Stream.Position();
    const int64_t put = Stream.Write(Buffer, Count);
    // A partial write counts as a failure, just as a partial read does above.
    if (put != Count) RaiseQR4Error(Code, MsgCannotWrite, {position, Stream.Size(), Count, put});
}

// The stream of the named backup file (ANSI name when not empty, else the wide one).
std::unique_ptr<TQR4FileStream> OpenBackupFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                                               uint16_t Mode) {
    if (!FileName.empty()) return std::make_unique<TQR4FileStream>(FileName, Mode);
    return std::make_unique<TQR4FileStream>(FileNameUnicode, Mode);
}

bool BackupFileExists(const std::string& FileName, const std::u16string& FileNameUnicode) {
    // Must prefer the names in the same order as OpenBackupFile, or the test and the later open
    // could mean different files.
    if (!FileName.empty()) return FileExistsEx(FileName, u"");
    return FileExistsEx("", FileNameUnicode);
}

// The first bytes of a file that exists and may be read; false when it holds fewer
// than Stored's size.
bool ReadSignedHeader(platform::TStream& Stream, TQR4BackupHeader::Bytes& Stored) {
    // Works on the raw bytes, before any decryption. The signature and the crypto fields therefore
    // have to stay outside the ciphered range of the header.
    if (Stream.Size() < QR4BackupHeaderSize) return false;
    Stream.SetPosition(0);
    if (Stream.Read(Stored.data(), QR4BackupHeaderSize) != QR4BackupHeaderSize) return false;
    return std::memcmp(Stored.data(), "QR4B", 4) == 0;
}

// The backup's crypto parameters with the algorithm and mode its header names.
TQR4CryptoInfo HeaderCrypto(const TQR4CryptoInfo& Given, const TQR4BackupHeader::Bytes& Stored) {
    // The algorithm and mode come from the file and everything else from the caller, so a backup
    // can be read while the component is set to another algorithm.
    TQR4CryptoInfo crypto = Given;
    crypto.CryptoAlgorithm = Stored[TQR4BackupHeader::OffsetCryptoAlgorithm];
    crypto.CryptoMode = Stored[TQR4BackupHeader::OffsetCryptoMode];
    return crypto;
}

// Tells whether the parameters match the backup from its stored crypto header alone, before
// anything is decrypted.
bool CryptoFits(const TQR4CryptoInfo& Crypto, const TQR4BackupHeader::Bytes& Stored) {
    TQR4CryptoHeaderBytes header;
    std::memcpy(header.data(), Stored.data() + TQR4BackupHeader::OffsetCryptoHeader, header.size());
    return QR4Crypto::CheckCryptoHeader(header, Crypto);
}

}  // namespace

// ---- Header --------------------------------------------------------------------------

TQR4BackupHeader TQR4BackupHeader::Read(const Bytes& Stored) noexcept {
    // Expects bytes that are already decrypted and checks none of the values. ReadBackupHeader
    // tests the sizes before they are used.
    TQR4BackupHeader h;
    std::memcpy(h.Signature.data(), Stored.data(), 4);
    h.BlockSize = Get<int32_t>(Stored.data() + OffsetBlockSize);
    h.CompressionAlgorithm = Stored[OffsetCompressionAlgorithm];
    h.CompressionMode = Stored[OffsetCompressionMode];
    std::memcpy(h.CryptoHeader.data(), Stored.data() + OffsetCryptoHeader, h.CryptoHeader.size());
    h.Date = Get<double>(Stored.data() + OffsetDate);
    h.DatabaseSize = Get<int64_t>(Stored.data() + OffsetDatabaseSize);
    h.TableCount = Get<int32_t>(Stored.data() + OffsetTableCount);
    h.DescriptionLength = Get<int32_t>(Stored.data() + OffsetDescriptionLength);
    h.InfoSize = Get<int32_t>(Stored.data() + OffsetInfoSize);
    return h;
}

TQR4BackupHeader::Bytes TQR4BackupHeader::ToBytes() const noexcept {
    // Starts as zeros, so bytes that no field covers are written as zero. The offsets must match
    // those in Read, since the two are inverses.
    Bytes b{};
    std::memcpy(b.data(), Signature.data(), 4);
    Put(b.data() + OffsetBlockSize, BlockSize);
    b[OffsetCompressionAlgorithm] = CompressionAlgorithm;
    b[OffsetCompressionMode] = CompressionMode;
    std::memcpy(b.data() + OffsetCryptoHeader, CryptoHeader.data(), CryptoHeader.size());
    Put(b.data() + OffsetDate, Date);
    Put(b.data() + OffsetDatabaseSize, DatabaseSize);
    Put(b.data() + OffsetTableCount, TableCount);
    Put(b.data() + OffsetDescriptionLength, DescriptionLength);
    Put(b.data() + OffsetInfoSize, InfoSize);
    return b;
}

// ---- Backup --------------------------------------------------------------------------

// The table names of this closed database through a read-only open: the backup only
// reads the file, and closing a database opened for writing flushes the file first.
void TQR4Database::ListTablesReadOnly(std::vector<std::string>& Tables) {
    // The caller's setting is put back on both ways out, so a failed listing does not leave the
    // component read-only.
    const bool readOnly = FReadOnly;
    FReadOnly = true;
    try {
        GetTablesList(&Tables);
    } catch (...) {
        FReadOnly = readOnly;
        throw;
    }
    FReadOnly = readOnly;
}

// Writes three parts in a row: the header, the information stream with the description and table
// names, and the database body. Restore relies on this order, as it finds the body by adding
// InfoSize to the header size.
void TQR4Database::Backup(const std::string& BackupFileName, const std::u16string& BackupFileNameUnicode) {
    RefuseNonLocal();
    CheckInactive();
    if (BackupFileName.empty() && BackupFileNameUnicode.empty())
        RaiseQR4ErrorText(ErrBackupNameEmpty, "Error - backup file name is empty");
    const TQR4CryptoInfo crypto = FBackupParams->CryptoParams().GetCryptoParams();
    std::vector<std::string> tables;
    // Done before the database file is opened below, so the listing does not meet the stream that
    // denies writing.
    ListTablesReadOnly(tables);

    TQR4BackupHeader header;
    header.BlockSize = FBackupParams->BlockSize;
    header.CompressionAlgorithm = static_cast<uint8_t>(FBackupParams->CompressionAlgorithm);
    header.CompressionMode = FBackupParams->CompressionMode;
    QR4Crypto::MakeCryptoHeader(crypto, header.CryptoHeader);
    header.TableCount = static_cast<int32_t>(tables.size());
    header.DescriptionLength = static_cast<int32_t>(FBackupParams->Description.size());

    // Other writers are kept out while the file is copied, so the size stored in the header stays
    // that of the data that follows.
    TQR4FileStream database(FilePath(), platform::fmOpenRead | platform::fmShareDenyWrite);
    header.Date = platform::Now();
    header.DatabaseSize = database.Size();
    // Nothing before this line touches the backup file, so a failed listing or open leaves an
    // earlier backup of that name as it was.
    std::unique_ptr<TQR4FileStream> backup = OpenBackupFile(BackupFileName, BackupFileNameUnicode, platform::fmCreate);

    platform::TMemoryStream info;
    // The description has no length in front, as the header holds it, while each name follows a
    // 4-byte length. A description of 3 bytes with tables "T1" and "Orders" takes 3 + (4 + 2) + (4
    // + 6) = 19 bytes, which becomes InfoSize.
    WriteOrRaise(info, FBackupParams->Description.data(), header.DescriptionLength, ErrWriteDescription);
    for (const std::string& name : tables) {
        const auto length = static_cast<int32_t>(name.size());
        WriteOrRaise(info, &length, 4, ErrWriteNameLength);
        WriteOrRaise(info, name.data(), length, ErrWriteName);
    }
    header.InfoSize = static_cast<int32_t>(info.Size());
    // Copied out of the stream into one block because the encryption below works in place on a
    // buffer.
    std::vector<uint8_t> infoBytes(static_cast<size_t>(header.InfoSize));
    info.SetPosition(0);
    if (!infoBytes.empty()) info.ReadBuffer(infoBytes.data(), header.InfoSize);

    // Has to come after InfoSize is set, since this is the copy that goes to the file.
    TQR4BackupHeader::Bytes stored = header.ToBytes();
    if (crypto.CryptoAlgorithm != craNone) {
        // Just one range of the header is ciphered. The rest stays readable, so a reader can learn
        // the algorithm and test its parameters first.
        QR4Crypto::EncryptBuffer(crypto, stored.data() + QR4BackupCipheredOffset, QR4BackupCipheredSize);
        QR4Crypto::EncryptBuffer(crypto, infoBytes.data(), header.InfoSize);
    }
    // These two writes reuse the codes for the description and the names, so 11353 and 11355 can
    // also mean that the backup file itself could not be written.
    WriteOrRaise(*backup, stored.data(), QR4BackupHeaderSize, ErrWriteDescription);
    if (!infoBytes.empty()) WriteOrRaise(*backup, infoBytes.data(), header.InfoSize, ErrWriteName);

    // Stays empty when no handler is set, and is passed on like that.
    TQR4ProgressEvent relay;
    if (OnProgress)
        relay = [this](TQR4Stream*, double Percent, bool& Abort) { DoProgress(dbopBackup, Abort, Percent); };
    database.SetPosition(0);
    WriteBackupStream(crypto, ToEngineCompressionAlgorithm(FBackupParams->CompressionAlgorithm),
                      FBackupParams->CompressionMode, header.BlockSize, database, *backup, relay);
}

// ---- Reading a backup ----------------------------------------------------------------

void TQR4Database::ReadBackupHeader(platform::TStream& Stream, TQR4BackupHeader& Header,
                                    std::vector<std::string>* Tables, std::string& Description) {
    // Cleared first, so a call that raises leaves an empty description. Tables keeps its old
    // content in that case, and Header may already hold values that failed a check.
    Description.clear();
    TQR4CryptoInfo crypto = FBackupParams->CryptoParams().GetCryptoParams();
    TQR4BackupHeader::Bytes stored{};
    Stream.SetPosition(0);
    ReadOrRaise(Stream, stored.data(), QR4BackupHeaderSize, ErrReadHeader);
    // The algorithm must be taken from the raw bytes before the decryption that depends on it.
    crypto = HeaderCrypto(crypto, stored);
    if (crypto.CryptoAlgorithm != craNone)
        QR4Crypto::DecryptBuffer(crypto, stored.data() + QR4BackupCipheredOffset, QR4BackupCipheredSize);
    Header = TQR4BackupHeader::Read(stored);

    // Every stored size is checked against what the file holds before it is used.
    auto invalid = [this]() { ComponentError(u"Error - invalid backup file"); };
    // What follows the header: the information stream and the body together. The checks below rely
    // on ComponentError not returning.
    const int64_t left = Stream.Size() - QR4BackupHeaderSize;
    if (Header.BlockSize < 1 || Header.BlockSize > QR4BackupMaxBlockSize) invalid();
    // Checked before the description length and the table count, whose limits are derived from it.
    if (Header.InfoSize < 0 || Header.InfoSize > left) invalid();
    if (Header.DescriptionLength < 0 || Header.DescriptionLength > Header.InfoSize) invalid();
    // Each name needs at least its 4-byte length, which bounds the loop below. With InfoSize 19
    // and a description of 3 bytes, at most 16 / 4 = 4 tables are possible.
    if (Header.TableCount < 0 || Header.TableCount > (Header.InfoSize - Header.DescriptionLength) / 4) invalid();
    // Only the sign can be judged here. Restore compares the value with the size of the file it
    // has written.
    if (Header.DatabaseSize < 0) invalid();
    if (Header.InfoSize == 0) {
        if (Header.TableCount != 0 || Header.DescriptionLength != 0) invalid();
        // An empty information stream means no tables, so the caller's list must not keep names
        // from an earlier call.
        if (Tables != nullptr) Tables->clear();
        return;
    }
    std::vector<uint8_t> info(static_cast<size_t>(Header.InfoSize));
    ReadOrRaise(Stream, info.data(), Header.InfoSize, ErrReadDescription);
    // One call over the same InfoSize bytes that Backup encrypted in one call, separate from the
    // header.
    if (crypto.CryptoAlgorithm != craNone) QR4Crypto::DecryptBuffer(crypto, info.data(), Header.InfoSize);
    // From here on, positions in read errors count from the start of the information stream, not
    // of the file.
    platform::TMemoryStream infoStream;
    infoStream.WriteBuffer(info.data(), Header.InfoSize);
    infoStream.SetPosition(0);
    std::string description(static_cast<size_t>(Header.DescriptionLength), '\0');
    ReadOrRaise(infoStream, description.data(), Header.DescriptionLength, ErrReadDescription);
    std::vector<std::string> names;
    for (int32_t i = 0; i < Header.TableCount; ++i) {
        int32_t length = 0;
        ReadOrRaise(infoStream, &length, 4, ErrReadNameLength);
        // Tested before the string is allocated. With 8 bytes left, a stored length of 9 is
        // refused.
        if (length < 0 || length > infoStream.Size() - infoStream.Position()) invalid();
        std::string name(static_cast<size_t>(length), '\0');
        ReadOrRaise(infoStream, name.data(), length, ErrReadName);
        names.push_back(std::move(name));
    }
    // The lengths must add up to the information stream's size.
    if (infoStream.Position() != Header.InfoSize) invalid();
    // The results are handed over only now, when the whole stream has passed its checks.
    Description = std::move(description);
    if (Tables != nullptr) *Tables = std::move(names);
}

void TQR4Database::Restore(const std::string& BackupFileName, const std::u16string& BackupFileNameUnicode) {
    RefuseNonLocal();
    CheckInactive();
    if (BackupFileName.empty() && BackupFileNameUnicode.empty())
        RaiseQR4ErrorText(ErrRestoreNameEmpty, "Error - backup file name is empty");
    if (!BackupFileExists(BackupFileName, BackupFileNameUnicode))
        ComponentError(u"Error - backup file does not exists");
    std::unique_ptr<TQR4FileStream> backup =
        OpenBackupFile(BackupFileName, BackupFileNameUnicode, platform::fmOpenRead | platform::fmShareDenyWrite);
    TQR4BackupHeader::Bytes stored{};
    // Checks just the size and signature, so that a file of another kind is refused before its
    // bytes are taken as crypto settings.
    if (!ReadSignedHeader(*backup, stored)) ComponentError(u"Error - invalid backup file");
    const TQR4CryptoInfo crypto = HeaderCrypto(FBackupParams->CryptoParams().GetCryptoParams(), stored);
    // Must come before ReadBackupHeader, which decrypts. With the wrong parameters the sizes would
    // decrypt to nonsense and the user would be told that the file is invalid instead of the
    // parameters.
    if (crypto.CryptoAlgorithm != craNone && !CryptoFits(crypto, stored))
        ComponentError(u"Error - invalid crypto parameters for the backup file");
    TQR4BackupHeader header;
    std::string description;
    // The table names are not wanted here, but they are still read and checked.
    ReadBackupHeader(*backup, header, nullptr, description);
    // The byte is cast to the enumeration below, so it has to be a known value: 3 (caPPM) passes
    // and 4 is refused.
    if (header.CompressionAlgorithm > caPPM) ComponentError(u"Error - invalid backup file");
    // The body starts right behind the information stream. Widening InfoSize first makes the
    // addition 64-bit, so a large value cannot overflow.
    backup->SetPosition(QR4BackupHeaderSize + int64_t{header.InfoSize});

    // Restored into a new file beside the database file, which takes its place only
    // when it holds the whole database.
    const std::string target = FilePath();
    const std::string fresh = NewFileBeside(target);
    // Remembers that the handler asked to stop, as the code after the read needs to know it. Once
    // set it stays set, whatever later progress calls answer.
    bool aborted = false;
    TQR4ProgressEvent relay;
    if (OnProgress)
        relay = [this, &aborted](TQR4Stream*, double Percent, bool& Abort) {
            DoProgress(dbopRestore, Abort, Percent);
            if (Abort) aborted = true;
        };
    try {
        // Kept outside the inner block because the size is needed after the stream is gone. The
        // block closes the new file before it is deleted or moved, which an open handle could
        // prevent on Windows.
        int64_t restoredSize = 0;
        {
            TQR4FileStream database(fresh, QR4ModeCreate);
            ReadBackupStream(crypto,
                             ToEngineCompressionAlgorithm(static_cast<TCompressionAlgorithm>(header.CompressionAlgorithm)),
                             header.BlockSize, database, *backup, relay);
            restoredSize = database.Size();
        }
        // Asked before the size is compared, or a stopped restore would be reported as an invalid
        // backup. Stopping is no error: the method returns normally and the database file is as it
        // was.
        if (aborted) {
            DeleteFileQuietly(fresh);
            return;
        }
        // The last check before the old database is replaced: a body that yields fewer or more
        // bytes than Backup recorded is refused.
        if (restoredSize != header.DatabaseSize) ComponentError(u"Error - invalid backup file");
        ReplaceDatabaseFile(fresh, target);
    } catch (...) {
        // Reached from a failed read, a wrong size and a failed replacement alike, so no half-made
        // file stays beside the database.
        DeleteFileQuietly(fresh);
        throw;
    }
}

TQR4BackupInfo TQR4Database::GetBackupInfo(const std::string& BackupFileName, std::vector<std::string>* Tables,
                                           const std::u16string& BackupFileNameUnicode) {
    // Unlike Backup and Restore, this does not call CheckInactive, as only the backup file is
    // read.
    RefuseNonLocal();
    if (!BackupFileExists(BackupFileName, BackupFileNameUnicode))
        ComponentError(u"Error - backup file does not exists");
    std::unique_ptr<TQR4FileStream> backup =
        OpenBackupFile(BackupFileName, BackupFileNameUnicode, platform::fmOpenRead | platform::fmShareDenyNone);
    TQR4BackupHeader::Bytes stored{};
    if (!ReadSignedHeader(*backup, stored)) ComponentError(u"Error - invalid backup file");
    TQR4BackupInfo info;
    // Both flags come from the raw header, so they are known even when the parameters do not fit.
    info.Encrypted = stored[TQR4BackupHeader::OffsetCryptoAlgorithm] != 0;
    info.EncryptedByPassword = stored[TQR4BackupHeader::OffsetCryptoAskPassword] != 0;
    // Not an error: the caller gets the two flags, the other members keep their initial values and
    // Tables is left untouched.
    if (info.Encrypted && !CryptoFits(HeaderCrypto(FBackupParams->CryptoParams().GetCryptoParams(), stored), stored))
        return info;
    TQR4BackupHeader header;
    ReadBackupHeader(*backup, header, Tables, info.Description);
    info.TableCount = header.TableCount;
    info.Date = header.Date;
    // The size of the database that was backed up, not of the backup file.
    info.FileSize = header.DatabaseSize;
    return info;
}

bool TQR4Database::IsQuorandelBackupFile(const std::string& BackupFileName,
                                         const std::u16string& BackupFileNameUnicode) {
    RefuseNonLocal();
    if (!BackupFileExists(BackupFileName, BackupFileNameUnicode)) return false;
    // A file that cannot be opened or read counts as no backup. The calls before this block can
    // still raise.
    try {
        std::unique_ptr<TQR4FileStream> backup =
            OpenBackupFile(BackupFileName, BackupFileNameUnicode, platform::fmOpenRead | platform::fmShareDenyNone);
        TQR4BackupHeader::Bytes stored{};
        return ReadSignedHeader(*backup, stored);
    } catch (const std::exception&) {
        return false;
    }
}

bool TQR4Database::IsQuorandelBackupFileCryptoParamsValid(const std::string& BackupFileName,
                                                          const std::u16string& BackupFileNameUnicode) {
    RefuseNonLocal();
    if (!BackupFileExists(BackupFileName, BackupFileNameUnicode)) return false;
    // Here a failure to open the file is raised to the caller, while a missing file or a wrong
    // signature gives false.
    std::unique_ptr<TQR4FileStream> backup =
        OpenBackupFile(BackupFileName, BackupFileNameUnicode, platform::fmOpenRead | platform::fmShareDenyNone);
    TQR4BackupHeader::Bytes stored{};
    if (!ReadSignedHeader(*backup, stored)) return false;
    // A backup without encryption needs no parameters, so whatever is set counts as valid.
    if (stored[TQR4BackupHeader::OffsetCryptoAlgorithm] == 0) return true;
    return CryptoFits(HeaderCrypto(FBackupParams->CryptoParams().GetCryptoParams(), stored), stored);
}

}  // namespace qr4
