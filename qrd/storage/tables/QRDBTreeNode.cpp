// Inner nodes of the B-tree, and the splits and merges that both kinds of node share.

#include <cstring>
#include <vector>

#include "qrd/core/base/QRDTableData.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/storage/tables/QRDBTreeIndex.h"
#include "qrd/storage/tables/QRDBTreePage.h"

namespace qrd {

namespace {

constexpr int32_t MsgIntegrity = 64776;        // "Index integrity violated. PageNo=%d EntryNo=%d"
constexpr int32_t MsgCircularLinks = 64777;    // "Index integrity violated. Circular links. PageNo=%d EntryNo=%d"
constexpr int32_t MsgInvalidLeafLink = 64778;  // "Index integrity violated. Invlaid leaf link. PageNo=%d EntryNo=%d"

// A scratch buffer for one key. Keys returned by GetPKey point into a page, so they are copied
// here before that page is changed or released.
std::vector<uint8_t> KeyBuffer(const TQRDBTreePage& Page) {
    return std::vector<uint8_t>(static_cast<size_t>(Page.KeyPrefixSize()), 0);
}

// An inner node's reference is the child's page number in little-endian order; ChildPageNo reads
// it back the same way.
void WritePageNo(uint8_t* Reference, int32_t PageNo) { WriteUInt32LE(Reference, static_cast<uint32_t>(PageNo)); }

}  // namespace

// ---- Splits ----

// The node held one entry over its page (GrowPageBuffer); split, it fits its page again.
void TQRDBTreePageController::Split(int32_t SessionID, TQRDKeyPath& KeyPath) {
    // The root keeps its page number and grows the tree by a level; any other node keeps its lower
    // half and hands one new entry to its parent, which may split in turn.
    if (FPage.IsRoot())
        SplitRoot(SessionID, KeyPath);
    else
        SplitNonRoot(SessionID, KeyPath);
    FPage.FitPageBuffer();
}

// Moves all entries into two new pages and turns this page into an inner node with those two as
// children. The tree gets one level deeper while the root's page number stays the same. With 5
// entries, half is 2: a takes entries 0 and 1, b takes entries 2 to 4.
void TQRDBTreePageController::SplitRoot(int32_t SessionID, TQRDKeyPath&) {
    TQRDBTreeIndex& index = FPage.Index();
    const int32_t count = FPage.EntryCount();
    const int32_t half = count / 2;
    TQRDBTreePage a = index.AddBTreePage(SessionID, FPage.CompareCount());
    TQRDBTreePage b = index.AddBTreePage(SessionID, FPage.CompareCount());
    a.CopyFrom(FPage, 0, half);
    b.CopyFrom(FPage, half, count - half);
    a.SetIsRoot(false);
    b.SetIsRoot(false);
    a.SetRightPageNo(b.PageNo());
    b.SetLeftPageNo(a.PageNo());
    // Taken before this page is emptied. For an inner node this is the separator that stood at
    // entry half.
    std::vector<uint8_t> firstOfB = KeyBuffer(FPage);
    std::memcpy(firstOfB.data(), b.GetPKey(0), firstOfB.size());
    // The page may have been a leaf until now. Its entries can be dropped because both halves have
    // been copied out above.
    FPage.SetIsLeaf(false);
    FPage.SetEntryCount(0);
    uint8_t reference[btree_node::ChildReferenceSize];
    WritePageNo(reference, a.PageNo());
    // Entry 0 of an inner node has no separator of its own: searches start at entry 1, so a null
    // key is enough here. Whatever sorts below entry 1's key belongs to child 0.
    InsertEntryAt(nullptr, reference, 0);
    WritePageNo(reference, b.PageNo());
    InsertEntryAt(firstOfB.data(), reference, 1);
    Update(SessionID);
}

// Moves the upper half into a new page c to the right of this one, links c into the level, then
// gives the parent a separator and reference for it. With 5 entries this page keeps 2 and c gets
// 3. KeyPath must stand at this node's level on entry and does so again on return.
void TQRDBTreePageController::SplitNonRoot(int32_t SessionID, TQRDKeyPath& KeyPath) {
    TQRDBTreeIndex& index = FPage.Index();
    const int32_t count = FPage.EntryCount();
    const int32_t half = count / 2;
    TQRDBTreePage c = index.AddBTreePage(SessionID, FPage.CompareCount());
    c.CopyFrom(FPage, half, count - half);
    c.SetRightPageNo(FPage.RightPageNo());
    c.SetLeftPageNo(FPage.PageNo());
    index.UpdateBTreePage(SessionID, c.Page());
    // The old right neighbour must point back to c, not to this page; CheckIntegrity compares
    // these links with the order of the children. -1 means there is no neighbour.
    if (FPage.RightPageNo() != -1) {
        TQRDBTreePage right = index.GetBTreePage(SessionID, FPage.RightPageNo(), FPage.CompareCount());
        right.SetLeftPageNo(c.PageNo());
        index.UpdateBTreePage(SessionID, right.Page());
    }
    // Only now may the right link change: c and the old neighbour were both linked from its former
    // value.
    FPage.SetRightPageNo(c.PageNo());
    FPage.SetEntryCount(half);
    Update(SessionID);
    std::vector<uint8_t> firstOfC = KeyBuffer(FPage);
    // c's first key becomes its separator in the parent. It is copied because c is released before
    // the parent is touched.
    std::memcpy(firstOfC.data(), c.GetPKey(0), firstOfC.size());
    uint8_t reference[btree_node::ChildReferenceSize];
    WritePageNo(reference, c.PageNo());
    c.Release();
    // One level up, the path's current page is the parent and its entry number is this node's
    // place in it, which InsertNodeEntry relies on. If the parent splits too, it steps up again in
    // the same way.
    KeyPath.DecLevel();
    {
        TQRDBTreePage parent = index.GetBTreePage(SessionID, KeyPath.CurrentPageNo(), FPage.CompareCount());
        parent.InsertNodeEntry(SessionID, firstOfC.data(), reference, KeyPath);
    }
    KeyPath.IncLevel();
}

// ---- Merges ----

bool TQRDBTreePageController::TryMerge(int32_t SessionID, TQRDKeyPath& KeyPath) {
    // Returns true when this node's entries have moved to a neighbour and its page is removed; the
    // caller must not write the page after that. The root has no neighbour to merge with.
    if (FPage.IsRoot()) return false;
    const int32_t left = FPage.LeftPageNo();
    const int32_t right = FPage.RightPageNo();
    // A node left without entries always leaves its level when it has a neighbour.
    if (FPage.EntryCount() == 0) {
        if (left != -1) return TryMergeWith(SessionID, left, KeyPath, true);
        if (right != -1) return TryMergeWith(SessionID, right, KeyPath, true);
        return false;
    }
    // A refused merge changes nothing, so the right neighbour can still be tried after the left
    // one.
    if (left != -1 && TryMergeWith(SessionID, left, KeyPath, false)) return true;
    return right != -1 && TryMergeWith(SessionID, right, KeyPath, false);
}

// Force skips the CanMergeWith test, which TryMerge uses for a node without entries: it adds
// nothing to the neighbour. The neighbour may hang from a different parent, since the links run
// along the whole level.
bool TQRDBTreePageController::TryMergeWith(int32_t SessionID, int32_t SiblingPageNo, TQRDKeyPath& KeyPath,
                                           bool Force) {
    TQRDBTreeIndex& index = FPage.Index();
    {
        TQRDBTreePage sibling = index.GetBTreePage(SessionID, SiblingPageNo, FPage.CompareCount());
        if (!Force && !CanMergeWith(sibling)) return false;
        if (SiblingPageNo == FPage.LeftPageNo())
            MergeIntoLeft(SessionID, sibling, KeyPath);
        else
            MergeIntoRight(SessionID, sibling, KeyPath);
    }
    // The page goes last, once neither the neighbours' links nor the parent refer to it, and after
    // the sibling's page object has left its scope.
    index.RemoveBTreePage(SessionID, FPage.PageNo());
    return true;
}

// Takes this node out of the level's chain and appends its entries to the left neighbour. In a
// chain A, B, C with B merging, C's left link becomes A and A's right link becomes C. The parent
// then drops its entry for B.
void TQRDBTreePageController::MergeIntoLeft(int32_t SessionID, TQRDBTreePage& Left, TQRDKeyPath& KeyPath) {
    TQRDBTreeIndex& index = FPage.Index();
    if (FPage.RightPageNo() != -1) {
        TQRDBTreePage right = index.GetBTreePage(SessionID, FPage.RightPageNo(), FPage.CompareCount());
        right.SetLeftPageNo(FPage.LeftPageNo());
        index.UpdateBTreePage(SessionID, right.Page());
    }
    KeyPath.DecLevel();
    TQRDBTreePage parent = index.GetBTreePage(SessionID, KeyPath.CurrentPageNo(), FPage.CompareCount());
    // Entry 0 becomes a middle entry of the left node: its separator must be exact.
    if (!FPage.IsLeaf() && FPage.EntryCount() > 0) {
        // The exact key comes from the leftmost leaf below, because the key stored at entry 0 is
        // not kept as a separator. An empty node has nothing to append and skips this.
        std::vector<uint8_t> first = KeyBuffer(FPage);
        if (FPage.GetFirstKey(SessionID, first.data())) FPage.UpdateKey(0, first.data());
    }
    Left.AppendFrom(FPage, 0, FPage.EntryCount());
    Left.SetRightPageNo(FPage.RightPageNo());
    index.UpdateBTreePage(SessionID, Left.Page());
    // May go on to merge the parent itself, so the left node is written first.
    parent.DeleteNodeEntry(SessionID, KeyPath, true);
    KeyPath.IncLevel();
}

// The mirror of MergeIntoLeft, with one more duty: the right neighbour now begins with lower keys,
// so the separator above it has to come down as well.
void TQRDBTreePageController::MergeIntoRight(int32_t SessionID, TQRDBTreePage& Right, TQRDKeyPath& KeyPath) {
    TQRDBTreeIndex& index = FPage.Index();
    if (FPage.LeftPageNo() != -1) {
        TQRDBTreePage left = index.GetBTreePage(SessionID, FPage.LeftPageNo(), FPage.CompareCount());
        left.SetRightPageNo(FPage.RightPageNo());
        index.UpdateBTreePage(SessionID, left.Page());
    }
    // Read before any entry moves. The parent needs it when this node is its entry 0, which has no
    // usable separator; an empty node passes null instead.
    std::vector<uint8_t> mergedFirst = KeyBuffer(FPage);
    const bool hasFirst = FPage.EntryCount() > 0 && FPage.GetFirstKey(SessionID, mergedFirst.data());
    KeyPath.DecLevel();
    TQRDBTreePage parent = index.GetBTreePage(SessionID, KeyPath.CurrentPageNo(), FPage.CompareCount());
    // The right node's entry 0 becomes a middle entry: its separator must be exact.
    if (!Right.IsLeaf() && Right.EntryCount() > 0 && FPage.EntryCount() > 0) {
        std::vector<uint8_t> first = KeyBuffer(Right);
        if (Right.GetFirstKey(SessionID, first.data())) Right.UpdateKey(0, first.data());
    }
    // Entries go in front of the right node's own, which keeps the key order. With 2 entries
    // moved, the former entry 0 becomes entry 2, hence the exact key set above.
    Right.InsertFrom(FPage, 0, FPage.EntryCount());
    Right.SetLeftPageNo(FPage.LeftPageNo());
    index.UpdateBTreePage(SessionID, Right.Page());
    parent.DeleteNodeEntry(SessionID, KeyPath, false, hasFirst ? mergedFirst.data() : nullptr);
    KeyPath.IncLevel();
}

// ---- Inner nodes ----

int32_t TQRDBTreeNodeController::ChildPageNo(int32_t EntryNo) const {
    return static_cast<int32_t>(ReadUInt32LE(FPage.GetPReference(EntryNo)));
}

// Narrows the children to those that can hold a match. Searches start at entry 1 because entry 0
// has no separator; state 1 means the key equals a separator. A null key or scNone leaves the full
// range, and callers skip numbers outside the node.
void TQRDBTreeNodeController::GetChildRange(const uint8_t* Key, TQRDSearchCondition Condition, int32_t& FirstEntry,
                                            int32_t& LastEntry) const {
    const int32_t count = FPage.EntryCount();
    FirstEntry = 0;
    LastEntry = count - 1;
    if (Key == nullptr || Condition == scNone) return;
    uint8_t state = 0;
    switch (Condition) {
        case scEqual: {
            const int32_t left = FindKeyPosition(Key, 1, state, 0);
            // Keys equal to a separator may also end the child before it, so an exact match
            // includes that child. With separators 10, 20, 20 at entries 1 to 3, a search for 20
            // landing on 2 and 3 gives children 1 to 3; one for 15 landing on 2 unmatched gives
            // child 1 alone.
            FirstEntry = state == 1 ? (left - 1 < 0 ? 0 : left - 1) : left - 1;
            const int32_t right = FindKeyPosition(Key, 1, state, 1);
            LastEntry = state == 1 ? right : right - 1;
            break;
        }
        case scLower: LastEntry = FindKeyPosition(Key, 1, state, 0) - 1; break;
        case scGreater: {
            const int32_t right = FindKeyPosition(Key, 1, state, 1);
            // On an exact match the children before that separator hold nothing greater than the
            // key. Without one, the child just before the position may still hold greater keys.
            FirstEntry = state == 1 ? right : right - 1;
            break;
        }
        case scLowerEqual: {
            const int32_t right = FindKeyPosition(Key, 1, state, 1);
            LastEntry = state == 1 ? right : right - 1;
            break;
        }
        case scGreaterEqual: FirstEntry = FindKeyPosition(Key, 1, state, 0) - 1; break;
        default: break;
    }
}

// Equal keys can spread over several children, so each one in the range is tried until the entry
// turns up.
bool TQRDBTreeNodeController::FindEntryInChildren(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                                  TQRDKeyPath& Position, int32_t FirstEntry, int32_t LastEntry) {
    const int32_t count = FPage.EntryCount();
    for (int32_t i = FirstEntry; i <= LastEntry; ++i) {
        if (i < 0 || i >= count) continue;
        // The item is added before the descent so that the levels below follow it, and taken back
        // after a miss, so Position ends up holding only the path that succeeded.
        Position.AddItem(FPage.PageNo(), i, count);
        TQRDBTreePage child = FPage.Index().GetChildPage(SessionID, FPage, i, FPage.CompareCount());
        if (child.FindEntry(SessionID, Key, Reference, Position)) return true;
        Position.DeleteLastItem();
    }
    return false;
}

bool TQRDBTreeNodeController::FindByConditionInChildren(int32_t SessionID, bool First, const uint8_t* Key,
                                                        TQRDSearchCondition Operator, TQRDKeyPath& Position,
                                                        int32_t FirstEntry, int32_t LastEntry) {
    const int32_t count = FPage.EntryCount();
    const int32_t step = First ? 1 : -1;
    // Walks towards the wanted end: upwards for the first match, downwards for the last. A child
    // at the edge of the range may hold no match, for example when its last key equals the key of
    // a scGreater search, and then the next child is tried.
    for (int32_t i = First ? FirstEntry : LastEntry; First ? i <= LastEntry : i >= FirstEntry; i += step) {
        if (i < 0 || i >= count) continue;
        Position.AddItem(FPage.PageNo(), i, count);
        TQRDBTreePage child = FPage.Index().GetChildPage(SessionID, FPage, i, FPage.CompareCount());
        if (child.FindByCondition(SessionID, First, Key, Operator, Position)) return true;
        Position.DeleteLastItem();
    }
    return false;
}

void TQRDBTreeNodeController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TQRDKeyPath& KeyPath) {
    uint8_t state = 0;
    int32_t p = FindKeyPosition(Key, 1, state, 2);
    // Without an exact match the position is that of the next higher separator, so the key belongs
    // one child earlier. With separators 10 and 20 at entries 1 and 2, key 15 landing on 2 goes
    // into child 1.
    if (state != 1) --p;
    if (p < 0) p = 0;
    // A split further down finds its parent and its place there through this item.
    KeyPath.AddItem(FPage.PageNo(), p, FPage.EntryCount());
    TQRDBTreePage child = FPage.Index().GetChildPage(SessionID, FPage, p, FPage.CompareCount());
    child.InsertLeafEntry(SessionID, Key, Reference, KeyPath);
}

