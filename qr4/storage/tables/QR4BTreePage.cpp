// The node view, the page arithmetic both controllers share and the leaf controller.

#include "qr4/storage/tables/QR4BTreePage.h"

#include <cstring>
#include <exception>

#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"

namespace qr4 {

namespace {

constexpr int32_t MsgIntegrity = 64290;           // "Index integrity violated. PageNo=%d EntryNo=%d"
constexpr int32_t MsgInternalIndexError = 64313;  // "Internal index error"
constexpr int32_t MsgPageIsEmpty = 64314;         // "Index error: page is empty"

}  // namespace

// ---- Change scope ----

namespace {
thread_local int tChangeDepth = 0;
}

TQR4BTreeChangeScope::TQR4BTreeChangeScope() { ++tChangeDepth; }
TQR4BTreeChangeScope::~TQR4BTreeChangeScope() { --tChangeDepth; }
bool TQR4BTreeChangeScope::Open() { return tChangeDepth > 0; }

// ---- Page view ----

TQR4BTreePage::TQR4BTreePage(TQR4BTreeIndex& BTreeIndex, TQR4Page* Page, bool Held, int32_t CompareCount,
                             const TQR4NodeCheck* Check)
    : TQR4PageController(Page),
      FIndex(BTreeIndex),
      FKeyRef(BTreeIndex.KeyRef()),
      FHeld(Held),
      FCompareCount(CompareCount),
      FLeafController(*this),
      FNodeController(*this),
      // Only a held page's release asks (a copy's view holds nothing).
      FUncaughtAtStart(Held ? std::uncaught_exceptions() : 0) {
    if (Check == nullptr) return;
    try {
        CheckNode(*Check);
    } catch (...) {
        Release();
        throw;
    }
}

TQR4BTreePage::~TQR4BTreePage() {
    try {
        Release();
    } catch (...) {
    }
}

void TQR4BTreePage::Release() {
    if (!FHeld || Page() == nullptr) return;
    FHeld = false;
    // Unwinding from a failed change: every page it held goes to the session's changes,
    // freed ones too, so that cancelling them drops each copy it may have changed.
    if (TQR4BTreeChangeScope::Open() && std::uncaught_exceptions() > FUncaughtAtStart) {
        FIndex.NoteChange();  // whatever the change wrote before it failed
        SetIsDirty(true);
    }
    FIndex.PutPage(Page());
}

void TQR4BTreePage::FreeOwnPage(int32_t SessionID) {
    // A page changed by this operation that is still in the shared list would join
    // the session's changes when it goes back; a freed page must not. A release that
    // fails leaves the page as it is, to be marked on the way out of the failed change.
    const bool shared = Page()->ParentList() == &PageManager()->SharedPages();
    FIndex.FreePage(SessionID, PageNo());
    if (shared) Page()->SetIsDirty(false);
    FFreed = true;
}

void TQR4BTreePage::MarkDirty() {
    FIndex.NotePageChange(PageNo());
    if (!FFreed) SetIsDirty(true);
}

void TQR4BTreePage::Init() {
    std::memset(PageBuffer(), 0, qr4_btree_node::HeaderSize);
    SetLeftPageNo(-1);
    SetRightPageNo(-1);
}

void TQR4BTreePage::InitAsRoot() {
    Init();
    SetIsRoot(true);
    SetIsLeaf(true);
    SetHasKeys(true);
    SetHasSuffixes(false);
    SetPagePrefixSize(0);
    SetKeyPrefixSize(FKeyRef.KeySize());
}

void TQR4BTreePage::CheckNode(const TQR4NodeCheck& Check) const {
    const uint8_t* b = PageBuffer();
    if (b == nullptr || PageSize() < qr4_btree_node::HeaderSize) RaiseQR4Error(20079, MsgIntegrity, {PageNo(), -1});
    const bool flagsOk = b[qr4_btree_node::IsRootOffset] <= 1 && b[qr4_btree_node::IsLeafOffset] <= 1 &&
                         b[qr4_btree_node::HasKeysOffset] <= 1 && b[qr4_btree_node::HasSuffixesOffset] <= 1;
    const bool roleOk = Check.Role == TQR4NodeRole::Root ? IsRoot() : !IsRoot();
    const bool kindOk = Check.Role != TQR4NodeRole::Sibling || Check.IsLeaf < 0 || IsLeaf() == (Check.IsLeaf == 1);
    if (!flagsOk || !roleOk || !kindOk || KeyPrefixSize() != FKeyRef.KeySize() ||
        static_cast<int64_t>(EntriesOffset()) + static_cast<int64_t>(EntryCount()) * EntrySize() > PageSize())
        RaiseQR4Error(20079, MsgIntegrity, {PageNo(), -1});
}

void TQR4BTreePage::CopyFrom(const TQR4BTreePage& Source, int32_t StartNo, int32_t Count) {
    std::memcpy(PageBuffer(), Source.PageBuffer(), static_cast<size_t>(Source.EntriesOffset()));
    std::memcpy(GetPKey(0), Source.GetPKey(StartNo), static_cast<size_t>(Count * Source.EntrySize()));
    SetEntryCount(Count);
}

void TQR4BTreePage::AppendFrom(const TQR4BTreePage& Source, int32_t StartNo, int32_t Count) {
    std::memcpy(GetPKey(EntryCount()), Source.GetPKey(StartNo), static_cast<size_t>(Count * Source.EntrySize()));
    SetEntryCount(EntryCount() + Count);
}

void TQR4BTreePage::InsertFrom(const TQR4BTreePage& Source, int32_t StartNo, int32_t Count) {
    std::memmove(GetPKey(Count), GetPKey(0), static_cast<size_t>(EntryCount() * EntrySize()));
    std::memcpy(GetPKey(0), Source.GetPKey(StartNo), static_cast<size_t>(Count * Source.EntrySize()));
    SetEntryCount(EntryCount() + Count);
}

void TQR4BTreePage::UpdateKey(int32_t Position, const uint8_t* Key) {
    std::memcpy(GetPKey(Position), Key, static_cast<size_t>(KeyPrefixSize()));
}

void TQR4BTreePage::InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TQR4KeyPath& KeyPath) {
    if (IsLeaf()) RaiseQR4Error(20020, MsgInternalIndexError);
    FNodeController.InsertNodeEntry(SessionID, Key, Reference, KeyPath);
}

