// Inner nodes of the B-tree, and the splits and merges that both kinds of node share.

#include <cstring>
#include <vector>

#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"
#include "qr4/storage/tables/QR4BTreePage.h"

namespace qr4 {

namespace {

constexpr int32_t MsgIntegrity = 64290;        // "Index integrity violated. PageNo=%d EntryNo=%d"
constexpr int32_t MsgCircularLinks = 64291;    // "Index integrity violated. Circular links. PageNo=%d EntryNo=%d"
constexpr int32_t MsgInvalidLeafLink = 64292;  // "Index integrity violated. Invlaid leaf link. PageNo=%d EntryNo=%d"

std::vector<uint8_t> KeyBuffer(const TQR4BTreePage& Page) {
    return std::vector<uint8_t>(static_cast<size_t>(Page.KeyPrefixSize()), 0);
}

TQR4NodeCheck SiblingOf(const TQR4BTreePage& Page) {
    return {TQR4NodeRole::Sibling, static_cast<int8_t>(Page.IsLeaf() ? 1 : 0)};
}

constexpr TQR4NodeCheck ChildCheck{TQR4NodeRole::Child, -1};

}  // namespace

// ---- Splits ----

void TQR4BTreePageController::Split(int32_t SessionID, TQR4KeyPath& KeyPath) {
    if (FPage.IsRoot())
        SplitRoot(SessionID);
    else
        SplitPage(SessionID, KeyPath);
}

void TQR4BTreePageController::SplitRoot(int32_t SessionID) {
    TQR4BTreeIndex& index = FPage.Index();
    const int32_t count = FPage.EntryCount();
    const int32_t half = count / 2;
    TQR4BTreePage a = index.AllocatePage(SessionID, FPage.CompareCount());
    TQR4BTreePage b = index.AllocatePage(SessionID, FPage.CompareCount());
    a.CopyFrom(FPage, 0, half);
    b.CopyFrom(FPage, half, count - half);
    a.SetIsRoot(false);
    b.SetIsRoot(false);
    a.SetRightPageNo(b.PageNo());
    b.SetLeftPageNo(a.PageNo());
    a.MarkDirty();
    b.MarkDirty();
    std::vector<uint8_t> firstOfB = KeyBuffer(FPage);
    std::memcpy(firstOfB.data(), b.GetPKey(0), firstOfB.size());
    FPage.SetIsLeaf(false);
    FPage.SetEntryCount(0);
    FPage.ShrinkPageBuffer();  // the entry beyond the page's room has moved on
    uint8_t reference[qr4_btree_node::ChildReferenceSize];
    qr4_btree_node::WriteInt32(reference, a.PageNo());
    InsertEntryAt(nullptr, reference, 0);
    qr4_btree_node::WriteInt32(reference, b.PageNo());
    InsertEntryAt(firstOfB.data(), reference, 1);
    MarkDirty();
}

void TQR4BTreePageController::SplitPage(int32_t SessionID, TQR4KeyPath& KeyPath) {
    TQR4BTreeIndex& index = FPage.Index();
    const int32_t count = FPage.EntryCount();
    const int32_t half = count / 2;
    TQR4BTreePage n = index.AllocatePage(SessionID, FPage.CompareCount());
    n.CopyFrom(FPage, half, count - half);
    n.SetRightPageNo(FPage.RightPageNo());
    n.SetLeftPageNo(FPage.PageNo());
    n.MarkDirty();
    if (FPage.RightPageNo() != -1) {
        TQR4BTreePage right = index.GetPage(SessionID, FPage.RightPageNo(), FPage.CompareCount(), SiblingOf(FPage));
        right.SetLeftPageNo(n.PageNo());
        right.MarkDirty();
    }
    FPage.SetRightPageNo(n.PageNo());
    FPage.SetEntryCount(half);
    FPage.ShrinkPageBuffer();  // the entry beyond the page's room has moved on
    MarkDirty();
    std::vector<uint8_t> firstOfN = KeyBuffer(FPage);
    std::memcpy(firstOfN.data(), n.GetPKey(0), firstOfN.size());
    uint8_t reference[qr4_btree_node::ChildReferenceSize];
    qr4_btree_node::WriteInt32(reference, n.PageNo());
    n.Release();
    KeyPath.DecLevel();
    {
        TQR4BTreePage parent = index.GetPage(SessionID, KeyPath.CurrentPageNo(), FPage.CompareCount(),
                                             TQR4BTreeIndex::LevelCheck(KeyPath.ItemNo));
        parent.InsertNodeEntry(SessionID, firstOfN.data(), reference, KeyPath);
    }
    KeyPath.IncLevel();
}

// ---- Merges ----

bool TQR4BTreePageController::TryMerge(int32_t SessionID, TQR4KeyPath& KeyPath) {
    if (FPage.IsRoot()) return false;
    const int32_t left = FPage.LeftPageNo();
    const int32_t right = FPage.RightPageNo();
    // A node left without entries always leaves its level.
    if (FPage.EntryCount() == 0) {
        if (left != -1) return MergeWithNeighbour(SessionID, left, KeyPath, true);
        if (right != -1) return MergeWithNeighbour(SessionID, right, KeyPath, true);
        return false;
    }
    if (left != -1 && MergeWithNeighbour(SessionID, left, KeyPath, false)) return true;
    return right != -1 && MergeWithNeighbour(SessionID, right, KeyPath, false);
}

bool TQR4BTreePageController::MergeWithNeighbour(int32_t SessionID, int32_t NeighbourPageNo, TQR4KeyPath& KeyPath,
                                                 bool Force) {
    TQR4BTreeIndex& index = FPage.Index();
    {
        TQR4BTreePage neighbour = index.GetPage(SessionID, NeighbourPageNo, FPage.CompareCount(), SiblingOf(FPage));
        if (!Force && !CanMergeWith(neighbour)) return false;
        if (NeighbourPageNo == FPage.LeftPageNo())
            MergeIntoLeft(SessionID, neighbour, KeyPath);
        else
            MergeIntoRight(SessionID, neighbour, KeyPath);
    }
    FPage.FreeOwnPage(SessionID);
    return true;
}

void TQR4BTreePageController::MergeIntoLeft(int32_t SessionID, TQR4BTreePage& Left, TQR4KeyPath& KeyPath) {
    TQR4BTreeIndex& index = FPage.Index();
    if (FPage.RightPageNo() != -1) {
        TQR4BTreePage right = index.GetPage(SessionID, FPage.RightPageNo(), FPage.CompareCount(), SiblingOf(FPage));
        right.SetLeftPageNo(FPage.LeftPageNo());
        right.MarkDirty();
    }
    KeyPath.DecLevel();
    TQR4BTreePage parent = index.GetPage(SessionID, KeyPath.CurrentPageNo(), FPage.CompareCount(),
                                         TQR4BTreeIndex::LevelCheck(KeyPath.ItemNo));
    // Entry 0 becomes a middle entry of the left node: its separator must be exact.
    if (!FPage.IsLeaf() && FPage.EntryCount() > 0) {
        std::vector<uint8_t> first = KeyBuffer(FPage);
        if (FPage.GetFirstKey(SessionID, first.data())) FPage.UpdateKey(0, first.data());
    }
    Left.AppendFrom(FPage, 0, FPage.EntryCount());
    Left.SetRightPageNo(FPage.RightPageNo());
    Left.MarkDirty();
    parent.DeleteNodeEntry(SessionID, KeyPath, true);
    KeyPath.IncLevel();
}

void TQR4BTreePageController::MergeIntoRight(int32_t SessionID, TQR4BTreePage& Right, TQR4KeyPath& KeyPath) {
    TQR4BTreeIndex& index = FPage.Index();
    if (FPage.LeftPageNo() != -1) {
        TQR4BTreePage left = index.GetPage(SessionID, FPage.LeftPageNo(), FPage.CompareCount(), SiblingOf(FPage));
        left.SetRightPageNo(FPage.RightPageNo());
        left.MarkDirty();
    }
    // The separator written upward for this node's place: the first key of its subtree.
    std::vector<uint8_t> mergedFirst = KeyBuffer(FPage);
    const bool hasFirst = FPage.EntryCount() > 0 && FPage.GetFirstKey(SessionID, mergedFirst.data());
    KeyPath.DecLevel();
    TQR4BTreePage parent = index.GetPage(SessionID, KeyPath.CurrentPageNo(), FPage.CompareCount(),
                                         TQR4BTreeIndex::LevelCheck(KeyPath.ItemNo));
    // The right node's entry 0 becomes a middle entry: its separator must be exact.
    if (!Right.IsLeaf() && Right.EntryCount() > 0 && FPage.EntryCount() > 0) {
        std::vector<uint8_t> first = KeyBuffer(Right);
        if (Right.GetFirstKey(SessionID, first.data())) Right.UpdateKey(0, first.data());
    }
    Right.InsertFrom(FPage, 0, FPage.EntryCount());
    Right.SetLeftPageNo(FPage.LeftPageNo());
    Right.MarkDirty();
    parent.DeleteNodeEntry(SessionID, KeyPath, false, hasFirst ? mergedFirst.data() : nullptr);
    KeyPath.IncLevel();
}

// ---- Inner nodes ----

int32_t TQR4BTreeNodeController::ChildPageNo(int32_t EntryNo) const {
    return qr4_btree_node::ReadInt32(FPage.GetPReference(EntryNo));
}

void TQR4BTreeNodeController::GetChildRange(const uint8_t* Key, TQR4SearchCondition Operator, int32_t& FirstChild,
                                            int32_t& LastChild) const {
    const int32_t count = FPage.EntryCount();
    FirstChild = 0;
    LastChild = count - 1;
    if (Key == nullptr || Operator == scNone) return;
    TQR4KeySearchOutcome outcome;
    const auto found = [&outcome] { return outcome == TQR4KeySearchOutcome::Found; };
    switch (Operator) {
        case scEqual: {
            const int32_t left = SearchKey(Key, 1, outcome, TQR4KeySearchMode::Leftmost);
            FirstChild = found() ? (left - 1 < 0 ? 0 : left - 1) : left - 1;
            const int32_t right = SearchKey(Key, 1, outcome, TQR4KeySearchMode::Rightmost);
            LastChild = found() ? right : right - 1;
            break;
        }
        case scLower: LastChild = SearchKey(Key, 1, outcome, TQR4KeySearchMode::Leftmost) - 1; break;
        case scLowerEqual: {
            const int32_t right = SearchKey(Key, 1, outcome, TQR4KeySearchMode::Rightmost);
            LastChild = found() ? right : right - 1;
            break;
        }
        case scGreater: {
            const int32_t right = SearchKey(Key, 1, outcome, TQR4KeySearchMode::Rightmost);
            FirstChild = found() ? right : right - 1;
            break;
        }
        case scGreaterEqual: FirstChild = SearchKey(Key, 1, outcome, TQR4KeySearchMode::Leftmost) - 1; break;
        default: break;
    }
}

bool TQR4BTreeNodeController::FindEntryInChildren(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                                  TQR4KeyPath& Position, int32_t FirstChild, int32_t LastChild) {
    const int32_t count = FPage.EntryCount();
    for (int32_t i = FirstChild; i <= LastChild; ++i) {
        if (i < 0 || i >= count) continue;
        Position.AddItem(FPage.PageNo(), i, count);
        TQR4BTreePage child = FPage.Index().GetPage(SessionID, ChildPageNo(i), FPage.CompareCount(), ChildCheck);
        FPage.Index().CheckChildKeys(FPage, i, child);
        if (child.FindEntry(SessionID, Key, Reference, Position)) return true;
        Position.DeleteLastItem();
    }
    return false;
}

bool TQR4BTreeNodeController::FindByConditionInChildren(int32_t SessionID, bool First, const uint8_t* Key,
                                                        TQR4SearchCondition Operator, TQR4KeyPath& Position,
                                                        int32_t FirstChild, int32_t LastChild) {
    const int32_t count = FPage.EntryCount();
    const int32_t step = First ? 1 : -1;
    for (int32_t i = First ? FirstChild : LastChild; First ? i <= LastChild : i >= FirstChild; i += step) {
        if (i < 0 || i >= count) continue;
        Position.AddItem(FPage.PageNo(), i, count);
        TQR4BTreePage child = FPage.Index().GetPage(SessionID, ChildPageNo(i), FPage.CompareCount(), ChildCheck);
        FPage.Index().CheckChildKeys(FPage, i, child);
        if (child.FindByCondition(SessionID, First, Key, Operator, Position)) return true;
        Position.DeleteLastItem();
    }
    return false;
}

void TQR4BTreeNodeController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TQR4KeyPath& KeyPath) {
    TQR4KeySearchOutcome outcome;
    int32_t c = SearchKey(Key, 1, outcome, TQR4KeySearchMode::Any);
    if (outcome != TQR4KeySearchOutcome::Found) --c;
    if (c < 0) c = 0;
    KeyPath.AddItem(FPage.PageNo(), c, FPage.EntryCount());
    TQR4BTreePage child = FPage.Index().GetPage(SessionID, ChildPageNo(c), FPage.CompareCount(), ChildCheck);
    FPage.Index().CheckChildKeys(FPage, c, child);
    child.InsertLeafEntry(SessionID, Key, Reference, KeyPath);
}