bool TQRDBTreeNodeController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TQRDKeyPath& KeyPath) {
    int32_t first = 0;
    int32_t last = 0;
    GetChildRange(Key, scEqual, first, last);
    const int32_t count = FPage.EntryCount();
    for (int32_t i = first; i <= last; ++i) {
        if (i < 0 || i >= count) continue;
        KeyPath.AddItem(FPage.PageNo(), i, count);
        TQRDBTreePage child = FPage.Index().GetChildPage(SessionID, FPage, i, FPage.CompareCount());
        // Returns at once with the path left in place: the delete may have merged pages and
        // removed entries of this node, so count and i can no longer be relied on.
        if (child.DeleteLeafEntry(SessionID, Key, Reference, KeyPath)) return true;
        KeyPath.DeleteLastItem();
    }
    return false;
}

// Frees the subtree bottom up, since the child numbers are read from this page. Children are
// passed -1 and so are removed themselves; only a page whose number equals RootPageNo is kept.
void TQRDBTreeNodeController::FreeAllPages(int32_t SessionID, int32_t RootPageNo) {
    if (FPage.PageNo() == -1) return;
    for (int32_t i = 0; i < FPage.EntryCount(); ++i) {
        TQRDBTreePage child = FPage.Index().GetBTreePage(SessionID, ChildPageNo(i), FPage.CompareCount());
        child.FreeAllPages(SessionID, -1);
    }
    if (FPage.PageNo() != RootPageNo) FPage.Index().RemoveBTreePage(SessionID, FPage.PageNo());
}

