#pragma once
// The one operating-system file of a format-4 database: create and open it by an
// ANSI or a wide name, read and write byte ranges at 64-bit positions, size,
// flush, delete, rename, and the lock bytes of the callers' lock protocol.
//
// Lock bytes are open-file-description locks, so they keep two processes apart.
// Within this process they never refuse: the object counts its holds per byte,
// the first hold takes the system's lock and the last release drops it. Another
// process's hold refuses a try. On a file opened exclusively nobody else can
// hold a byte, and the calls answer without asking the system.
//
// A read-write open that is not exclusive also takes the file's writer marker,
// so a file has at most one writing process and any number of reading ones.
//
// A read-write open journals its changes (QR4DatabaseJournal.h): every write and
// every cut of the file first puts the old bytes it changes into the journal, and a
// flush removes the journal. Every open first rolls the file back from a journal
// that a writer left behind.

#include <cstdint>
#include <functional>
#include <map>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/File.h"
#include "qr4/foundation/QR4Records.h"  // TQR4AccessMode, TQR4ShareMode
#include "qr4/storage/pages/QR4DatabaseJournal.h"

namespace qr4 {

// A piece of a write of several (TQR4DatabaseFile::WriteBuffers).
using TQR4WritePiece = platform::File::Piece;
// Room for a piece of a read of several (TQR4DatabaseFile::ReadBufferAndMore).
using TQR4ReadPiece = platform::File::Room;

// Error codes raised by the database file.
inline constexpr int32_t QR4ErrCannotCreateDatabaseFile = 30361;
inline constexpr int32_t QR4ErrCannotDeleteDatabaseFile = 30362;
inline constexpr int32_t QR4ErrCannotOpenDatabaseFile = 30364;
inline constexpr int32_t QR4ErrCannotCloseDatabaseFile = 30365;
inline constexpr int32_t QR4ErrUnknownAccessMode = 30366;
inline constexpr int32_t QR4ErrUnknownShareMode = 30367;
inline constexpr int32_t QR4ErrCannotTruncateDatabaseFile = 30370;
inline constexpr int32_t QR4ErrCannotGetDatabaseFileSize = 30371;
inline constexpr int32_t QR4ErrCannotSeekDatabaseFile = 30372;
inline constexpr int32_t QR4ErrCannotGetDatabaseFilePosition = 30373;
inline constexpr int32_t QR4ErrBlankDatabaseFileName = 30374;
inline constexpr int32_t QR4ErrDatabaseFileClosed = 30376;
inline constexpr int32_t QR4ErrDatabaseFileOpened = 30377;
inline constexpr int32_t QR4ErrCannotRenameDatabaseFile = 30378;
inline constexpr int32_t QR4ErrCannotFlushDatabaseFile = 30379;
inline constexpr int32_t QR4ErrDatabaseFileNotExists = 11351;
inline constexpr int32_t QR4ErrReadBeyondEOF = 11673;
inline constexpr int32_t QR4ErrJournalRefused = 11290;

class TQR4DatabaseFile {
public:
    TQR4DatabaseFile();
    // Closes the file when open, ignoring any error of the close.
    ~TQR4DatabaseFile();
    TQR4DatabaseFile(const TQR4DatabaseFile&) = delete;
    TQR4DatabaseFile& operator=(const TQR4DatabaseFile&) = delete;

    // Creates the file and opens it read-write and exclusively; an existing file
    // is emptied only once nobody else has it open (Staged: replaced when the new one
    // is closed, see AbandonCreation).
    void CreateAndOpenFile(const std::string& FileName, const std::u16string& FileNameUnicode, bool Staged = false);
    // Opens an existing file. A read-write open that the file's permissions refuse
    // is made read-only; the modes used come back through AccessMode and ShareMode.
    void OpenFile(const std::string& FileName, const std::u16string& FileNameUnicode, TQR4AccessMode& AccessMode,
                  TQR4ShareMode& ShareMode);
    void CloseFile();
    // Deletes the file last created or opened; refused while another open holds it.
    void DeleteFile();
    // Never replaces an existing file and refuses a file that is open.
    void RenameFile(const std::string& OldFileName, const std::string& NewFileName);