bool TQR4BTreeNodeController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TQR4KeyPath& KeyPath) {
    int32_t first = 0;
    int32_t last = 0;
    GetChildRange(Key, scEqual, first, last);
    const int32_t count = FPage.EntryCount();
    for (int32_t i = first; i <= last; ++i) {
        if (i < 0 || i >= count) continue;
        KeyPath.AddItem(FPage.PageNo(), i, count);
        TQR4BTreePage child = FPage.Index().GetPage(SessionID, ChildPageNo(i), FPage.CompareCount(), ChildCheck);
        FPage.Index().CheckChildKeys(FPage, i, child);
        if (child.DeleteLeafEntry(SessionID, Key, Reference, KeyPath)) return true;
        KeyPath.DeleteLastItem();
    }
    return false;
}

void TQR4BTreeNodeController::FreeAllPages(int32_t SessionID, TQR4KeyPath& KeyPath) {
    if (FPage.PageNo() == -1) return;
    const int32_t count = FPage.EntryCount();
    for (int32_t i = 0; i < count; ++i) {
        KeyPath.AddItem(FPage.PageNo(), i, count);
        const int32_t childNo = ChildPageNo(i);
        // A child already on the path would be freed twice.
        if (KeyPath.PageExists(childNo)) RaiseQR4Error(20080, MsgCircularLinks, {FPage.PageNo(), i});
        {
            TQR4BTreePage child = FPage.Index().GetPage(SessionID, childNo, FPage.CompareCount(), ChildCheck);
            child.FreeAllPages(SessionID, KeyPath);
        }
        KeyPath.DeleteLastItem();
    }
    FPage.FreeOwnPage(SessionID);
}

