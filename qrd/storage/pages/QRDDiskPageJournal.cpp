// Atomic changes of a database file: the rollback journal beside it. A change writes the
// old image of every page (and of the header area) it overwrites into `<file>-journal`
// and flushes the journal before its first write in place; at its end the file is
// flushed and the journal invalidated (durably, when the change ends durably, and then
// the file stays for the next change of this open, which rewrites it; the close removes
// it). One flush of the journal serves a commit: the first small write in place of a
// change waits in memory for the flush its page writes make. A process that dies in between
// leaves the journal, and the next open (or the next change of a process that shares
// the file) puts the images back and cuts the file to its former size.
//
// Between processes the commit byte (QRDCommitLockOffset) says that a writer lives: it
// is held from the outermost begin to the end, so a journal whose byte is free was left
// by a writer that died.

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/KeptWrites.h"
#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"

namespace qrd {

namespace {

using TFileLock = TQRDWriteLockGuard;

constexpr int32_t ErrJournalRead = 12712;

}  // namespace

std::string TQRDDiskPageManager::JournalFileName() const {
    return common::PageJournalName(FDatabaseFile->OSFileName());
}

void TQRDDiskPageManager::RaiseJournalError(const std::exception& Error) {
    RaiseQRDErrorText(QRDErrJournalFailed, u"Error - journal of database file '%s' failed: %s",
                      {GetDatabaseFileName(), platform::Utf8ToWide(Error.what())});
}

// ---- Begin and end ----

void TQRDDiskPageManager::BeginAtomicChange() {
    FAtomicMutex.lock();
    if (FAtomicDepth.load() > 0) {
        ++FAtomicDepth;
        return;
    }
    try {
        if (!FDatabaseFile->IsOpened() || FReadOnly || FDatabaseFile->AccessMode() != amReadWrite) {
            ++FAtomicDepth;  // nothing is written in place: a change without a journal
            return;
        }
        RefuseAfterRollBack();
        if (!FExclusive) {
            if (!WaitForLockByte(QRDCommitLockOffset))
                RaiseQRDErrorText(QRDErrLockCommit, u"Error locking the commit of database '%s'",
                                  {GetDatabaseFileName()});
            FHoldsCommitByte = true;
            // A writer of another process that died left its journal behind.
            RecoverFromJournal();
        }
        TFileLock lock(FDatabaseFileThreadSync);
        FAtomicStartSize = FDatabaseFile->GetSize();
        FAtomicStartFailures = FDatabaseFile->GrowthFailures();
        FAtomicActive = true;
        ++FAtomicDepth;
    } catch (...) {
        if (FHoldsCommitByte) {
            TFileLock lock(FDatabaseFileThreadSync);
            FDatabaseFile->UnlockByte(QRDCommitLockOffset, 1, true);
            FHoldsCommitByte = false;
        }
        FAtomicMutex.unlock();
        throw;
    }
}

bool TQRDDiskPageManager::EndAtomicChange(bool Durable) {
    if (FAtomicDepth.load() == 0) return false;
    if (FAtomicDepth.load() > 1) {
        --FAtomicDepth;
        FAtomicMutex.unlock();
        return false;
    }
    std::exception_ptr failure;
    bool flushed = false;
    {
        TFileLock lock(FDatabaseFileThreadSync);
        try {
            if (AtomicWriteFailed())
                RollBackFailedChange();
            else
                flushed = FinishJournal(Durable);
        } catch (...) {
            failure = std::current_exception();
        }
        FAtomicActive = false;
        if (FHoldsCommitByte) {
            FDatabaseFile->UnlockByte(QRDCommitLockOffset, 1, true);
            FHoldsCommitByte = false;
        }
        FAtomicDepth.store(0);
    }
    FAtomicMutex.unlock();
    if (failure) std::rethrow_exception(failure);
    RefuseAfterRollBack();
    return flushed;
}

bool TQRDDiskPageManager::FinishJournal(bool Durable) {
    if (!FAtomicActive) return false;
    // What page gains kept back belongs to the change.
    WriteOutBeforeWrite();
    if (!FJournal.IsOpen()) return false;
    try {
        FDatabaseFile->FlushFileBuffers();
    } catch (...) {
        // The journal stays for the next open: the file may hold part of the change.
        FJournal.Abandon();
        throw;
    }
    common::ReportPageJournalStep(common::TPageJournalStep::DatabaseFlushed);
    try {
        // A durable end keeps the invalidated file for the next change (see ReleaseJournal).
        FJournal.Finish(Durable, true);
    } catch (const common::EPageJournal& error) {
        FJournal.Abandon();
        RaiseJournalError(error);
    }
    return true;
}

void TQRDDiskPageManager::ReleaseJournal() noexcept {
    TFileLock lock(FDatabaseFileThreadSync);
    if (!FJournal.Keeps(JournalFileName())) {
        FJournal.Abandon();
        return;
    }
    // Another process's writer removes a journal it finds invalid and makes its own under
    // the commit byte: the name is taken away under that byte only.
    bool held = FHoldsCommitByte || FDatabaseFile->ShareMode() == smExclusive;
    try {
        if (!held) held = FDatabaseFile->LockByte(QRDCommitLockOffset, 1, true);
        if (held) {
            FJournal.Release();
            if (!FHoldsCommitByte && FDatabaseFile->ShareMode() != smExclusive)
                FDatabaseFile->UnlockByte(QRDCommitLockOffset, 1, true);
        }
    } catch (...) {
    }
    FJournal.Abandon();
}

// ---- Images before writes ----

std::pair<int64_t, int64_t> TQRDDiskPageManager::JournalUnitAt(int64_t Position) const {
    if (Position >= FOffsetToFirstPage && FPageSize > 0) {
        const int64_t index = (Position - FOffsetToFirstPage) / FPageSize;
        return {FOffsetToFirstPage + index * FPageSize, FPageSize};
    }
    if (Position >= FOffsetToDBHeader) return {FOffsetToDBHeader, FOffsetToFirstPage - FOffsetToDBHeader};
    return {Position, FOffsetToDBHeader - Position};  // before the header: never written
}

void TQRDDiskPageManager::JournalUnit(int64_t Start, int64_t Size) {
    const int64_t end = std::min(Start + Size, FAtomicStartSize);
    if (end <= Start) return;
    try {
        if (FJournal.IsOpen() && FJournal.Covers(Start, end - Start)) return;
        const int64_t fileSize = FDatabaseFile->GetSize();
        const int64_t readEnd = std::min(end, fileSize);
        std::vector<uint8_t> image(static_cast<size_t>(std::max<int64_t>(readEnd - Start, 0)));
        if (!image.empty()) FDatabaseFile->ReadBuffer(image.data(), readEnd - Start, Start, ErrJournalRead);
        if (!FJournal.IsOpen()) FJournal.Create(JournalFileName(), FAtomicStartSize, FPageSize, true);
        // Bytes between the file's end and the size at the begin (a cut made within the
        // change was journaled before it) read as zeros.
        image.resize(static_cast<size_t>(end - Start), 0);
        FJournal.Append(Start, image.data(), end - Start);
    } catch (const common::EPageJournal& error) {
        RaiseJournalError(error);
    }
}

void TQRDDiskPageManager::FlushJournal() {
    if (!FJournal.IsOpen() || !FJournal.NeedsFlush()) return;
    try {
        FJournal.Flush();
    } catch (const common::EPageJournal& error) {
        RaiseJournalError(error);
    }
}

void TQRDDiskPageManager::JournalRange(int64_t Position, int64_t Count) {
    if (!FAtomicActive || Count <= 0) return;
    const int64_t end = std::min(Position + Count, FAtomicStartSize);
    for (int64_t position = Position; position < end;) {
        const auto [start, size] = JournalUnitAt(position);
        if (size <= 0) break;
        JournalUnit(start, size);
        position = start + size;
    }
}

void TQRDDiskPageManager::JournalBeforeWrite(int64_t Position, int64_t Count) {
    JournalRange(Position, Count);
    FlushJournal();
}

bool TQRDDiskPageManager::KeepBackForJournal(const void* Bytes, int32_t Count, int64_t Position, int32_t Code) {
    if (!FAtomicActive || Count <= 0 || Position >= FAtomicStartSize) return false;
    JournalRange(Position, Count);
    // A journal already on the disk lets the write go now. Otherwise the write waits for
    // the flush that the change's next writes make anyway (a commit marks its tables
    // before it writes their pages), so that one flush of the journal serves both; any
    // read of its bytes, other write or the end of the change writes it out first.
    if (!FJournal.IsOpen() || !FJournal.NeedsFlush()) return false;
    return common::KeepWrite(FDeferredWrites, Bytes, Count, Position, Code);
}

void TQRDDiskPageManager::JournalBeforeResize(int64_t NewSize) {
    if (!FAtomicActive || NewSize >= FAtomicStartSize) return;
    JournalBeforeWrite(NewSize, FAtomicStartSize - NewSize);
}

void TQRDDiskPageManager::NoteWrittenInPlace() {
    if (FAtomicActive) common::ReportPageJournalStep(common::TPageJournalStep::PageWritten);
}

bool TQRDDiskPageManager::HoldsLocks(TQRDPage* aPage) const {
    if (aPage->StateType() == dbstTableLockFile) return true;
    if (aPage->PageBuffer() == nullptr) return false;
    const uint16_t pageType = aPage->PageHeader().PageType();
    return pageType == QRDPageTypeActiveSessions || pageType == QRDPageTypeTableLock;
}

void TQRDDiskPageManager::PrepareAtomicWrite(const int32_t* PageNos, int32_t Count) {
    TFileLock lock(FDatabaseFileThreadSync);
    if (!FAtomicActive) return;
    for (int32_t i = 0; i < Count; ++i) {
        if (PageNos[i] < 0) continue;
        const int64_t position = GetPageOffset(PageNos[i]);
        if (position >= FAtomicStartSize) break;  // ascending: the rest are new too
        JournalUnit(position, FPageSize);
    }
    FlushJournal();
}

// ---- Recovery ----

void TQRDDiskPageManager::RecoverFromJournal() {
    const std::string journal = JournalFileName();
    // The invalidated file this open keeps between its changes.
    if (FJournal.Keeps(journal)) return;
    if (!common::PageJournalExists(journal)) return;
    // A live writer holds the commit byte while its journal exists (an exclusive open
    // has none but its own, and that is us).
    const bool heldBefore = FHoldsCommitByte || FDatabaseFile->ShareMode() == smExclusive;
    if (!heldBefore) {
        TFileLock lock(FDatabaseFileThreadSync);
        if (!FDatabaseFile->LockByte(QRDCommitLockOffset, 1, true)) return;
    }
    const bool mayWrite = !FReadOnly && FDatabaseFile->AccessMode() == amReadWrite;
    try {
        common::TPageJournalReader reader;
        common::TPageJournalState state = common::TPageJournalState::Missing;
        try {
            state = reader.Open(journal);
        } catch (const common::EPageJournal& error) {
            RaiseJournalError(error);
        }
        if (state == common::TPageJournalState::Valid) {
            if (!mayWrite)
                RaiseQRDErrorText(QRDErrJournalNeedsRecovery,
                                  u"Error - database file '%s' holds a change that was never finished; open it "
                                  u"exclusively for writing to roll the change back from its journal",
                                  {GetDatabaseFileName()});
            RollBackJournal(reader);
        }
        const bool finished = reader.Finished();
        reader.Close();
        if (state != common::TPageJournalState::Missing && mayWrite) {
            try {
                common::RemovePageJournal(journal);
            } catch (const common::EPageJournal& error) {
                RaiseJournalError(error);
            }
            // An invalidated one is another open's, kept between its changes: no repair.
            if (state == common::TPageJournalState::Invalid && !finished) LogRepair("torn journal removed");
        }
    } catch (...) {
        if (!heldBefore) {
            TFileLock lock(FDatabaseFileThreadSync);
            FDatabaseFile->UnlockByte(QRDCommitLockOffset, 1, true);
        }
        throw;
    }
    if (!heldBefore) {
        TFileLock lock(FDatabaseFileThreadSync);
        FDatabaseFile->UnlockByte(QRDCommitLockOffset, 1, true);
    }
}

void TQRDDiskPageManager::RollBackJournal(common::TPageJournalReader& Reader) {
    TFileLock lock(FDatabaseFileThreadSync);
    DropDeferredWrites();
    common::TPageJournalTarget target;
    target.Write = [this](int64_t Offset, const void* Bytes, int64_t Size) {
        FDatabaseFile->WriteBuffer(Bytes, Size, Offset, QRDErrJournalFailed);
    };
    target.SetSize = [this](int64_t Size) { FDatabaseFile->SetSize(Size); };
    target.Flush = [this] { FDatabaseFile->FlushFileBuffers(); };
    uint32_t pages = 0;
    try {
        pages = common::RollBackPageJournal(Reader, target);
    } catch (const common::EPageJournal& error) {
        RaiseJournalError(error);
    }
    LogRepair("unfinished change rolled back from the journal (" + std::to_string(pages) + " images)");
}

}  // namespace qrd
