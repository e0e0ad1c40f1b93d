/*
 * Runs a B-tree index over the pages of a table: adding, changing and removing entries, unique
 * checks, walks in both directions, scans, record numbers and range estimates. Work starts at the
 * root page, where -1 stands for no tree, and a position is a key path that holds page, entry and
 * entry count for each level, the root first and the leaf last. A unique check leaves the place it
 * found in FInsertPlace or FRightmostLeaf, and the insert after it uses that place only while the
 * stamps still agree. Page numbers, neighbour links and keys read from pages are checked on the
 * way, and a contradiction raises instead of giving a wrong result.
 */
#include "qrd/storage/tables/QRDBTreeIndex.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDRecordManager.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/core/base/QRDTableManagers.h"
#include "qrd/foundation/QRDDamage.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/storage/pages/QRDCache.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/storage/pages/QRDMemoryPageManager.h"
#include "qrd/storage/pages/QRDTemporaryPageManager.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidGetRecordMode = 64755;  // "Invalid get record mode for index: grmCurrent"
constexpr int32_t MsgEmptyIndex = 64758;            // "Cannot retreive record from empty index"
constexpr int32_t MsgRecNoTooLarge = 64759;         // "Cannot set RecNo greater than RecordCount"
constexpr int32_t MsgInvalidPageNumber = 64769;     // "Index error: invalid page number"
constexpr int32_t MsgInvalidParams = 64770;         // "Index error: invalid params"
constexpr int32_t MsgInvalidPosition = 64771;       // "Index error: invalid position"
constexpr int32_t MsgEntryNotFound = 64772;         // "Index error: cannot delete entry. Entry not found"
constexpr int32_t MsgIntegrity = 64776;             // "Index integrity violated. PageNo=%d EntryNo=%d"
constexpr int32_t MsgCircularLinks = 64777;  // "Index integrity violated. Circular links. PageNo=%d EntryNo=%d"
constexpr int32_t MsgPointerIsNil = 64812;   // "Pointer is nil"
constexpr int32_t MsgNilPointer = 64980;     // "Nil pointer occured"
constexpr int32_t MsgPrimaryDuplicate = 64749;  // "Primary Key constraint '%s' violated. Duplicate found."
constexpr int32_t MsgUniqueDuplicate = 64750;   // "Constraint unique '%s' violated. Duplicate found."
constexpr int32_t MsgCannotBeNull = 64746;  // "Constraint '%s' violated. Value in field '%s' cannot be null"
constexpr char16_t TextInvalidKeySize[] =
    u"Error - invalid index key size = %d for index '%s'. Maximum = %d, PageSize = %d";

// A zeroed key image of the index's layout, freed with its owner. A short key lives
// on the stack: every insert, delete and unique check makes one or two.
class TKey {
public:
    // A key of up to 256 bytes uses FLocal and a longer one a buffer from the key layout. Only the
    // part of FLocal that the key needs is cleared, as the array itself starts uninitialised.
    explicit TKey(const TQRDBTreeKeyRef& KeyRef) : FKeyRef(KeyRef) {
        if (KeyRef.KeySize() <= static_cast<int32_t>(FLocal.size())) {
            std::memset(FLocal.data(), 0, static_cast<size_t>(std::max(KeyRef.KeySize(), 1)));
            FBuffer = FLocal.data();
        } else {
            FBuffer = KeyRef.AllocKeyBuffer();
        }
    }
    ~TKey() {
        // FBuffer points at FLocal for a short key, so only a buffer that came from AllocKeyBuffer
        // is given back.
        if (FBuffer != FLocal.data()) FKeyRef.FreeAndNilKeyBuffer(FBuffer);
    }
    // A copy would point into the other object's FLocal, or free the same long buffer twice.
    TKey(const TKey&) = delete;
    TKey& operator=(const TKey&) = delete;
    uint8_t* Data() const { return FBuffer; }

private:
    // Held by reference, so FKeyRef must not be replaced, as OpenIndex does, while a key made from
    // it is alive.
    const TQRDBTreeKeyRef& FKeyRef;
    std::array<uint8_t, 256> FLocal;
    uint8_t* FBuffer = nullptr;
};

// The cast is unchecked: the position has to be one made by CreateIndexPosition of this class.
TQRDKeyPath& PathOf(TQRDIndexPosition* Position) { return static_cast<TQRDBTreeIndexPosition*>(Position)->Path; }

}  // namespace

// Works from the definitions alone, so no index object is needed; CheckKeySize makes the same test
// on a finished key layout. Each column counts its memory size plus one byte: columns of 4 and 20
// bytes give 5 + 21 = 26. A column whose field is not found adds nothing, a key of exactly the
// maximum passes, and the first index that is too large raises.
void CheckIndexKeySizes(const TQRDFieldDefs* FieldDefs, const TQRDIndexDefs* IndexDefs, int32_t PageSize) {
    if (FieldDefs == nullptr || IndexDefs == nullptr) return;
    const int32_t maximum = MaxBTreeKeySize(PageSize);
    for (int32_t i = 0; i < IndexDefs->Count(); ++i) {
        const TQRDIndexDef* def = IndexDefs->GetIndexDef(i);
        int32_t keySize = 0;
        for (int32_t c = 0; c < def->ColumnCount(); ++c) {
            const TQRDFieldDef* field = FieldDefs->GetFieldDefByName(def->Columns(c).FieldName());
            if (field != nullptr) keySize += field->MemoryDataSize + 1;
        }
        if (keySize > maximum) RaiseQRDErrorText(20081, TextInvalidKeySize, {keySize, def->Name(), maximum, PageSize});
    }
}

TQRDBTreeIndex::TQRDBTreeIndex(TQRDBaseIndexManager* aIndexManager) : TQRDIndex(aIndexManager) {}

TQRDBTreeIndex::~TQRDBTreeIndex() = default;

uint32_t TQRDBTreeIndex::State() const { return LTableData->TableState().TableState; }

// A cursor without a session works as session 0.
int32_t TQRDBTreeIndex::SessionOf(TQRDCursor* Cursor) const {
    return Cursor->Session() != nullptr ? Cursor->Session()->SessionID() : 0;
}

// ---- Page access ----

TQRDBTreePage TQRDBTreeIndex::AddBTreePage(int32_t SessionID, int32_t CompareCount) {
    Changed();
    TQRDPage* page = LTableData->AddPage(SessionID, dbstIndex, State(), false);
    // A new page holds what the tree writes into it.
    if (page != nullptr) page->SetContentsChecked(true);
    return TQRDBTreePage(*this, page, true, CompareCount);
}

TQRDBTreePage TQRDBTreeIndex::GetBTreePage(int32_t SessionID, int32_t PageNo, int32_t CompareCount) {
    // The number often comes from a stored reference or link, so it is checked before the page is
    // asked for. The end mark -1 fails here too, which is why walks test for it first.
    CheckPageNo(PageNo);
    TQRDPage* page = LTableData->GetPage(SessionID, PageNo, dbstIndex, State(), true, false, false);
    return TQRDBTreePage(*this, page, true, CompareCount, true);
}

TQRDBTreePage TQRDBTreeIndex::GetChildPage(int32_t SessionID, const TQRDBTreePage& Parent, int32_t EntryNo,
                                           int32_t CompareCount) {
    // The reference of an inner entry is the child's page number in four bytes, low byte first.
    const auto pageNo = static_cast<int32_t>(ReadUInt32LE(Parent.GetPReference(EntryNo)));
    CheckPageNo(pageNo);
    TQRDPage* page = LTableData->GetPage(SessionID, pageNo, dbstIndex, State(), true, false, false);
    return TQRDBTreePage(*this, page, true, CompareCount, true, &Parent, EntryNo);
}