void TQR4BTreeNodeController::CheckIntegrity(int32_t SessionID, TQR4KeyPath& KeyPath) {
    const int32_t count = FPage.EntryCount();
    TQR4BTreeIndex& index = FPage.Index();
    for (int32_t i = 0; i < count; ++i) {
        if (KeyPath.PageExists(FPage.PageNo())) RaiseQR4Error(20032, MsgCircularLinks, {FPage.PageNo(), i});
        KeyPath.AddItem(FPage.PageNo(), i, count);
        TQR4BTreePage child = index.GetPage(SessionID, ChildPageNo(i), FPage.CompareCount(), ChildCheck);
        if (i > 0 && child.LeftPageNo() != ChildPageNo(i - 1))
            RaiseQR4Error(20033, MsgInvalidLeafLink, {FPage.PageNo(), i});
        if (i < count - 1 && child.RightPageNo() != ChildPageNo(i + 1))
            RaiseQR4Error(20034, MsgInvalidLeafLink, {FPage.PageNo(), i});
        child.CheckIntegrity(SessionID, KeyPath);
        KeyPath.DeleteLastItem();
    }
    const TQR4BTreeKeyRef& keys = FPage.KeyRef();
    std::vector<uint8_t> edge = KeyBuffer(FPage);
    for (int32_t i = 1; i < count; ++i) {
        if (i >= 2 && keys.CompareKeys(FPage.GetPKey(i - 1), FPage.GetPKey(i)) > 0)
            RaiseQR4Error(20029, MsgIntegrity, {FPage.PageNo(), i});
        {
            TQR4BTreePage left = index.GetPage(SessionID, ChildPageNo(i - 1), FPage.CompareCount(), ChildCheck);
            if (left.GetLastKey(SessionID, edge.data()) && keys.CompareKeys(edge.data(), FPage.GetPKey(i)) > 0)
                RaiseQR4Error(20030, MsgIntegrity, {FPage.PageNo(), i});
        }
        TQR4BTreePage child = index.GetPage(SessionID, ChildPageNo(i), FPage.CompareCount(), ChildCheck);
        if (child.GetFirstKey(SessionID, edge.data()) && keys.CompareKeys(edge.data(), FPage.GetPKey(i)) < 0)
            RaiseQR4Error(20031, MsgIntegrity, {FPage.PageNo(), i});
    }
}

