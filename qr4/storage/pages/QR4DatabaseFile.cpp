/*
 * Reads, writes, resizes and locks one database file through positioned calls, and turns system
 * errors into the engine's own. Writes and resizes are announced to the page journal before they
 * touch the file, and a flush finishes the journal once the data is down, so FJournalGuard is held
 * across each such pair. FKnownSize, FPosition and FUnflushed carry what is known of the file from
 * call to call, and ForgetOpen resets them. A staged creation works on a side file that CloseFile
 * moves into place. Byte locks are counted in FHoldCounts, so that overlapping holds of this
 * object share one system lock.
 */
#include "qr4/storage/pages/QR4DatabaseFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>

#include "platform/os/ByteLock.h"
#include "platform/os/OSError.h"
#include "platform/text/Unicode.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// Texts of the message table.
constexpr int32_t MsgTruncate = 64160;
constexpr int32_t MsgSize = 64161;
constexpr int32_t MsgBlankName = 64162;
constexpr int32_t MsgFlush = 64163;
constexpr int32_t MsgClosed = 64179;
constexpr int32_t MsgOpened = 64180;
constexpr int32_t MsgCreate = 64181;
constexpr int32_t MsgDelete = 64182;
constexpr int32_t MsgRename = 64183;
constexpr int32_t MsgOpen = 64184;
constexpr int32_t MsgClose = 64185;
constexpr int32_t MsgUnknownAccess = 64186;
constexpr int32_t MsgUnknownShare = 64187;
constexpr int32_t MsgSeek = 64188;
constexpr int32_t MsgRead = 64190;
constexpr int32_t MsgWrite = 64191;
constexpr int32_t MsgBeyondEOF = 64348;
constexpr int32_t MsgNotExists = 64551;
constexpr int32_t MsgCannotOpenDatabase = 64483;  // "Cannot open database file '%s' due to error: %s"

// The fault hook of WriteBuffer.
struct WriteFault {
    // Protects all the other members, since writes of several files and threads meet in this one
    // record.
    std::mutex Guard;
    int32_t Remaining = 0;  // writes until the failing one; 0: none fails
    int ErrorNumber = 0;
    // Positions are kept only once the hook has been set: a process that never
    // sets it (every real one) would otherwise keep one for each write it makes.
    bool Keeping = false;
    // Start positions of the writes let through since the last FailWrite; the write made to fail
    // is not among them.
    std::vector<int64_t> Passed;
    // Called before each write is made (tests look at the files as a kill would leave them).
    std::function<void()> Watch;
};


// One record for the whole process, built on first use, so a fault that is set strikes whichever
// file writes next.
WriteFault& Fault() {
    static WriteFault fault;
    return fault;
}

// Runs the write watcher, when one is set, outside the hook's lock.
void WatchWrite() {
    WriteFault& fault = Fault();
    std::function<void()> watch;
    {
        std::lock_guard<std::mutex> hold(fault.Guard);
        // The watcher is copied and run after the lock is released, so it may itself call
        // FailWrite or WritesLetPass. Under the lock, that call would block on a mutex its own
        // thread holds.
        watch = fault.Watch;
    }
    if (watch) watch();
}

// The errno value the hook makes this write fail with, 0 when it lets it pass.
int FaultFor(int64_t Pos) {
    WatchWrite();
    WriteFault& fault = Fault();
    std::lock_guard<std::mutex> hold(fault.Guard);
    // With Remaining at 3, two writes lower it to 2 and 1 and pass, and the third brings it to 0
    // and fails. From then on the first test is false and writes pass again.
    if (fault.Remaining > 0 && --fault.Remaining == 0) return fault.ErrorNumber;
    if (fault.Keeping) fault.Passed.push_back(Pos);
    return 0;
}

// Counters over all files of the process. Relaxed order is enough because no other data is
// published through them.
std::atomic<int64_t> Transfers{0};
std::atomic<int64_t> FlushCount{0};

// How many of the next Count writes the hook lets pass, each counted as it passes
// (Positions: where each starts).
int32_t LetPass(const int64_t* Positions, int32_t Count) {
    WatchWrite();
    WriteFault& fault = Fault();
    std::lock_guard<std::mutex> hold(fault.Guard);
    int32_t passing = Count;
    if (fault.Remaining > 0) {
        // Stops one short of the failing write and leaves Remaining at 1 or more. With Remaining 3
        // and Count 5, two pass and Remaining becomes 1, so the next FaultFor is the one that
        // fails. With Count 2 both pass, with the same remainder.
        passing = std::min(Count, fault.Remaining - 1);
        fault.Remaining -= passing;
    }
    if (fault.Keeping) fault.Passed.insert(fault.Passed.end(), Positions, Positions + passing);
    return passing;
}

std::u16string ErrnoMessage(int error) { return platform::Utf8ToWide(platform::ErrnoText(error)); }

// Whether Pos + Count passes Limit (an overflowing sum does).
bool SumPasses(int64_t Pos, int64_t Count, int64_t Limit) {
    int64_t sum = 0;
    return __builtin_add_overflow(Pos, Count, &sum) || sum > Limit;
}

// The end of a lockable range: at least one byte at a non-negative offset, ending
// within Int64; -1 for any other range.
int64_t LockableEnd(int64_t Offset, int64_t Count) {
    int64_t end = 0;
    if (Offset < 0 || Count <= 0 || __builtin_add_overflow(Offset, Count, &end)) return -1;
    return end;
}