// Entry n of an inner node leads to the keys from its own separator up to that of entry n + 1.
// With separators 10 and 20 at entries 1 and 2, the child of entry 1 must lie within 10 to 20,
// that of entry 0 has only the upper bound 10, and that of entry 2 only the lower bound 20. A leaf
// as parent, or an entry outside it, is passed over without a check.
void TQRDBTreeIndex::CheckChildKeys(const TQRDBTreePage& Parent, int32_t EntryNo, const TQRDBTreePage& Child) const {
    const int32_t parentCount = Parent.EntryCount();
    if (Parent.IsLeaf() || EntryNo < 0 || EntryNo >= parentCount) return;
    CheckKeysWithin(EntryNo > 0 ? Parent.GetPKey(EntryNo) : nullptr,
                    EntryNo + 1 < parentCount ? Parent.GetPKey(EntryNo + 1) : nullptr, Child);
}

// A null bound means that side is open. A key equal to a bound is accepted, since equal keys may
// lie on both sides of a separator.
void TQRDBTreeIndex::CheckKeysWithin(const uint8_t* Low, const uint8_t* High, const TQRDBTreePage& Child) const {
    const int32_t count = Child.EntryCount();
    // Entry 0 of an inner node carries no separator, so its comparable keys begin at 1 and a
    // single entry leaves nothing to compare.
    const int32_t first = Child.IsLeaf() ? 0 : 1;
    if (count <= first) return;
    // The node's own order is checked with the node: its ends decide.
    if (Low != nullptr && FKeyRef->CompareKeys(Child.GetPKey(first), Low) < 0)
        RaiseQRDError(20079, MsgIntegrity, {Child.PageNo(), first});
    if (High != nullptr && FKeyRef->CompareKeys(Child.GetPKey(count - 1), High) > 0)
        RaiseQRDError(20079, MsgIntegrity, {Child.PageNo(), count - 1});
}

// Checks a node's order and references once for as long as the page keeps its checked mark. The
// mark is set only after the last entry has passed, so a node that raised is examined again at the
// next visit.
void TQRDBTreeIndex::CheckNodeEntries(const TQRDBTreePage& Node) {
    // A page checked since it was read, or written by the tree itself: the tree's own
    // changes keep its entries in order and its children in the file.
    TQRDPage* page = Node.Page();
    if (page == nullptr || page->ContentsChecked()) return;
    const int32_t pageNo = Node.PageNo();
    const int32_t count = Node.EntryCount();
    const bool leaf = Node.IsLeaf();
    TQRDPageManager* manager = LTableData->PageManager();
    const bool disk = manager != nullptr && ManagerKind(manager) == TManagerKind::Disk;
    // A primary index holds each key once: its keys rise strictly.
    const bool primary = FIndexDef != nullptr && FIndexDef->Primary;
    for (int32_t i = 0; i < count; ++i) {
        // An inner node's first key is no separator: its order starts at the second.
        const bool ordered = leaf ? i > 0 : i > 1;
        // Entries without a comparable one before them take -1, which passes. In a leaf, keys 7
        // then 5 are refused in any index, while 5 then 5 is refused only in a primary one. Equal
        // separators in an inner node are accepted even there.
        const int32_t order = ordered ? FKeyRef->CompareKeys(Node.GetPKey(i - 1), Node.GetPKey(i)) : -1;
        if (order > 0 || (order == 0 && primary && leaf)) RaiseQRDError(20079, MsgIntegrity, {pageNo, i});
        const auto reference = static_cast<int32_t>(ReadUInt32LE(Node.GetPReference(i)));
        if (!leaf) {
            // A node that names itself as its child would send a descent round in place.
            if (reference == pageNo) RaiseQRDError(20079, MsgIntegrity, {pageNo, i});
            CheckPageNo(reference);
        } else if (disk && !static_cast<TQRDDiskPageManager*>(manager)->IsPageNoInFile(reference)) {
            RaiseQRDError(20079, MsgIntegrity, {pageNo, i});
        }
    }
    page->SetContentsChecked(true);
}

// Compares a node with the place it was reached from, on a disk page manager only. The root mark
// is checked both ways: the root page must carry it and no other page may.
void TQRDBTreeIndex::CheckNodePlace(const TQRDBTreePage& Node, const TQRDBTreePage* Parent, int32_t ParentEntry) {
    TQRDPageManager* manager = LTableData->PageManager();
    if (manager == nullptr || ManagerKind(manager) != TManagerKind::Disk) return;
    const int32_t pageNo = Node.PageNo();
    if (Node.IsRoot() != (pageNo == RootPageNo())) RaiseQRDError(20079, MsgIntegrity, {pageNo, -1});
    if (Parent == nullptr || Parent->IsLeaf() || ParentEntry < 0 || ParentEntry >= Parent->EntryCount()) return;
    // With children 7, 9 and 12 under the parent, the node on page 9 must name 7 as its left
    // neighbour and 12 as its right one.
    const auto childAt = [&](int32_t Entry) {
        return static_cast<int32_t>(ReadUInt32LE(Parent->GetPReference(Entry)));
    };
    // The neighbours under the same parent are known without a read; those at the
    // parent's ends lie under other parents and are checked when a walk crosses to them.
    if (ParentEntry > 0 && Node.LeftPageNo() != childAt(ParentEntry - 1))
        RaiseQRDError(20079, MsgIntegrity, {pageNo, -1});
    if (ParentEntry + 1 < Parent->EntryCount() && Node.RightPageNo() != childAt(ParentEntry + 1))
        RaiseQRDError(20079, MsgIntegrity, {pageNo, -1});
}

// Confirms that a position at the end of the index really is at the end: the outermost leaf may
// have no neighbour on that side. Without this, a parent that lost its last entries would make a
// walk stop early and leave out records with no error.
void TQRDBTreeIndex::CheckEdge(int32_t SessionID, const TQRDKeyPath& Position, bool Right) {
    if (Position.Count == 0) return;
    const TQRDKeyPathItem& item = Position.Item(Position.Count - 1);
    TQRDBTreePage leaf = GetBTreePage(SessionID, item.PageNo, PartCount());
    // A kept path whose leaf has changed since (another process's split) says nothing
    // of the leaf's place now.
    if (!leaf.IsLeaf() || leaf.EntryCount() != item.EntryCount) return;
    if ((Right ? leaf.RightPageNo() : leaf.LeftPageNo()) != -1) RaiseQRDError(20079, MsgIntegrity, {item.PageNo, -1});
}

void TQRDBTreeIndex::CheckRecordKey(const uint8_t* EntryKey, const uint8_t* RecordBuffer,
                                    const TQRDRecordID& RecordID) const {
    // The key is built anew from the record and compared byte for byte first, which settles the
    // usual case cheaply. Differing bytes can still be equal as keys: UpdateRecord leaves an entry
    // alone when the old and new key compare equal. So only a difference in CompareKeys as well is
    // reported.
    TKey built(*FKeyRef);
    FKeyRef->MakeKeyFromRecordBuffer(RecordBuffer, built.Data());
    const auto size = static_cast<size_t>(FKeyRef->KeySize());
    if (std::memcmp(built.Data(), EntryKey, size) == 0 || FKeyRef->CompareKeys(built.Data(), EntryKey, PartCount()) == 0)
        return;
    RaiseIndexRecordDamaged(LTableData->TableName(), IndexName(), RecordID.PageNo, RecordID.PageItemNo,
                            " under a key that the record does not hold");
}

void TQRDBTreeIndex::PutBTreePage(TQRDPage* Page) { LTableData->PutPage(Page); }

void TQRDBTreeIndex::RemoveBTreePage(int32_t SessionID, int32_t PageNo) {
    Changed();
    LTableData->RemovePage(SessionID, PageNo, dbstIndex, State());
}

void TQRDBTreeIndex::UpdateBTreePage(int32_t SessionID, TQRDPage* Page) {
    Changed();
    LTableData->UpdatePage(SessionID, Page, dbstIndex, State(), false);
}

// Page numbers are checked at each page access, so the chain of dynamic casts runs only when the
// manager's type differs from the one seen last. The casts also accept derived classes, which
// count as the kind they derive from. Callers rely on the answer for their unchecked static casts,
// so a new kind needs its own value here and its own case in CheckPageNo.
TQRDBTreeIndex::TManagerKind TQRDBTreeIndex::ManagerKind(TQRDPageManager* Manager) {
    const std::type_info& type = typeid(*Manager);
    if (FKindOf == nullptr || *FKindOf != type) {
        if (dynamic_cast<TQRDMemoryPageManager*>(Manager) != nullptr)
            FManagerKind = TManagerKind::Memory;
        else if (dynamic_cast<TQRDTemporaryPageManager*>(Manager) != nullptr)
            FManagerKind = TManagerKind::Temporary;
        else if (dynamic_cast<TQRDDiskPageManager*>(Manager) != nullptr)
            FManagerKind = TManagerKind::Disk;
        else
            FManagerKind = TManagerKind::Other;
        FKindOf = &type;
    }
    return FManagerKind;
}

