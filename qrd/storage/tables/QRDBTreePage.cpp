/*
 * Reads and edits one B-tree index node in its page buffer: header fields, block copies of
 * entries, searches by key and reference, and the leaf's inserts and deletes. A page view owns two
 * controllers, one for leaves and one for inner nodes, and both work on the buffer through that
 * view. Entry addresses are computed from the header on each access, so sizes, flags and count
 * must be right before entries are touched. A leaf change goes from finding a position, through
 * editing the buffer, to a split, a merge or a plain write-back through the index. Successful
 * searches add their page, position and count to the caller's key path.
 */
#include "qrd/storage/tables/QRDBTreePage.h"

#include <cstring>

#include "qrd/core/base/QRDTableData.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/storage/tables/QRDBTreeIndex.h"

namespace qrd {

namespace {

constexpr int32_t MsgPageIsEmpty = 64768;        // "Index error: page is empty"
constexpr int32_t MsgIntegrity = 64776;          // "Index integrity violated. PageNo=%d EntryNo=%d"
constexpr int32_t MsgInternalIndexError = 64799;  // "Internal index error"

}  // namespace

// ---- Page view ----

TQRDBTreePage::TQRDBTreePage(TQRDBTreeIndex& BTreeIndex, TQRDPage* Page, bool Held, int32_t CompareCount,
                             bool Check, const TQRDBTreePage* Parent, int32_t ParentEntry)
    : TQRDPageController(Page),
      FIndex(BTreeIndex),
      FKeyRef(BTreeIndex.KeyRef()),
      FHeld(Held),
      FCompareCount(CompareCount),
      FLeafController(*this, BTreeIndex.TableData()),
      FNodeController(*this, BTreeIndex.TableData()) {
    if (!Check) return;
    bool read = false;
    // The destructor doesn't run for an object whose constructor throws, so the catch block has to
    // give a held page back itself.
    try {
        // A page read from the file since it was last checked: what it says of its place.
        read = Page != nullptr && !Page->ContentsChecked();
        // Comes before the place and parent checks because it establishes that the header sizes
        // and the entry area fit the page.
        CheckNode();
        // The place check runs only for a page whose contents were not yet marked as checked,
        // while the comparison with the parent's separators runs on every checked access that
        // names a parent.
        if (read) FIndex.CheckNodePlace(*this, Parent, ParentEntry);
        if (Parent != nullptr) FIndex.CheckChildKeys(*Parent, ParentEntry, *this);
    } catch (...) {
        // A page that failed is checked again at its next access.
        if (read) Page->SetContentsChecked(false);
        Release();
        throw;
    }
}

TQRDBTreePage::~TQRDBTreePage() {
    // An exception leaving a destructor would end the program, so errors are swallowed here. A
    // caller that must learn of a failed put calls Release itself beforehand.
    try {
        Release();
    } catch (...) {
    }
}

void TQRDBTreePage::Release() {
    if (!FHeld || LPage == nullptr) return;
    // Cleared before the call, so that if putting the page back throws, the destructor doesn't put
    // it back a second time.
    FHeld = false;
    FIndex.PutBTreePage(LPage);
}

int32_t TQRDBTreePage::LeftPageNo() const {
    return static_cast<int32_t>(ReadUInt32LE(PageBuffer() + btree_node::LeftPageNoOffset));
}
// Page numbers are signed but stored as unsigned bits. The value -1, which Init uses for no
// neighbour, is stored as FFFFFFFF and reads back as -1.
void TQRDBTreePage::SetLeftPageNo(int32_t Value) {
    WriteUInt32LE(PageBuffer() + btree_node::LeftPageNoOffset, static_cast<uint32_t>(Value));
}
int32_t TQRDBTreePage::RightPageNo() const {
    return static_cast<int32_t>(ReadUInt32LE(PageBuffer() + btree_node::RightPageNoOffset));
}
void TQRDBTreePage::SetRightPageNo(int32_t Value) {
    WriteUInt32LE(PageBuffer() + btree_node::RightPageNoOffset, static_cast<uint32_t>(Value));
}
void TQRDBTreePage::SetKeyPrefixSize(int32_t Value) {
    WriteUInt16LE(PageBuffer() + btree_node::KeyPrefixSizeOffset, static_cast<uint16_t>(Value));
}
// The field has 16 bits, so the count must lie in 0 to 65535; higher bits would be dropped. Entry
// bytes aren't touched: lowering the count just puts the tail out of reach.
void TQRDBTreePage::SetEntryCount(int32_t Value) {
    WriteUInt16LE(PageBuffer() + btree_node::EntryCountOffset, static_cast<uint16_t>(Value));
}
// The first entry starts right after this prefix, so changing the size shifts where every entry is
// looked for. Set it before writing entries.
void TQRDBTreePage::SetPagePrefixSize(int32_t Value) {
    WriteUInt16LE(PageBuffer() + btree_node::PagePrefixSizeOffset, static_cast<uint16_t>(Value));
}

void TQRDBTreePage::Init() {
    // Only the header is cleared. It leaves a key size of 0 and the inner-node kind, so the caller
    // must set key size and kind before it addresses entries.
    std::memset(PageBuffer(), 0, btree_node::HeaderSize);
    SetLeftPageNo(-1);
    SetRightPageNo(-1);
}

void TQRDBTreePage::InitAsRoot() {
    Init();
    SetIsRoot(true);
    // The leaf flag also selects the reference width, and with it the entry size, so it has to be
    // settled before the first insert.
    SetIsLeaf(true);
    SetHasKeys(true);
    SetHasSuffixes(false);
    SetKeyPrefixSize(FKeyRef.KeySize());
    SetEntryCount(0);
    SetPagePrefixSize(0);
}

void TQRDBTreePage::CheckNode() const {
    // Must pass before the header is read, since the fields below lie within those first 18 bytes.
    // Entry number -1 in the error means the node as a whole, not one entry.
    if (PageBuffer() == nullptr || PageSize() < btree_node::HeaderSize) RaiseQRDError(20079, MsgIntegrity, {PageNo(), -1});
    const uint8_t* b = PageBuffer();
    // The accessors take any nonzero byte as true, so only this test tells a proper flag from
    // stray data.
    const bool flagsOk = b[btree_node::IsRootOffset] <= 1 && b[btree_node::IsLeafOffset] <= 1 &&
                         b[btree_node::HasKeysOffset] <= 1 && b[btree_node::HasSuffixesOffset] <= 1;
    // The sum is done in 64 bits because count and key size can each be up to 65535, and their
    // product would overflow 32 bits.
    if (!flagsOk || KeyPrefixSize() != FKeyRef.KeySize() ||
        static_cast<int64_t>(EntriesOffset()) + static_cast<int64_t>(EntryCount()) * EntrySize() > PageSize())
        RaiseQRDError(20079, MsgIntegrity, {PageNo(), -1});
    FIndex.CheckNodeEntries(*this);
}

void TQRDBTreePage::CopyFrom(const TQRDBTreePage& Source, int32_t StartNo, int32_t Count) {
    // The header comes over first because the entry addresses in this page are computed from it.
    // It also brings the root flag and the neighbour links of the source, which the caller must
    // adjust where they don't fit this page. The two views must have separate buffers.
    std::memcpy(PageBuffer(), Source.PageBuffer(), static_cast<size_t>(Source.EntriesOffset()));
    std::memcpy(GetPKey(0), Source.GetPKey(StartNo), static_cast<size_t>(Count * Source.EntrySize()));
    SetEntryCount(Count);
}

// Adds the entries behind the existing ones without checking room or key order. The caller ensures
// both, for instance with CanMergeWith, and both nodes must share one entry layout.
void TQRDBTreePage::AppendFrom(const TQRDBTreePage& Source, int32_t StartNo, int32_t Count) {
    std::memcpy(GetPKey(EntryCount()), Source.GetPKey(StartNo), static_cast<size_t>(Count * Source.EntrySize()));
    SetEntryCount(EntryCount() + Count);
}

void TQRDBTreePage::InsertFrom(const TQRDBTreePage& Source, int32_t StartNo, int32_t Count) {
    // The old entries move up by Count places to free the front. Source and target overlap, so
    // this needs memmove, and the buffer must already have room for the added entries.
    std::memmove(GetPKey(Count), GetPKey(0), static_cast<size_t>(EntryCount() * EntrySize()));
    std::memcpy(GetPKey(0), Source.GetPKey(StartNo), static_cast<size_t>(Count * Source.EntrySize()));
    SetEntryCount(EntryCount() + Count);
}

// Replaces the key alone and leaves the entry's reference in place. Nothing is re-sorted, so the
// new key must still fit between its neighbours.
void TQRDBTreePage::UpdateKey(int32_t Position, const uint8_t* Key) {
    std::memcpy(GetPKey(Position), Key, static_cast<size_t>(KeyPrefixSize()));
}

void TQRDBTreePage::InsertLeafEntryAt(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                      int32_t Position, TQRDKeyPath& KeyPath) {
    // Leaf and inner entries have references of different widths and meaning, so an entry of the
    // wrong kind is refused before the buffer changes.
    if (!IsLeaf()) RaiseQRDError(20020, MsgInternalIndexError);
    FLeafController.InsertLeafEntryAt(SessionID, Key, Reference, Position, KeyPath);
}

void TQRDBTreePage::InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TQRDKeyPath& KeyPath) {
    if (IsLeaf()) RaiseQRDError(20020, MsgInternalIndexError);
    FNodeController.InsertNodeEntry(SessionID, Key, Reference, KeyPath);
}