// Opens a path exclusively for a moment: fails with EBUSY while any other open
// holds the file. A file we may not read is let through (the caller's own call
// then reports what the system says).
platform::File GuardAgainstOtherOpens(const std::string& path) {
    try {
        return platform::File(path, platform::FileAccess::Read, platform::FileShare::None,
                              platform::FileDisposition::OpenExisting);
    } catch (const platform::EOSError& e) {
        if (e.ErrorCode() == EACCES) return platform::File();
        throw;
    }
}

}  // namespace

TQR4DatabaseFile::TQR4DatabaseFile() = default;

// Nothing is committed here: a staged creation destroyed before CloseFile stays under its side
// name and the target name is untouched.
TQR4DatabaseFile::~TQR4DatabaseFile() = default;  // the handle closes itself quietly

// N counts from the next write, 1 being that write itself; zero or less switches the fault off.
// Keeping stays on from the first call, so FailWrite(0, 0) is enough to start recording positions.
void TQR4DatabaseFile::FailWrite(int32_t N, int ErrorNumber) {
    WriteFault& fault = Fault();
    std::lock_guard<std::mutex> hold(fault.Guard);
    fault.Remaining = std::max(N, 0);
    fault.ErrorNumber = ErrorNumber;
    fault.Keeping = true;
    fault.Passed.clear();
}

// An empty function removes the watcher, as WatchWrite tests it before calling.
void TQR4DatabaseFile::WatchWrites(std::function<void()> Watch) {
    WriteFault& fault = Fault();
    std::lock_guard<std::mutex> hold(fault.Guard);
    fault.Watch = std::move(Watch);
}

int64_t TQR4DatabaseFile::WriteTransfers() { return Transfers.load(std::memory_order_relaxed); }

int64_t TQR4DatabaseFile::Flushes() { return FlushCount.load(std::memory_order_relaxed); }

// Returns a copy made under the lock, since other writes may be adding positions.
std::vector<int64_t> TQR4DatabaseFile::WritesLetPass() {
    WriteFault& fault = Fault();
    std::lock_guard<std::mutex> hold(fault.Guard);
    return fault.Passed;
}

// ---- Names and states -------------------------------------------------------------

std::string TQR4DatabaseFile::OSPath() const {
    // The Unicode name wins when both are given.
    if (!FFileNameUnicode.empty()) return platform::WideToUtf8(FFileNameUnicode);
    return FFileName;
}

// Serves error messages, where it shows whichever of the two names was given; OSPath is what
// reaches the system.
std::u16string TQR4DatabaseFile::JoinedNames() const {
    return platform::Utf8ToWide(FFileName) + FFileNameUnicode;
}

void TQR4DatabaseFile::RequireOpened(const char* Operation) const {
    if (!FIsOpened) RaiseQR4Error(QR4ErrDatabaseFileClosed, MsgClosed, {Operation});
}

void TQR4DatabaseFile::RequireClosed(const char* Operation) const {
    if (FIsOpened) RaiseQR4Error(QR4ErrDatabaseFileOpened, MsgOpened, {Operation});
}

// Resets what belongs to one open, but not the handle, the names or FCreatingPath, so DeleteFile
// still finds the right file after a close. The hold counts go because the system drops a
// descriptor's locks when it is closed.
void TQR4DatabaseFile::ForgetOpen() noexcept {
    FIsOpened = false;
    FPosition = 0;
    FKnownSize = 0;
    FUnflushed = false;
    std::lock_guard<std::mutex> hold(FLockBookGuard);
    FHoldCounts.clear();
}

// ---- Create, open, close, delete, rename ------------------------------------------

void TQR4DatabaseFile::CreateAndOpenFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                                         bool Staged) {
    // Checked before any member changes, so a refused call leaves the open file's names and modes
    // intact.
    RequireClosed("CreateFile");
    if (FileName.empty() && FileNameUnicode.empty()) RaiseQR4Error(QR4ErrBlankDatabaseFileName, MsgBlankName);
    FFileName = FileName;
    FFileNameUnicode = FileNameUnicode;
    FAccessMode = amReadWrite;
    // With an exclusive share the lock methods grant requests without asking the system.
    FShareMode = smExclusive;
    FCreatingPath.clear();
    FAbandoned = false;
    // Staged, the new file is made beside the one it replaces under a name of its own,
    // and takes the file's name only once it is whole (CloseFile): a creation stopped at
    // any point leaves no file of that name, or the file that was there.
    const std::string path = OSPath();
    const std::string creating = Staged ? path + CreatingSuffix : path;
    try {
        // A file of the name that another open holds is not replaced; unstaged, it is
        // emptied only once the exclusive share check has passed.
        if (Staged && platform::FileExists(path)) GuardAgainstOtherOpens(path).Close();
        FHandle.Open(creating, platform::FileAccess::ReadWrite, platform::FileShare::None,
                     platform::FileDisposition::CreateOrTruncate);
    } catch (const platform::EOSError& e) {
        RaiseQR4Error(QR4ErrCannotCreateDatabaseFile, MsgCreate,
                      {JoinedNames(), e.ErrorCode(), ErrnoMessage(e.ErrorCode())});
    }
    // Set after the open succeeded, so a failed creation leaves no side file for CloseFile or
    // DeleteFile to act on.
    if (Staged) FCreatingPath = creating;
    // The file was just made or emptied, so a known size of 0 is right without asking the system.
    ForgetOpen();
    // A journal of a former file of this name would roll the new one back.
    try {
        common::RemovePageJournal(common::PageJournalName(OSPath()));
    } catch (const std::exception& e) {
        // Assigning an empty handle closes the file. FIsOpened is still false here, so the object
        // is left closed.
        FHandle = platform::File();
        RaiseJournalError(QR4ErrCannotCreateDatabaseFile, e);
    }
    // The journal gets the address of FHandle and the final name, even while the data goes to the
    // side file.
    FJournal.Attach(&FHandle, OSPath());
    FIsOpened = true;
}