// What counts as held depends on the manager: an allocated page for the memory and temporary
// kinds, a page number within the file for the disk kind. With another kind, or no manager, only a
// negative number is refused.
void TQRDBTreeIndex::CheckPageNo(int32_t PageNo) {
    TQRDPageManager* manager = LTableData->PageManager();
    bool held = PageNo >= 0;
    if (held && manager != nullptr) {
        switch (ManagerKind(manager)) {
            case TManagerKind::Memory: held = static_cast<TQRDMemoryPageManager*>(manager)->IsPageAllocated(PageNo); break;
            case TManagerKind::Temporary:
                held = static_cast<TQRDTemporaryPageManager*>(manager)->IsPageAllocated(PageNo);
                break;
            case TManagerKind::Disk: held = static_cast<TQRDDiskPageManager*>(manager)->IsPageNoInFile(PageNo); break;
            case TManagerKind::Other: break;
        }
    }
    if (!held) RaiseQRDError(20079, MsgIntegrity, {PageNo, -1});
}

// A chain without a loop cannot have more pages than the page manager holds. With 50 pages the
// 51st visit raises, so a ring of links ends in 20080 instead of running on. Callers count the
// page they are about to read, starting from 1.
void TQRDBTreeIndex::CheckWalk(int64_t Visited, int32_t PageNo) {
    if (Visited > LTableData->PageManager()->PageCount()) RaiseQRDError(20080, MsgCircularLinks, {PageNo, -1});
}

void TQRDBTreeIndex::CheckKeySize(int32_t PageSize) const {
    const int32_t maximum = MaxBTreeKeySize(PageSize);
    if (FKeyRef->KeySize() > maximum)
        RaiseQRDErrorText(20081, TextInvalidKeySize,
                          {FKeyRef->KeySize(), FIndexDef != nullptr ? FIndexDef->Name() : std::u16string(), maximum,
                           PageSize});
}

void TQRDBTreeIndex::CheckIntegrity(int32_t SessionID, bool WithRecords) {
    if (RootPageNo() != -1) {
        TQRDKeyPath path;
        TQRDBTreePage root = GetBTreePage(SessionID, RootPageNo(), PartCount());
        root.CheckIntegrity(SessionID, path);
    }
    // This part runs without a root too: the index then has no entries, and a table that holds
    // records is reported.
    if (WithRecords) CheckEntriesAgainstRecords(SessionID);
}

// Walks the leaves from left to right, fetches the record of each entry and compares its key, then
// compares the totals. Since no record may be named twice and each one named must exist, equal
// totals prove that no record lacks an entry: 9 entries for 10 records raise.
void TQRDBTreeIndex::CheckEntriesAgainstRecords(int32_t SessionID) {
    TQRDBaseRecordManager* records = LTableData->RecordManager();
    if (records == nullptr) RaiseQRDError(10015, MsgNilPointer);
    const auto named = [&](const TQRDRecordID& ID, std::string_view What) {
        RaiseIndexRecordDamaged(LTableData->TableName(), IndexName(), ID.PageNo, ID.PageItemNo, What);
    };
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max(records->RecordBufferSize(), 1)));
    std::set<std::pair<int32_t, uint16_t>> seen;
    int64_t entries = 0;
    TQRDKeyPath path;
    if (GoToFirstPosition(SessionID, path)) {
        int32_t pageNo = path.Item(path.Count - 1).PageNo;
        int64_t visited = 0;
        while (pageNo != -1) {
            CheckWalk(++visited, pageNo);
            TQRDBTreePage leaf = GetBTreePage(SessionID, pageNo, PartCount());
            for (int32_t i = 0; i < leaf.EntryCount(); ++i) {
                const TQRDRecordID id = ReadQRDRecordID(leaf.GetPReference(i));
                // The insert answers false for a record seen before. Without this, a record
                // entered twice could make up for one that is missing, and the totals would still
                // agree.
                if (!seen.insert({id.PageNo, id.PageItemNo}).second) named(id, " twice");
                // Cleared for each entry so that nothing of the record before can find its way
                // into the key that is compared.
                std::fill(buffer.begin(), buffer.end(), uint8_t{0});
                TQRDNavigationInfo info;
                info.SessionID = SessionID;
                info.GetRecordMode = grmCurrent;
                info.RecordID = id;
                info.RecordBuffer = buffer.data();
                records->GetRecordBuffer(info);
                if (info.GetRecordResult != grrOK) named(id, ", which the table does not hold");
                CheckRecordKey(leaf.GetPKey(i), buffer.data(), id);
                ++entries;
            }
            pageNo = leaf.RightPageNo();
        }
    }
    const int64_t count = records->GetRecordCount();
    if (entries != count)
        RaiseTableDamaged(QRDErrStoredCountMismatch, LTableData->TableName(),
                          "index '" + platform::WideToUtf8(IndexName()) + "' holds " + std::to_string(entries) + " entries for the " +
                              std::to_string(count) + " records of the table");
}

// ---- Definition ----

void TQRDBTreeIndex::ClearIndexCache(int32_t SessionID) {
    PathsCleared();
    FKeyPathCache.Clear(SessionID);
}

void TQRDBTreeIndex::OpenIndex(const TQRDIndexDef& aIndexDef) {
    Changed();
    // The base class goes first because the key layout is built from the definition it leaves in
    // FIndexDef. FKeyRef takes the new layout only when it is complete, so a failure in between
    // keeps the former one.
    TQRDIndex::OpenIndex(aIndexDef);
    auto keys = std::make_unique<TQRDBTreeKeyRef>();
    keys->Assign(*FIndexDef, LTableData);
    keys->SetReferenceSize(QRDRecordIDStoredSize);
    FKeyRef = std::move(keys);
}

// Makes an empty tree on a page that the caller has already taken. The key size is checked before
// the page is touched, and the root number is entered in the definition only after the page has
// been written, so a failure before that leaves the definition's root as it was.
void TQRDBTreeIndex::CreateIndex(int32_t SessionID, int32_t pageNo, const TQRDIndexDef& aIndexDef) {
    Changed();
    TQRDIndex::CreateIndex(SessionID, pageNo, aIndexDef);
    if (!FKeyRef) {
        auto keys = std::make_unique<TQRDBTreeKeyRef>();
        keys->Assign(*FIndexDef, LTableData);
        keys->SetReferenceSize(QRDRecordIDStoredSize);
        FKeyRef = std::move(keys);
    }
    CheckKeySize(LTableData->PageManager()->PageSize());
    {
        TQRDPage* page = LTableData->GetPage(SessionID, pageNo, dbstIndex, State(), true, false, false);
        TQRDBTreePage root(*this, page, true, PartCount());
        root.InitAsRoot();
        UpdateBTreePage(SessionID, page);
    }
    FIndexDef->RootPageNo = pageNo;
}

