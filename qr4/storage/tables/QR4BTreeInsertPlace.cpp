// The place a unique check finds for a key the B-tree does not hold, kept for the
// insert of the same key so that it does not descend the tree again.

#include <algorithm>
#include <cstring>

#include "qr4/core/base/QR4TableData.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"
#include "qr4/storage/tables/QR4BTreeIndexKey.h"

namespace qr4 {

// The search of an insert's descent from entry StartNo. A copy or a rebuild walks its
// source in key order, so its keys mostly come after every entry: one comparison with
// the last entry settles that, and answers what the binary search of the ordered
// entries answers then (not found, the place after the last entry).
uint16_t TQR4BTreeIndex::SearchInsertKey(TQR4BTreePage& Node, const uint8_t* Key, int32_t StartNo,
                                         TQR4KeySearchOutcome& Outcome) {
    const int32_t last = Node.EntryCount() - 1;
    if (last >= StartNo && Node.Controller().CompareKeyAt(Key, last) > 0) {
        Outcome = TQR4KeySearchOutcome::NotFound;
        return static_cast<uint16_t>(last + 1);
    }
    return Node.Controller().SearchKey(Key, StartNo, Outcome, TQR4KeySearchMode::Any);
}

// ---- The kept place ----

void TQR4InsertPlace::Keep(int32_t SessionID, const TQR4BTreeStamp& Stamp, const uint8_t* Key, int32_t KeySize,
                           const TQR4KeyPath& Path, const TLeaf& Leaf, const TRightmost* Rightmost) {
    std::lock_guard guard(FLock);
    FSessionID = SessionID;
    FStamp = Stamp;
    FKey.assign(Key, Key + KeySize);
    FPath.Assign(Path);
    FLeaf = Leaf;
    FHeld.store(true, std::memory_order_release);
    FRightmostKept = Rightmost != nullptr && Path.Count >= 2;
    if (!FRightmostKept) return;
    FRightmost.Stamp = Rightmost->Stamp;
    FRightmost.CopyChanges = Rightmost->CopyChanges;
    std::copy(Rightmost->States, Rightmost->States + (Path.Count - 1), FRightmost.States);
}

bool TQR4InsertPlace::FollowRightmost(const TQR4InnerNodeStamp& Stamp, uint64_t CopyChanges, const uint8_t* Key,
                                      const TQR4BTreeKeyRef& KeyRef, int32_t CompareCount, TQR4KeyPath& Path,
                                      uint32_t* States, int32_t& LeafPageNo) const {
    std::lock_guard guard(FLock);
    if (!FRightmostKept || !(FRightmost.Stamp == Stamp) || FRightmost.CopyChanges != CopyChanges ||
        FKey.size() != static_cast<size_t>(KeyRef.KeySize()) || KeyRef.CompareKeys(Key, FKey.data(), CompareCount) <= 0)
        return false;
    // Every separator the kept key passed is before the key too: the same children.
    Path.Clear();
    for (int32_t level = 0; level + 1 < FPath.Count; ++level) {
        const TQR4KeyPathItem& item = FPath.Item(level);
        Path.AddItem(item.PageNo, item.EntryNo, item.EntryCount);
        States[level] = FRightmost.States[level];
    }
    LeafPageNo = FPath.Last().PageNo;
    return true;
}

bool TQR4InsertPlace::Take(int32_t SessionID, const TQR4BTreeStamp& Stamp, const uint8_t* Key, int32_t KeySize,
                           TQR4KeyPath& Path, TLeaf& Leaf) {
    if (!FHeld.load(std::memory_order_acquire)) return false;
    std::lock_guard guard(FLock);
    if (!FHeld) return false;
    FHeld.store(false, std::memory_order_release);
    if (FSessionID != SessionID || !(FStamp == Stamp) || FKey.size() != static_cast<size_t>(KeySize) ||
        std::memcmp(FKey.data(), Key, FKey.size()) != 0)
        return false;
    Path.Assign(FPath);
    Leaf = FLeaf;
    return true;
}

bool TQR4InsertPlace::Held() const {
    std::lock_guard guard(FLock);
    return FHeld;
}

// ---- The index's side ----

TQR4BTreeStamp TQR4BTreeIndex::Stamp() const {
    return {FChanges.load(std::memory_order_acquire), PageManager()->PageSetChanges(), RootPageNo()};
}

bool TQR4BTreeIndex::FollowKeptRightmost(const uint8_t* Key, TQR4InsertPlace::TRightmost& Descent, TQR4KeyPath& Path,
                                         int32_t& LeafPageNo) {
    // The leaf goes to the caller only when the kept descent holds: else the caller
    // descends from the root it passed in.
    int32_t leafPageNo = LeafPageNo;
    if (!FInsertPlace.FollowRightmost(Descent.Stamp, Descent.CopyChanges, Key, *FKeyRef, PartCount(), Path,
                                      Descent.States, leafPageNo)) {
        Path.Clear();
        return false;
    }
    // As a kept copy of an inner node, no node the table must read again.
    TQR4TableData* table = TableData();
    for (int32_t level = 0; level < Path.Count; ++level)
        if (table->IsSynchronizationRequired(Descent.States[level])) {
            Path.Clear();
            return false;
        }
    LeafPageNo = leafPageNo;
    return true;
}

TQR4BTreeIndex::TKeyPlace TQR4BTreeIndex::FindInsertPlace(int32_t SessionID, const uint8_t* Key, TQR4KeyPath& Path,
                                                          TQR4InsertPlace::TLeaf& Leaf,
                                                          TQR4InsertPlace::TRightmost& Descent, bool& PastLastEntries) {
    Path.Clear();
    const TQR4InnerNodeStamp stamp = InnerNodeStamp(SessionID);
    // The copies' changes are read before any node: a copy forgotten during the descent
    // leaves it unknown whether the nodes passed still hold their bytes.
    Descent.Stamp = stamp;
    Descent.CopyChanges = FInnerNodeCopies.Changes();
    PastLastEntries = InnerNodeCopiesUsable();
    int32_t pageNo = RootPageNo();
    int32_t level = 0;
    // The kept descent's leaf is a leaf still (only a new root or a freed page changes
    // what a page is, and either moves the stamp or the copies' changes): no inner-node
    // copy can answer for it.
    bool leafKnown = PastLastEntries && FollowKeptRightmost(Key, Descent, Path, pageNo);
    if (leafKnown) level = Path.Count;
    // The kept descent's leaf comes without its parent's separators: it is not compared.
    TQR4SeparatorBounds bounds(*FKeyRef);
    for (; level < QR4MaxKeyPathItems; ++level, leafKnown = false) {
        std::shared_ptr<const TQR4InnerNodeCopies::TCopy> copy;
        TQR4BTreePage node = leafKnown ? GetPage(SessionID, pageNo, PartCount(), LevelCheck(level))
                                       : GetDescentNode(SessionID, pageNo, level, stamp, copy);
        CheckKeysWithin(bounds.Low(), bounds.High(), node);
        TQR4KeySearchOutcome outcome;
        if (node.IsLeaf()) {
            const int32_t position = SearchInsertKey(node, Key, 0, outcome);
            if (outcome == TQR4KeySearchOutcome::Found) return TKeyPlace::Held;
            Path.AddItem(pageNo, position, node.EntryCount());
            Leaf = {node.Page()->Version(), node.Page()->State()};
            return TKeyPlace::Free;
        }
        if (node.EntryCount() == 0) return TKeyPlace::Unsure;
        KeepDescentNode(stamp, level, node, copy);
        // The child the insert descends to. Between two separators that differ from the
        // key, only that child's subtree can hold it.
        const int32_t found = SearchInsertKey(node, Key, 1, outcome);
        if (outcome == TQR4KeySearchOutcome::Found) return TKeyPlace::Unsure;
        PastLastEntries = PastLastEntries && found == node.EntryCount();
        Descent.States[level] = node.Page()->State();
        const int32_t child = found > 0 ? found - 1 : 0;
        Path.AddItem(pageNo, child, node.EntryCount());
        bounds.Take(node, child);
        pageNo = node.NodeController().ChildPageNo(child);
    }
    return TKeyPlace::Unsure;
}

bool TQR4BTreeIndex::InsertAtPlace(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                   TQR4KeyPath& Path, const TQR4InsertPlace::TLeaf& Leaf) {
    if (Path.Count == 0) return false;
    // Another process's commit since the leaf was read may have moved any page above it.
    TQR4TableData* table = TableData();
    if (table != nullptr && table->IsSynchronizationRequired(Leaf.State)) return false;
    const TQR4KeyPathItem place = Path.Last();
    Path.DeleteLastItem();
    TQR4BTreePage leaf = GetPage(SessionID, place.PageNo, PartCount(), LevelCheck(Path.Count));
    if (!(leaf.Page()->Version() == Leaf.Version) || !leaf.IsLeaf() || leaf.EntryCount() != place.EntryCount ||
        place.EntryNo > place.EntryCount)
        return false;
    leaf.LeafController().InsertLeafEntryAt(SessionID, Key, Reference, place.EntryNo, Path);
    KeepRightmostLeaf(SessionID, Key, Path, place, leaf, Leaf.KeepNo);
    return true;
}

}  // namespace qr4