// Merely sets a flag: CloseFile then closes without replacing anything, and FCreatingPath stays
// set so that DeleteFile removes the side file. Without a staged creation pending the call has no
// effect.
void TQR4DatabaseFile::AbandonCreation() noexcept { FAbandoned = !FCreatingPath.empty(); }

// Does nothing for an unstaged, already committed or abandoned creation.
void TQR4DatabaseFile::CommitCreation() {
    if (FCreatingPath.empty() || FAbandoned) return;
    try {
        // The order matters. The contents must be on disk before the name points at them, or a
        // power loss could leave the name on a file with missing data; syncing the folder then
        // makes the new name itself last.
        FHandle.Flush();
        platform::ReplaceFileAtomically(FCreatingPath, OSPath());
        platform::SyncFolderOf(OSPath());
    } catch (const platform::EOSError& e) {
        RaiseQR4Error(QR4ErrCannotRenameDatabaseFile, MsgRename,
                      {platform::Utf8ToWide(FCreatingPath), JoinedNames(), e.ErrorCode(), ErrnoMessage(e.ErrorCode())});
    }
    // Cleared last, so that after a failed replacement DeleteFile still aims at the side file and
    // not at the one that was there before.
    FCreatingPath.clear();
}

// AccessMode and ShareMode are both request and answer: they are written back at the very end, so
// a failed open leaves the caller's values alone.
void TQR4DatabaseFile::OpenFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                                TQR4AccessMode& AccessMode, TQR4ShareMode& ShareMode) {
    RequireClosed("OpenFile");
    // Drops the leftovers of an earlier staged creation, which would otherwise make CloseFile
    // rename a side file over this one.
    FCreatingPath.clear();
    FAbandoned = false;
    FFileName = FileName;
    FFileNameUnicode = FileNameUnicode;
    if (AccessMode != amReadOnly && AccessMode != amReadWrite)
        RaiseQR4Error(QR4ErrUnknownAccessMode, MsgUnknownAccess, {static_cast<int>(AccessMode)});
    if (ShareMode != smExclusive && ShareMode != smShared)
        RaiseQR4Error(QR4ErrUnknownShareMode, MsgUnknownShare, {static_cast<int>(ShareMode)});
    FAccessMode = AccessMode;
    FShareMode = ShareMode;
    if (!FileExistsEx(FileName, FileNameUnicode))
        RaiseQR4Error(QR4ErrDatabaseFileNotExists, MsgNotExists, {JoinedNames()});
    // Comes before this object's own open and before the size is read, as a recovery may change
    // the file.
    RecoverJournal();

    const platform::FileShare share =
        FShareMode == smExclusive ? platform::FileShare::None : platform::FileShare::ReadWrite;
    const auto openAs = [&](TQR4AccessMode mode) {
        FHandle.Open(OSPath(), mode == amReadOnly ? platform::FileAccess::Read : platform::FileAccess::ReadWrite,
                     share, platform::FileDisposition::OpenExisting);
    };
    // Empties the handle before raising, so a half-made open cannot leave the file held. FIsOpened
    // has not been set at any of the calls.
    const auto raiseOpenError = [&](int error) {
        FHandle = platform::File();
        RaiseQR4Error(QR4ErrCannotOpenDatabaseFile, MsgOpen, {JoinedNames(), error, ErrnoMessage(error)});
    };
    try {
        try {
            openAs(FAccessMode);
        } catch (const platform::EOSError& e) {
            // Missing write permission stands for the read-only attribute.
            const bool writeRefused = e.ErrorCode() == EACCES || e.ErrorCode() == EROFS;
            // The second try is made just for a refused write permission. Other errors, and a
            // refusal of a read-only request, go on to the outer handler.
            if (FAccessMode != amReadWrite || !writeRefused) throw;
            openAs(amReadOnly);
            // The downgrade reaches the caller through AccessMode: a request for amReadWrite on a
            // write-protected file comes back as amReadOnly.
            FAccessMode = amReadOnly;
        }
    } catch (const platform::EOSError& e) {
        raiseOpenError(e.ErrorCode());
    }
    // One writing process per file: a shared writer must be the only one.
    if (FAccessMode == amReadWrite && FShareMode == smShared) {
        bool taken = false;
        try {
            taken = FHandle.TryTakeWriterMarker();
        } catch (const platform::EOSError& e) {
            raiseOpenError(e.ErrorCode());
        }
        // A marker held elsewhere is no system error, so EBUSY is supplied to give the message a
        // reason.
        if (!taken) raiseOpenError(EBUSY);
    }
    // Must come before FIsOpened is set, since it clears that flag too.
    ForgetOpen();
    FIsOpened = true;
    try {
        // Fills FKnownSize, which reads rely on to detect the end of the file. If it fails, the
        // open is undone completely.
        QuerySize();
    } catch (...) {
        FHandle = platform::File();
        ForgetOpen();
        throw;
    }
    // A read-only open makes no changes, so its journal stays unattached.
    if (FAccessMode == amReadWrite) FJournal.Attach(&FHandle, OSPath());
    AccessMode = FAccessMode;
    ShareMode = FShareMode;
}