// Makes a new root page and then enters the table's existing records one at a time. Each record is
// checked against those entered before it, so duplicates already in the table stop the build at
// the second of them. On a failure the tree is dropped, the root number goes back to -1 and the
// error is passed on.
void TQRDBTreeIndex::CreateIndex(TQRDCursor* Cursor, const TQRDIndexDef& aIndexDef) {
    TQRDIndex::CreateIndex(Cursor, aIndexDef);
    auto keys = std::make_unique<TQRDBTreeKeyRef>();
    keys->Assign(*FIndexDef, LTableData);
    keys->SetReferenceSize(QRDRecordIDStoredSize);
    FKeyRef = std::move(keys);
    CheckKeySize(LTableData->PageManager()->PageSize());
    const int32_t session = SessionOf(Cursor);
    {
        TQRDBTreePage root = AddBTreePage(session, PartCount());
        root.InitAsRoot();
        // This must be set before the loop: InsertRecord makes a root of its own when it finds -1.
        FIndexDef->RootPageNo = root.PageNo();
    }
    // The existing records go in through a private cursor of the table.
    std::unique_ptr<TQRDCursor> cursor(TQRDCreators::CreatePrivateLocalCursor(
        Cursor->Session(), LTableData->TableName(), Cursor->InMemory(), LTableData));
    uint8_t* buffer = cursor->AllocateRecordBuffer();
    try {
        cursor->SetCurrentRecordBuffer(buffer);
        // With the flags set this way, the first grmNext yields the first record instead of
        // stepping past it.
        cursor->FirstPosition = true;
        cursor->LastPosition = false;
        while (cursor->GetRecordBuffer(grmNext) == grrOK) {
            CheckExistingRecordKey(session, buffer);
            InsertRecord(cursor.get());
        }
    } catch (...) {
        // The buffer is taken from the cursor before it is freed, so the cursor never holds a
        // pointer to freed memory.
        cursor->SetCurrentRecordBuffer(nullptr);
        cursor->FreeRecordBuffer(buffer);
        // The tree built so far goes back to the table's pages.
        try {
            // A second failure while dropping is swallowed, so that the caller sees the error that
            // stopped the build.
            DropIndex(session, false);
        } catch (...) {
        }
        FIndexDef->RootPageNo = -1;
        throw;
    }
    cursor->SetCurrentRecordBuffer(nullptr);
    cursor->FreeRecordBuffer(buffer);
}

void TQRDBTreeIndex::CheckExistingRecordKey(int32_t SessionID, const uint8_t* RecordBuffer) {
    // The same checks, in the same order, as the key constraint makes on an insert.
    if (FIndexDef->Primary) {
        const TQRDFieldDefs* fields = LTableData->FieldManager()->FieldDefs();
        // The record starts with one bit for each field, set when the value is null: field 10 is
        // bit 2 of byte 1. A primary key refuses a null in any of its parts, and this is tested
        // before the search for a duplicate, so a record with both faults is reported for the
        // null.
        for (const TQRDKeyPart& part : FKeyRef->Parts)
            if ((RecordBuffer[part.FieldNo / 8] & (1u << (part.FieldNo % 8))) != 0)
                RaiseQRDError(30330, MsgCannotBeNull, {FIndexDef->Name(), fields->Items(part.FieldNo)->Name()});
    }
    if (!CanInsertRecord(SessionID, RecordBuffer))
        RaiseQRDError(FIndexDef->Primary ? 30319 : 30320, FIndexDef->Primary ? MsgPrimaryDuplicate : MsgUniqueDuplicate,
                      {FIndexDef->Name()});
}

// With EmptyIndex the root page is set up again as an empty root under the same number, so the
// definition stays right. Otherwise the root goes as well, and the caller has to reset the root
// number in the definition, as CreateIndex does after a failure.
void TQRDBTreeIndex::DropIndex(int32_t SessionID, bool EmptyIndex) {
    Changed();
    if (RootPageNo() == -1) return;
    TQRDBTreePage root = GetBTreePage(SessionID, RootPageNo(), PartCount());
    if (EmptyIndex) {
        root.FreeAllPages(SessionID, RootPageNo());
        root.InitAsRoot();
        UpdateBTreePage(SessionID, root.Page());
    } else {
        root.FreeAllPages(SessionID, -1);
    }
    // Kept paths name pages that are now freed or emptied, so they are thrown away with the tree.
    FKeyPathCache.Clear(-1);
}

// ---- Keys of records ----

void TQRDBTreeIndex::InsertRecord(TQRDCursor* Cursor) {
    // Tries the place that a unique check just found, and descends from the root only when there
    // is none or it no longer fits. An index without a root gets one here, holding the new entry
    // as its first.
    const int32_t session = SessionOf(Cursor);
    CheckKeySize(LTableData->PageManager()->PageSize());
    TKey key(*FKeyRef);
    FKeyRef->MakeKeyFromRecordBuffer(Cursor->CurrentRecordBuffer(), key.Data());
    uint8_t reference[QRDRecordIDStoredSize];
    WriteQRDRecordID(reference, Cursor->CurrentRecordID);
    TQRDKeyPath path;
    if (RootPageNo() == -1) {
        TQRDBTreePage root = AddBTreePage(session, PartCount());
        root.InitAsRoot();
        FIndexDef->RootPageNo = root.PageNo();
        root.InsertLeafEntry(session, key.Data(), reference, path);
        return;
    }
    TKey lastKey(*FKeyRef);
    // LastKey points into lastKey's buffer, so that key has to live until FRightmostLeaf has taken
    // its copy.
    TRightmost rightmost{-1, 0, lastKey.Data()};
    if (TakeCheckedPlace(session, key.Data(), path) && InsertAtPlace(session, key.Data(), reference, path, rightmost)) {
        // The table's write lock is held: the stamp now is the one this insert left.
        if (rightmost.PageNo != -1)
            FRightmostLeaf.Keep(session, rightmost.PageNo, rightmost.EntryCount, lastKey.Data(), FKeyRef->KeySize(),
                                PageStamp());
        return;
    }
    // InsertAtPlace answers false only before it changes the leaf, so this second attempt cannot
    // enter the record twice. It may have taken items off the path, which is therefore cleared.
    path.Clear();
    TQRDBTreePage root = GetBTreePage(session, RootPageNo(), PartCount());
    root.InsertLeafEntry(session, key.Data(), reference, path);
}

void TQRDBTreeIndex::DeleteRecord(TQRDCursor* Cursor) {
    const int32_t session = SessionOf(Cursor);
    TKey key(*FKeyRef);
    FKeyRef->MakeKeyFromRecordBuffer(Cursor->CurrentRecordBuffer(), key.Data());
    uint8_t reference[QRDRecordIDStoredSize];
    WriteQRDRecordID(reference, Cursor->CurrentRecordID);
    bool deleted = false;
    if (RootPageNo() != -1) {
        TQRDKeyPath path;
        TQRDBTreePage root = GetBTreePage(session, RootPageNo(), PartCount());
        // The entry is looked for by key and record reference together, so among equal keys only
        // the one of this record is removed.
        deleted = root.DeleteLeafEntry(session, key.Data(), reference, path);
    }
    // An index without a root ends here as well: a record to be deleted must have had its entry.
    if (!deleted) RaiseQRDError(20027, MsgEntryNotFound);
}

// The old key comes from the edit buffer and the new one from the current buffer. When they
// compare equal the entry stays, even if their bytes differ. Otherwise the old entry is removed
// first and the new one entered with the same record reference, and a missing old entry raises
// before anything is inserted.
void TQRDBTreeIndex::UpdateRecord(TQRDCursor* Cursor) {
    TKey oldKey(*FKeyRef);
    TKey newKey(*FKeyRef);
    FKeyRef->MakeKeyFromRecordBuffer(Cursor->EditRecordBuffer(), oldKey.Data());
    FKeyRef->MakeKeyFromRecordBuffer(Cursor->CurrentRecordBuffer(), newKey.Data());
    if (FKeyRef->CompareKeys(oldKey.Data(), newKey.Data(), PartCount()) == 0) return;
    const int32_t session = SessionOf(Cursor);
    uint8_t reference[QRDRecordIDStoredSize];
    WriteQRDRecordID(reference, Cursor->CurrentRecordID);
    bool deleted = false;
    if (RootPageNo() != -1) {
        TQRDKeyPath path;
        TQRDBTreePage root = GetBTreePage(session, RootPageNo(), PartCount());
        deleted = root.DeleteLeafEntry(session, oldKey.Data(), reference, path);
    }
    if (!deleted) RaiseQRDError(20027, MsgEntryNotFound);
    TQRDKeyPath path;
    // The root is asked for anew instead of reusing the number from before the delete, which may
    // have changed the tree.
    TQRDBTreePage root = GetBTreePage(session, RootPageNo(), PartCount());
    root.InsertLeafEntry(session, newKey.Data(), reference, path);
}

