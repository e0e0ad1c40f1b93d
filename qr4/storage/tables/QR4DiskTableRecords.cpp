// The disk table's record operations: the base work surrounded by table and record
// locks, a fresh or frozen view of the page maps, the most-updated file around
// autoincrement values and index roots, and the changes applied at once outside
// transactions.

#include <algorithm>
#include <cstring>

#include "qr4/core/base/QR4BlobBlocks.h"
#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4LocalBLOBStream.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/core/base/QR4Transaction.h"
#include "qr4/crypto/streams/QR4BlobStream.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "qr4/storage/tables/QR4DiskTableData.h"
#include "qr4/storage/tables/QR4DiskTableParts.h"

namespace qr4 {

namespace {
// Raised when a stored BLOB's blocks do not give the size its item header states.
constexpr const char* MsgBlobSize =
    "Error reading BLOB data - invalid size. UncompressedSize = %d, BlocksSize = %d, NumBlocks = %d, "
    "TableName = '%s', FieldName = '%s'";
// Raised when a table's page maps count no record while one of its indexes holds keys.
constexpr const char* MsgEmptyMaps =
    "Error - the page map of table '%s' counts no records while index '%s' holds %d keys";
// A B-tree node's entry count (a Word after its flags, neighbours and sizes).
constexpr int32_t BTreeEntryCountOffset = 14;
}  // namespace

// ---- Helpers -----------------------------------------------------------------------------------

void TQR4DiskTableData::PrepareView(int32_t SessionID, bool Fresh) {
    // Inside a transaction the view is the session's own snapshot. An exclusive table has no
    // restore to make, as its maps in memory are already the current ones. Fresh only matters
    // outside a transaction.
    if (FTransactionCount > 0) {
        if (!FExclusive) RestorePFSMapState(SessionID);
    } else if (Fresh && !FExclusive) {
        // MostUpdated is false, so only the page maps are brought up to date. The most-updated
        // file and the check of empty maps against the indexes are left to callers that ask
        // RefreshView for both.
        RefreshView(SessionID, LPageManager->CurrentState(), false);
    }
}

// Reads again only what changed since its mark was set. State must be taken before the call: each
// mark gets that value and not a newer one, so a change that lands during the reads makes the next
// call read again.
void TQR4DiskTableData::RefreshView(int32_t SessionID, uint32_t State, bool MostUpdated) {
    // A mark of the very state asks nothing more: no counter moved between equal states.
    const auto current = [&](const TViewMark& Mark) {
        return Mark.Known && (Mark.State == State || !LPageManager->IsStateChanged(Mark.State, State, dbstData));
    };
    bool read = false;
    if (!current(FMapsMark)) {
        ReadTablePFSMapFile(SessionID);
        // Assigning the whole mark also puts its count fields back to their defaults, so
        // TakeRecordCount counts again instead of trusting a number that belonged to the earlier
        // maps.
        FMapsMark = {State, true};
        read = true;
    }
    if (MostUpdated && !current(FMostUpdatedMark)) {
        ReadMostUpdatedFile(SessionID);
        FMostUpdatedMark = {State, true};
        read = true;
    }
    // The check compares the maps with the index roots, so it runs only when both were asked for
    // and at least one was read anew. An unchanged view costs no page reads here.
    if (read && MostUpdated) CheckEmptyMapsAgainstIndexes(SessionID);
}

// Detects maps that claim an empty table while an index still holds keys. A count other than zero
// ends it at once, so the root pages are read for tables that look empty and for no others.
void TQR4DiskTableData::CheckEmptyMapsAgainstIndexes(int32_t SessionID) {
    if (FRecordManager == nullptr || FIndexManager == nullptr || DiskRecordManager()->GetRecordCount() != 0) return;
    const TQR4IndexDefs& defs = FIndexManager->IndexDefs();
    const int32_t total = LPageManager->DBHeader().TotalPageCount;
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const auto* def = static_cast<const TQR4IndexDef*>(defs.GetItem(i));
        // A root number outside the range is skipped, not reported: with 10 pages in the file,
        // only roots 3 to 9 are looked at.
        if (def->RootPageNo < 3 || def->RootPageNo >= total) continue;
        TQR4HeldPage page(LPageManager, LPageManager->GetPage(SessionID, def->RootPageNo, FOwner.IsSynchronizationRequired()));
        const uint8_t* node = page->PageBuffer();
        // The count is stored low byte first: bytes 5 and 1 give 5 + 256 = 261 keys.
        const int32_t keys = node[BTreeEntryCountOffset] | node[BTreeEntryCountOffset + 1] << 8;
        // Only a page that is a root (its flags as a root writes them) is taken as one.
        const bool root = node[0] == 1 && node[1] <= 1;
        // The page goes back before a possible raise. Keys and root are copies by now, and node
        // must not be used after this.
        page.Put();
        if (root && keys > 0)
            RaiseQR4ErrorText(10508, MsgEmptyMaps, {TableName(), def->Name(), keys});
    }
}