void TQRDBTreeNodeController::CheckIntegrity(int32_t SessionID, TQRDKeyPath& KeyPath) {
    const int32_t count = FPage.EntryCount();
    TQRDBTreeIndex& index = FPage.Index();
    for (int32_t i = 0; i < count; ++i) {
        // The path holds the pages from the root down to this node's parent, so finding this page
        // in it means that a child reference leads back up.
        if (KeyPath.PageExists(FPage.PageNo())) RaiseQRDError(20032, MsgCircularLinks, {FPage.PageNo(), i});
        KeyPath.AddItem(FPage.PageNo(), i, count);
        TQRDBTreePage child = index.GetChildPage(SessionID, FPage, i, FPage.CompareCount());
        // Neighbouring children must name each other. The outer links of the first and last child
        // lead to other parents' nodes and are not compared here.
        if (i > 0 && child.LeftPageNo() != ChildPageNo(i - 1))
            RaiseQRDError(20033, MsgInvalidLeafLink, {FPage.PageNo(), i});
        if (i < count - 1 && child.RightPageNo() != ChildPageNo(i + 1))
            RaiseQRDError(20034, MsgInvalidLeafLink, {FPage.PageNo(), i});
        child.CheckIntegrity(SessionID, KeyPath);
        KeyPath.DeleteLastItem();
    }
    const TQRDBTreeKeyRef& keys = FPage.KeyRef();
    std::vector<uint8_t> edge = KeyBuffer(FPage);
    for (int32_t i = 1; i < count; ++i) {
        // Pairs start at entries 1 and 2, as entry 0 has no separator to compare.
        if (i >= 2 && keys.CompareKeys(FPage.GetPKey(i - 1), FPage.GetPKey(i)) > 0)
            RaiseQRDError(20029, MsgIntegrity, {FPage.PageNo(), i});
        {
            TQRDBTreePage left = index.GetBTreePage(SessionID, ChildPageNo(i - 1), FPage.CompareCount());
            // A separator must lie between the last key on its left and the first key of its own
            // child, and may equal either. In an ascending index with separator 20, a left child
            // ending in 20 passes and one ending in 21 raises 20030; a right child starting with
            // 19 raises 20031. Children without a key are skipped.
            if (left.GetLastKey(SessionID, edge.data()) && keys.CompareKeys(edge.data(), FPage.GetPKey(i)) > 0)
                RaiseQRDError(20030, MsgIntegrity, {FPage.PageNo(), i});
        }
        TQRDBTreePage child = index.GetBTreePage(SessionID, ChildPageNo(i), FPage.CompareCount());
        if (child.GetFirstKey(SessionID, edge.data()) && keys.CompareKeys(edge.data(), FPage.GetPKey(i)) < 0)
            RaiseQRDError(20031, MsgIntegrity, {FPage.PageNo(), i});
    }
}