// Answers from the cheapest source that is certain. A key above the last one of the remembered
// rightmost leaf cannot be present; failing that, one descent finds either the key or its free
// place; only when that is unsure does the full search decide. An index that is neither primary
// nor unique, or has no root, accepts any record.
bool TQRDBTreeIndex::CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) {
    if (RootPageNo() == -1 || !(FIndexDef->Primary || FIndexDef->Unique)) return true;
    TKey key(*FKeyRef);
    FKeyRef->MakeKeyFromRecordBuffer(RecordBuffer, key.Data());
    TQRDBTreeStamp pages;
    const TQRDBTreeStamp whole = Stamps(pages);
    int32_t count = 0;
    if (FRightmostLeaf.CheckAbove(SessionID, pages, whole, *FKeyRef, PartCount(), key.Data(), count) != -1)
        return true;
    TQRDKeyPath path;
    switch (FindInsertPlace(SessionID, key.Data(), path)) {
        // The place is kept for the insert that normally follows, which can then go to the leaf
        // without another descent.
        case TKeyPlace::Free: FInsertPlace.Keep(SessionID, Stamp(), key.Data(), FKeyRef->KeySize(), path); return true;
        case TKeyPlace::Held: return false;
        case TKeyPlace::Unsure: break;
    }
    path.Clear();
    TQRDBTreePage root = GetBTreePage(SessionID, RootPageNo(), PartCount());
    return !root.FindByCondition(SessionID, true, key.Data(), scEqual, path);
}

// Two equal stamps mean that nothing between them moved the change count, the cache's cancel
// count, the table state or the root. Cancelled changes need a count of their own, as they put
// pages back without passing through this index. A table without a cache counts 0 there.
TQRDBTreeStamp TQRDBTreeIndex::Stamp() const {
    const TQRDTableCache* cache = LTableData->Cache();
    return {FChanges.load(std::memory_order_acquire), cache != nullptr ? cache->CancelCount() : 0, State(),
            RootPageNo()};
}

// The same as Stamp but with FPageChanges as its count, so the two kinds must not be compared with
// each other: FRightmostLeaf is kept under this one and FInsertPlace under Stamp.
TQRDBTreeStamp TQRDBTreeIndex::PageStamp() const {
    const TQRDTableCache* cache = LTableData->Cache();
    return {FPageChanges.load(std::memory_order_acquire), cache != nullptr ? cache->CancelCount() : 0, State(),
            RootPageNo()};
}

// Gives both stamps at once. They share the cancel count, state and root that were read a single
// time and differ only in Changes.
TQRDBTreeStamp TQRDBTreeIndex::Stamps(TQRDBTreeStamp& Pages) const {
    TQRDBTreeStamp whole = Stamp();
    Pages = whole;
    Pages.Changes = FPageChanges.load(std::memory_order_acquire);
    return whole;
}

TQRDBTreeIndex::TKeyPlace TQRDBTreeIndex::FindInsertPlace(int32_t SessionID, const uint8_t* Key,
                                                          TQRDKeyPath& Path) {
    // Descends to the leaf where the key belongs and notes entry and entry count of each node in
    // Path, so that the insert can tell later whether the leaf is still as it was. Held means the
    // key is in the leaf, Free that it is not and Path ends at its place, Unsure that this one
    // descent cannot tell.
    Path.Clear();
    int32_t pageNo = RootPageNo();
    // The separators around the entry that led to the node (copies: the parent's view
    // ends before the child's begins).
    TKey low(*FKeyRef);
    TKey high(*FKeyRef);
    // Both bounds are open at the root. Further down they are those of the direct parent, replaced
    // at each level.
    bool hasLow = false;
    bool hasHigh = false;
    for (;;) {
        TQRDBTreePage node = GetBTreePage(SessionID, pageNo, PartCount());
        CheckKeysWithin(hasLow ? low.Data() : nullptr, hasHigh ? high.Data() : nullptr, node);
        uint8_t state = 0;
        if (node.IsLeaf()) {
            const int32_t position = node.Controller().FindKeyPosition(Key, 0, state, 2);
            if (state == 1) return TKeyPlace::Held;
            Path.AddItem(pageNo, position, node.EntryCount());
            return TKeyPlace::Free;
        }
        // An inner node without entries leads nowhere, so the full search has to deal with it.
        if (node.EntryCount() == 0) return TKeyPlace::Unsure;
        // The same child the insert descends to: the last whose separator is below the key.
        const int32_t found = node.Controller().FindKeyPosition(Key, 1, state, 2);
        // Keys equal to a separator may stand on either side of it, so following one child could
        // miss them.
        if (state == 1) return TKeyPlace::Unsure;
        // With separators 10 and 20 at entries 1 and 2, key 15 belongs at position 2 and so goes
        // down through entry 1; key 5 belongs at position 1 and goes through entry 0.
        const int32_t entry = found > 0 ? found - 1 : 0;
        Path.AddItem(pageNo, entry, node.EntryCount());
        pageNo = static_cast<int32_t>(ReadUInt32LE(node.GetPReference(entry)));
        const auto keySize = static_cast<size_t>(FKeyRef->KeySize());
        hasLow = entry > 0;
        if (hasLow) std::memcpy(low.Data(), node.GetPKey(entry), keySize);
        hasHigh = entry + 1 < node.EntryCount();
        if (hasHigh) std::memcpy(high.Data(), node.GetPKey(entry + 1), keySize);
    }
}

bool TQRDBTreeIndex::TakeCheckedPlace(int32_t SessionID, const uint8_t* Key, TQRDKeyPath& Path) {
    // One stamp serves both sources. The rightmost leaf is asked first and FInsertPlace only when
    // it has nothing for this key, session and stamp; both compare the whole key image, so a place
    // checked for one record is not used for another.
    const TQRDBTreeStamp stamp = Stamp();
    int32_t count = 0;
    const int32_t pageNo = FRightmostLeaf.TakeChecked(SessionID, stamp, Key, FKeyRef->KeySize(), count);
    if (pageNo == -1) return FInsertPlace.Take(SessionID, stamp, Key, FKeyRef->KeySize(), Path);
    // The leaf takes the entry without a split, so the path needs no inner nodes.
    Path.Clear();
    // The new entry goes behind the last one: in a leaf of 40 entries the position is 40 and the
    // count 40.
    Path.AddItem(pageNo, count, count);
    return true;
}

bool TQRDBTreeIndex::InsertAtPlace(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                   TQRDKeyPath& Path, TRightmost& Rightmost) {
    // Enters the key at a place found earlier. It refuses, with the leaf unchanged, when the path
    // is empty, the page is no longer a leaf, or its entry count has moved. Rightmost.PageNo stays
    // -1 unless the leaf is worth remembering for the next insert.
    Rightmost.PageNo = -1;
    if (Path.Count == 0) return false;
    const TQRDKeyPathItem place = Path.Last();
    // The leaf's own item comes off, so that Path holds only the nodes above it when the entry is
    // inserted.
    Path.DeleteLastItem();
    TQRDBTreePage leaf = GetBTreePage(SessionID, place.PageNo, PartCount());
    if (!leaf.IsLeaf() || leaf.EntryCount() != place.EntryCount || place.EntryNo > place.EntryCount) return false;
    // Kept only when the next key fits as well: a leaf without room splits at once.
    const bool rightmost = leaf.RightPageNo() == -1 && leaf.Controller().HasRoomForEntry();
    leaf.InsertLeafEntryAt(SessionID, Key, Reference, place.EntryNo, Path);
    if (!rightmost || !leaf.Controller().HasRoomForEntry() || leaf.KeyPrefixSize() < FKeyRef->KeySize())
        return true;
    Rightmost.PageNo = place.PageNo;
    Rightmost.EntryCount = leaf.EntryCount();
    // The last key is read from the leaf and not taken from Key, as the new entry may have gone in
    // front of others.
    std::memcpy(Rightmost.LastKey, leaf.GetPKey(Rightmost.EntryCount - 1), static_cast<size_t>(FKeyRef->KeySize()));
    return true;
}