// Settles what an interrupted change left behind before the file is used. System errors keep their
// error number in the message, other failures their text.
void TQR4DatabaseFile::RecoverJournal() {
    TQR4JournalRecovery found = TQR4JournalRecovery::None;
    try {
        found = TQR4DatabaseJournal::Recover(OSPath());
    } catch (const platform::EOSError& e) {
        RaiseQR4Error(QR4ErrCannotOpenDatabaseFile, MsgOpen, {JoinedNames(), e.ErrorCode(), ErrnoMessage(e.ErrorCode())});
    } catch (const std::exception& e) {
        RaiseJournalError(QR4ErrCannotOpenDatabaseFile, e);
    }
    // Going on would show the file in the middle of that change, so the open is refused until
    // someone with enough rights has recovered it.
    if (found == TQR4JournalRecovery::Refused)
        RaiseQR4Error(QR4ErrJournalRefused, MsgCannotOpenDatabase,
                      {JoinedNames(), std::string("an unfinished change is kept in its journal '") +
                                          common::PageJournalName(OSPath()) +
                                          "', an exclusive read-write open recovers it"});
}

// Takes the text of the failure instead of an error number, because journal failures can be other
// than system errors. ErrorCode tells which operation was under way.
void TQR4DatabaseFile::RaiseJournalError(int32_t ErrorCode, const std::exception& Error) {
    RaiseQR4ErrorText(ErrorCode, "Error - journal of database file '%s' failed: %s",
                      {JoinedNames(), std::string(Error.what())});
}

void TQR4DatabaseFile::SetJournalGeometry(int64_t HeaderOffset, int64_t FirstPageOffset, int32_t PageSize) {
    std::lock_guard<std::recursive_mutex> hold(FJournalGuard);
    FJournal.SetGeometry(HeaderOffset, FirstPageOffset, PageSize);
}

void TQR4DatabaseFile::SetDurableChange(bool Durable) {
    std::lock_guard<std::recursive_mutex> hold(FJournalGuard);
    FJournal.SetDurable(Durable);
}

// Ends a change in one of two ways. A durable one goes through FlushFileBuffers, which flushes and
// then finishes the journal. Otherwise the journal is finished without a flush, and FUnflushed
// stays set so that a later flush still does its work.
void TQR4DatabaseFile::EndChange() {
    RequireOpened("EndChange");
    // The mutex is recursive because methods that hold it call one another: this one calls
    // FlushFileBuffers, and WriteBuffers calls WriteBuffer.
    std::lock_guard<std::recursive_mutex> hold(FJournalGuard);
    if (!FJournal.Active()) return;
    if (FJournal.Durable()) {
        FlushFileBuffers();
        return;
    }
    try {
        FJournal.Finish();
    } catch (const std::exception& e) {
        RaiseJournalError(QR4ErrCannotFlushDatabaseFile, e);
    }
}

// Announces several ranges to the journal in one call, ahead of the writes. Those writes still
// announce themselves. Failures carry the caller's ErrorCode, as they would from the write itself.
void TQR4DatabaseFile::PrepareWrites(const int64_t* Positions, const int64_t* Counts, int32_t Count,
                                     int32_t ErrorCode) {
    RequireOpened("PrepareWrites");
    std::lock_guard<std::recursive_mutex> hold(FJournalGuard);
    try {
        FJournal.BeforeWrites(Positions, Counts, Count);
    } catch (const std::exception& e) {
        RaiseJournalError(ErrorCode, e);
    }
}

void TQR4DatabaseFile::CloseFile() {
    RequireOpened("CloseFile");
    {
        // A change not flushed keeps its journal for the next open.
        std::lock_guard<std::recursive_mutex> hold(FJournalGuard);
        // Detached while FHandle is still open, as the journal was given its address.
        FJournal.Detach();
    }
    try {
        // Runs before the close because it flushes through the open handle. If it fails, the
        // object still ends up closed, and the error goes to the caller.
        CommitCreation();
    } catch (...) {
        FHandle = platform::File();
        ForgetOpen();
        throw;
    }
    try {
        FHandle.Close();  // the handle is gone even when this fails
    } catch (const platform::EOSError& e) {
        // The object counts as closed after a failed close too, so a second CloseFile is refused
        // instead of being tried on a dead handle.
        ForgetOpen();
        RaiseQR4Error(QR4ErrCannotCloseDatabaseFile, MsgClose,
                      {JoinedNames(), e.ErrorCode(), ErrnoMessage(e.ErrorCode())});
    }
    ForgetOpen();
}

void TQR4DatabaseFile::DeleteFile() {
    RequireClosed("DeleteFile");
    // A creation that never took the file's name deletes only its own file.
    const std::string path = FCreatingPath.empty() ? OSPath() : FCreatingPath;
    FCreatingPath.clear();
    FAbandoned = false;
    try {
        // Held until the delete is done, so no other open can slip in between the check and the
        // removal.
        platform::File guard = GuardAgainstOtherOpens(path);
        platform::DeleteFile(path);
    } catch (const platform::EOSError& e) {
        RaiseQR4Error(QR4ErrCannotDeleteDatabaseFile, MsgDelete,
                      {JoinedNames(), e.ErrorCode(), ErrnoMessage(e.ErrorCode())});
    }
    // Its journal would otherwise roll back a later file of the same name.
    try {
        // Follows the delete on purpose: if the journal went first and the delete then failed, the
        // file would remain without the means to undo its unfinished change.
        common::RemovePageJournal(common::PageJournalName(path));
    } catch (const std::exception& e) {
        RaiseJournalError(QR4ErrCannotDeleteDatabaseFile, e);
    }
}

