#pragma once
// One operating-system file that holds a database: create and open it by an
// ANSI or a wide name, read and write byte ranges at 64-bit positions, size,
// flush, byte-range locks shared between processes, and the search for the
// database header, also inside an executable the database was appended to.
//
// Byte locks are open-file-description locks. This object keeps the ranges it
// holds, so that a probe never releases one of them and they count as held:
// LockByte refuses a range that overlaps one of ours, UnlockByte releases only
// a range held exactly as it was locked, and the probes never lock anything.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/File.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDTypes.h"  // TQRDAccessMode, TQRDShareMode

namespace qrd {

using TQRDSignature = std::array<char, 4>;

// Error codes raised by the database file.
inline constexpr int32_t QRDErrCannotCreateDatabaseFile = 30361;
inline constexpr int32_t QRDErrCannotDeleteDatabaseFile = 30362;
inline constexpr int32_t QRDErrCannotOpenDatabaseFile = 30364;
inline constexpr int32_t QRDErrCannotCloseDatabaseFile = 30365;
inline constexpr int32_t QRDErrCannotTruncateDatabaseFile = 30370;
inline constexpr int32_t QRDErrCannotGetDatabaseFileSize = 30371;
inline constexpr int32_t QRDErrCannotSeekDatabaseFile = 30372;
inline constexpr int32_t QRDErrCannotGetDatabaseFilePosition = 30373;
inline constexpr int32_t QRDErrBlankDatabaseFileName = 30374;
inline constexpr int32_t QRDErrDatabaseFileClosed = 30376;
inline constexpr int32_t QRDErrDatabaseFileOpened = 30377;
inline constexpr int32_t QRDErrCannotRenameDatabaseFile = 30378;
inline constexpr int32_t QRDErrCannotFlushDatabaseFile = 30379;
inline constexpr int32_t QRDErrDatabaseFileNotExists = 11351;
inline constexpr int32_t QRDErrReadBeyondEOF = 11673;
inline constexpr int32_t QRDErrReadSignatureChunk = 11293;
inline constexpr int32_t QRDErrReadDBHeader = 11295;

// Size of the file header that IsDBHeaderValid reads.
inline constexpr int64_t QRDDBHeaderSize = 298;
// The signature search reads the file in chunks of this size.
inline constexpr int64_t QRDSignatureChunkSize = 4096;

class TQRDDatabaseFile {
public:
    TQRDDatabaseFile();
    // Closes the file when open, ignoring any error of the close.
    ~TQRDDatabaseFile();
    TQRDDatabaseFile(const TQRDDatabaseFile&) = delete;
    TQRDDatabaseFile& operator=(const TQRDDatabaseFile&) = delete;

    // Creates the file (emptying an existing one once nobody else has it
    // open) and opens it read-write and exclusively.
    // Staged: see AbandonCreation.
    void CreateAndOpenFile(const std::string& FileName, const std::u16string& FileNameUnicode, bool Staged = false);
    // Opens an existing file; a refused read-write open is tried once more
    // read-only. The modes obtained go back through AccessMode and ShareMode.
    void OpenFile(const std::string& FileName, const std::u16string& FileNameUnicode, TQRDAccessMode& AccessMode,
                  TQRDShareMode& ShareMode, bool SkipExistsCheck);
    void CloseFile();
    // Deletes the file by its names; refused while another open holds it.
    void DeleteFile();
    // Renames by the names alone; never replaces an existing file and refuses
    // a file that is open.
    void RenameFile(const std::string& OldFileName, const std::string& NewFileName);

    int64_t GetSize();
    void SetSize(int64_t Value);
    // How many writes and size changes of the file have failed since it was made because
    // the file could not grow: no space left, the file size limit, a disk quota.
    uint32_t GrowthFailures() const { return FGrowthFailures.load(); }
    int64_t GetPosition();
    void SetPosition(int64_t Value);

    // Reads Count bytes at Pos; a range past the end of the file raises 11673
    // and reads nothing. Failures of the system raise ErrorCode.
    void ReadBuffer(void* Buffer, int64_t Count, int64_t Pos, int32_t ErrorCode);
    // Writes Count bytes at Pos (the file grows as needed).
    void WriteBuffer(const void* Buffer, int64_t Count, int64_t Pos, int32_t ErrorCode);
    // Writes the pieces one after another from Pos, as WriteBuffer of each in turn
    // would: the same bytes, and on a failure the same error for the same piece after
    // the pieces before it. Written counts the pieces written, also when it raises.
    // The pieces go in one transfer when they can: not while a write fault or the
    // write log is set (each piece is then a write of its own, as the hooks count),
    // and a transfer that fails is made again piece by piece.
    void WriteBuffers(const platform::File::Piece* Pieces, int32_t Count, int64_t Pos, int32_t ErrorCode,
                      int32_t& Written);
    void FlushFileBuffers();
    // Asks the system to start writing the changed bytes of [Pos, Pos + Count) to the
    // disk now, without waiting for them: a hint that makes nothing durable
    // (FlushFileBuffers does) and does nothing on a closed file or a failure.
    void StartWriteBack(int64_t Pos, int64_t Count) noexcept;