bool TQR4BTreeNodeController::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                        TQR4KeyPath& Position) {
    int32_t first = 0;
    int32_t last = 0;
    GetChildRange(Key, scEqual, first, last);
    return FindEntryInChildren(SessionID, Key, Reference, Position, first, last);
}

bool TQR4BTreeNodeController::GetFirstPosition(int32_t SessionID, TQR4KeyPath& Position) {
    if (FPage.EntryCount() == 0) return false;
    Position.AddItem(FPage.PageNo(), 0, FPage.EntryCount());
    TQR4BTreePage child = FPage.Index().GetPage(SessionID, ChildPageNo(0), FPage.CompareCount(), ChildCheck);
    FPage.Index().CheckChildKeys(FPage, 0, child);
    return child.GetFirstPosition(SessionID, Position);
}

bool TQR4BTreeNodeController::GetLastPosition(int32_t SessionID, TQR4KeyPath& Position) {
    const int32_t count = FPage.EntryCount();
    if (count == 0) return false;
    Position.AddItem(FPage.PageNo(), count - 1, count);
    TQR4BTreePage child = FPage.Index().GetPage(SessionID, ChildPageNo(count - 1), FPage.CompareCount(), ChildCheck);
    FPage.Index().CheckChildKeys(FPage, count - 1, child);
    return child.GetLastPosition(SessionID, Position);
}