// Works purely on the two names given and leaves the object's own names alone. The guard on the
// old name refuses the rename while another open holds the file.
void TQR4DatabaseFile::RenameFile(const std::string& OldFileName, const std::string& NewFileName) {
    try {
        platform::File guard = GuardAgainstOtherOpens(OldFileName);
        platform::RenameFile(OldFileName, NewFileName);
    } catch (const platform::EOSError& e) {
        RaiseQR4Error(QR4ErrCannotRenameDatabaseFile, MsgRename,
                      {platform::Utf8ToWide(OldFileName), platform::Utf8ToWide(NewFileName), e.ErrorCode(),
                       ErrnoMessage(e.ErrorCode())});
    }
}

// ---- Size and position --------------------------------------------------------------

int64_t TQR4DatabaseFile::QuerySize() {
    try {
        FKnownSize = static_cast<int64_t>(FHandle.Size());
    } catch (const platform::EOSError& e) {
        RaiseQR4Error(QR4ErrCannotGetDatabaseFileSize, MsgSize,
                      {JoinedNames(), e.ErrorCode(), ErrnoMessage(e.ErrorCode())});
    }
    return FKnownSize;
}

// Goes to the system on each call, so growth or a cut made by another process is seen, unlike in
// FKnownSize.
int64_t TQR4DatabaseFile::GetSize() {
    RequireOpened("GetSize");
    return QuerySize();
}

int64_t TQR4DatabaseFile::GetPosition() {
    RequireOpened("GetPosition");
    return FPosition;
}

// An ErrorCode of 0 means the caller has none of its own, and the general seek error is used.
void TQR4DatabaseFile::RaiseSeekError(int32_t ErrorCode, int64_t Target) {
    RaiseQR4Error(ErrorCode != 0 ? ErrorCode : QR4ErrCannotSeekDatabaseFile, MsgSeek,
                  {Target, JoinedNames(), FPosition, FKnownSize});
}

// No system call is made: reads and writes pass their own position, so this just records the
// value. A position past the end is accepted.
void TQR4DatabaseFile::SetPosition(int64_t Pos) {
    RequireOpened("SetPosition");
    if (Pos < 0) RaiseSeekError(0, Pos);
    FPosition = Pos;
}

void TQR4DatabaseFile::SetSize(int64_t NewSize) {
    RequireOpened("SetSize");
    if (NewSize < 0) RaiseSeekError(0, NewSize);
    // The position moves to the new end before the resize is tried, and stays there if it fails.
    FPosition = NewSize;
    std::lock_guard<std::recursive_mutex> hold(FJournalGuard);
    try {
        // Must precede the resize, since bytes cut off could no longer be saved for a rollback.
        FJournal.BeforeResize(NewSize);
    } catch (const std::exception& e) {
        RaiseJournalError(QR4ErrCannotTruncateDatabaseFile, e);
    }
    try {
        // Set before the call, so that a resize that fails partway is still flushed later.
        FUnflushed = true;
        FHandle.SetSize(static_cast<uint64_t>(NewSize));
    } catch (const platform::EOSError& e) {
        RaiseQR4Error(QR4ErrCannotTruncateDatabaseFile, MsgTruncate,
                      {JoinedNames(), NewSize, e.ErrorCode(), ErrnoMessage(e.ErrorCode())});
    }
    // Updated after success alone: a failed resize must not make reads trust a size the file does
    // not have.
    FKnownSize = NewSize;
}

// ---- Reading, writing, flushing ---------------------------------------------------

void TQR4DatabaseFile::ReadBuffer(void* Buffer, int64_t Count, int64_t Pos, int32_t ErrorCode) {
    (void)ReadBufferAndMore(Buffer, Count, nullptr, 0, Pos, ErrorCode);
}

// Fills Buffer and then, as far as the file reaches, the pieces in More, and returns how many
// bytes the pieces got. With Count 4096, two more pieces of 4096 and 8192 bytes left from Pos, it
// returns 4096. A shortfall in Buffer raises an error, one in More does not.
int64_t TQR4DatabaseFile::ReadBufferAndMore(void* Buffer, int64_t Count, const TQR4ReadPiece* More,
                                            int32_t MoreCount, int64_t Pos, int32_t ErrorCode) {
    RequireOpened("ReadBuffer");
    const auto raiseBeyondEOF = [&] {
        RaiseQR4Error(QR4ErrReadBeyondEOF, MsgBeyondEOF, {Pos, Count, FKnownSize});
    };
    // The kept size answers most reads; the system is asked only when it does not.
    if (SumPasses(Pos, Count, FKnownSize) && SumPasses(Pos, Count, QuerySize())) raiseBeyondEOF();
    // A negative position can pass the size test, because its sum with Count is small, so it is
    // refused here before the cast to unsigned.
    if (Pos < 0) RaiseSeekError(ErrorCode, Pos);
    FPosition = Pos;
    const auto raiseReadError = [&](int error) {
        RaiseQR4Error(ErrorCode, MsgRead,
                      {JoinedNames(), Pos, Count, FPosition, FKnownSize, error, ErrnoMessage(error)});
    };
    // Refused before the cast to size_t, which would turn -1 into an enormous length.
    if (Count < 0) raiseReadError(EINVAL);
    size_t got = 0;
    try {
        if (MoreCount <= 0) {
            got = FHandle.ReadAt(static_cast<uint64_t>(Pos), Buffer, static_cast<size_t>(Count));
        } else {
            // The caller's buffer first, then the rest, in one transfer.
            std::vector<TQR4ReadPiece>& pieces = FReadPieces;
            // The list is a member whose storage is reused from read to read, so gathered reads on
            // one object must not overlap.
            pieces.assign(1, TQR4ReadPiece{Buffer, static_cast<size_t>(Count)});
            pieces.insert(pieces.end(), More, More + MoreCount);
            got = FHandle.ReadGatheredAt(static_cast<uint64_t>(Pos), pieces.data(), pieces.size());
        }
    } catch (const platform::EOSError& e) {
        raiseReadError(e.ErrorCode());
    }
    // Bytes that went into the further pieces are left out, so FPosition ends at Pos + Count
    // however much more was read.
    const int64_t gotOwn = std::min(static_cast<int64_t>(got), Count);
    FPosition = Pos + gotOwn;
    // A short read means the file shrank under us (another process cut it).
    if (gotOwn < Count) {
        // Refreshes FKnownSize first, so that the message and later reads go by the shrunken size.
        QuerySize();
        raiseBeyondEOF();
    }
    return static_cast<int64_t>(got) - Count;
}

