// The B-tree index: page access, building, opening and dropping, and the changes
// that records make to their keys.

#include <cstring>

#include "qr4/core/base/QR4Creators.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "qr4/storage/pages/QR4MemoryPageManager.h"
#include "qr4/storage/pages/QR4TemporaryPageManager.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"
#include "qr4/storage/tables/QR4BTreeIndexKey.h"
#include "qr4/storage/tables/QR4IndexKeyLimit.h"

namespace qr4 {

namespace {

constexpr int32_t MsgIntegrity = 64290;      // "Index integrity violated. PageNo=%d EntryNo=%d"
constexpr int32_t MsgCircularLinks = 64291;  // "Index integrity violated. Circular links. PageNo=%d EntryNo=%d"
constexpr int32_t MsgEntryNotFound = 64318;  // "Index error: cannot delete entry. Entry not found"
constexpr int32_t MsgPrimaryKeyDuplicate = 64267;  // "Primary Key constraint '%s' violated. Duplicate found."
constexpr int32_t MsgUniqueDuplicate = 64268;      // "Constraint unique '%s' violated. Duplicate found."

}  // namespace

// The callback looks up TableData() at each call instead of once here, so it follows the table
// present at that moment. With no table it answers true, which asks for synchronization.
TQR4BTreeIndex::TQR4BTreeIndex(TQR4BaseIndexManager* aIndexManager)
    : TQR4Index(aIndexManager), FLeafSync([this](uint32_t PageState) {
          TQR4TableData* table = TableData();
          return table == nullptr || table->IsSynchronizationRequired(PageState);
      }) {}

TQR4BTreeIndex::~TQR4BTreeIndex() = default;

// A cursor without a session gets -2, which stays distinct from the -1 that DropIndex passes when
// it clears the key path cache.
int32_t TQR4BTreeIndex::SessionOf(TQR4Cursor* Cursor) {
    return Cursor->FSession != nullptr ? Cursor->FSession->SessionID() : -2;
}

// ---- Page access ----

TQR4BTreePage TQR4BTreeIndex::AllocatePage(int32_t SessionID, int32_t CompareCount) {
    // The start of the change is noted before the store is touched; the page itself can be noted
    // only after AddPage has given it a number.
    NoteChangeStart();
    TQR4Page* page = PageManager()->AddPage(SessionID);
    NotePageChange(page->PageNo());
    return TQR4BTreePage(*this, page, true, CompareCount);
}

TQR4BTreePage TQR4BTreeIndex::GetPage(int32_t SessionID, int32_t PageNo, int32_t CompareCount, TQR4NodeCheck Check) {
    // The number is checked before the store is asked, so a damaged link ends in an integrity
    // error instead of a request for a page that is not there.
    CheckPageNo(PageNo);
    TQR4TableData* table = TableData();
    TQR4Page* page = PageManager()->GetPage(SessionID, PageNo, [table](uint32_t PageState) {
        return table == nullptr || table->IsSynchronizationRequired(PageState);
    });
    return TQR4BTreePage(*this, page, true, CompareCount, &Check);
}

// The key of entry EntryNo bounds its child from below and the key of the next entry bounds it
// from above. With 3 entries, child 0 has only key 1 as upper bound, child 1 lies between keys 1
// and 2, and child 2 has only key 2 as lower bound. A leaf parent or an entry number out of range
// is passed over without an error.
void TQR4BTreeIndex::CheckChildKeys(const TQR4BTreePage& Parent, int32_t EntryNo, const TQR4BTreePage& Child) const {
    const int32_t parentCount = Parent.EntryCount();
    if (Parent.IsLeaf() || EntryNo < 0 || EntryNo >= parentCount) return;
    CheckKeysWithin(EntryNo > 0 ? Parent.GetPKey(EntryNo) : nullptr,
                    EntryNo + 1 < parentCount ? Parent.GetPKey(EntryNo + 1) : nullptr, Child);
}

void TQR4BTreeIndex::CheckKeysWithin(const uint8_t* Low, const uint8_t* High, const TQR4BTreePage& Child) const {
    const int32_t count = Child.EntryCount();
    // Entry 0 of an inner node has no key that serves as a bound, so checking starts at entry 1
    // there and at entry 0 in a leaf. An empty leaf or an inner node with one entry therefore has
    // nothing to compare. Keys equal to a bound pass on both sides.
    const int32_t first = Child.IsLeaf() ? 0 : 1;
    if (count <= first) return;
    // The node's own order is checked where the node is searched: its ends decide.
    if (Low != nullptr && FKeyRef->CompareKeys(Child.GetPKey(first), Low) < 0)
        RaiseQR4Error(20079, MsgIntegrity, {Child.PageNo(), first});
    if (High != nullptr && FKeyRef->CompareKeys(Child.GetPKey(count - 1), High) > 0)
        RaiseQR4Error(20079, MsgIntegrity, {Child.PageNo(), count - 1});
}

void TQR4BTreeIndex::PutPage(TQR4Page* Page) { PageManager()->PutPage(Page); }

void TQR4BTreeIndex::FreePage(int32_t SessionID, int32_t PageNo) {
    NotePageChange(PageNo);
    PageManager()->RemovePage(SessionID, PageNo);
}

// Raises the integrity error, with -1 as entry number, unless the page can be in the store. A
// negative number fails at once; with a store of none of the three kinds, any other number passes.
void TQR4BTreeIndex::CheckPageNo(int32_t PageNo) {
    TQR4PageManager* manager = PageManager();
    bool held = PageNo >= 0;
    if (held) {
        // The three stores are siblings, so at most one cast answers; the disk store, the
        // commonest, says so itself, a cast that fails costing more than one that answers.
        if (auto* disk = manager->IsDiskPageManager() ? static_cast<TQR4DiskPageManager*>(manager)
                                                      : dynamic_cast<TQR4DiskPageManager*>(manager)) {
            // The count in memory first; another process may have added pages since.
            held = PageNo >= FirstDiskTablePageNo &&
                   (PageNo < static_cast<int64_t>(disk->DBHeader().TotalPageCount) || PageNo < disk->PageCount());
        } else if (auto* memory = dynamic_cast<TQR4MemoryPageManager*>(manager)) {
            held = memory->IsPageAllocated(PageNo);
        } else if (auto* temporary = dynamic_cast<TQR4TemporaryPageManager*>(manager)) {
            held = temporary->IsPageAllocated(PageNo);
        }
    }
    if (!held) RaiseQR4Error(20079, MsgIntegrity, {PageNo, -1});
}

// A walk that meets each page at most once cannot make more visits than the store has pages, so
// the page count serves as the limit for CheckWalk.
int64_t TQR4BTreeIndex::WalkLimit() { return PageManager()->PageCount(); }

void TQR4BTreeIndex::CheckWalk(int64_t Visited, int64_t Limit, int32_t PageNo) {
    // Reaching the limit is still allowed: with 10 pages the tenth visit passes and the eleventh
    // proves that a page was met twice.
    if (Visited > Limit) RaiseQR4Error(20080, MsgCircularLinks, {PageNo, -1});
}

void TQR4BTreeIndex::CheckKeySize() const {
    // The index's name is copied for the error only: every insert asks.
    const int32_t pageSize = PageManager()->PageSize();
    // Reads FKeyRef, so BuildKeyRef must have run. A key exactly as long as the limit is accepted.
    if (FKeyRef->KeySize() <= MaxIndexKeySize(pageSize)) return;
    CheckIndexKeySize(FKeyRef->KeySize(), FIndexDef != nullptr ? FIndexDef->Name() : std::string(), pageSize);
}

TQR4BTreePage TQR4BTreeIndex::GetRootPage(int32_t SessionID, int32_t CompareCount) {
    // Callers test RootPageNo() for -1 first: an index without a root would otherwise end in the
    // integrity error of CheckPageNo.
    return GetPage(SessionID, RootPageNo(), CompareCount, {TQR4NodeRole::Root, -1});
}

void TQR4BTreeIndex::CheckIntegrity(int32_t SessionID) {
    if (RootPageNo() == -1) return;
    TQR4KeyPath path;
    TQR4BTreePage root = GetRootPage(SessionID, PartCount());
    root.CheckIntegrity(SessionID, path);
}

// ---- Definition ----

void TQR4BTreeIndex::BuildKeyRef() {
    // The new key description is completed in a local and moved in last, so an exception from
    // Assign leaves the former FKeyRef in place. The reference size must match the record ID bytes
    // that inserts and deletes write beside the key.
    auto keys = std::make_unique<TQR4BTreeKeyRef>();
    keys->Assign(*FIndexDef, TableData());
    keys->SetReferenceSize(TQR4RecordID::StoredSize);
    FKeyRef = std::move(keys);
}

void TQR4BTreeIndex::ClearIndexCache(int32_t SessionID) {
    NoteChangeStart();
    FKeyPathCache.Clear(SessionID);
}

void TQR4BTreeIndex::OpenIndex(const TQR4IndexDef& aIndexDef) {
    NoteChange();
    // The base class goes first because BuildKeyRef dereferences FIndexDef.
    TQR4Index::OpenIndex(aIndexDef);
    BuildKeyRef();
}

void TQR4BTreeIndex::CreateIndex(TQR4Cursor* Cursor, TQR4IndexDef& aIndexDef) {
    NoteChange();
    TQR4Index::CreateIndex(Cursor, aIndexDef);
    BuildKeyRef();
    CheckKeySize();
    const int32_t session = SessionOf(Cursor);
    {
        // The block ends the life of this page object before BuildFromRecords fetches the root
        // again by its number. That number goes into both the index's own definition and the
        // caller's, and a failed build sets both back to -1.
        TQR4BTreePage root = AllocatePage(session, PartCount());
        root.InitAsRoot();
        root.MarkDirty();
        FIndexDef->RootPageNo = root.PageNo();
        aIndexDef.RootPageNo = root.PageNo();
    }
    try {
        BuildFromRecords(Cursor);
    } catch (...) {
        // The tree built so far goes back to the store.
        try {
            // A second error while freeing pages is swallowed, so that the rethrow below reports
            // the one that stopped the build.
            TQR4KeyPath path;
            TQR4BTreePage root = GetRootPage(session, PartCount());
            root.FreeAllPages(session, path);
        } catch (...) {
        }
        FIndexDef->RootPageNo = -1;
        aIndexDef.RootPageNo = -1;
        throw;
    }
}

void TQR4BTreeIndex::BuildFromRecords(TQR4Cursor* Cursor) {
    // A private cursor reads the table, so the caller's cursor keeps its position and buffer
    // during the build.
    std::unique_ptr<TQR4Cursor> cursor =
        TQR4Creators::CreatePrivateLocalCursor(Cursor->FSession, TableData()->TableName(), Cursor->FInMemory,
                                               TableData());
    uint8_t* buffer = cursor->AllocateRecordBuffer();
    // The buffer is lent to the cursor and owned by this method: on both ways out the pointer is
    // reset before the buffer is freed, so the cursor never keeps a dangling one.
    cursor->FCurrentRecordBuffer = buffer;
    try {
        cursor->FirstPosition = true;
        cursor->LastPosition = false;
        const int32_t session = SessionOf(cursor.get());
        while (cursor->GetRecordBuffer(grmNext) == grrOK) {
            // A key index takes the existing records under the same check as an insert.
            if (!CanInsertRecord(session, buffer))
                RaiseQR4Error(FIndexDef->Primary ? 30319 : 30320,
                              FIndexDef->Primary ? MsgPrimaryKeyDuplicate : MsgUniqueDuplicate, {FIndexDef->Name()});
            InsertRecord(cursor.get());
        }
    } catch (...) {
        cursor->FCurrentRecordBuffer = nullptr;
        cursor->FreeRecordBuffer(buffer);
        throw;
    }
    cursor->FCurrentRecordBuffer = nullptr;
    cursor->FreeRecordBuffer(buffer);
}

void TQR4BTreeIndex::DropIndex(int32_t SessionID) {
    NoteChange();
    if (RootPageNo() == -1) return;
    {
        TQR4KeyPath path;
        TQR4BTreePage root = GetRootPage(SessionID, PartCount());
        root.FreeAllPages(SessionID, path);
    }
    // Kept paths lead to pages that have just been freed, so they must go as well.
    FKeyPathCache.Clear(-1);
}

// ---- Keys of records ----

void TQR4BTreeIndex::InsertRecord(TQR4Cursor* Cursor) {
    // An oversized key is refused before any page is changed.
    CheckKeySize();
    const TQR4BTreeChangeScope changing;
    const int32_t session = SessionOf(Cursor);
    TQR4IndexKey key(*FKeyRef);
    FKeyRef->MakeKeyFromRecordBuffer(Cursor->FCurrentRecordBuffer, key.Data());
    // The record ID is stored beside the key and passed again on deletion, which names the entry
    // of this very record among equal keys.
    uint8_t reference[TQR4RecordID::StoredSize];
    Cursor->CurrentRecordID.WriteTo(reference);
    TQR4KeyPath path;
    if (RootPageNo() == -1) {
        // The first entry makes the tree: the new root takes it directly, with no descent.
        // AllocatePage notes the start of the change itself, so this branch does not.
        TQR4BTreePage root = AllocatePage(session, PartCount());
        root.InitAsRoot();
        FIndexDef->RootPageNo = root.PageNo();
        try {
            root.InsertLeafEntry(session, key.Data(), reference, path);
        } catch (...) {
            FIndexDef->RootPageNo = -1;  // the new page goes with the cancelled changes
            throw;
        }
        return;
    }
    TQR4InsertPlace::TLeaf leaf;
    const TQR4BTreeStamp stamp = Stamp();
    // The sources are tried in turn and the first that answers fills path and leaf, which saves
    // the descent from the root. They are asked with the stamp read beforehand, ahead of
    // NoteChangeStart; keep that order.
    const bool kept = FRightmostLeaf.TakeChecked(session, stamp, key.Data(), FKeyRef->KeySize(), path, leaf) ||
                      FInsertPlace.Take(session, stamp, key.Data(), FKeyRef->KeySize(), path, leaf) ||
                      TakeRightmostLeafEnd(session, key.Data(), path, leaf);
    NoteChangeStart();
    // A kept place is only a shortcut: when InsertAtPlace declines it, the full descent does the
    // insert.
    if (kept && InsertAtPlace(session, key.Data(), reference, path, leaf)) return;
    InsertByDescent(session, key.Data(), reference);
}

void TQR4BTreeIndex::DeleteRecord(TQR4Cursor* Cursor) {
    const TQR4BTreeChangeScope changing;
    NoteChangeStart();
    TQR4IndexKey key(*FKeyRef);
    // The current buffer must still hold the values the record was indexed under, or the entry
    // will not be found.
    FKeyRef->MakeKeyFromRecordBuffer(Cursor->FCurrentRecordBuffer, key.Data());
    uint8_t reference[TQR4RecordID::StoredSize];
    Cursor->CurrentRecordID.WriteTo(reference);
    DeleteEntry(SessionOf(Cursor), key.Data(), reference);
}

void TQR4BTreeIndex::DeleteEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
    // Stays false for an index without a root too, so that case raises the same error as a missing
    // entry.
    bool deleted = false;
    if (RootPageNo() != -1) {
        TQR4KeyPath path;
        TQR4BTreePage root = GetRootPage(SessionID, PartCount());
        deleted = root.DeleteLeafEntry(SessionID, Key, Reference, path);
    }
    if (!deleted) RaiseQR4Error(20027, MsgEntryNotFound);
}