void TQRDBTreePage::DeleteNodeEntry(int32_t SessionID, TQRDKeyPath& KeyPath, bool MergeWithLeft,
                                    const uint8_t* MergedFirstKey) {
    if (IsLeaf()) RaiseQRDError(20024, MsgInternalIndexError);
    FNodeController.DeleteNodeEntry(SessionID, KeyPath, MergeWithLeft, MergedFirstKey);
}

// ---- Shared mechanics ----

bool TQRDBTreePageController::HasRoomForEntry() const {
    // With a 4096-byte page, no page prefix and 10-byte entries, 406 entries leave room for one
    // more (4070 + 18 = 4088), but 407 don't (4080 + 18 = 4098).
    return (FPage.EntryCount() + 1) * FPage.EntrySize() + FPage.PagePrefixSize() + btree_node::HeaderSize <=
           FPage.PageSize();
}

bool TQRDBTreePageController::IsOverfilled() const {
    return FPage.EntryCount() * FPage.EntrySize() + FPage.PagePrefixSize() + btree_node::HeaderSize >
           FPage.PageSize();
}

bool TQRDBTreePageController::IsUnderfilled() const {
    // A root has no sibling to merge with, so it may hold any number of entries.
    if (FPage.IsRoot()) return false;
    // Underfilled means less than half the entry area is used. For a 4096-byte page without prefix
    // half is 2039 bytes, so 203 entries of 10 bytes (2030) are too few and 204 (2040) are enough.
    return FPage.EntryCount() * FPage.EntrySize() <
           (FPage.PageSize() - FPage.PagePrefixSize() - btree_node::HeaderSize) / 2;
}