// Counterpart of a TakeWriteLock that returned false. In a transaction that method returns true
// without taking the RW lock, so there is none to give back here.
void TQR4DiskTableData::ReleaseWriteLock(TQR4Cursor* Cursor, int32_t UnlockCode) {
    const int32_t S = SessionOfCursor(Cursor);
    if (!TryToUnlockTableRW(S)) RaiseTableLock(UnlockCode, "RW", S, true);
}

// Writes the change out at once when the cursor's session has no transaction; in a transaction it
// leaves the pages alone.
void TQR4DiskTableData::ApplyOutsideTransaction(TQR4Cursor* Cursor) {
    if (InTransaction(Cursor)) return;
    try {
        LPageManager->ApplyChanges(SessionOfCursor(Cursor));
    } catch (...) {
        // Tells CancelFailedChange that the error came from the apply itself, when the file may
        // already hold part of the change. Errors before this point leave the flag as StartChange
        // cleared it.
        FApplyFailed = true;
        throw;
    }
}

// Takes a failed change back: drops its pages, rereads the maps and, after a failed apply, mends
// the file. It runs while another error is being handled, so a failing step is swallowed and the
// next one still runs.
void TQR4DiskTableData::CancelFailedChange(int32_t SessionID, bool MostUpdated) noexcept {
    const auto quietly = [](auto&& step) {
        try {
            step();
        } catch (...) {
        }
    };
    // The caller's guard of the table ended with its error: the pages this change noted
    // and the maps are read and mended under the table's lock again.
    TDiskWriteGuard write(*this);
    // Read and cleared together, so the flag speaks for this one change only.
    const bool applyFailed = FApplyFailed;
    FApplyFailed = false;
    std::vector<int32_t> unreleased;
    std::vector<int32_t> changed;
    // Both lists describe the failed change and must be taken before the cancel and the reset
    // below. If taking them fails, the steps go on with whatever was gathered, possibly nothing.
    quietly([&] {
        unreleased = LPageManager->TakeUnreleasedPages(SessionID);
        if (FRecordManager != nullptr) changed = DiskRecordManager()->TablePageMapsManager().ChangedPages();
    });
    // The order counts: pending pages are cancelled first, then the file objects are reset, and
    // only then are the maps read, so that they come from the file and not from the failed change.
    quietly([&] { LPageManager->CancelChanges(SessionID); });
    quietly([&] { ResetFileObjects(); });
    if (FRecordManager == nullptr) return;
    quietly([&] { ReadTablePFSMapFile(SessionID); });
    // Needs the maps just reread, since it compares them with the pages that reached the file.
    if (applyFailed) quietly([&] { SettleFailedApply(SessionID, unreleased, changed); });
    if (MostUpdated) quietly([&] { ReadMostUpdatedFile(SessionID); });
    if (FExclusive) FCachedRecordCount = DiskRecordManager()->GetRecordCount();
    DiskRecordManager()->ForgetWrittenBLOBFields();
}