bool TQR4BTreeNodeController::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                              TQR4SearchCondition Operator, TQR4KeyPath& Position) {
    int32_t first = 0;
    int32_t last = 0;
    GetChildRange(Key, Operator, first, last);
    return FindByConditionInChildren(SessionID, First, Key, Operator, Position, first, last);
}

bool TQR4BTreeNodeController::GetFirstKey(int32_t SessionID, uint8_t* Key) {
    if (FPage.EntryCount() == 0) return false;
    TQR4BTreePage child = FPage.Index().GetPage(SessionID, ChildPageNo(0), FPage.CompareCount(), ChildCheck);
    return child.GetFirstKey(SessionID, Key);
}

bool TQR4BTreeNodeController::GetLastKey(int32_t SessionID, uint8_t* Key) {
    if (FPage.EntryCount() == 0) return false;
    TQR4BTreePage child =
        FPage.Index().GetPage(SessionID, ChildPageNo(FPage.EntryCount() - 1), FPage.CompareCount(), ChildCheck);
    return child.GetLastKey(SessionID, Key);
}

void TQR4BTreeNodeController::InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TQR4KeyPath& KeyPath) {
    const int32_t count = FPage.EntryCount();
    const int32_t position = count > 1 ? KeyPath.Item(KeyPath.ItemNo).EntryNo + 1 : count;
    InsertEntryAt(Key, Reference, position);
    if (IsOverflow())
        Split(SessionID, KeyPath);
    else
        MarkDirty();
}