bool TQRDBTreeNodeController::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                        TQRDKeyPath& Position) {
    int32_t first = 0;
    int32_t last = 0;
    GetChildRange(Key, scEqual, first, last);
    return FindEntryInChildren(SessionID, Key, Reference, Position, first, last);
}

bool TQRDBTreeNodeController::GetFirstPosition(int32_t SessionID, TQRDKeyPath& Position) {
    if (FPage.EntryCount() == 0) return false;
    Position.AddItem(FPage.PageNo(), 0, FPage.EntryCount());
    TQRDBTreePage child = FPage.Index().GetChildPage(SessionID, FPage, 0, FPage.CompareCount());
    return child.GetFirstPosition(SessionID, Position);
}

bool TQRDBTreeNodeController::GetLastPosition(int32_t SessionID, TQRDKeyPath& Position) {
    const int32_t count = FPage.EntryCount();
    if (count == 0) return false;
    Position.AddItem(FPage.PageNo(), count - 1, count);
    TQRDBTreePage child = FPage.Index().GetChildPage(SessionID, FPage, count - 1, FPage.CompareCount());
    return child.GetLastPosition(SessionID, Position);
}

bool TQRDBTreeNodeController::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                              TQRDSearchCondition Operator, TQRDKeyPath& Position) {
    int32_t first = 0;
    int32_t last = 0;
    GetChildRange(Key, Operator, first, last);
    return FindByConditionInChildren(SessionID, First, Key, Operator, Position, first, last);
}