void TQR4BTreePage::DeleteNodeEntry(int32_t SessionID, TQR4KeyPath& KeyPath, bool MergeWithLeft,
                                    const uint8_t* MergedFirstKey) {
    if (IsLeaf()) RaiseQR4Error(20024, MsgInternalIndexError);
    FNodeController.DeleteNodeEntry(SessionID, KeyPath, MergeWithLeft, MergedFirstKey);
}

// ---- Page arithmetic ----

bool TQR4BTreePageController::HasRoomForEntry() const {
    return FPage.PageSize() >=
           qr4_btree_node::HeaderSize + FPage.PagePrefixSize() + (FPage.EntryCount() + 1) * FPage.EntrySize();
}

bool TQR4BTreePageController::IsOverflow() const {
    return FPage.PageSize() < qr4_btree_node::HeaderSize + FPage.PagePrefixSize() + FPage.EntryCount() * FPage.EntrySize();
}

bool TQR4BTreePageController::IsUnderflow() const {
    if (FPage.IsRoot()) return false;
    return FPage.EntryCount() * FPage.EntrySize() <
           (FPage.PageSize() - FPage.PagePrefixSize() - qr4_btree_node::HeaderSize) / 2;
}

bool TQR4BTreePageController::CanMergeWith(const TQR4BTreePage& Other) const {
    return (FPage.EntryCount() + Other.EntryCount()) * FPage.EntrySize() + FPage.EntriesOffset() < Other.PageSize();
}

void TQR4BTreePageController::MarkDirty() { FPage.MarkDirty(); }

int32_t TQR4BTreePageController::CompareKeyAt(const uint8_t* Key, int32_t Position) const {
    return FPage.KeyRef().CompareKeys(Key, FPage.GetPKey(Position), FPage.CompareCount());
}

bool TQR4BTreePageController::ReferenceMatchesAt(const uint8_t* Reference, int32_t Position) const {
    return TQR4BTreeKeyRef::CompareReferences(Reference, FPage.GetPReference(Position), FPage.ReferenceSize());
}

uint16_t TQR4BTreePageController::SearchKey(const uint8_t* Key, int32_t StartNo, TQR4KeySearchOutcome& Outcome,
                                            TQR4KeySearchMode Mode) const {
    const int32_t count = FPage.EntryCount();
    if (count == 0) {
        Outcome = TQR4KeySearchOutcome::Empty;
        return 0;
    }
    // The entries' place and size are read from the header once for the whole search.
    const TQR4BTreeKeyRef& keys = FPage.KeyRef();
    const uint8_t* entries = FPage.GetPKey(0);
    const int32_t entrySize = FPage.EntrySize();
    const int32_t compareCount = FPage.CompareCount();
    int32_t lo = StartNo;
    int32_t hi = count - 1;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        const int32_t c = keys.CompareKeys(Key, entries + static_cast<ptrdiff_t>(mid) * entrySize, compareCount);
        if (c < 0) {
            hi = mid - 1;
        } else if (c > 0) {
            lo = mid + 1;
        } else {
            Outcome = TQR4KeySearchOutcome::Found;
            int32_t result = mid;
            if (Mode == TQR4KeySearchMode::Leftmost)
                while (result - 1 >= StartNo && CompareKeyAt(Key, result - 1) == 0) --result;
            else if (Mode == TQR4KeySearchMode::Rightmost)
                while (result + 1 <= count - 1 && CompareKeyAt(Key, result + 1) == 0) ++result;
            return static_cast<uint16_t>(result);
        }
    }
    Outcome = TQR4KeySearchOutcome::NotFound;
    return static_cast<uint16_t>(lo);
}