    int64_t GetSize();
    // The size as this object last read, set or wrote it, without asking the system.
    int64_t KnownSize() const { return FKnownSize; }
    void SetSize(int64_t NewSize);
    int64_t GetPosition();
    void SetPosition(int64_t Pos);

    // Reads Count bytes at Pos; a range past the end of the file raises 11673 and
    // reads nothing. Failures of the system raise ErrorCode.
    void ReadBuffer(void* Buffer, int64_t Count, int64_t Pos, int32_t ErrorCode);
    // ReadBuffer of Buffer (the same checks, failures and position after it), whose
    // transfer goes on into the pieces of More, the bytes that follow in the file, as far
    // as the file holds them: answers how many bytes of More it filled. A file that ends
    // within More is no failure.
    int64_t ReadBufferAndMore(void* Buffer, int64_t Count, const TQR4ReadPiece* More, int32_t MoreCount,
                              int64_t Pos, int32_t ErrorCode);
    // Writes Count bytes at Pos (the file grows as needed).
    void WriteBuffer(const void* Buffer, int64_t Count, int64_t Pos, int32_t ErrorCode);
    // Writes the pieces one after the other from Pos, as WriteBuffer of each in turn
    // would (the same bytes, the same failure and the fault hook counting each), in one
    // transfer where it can. Written: the pieces written, also when it raises.
    void WriteBuffers(const TQR4WritePiece* Pieces, int32_t Count, int64_t Pos, int32_t ErrorCode,
                      int32_t& Written);
    // Flushes the file to the disk; the journal of the change is then ended. A file that
    // this open has not written to since its last flush is not flushed again.
    void FlushFileBuffers();
    // Whether writes made since the last flush are journaled (a change is under way).
    bool ChangeJournaled() const { return FJournal.Active(); }
    // Whether that journal reaches the disk before each write in place.
    bool ChangeDurable() const { return FJournal.Durable(); }
    // Whether the journal reaches the disk before the writes in place that follow (see
    // TQR4DatabaseJournal::SetDurable).
    void SetDurableChange(bool Durable);
    // Ends a change: a durable one with a flush of the file (FlushFileBuffers), any other
    // by removing its journal (the writes stay where the system holds them).
    void EndChange();
    // The page geometry the journal takes its units from.
    void SetJournalGeometry(int64_t HeaderOffset, int64_t FirstPageOffset, int32_t PageSize);
    // Journals the old bytes of Count ranges about to be written, with one flush of the
    // journal (failures raise ErrorCode).
    void PrepareWrites(const int64_t* Positions, const int64_t* Counts, int32_t Count, int32_t ErrorCode);

    // Never waits. False for a negative offset, a count below 1, or a byte that
    // another process holds; UnlockByte is false for a byte this process does not hold.
    bool LockByte(int64_t Offset, int32_t Count = 1, bool Exclusive = true);
    bool UnlockByte(int64_t Offset, int32_t Count = 1, bool Exclusive = true);
    // Whether a byte of the range is held, by this process or another; takes and
    // drops nothing.
    bool IsByteLocked(int64_t Offset);
    bool IsRegionLocked(int64_t Offset, int32_t Count);
    // A mark that the opens of other processes see, kept out of the lock book (each mark
    // has one holder in this open): shared, a read lock; exclusive, a write lock, or on a
    // read-only descriptor a probe and a read lock, which still keeps every writer out.
    // Never waits; false when another open holds a conflicting mark. An exclusive file
    // needs none.
    bool TryMarkByte(int64_t Offset, bool Exclusive);
    void UnmarkByte(int64_t Offset) noexcept;