// Goes down to the leaf instead of reading entry 0 here, whose stored key may not be the subtree's
// real first key.
bool TQRDBTreeNodeController::GetFirstKey(int32_t SessionID, uint8_t* Key) {
    if (FPage.EntryCount() == 0) return false;
    TQRDBTreePage child = FPage.Index().GetChildPage(SessionID, FPage, 0, FPage.CompareCount());
    return child.GetFirstKey(SessionID, Key);
}

// The last separator is only a lower bound for the last child, so the real last key also has to
// come from the leaf.
bool TQRDBTreeNodeController::GetLastKey(int32_t SessionID, uint8_t* Key) {
    if (FPage.EntryCount() == 0) return false;
    TQRDBTreePage child =
        FPage.Index().GetChildPage(SessionID, FPage, FPage.EntryCount() - 1, FPage.CompareCount());
    return child.GetLastKey(SessionID, Key);
}

void TQRDBTreeNodeController::InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TQRDKeyPath& KeyPath) {
    const int32_t count = FPage.EntryCount();
    // The new entry goes right after the child that split, taken from the path: among equal
    // separators a key search could not tell which child that was. A split of child 2 inserts at
    // 3. A node with at most one entry simply appends.
    const int32_t position = count > 1 ? KeyPath.Item(KeyPath.ItemNo).EntryNo + 1 : count;
    InsertEntryAt(Key, Reference, position);
    if (IsOverfilled())
        Split(SessionID, KeyPath);
    else
        Update(SessionID);
}