void TQR4BTreePageController::InsertEntryAt(const uint8_t* Key, const uint8_t* Reference, int32_t Position) {
    // One entry more than fits stays in the buffer until the split that follows.
    if (!HasRoomForEntry()) FPage.EnlargePageBuffer(FPage.PageSize() + FPage.EntrySize());
    const int32_t count = FPage.EntryCount();
    const int32_t size = FPage.EntrySize();
    uint8_t* at = FPage.GetPKey(Position);
    std::memmove(at + size, at, static_cast<size_t>((count - Position) * size));
    std::memset(at, 0, static_cast<size_t>(FPage.KeyPrefixSize()));
    if (Key != nullptr) std::memcpy(at, Key, static_cast<size_t>(FPage.KeyPrefixSize()));
    std::memcpy(at + FPage.KeyPrefixSize(), Reference, static_cast<size_t>(FPage.ReferenceSize()));
    FPage.SetEntryCount(count + 1);
}

void TQR4BTreePageController::DeleteEntryAt(int32_t Position) {
    const int32_t count = FPage.EntryCount();
    if (count == 0) RaiseQR4Error(20025, MsgPageIsEmpty);
    const int32_t size = FPage.EntrySize();
    uint8_t* at = FPage.GetPKey(Position);
    std::memmove(at, at + size, static_cast<size_t>((count - Position - 1) * size));
    FPage.SetEntryCount(count - 1);
}

bool TQR4BTreePageController::FindKeyAndReference(const uint8_t* Key, const uint8_t* Reference,
                                                  int32_t& Position) const {
    const int32_t count = FPage.EntryCount();
    if (Key == nullptr) {
        for (int32_t i = 0; i < count; ++i)
            if (ReferenceMatchesAt(Reference, i)) {
                Position = i;
                return true;
            }
        return false;
    }
    TQR4KeySearchOutcome outcome;
    const int32_t p = SearchKey(Key, 0, outcome, TQR4KeySearchMode::Leftmost);
    if (outcome != TQR4KeySearchOutcome::Found) return false;
    for (int32_t i = p; i < count && CompareKeyAt(Key, i) == 0; ++i)
        if (ReferenceMatchesAt(Reference, i)) {
            Position = i;
            return true;
        }
    return false;
}

bool TQR4BTreePageController::FindFirstByCondition(const uint8_t* Key, TQR4SearchCondition Operator,
                                                   TQR4KeyPath& KeyPath) const {
    const int32_t count = FPage.EntryCount();
    TQR4KeySearchOutcome outcome;
    int32_t position = 0;
    bool found = false;
    switch (Operator) {
        case scNone: found = true; break;
        case scEqual:
            position = SearchKey(Key, 0, outcome, TQR4KeySearchMode::Leftmost);
            found = outcome == TQR4KeySearchOutcome::Found;
            break;
        case scLower: found = SearchKey(Key, 0, outcome, TQR4KeySearchMode::Leftmost) - 1 >= 0; break;
        case scLowerEqual: {
            const int32_t p = SearchKey(Key, 0, outcome, TQR4KeySearchMode::Leftmost);
            found = outcome == TQR4KeySearchOutcome::Found || p - 1 >= 0;
            break;
        }
        case scGreater: {
            const int32_t p = SearchKey(Key, 0, outcome, TQR4KeySearchMode::Rightmost);
            position = outcome == TQR4KeySearchOutcome::Found ? p + 1 : p;
            found = position < count;
            break;
        }
        case scGreaterEqual:
            position = SearchKey(Key, 0, outcome, TQR4KeySearchMode::Leftmost);
            found = position < count;
            break;
    }
    if (found) KeyPath.AddItem(FPage.PageNo(), position, count);
    return found;
}