// Repairs maps and pages in memory first, then writes all corrections in one further apply. An
// error leaves through the caller's quiet step, so it never replaces the error of the change
// itself.
void TQR4DiskTableData::SettleFailedApply(int32_t SessionID, const std::vector<int32_t>& Unreleased,
                                          const std::vector<int32_t>& Changed) {
    // Format 4 has no journal: the file may hold part of the apply. What it holds is made
    // whole, so that no record is counted that the pages do not show, no item page offers
    // room that its bytes lack, no page the maps list lacks the bytes of its kind, the items
    // of a row that is gone are freed, and no page that the table gave up or took stays in
    // use by nobody.
    TQR4TablePageMapsManager& maps = DiskRecordManager()->TablePageMapsManager();
    // A page is released only if it is in both lists and the reread maps do not list it. With
    // Unreleased {5, 8, 9}, Changed {5, 9} and maps that list 9, only page 5 goes: 8 was not a
    // changed page and 9 is in use.
    std::vector<int32_t> release;
    for (const int32_t pageNo : Unreleased)
        if (std::find(Changed.begin(), Changed.end(), pageNo) != Changed.end() && !maps.ListsPage(SessionID, pageNo))
            release.push_back(pageNo);
    bool matched = DiskRecordManager()->MatchMapValuesToPages(SessionID, Changed);
    // The call stands left of the || on purpose: it must run even when matched is already true,
    // and the other order would skip it.
    matched = DiskRecordManager()->FreeItemsOfGoneRows(SessionID) || matched;
    // Counted last, after the map values were matched to the pages and the items of gone rows were
    // freed.
    const bool recounted = maps.RecountRecords(SessionID);
    // With no correction and no page to release, nothing is written.
    if (!matched && !recounted && release.empty()) return;
    try {
        // The map file is written only if the maps changed; releasing pages alone does not need
        // it.
        if (matched || recounted) WriteTablePFSMapFile(SessionID);
        for (const int32_t pageNo : release) LPageManager->RemovePage(SessionID, pageNo);
        // Called on the page manager directly and not through ApplyOutsideTransaction, so a
        // failure here does not set FApplyFailed again.
        LPageManager->ApplyChanges(SessionID);
    } catch (...) {
        // The second apply failed too: its pages are dropped and the maps reread, so that memory
        // does not keep corrections that were never written in full. The list returned here is not
        // needed.
        LPageManager->TakeUnreleasedPages(SessionID);
        try {
            LPageManager->CancelChanges(SessionID);
            ResetFileObjects();
            ReadTablePFSMapFile(SessionID);
        } catch (...) {
        }
        // The inner handler has ended, so this passes on the error of the apply and not one from
        // the cleanup.
        throw;
    }
    if (FExclusive) FCachedRecordCount = DiskRecordManager()->GetRecordCount();
}

// Gives the number of low bits that hold an item number in a bitmap record number. It is the bit
// length of the rows per page: 100 rows give 7 bits, 128 give 8, and large rows, one to a page,
// give 1.
int32_t TQR4DiskTableData::BitmapShift() const {
    const TQR4DiskRecordManager* records = DiskRecordManager();
    // Only the low 16 bits count, so the shift is at most 16, the width of PageItemNo.
    const uint32_t perPage = records->LargeRows() ? 1u : static_cast<uint32_t>(records->RecordsPerPage()) & 0xFFFFu;
    int32_t shift = 0;
    for (uint32_t v = perPage; v != 0; v >>= 1) ++shift;
    return shift;
}

// ---- Numbers and ids ---------------------------------------------------------------------------

int64_t TQR4DiskTableData::GetBitmapRecNoByRecordID(const TQR4RecordID& RecordID) {
    const int32_t b = BitmapShift();
    const uint64_t mask = (uint64_t{1} << b) - 1;
    // Page number above, item number below. With a shift of 7, page 12 and item 5 give 12 * 128 +
    // 5 = 1541. The shift is done unsigned, after the page number is widened to 64 bits.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<int64_t>(RecordID.PageNo)) << b) |
                                (RecordID.PageItemNo & mask));
}