bool TQRDBTreePageController::CanMergeWith(const TQRDBTreePage& Sibling) const {
    // Strictly less: a merged node that would fill the page to the last byte is turned down.
    return (FPage.EntryCount() + Sibling.EntryCount()) * FPage.EntrySize() + FPage.EntriesOffset() <
           Sibling.PageSize();
}

// Makes space for exactly one extra entry, which lets an insert finish before the node is split.
void TQRDBTreePageController::GrowPageBuffer() { FPage.EnlargePageBuffer(FPage.PageSize() + FPage.EntrySize()); }

int32_t TQRDBTreePageController::CompareWithKeyAt(const uint8_t* Key, int32_t KeyPosition) const {
    // The result is positive when Key sorts after the entry. Only the view's CompareCount key
    // parts count, so entries with different full keys can compare as equal.
    return FPage.KeyRef().CompareKeys(Key, FPage.GetPKey(KeyPosition), FPage.CompareCount());
}

bool TQRDBTreePageController::ReferenceEqualsAt(const uint8_t* Reference, int32_t RefPosition) const {
    return TQRDBTreeKeyRef::CompareReferences(Reference, FPage.GetPReference(RefPosition), FPage.ReferenceSize());
}

// With keys 10, 20, 20, 30, a search for 20 hits position 1 first; mode 0 answers 1, mode 1
// answers 2 and mode 2 answers 1. A search for 25 ends with state 2 and position 3, the place to
// insert it.
uint16_t TQRDBTreePageController::FindKeyPosition(const uint8_t* Key, int32_t LowBound, uint8_t& State,
                                                  uint8_t Mode) const {
    const int32_t count = FPage.EntryCount();
    if (count == 0) {
        State = 5;
        return 0;
    }
    // A low bound past the last entry finds nothing there: no probe of an entry below it.
    if (LowBound > count - 1) {
        State = 2;
        return static_cast<uint16_t>(LowBound);
    }
    // Keys added in ascending order go after the last entry: one probe answers what
    // the search would.
    if (CompareWithKeyAt(Key, count - 1) > 0) {
        State = 2;
        return static_cast<uint16_t>(count);
    }
    int32_t low = LowBound;
    int32_t high = count - 1;
    while (low <= high) {
        const int32_t mid = (low + high) / 2;
        const int32_t c = CompareWithKeyAt(Key, mid);
        if (c < 0) {
            high = mid - 1;
        } else if (c > 0) {
            low = mid + 1;
        } else {
            State = 1;
            int32_t result = mid;
            // The walk along equal keys is linear, so a long run of duplicates costs one
            // comparison per entry; mode 2 skips it.
            if (Mode == 0)
                while (result - 1 >= LowBound && CompareWithKeyAt(Key, result - 1) == 0) --result;
            else if (Mode == 1)
                while (result + 1 <= count - 1 && CompareWithKeyAt(Key, result + 1) == 0) ++result;
            return static_cast<uint16_t>(result);
        }
    }
    State = 2;
    return static_cast<uint16_t>(low);
}