// Removes the entry of a child that was merged away and first repairs the separators this affects.
// KeyPath must stand at this node's level. The repairs come before the delete because they read
// and address entries by their old numbers.
void TQRDBTreeNodeController::DeleteNodeEntry(int32_t SessionID, TQRDKeyPath& KeyPath, bool MergeWithLeft,
                                              const uint8_t* MergedFirstKey) {
    TQRDBTreeIndex& index = FPage.Index();
    const int32_t level = KeyPath.ItemNo;
    const int32_t entry = KeyPath.Item(level).EntryNo;
    if (MergeWithLeft) {
        // This node's first child went left: the separator above this subtree takes the
        // key of entry 1, when there is one.
        if (entry == 0 && FPage.EntryCount() > 1) {
            // The nearest ancestor entered by an entry other than 0 holds the separator of this
            // subtree. If the root was entered at entry 2 and this node lies below it along
            // entries 0, the root's entry 2 takes the key of entry 1 here.
            for (int32_t up = level - 1; up >= 0; --up) {
                const TQRDKeyPathItem& item = KeyPath.Item(up);
                if (item.EntryNo <= 0) continue;
                TQRDBTreePage ancestor = index.GetBTreePage(SessionID, item.PageNo, FPage.CompareCount());
                ancestor.UpdateKey(item.EntryNo, FPage.GetPKey(1));
                index.UpdateBTreePage(SessionID, ancestor.Page());
                break;
            }
        }
    } else {
        // The child went into its right neighbour, which now starts with its keys.
        const uint8_t* key = entry == 0 ? MergedFirstKey : FPage.GetPKey(entry);
        // A copy, since key may point into this page and UpdateKey is about to write to it.
        std::vector<uint8_t> kept;
        if (key != nullptr) {
            kept.assign(key, key + FPage.KeyPrefixSize());
            // Climbs past the levels where the path runs through the last entry; the next entry at
            // the level reached leads to the right neighbour. For entry 1 of 3, entry 2 here takes
            // entry 1's key. For entry 2 of 3 under a parent's entry 0 of 2, the parent's entry 1
            // takes it.
            int32_t up = level;
            while (up >= 0 && KeyPath.Item(up).EntryNo >= KeyPath.Item(up).EntryCount - 1) --up;
            if (up == level) {
                FPage.UpdateKey(entry + 1, kept.data());
            } else if (up >= 0) {
                const TQRDKeyPathItem& item = KeyPath.Item(up);
                TQRDBTreePage ancestor = index.GetBTreePage(SessionID, item.PageNo, FPage.CompareCount());
                ancestor.UpdateKey(item.EntryNo + 1, kept.data());
                index.UpdateBTreePage(SessionID, ancestor.Page());
            }
        }
    }
    DeleteEntryAt(entry);
    // A successful merge has removed this page, so it is written only when no merge took place.
    // This is how a merge can travel up the tree; at the root TryMerge declines and the page is
    // just updated.
    if (!(IsUnderfilled() && TryMerge(SessionID, KeyPath))) Update(SessionID);
}

}  // namespace qrd