    // Never waits; always an exclusive hold whatever Exclusive says. On a file
    // opened smExclusive both answer true without calling the system.
    bool LockByte(int64_t Offset, int32_t Count = 1, bool Exclusive = true);
    bool UnlockByte(int64_t Offset, int32_t Count = 1, bool Exclusive = true);
    // Whether a byte of the range is held, by this object or by another open.
    // Always false on a file opened smExclusive.
    bool IsByteLocked(int64_t Offset);
    bool IsRegionLocked(int64_t Offset, int32_t Count);

    // Whether a database header lies at Offset, whole and before the end of the file.
    bool IsDBHeaderValid(int64_t Offset);
    // Offset of the signature relative to StartOffset, -1 when there is none.
    int64_t GetOffsetToSignature(const TQRDSignature& sgn, int64_t StartOffset);

    const std::string& FileName() const { return FFileName; }
    const std::u16string& FileNameUnicode() const { return FFileNameUnicode; }
    // The path the file was opened by (the wide name when there is one, else the ANSI one).
    std::string OSFileName() const { return OSPath(); }
    bool IsOpened() const { return FIsOpened; }
    // A file made by CreateAndOpenFile with Staged is written under the file name +
    // CreatingSuffix and takes its name when it is closed, flushed; after AbandonCreation
    // the close leaves it under its own name, for DeleteFile to remove.
    void AbandonCreation() noexcept;
    static constexpr const char* CreatingSuffix = ".creating";
    TQRDAccessMode AccessMode() const { return FAccessMode; }
    TQRDShareMode ShareMode() const { return FShareMode; }

    // Makes the next WriteBuffer of any database file fail with this errno
    // value (0 withdraws it); a fault hook for tests of the layers above.
    static void FailNextWrite(int ErrorNumber);
    // Makes the N-th WriteBuffer from now (1 the next) of any database file fail with
    // this errno value; N 0 or ErrorNumber 0 withdraws it.
    static void FailWrite(int32_t N, int ErrorNumber);
    // Receives the offset and length of every WriteBuffer of any database file, the
    // failed ones included (an empty log removes it); test support.
    static void SetWriteLog(std::function<void(int64_t Offset, int64_t Count)> Log);

private:
    struct HeldRange {
        int64_t Offset;
        int64_t Count;
    };

    void RequireOpened(const char* Operation) const;
    void RequireClosed(const char* Operation) const;
    std::string OSPath() const;
    std::u16string JoinedNames() const;
    [[noreturn]] void RaiseSeekError(int32_t ErrorCode, int64_t Target);
    void CheckSeek(int32_t ErrorCode, int64_t Target);
    int64_t QuerySize();
    // A range of at least one byte at a non-negative offset whose end is an Int64.
    static bool IsLockableRange(int64_t Offset, int64_t Count);
    // Whether a held range overlaps the range (a lockable one).
    bool HoldsAnyOf(int64_t Offset, int64_t Count) const;
    bool ProbeRegion(int64_t Offset, int64_t Count);
    bool SignatureAt(const TQRDSignature& sgn, const uint8_t* Bytes, int64_t AbsoluteOffset);
    void ForgetOpen() noexcept;
    void CountGrowthFailure(int Error) noexcept;
    // Flushes a made file and gives it the file's name (nothing for another file).
    void CommitCreation();

    std::string FFileName;
    std::u16string FFileNameUnicode;
    TQRDAccessMode FAccessMode = amReadWrite;
    TQRDShareMode FShareMode = smShared;
    platform::File FHandle;
    bool FIsOpened = false;
    // While a made file has not yet taken its name: the path it is written under.
    std::string FCreatingPath;
    bool FAbandoned = false;

    int64_t FPosition = 0;
    // The file size as last seen; own writes and size changes keep it up to date.
    int64_t FKnownSize = 0;
    std::atomic<uint32_t> FGrowthFailures{0};
    std::vector<HeldRange> FHeldRanges;
    TQRDMemoryManagerHolder FMemory;
};

}  // namespace qrd