bool TQRDBTreeIndex::CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                     const uint8_t* NewRecordBuffer) {
    TKey oldKey(*FKeyRef);
    TKey newKey(*FKeyRef);
    FKeyRef->MakeKeyFromRecordBuffer(OldRecordBuffer, oldKey.Data());
    FKeyRef->MakeKeyFromRecordBuffer(NewRecordBuffer, newKey.Data());
    // An unchanged key has to pass without a search: the record's own entry is in the index and
    // would be taken for a duplicate.
    if (FKeyRef->CompareKeys(oldKey.Data(), newKey.Data(), PartCount()) == 0) return true;
    return CanInsertRecord(SessionID, NewRecordBuffer);
}

int32_t TQRDBTreeIndex::CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                                    int32_t IndexFieldCount) {
    TKey key1(*FKeyRef);
    TKey key2(*FKeyRef);
    FKeyRef->MakeKeyFromRecordBuffer(Buffer1, key1.Data());
    FKeyRef->MakeKeyFromRecordBuffer(Buffer2, key2.Data());
    // Only the first IndexFieldCount parts of the keys decide, so records that differ in later
    // parts compare as equal.
    return FKeyRef->CompareKeys(key1.Data(), key2.Data(), IndexFieldCount);
}

// Tells which end of a range the first condition sets; the second is not looked at. A greater
// condition is the lower end and gives -1, a lower condition gives 1, and the rest, equality among
// them, give 0.
int32_t TQRDBTreeIndex::CompareConditions(const TQRDScanSearchCondition* Condition1,
                                          const TQRDScanSearchCondition*) {
    switch (Condition1->Condition) {
        case scGreater:
        case scGreaterEqual: return -1;
        case scLower:
        case scLowerEqual: return 1;
        default: return 0;
    }
}

// ---- Positions ----

TQRDIndexPosition* TQRDBTreeIndex::CreateIndexPosition() { return new TQRDBTreeIndexPosition(); }

void TQRDBTreeIndex::FreeIndexPosition(TQRDIndexPosition*& IndexPosition) {
    delete IndexPosition;
    IndexPosition = nullptr;
}

bool TQRDBTreeIndex::FindIndexPosition(int32_t SessionID, const TQRDRecordID& RecordID, const uint8_t* RecordBuffer,
                                       TQRDKeyPath& Position) {
    if (RootPageNo() == -1) return false;
    Position.Clear();
    TKey key(*FKeyRef);
    FKeyRef->MakeKeyFromRecordBuffer(RecordBuffer, key.Data());
    uint8_t reference[QRDRecordIDStoredSize];
    WriteQRDRecordID(reference, RecordID);
    // The search goes by key and reference together, so it finds this record's entry and not
    // another with an equal key. RecordBuffer must therefore hold the values the entry was made
    // from.
    TQRDBTreePage root = GetBTreePage(SessionID, RootPageNo(), PartCount());
    return root.FindEntry(SessionID, key.Data(), reference, Position);
}

bool TQRDBTreeIndex::GetIndexPosition(int32_t SessionID, const TQRDRecordID& RecordID, uint8_t* RecordBuffer,
                                      TQRDIndexPosition* IndexPosition) {
    return FindIndexPosition(SessionID, RecordID, RecordBuffer, PathOf(IndexPosition));
}

int32_t TQRDBTreeIndex::CompareRecordPositionsInIndex(TQRDIndexPosition* RecordPosition1,
                                                      TQRDIndexPosition* RecordPosition2) {
    if (RecordPosition1 == nullptr) RaiseQRDError(10384, MsgNilPointer);
    if (RecordPosition2 == nullptr) RaiseQRDError(10385, MsgNilPointer);
    return PathOf(RecordPosition1).Compare(PathOf(RecordPosition2));
}

bool TQRDBTreeIndex::GoToFirstPosition(int32_t SessionID, TQRDKeyPath& Position) {
    if (RootPageNo() == -1) return false;
    Position.Clear();
    {
        TQRDBTreePage root = GetBTreePage(SessionID, RootPageNo(), PartCount());
        if (!root.GetFirstPosition(SessionID, Position)) return false;
    }
    // Checked after the root's view has ended, because the check reads the leaf again for itself.
    CheckEdge(SessionID, Position, false);
    return true;
}

bool TQRDBTreeIndex::GoToLastPosition(int32_t SessionID, TQRDKeyPath& Position) {
    if (RootPageNo() == -1) return false;
    Position.Clear();
    {
        TQRDBTreePage root = GetBTreePage(SessionID, RootPageNo(), PartCount());
        if (!root.GetLastPosition(SessionID, Position)) return false;
    }
    CheckEdge(SessionID, Position, true);
    return true;
}

namespace {

// A sibling reached along a level links back to the node left, the parent's entry
// leads to it too, and its keys lie within that entry's separators: 20079 otherwise.
void CheckSibling(TQRDBTreeIndex& Index, int32_t SessionID, const TQRDKeyPathItem& Parent,
                  const TQRDBTreePage& Sibling, bool LinkedBack, int32_t Parts) {
    TQRDBTreePage parent = Index.GetBTreePage(SessionID, Parent.PageNo, Parts);
    // The path's parent item has been moved on before this call, so its entry number names the
    // entry that must lead to the sibling.
    const bool led = !parent.IsLeaf() && Parent.EntryNo >= 0 && Parent.EntryNo < parent.EntryCount() &&
                     static_cast<int32_t>(ReadUInt32LE(parent.GetPReference(Parent.EntryNo))) == Sibling.PageNo();
    if (!LinkedBack || !led) RaiseQRDError(20079, MsgIntegrity, {Sibling.PageNo(), -1});
    Index.CheckChildKeys(parent, Parent.EntryNo, Sibling);
}

}  // namespace

// Climbs from the leaf to the first level that has an entry left, moves on there, and then takes
// the right neighbour on each level below, at its entry 0. With the leaf at entry 4 of 5 and the
// root at entry 0 of 2, the root moves to 1 and the leaf becomes its right neighbour at 0. At the
// end of the index it answers false and leaves the path as it was.
bool TQRDBTreeIndex::GoToNextPosition(int32_t SessionID, TQRDKeyPath& Position) {
    if (Position.Count == 0) RaiseQRDError(20069, MsgInvalidPosition);
    int32_t level = Position.Count - 1;
    while (level >= 0 && Position.Item(level).EntryNo >= Position.Item(level).EntryCount - 1) --level;
    if (level < 0) {
        CheckEdge(SessionID, Position, true);
        return false;
    }
    ++Position.Item(level).EntryNo;
    for (int32_t deeper = level + 1; deeper < Position.Count; ++deeper) {
        // Kept because the path item is overwritten below, while the neighbour's link back is
        // compared with it.
        const int32_t from = Position.Item(deeper).PageNo;
        int32_t next = -1;
        {
            TQRDBTreePage node = GetBTreePage(SessionID, from, PartCount());
            next = node.RightPageNo();
        }
        // The level above still has an entry to the right, so a missing neighbour here means that
        // the links and the parents disagree.
        if (next == -1) RaiseQRDError(20070, MsgInvalidPageNumber);
        TQRDBTreePage node = GetBTreePage(SessionID, next, PartCount());
        CheckSibling(*this, SessionID, Position.Item(deeper - 1), node, node.LeftPageNo() == from, PartCount());
        Position.Item(deeper) = {next, 0, node.EntryCount()};
    }
    return true;
}

// The mirror of GoToNextPosition: it climbs while a level stands at its first entry, then enters
// each left neighbour at its last one. A neighbour with 12 entries is entered at 11.
bool TQRDBTreeIndex::GoToPriorPosition(int32_t SessionID, TQRDKeyPath& Position) {
    if (Position.Count == 0) RaiseQRDError(20069, MsgInvalidPosition);
    int32_t level = Position.Count - 1;
    while (level >= 0 && Position.Item(level).EntryNo <= 0) --level;
    if (level < 0) {
        CheckEdge(SessionID, Position, false);
        return false;
    }
    --Position.Item(level).EntryNo;
    for (int32_t deeper = level + 1; deeper < Position.Count; ++deeper) {
        int32_t prior = -1;
        {
            TQRDBTreePage node = GetBTreePage(SessionID, Position.Item(deeper).PageNo, PartCount());
            prior = node.LeftPageNo();
        }
        if (prior == -1) RaiseQRDError(20071, MsgInvalidPageNumber);
        TQRDBTreePage node = GetBTreePage(SessionID, prior, PartCount());
        CheckSibling(*this, SessionID, Position.Item(deeper - 1), node,
                     node.RightPageNo() == Position.Item(deeper).PageNo, PartCount());
        Position.Item(deeper) = {prior, node.EntryCount() - 1, node.EntryCount()};
    }
    return true;
}