// Goes through the checks, the fault hook, the journal and then the transfer, in that order.
// ErrorCode is the error the caller wants for a failure of any of these steps, once the file is
// known to be open.
void TQR4DatabaseFile::WriteBuffer(const void* Buffer, int64_t Count, int64_t Pos, int32_t ErrorCode) {
    RequireOpened("WriteBuffer");
    if (Pos < 0) RaiseSeekError(ErrorCode, Pos);
    FPosition = Pos;
    if (Count < 0) RaiseWriteError(ErrorCode, Pos, Count, EINVAL);
    // Comes before the journal is told, so an injected failure leaves both the journal and the
    // file as they were.
    if (const int injected = FaultFor(Pos); injected != 0) RaiseWriteError(ErrorCode, Pos, Count, injected);
    // Held until the bytes are written, so a flush on another thread cannot finish the journal
    // between the announcement and the write it covers.
    std::lock_guard<std::recursive_mutex> hold(FJournalGuard);
    try {
        // The journal has to see the range while the file still holds the old bytes, or there
        // would be nothing to roll back to.
        FJournal.BeforeWrite(Pos, Count);
    } catch (const std::exception& e) {
        RaiseJournalError(ErrorCode, e);
    }
    WriteUncounted(Buffer, Count, Pos, ErrorCode);
}

void TQR4DatabaseFile::RaiseWriteError(int32_t ErrorCode, int64_t Pos, int64_t Count, int error) {
    RaiseQR4Error(ErrorCode, MsgWrite, {JoinedNames(), Pos, Count, FPosition, FKnownSize, error, ErrnoMessage(error)});
}

// The bare transfer: callers must already have passed the fault hook, told the journal and taken
// FJournalGuard.
void TQR4DatabaseFile::WriteUncounted(const void* Buffer, int64_t Count, int64_t Pos, int32_t ErrorCode) {
    FPosition = Pos;
    const auto raiseWriteError = [&](int error) { RaiseWriteError(ErrorCode, Pos, Count, error); };
    try {
        // Counted before the attempt, so failed transfers are included.
        Transfers.fetch_add(1, std::memory_order_relaxed);
        FUnflushed = true;
        FHandle.WriteAt(static_cast<uint64_t>(Pos), Buffer, static_cast<size_t>(Count));
    } catch (const platform::EOSError& e) {
        raiseWriteError(e.ErrorCode());
    }
    FPosition = Pos + Count;
    // The size can grow but not shrink here. With 8192 known, 4096 bytes written at 8192 make it
    // 12288, while the same write at 0 leaves it alone.
    FKnownSize = std::max(FKnownSize, FPosition);
    common::ReportPageJournalStep(common::TPageJournalStep::PageWritten);
}

// Writes the pieces back to back from Pos, in one transfer where possible. Written counts the
// pieces completed and is kept current, so that after an exception the caller knows which ones are
// in the file.
void TQR4DatabaseFile::WriteBuffers(const TQR4WritePiece* Pieces, int32_t Count, int64_t Pos,
                                    int32_t ErrorCode, int32_t& Written) {
    Written = 0;
    RequireOpened("WriteBuffers");
    std::vector<int64_t> starts(static_cast<size_t>(std::max(Count, 0)));
    int64_t at = Pos;
    for (int32_t i = 0; i < Count; ++i) {
        // Pieces of 4096, 4096 and 512 bytes from 8192 start at 8192, 12288 and 16384, and leave
        // the running end at 16896.
        starts[static_cast<size_t>(i)] = at;
        at += static_cast<int64_t>(Pieces[i].Size);
    }
    std::lock_guard<std::recursive_mutex> hold(FJournalGuard);
    if (Pos >= 0 && Count > 0) {
        try {
            // One announcement covers the whole run, including pieces that may fail later.
            FJournal.BeforeWrite(Pos, at - Pos);
        } catch (const std::exception& e) {
            RaiseJournalError(ErrorCode, e);
        }
    }
    // One transfer needs pieces that each WriteBuffer would write: a position it takes.
    int32_t together = Pos >= 0 ? LetPass(starts.data(), Count) : 0;
    if (together > 1) {
        FPosition = Pos;
        // A failed joint transfer does not say which piece was at fault and may have written some
        // of them. Writing the same bytes again at the same places does no harm.
        if (WriteGathered(Pieces, together, Pos)) {
            const int64_t end = starts[static_cast<size_t>(together - 1)] +
                                static_cast<int64_t>(Pieces[together - 1].Size);
            FPosition = end;
            FKnownSize = std::max(FKnownSize, end);
            Written = together;
        } else {
            // Written again one by one, so that the piece that fails is the one reported.
            for (; Written < together; ++Written)
                WriteUncounted(Pieces[Written].Data, static_cast<int64_t>(Pieces[Written].Size),
                               starts[static_cast<size_t>(Written)], ErrorCode);
        }
    } else if (together == 1) {
        WriteUncounted(Pieces[0].Data, static_cast<int64_t>(Pieces[0].Size), Pos, ErrorCode);
        Written = 1;
    }
    // Takes over at the first piece the hook held back. If the third of five is to fail, two were
    // written above, and WriteBuffer now raises for the third with Written at 2. A negative Pos
    // also ends up here, and WriteBuffer refuses it at the first piece.
    for (; Written < Count; ++Written)
        WriteBuffer(Pieces[Written].Data, static_cast<int64_t>(Pieces[Written].Size),
                    starts[static_cast<size_t>(Written)], ErrorCode);
}