// The edit buffer supplies the old key and the current buffer the new one. When key 5 becomes 9,
// the entry for 5 is deleted and one for 9 is inserted with the same record ID.
void TQR4BTreeIndex::UpdateRecord(TQR4Cursor* Cursor) {
    TQR4IndexKey oldKey(*FKeyRef);
    TQR4IndexKey newKey(*FKeyRef);
    FKeyRef->MakeKeyFromRecordBuffer(Cursor->FEditRecordBuffer, oldKey.Data());
    FKeyRef->MakeKeyFromRecordBuffer(Cursor->FCurrentRecordBuffer, newKey.Data());
    // With an equal key the existing entry is still right, since key and record ID are the same;
    // nothing is noted as changed.
    if (FKeyRef->CompareKeys(oldKey.Data(), newKey.Data(), PartCount()) == 0) return;
    const TQR4BTreeChangeScope changing;
    NoteChangeStart();
    const int32_t session = SessionOf(Cursor);
    uint8_t reference[TQR4RecordID::StoredSize];
    Cursor->CurrentRecordID.WriteTo(reference);
    DeleteEntry(session, oldKey.Data(), reference);
    // Descends afresh, because the deletion just made may have altered the pages a kept place
    // refers to.
    InsertByDescent(session, newKey.Data(), reference);
}