bool TQR4BTreePageController::FindLastByCondition(const uint8_t* Key, TQR4SearchCondition Operator,
                                                  TQR4KeyPath& KeyPath) const {
    const int32_t count = FPage.EntryCount();
    TQR4KeySearchOutcome outcome;
    int32_t position = count - 1;
    bool found = false;
    switch (Operator) {
        case scNone: found = true; break;
        case scEqual:
            position = SearchKey(Key, 0, outcome, TQR4KeySearchMode::Rightmost);
            found = outcome == TQR4KeySearchOutcome::Found;
            break;
        case scLower:
            position = SearchKey(Key, 0, outcome, TQR4KeySearchMode::Leftmost) - 1;
            found = position >= 0;
            break;
        case scLowerEqual: {
            const int32_t p = SearchKey(Key, 0, outcome, TQR4KeySearchMode::Rightmost);
            position = outcome == TQR4KeySearchOutcome::Found ? p : p - 1;
            found = position >= 0;
            break;
        }
        case scGreater: {
            const int32_t p = SearchKey(Key, 0, outcome, TQR4KeySearchMode::Rightmost);
            found = (outcome == TQR4KeySearchOutcome::Found ? p + 1 : p) < count;
            break;
        }
        case scGreaterEqual: found = SearchKey(Key, 0, outcome, TQR4KeySearchMode::Any) < count; break;
    }
    if (found) KeyPath.AddItem(FPage.PageNo(), position, count);
    return found;
}

// ---- Leaf controller ----

void TQR4BTreeLeafController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TQR4KeyPath& KeyPath) {
    TQR4KeySearchOutcome outcome;
    InsertLeafEntryAt(SessionID, Key, Reference, SearchKey(Key, 0, outcome, TQR4KeySearchMode::Any), KeyPath);
}

void TQR4BTreeLeafController::InsertLeafEntryAt(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                                int32_t Position, TQR4KeyPath& KeyPath) {
    InsertEntryAt(Key, Reference, Position);
    if (IsOverflow())
        Split(SessionID, KeyPath);
    else
        MarkDirty();
}

bool TQR4BTreeLeafController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TQR4KeyPath& KeyPath) {
    int32_t position = 0;
    if (!FindKeyAndReference(Key, Reference, position)) return false;
    DeleteEntryAt(position);
    if (!(IsUnderflow() && TryMerge(SessionID, KeyPath))) MarkDirty();
    return true;
}

void TQR4BTreeLeafController::FreeAllPages(int32_t SessionID, TQR4KeyPath&) {
    if (FPage.PageNo() != -1) FPage.FreeOwnPage(SessionID);
}

void TQR4BTreeLeafController::CheckIntegrity(int32_t, TQR4KeyPath&) {
    for (int32_t i = 0; i + 1 < FPage.EntryCount(); ++i)
        if (FPage.KeyRef().CompareKeys(FPage.GetPKey(i), FPage.GetPKey(i + 1)) > 0)
            RaiseQR4Error(20028, MsgIntegrity, {FPage.PageNo(), i});
}

bool TQR4BTreeLeafController::FindEntry(int32_t, const uint8_t* Key, const uint8_t* Reference,
                                        TQR4KeyPath& Position) {
    int32_t position = 0;
    if (!FindKeyAndReference(Key, Reference, position)) return false;
    Position.AddItem(FPage.PageNo(), position, FPage.EntryCount());
    return true;
}

bool TQR4BTreeLeafController::GetFirstPosition(int32_t, TQR4KeyPath& Position) {
    if (FPage.EntryCount() == 0) return false;
    Position.AddItem(FPage.PageNo(), 0, FPage.EntryCount());
    return true;
}

bool TQR4BTreeLeafController::GetLastPosition(int32_t, TQR4KeyPath& Position) {
    if (FPage.EntryCount() == 0) return false;
    Position.AddItem(FPage.PageNo(), FPage.EntryCount() - 1, FPage.EntryCount());
    return true;
}

bool TQR4BTreeLeafController::FindByCondition(int32_t, bool First, const uint8_t* Key, TQR4SearchCondition Operator,
                                              TQR4KeyPath& Position) {
    if (First ? FindFirstByCondition(Key, Operator, Position) : FindLastByCondition(Key, Operator, Position))
        return true;
    // A search that finds nothing in a leaf whose keys are out of order was misled by a
    // damaged key: that is no answer.
    for (int32_t i = 0; i + 1 < FPage.EntryCount(); ++i)
        if (FPage.KeyRef().CompareKeys(FPage.GetPKey(i), FPage.GetPKey(i + 1)) > 0)
            RaiseQR4Error(20079, MsgIntegrity, {FPage.PageNo(), i + 1});
    return false;
}

bool TQR4BTreeLeafController::GetFirstKey(int32_t, uint8_t* Key) {
    if (FPage.EntryCount() == 0) return false;
    std::memcpy(Key, FPage.GetPKey(0), static_cast<size_t>(FPage.KeyPrefixSize()));
    return true;
}

bool TQR4BTreeLeafController::GetLastKey(int32_t, uint8_t* Key) {
    if (FPage.EntryCount() == 0) return false;
    std::memcpy(Key, FPage.GetPKey(FPage.EntryCount() - 1), static_cast<size_t>(FPage.KeyPrefixSize()));
    return true;
}

}  // namespace qr4