// Reverses GetBitmapRecNoByRecordID: with a shift of 7, 1541 gives page 1541 >> 7 = 12 and item
// 1541 & 127 = 5. Both directions must use the same shift, so a number is only good for a table
// with the same rows per page.
TQR4RecordID TQR4DiskTableData::GetRecordIDByBitmapRecNo(int64_t RecordNo) {
    const int32_t b = BitmapShift();
    const uint64_t mask = (uint64_t{1} << b) - 1;
    TQR4RecordID id;
    id.PageNo = static_cast<int32_t>(static_cast<uint64_t>(RecordNo) >> b);
    id.PageItemNo = static_cast<uint16_t>(static_cast<uint64_t>(RecordNo) & mask);
    return id;
}

// Orders by page, then by item within the page: page 3 item 9 comes before page 4 item 1.
int32_t TQR4DiskTableData::CompareRecordID(const TQR4RecordID& RecordID1, const TQR4RecordID& RecordID2) {
    if (RecordID1.PageNo == RecordID2.PageNo && RecordID1.PageItemNo == RecordID2.PageItemNo) return 0;
    if (RecordID1.PageNo > RecordID2.PageNo ||
        (RecordID1.PageNo == RecordID2.PageNo && RecordID1.PageItemNo > RecordID2.PageItemNo))
        return 1;
    return -1;
}

int64_t TQR4DiskTableData::InternalGetRecordCount() { return RecordCountOfView(); }

void TQR4DiskTableData::InternalSetRecNo(TQR4Cursor* Cursor, int64_t RecNo) {
    if (FRecordManager == nullptr) RaiseQR4Error(10566, MsgNilPointer);
    const TQR4RecordID id = DiskRecordManager()->GetRecordIDByRecNo(RecNo, SessionOfCursor(Cursor));
    // A page number of -1 means no such record. The raise comes before the assignment, so the
    // cursor keeps its position.
    if (id.PageNo == -1) RaiseQR4Error(10580, MsgCannotSetRecNo, {RecNo, FTableName});
    Cursor->CurrentRecordID = id;
}

int64_t TQR4DiskTableData::InternalGetRecNo(TQR4Cursor* Cursor) {
    if (FRecordManager == nullptr) RaiseQR4Error(10567, MsgNilPointer);
    return DiskRecordManager()->GetRecNoByRecordID(Cursor->CurrentRecordID, SessionOfCursor(Cursor));
}

// ---- Reading -----------------------------------------------------------------------------------

TQR4GetRecordResult TQR4DiskTableData::GetRecordBuffer(TQR4Cursor* Cursor, TQR4GetRecordMode GetRecordMode) {
    const int32_t S = SessionOfCursor(Cursor);
    // Decided once and kept, so that the unlock below matches the lock even if the table's state
    // changes in between.
    const bool needLock = !Frozen();
    // Outside transactions the first read lock also refreshes maps, most-updated file and record
    // count, which is why no PrepareView follows.
    if (needLock) LockTableForRead(S);
    TQR4GetRecordResult result = grrError;
    try {
        TDiskWriteGuard write(*this);
        // In a shared transaction the maps may hold another session's state, so this session's
        // snapshot has to be put back before navigating.
        if (FTransactionCount > 0 && !FExclusive) {
            if (FNumLocksForRead == 0 && !Cursor->FRepair)
                RestoreSnapshotForRead(S);
            else
                RestorePFSMapState(S);
        }
        // The cursor's repair mode is lent to the table for this one read. It is cleared on
        // success and on error, or the next cursor's read would run in repair mode too.
        FRepair = Cursor->FRepair;
        try {
            // The base's read, its unrestricted branch taken here with the table's own
            // record count (no class derives from the disk table).
            if (Cursor->IsViewRestricted())
                result = TQR4TableData::GetRecordBuffer(Cursor, GetRecordMode);
            else if (RecordCountOfView() == 0)
                result = grrEOF;
            else
                result = NavigateRecord(Cursor, GetRecordMode);
        } catch (...) {
            FRepair = false;
            throw;
        }
        FRepair = false;
    } catch (...) {
        // An unlock error is swallowed here so that the caller sees the error of the read.
        if (needLock) {
            try {
                UnlockTableForRead(S);
            } catch (...) {
            }
        }
        throw;
    }
    // The write section has already ended with the try block, so the locks are left in the reverse
    // of the order they were taken. On this path a failed unlock does raise.
    if (needLock) UnlockTableForRead(S);
    return result;
}