    const std::string& FileName() const { return FFileName; }
    const std::u16string& FileNameUnicode() const { return FFileNameUnicode; }
    bool IsOpened() const { return FIsOpened; }
    // A file made by CreateAndOpenFile with Staged is written under the file name +
    // CreatingSuffix and takes its name when it is closed, flushed; after AbandonCreation
    // the close leaves it under its own name, for DeleteFile to remove.
    void AbandonCreation() noexcept;
    static constexpr const char* CreatingSuffix = ".creating";
    TQR4AccessMode AccessMode() const { return FAccessMode; }
    TQR4ShareMode ShareMode() const { return FShareMode; }

    // Fault hook for tests: the n-th WriteBuffer of any database file from now on
    // (n = 1: the next) fails with ErrorNumber; n = 0 fails none. Either way the
    // positions of the writes let pass are kept until the next call; before the
    // first call none are kept.
    static void FailWrite(int32_t N, int ErrorNumber);
    // Test hook: Watch is called before each write of any database file (none: no call).
    static void WatchWrites(std::function<void()> Watch);
    static std::vector<int64_t> WritesLetPass();
    // Transfers to the system made by the writes of all database files (for tests: a
    // WriteBuffers of several pieces makes one where it can).
    static int64_t WriteTransfers();
    // Flushes of all database files to the disk so far (for tests: what a commit
    // without a flush leaves alone).
    static int64_t Flushes();

private:
    void RequireOpened(const char* Operation) const;
    void RequireClosed(const char* Operation) const;
    std::string OSPath() const;
    std::u16string JoinedNames() const;
    [[noreturn]] void RaiseSeekError(int32_t ErrorCode, int64_t Target);
    [[noreturn]] void RaiseWriteError(int32_t ErrorCode, int64_t Pos, int64_t Count, int error);
    // The pieces in as few transfers as it takes; false when the system refuses one.
    bool WriteGathered(const TQR4WritePiece* Pieces, int32_t Count, int64_t Pos);
    // WriteBuffer once the fault hook has let the write pass.
    void WriteUncounted(const void* Buffer, int64_t Count, int64_t Pos, int32_t ErrorCode);
    // A failure of the journal as the engine's error ErrorCode.
    [[noreturn]] void RaiseJournalError(int32_t ErrorCode, const std::exception& Error);
    // Rolls the file back from a journal left beside it, or refuses the open.
    void RecoverJournal();
    int64_t QuerySize();
    void ForgetOpen() noexcept;
    // Flushes a made file and gives it the file's name (nothing for another file).
    void CommitCreation();

    // Lock book: per byte, how many holds of this process cover it, kept as a
    // step function (a count from each key up to the next key).
    bool HoldsAnyOf(int64_t Offset, int64_t End) const;
    void SplitAt(int64_t Offset);
    void Tidy();
    bool ProbeOthers(int64_t Offset, int64_t Count);

    std::string FFileName;
    std::u16string FFileNameUnicode;
    TQR4AccessMode FAccessMode = amReadWrite;
    TQR4ShareMode FShareMode = smShared;
    platform::File FHandle;
    bool FIsOpened = false;
    // While a made file has not yet taken its name: the path it is written under.
    std::string FCreatingPath;
    bool FAbandoned = false;

    int64_t FPosition = 0;
    // The file size as last seen; own writes and size changes keep it up to date.
    int64_t FKnownSize = 0;
    // Whether this open wrote to the file (or set its size) since its last flush.
    bool FUnflushed = false;
    std::mutex FLockBookGuard;
    std::map<int64_t, int32_t> FHoldCounts;
    // The pieces of the last read of several, kept from one read to the next.
    std::vector<TQR4ReadPiece> FReadPieces;
    // The journal of a read-write open; its guard keeps a write and the journaling of
    // what it overwrites together, apart from the flush that ends a change.
    std::recursive_mutex FJournalGuard;
    TQR4DatabaseJournal FJournal;
};

}  // namespace qr4