// Reports failure by its result instead of raising, and leaves FPosition and FKnownSize to the
// caller. FUnflushed is set either way, as part of the data may have reached the file.
bool TQR4DatabaseFile::WriteGathered(const TQR4WritePiece* Pieces, int32_t Count, int64_t Pos) {
    Transfers.fetch_add(1, std::memory_order_relaxed);
    FUnflushed = true;
    try {
        FHandle.WriteGatheredAt(static_cast<uint64_t>(Pos), Pieces, static_cast<size_t>(Count));
    } catch (const platform::EOSError&) {
        return false;
    }
    common::ReportPageJournalStep(common::TPageJournalStep::PageWritten);
    return true;
}

void TQR4DatabaseFile::FlushFileBuffers() {
    RequireOpened("FlushFileBuffers");
    // Counts the calls, including those that find nothing to flush.
    FlushCount.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::recursive_mutex> hold(FJournalGuard);
    // A commit's flush right after its apply flushed the file finds nothing to add.
    if (!FUnflushed && !FJournal.Active()) return;
    try {
        // Must succeed before the journal is finished: until the new bytes are on disk, the
        // journal is the way back to the old ones. If the flush fails, both the journal and
        // FUnflushed stay as they are.
        FHandle.Flush();
    } catch (const platform::EOSError& e) {
        RaiseQR4Error(QR4ErrCannotFlushDatabaseFile, MsgFlush,
                      {JoinedNames(), e.ErrorCode(), ErrnoMessage(e.ErrorCode())});
    }
    FUnflushed = false;
    // Without a change under way the flush alone was the whole task.
    if (!FJournal.Active()) return;
    common::ReportPageJournalStep(common::TPageJournalStep::DatabaseFlushed);
    try {
        FJournal.Finish();
    } catch (const std::exception& e) {
        RaiseJournalError(QR4ErrCannotFlushDatabaseFile, e);
    }
}

// ---- Lock bytes -----------------------------------------------------------------------

void TQR4DatabaseFile::SplitAt(int64_t Offset) {
    // In FHoldCounts a key opens a step that runs up to the next key, its value is the number of
    // holds on those bytes, and bytes before the first key have none. A cut at Offset repeats the
    // count already in force there: {100:1, 104:0} cut at 102 becomes {100:1, 102:1, 104:0}.
    auto next = FHoldCounts.upper_bound(Offset);
    if (next != FHoldCounts.begin() && std::prev(next)->first == Offset) return;
    const int32_t count = next == FHoldCounts.begin() ? 0 : std::prev(next)->second;
    FHoldCounts.emplace_hint(next, Offset, count);
}

// Removes keys that do not change the count, undoing cuts that turned out to be needless: {100:1,
// 102:1, 104:0} goes back to {100:1, 104:0}. The comparison starts from 0, so a leading step
// without holds goes too.
void TQR4DatabaseFile::Tidy() {
    int32_t before = 0;
    for (auto it = FHoldCounts.begin(); it != FHoldCounts.end();) {
        if (it->second == before) {
            it = FHoldCounts.erase(it);
        } else {
            before = it->second;
            ++it;
        }
    }
}

bool TQR4DatabaseFile::HoldsAnyOf(int64_t Offset, int64_t End) const {
    auto it = FHoldCounts.upper_bound(Offset);
    // The step that covers Offset may begin before it, so the walk starts one key back.
    if (it != FHoldCounts.begin()) --it;
    for (; it != FHoldCounts.end() && it->first < End; ++it) {
        const int64_t stepEnd = std::next(it) == FHoldCounts.end() ? INT64_MAX : std::next(it)->first;
        if (it->second > 0 && stepEnd > Offset) return true;
    }
    return false;
}