void TQRDBTreeIndex::GetReferenceAtPosition(int32_t SessionID, const TQRDKeyPath& Position, uint8_t* Reference,
                                            uint8_t* Key) {
    if (Position.Count == 0) RaiseQRDError(20068, MsgInvalidPosition);
    const TQRDKeyPathItem& item = Position.Item(Position.Count - 1);
    TQRDBTreePage leaf = GetBTreePage(SessionID, item.PageNo, PartCount());
    // The path may be older than the leaf, so its entry is tested against the leaf as it is now
    // before anything is copied.
    if (!leaf.IsLeaf() || item.EntryNo < 0 || item.EntryNo >= leaf.EntryCount())
        RaiseQRDError(20068, MsgInvalidPosition);
    std::memcpy(Reference, leaf.GetPReference(item.EntryNo), static_cast<size_t>(leaf.ReferenceSize()));
    if (Key != nullptr) std::memcpy(Key, leaf.GetPKey(item.EntryNo), static_cast<size_t>(FKeyRef->KeySize()));
}

// ---- Navigation ----

void TQRDBTreeIndex::GetRecordBuffer(int32_t SessionID, TQRDNavigationInfo& NavigationInfo) {
    // This method steps from one record to the next and has no meaning for staying put; the record
    // manager is the one asked with grmCurrent further down.
    if (NavigationInfo.GetRecordMode == grmCurrent) RaiseQRDError(20053, MsgInvalidGetRecordMode);
    if (RootPageNo() == -1) {
        NavigationInfo.GetRecordResult = grrEOF;
        return;
    }
    // The session's kept path for the current record saves the search on each step. When it is
    // empty, the position is searched by the key in RecordBuffer, which must then still hold the
    // record that RecordID names.
    std::unique_ptr<TQRDKeyPath> path = FKeyPathCache.GetKeyPath(
        SessionID, NavigationInfo.RecordID, NavigationInfo.FirstPosition || NavigationInfo.LastPosition);
    bool found = false;
    bool moved = false;
    if (NavigationInfo.FirstPosition) {
        found = GoToFirstPosition(SessionID, *path);
        moved = true;
    } else if (NavigationInfo.LastPosition) {
        found = GoToLastPosition(SessionID, *path);
        moved = true;
    } else {
        found = path->Count > 0 ||
                FindIndexPosition(SessionID, NavigationInfo.RecordID, NavigationInfo.RecordBuffer, *path);
        if (found)
            moved = NavigationInfo.GetRecordMode == grmNext ? GoToNextPosition(SessionID, *path)
                                                            : GoToPriorPosition(SessionID, *path);
    }
    if (!found) {
        NavigationInfo.GetRecordResult = grrError;
        return;
    }
    if (!moved) {
        const bool next = NavigationInfo.GetRecordMode == grmNext;
        NavigationInfo.GetRecordResult = next ? grrEOF : grrBOF;
        // The flag marks the end that was reached, so a following call that passes it back starts
        // from the last entry, or from the first one after running off the front.
        NavigationInfo.LastPosition = next;
        NavigationInfo.FirstPosition = !next;
        return;
    }
    NavigationInfo.GetRecordResult = grrOK;
    NavigationInfo.FirstPosition = false;
    NavigationInfo.LastPosition = false;
    uint8_t reference[QRDRecordIDStoredSize];
    TKey entryKey(*FKeyRef);
    GetReferenceAtPosition(SessionID, *path, reference, entryKey.Data());
    NavigationInfo.RecordID = ReadQRDRecordID(reference);
    // The record is fetched by its number, which needs grmCurrent. The field belongs to the
    // caller, so its mode is put back after success and after an exception alike.
    const TQRDGetRecordMode mode = NavigationInfo.GetRecordMode;
    NavigationInfo.GetRecordMode = grmCurrent;
    try {
        LTableData->RecordManager()->GetRecordBuffer(NavigationInfo);
    } catch (...) {
        NavigationInfo.GetRecordMode = mode;
        throw;
    }
    NavigationInfo.GetRecordMode = mode;
    if (NavigationInfo.GetRecordResult == grrOK)
        CheckRecordKey(entryKey.Data(), NavigationInfo.RecordBuffer, NavigationInfo.RecordID);
    // Kept under the record just reached, so the next step from it needs no search.
    FKeyPathCache.SetKeyPath(SessionID, NavigationInfo.RecordID, *path);
}

// ---- Record numbers ----

int64_t TQRDBTreeIndex::GetRecNoByRecordID(int32_t SessionID, const TQRDRecordID& RecordID, uint8_t* RecordBuffer,
                                           TQRDRecordBitmap* Bitmap) {
    // Counts the entries up to the record in its own leaf and all those in the leaves to its left.
    // Entry 3 in a leaf with leaves of 10 and 12 entries before it gives 4 + 22 = 26. With an
    // active bitmap only visible records count, and a record that is not in the index gives -1.
    TQRDKeyPath path;
    if (!FindIndexPosition(SessionID, RecordID, RecordBuffer, path)) return -1;
    const bool filtered = Bitmap != nullptr && Bitmap->Active();
    const TQRDKeyPathItem& item = path.Item(path.Count - 1);
    int64_t count = 0;
    int32_t pageNo = item.PageNo;
    int32_t last = item.EntryNo;
    int64_t visited = 0;
    while (pageNo != -1) {
        CheckWalk(++visited, pageNo);
        TQRDBTreePage leaf = GetBTreePage(SessionID, pageNo, PartCount());
        const int32_t upTo = last >= 0 ? last : leaf.EntryCount() - 1;
        if (!filtered) {
            count += upTo + 1;
        } else {
            for (int32_t i = 0; i <= upTo; ++i)
                if (Bitmap->IsRecordVisible(ReadQRDRecordID(leaf.GetPReference(i)))) ++count;
        }
        pageNo = leaf.LeftPageNo();
        // From the second leaf on, -1 makes the whole leaf count.
        last = -1;
    }
    return count;
}

TQRDRecordID TQRDBTreeIndex::GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo, TQRDRecordBitmap* Bitmap) {
    TQRDKeyPath path;
    if (!GoToFirstPosition(SessionID, path)) RaiseQRDError(20074, MsgEmptyIndex);
    // Record numbers start at 1, and smaller ones are taken as 1.
    if (RecNo < 1) RecNo = 1;
    const bool filtered = Bitmap != nullptr && Bitmap->Active();
    int64_t n = 0;
    int32_t pageNo = path.Item(path.Count - 1).PageNo;
    int64_t visited = 0;
    while (pageNo != -1) {
        CheckWalk(++visited, pageNo);
        TQRDBTreePage leaf = GetBTreePage(SessionID, pageNo, PartCount());
        const int32_t count = leaf.EntryCount();
        if (filtered) {
            for (int32_t i = 0; i < count; ++i) {
                const TQRDRecordID id = ReadQRDRecordID(leaf.GetPReference(i));
                if (!Bitmap->IsRecordVisible(id)) continue;
                if (n == RecNo - 1) return id;
                ++n;
            }
        } else {
            // Whole leaves are skipped by their entry count. For record 15 with leaves of 10 and
            // 12 entries, n is 10 at the second leaf, 22 reaches 15, and the entry is 15 - 1 - 10
            // = 4. A filter rules this out, as each entry has to be asked for its visibility.
            if (n + count >= RecNo) return ReadQRDRecordID(leaf.GetPReference(static_cast<int32_t>(RecNo - 1 - n)));
            n += count;
        }
        pageNo = leaf.RightPageNo();
    }
    RaiseQRDError(20075, MsgRecNoTooLarge);
}