// True means that no entry has this key. Indexes that are neither primary nor unique skip the
// search, as does a tree without a root.
bool TQR4BTreeIndex::CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) {
    if (RootPageNo() == -1 || !(FIndexDef->Primary || FIndexDef->Unique)) return true;
    TQR4IndexKey key(*FKeyRef);
    FKeyRef->MakeKeyFromRecordBuffer(RecordBuffer, key.Data());
    // A key after the last key of the tree as the last insert at its end left it.
    if (CheckAfterRightmostLeaf(SessionID, key.Data())) return true;
    TQR4KeyPath path;
    TQR4InsertPlace::TLeaf leaf;
    TQR4InsertPlace::TRightmost descent;
    bool pastLastEntries = false;
    switch (FindInsertPlace(SessionID, key.Data(), path, leaf, descent, pastLastEntries)) {
        case TKeyPlace::Free:
            // The place found is kept so that an InsertRecord with the same key, session and stamp
            // can use it without a second descent.
            FInsertPlace.Keep(SessionID, Stamp(), key.Data(), FKeyRef->KeySize(), path, leaf,
                              pastLastEntries ? &descent : nullptr);
            return true;
        case TKeyPlace::Held: return false;
        case TKeyPlace::Unsure: break;
    }
    // The quick search could not decide and may have filled the path, so the full search starts
    // from an empty one.
    path.Clear();
    TQR4BTreePage root = GetRootPage(SessionID, PartCount());
    return !root.FindByCondition(SessionID, true, key.Data(), scEqual, path);
}

