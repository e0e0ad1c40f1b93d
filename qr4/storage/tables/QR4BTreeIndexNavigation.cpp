// The B-tree index: key path steps, positions of records and navigation in key order.

#include <algorithm>
#include <cstring>

#include "qr4/core/base/QR4Managers.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"
#include "qr4/storage/tables/QR4BTreeIndexKey.h"

namespace qr4 {

namespace {

constexpr int32_t MsgIntegrity = 64290;             // "Index integrity violated. PageNo=%d EntryNo=%d"
constexpr int32_t MsgInvalidGetRecordMode = 64303;  // "Invalid get record mode for index: grmCurrent"
constexpr int32_t MsgInvalidPageNumber = 64315;     // "Index error: invalid page number"
constexpr int32_t MsgInvalidPosition = 64317;       // "Index error: invalid position"
constexpr int32_t MsgNilPointer = 64424;            // "Nil pointer occured"

// The cast is unchecked, so the position must be one that CreateIndexPosition made. The reference
// leads into the position itself: a search that fills the path fills the caller's position.
TQR4KeyPath& PathOf(TQR4IndexPosition* Position) { return static_cast<TQR4BTreeIndexPosition*>(Position)->Path; }

// A sibling reached along a level: the parent's entry on the path (Level - 1) leads to
// it, and its keys lie within that entry's separators; 20079 otherwise.
void CheckSibling(TQR4BTreeIndex& Index, int32_t SessionID, const TQR4KeyPath& KeyPath, int32_t Level,
                  const TQR4BTreePage& Sibling) {
    // Level must be at least 1. The parent's item must already stand on its new entry, which is
    // why the steps below go through the levels from the top down.
    const TQR4KeyPathItem& item = KeyPath.Item(Level - 1);
    TQR4BTreePage parent = Index.GetPage(SessionID, item.PageNo, Index.PartCount(), TQR4BTreeIndex::LevelCheck(Level - 1));
    // The leaf test and the range test come first, because ChildPageNo may only be asked for an
    // entry that an inner node really has. The path's EntryNo can be out of range when the parent
    // has changed since the path was made.
    const bool led = !parent.IsLeaf() && item.EntryNo >= 0 && item.EntryNo < parent.EntryCount() &&
                     parent.NodeController().ChildPageNo(item.EntryNo) == Sibling.PageNo();
    // The entry number is reported as -1, since the error concerns the page as a whole and not one
    // of its entries.
    if (!led) RaiseQR4Error(20079, MsgIntegrity, {Sibling.PageNo(), -1});
    Index.CheckChildKeys(parent, item.EntryNo, Sibling);
}

}  // namespace

// ---- Key path steps ----

bool TQR4BTreeIndex::GotoFirstPosition(int32_t SessionID, TQR4KeyPath& KeyPath) {
    // Without a root page the path is left as it was; the callers must go by the result and not by
    // the path.
    if (RootPageNo() == -1) return false;
    KeyPath.Clear();
    TQR4BTreePage root = GetRootPage(SessionID, PartCount());
    return root.GetFirstPosition(SessionID, KeyPath);
}

bool TQR4BTreeIndex::GotoLastPosition(int32_t SessionID, TQR4KeyPath& KeyPath) {
    // As in GotoFirstPosition, the path is cleared only once there is a root to descend from.
    if (RootPageNo() == -1) return false;
    KeyPath.Clear();
    TQR4BTreePage root = GetRootPage(SessionID, PartCount());
    return root.GetLastPosition(SessionID, KeyPath);
}

// Steps the path to the next entry without a new descent. The search climbs from the leaf to the
// lowest level whose entry is not the last, moves that entry on by one, and puts every level below
// it on the first entry of its right sibling. With root entry 1 of 3 and leaf entry 4 of 5, the
// leaf is at its end, so the root goes to entry 2 and the leaf item becomes entry 0 of the next
// leaf.
bool TQR4BTreeIndex::GotoNextPosition(int32_t SessionID, TQR4KeyPath& KeyPath) {
    if (KeyPath.Count == 0) RaiseQR4Error(20069, MsgInvalidPosition);
    int32_t level = KeyPath.Count - 1;
    while (level >= 0 && KeyPath.Item(level).EntryNo >= KeyPath.Item(level).EntryCount - 1) --level;
    // Each level stands on its last entry, so this is the end of the index. The path has not been
    // touched and still names the last entry.
    if (level < 0) return false;
    // The path is changed in place from here on. If a page below turns out wrong, the error leaves
    // the path partly moved.
    ++KeyPath.Item(level).EntryNo;
    // The order from the top down matters: CheckSibling compares each sibling with the item one
    // level above, which must already be the new one.
    for (int32_t deeper = level + 1; deeper < KeyPath.Count; ++deeper) {
        int32_t next = -1;
        int8_t isLeaf = 0;
        {
            // Only the link and the leaf flag are carried out of this block, so the old node is
            // released before its sibling is got.
            TQR4BTreePage node = GetPage(SessionID, KeyPath.Item(deeper).PageNo, PartCount(), LevelCheck(deeper));
            next = node.RightPageNo();
            isLeaf = node.IsLeaf() ? 1 : 0;
        }
        // A level above had a further entry, so each level below must have a right neighbour. A
        // missing link here contradicts the parent and is an error, not the end of the index.
        if (next == -1) RaiseQR4Error(20070, MsgInvalidPageNumber);
        // The nodes of one level are of one kind, so the old node's leaf flag goes into the check
        // of its sibling.
        TQR4BTreePage node = GetPage(SessionID, next, PartCount(), {TQR4NodeRole::Sibling, isLeaf});
        CheckSibling(*this, SessionID, KeyPath, deeper, node);
        // The entry count is taken from the page just read, because the next step decides by this
        // number whether it can stay in the node.
        KeyPath.Item(deeper) = {next, 0, node.EntryCount()};
    }
    return true;
}

// The mirror of GotoNextPosition: it climbs to the lowest level whose entry is not entry 0, moves
// that entry back by one, and puts the levels below on the last entry of their left siblings. With
// root entry 2 and leaf entry 0, the root goes to entry 1 and a left leaf of 5 entries is entered
// at entry 4.
bool TQR4BTreeIndex::GotoPriorPosition(int32_t SessionID, TQR4KeyPath& KeyPath) {
    if (KeyPath.Count == 0) RaiseQR4Error(20069, MsgInvalidPosition);
    int32_t level = KeyPath.Count - 1;
    while (level >= 0 && KeyPath.Item(level).EntryNo <= 0) --level;
    // Entry 0 on each level is the beginning of the index; the path stays on the first entry.
    if (level < 0) return false;
    --KeyPath.Item(level).EntryNo;
    for (int32_t deeper = level + 1; deeper < KeyPath.Count; ++deeper) {
        int32_t prior = -1;
        int8_t isLeaf = 0;
        {
            TQR4BTreePage node = GetPage(SessionID, KeyPath.Item(deeper).PageNo, PartCount(), LevelCheck(deeper));
            prior = node.LeftPageNo();
            isLeaf = node.IsLeaf() ? 1 : 0;
        }
        // An ancestor had an earlier entry, so a left neighbour must exist on this level.
        if (prior == -1) RaiseQR4Error(20071, MsgInvalidPageNumber);
        TQR4BTreePage node = GetPage(SessionID, prior, PartCount(), {TQR4NodeRole::Sibling, isLeaf});
        CheckSibling(*this, SessionID, KeyPath, deeper, node);
        KeyPath.Item(deeper) = {prior, node.EntryCount() - 1, node.EntryCount()};
    }
    return true;
}

// With Restart the path's old content does not matter, as it is cleared before the descent.
// Without it the path must hold a position, or the step raises an error.
bool TQR4BTreeIndex::MovePosition(int32_t SessionID, bool Restart, bool GoForward, TQR4KeyPath& KeyPath) {
    if (Restart) return GoForward ? GotoFirstPosition(SessionID, KeyPath) : GotoLastPosition(SessionID, KeyPath);
    return GoForward ? GotoNextPosition(SessionID, KeyPath) : GotoPriorPosition(SessionID, KeyPath);
}

// EntryKey may be null when only the reference is wanted; otherwise it must have room for KeySize
// bytes. Key and reference come from one visit to the leaf, so they belong to the same entry.
TQR4RecordID TQR4BTreeIndex::GetReferenceAtPosition(int32_t SessionID, const TQR4KeyPath& KeyPath,
                                                    uint8_t* EntryKey) {
    if (KeyPath.Count == 0) RaiseQR4Error(20068, MsgInvalidPosition);
    const TQR4KeyPathItem& item = KeyPath.Last();
    TQR4BTreePage leaf = GetPage(SessionID, item.PageNo, PartCount(), LevelCheck(KeyPath.Count - 1));
    // The entry number is held against the leaf's own count, not the count in the path, because
    // the leaf may have lost entries since the path was made.
    if (!leaf.IsLeaf() || item.EntryNo < 0 || item.EntryNo >= leaf.EntryCount())
        RaiseQR4Error(20068, MsgInvalidPosition);
    if (EntryKey != nullptr)
        std::memcpy(EntryKey, leaf.GetPKey(item.EntryNo), static_cast<size_t>(FKeyRef->KeySize()));
    return TQR4RecordID::ReadFrom(leaf.GetPReference(item.EntryNo));
}

// ---- Positions ----

TQR4IndexPosition* TQR4BTreeIndex::CreateIndexPosition() { return new TQR4BTreeIndexPosition(); }

// The caller's pointer is cleared as well, so a second call with the same variable does nothing.
void TQR4BTreeIndex::FreeIndexPosition(TQR4IndexPosition*& IndexPosition) {
    delete IndexPosition;
    IndexPosition = nullptr;
}

// RecordBuffer must hold the field values under which RecordID was indexed, since the key is built
// from it. The search gets the key and the stored form of the reference, because several records
// can share one key and only the reference tells their entries apart.
bool TQR4BTreeIndex::FindIndexPosition(int32_t SessionID, const TQR4RecordID& RecordID, const uint8_t* RecordBuffer,
                                       TQR4KeyPath& Position) {
    if (RootPageNo() == -1) return false;
    Position.Clear();
    TQR4IndexKey key(*FKeyRef);
    FKeyRef->MakeKeyFromRecordBuffer(RecordBuffer, key.Data());
    uint8_t reference[TQR4RecordID::StoredSize];
    RecordID.WriteTo(reference);
    TQR4BTreePage root = GetRootPage(SessionID, PartCount());
    return root.FindEntry(SessionID, key.Data(), reference, Position);
}

bool TQR4BTreeIndex::GetIndexPosition(int32_t SessionID, const TQR4RecordID& RecordID, uint8_t* RecordBuffer,
                                      TQR4IndexPosition* IndexPosition) {
    return FindIndexPosition(SessionID, RecordID, RecordBuffer, PathOf(IndexPosition));
}

// The order is that of the two paths, not of freshly read keys, so both positions must come from
// this index and from the same state of it.
int32_t TQR4BTreeIndex::CompareRecordPositionsInIndex(TQR4IndexPosition* RecordPosition1,
                                                      TQR4IndexPosition* RecordPosition2) {
    if (RecordPosition1 == nullptr) RaiseQR4Error(10384, MsgNilPointer);
    if (RecordPosition2 == nullptr) RaiseQR4Error(10385, MsgNilPointer);
    return PathOf(RecordPosition1).Compare(PathOf(RecordPosition2));
}

// ---- Navigation ----

void TQR4BTreeIndex::GetRecordBuffer(int32_t SessionID, TQR4NavigationInfo& NavigationInfo) {
    // This method always moves to an entry. The mode grmCurrent is used only in ReadAtReference,
    // towards the record manager.
    if (NavigationInfo.GetRecordMode == grmCurrent) RaiseQR4Error(20053, MsgInvalidGetRecordMode);
    // An index without a root reports grrEOF whichever way the caller is going.
    if (RootPageNo() == -1) {
        NavigationInfo.GetRecordResult = grrEOF;
        return;
    }
    std::unique_ptr<TQR4KeyPath> path = FKeyPathCache.GetKeyPath(
        SessionID, NavigationInfo.RecordID, NavigationInfo.FirstPosition || NavigationInfo.LastPosition);
    // The two flags lead to different results. When found is false, there was no place to start
    // from and the caller gets grrError; when only moved is false, the step ran off an end and
    // FinishStep reports grrEOF or grrBOF.
    bool found = false;
    bool moved = false;
    if (NavigationInfo.FirstPosition) {
        found = GotoFirstPosition(SessionID, *path);
        moved = true;
    } else if (NavigationInfo.LastPosition) {
        found = GotoLastPosition(SessionID, *path);
        moved = true;
    } else {
        // A path that came filled from the cache saves the descent. An empty one is filled by a
        // search with the key of the caller's record.
        found = path->Count > 0 ||
                FindIndexPosition(SessionID, NavigationInfo.RecordID, NavigationInfo.RecordBuffer, *path);
        if (found)
            moved = NavigationInfo.GetRecordMode == grmNext ? GotoNextPosition(SessionID, *path)
                                                            : GotoPriorPosition(SessionID, *path);
    }
    if (!found) {
        NavigationInfo.GetRecordResult = grrError;
        return;
    }
    FinishStep(SessionID, NavigationInfo, *path, moved);
}

// Inline in LeafHolds, which every step of a scan in index order makes.
[[gnu::always_inline]] inline bool TQR4BTreeIndex::LeafNodeHolds(const uint8_t* Node, const TQR4KeyPathItem& Leaf,
                                                                 const TQR4RecordID& RecordID, int32_t Target,
                                                                 bool& TargetThere,
                                                                 TQR4RecordID& TargetReference,
                                                                 uint8_t* TargetKey) const {
    namespace node = qr4_btree_node;
    // A leaf's entry: the key, the record reference, the suffix pointer when the node has
    // suffixes (as TQR4BTreePage lays it out).
    const int32_t count = node::ReadUInt16(Node + node::EntryCountOffset);
    // The node's own key size sets the distance between entries. With keys of 8 bytes, references
    // of 6 and no suffixes, an entry takes 14 bytes: entry 3 has its key 42 bytes after the first
    // entry and its reference 50 bytes after it.
    const int32_t keySize = node::ReadUInt16(Node + node::KeyPrefixSizeOffset);
    const int32_t suffix = Node[node::HasSuffixesOffset] != 0 ? node::SuffixPtrSize : 0;
    const int32_t entrySize = keySize + FKeyRef->ReferenceSize() + suffix;
    const int32_t entries = node::HeaderSize + node::ReadUInt16(Node + node::PagePrefixSizeOffset);
    // This points at the reference of entry 0; adding whole entry sizes then leads from reference
    // to reference.
    const uint8_t* references = Node + entries + keySize;
    // A reference as TQR4RecordID stores it: the page number, then the item number.
    const auto referenceAt = [references, entrySize](int32_t EntryNo) {
        const uint8_t* at = references + EntryNo * entrySize;
        return TQR4RecordID{node::ReadInt32(at + TQR4RecordID::OffsetPageNo),
                            node::ReadUInt16(at + TQR4RecordID::OffsetPageItemNo)};
    };
    // The range tests stand before the read of the reference, so a kept entry number beyond the
    // present count never leads to a read.
    const bool holds = Node[node::IsLeafOffset] != 0 && Leaf.EntryNo >= 0 && Leaf.EntryNo < count &&
                       referenceAt(Leaf.EntryNo) == RecordID;
    TargetThere = Target >= 0 && Target < count;
    // TargetReference and TargetKey are written only when both conditions hold; TargetThere is set
    // in either case. A Target of -1 therefore asks only whether the leaf still holds the record.
    if (holds && TargetThere) {
        TargetReference = referenceAt(Target);
        // The smaller of the two sizes bounds the copy, so it neither runs past the node's key nor
        // past the caller's buffer. Bytes not copied keep the zeros of TQR4IndexKey.
        if (TargetKey != nullptr)
            std::memcpy(TargetKey, Node + entries + Target * entrySize,
                        static_cast<size_t>(std::min(keySize, FKeyRef->KeySize())));
    }
    return holds;
}

inline void TQR4BTreeIndex::CheckPageNoOf(TQR4PageManager* Manager, int32_t PageNo) {
    // As CheckPageNo judges a page of the disk store by the count in memory first.
    if (PageNo >= FirstDiskTablePageNo && Manager != nullptr && Manager->IsDiskPageManager() &&
        PageNo < static_cast<int64_t>(static_cast<TQR4DiskPageManager*>(Manager)->DBHeader().TotalPageCount))
        return;
    // All other pages, including numbers at or above the count in memory, get the full check.
    CheckPageNo(PageNo);
}

// Inline in the step inside a leaf, which every record of a scan in index order makes.
[[gnu::always_inline]] inline bool TQR4BTreeIndex::LeafHolds(int32_t SessionID, const TQR4KeyPathItem& Leaf,
                                                             int32_t Depth, const TQR4RecordID& RecordID,
                                                             int32_t Target, bool& TargetThere,
                                                             TQR4RecordID& TargetReference, uint8_t* TargetKey) {
    // The kept path is trusted only while its leaf entry still refers to the record: a
    // change this index was not told of (a rollback, another process) shows there. The
    // leaf is got as GetPage gets it, through the leaf copy, which answers for the next
    // steps in the leaf while the cache shows it unchanged and its check was the same.
    try {
        // Depth counts the items of the path, so the leaf of a path of 3 items is on level 2.
        const TQR4NodeCheck check = LevelCheck(Depth - 1);
        TQR4PageManager* manager = PageManager();
        CheckPageNoOf(manager, Leaf.PageNo);
        const TQR4IsPageSynchronizationRequired& sync = FLeafSync;
        // The lock is held until the return, because LeafNodeHolds reads the bytes of the copy,
        // which another thread's call could replace.
        std::lock_guard lock(FLeafCopyLock);
        if (FLeafCopyKeySize == FKeyRef->KeySize() && FLeafCopyRole == check.Role)
            if (const uint8_t* node = FLeafCopy.Current(manager, SessionID, Leaf.PageNo, sync)) {
                ++FLeafCopyAnswers;
                return LeafNodeHolds(node, Leaf, RecordID, Target, TargetThere, TargetReference, TargetKey);
            }
        // The mark is taken away before the page is got. If getting or checking it raises an
        // error, no key size matches -1 and the next call cannot use an unchecked copy.
        FLeafCopyKeySize = -1;
        TQR4BTreePage leaf(*this, FLeafCopy.Get(manager, SessionID, Leaf.PageNo, sync), true, PartCount(),
                           &check);
        // The role and key size are noted only after the constructor has passed its checks, and
        // only if a copy was really kept.
        if (FLeafCopy.Copied() != nullptr) {
            FLeafCopyRole = check.Role;
            FLeafCopyKeySize = FKeyRef->KeySize();
        }
        return LeafNodeHolds(leaf.PageBuffer(), Leaf, RecordID, Target, TargetThere, TargetReference, TargetKey);
    } catch (...) {
        // An error counts as "the leaf does not hold the record". Nothing in the caller's
        // navigation state has changed by then, so the step can still be made another way.
        return false;
    }
}

// Makes one step from the cached path without a descent. False means that the step was not made
// here and NavigationInfo is as it was; true means that its result is set, be it a record or an
// end of the index.
bool TQR4BTreeIndex::StepFromHeldPosition(int32_t SessionID, TQR4NavigationInfo& NavigationInfo) {
    const bool next = NavigationInfo.GetRecordMode == grmNext;
    if (RootPageNo() == -1 || (!next && NavigationInfo.GetRecordMode != grmPrior)) return false;
    // Only the kept path's leaf item is looked at first; the whole path is copied only
    // for a step that leaves the leaf.
    TQR4KeyPathItem leafStep;
    int32_t depth = 0;
    if (!FKeyPathCache.ReadLeaf(SessionID, NavigationInfo.RecordID, leafStep, depth)) return false;
    // A step inside the leaf, as GotoNextPosition and GotoPriorPosition judge it by the
    // path's own entry count.
    const bool inLeaf = next ? leafStep.EntryNo < leafStep.EntryCount - 1 : leafStep.EntryNo > 0;
    if (!inLeaf) return StepOutOfLeaf(SessionID, NavigationInfo);
    // From entry 3 of 5 a forward step is still inside the leaf, as 3 is below 4, and the target
    // is entry 4. From entry 4 the step leaves the leaf.
    const int32_t target = leafStep.EntryNo + (next ? 1 : -1);
    bool targetThere = false;
    TQR4RecordID reference;
    TQR4IndexKey key(*FKeyRef);
    if (!LeafHolds(SessionID, leafStep, depth, NavigationInfo.RecordID, target, targetThere, reference, key.Data()))
        return false;
    // The leaf's reference and key at the new entry, read while the leaf was held.
    if (!targetThere) RaiseQR4Error(20068, MsgInvalidPosition);
    ReadAtReference(NavigationInfo, reference, key.Data(), leafStep.PageNo, target);
    // ReadAtReference has already put the new record into NavigationInfo, so the cached path is
    // moved under the new record's ID. Had the read raised an error, the cached path would still
    // stand on the old entry.
    FKeyPathCache.SetLeafEntry(SessionID, NavigationInfo.RecordID, target, NavigationInfo.GetRecordResult == grrOK);
    return true;
}

bool TQR4BTreeIndex::StepOutOfLeaf(int32_t SessionID, TQR4NavigationInfo& NavigationInfo) {
    const bool next = NavigationInfo.GetRecordMode == grmNext;
    // The steps work on a copy, so an error halfway leaves the cached path whole.
    TQR4KeyPath path;
    if (!FKeyPathCache.ReadPath(SessionID, NavigationInfo.RecordID, path)) return false;
    bool targetThere = false;
    TQR4RecordID reference;
    // No target is asked for: the call only confirms that the path's leaf entry still refers to
    // the record.
    if (!LeafHolds(SessionID, path.Last(), path.Count, NavigationInfo.RecordID, -1, targetThere, reference, nullptr))
        return false;
    const bool moved = next ? GotoNextPosition(SessionID, path) : GotoPriorPosition(SessionID, path);
    FinishStep(SessionID, NavigationInfo, path, moved);
    // Running off an end counts as done too, since FinishStep has then set grrEOF or grrBOF.
    return true;
}

void TQR4BTreeIndex::ReadAtReference(TQR4NavigationInfo& NavigationInfo, const TQR4RecordID& Reference,
                                     const uint8_t* EntryKey, int32_t PageNo, int32_t EntryNo) {
    NavigationInfo.GetRecordResult = grrOK;
    NavigationInfo.FirstPosition = false;
    NavigationInfo.LastPosition = false;
    NavigationInfo.RecordID = Reference;
    const TQR4GetRecordMode mode = NavigationInfo.GetRecordMode;
    // The record manager must read the very record named, not a neighbour of it. The caller's mode
    // is put back on both ways out, as the callers still look at it afterwards and the next step
    // depends on it.
    NavigationInfo.GetRecordMode = grmCurrent;
    try {
        TableData()->RecordManager()->GetRecordBuffer(NavigationInfo);
    } catch (...) {
        NavigationInfo.GetRecordMode = mode;
        throw;
    }
    NavigationInfo.GetRecordMode = mode;
    // Without a record read there are no field values to build a key from, so the comparison is
    // left out.
    if (NavigationInfo.GetRecordResult != grrOK) return;
    // The record the entry names must give the entry's key: a reference or a row page
    // that changed places reads as another record otherwise.
    TQR4IndexKey key(*FKeyRef);
    FKeyRef->MakeKeyFromRecordBuffer(NavigationInfo.RecordBuffer, key.Data());
    if (FKeyRef->CompareKeys(key.Data(), EntryKey) != 0) RaiseQR4Error(20079, MsgIntegrity, {PageNo, EntryNo});
}

void TQR4BTreeIndex::FinishStep(int32_t SessionID, TQR4NavigationInfo& NavigationInfo, const TQR4KeyPath& KeyPath,
                                bool Moved) {
    // Past an end the RecordID stays that of the last record reached. The flag of that end is set,
    // so a following grmPrior call after grrEOF starts at the last entry and returns that record.
    if (!Moved) {
        const bool next = NavigationInfo.GetRecordMode == grmNext;
        NavigationInfo.GetRecordResult = next ? grrEOF : grrBOF;
        NavigationInfo.LastPosition = next;
        NavigationInfo.FirstPosition = !next;
        return;
    }
    TQR4IndexKey key(*FKeyRef);
    const TQR4RecordID reference = GetReferenceAtPosition(SessionID, KeyPath, key.Data());
    ReadAtReference(NavigationInfo, reference, key.Data(), KeyPath.Last().PageNo, KeyPath.Last().EntryNo);
    // The path is stored only after the read, because NavigationInfo.RecordID must already be the
    // new record under which the next step will look for it.
    FKeyPathCache.SetKeyPath(SessionID, NavigationInfo.RecordID, KeyPath, NavigationInfo.GetRecordResult == grrOK);
}

}  // namespace qr4