void TQRDBTreePageController::InsertEntryAt(const uint8_t* Key, const uint8_t* Reference, int32_t KeyPosition) {
    if (!HasRoomForEntry()) GrowPageBuffer();
    const int32_t count = FPage.EntryCount();
    const int32_t size = FPage.EntrySize();
    // Taken after the possible growth, so the pointer refers to the buffer as it stands then.
    uint8_t* at = FPage.GetPKey(KeyPosition);
    // An entry at the end (an ascending key) moves nothing.
    if (KeyPosition < count) std::memmove(at + size, at, static_cast<size_t>((count - KeyPosition) * size));
    // Without a key the prefix is zeroed.
    if (Key != nullptr)
        std::memcpy(at, Key, static_cast<size_t>(FPage.KeyPrefixSize()));
    else
        std::memset(at, 0, static_cast<size_t>(FPage.KeyPrefixSize()));
    std::memcpy(at + FPage.KeyPrefixSize(), Reference, static_cast<size_t>(FPage.ReferenceSize()));
    FPage.SetEntryCount(count + 1);
}

void TQRDBTreePageController::DeleteEntryAt(int32_t KeyPosition) {
    const int32_t count = FPage.EntryCount();
    if (count == 0) RaiseQRDError(20025, MsgPageIsEmpty);
    const int32_t size = FPage.EntrySize();
    uint8_t* at = FPage.GetPKey(KeyPosition);
    // Closes the gap with the entries behind it: with 5 entries and position 2, two entries move.
    // Deleting the last entry moves nothing.
    std::memmove(at, at + size, static_cast<size_t>((count - KeyPosition - 1) * size));
    FPage.SetEntryCount(count - 1);
}

bool TQRDBTreePageController::KeyMatch(int32_t KeyPosition, const uint8_t* SearchKey,
                                       TQRDSearchCondition SearchCondition) const {
    // Without a condition the search key isn't looked at.
    if (SearchCondition == scNone) return true;
    // The entry is the left operand here, the reverse of CompareWithKeyAt, so the signs below read
    // as entry against search key.
    const int32_t c = FPage.KeyRef().CompareKeys(FPage.GetPKey(KeyPosition), SearchKey, FPage.CompareCount());
    switch (SearchCondition) {
        case scEqual: return c == 0;
        case scLower: return c < 0;
        case scGreater: return c > 0;
        case scLowerEqual: return c <= 0;
        case scGreaterEqual: return c >= 0;
        default: return true;
    }
}