void TQR4BTreeNodeController::DeleteNodeEntry(int32_t SessionID, TQR4KeyPath& KeyPath, bool MergeWithLeft,
                                              const uint8_t* MergedFirstKey) {
    TQR4BTreeIndex& index = FPage.Index();
    const int32_t level = KeyPath.ItemNo;
    const int32_t entry = KeyPath.Item(level).EntryNo;
    if (MergeWithLeft) {
        // This node's first child went left: the separator above this subtree takes the
        // key of entry 1, when there is one.
        if (entry == 0 && FPage.EntryCount() > 1) {
            for (int32_t up = level - 1; up >= 0; --up) {
                const TQR4KeyPathItem item = KeyPath.Item(up);
                if (item.EntryNo <= 0) continue;
                TQR4BTreePage ancestor =
                    index.GetPage(SessionID, item.PageNo, FPage.CompareCount(), TQR4BTreeIndex::LevelCheck(up));
                ancestor.UpdateKey(item.EntryNo, FPage.GetPKey(1));
                ancestor.MarkDirty();
                break;
            }
        }
    } else {
        // The child went into its right neighbour, which now starts with its keys.
        const uint8_t* key = entry == 0 ? MergedFirstKey : FPage.GetPKey(entry);
        if (key != nullptr) {
            const std::vector<uint8_t> kept(key, key + FPage.KeyPrefixSize());
            int32_t up = level;
            while (up >= 0 && KeyPath.Item(up).EntryNo >= KeyPath.Item(up).EntryCount - 1) --up;
            if (up == level) {
                FPage.UpdateKey(entry + 1, kept.data());
            } else if (up >= 0) {
                const TQR4KeyPathItem item = KeyPath.Item(up);
                TQR4BTreePage ancestor =
                    index.GetPage(SessionID, item.PageNo, FPage.CompareCount(), TQR4BTreeIndex::LevelCheck(up));
                ancestor.UpdateKey(item.EntryNo + 1, kept.data());
                ancestor.MarkDirty();
            }
        }
    }
    DeleteEntryAt(entry);
    if (IsUnderflow() && TryMerge(SessionID, KeyPath)) return;
    MarkDirty();
    if (FPage.IsRoot() && FPage.EntryCount() == 1) CollapseRoot(SessionID);
}

void TQR4BTreeNodeController::CollapseRoot(int32_t SessionID) {
    while (FPage.IsRoot() && !FPage.IsLeaf() && FPage.EntryCount() == 1) {
        const int32_t childNo = ChildPageNo(0);
        TQR4BTreePage child = FPage.Index().GetPage(SessionID, childNo, FPage.CompareCount(), ChildCheck);
        // The child's entries may need more room than the root's buffer has, never
        // more than a page.
        FPage.CopyFrom(child, 0, child.EntryCount());
        FPage.SetIsRoot(true);
        FPage.MarkDirty();
        child.FreeOwnPage(SessionID);
    }
}

}  // namespace qr4