bool TQR4DiskTableData::FindRecord(TQR4Cursor* Cursor, TQR4ScanConditionSource* SearchExpression,
                                   TQR4ScanSearchCondition* KeyCondition, bool Restart, bool GoForward,
                                   TQR4RecordID* ResultRecordID, TQR4RecordBitmap* RecordBitmap, bool InternalCall,
                                   bool StopAtFirstFoundRecord) {
    // An internal call goes straight to the base: its caller must already hold the lock and have
    // the right view in the maps.
    if (InternalCall)
        return TQR4TableData::FindRecord(Cursor, SearchExpression, KeyCondition, Restart, GoForward, ResultRecordID,
                                         RecordBitmap, true, StopAtFirstFoundRecord);
    const int32_t S = SessionOfCursor(Cursor);
    const bool needLock = !Frozen();
    if (needLock) LockTableForRead(S);
    bool found = false;
    try {
        TDiskWriteGuard write(*this);
        if (FTransactionCount > 0 && !FExclusive) RestorePFSMapState(S);
        found = TQR4TableData::FindRecord(Cursor, SearchExpression, KeyCondition, Restart, GoForward, ResultRecordID,
                                          RecordBitmap, true, StopAtFirstFoundRecord);
    } catch (...) {
        if (needLock) {
            try {
                UnlockTableForRead(S);
            } catch (...) {
            }
        }
        throw;
    }
    if (needLock) UnlockTableForRead(S);
    return found;
}

// Runs body in the table's write section and hands its result on by value. The section is left
// before the caller gives up its S lock.
template <class Body>
auto TQR4DiskTableData::UnderWriteLock(Body&& body) {
    TDiskWriteGuard write(*this);
    return body();
}

// Takes the plain S lock and not LockTableForRead, so it is not counted in FNumLocksForRead and
// PrepareView has to refresh the maps.
bool TQR4DiskTableData::IsRecordExists(TQR4Cursor* Cursor) {
    const int32_t S = SessionOfCursor(Cursor);
    const bool frozen = Frozen();
    if (!frozen && !TryToLockTableS(S)) RaiseTableLock(11281, "S", S, false);
    bool exists = false;
    try {
        exists = UnderWriteLock([&] {
            PrepareView(S, !frozen);
            return TQR4TableData::IsRecordExists(Cursor);
        });
    } catch (...) {
        if (!frozen) TryToUnlockTableS(S);
        throw;
    }
    if (!frozen && !TryToUnlockTableS(S)) RaiseTableLock(11282, "S", S, true);
    return exists;
}

int64_t TQR4DiskTableData::GetRecordCount(TQR4Cursor* Cursor, bool InternalCall) {
    if (InternalCall) return TQR4TableData::GetRecordCount(Cursor, false);
    const int32_t S = SessionOfCursor(Cursor);
    const bool frozen = Frozen();
    if (!frozen && !TryToLockTableS(S)) RaiseTableLock(10589, "S", S, false);
    int64_t count = 0;
    try {
        count = UnderWriteLock([&] {
            PrepareView(S, !frozen);
            return TQR4TableData::GetRecordCount(Cursor, false);
        });
    } catch (...) {
        if (!frozen) TryToUnlockTableS(S);
        throw;
    }
    if (!frozen && !TryToUnlockTableS(S)) RaiseTableLock(10590, "S", S, true);
    return count;
}