// ---- Scans ----

TQRDIndexSearchInfo* TQRDBTreeIndex::CreateSearchInfo() { return new TQRDBTreeSearchInfo(); }

void TQRDBTreeIndex::FreeSearchInfo(TQRDIndexSearchInfo*& SearchInfo) {
    delete SearchInfo;
    SearchInfo = nullptr;
}

bool TQRDBTreeIndex::FindByConditionFromRoot(int32_t SessionID, bool First, const TQRDScanSearchCondition& Condition,
                                             TQRDKeyPath& Position) {
    if (RootPageNo() == -1) return false;
    Position.Clear();
    // Starts zeroed and stays so when the condition brings no key record.
    TKey key(*FKeyRef);
    if (Condition.KeyRecordBuffer != nullptr)
        FKeyRef->MakeKeyFromRecordBuffer(static_cast<const uint8_t*>(Condition.KeyRecordBuffer), key.Data());
    // A condition may cover only the leading parts of the key. With a KeyFieldCount of 1 on a
    // three-part index, all entries that share the first part match, and First picks the first or
    // the last of them.
    const int32_t compareCount = Condition.KeyFieldCount > 0 ? Condition.KeyFieldCount : PartCount();
    TQRDBTreePage root = GetBTreePage(SessionID, RootPageNo(), compareCount);
    return root.FindByCondition(SessionID, First, key.Data(), Condition.Condition, Position);
}

// Sets the position from which FindRecord goes on. With Restart that is the first result itself;
// without it, it is the entry before the next result, because FindRecord then takes a step.
bool TQRDBTreeIndex::PositionAtScanStart(int32_t SessionID, bool Restart, bool GoForward,
                                         const TQRDScanSearchCondition* StartScanCondition,
                                         const uint8_t* RecordBuffer, const TQRDRecordID& RecordID,
                                         TQRDBTreeSearchInfo& SearchInfo) {
    TQRDKeyPath& position = *SearchInfo.Position;
    if (RootPageNo() == -1) return false;
    if (StartScanCondition == nullptr) {
        if (Restart)
            return GoForward ? GoToFirstPosition(SessionID, position) : GoToLastPosition(SessionID, position);
        return FindIndexPosition(SessionID, RecordID, RecordBuffer, position);
    }
    if (!FindByConditionFromRoot(SessionID, GoForward, *StartScanCondition, position)) return false;
    if (Restart) return true;
    TQRDKeyPath own;
    if (!FindIndexPosition(SessionID, RecordID, RecordBuffer, own)) return false;
    const int32_t order = own.Compare(position);
    // The record lies ahead of the range, so the position goes one entry before its start. If a
    // forward range starts at entry 10 and the record is at 4, the position becomes 9 and the step
    // lands on 10; a record at 14 is used as it is and the step gives 15.
    if (GoForward ? order < 0 : order > 0)
        return GoForward ? GoToPriorPosition(SessionID, position) : GoToNextPosition(SessionID, position);
    position.Assign(own);
    return true;
}

bool TQRDBTreeIndex::SetScanEnd(int32_t SessionID, bool GoForward, const TQRDScanSearchCondition* StartScanCondition,
                                const TQRDScanSearchCondition* EndScanCondition, TQRDBTreeSearchInfo& SearchInfo) {
    // A scan without a start condition gets no end position and runs to the edge of the index.
    if (StartScanCondition == nullptr) return true;
    auto end = std::make_unique<TQRDKeyPath>();
    // Without an end condition the start condition sets both ends: for an equality the scan runs
    // from the first match to the last. The far end is the last match going forward and the first
    // going backward. When nothing matches, the scan has no result.
    const TQRDScanSearchCondition& condition = EndScanCondition != nullptr ? *EndScanCondition : *StartScanCondition;
    if (!FindByConditionFromRoot(SessionID, !GoForward, condition, *end)) return false;
    SearchInfo.EndPosition = std::move(end);
    return true;
}

bool TQRDBTreeIndex::FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                                const TQRDScanSearchCondition* StartScanCondition,
                                const TQRDScanSearchCondition* EndScanCondition, uint8_t* RecordBuffer,
                                TQRDRecordID& RecordID, TQRDIndexSearchInfo* SearchInfo) {
    if (SearchInfo == nullptr) RaiseQRDError(20077, MsgPointerIsNil);
    auto& info = static_cast<TQRDBTreeSearchInfo&>(*SearchInfo);
    // A search info serves one scan; starting over needs a fresh one, since the position and end
    // of the former scan are still in it.
    if (Restart && info.Started) RaiseQRDError(20078, MsgInvalidParams);
    if (Restart || !info.Started) {
        if (!PositionAtScanStart(SessionID, Restart, GoForward, StartScanCondition, RecordBuffer, RecordID, info))
            return false;
    }
    if (!info.Started && !SetScanEnd(SessionID, GoForward, StartScanCondition, EndScanCondition, info)) return false;
    // After a restart the position already stands on the first result, so only a continued scan
    // steps.
    if (!Restart) {
        const bool moved =
            GoForward ? GoToNextPosition(SessionID, *info.Position) : GoToPriorPosition(SessionID, *info.Position);
        if (!moved) return false;
    }
    if (info.EndPosition) {
        // The end position itself still belongs to the result; only a position past it, in the
        // direction of the scan, ends the scan.
        const int32_t order = info.Position->Compare(*info.EndPosition);
        if (GoForward ? order > 0 : order < 0) return false;
    }
    uint8_t reference[QRDRecordIDStoredSize];
    GetReferenceAtPosition(SessionID, *info.Position, reference);
    RecordID = ReadQRDRecordID(reference);
    // Marked as started only once a result is delivered, so after a first call that found nothing
    // the next call works out the position again.
    if (!info.Started) {
        info.GoForward = GoForward;
        info.Started = true;
    }
    return true;
}

int64_t TQRDBTreeIndex::GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                                  const TQRDScanSearchCondition* RangeCondition1,
                                                  const TQRDScanSearchCondition* RangeCondition2) {
    if (RootPageNo() == -1) return 0;
    // The conditions may come in either order, so they are sorted into lower and upper end first.
    const bool firstIsLower = CompareConditions(RangeCondition1, RangeCondition2) < 0;
    const TQRDScanSearchCondition* lower = firstIsLower ? RangeCondition1 : RangeCondition2;
    const TQRDScanSearchCondition* upper = firstIsLower ? RangeCondition2 : RangeCondition1;
    TQRDKeyPath from;
    if (!FindByConditionFromRoot(SessionID, true, *lower, from)) return 0;
    TQRDKeyPath to;
    if (!FindByConditionFromRoot(SessionID, false, *upper, to)) return 0;
    // The two values are used as shares of the whole index: 0.2 and 0.5 in a table of 1000 records
    // give 300. No leaves are counted, so the result is an estimate, held between 0 and the record
    // count. A range with its ends crossed comes out negative and gives 0.
    const double share = to.GetApproxRecNoInPercents() - from.GetApproxRecNoInPercents();
    const double estimate = std::nearbyint(share * static_cast<double>(TableRecordCount));
    if (estimate < 0) return 0;
    if (estimate > static_cast<double>(TableRecordCount)) return TableRecordCount;
    return static_cast<int64_t>(estimate);
}

// ---- Start-up ----

namespace {

// The static sits inside the function so that it is made at first use and does not depend on the
// order in which other files set up their globals.
std::unique_ptr<TQRDMemoryManagerHolder>& BTreeMemory() {
    static std::unique_ptr<TQRDMemoryManagerHolder> holder;
    return holder;
}

}  // namespace

// The memory holder is in place before indexes can be made through the creator, and ShutDownBTree
// goes the other way round. Indexes made in between should be gone before the shutdown.
void StartUpBTree() {
    BTreeMemory() = std::make_unique<TQRDMemoryManagerHolder>();
    TQRDCreators::SetIndex([](TQRDBaseIndexManager* Manager) -> TQRDIndex* { return new TQRDBTreeIndex(Manager); });
}

void ShutDownBTree() {
    TQRDCreators::SetIndex(nullptr);
    BTreeMemory().reset();
}

}  // namespace qrd