// Takes the whole range or nothing, and may be repeated: each grant needs its own UnlockByte. If
// bytes 100 to 103 are held once, a request for 102 to 105 asks the system for 104 and 105 alone,
// then raises the count on all four.
bool TQR4DatabaseFile::LockByte(int64_t Offset, int32_t Count, bool Exclusive) {
    (void)Exclusive;  // the system's lock is exclusive whatever the caller asks
    RequireOpened("LockByte");
    const int64_t end = LockableEnd(Offset, Count);
    if (end < 0) return false;
    // The exclusive open already keeps others out, so no lock is needed and none is counted.
    if (FShareMode == smExclusive) return true;
    std::lock_guard<std::mutex> hold(FLockBookGuard);
    // Cutting at both ends makes the range a run of whole steps. It also ensures that find(Offset)
    // succeeds and that each step in the loops has a next key, at the latest the one at the end.
    SplitAt(Offset);
    SplitAt(end);
    // The steps this process does not hold yet need the system's lock.
    std::vector<std::pair<int64_t, int64_t>> taken;
    bool granted = true;
    for (auto it = FHoldCounts.find(Offset); it->first < end; ++it) {
        if (it->second > 0) continue;
        const int64_t stepEnd = std::next(it)->first;
        bool got = false;
        try {
            // A read-only descriptor cannot take a write lock: there the hold is a
            // probe followed by a read lock, which still keeps every writer out.
            got = platform::TryLockBytesExclusive(FHandle.Descriptor(), static_cast<uint64_t>(it->first),
                                                  static_cast<uint64_t>(stepEnd - it->first),
                                                  FAccessMode == amReadWrite);
        } catch (const platform::EOSError&) {
            // An error counts as a refusal, so the caller sees a lock not granted instead of an
            // exception.
            got = false;
        }
        if (!got) {
            granted = false;
            break;
        }
        // Notes what this call obtained, so that a later refusal gives back exactly that and
        // leaves earlier holds in place.
        taken.emplace_back(it->first, stepEnd - it->first);
    }
    if (granted) {
        // Counts rise once the entire range is granted, so a refused request leaves them
        // unchanged.
        for (auto it = FHoldCounts.find(Offset); it->first < end; ++it) ++it->second;
    } else {
        for (const auto& [offset, count] : taken) {
            try {
                platform::UnlockBytes(FHandle.Descriptor(), static_cast<uint64_t>(offset),
                                      static_cast<uint64_t>(count));
            } catch (const platform::EOSError&) {
            }
        }
    }
    Tidy();
    return granted;
}

// Gives back one hold on the whole range. If any byte of it is not held, nothing changes and the
// answer is false.
bool TQR4DatabaseFile::UnlockByte(int64_t Offset, int32_t Count, bool Exclusive) {
    (void)Exclusive;
    RequireOpened("UnlockByte");
    const int64_t end = LockableEnd(Offset, Count);
    if (end < 0) return false;
    if (FShareMode == smExclusive) return true;
    std::lock_guard<std::mutex> hold(FLockBookGuard);
    SplitAt(Offset);
    SplitAt(end);
    bool allHeld = true;
    // Checked over the full range before any count drops, so a mistaken call cannot release half
    // of it.
    for (auto it = FHoldCounts.find(Offset); it->first < end; ++it) allHeld = allHeld && it->second > 0;
    bool released = allHeld;
    if (allHeld) {
        for (auto it = FHoldCounts.find(Offset); it->first < end; ++it) {
            // The system's lock is kept while other holds remain: bytes held twice go from 2 to 1
            // here and stay locked for other processes.
            if (--it->second > 0) continue;
            try {
                platform::UnlockBytes(FHandle.Descriptor(), static_cast<uint64_t>(it->first),
                                      static_cast<uint64_t>(std::next(it)->first - it->first));
            } catch (const platform::EOSError&) {
                // The count has already been lowered, so a failed release shows in the answer
                // alone.
                released = false;
            }
        }
    }
    Tidy();
    return released;
}

// Marks go straight to the system and are not entered in FHoldCounts, so repeated marks are not
// counted and ProbeOthers does not find them in the counts. A mark that is not exclusive is a read
// lock, which several holders can share.
bool TQR4DatabaseFile::TryMarkByte(int64_t Offset, bool Exclusive) {
    RequireOpened("TryMarkByte");
    if (LockableEnd(Offset, 1) < 0) return false;
    if (FShareMode == smExclusive) return true;
    const auto at = static_cast<uint64_t>(Offset);
    try {
        if (Exclusive) return platform::TryLockBytesExclusive(FHandle.Descriptor(), at, 1, FAccessMode == amReadWrite);
        return platform::TryLockBytes(FHandle.Descriptor(), at, 1, platform::ByteLockKind::Read);
    } catch (const platform::EOSError&) {
        return false;
    }
}

// Raises nothing and ignores a closed file, so it can be called during cleanup. The conditions
// mirror those under which TryMarkByte asks nothing of the system.
void TQR4DatabaseFile::UnmarkByte(int64_t Offset) noexcept {
    if (!FIsOpened || FShareMode == smExclusive || LockableEnd(Offset, 1) < 0) return;
    try {
        platform::UnlockBytes(FHandle.Descriptor(), static_cast<uint64_t>(Offset), 1);
    } catch (const platform::EOSError&) {
    }
}

// Tells whether any byte of the range is locked, by another holder or through LockByte on this
// object. A range that cannot be locked at all counts as free.
bool TQR4DatabaseFile::ProbeOthers(int64_t Offset, int64_t Count) {
    const int64_t end = LockableEnd(Offset, Count);
    if (end < 0) return false;
    if (FShareMode == smExclusive) return false;
    {
        std::lock_guard<std::mutex> hold(FLockBookGuard);
        // Our own holds are looked up here because the probe below reports other holders alone.
        if (HoldsAnyOf(Offset, end)) return true;
    }
    try {
        // A write probe sees every other holder, readers included.
        return platform::ProbeBytes(FHandle.Descriptor(), static_cast<uint64_t>(Offset),
                                    static_cast<uint64_t>(Count), platform::ByteLockKind::Write);
    } catch (const platform::EOSError&) {
        // If the system cannot tell, the range is taken as locked, so that no caller goes ahead on
        // a guess.
        return true;
    }
}

bool TQR4DatabaseFile::IsByteLocked(int64_t Offset) {
    RequireOpened("IsByteLocked");
    return ProbeOthers(Offset, 1);
}

bool TQR4DatabaseFile::IsRegionLocked(int64_t Offset, int32_t Count) {
    RequireOpened("IsRegionLocked");
    return ProbeOthers(Offset, Count);
}

}  // namespace qr4