void TQR4DiskTableData::CheckConstraints(TQR4Cursor* Cursor, int32_t SessionID, uint8_t* NewRecordBuffer,
                                         uint8_t* OldRecordBuffer, bool ToInsert,
                                         const TQR4RecordID& CurrentRecordID, bool SkipFKCheck) {
    // Without constraints neither lock nor maps are touched.
    if (FConstraintManager == nullptr || FConstraintManager->Empty()) return;
    if (!TryToLockTableS(SessionID)) RaiseTableLock(10832, "S", SessionID, false);
    try {
        UnderWriteLock([&] {
            // Reads the map file without asking the marks. In a transaction or an exclusive table
            // the maps in memory are used as they stand.
            if (!FExclusive && FTransactionCount <= 0) ReadTablePFSMapFile(SessionID);
            TQR4TableData::CheckConstraints(Cursor, SessionID, NewRecordBuffer, OldRecordBuffer, ToInsert,
                                            CurrentRecordID, SkipFKCheck);
        });
    } catch (...) {
        TryToUnlockTableS(SessionID);
        throw;
    }
    if (!TryToUnlockTableS(SessionID)) RaiseTableLock(10833, "S", SessionID, true);
}

void TQR4DiskTableData::SetRecNo(TQR4Cursor* Cursor, int64_t RecNo) {
    const int32_t S = SessionOfCursor(Cursor);
    const bool restricted = Cursor->IsViewRestricted();
    // A restricted view is left to the base without an S lock or a prepared view. Otherwise the
    // lock is needed only when the table is shared and outside a transaction.
    const bool lockS = !restricted && !FExclusive && FTransactionCount <= 0;
    if (lockS && !TryToLockTableS(S)) RaiseTableLock(10591, "S", S, false);
    try {
        if (restricted) {
            TQR4TableData::SetRecNo(Cursor, RecNo);
        } else {
            UnderWriteLock([&] {
                PrepareView(S, true);
                TQR4TableData::SetRecNo(Cursor, RecNo);
            });
        }
    } catch (...) {
        if (lockS) TryToUnlockTableS(S);
        throw;
    }
    if (lockS && !TryToUnlockTableS(S)) RaiseTableLock(10592, "S", S, true);
}

int64_t TQR4DiskTableData::GetRecNo(TQR4Cursor* Cursor) {
    const int32_t S = SessionOfCursor(Cursor);
    const bool restricted = Cursor->IsViewRestricted();
    const bool lockS = !restricted && !FExclusive && FTransactionCount <= 0;
    if (lockS && !TryToLockTableS(S)) RaiseTableLock(10593, "S", S, false);
    int64_t recNo = -1;
    try {
        if (restricted) {
            recNo = TQR4TableData::GetRecNo(Cursor);
        } else {
            recNo = UnderWriteLock([&] {
                PrepareView(S, true);
                return TQR4TableData::GetRecNo(Cursor);
            });
        }
    } catch (...) {
        if (lockS) TryToUnlockTableS(S);
        throw;
    }
    if (lockS && !TryToUnlockTableS(S)) RaiseTableLock(10594, "S", S, true);
    return recNo;
}

// ---- BLOB values -------------------------------------------------------------------------------