bool TQRDBTreePageController::FindEntryPosition(const uint8_t* Key, const uint8_t* Reference,
                                                int32_t& Position) const {
    const int32_t count = FPage.EntryCount();
    // Without a key there is no order to search by, so every entry's reference is tried in turn.
    if (Key == nullptr) {
        for (int32_t i = 0; i < count; ++i)
            if (ReferenceEqualsAt(Reference, i)) {
                Position = i;
                return true;
            }
        return false;
    }
    uint8_t state = 0;
    const int32_t p = FindKeyPosition(Key, 0, state, 0);
    if (state != 1) return false;
    // Duplicates are told apart by reference: start at the leftmost equal key and stop where the
    // run ends. Position is left alone when nothing matches.
    for (int32_t i = p; i < count && CompareWithKeyAt(Key, i) == 0; ++i)
        if (ReferenceEqualsAt(Reference, i)) {
            Position = i;
            return true;
        }
    return false;
}

bool TQRDBTreePageController::FindFirstByCondition(const uint8_t* Key, TQRDSearchCondition Condition,
                                                   TQRDKeyPath& Position) const {
    // Keys ascend, so if any entry satisfies no condition, lower or lower-equal, entry 0 does;
    // those cases keep position 0 and only test existence. The node must have entries, which the
    // view's FindByCondition ensures.
    const int32_t count = FPage.EntryCount();
    uint8_t state = 0;
    int32_t position = 0;
    bool found = false;
    switch (Condition) {
        case scNone: found = count > 0; break;
        case scEqual:
            position = FindKeyPosition(Key, 0, state, 0);
            found = state == 1;
            break;
        case scLower: found = FindKeyPosition(Key, 0, state, 0) - 1 >= 0; break;
        case scGreater: {
            // Takes the rightmost equal key so the step behind it clears all duplicates: in 10,
            // 20, 20, 30 greater than 20 gives 2, then 3. If the key is absent, the result already
            // is the first greater one.
            const int32_t p = FindKeyPosition(Key, 0, state, 1);
            position = state == 1 ? p + 1 : p;
            found = position < count;
            break;
        }
        case scLowerEqual: {
            const int32_t p = FindKeyPosition(Key, 0, state, 0);
            found = (state == 2 ? p - 1 : p) >= 0;
            break;
        }
        case scGreaterEqual:
            position = FindKeyPosition(Key, 0, state, 0);
            found = position < count;
            break;
    }
    if (found) Position.AddItem(FPage.PageNo(), position, count);
    return found;
}

bool TQRDBTreePageController::FindLastByCondition(const uint8_t* Key, TQRDSearchCondition Condition,
                                                  TQRDKeyPath& Position) const {
    const int32_t count = FPage.EntryCount();
    uint8_t state = 0;
    // The mirror of the first-match search: for no condition, greater and greater-equal the last
    // entry is the answer whenever one exists, so those cases only test existence.
    int32_t position = count - 1;
    bool found = false;
    switch (Condition) {
        case scNone: found = count > 0; break;
        case scEqual:
            position = FindKeyPosition(Key, 0, state, 1);
            found = state == 1;
            break;
        case scLower:
            position = FindKeyPosition(Key, 0, state, 0) - 1;
            found = position >= 0;
            break;
        case scGreater: {
            const int32_t p = FindKeyPosition(Key, 0, state, 1);
            found = (state == 1 ? p + 1 : p) < count;
            break;
        }
        case scLowerEqual: {
            const int32_t p = FindKeyPosition(Key, 0, state, 1);
            // When the key is absent the result is the first greater entry, so the one before it
            // is wanted: 25 in 10, 20, 20, 30 gives 3, then 2. A result of -1 means all keys are
            // greater.
            position = state == 2 ? p - 1 : p;
            found = position >= 0;
            break;
        }
        case scGreaterEqual: found = FindKeyPosition(Key, 0, state, 2) < count; break;
    }
    if (found) Position.AddItem(FPage.PageNo(), position, count);
    return found;
}

void TQRDBTreePageController::Update(int32_t SessionID) { FPage.Index().UpdateBTreePage(SessionID, FPage.Page()); }

