// The tree's rightmost leaf as the last insert at its end left it, for unique checks of
// keys after every key of the tree (a copy, a move or a rebuild in key order): they
// need no page, and the insert goes straight to that leaf.

#include <algorithm>
#include <cstring>

#include "qr4/core/base/QR4TableData.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"

namespace qr4 {

// ---- The kept leaf ----

void TQR4RightmostLeaf::Keep(const TQR4BTreePageStamp& Stamp, const uint8_t* LastKey, int32_t KeySize,
                             const TQR4KeyPath& Path, const TQR4InsertPlace::TLeaf& Leaf) {
    std::lock_guard guard(FLock);
    FStamp = Stamp;
    FLastKey.assign(LastKey, LastKey + std::max(KeySize, 0));
    FPath.Assign(Path);
    FLeaf = Leaf;
    FLeaf.KeepNo = 0;
    FHeld = Path.Count > 0;
    ++FKeeps;
}

bool TQR4RightmostLeaf::Advance(uint64_t KeepNo, const TQR4BTreePageStamp& Stamp, const uint8_t* LastKey,
                                int32_t KeySize, int32_t LeafPageNo, int32_t EntryCount,
                                const TQR4InsertPlace::TLeaf& Leaf) {
    std::lock_guard guard(FLock);
    // The path Keep would take is the kept one, its last item the leaf's end: the caller's
    // path is the copy taken at KeepNo without its last item, unchanged by the insert.
    if (!FHeld || FKeeps != KeepNo || FPath.Count != FPath.ItemNo || FPath.Last().PageNo != LeafPageNo ||
        FLastKey.size() != static_cast<size_t>(std::max(KeySize, 0)))
        return false;
    FStamp = Stamp;
    std::copy(LastKey, LastKey + FLastKey.size(), FLastKey.begin());
    TQR4KeyPathItem& leaf = FPath.Last();
    leaf.EntryNo = EntryCount;
    leaf.EntryCount = EntryCount;
    FLeaf = Leaf;
    FLeaf.KeepNo = 0;
    ++FKeeps;
    return true;
}

bool TQR4RightmostLeaf::CheckAfter(const TQR4BTreePageStamp& Stamp, const TQR4BTreeStamp& CheckStamp,
                                   const uint8_t* Key, const TQR4BTreeKeyRef& KeyRef, int32_t CompareCount,
                                   uint32_t& LeafState) {
    std::lock_guard guard(FLock);
    FChecked.store(false, std::memory_order_release);
    if (!FHeld || !(FStamp == Stamp) || FLastKey.size() != static_cast<size_t>(KeyRef.KeySize()) ||
        KeyRef.CompareKeys(Key, FLastKey.data(), CompareCount) <= 0)
        return false;
    FCheckStamp = CheckStamp;
    FCheckedKey.assign(Key, Key + FLastKey.size());
    FChecked.store(true, std::memory_order_release);
    LeafState = FLeaf.State;
    ++FAnswers;
    return true;
}

bool TQR4RightmostLeaf::TakeChecked(int32_t SessionID, const TQR4BTreeStamp& CheckStamp, const uint8_t* Key,
                                    int32_t KeySize, TQR4KeyPath& Path, TQR4InsertPlace::TLeaf& Leaf) {
    if (!FChecked.load(std::memory_order_acquire)) return false;
    std::lock_guard guard(FLock);
    if (!FChecked) return false;
    FChecked.store(false, std::memory_order_release);
    if (!FHeld || FStamp.SessionID != SessionID || !(FCheckStamp == CheckStamp) ||
        FCheckedKey.size() != static_cast<size_t>(KeySize) ||
        std::memcmp(FCheckedKey.data(), Key, FCheckedKey.size()) != 0)
        return false;
    Path.Assign(FPath);
    Leaf = FLeaf;
    Leaf.KeepNo = FKeeps;
    return true;
}

bool TQR4RightmostLeaf::TakeAfter(const TQR4BTreePageStamp& Stamp, const uint8_t* Key, const TQR4BTreeKeyRef& KeyRef,
                                  int32_t CompareCount, TQR4KeyPath& Path, TQR4InsertPlace::TLeaf& Leaf) {
    std::lock_guard guard(FLock);
    if (!FHeld || !(FStamp == Stamp) || FLastKey.size() != static_cast<size_t>(KeyRef.KeySize()) ||
        KeyRef.CompareKeys(Key, FLastKey.data(), CompareCount) <= 0)
        return false;
    Path.Assign(FPath);
    Leaf = FLeaf;
    Leaf.KeepNo = FKeeps;
    ++FInsertAnswers;
    return true;
}

void TQR4RightmostLeaf::DropChecked() {
    std::lock_guard guard(FLock);
    FChecked.store(false, std::memory_order_release);
}

bool TQR4RightmostLeaf::CheckHeld() const {
    std::lock_guard guard(FLock);
    return FChecked;
}

bool TQR4RightmostLeaf::Held() const {
    std::lock_guard guard(FLock);
    return FHeld;
}

int64_t TQR4RightmostLeaf::Answers() const {
    std::lock_guard guard(FLock);
    return FAnswers;
}

int64_t TQR4RightmostLeaf::InsertAnswers() const {
    std::lock_guard guard(FLock);
    return FInsertAnswers;
}

// ---- The index's side ----

TQR4BTreePageStamp TQR4BTreeIndex::PageStamp(int32_t SessionID) const {
    const TQR4PageManager* manager = PageManager();
    return {SessionID, manager, FPageChanges.load(std::memory_order_acquire), manager->PageSetChanges(),
            RootPageNo()};
}

bool TQR4BTreeIndex::CheckAfterRightmostLeaf(int32_t SessionID, const uint8_t* Key) {
    // As for the kept inner nodes: a hook sees every get, and a leaf another process's
    // commit may have changed is read again.
    uint32_t state = 0;
    if (!InnerNodeCopiesUsable() ||
        !FRightmostLeaf.CheckAfter(PageStamp(SessionID), Stamp(), Key, *FKeyRef, PartCount(), state))
        return false;
    if (!TableData()->IsSynchronizationRequired(state)) return true;
    FRightmostLeaf.DropChecked();
    return false;
}

bool TQR4BTreeIndex::TakeRightmostLeafEnd(int32_t SessionID, const uint8_t* Key, TQR4KeyPath& Path,
                                          TQR4InsertPlace::TLeaf& Leaf) {
    // The leaf's state is checked by the insert at the place, which gets the leaf again.
    return InnerNodeCopiesUsable() &&
           FRightmostLeaf.TakeAfter(PageStamp(SessionID), Key, *FKeyRef, PartCount(), Path, Leaf);
}

void TQR4BTreeIndex::KeepRightmostLeaf(int32_t SessionID, const uint8_t* Key, TQR4KeyPath& Path,
                                       const TQR4KeyPathItem& Place, const TQR4BTreePage& Leaf, uint64_t KeepNo) {
    const int32_t count = Place.EntryCount + 1;
    if (Place.EntryNo != Place.EntryCount || Leaf.Freed() || !Leaf.IsLeaf() || Leaf.EntryCount() != count ||
        Leaf.RightPageNo() != -1 || !InnerNodeCopiesUsable())
        return;
    // Path is then the kept one's inner items, each the last child, as that keep found them.
    const TQR4InsertPlace::TLeaf state{Leaf.Page()->Version(), Leaf.Page()->State()};
    if (KeepNo != 0 && FRightmostLeaf.Advance(KeepNo, PageStamp(SessionID), Key, FKeyRef->KeySize(), Place.PageNo,
                                              count, state))
        return;
    for (int32_t level = 0; level < Path.Count; ++level)
        if (Path.Item(level).EntryNo != Path.Item(level).EntryCount - 1) return;
    Path.AddItem(Place.PageNo, count, count);
    FRightmostLeaf.Keep(PageStamp(SessionID), Key, FKeyRef->KeySize(), Path, state);
    Path.DeleteLastItem();
}

}  // namespace qr4
