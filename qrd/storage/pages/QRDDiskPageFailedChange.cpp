// Atomic changes whose file could not grow. A write or a growth of the file that fails part
// way through a change because the file cannot grow (no space left, the file size limit, a
// disk quota) leaves the file holding part of the change; the in-memory mending of the layers above cannot
// put back what reached the file. So the end of such a change puts the file back from the
// change's own journal, as an open after a crash would, and the open then refuses to
// write: its caches may hold pages that the file no longer has, and only a new open reads
// the file afresh (its reads meanwhile may still see the change).

#include <string>

#include "common/PageJournal.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"

namespace qrd {

bool TQRDDiskPageManager::AtomicWriteFailed() const {
    return FAtomicActive && FDatabaseFile->GrowthFailures() != FAtomicStartFailures;
}

void TQRDDiskPageManager::RollBackFailedChange() noexcept {
    FChangeRolledBack = true;
    DropDeferredWrites();
    try {
        const std::string journal = JournalFileName();
        if (FJournal.IsOpen()) {
            // Every record reached the journal's file before its page was overwritten.
            FJournal.Abandon();
            common::TPageJournalReader reader;
            if (reader.Open(journal) == common::TPageJournalState::Valid) RollBackJournal(reader);
            reader.Close();
        }
        // Pages appended past the former end go (the rollback cuts the file as well).
        if (FDatabaseFile->GetSize() != FAtomicStartSize) FDatabaseFile->SetSize(FAtomicStartSize);
        FDatabaseFile->FlushFileBuffers();
        if (common::PageJournalExists(journal)) common::RemovePageJournal(journal);
        LogRepair("a change whose write failed rolled back");
    } catch (...) {
        // The journal stays for the next open, which rolls the change back.
    }
}

void TQRDDiskPageManager::RefuseAfterRollBack() {
    if (!FChangeRolledBack) return;
    RaiseQRDErrorText(QRDErrChangeRolledBack,
                      u"Error - a write to database file '%s' failed and its change was rolled back from the "
                      u"journal; close the database and open it again to write to it",
                      {GetDatabaseFileName()});
}

}  // namespace qrd