// ---- Leaf controller ----

void TQRDBTreeLeafController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TQRDKeyPath& KeyPath) {
    uint8_t state = 0;
    // Any position within a run of equal keys keeps the node sorted, so the first hit will do.
    // FindEntryPosition doesn't depend on the order of references in the run.
    InsertLeafEntryAt(SessionID, Key, Reference, FindKeyPosition(Key, 0, state, 2), KeyPath);
}

void TQRDBTreeLeafController::InsertLeafEntryAt(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                                int32_t Position, TQRDKeyPath& KeyPath) {
    // The entry goes in first, even into a full node, and the overfill test follows. Then either
    // the split or the plain write-back runs, not both.
    InsertEntryAt(Key, Reference, Position);
    if (IsOverfilled())
        Split(SessionID, KeyPath);
    else
        Update(SessionID);
}

bool TQRDBTreeLeafController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TQRDKeyPath& KeyPath) {
    int32_t position = 0;
    if (!FindEntryPosition(Key, Reference, position)) return false;
    DeleteEntryAt(position);
    // A merge is tried only on an underfilled node. If none is needed or possible, the shortened
    // page still has to be written back.
    if (!(IsUnderfilled() && TryMerge(SessionID, KeyPath))) Update(SessionID);
    return true;
}

void TQRDBTreeLeafController::FreeAllPages(int32_t SessionID, int32_t RootPageNo) {
    // A leaf has no children, so only its own page is freed. The root page is spared and stays
    // with the caller.
    if (FPage.PageNo() != RootPageNo) FPage.Index().RemoveBTreePage(SessionID, FPage.PageNo());
}

void TQRDBTreeLeafController::CheckIntegrity(int32_t, TQRDKeyPath&) {
    // Equal neighbours are allowed, as an index may hold duplicates here; only a descending pair
    // fails, reported by its left entry. Nodes with 0 or 1 entries pass.
    for (int32_t i = 0; i + 1 < FPage.EntryCount(); ++i)
        if (FPage.KeyRef().CompareKeys(FPage.GetPKey(i), FPage.GetPKey(i + 1)) > 0)
            RaiseQRDError(20028, MsgIntegrity, {FPage.PageNo(), i});
}

bool TQRDBTreeLeafController::FindEntry(int32_t, const uint8_t* Key, const uint8_t* Reference,
                                        TQRDKeyPath& Position) {
    int32_t position = 0;
    if (!FindEntryPosition(Key, Reference, position)) return false;
    Position.AddItem(FPage.PageNo(), position, FPage.EntryCount());
    return true;
}

bool TQRDBTreeLeafController::GetFirstPosition(int32_t, TQRDKeyPath& Position) {
    if (FPage.EntryCount() == 0) return false;
    Position.AddItem(FPage.PageNo(), 0, FPage.EntryCount());
    return true;
}

bool TQRDBTreeLeafController::GetLastPosition(int32_t, TQRDKeyPath& Position) {
    if (FPage.EntryCount() == 0) return false;
    Position.AddItem(FPage.PageNo(), FPage.EntryCount() - 1, FPage.EntryCount());
    return true;
}

bool TQRDBTreeLeafController::FindByCondition(int32_t, bool First, const uint8_t* Key, TQRDSearchCondition Operator,
                                              TQRDKeyPath& Position) {
    return First ? FindFirstByCondition(Key, Operator, Position) : FindLastByCondition(Key, Operator, Position);
}

bool TQRDBTreeLeafController::GetFirstKey(int32_t, uint8_t* Key) {
    if (FPage.EntryCount() == 0) return false;
    // Key must have space for a full stored key. It is a copy, so it stays usable after the page
    // goes back, and it is left unchanged when the result is false.
    std::memcpy(Key, FPage.GetPKey(0), static_cast<size_t>(FPage.KeyPrefixSize()));
    return true;
}

bool TQRDBTreeLeafController::GetLastKey(int32_t, uint8_t* Key) {
    if (FPage.EntryCount() == 0) return false;
    std::memcpy(Key, FPage.GetPKey(FPage.EntryCount() - 1), static_cast<size_t>(FPage.KeyPrefixSize()));
    return true;
}

}  // namespace qrd