std::unique_ptr<TQR4Stream> TQR4DiskTableData::InternalCreateBlobStream(TQR4Cursor* Cursor, bool ToInsert,
                                                                        int32_t FieldNo, TQR4BLOBOpenMode OpenMode) {
    const uint8_t* record = Cursor->FCurrentRecordBuffer;
    const TQR4FieldDef* field = FFieldManager->FieldDefs().GetItem(FieldNo);
    // The base serves writing, a missing record, a null value and a value already changed in
    // memory. Only an unchanged stored value goes on to be read from its pages.
    if (OpenMode == bomWrite || record == nullptr || GetBufferBit(FieldNo, record) || IsBLOBModified(record, field))
        return TQR4TableData::InternalCreateBlobStream(Cursor, ToInsert, FieldNo, OpenMode);
    if (field->BLOBBlockSize == 0) RaiseQR4Error(10628, MsgBlockSizeZero);
    auto bytes = std::make_unique<TQR4TemporaryStream>();
    const int32_t S = SessionOfCursor(Cursor);
    if (!TryToLockTableS(S)) RaiseTableLock(10629, "S", S, false);
    std::unique_ptr<TQR4Stream> result;
    // A large item is gathered here and written to the stream as before; a small one goes
    // from its page to the stream, while the page is held.
    std::vector<uint8_t> buffer;
    try {
        TQR4DataItemHeader header;
        int64_t size = 0;
        bool gathered = false;
        {
            // The guard is declared before the page, so on an error too the page is given back
            // while the write section is still held.
            TDiskWriteGuard write(*this);
            TQR4HeldPage page(LPageManager, nullptr);
            const uint8_t* stored = DiskRecordManager()->ReadDataItemInPlace(
                S, TQR4RecordID::ReadFrom(record + field->MemoryOffset), size, buffer, header, page);
            // The returned pointer tells where the bytes are: in buffer for a gathered item,
            // otherwise inside the held page. The latter must be copied before page.Put().
            gathered = stored == buffer.data();
            if (!gathered && size > 0) bytes->Write(stored, size);
            page.Put();
        }
        // Each case has its own test for emptiness, since size alone does not describe a gathered
        // item.
        if (gathered ? buffer.empty() : size <= 0) RaiseQR4Error(10631, MsgNilPointer);
        TQR4BLOBDescriptor descriptor;
        descriptor.BlockSize = field->BLOBBlockSize;
        descriptor.NumBlocks = header.NumBlocks;
        descriptor.UncompressedSize = header.UncompressedSize;
        descriptor.StartPosition = 0;
        descriptor.CompressionAlgorithm = field->BLOBCompressionAlgorithm;
        descriptor.CompressionMode = field->BLOBCompressionMode;
        if (gathered) bytes->Write(buffer.data(), static_cast<int64_t>(buffer.size()));
        bytes->Seek(0, platform::soBeginning);
        // Refers to *bytes without owning it. Moving both pointers into the result leaves the
        // streams where they are, so the reference stays good.
        auto compressed = std::make_unique<TQR4CompressedBLOBStream>(*bytes, descriptor, false, false);
        // The blocks the item's count names must give the size its header states: a
        // changed count would otherwise read as a shorter value.
        const int64_t blocksSize =
            descriptor.CompressionAlgorithm != 0 ? compressed->Size() : (gathered ? int64_t(buffer.size()) : size);
        // With a header that states 1000 bytes and blocks that give 600, this raises. Without
        // compression the stored byte count itself is compared.
        if (blocksSize != header.UncompressedSize)
            RaiseQR4ErrorText(10632, MsgBlobSize,
                              {header.UncompressedSize, blocksSize, header.NumBlocks, TableName(), field->Name()});
        result = std::make_unique<TQR4LocalBLOBStream>(std::move(compressed), std::move(bytes), Cursor, OpenMode,
                                                       FieldNo);
    } catch (...) {
        if (EncryptionInUse && !buffer.empty()) std::memset(buffer.data(), 0, buffer.size());
        TryToUnlockTableS(S);
        throw;
    }
    // With encryption in use the gathered bytes are overwritten before the vector gives its memory
    // back; the error path does the same.
    if (EncryptionInUse && !buffer.empty()) std::memset(buffer.data(), 0, buffer.size());
    // The lock can go now because the returned stream reads from its own copy of the bytes, not
    // from the table's pages.
    if (!TryToUnlockTableS(S)) RaiseTableLock(10630, "S", S, true);
    return result;
}

void TQR4DiskTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
    if (!FBLOBFieldsPresent || GetBufferBit(FieldNo, RecordBuffer)) return;
    const TQR4FieldDef* field = FFieldManager->FieldDefs().GetItem(FieldNo);
    // A changed value lives in a memory block named by the slot's handle, and that block is
    // removed here. An unchanged one only gets its null bit; its stored item is not freed by this
    // method.
    if (IsBLOBModified(RecordBuffer, field)) {
        uint8_t* slot = RecordBuffer + field->MemoryOffset;
        const uint32_t handle = ReadBlobSlotHandle(slot);
        if (TQR4BlobBlocks::Find(handle) == nullptr) RaiseQR4Error(10118, MsgNilPointer);
        TQR4BlobBlocks::Remove(handle);
        // Zeroed so that the slot no longer names a block that is gone.
        WriteBlobSlotHandle(slot, 0);
    }
    SetBufferBit(true, FieldNo, RecordBuffer);
}

}  // namespace qr4