bool TQR4BTreeIndex::CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                     const uint8_t* NewRecordBuffer) {
    // An unchanged key must not reach CanInsertRecord: the record's own entry is still in the
    // tree, so a record with key 7 edited in another field would be refused as its own duplicate.
    if (CompareRecordBuffersByIndex(OldRecordBuffer, NewRecordBuffer, PartCount()) == 0) return true;
    return CanInsertRecord(SessionID, NewRecordBuffer);
}

int32_t TQR4BTreeIndex::CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                                    int32_t IndexFieldCount) {
    // Both records are turned into keys first, so the result follows the index's order and not
    // that of the raw record bytes.
    TQR4IndexKey key1(*FKeyRef);
    TQR4IndexKey key2(*FKeyRef);
    FKeyRef->MakeKeyFromRecordBuffer(Buffer1, key1.Data());
    FKeyRef->MakeKeyFromRecordBuffer(Buffer2, key2.Data());
    return FKeyRef->CompareKeys(key1.Data(), key2.Data(), IndexFieldCount);
}

// ---- Registration ----

void RegisterBTreeIndex() {
    // The factory returns a raw pointer, so whoever asks for the index takes over the object.
    TQR4Creators::SetIndex([](TQR4BaseIndexManager* Manager) -> TQR4Index* { return new TQR4BTreeIndex(Manager); });
}

void UnregisterBTreeIndex() { TQR4Creators::SetIndex({}); }

}  // namespace qr4
