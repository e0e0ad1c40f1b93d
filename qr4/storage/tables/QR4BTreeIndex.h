#pragma once
// The B-tree index: the one index structure of every table of the older engine, kept
// in the table's page manager.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/os/Mutex.h"
#include "platform/os/RecursiveMutex.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/foundation/QR4CriticalSection.h"
#include "qr4/storage/pages/QR4PageCopy.h"
#include "qr4/storage/tables/QR4BTreePage.h"

namespace qr4 {

// The state of one index scan.
class TQR4BTreeSearchInfo : public TQR4IndexSearchInfo {
public:
    bool GoForward = false;
    bool Started = false;
    std::unique_ptr<TQR4KeyPath> EndPosition;
    std::unique_ptr<TQR4KeyPath> Position = std::make_unique<TQR4KeyPath>();
};

// Positions handed to the core are key paths.
class TQR4BTreeIndexPosition : public TQR4IndexPosition {
public:
    TQR4KeyPath Path;
};

// What the tree looked like when a place was kept: every page write and definition
// change of the index moves Changes; every apply, cancel, cache clear or re-read of
// the page store moves PageSetChanges.
struct TQR4BTreeStamp {
    uint64_t Changes = 0;
    uint64_t PageSetChanges = 0;
    int32_t RootPageNo = -1;
    bool operator==(const TQR4BTreeStamp&) const = default;
};

// What a descent's copies of inner nodes were taken at: the session whose view of the
// pages they hold, the page store, the changes of the index that drop every copy (the
// definition opened, created or dropped, a change that failed part way), every apply,
// cancel, cache clear or re-read of the page store, and the root.
struct TQR4InnerNodeStamp {
    int32_t SessionID = 0;
    const TQR4PageManager* PageManager = nullptr;
    uint64_t ShapeChanges = 0;
    uint64_t PageSetChanges = 0;
    int32_t RootPageNo = -1;
    bool operator==(const TQR4InnerNodeStamp&) const = default;
};

// Where a unique check found the place of a key the index does not hold: the path from
// the root through the inner nodes to the leaf, whose last item is the leaf and the
// entry the key goes before, with the leaf's version and state as they were read. The
// insert of the same key by the same session takes it instead of descending again
// while the stamp is unchanged. One place per index; taking it uses it up.
//
// The descent behind the last kept place stays known after the place is taken when it
// passed every inner node after the node's last entry (the descent of a key after every
// key of the tree): the next unique check of a key after that one passes the same inner
// nodes the same way while they are unchanged, and goes straight to the leaf.
class TQR4InsertPlace {
public:
    struct TLeaf {
        TQR4PageVersion Version;
        uint32_t State = 0;
        // The number of the rightmost leaf's keep the place came from (TQR4RightmostLeaf),
        // 0 for a place found by a descent.
        uint64_t KeepNo = 0;
    };
    // A descent past the last entry of every inner node: the inner-node stamp and the
    // copies' changes (TQR4InnerNodeCopies::Changes) it began at, and the states its
    // inner nodes were read with, from the root down.
    struct TRightmost {
        TQR4InnerNodeStamp Stamp;
        uint64_t CopyChanges = 0;
        uint32_t States[QR4MaxKeyPathItems] = {};
    };
    // Rightmost: the place's descent when it was one past every last entry, else nil.
    void Keep(int32_t SessionID, const TQR4BTreeStamp& Stamp, const uint8_t* Key, int32_t KeySize,
              const TQR4KeyPath& Path, const TLeaf& Leaf, const TRightmost* Rightmost = nullptr);
    // True, with the kept path and leaf, when the place was kept by SessionID for the
    // same key bytes at Stamp. Forgotten either way.
    bool Take(int32_t SessionID, const TQR4BTreeStamp& Stamp, const uint8_t* Key, int32_t KeySize,
              TQR4KeyPath& Path, TLeaf& Leaf);
    bool Held() const;
    // When the last place kept was reached by a descent past every last entry, begun at
    // Stamp and CopyChanges as the caller's is, and Key comes after that place's key by
    // KeyRef's comparison of CompareCount parts: the descent's inner items into Path
    // (emptied first), their states into States, and the leaf's page number.
    bool FollowRightmost(const TQR4InnerNodeStamp& Stamp, uint64_t CopyChanges, const uint8_t* Key,
                         const TQR4BTreeKeyRef& KeyRef, int32_t CompareCount, TQR4KeyPath& Path, uint32_t* States,
                         int32_t& LeafPageNo) const;

private:
    mutable std::mutex FLock;
    // Written under the lock; Take reads it first without the lock, as most inserts
    // find no place kept.
    std::atomic<bool> FHeld = false;
    int32_t FSessionID = 0;
    TQR4BTreeStamp FStamp;
    std::vector<uint8_t> FKey;
    TQR4KeyPath FPath;
    TLeaf FLeaf;
    bool FRightmostKept = false;
    TRightmost FRightmost;
};

// What the tree's pages were when the rightmost leaf was kept: every page the index
// writes, adds or frees and every change of its definition moves PageChanges (the
// clearing of the key-path cache and the start of a change do not); every apply, cancel,
// cache clear or re-read of the page store moves PageSetChanges.
struct TQR4BTreePageStamp {
    int32_t SessionID = 0;
    const TQR4PageManager* PageManager = nullptr;
    uint64_t PageChanges = 0;
    uint64_t PageSetChanges = 0;
    int32_t RootPageNo = -1;
    bool operator==(const TQR4BTreePageStamp&) const = default;
};

// The tree's last leaf as a session's insert at its end left it: the path to it (the
// last child of every inner node, the leaf's item placing a key at its end), the leaf's
// version and state after that insert, and the key inserted, the last of the tree.
// While the page stamp stays, no page of the tree has changed since, so a key after that
// last key comes after every key of the tree and its place is the leaf's end: a unique
// check of it needs no page. Kept only by inserts that took the key without a split.
// A check it answers keeps the leaf's end as the place of its key for the insert of the
// same key by the same session, as TQR4InsertPlace keeps a place.
class TQR4RightmostLeaf {
public:
    void Keep(const TQR4BTreePageStamp& Stamp, const uint8_t* LastKey, int32_t KeySize, const TQR4KeyPath& Path,
              const TQR4InsertPlace::TLeaf& Leaf);
    // What Keep does with the path of keep KeepNo, its leaf (the last item) now holding
    // EntryCount entries, when nothing was kept since that keep: the inner items stay as
    // they are, the leaf's item becomes its end. False, nothing changed, otherwise.
    bool Advance(uint64_t KeepNo, const TQR4BTreePageStamp& Stamp, const uint8_t* LastKey, int32_t KeySize,
                 int32_t LeafPageNo, int32_t EntryCount, const TQR4InsertPlace::TLeaf& Leaf);
    // True, with the leaf's state in LeafState, when the leaf was kept at Stamp and Key
    // comes after its last key by KeyRef's comparison of CompareCount parts: the leaf's
    // end is kept then as the place of Key while the tree's stamp is CheckStamp. A check
    // that finds nothing drops the place kept before.
    bool CheckAfter(const TQR4BTreePageStamp& Stamp, const TQR4BTreeStamp& CheckStamp, const uint8_t* Key,
                    const TQR4BTreeKeyRef& KeyRef, int32_t CompareCount, uint32_t& LeafState);
    // True, with the kept path and leaf, when the last CheckAfter kept the place of the
    // same key bytes for SessionID at CheckStamp. Used up either way.
    bool TakeChecked(int32_t SessionID, const TQR4BTreeStamp& CheckStamp, const uint8_t* Key, int32_t KeySize,
                     TQR4KeyPath& Path, TQR4InsertPlace::TLeaf& Leaf);
    // True, with the kept path and the leaf, when the leaf was kept at Stamp and Key comes
    // after its last key by KeyRef's comparison of CompareCount parts: the insert of a key
    // no unique check asked about (an ascending key) goes to the leaf's end then.
    bool TakeAfter(const TQR4BTreePageStamp& Stamp, const uint8_t* Key, const TQR4BTreeKeyRef& KeyRef,
                   int32_t CompareCount, TQR4KeyPath& Path, TQR4InsertPlace::TLeaf& Leaf);
    // Drops the place the last CheckAfter kept.
    void DropChecked();
    bool Held() const;
    bool CheckHeld() const;
    // How many checks CheckAfter answered (for tests).
    int64_t Answers() const;
    // How many inserts TakeAfter answered (for tests).
    int64_t InsertAnswers() const;

private:
    // Taken three times by every insert of a copy in key order (the check, the place
    // taken, the leaf kept), never twice by one call: the platform's plain lock, whose
    // uncontended path is inline.
    mutable platform::Mutex FLock;
    bool FHeld = false;
    // Written under the lock; TakeChecked reads it first without the lock, as most
    // inserts follow no check it answered.
    std::atomic<bool> FChecked = false;
    int64_t FAnswers = 0;
    int64_t FInsertAnswers = 0;
    // Moved by every keep; the places taken carry it (TLeaf::KeepNo).
    uint64_t FKeeps = 0;
    TQR4BTreePageStamp FStamp;
    std::vector<uint8_t> FLastKey;
    TQR4KeyPath FPath;
    TQR4InsertPlace::TLeaf FLeaf;
    TQR4BTreeStamp FCheckStamp;
    std::vector<uint8_t> FCheckedKey;
};

// Copies of the inner nodes that descents got, for the descents that follow: a copy
// answers for a get of its page while the stamp is unchanged, the index has not written,
// added or freed that page since (Drop), and the table needs no synchronisation for the
// state the page was read with. Copies never change; one that answers stays alive while
// its holder reads it.
class TQR4InnerNodeCopies {
public:
    // The most copies kept; one more starts the set afresh.
    static constexpr size_t MaxCopies = 128;

    struct TCopy {
        TCopy(TQR4PageManager* Manager, int32_t PageNo, uint32_t State, const uint8_t* Bytes, TQR4NodeRole Role);
        ~TCopy();
        TCopy(const TCopy&) = delete;
        TCopy& operator=(const TCopy&) = delete;
        std::vector<uint8_t> Bytes;
        // A page object over Bytes (not the store's) for the node views.
        std::unique_ptr<TQR4Page> Page;
        // The role whose node checks the page passed when it was got.
        TQR4NodeRole CheckedRole;
    };
    // The copy of PageNo taken at Stamp, else nil.
    std::shared_ptr<const TCopy> Find(const TQR4InnerNodeStamp& Stamp, int32_t PageNo) const;
    // Keeps a copy of the page, got in Role (the copies of another stamp are forgotten
    // first).
    void Keep(const TQR4InnerNodeStamp& Stamp, const TQR4Page& Page, TQR4NodeRole Role);
    // Forgets the copy of PageNo, if any.
    void Drop(int32_t PageNo);
    void Clear();
    // How many gets a copy has answered, and how many copies are kept (for tests).
    int64_t Answers() const;
    size_t Count() const;
    // Moves whenever a kept copy is forgotten (dropped, cleared or replaced by a new set):
    // while it and the stamp stay the same, every copy kept since holds its page's bytes.
    uint64_t Changes() const { return FChanges.load(std::memory_order_acquire); }

private:
    // Bit PageNo % 64 of every page kept since the copies were last emptied: a page
    // whose bit is clear has no copy, and its drop takes no lock.
    static uint64_t PageBit(int32_t PageNo) { return uint64_t{1} << (static_cast<uint32_t>(PageNo) % 64u); }

    std::atomic<uint64_t> FChanges{0};
    std::atomic<uint64_t> FKeptPages{0};
    mutable std::mutex FLock;
    mutable int64_t FAnswers = 0;
    TQR4InnerNodeStamp FStamp;
    std::unordered_map<int32_t, std::shared_ptr<const TCopy>> FCopies;
};

class TQR4BTreeIndex : public TQR4Index {
public:
    explicit TQR4BTreeIndex(TQR4BaseIndexManager* aIndexManager);
    ~TQR4BTreeIndex() override;

    void ClearIndexCache(int32_t SessionID) override;
    // The key-size check, the root, then every record of the table through a private
    // cursor; a failed build frees the tree before its error passes on.
    void CreateIndex(TQR4Cursor* Cursor, TQR4IndexDef& aIndexDef) override;
    void DropIndex(int32_t SessionID) override;
    void OpenIndex(const TQR4IndexDef& aIndexDef) override;
    void GetRecordBuffer(int32_t SessionID, TQR4NavigationInfo& NavigationInfo) override;
    bool StepFromHeldPosition(int32_t SessionID, TQR4NavigationInfo& NavigationInfo) override;
    TQR4IndexPosition* CreateIndexPosition() override;
    void FreeIndexPosition(TQR4IndexPosition*& IndexPosition) override;
    bool GetIndexPosition(int32_t SessionID, const TQR4RecordID& RecordID, uint8_t* RecordBuffer,
                          TQR4IndexPosition* IndexPosition) override;
    int32_t CompareRecordPositionsInIndex(TQR4IndexPosition* RecordPosition1,
                                          TQR4IndexPosition* RecordPosition2) override;
    int64_t GetRecNoByRecordID(int32_t SessionID, const TQR4RecordID& RecordID, uint8_t* RecordBuffer,
                               TQR4RecordBitmap* Bitmap) override;
    TQR4RecordID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo, TQR4RecordBitmap* Bitmap) override;
    void ApplyDistinctToRecordBitmap(int32_t SessionID, TQR4RecordBitmap* Bitmap) override;
    TQR4IndexSearchInfo* CreateSearchInfo() override;
    void FreeSearchInfo(TQR4IndexSearchInfo* SearchInfo) override;
    bool FindRecord(int32_t SessionID, bool Restart, bool GoForward, const TQR4ScanSearchCondition* StartScanCondition,
                    const TQR4ScanSearchCondition* EndScanCondition, uint8_t* RecordBuffer, TQR4RecordID& RecordID,
                    TQR4IndexSearchInfo* SearchInfo) override;
    int32_t CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                        int32_t IndexFieldCount) override;
    int32_t CompareConditions(const TQR4ScanSearchCondition* Condition1,
                              const TQR4ScanSearchCondition* Condition2) override;
    int64_t GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                      const TQR4ScanSearchCondition* RangeCondition1,
                                      const TQR4ScanSearchCondition* RangeCondition2) override;
    bool CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) override;
    bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer, const uint8_t* NewRecordBuffer) override;
    void InsertRecord(TQR4Cursor* Cursor) override;
    void DeleteRecord(TQR4Cursor* Cursor) override;
    void UpdateRecord(TQR4Cursor* Cursor) override;

    // ---- Page access through the index manager's page manager ----
    TQR4BTreePage AllocatePage(int32_t SessionID, int32_t CompareCount);
    // The node checks run on the page read; 20079 for a page number the page manager
    // does not hold or a node that fails them.
    TQR4BTreePage GetPage(int32_t SessionID, int32_t PageNo, int32_t CompareCount, TQR4NodeCheck Check);
    void PutPage(TQR4Page* Page);
    void FreePage(int32_t SessionID, int32_t PageNo);
    // 20079 unless the page manager holds PageNo.
    void CheckPageNo(int32_t PageNo);
    // The first page a disk file can give to a table.
    static constexpr int32_t FirstDiskTablePageNo = 3;
    // The most nodes a walk along siblings may visit: the page manager's page count.
    int64_t WalkLimit();
    // 20080 when a walk has visited more nodes than Limit.
    static void CheckWalk(int64_t Visited, int64_t Limit, int32_t PageNo);
    // 20081 when the key is longer than the page manager's pages allow.
    void CheckKeySize() const;

    // The whole tree: links, order and separators (20028–20034).
    void CheckIntegrity(int32_t SessionID);
    // The keys of Child, which entry EntryNo of the inner node Parent leads to, lie
    // within the parent's separators around that entry: not below the entry's own key
    // (entry 0 has none) and not above the next entry's (the last has none). An inner
    // child's first key is no separator and is not compared. 20079 with the child's
    // entry otherwise.
    void CheckChildKeys(const TQR4BTreePage& Parent, int32_t EntryNo, const TQR4BTreePage& Child) const;
    // The same against separators given as keys: Low and High, nil where there is none.
    void CheckKeysWithin(const uint8_t* Low, const uint8_t* High, const TQR4BTreePage& Child) const;

    // ---- Key path steps ----
    bool GotoFirstPosition(int32_t SessionID, TQR4KeyPath& KeyPath);
    bool GotoLastPosition(int32_t SessionID, TQR4KeyPath& KeyPath);
    bool GotoNextPosition(int32_t SessionID, TQR4KeyPath& KeyPath);
    bool GotoPriorPosition(int32_t SessionID, TQR4KeyPath& KeyPath);
    // Restart: the first (forward) or last position; else the next or prior.
    bool MovePosition(int32_t SessionID, bool Restart, bool GoForward, TQR4KeyPath& KeyPath);
    // 20068 for an empty path.
    // The record id of the position's leaf entry; its key copied to EntryKey when given.
    TQR4RecordID GetReferenceAtPosition(int32_t SessionID, const TQR4KeyPath& KeyPath, uint8_t* EntryKey = nullptr);

    // Every change of the index's pages or definition moves the stamp; this one also
    // drops every inner-node copy.
    void NoteChange() {
        FChanges.fetch_add(1, std::memory_order_acq_rel);
        FShapeChanges.fetch_add(1, std::memory_order_acq_rel);
        FPageChanges.fetch_add(1, std::memory_order_acq_rel);
    }
    // A page of the index written, added or freed: moves the stamps and drops its copy.
    void NotePageChange(int32_t PageNo) {
        FChanges.fetch_add(1, std::memory_order_acq_rel);
        FPageChanges.fetch_add(1, std::memory_order_acq_rel);
        FInnerNodeCopies.Drop(PageNo);
    }
    // A change of entries begins, or the key-path cache is cleared: moves the stamp (the
    // pages the change writes are noted one by one).
    void NoteChangeStart() { FChanges.fetch_add(1, std::memory_order_acq_rel); }
    TQR4InnerNodeStamp InnerNodeStamp(int32_t SessionID) const;
    // The node at Level of a descent from the root: a kept copy when one answers for the
    // get (read it only), else the page got (kept as a copy when it is an inner node).
    TQR4BTreePage GetDescentNode(int32_t SessionID, int32_t PageNo, int32_t Level, const TQR4InnerNodeStamp& Stamp,
                                 std::shared_ptr<const TQR4InnerNodeCopies::TCopy>& Copy);
    // Keeps a copy of an inner node got (not one read from a copy) for later descents.
    void KeepDescentNode(const TQR4InnerNodeStamp& Stamp, int32_t Level, const TQR4BTreePage& Node,
                         const std::shared_ptr<const TQR4InnerNodeCopies::TCopy>& Copy);
    TQR4BTreeStamp Stamp() const;
    TQR4BTreePageStamp PageStamp(int32_t SessionID) const;
    const TQR4InsertPlace& InsertPlace() const { return FInsertPlace; }
    const TQR4RightmostLeaf& RightmostLeaf() const { return FRightmostLeaf; }
    const TQR4InnerNodeCopies& InnerNodeCopies() const { return FInnerNodeCopies; }
    // How often LeafHolds read the leaf from its copy (for tests).
    int64_t LeafCopyAnswers() const { return FLeafCopyAnswers; }

    const TQR4BTreeKeyRef& KeyRef() const { return *FKeyRef; }
    TQR4KeyPathCache& KeyPathCache() { return FKeyPathCache; }
    int32_t RootPageNo() const { return FIndexDef != nullptr ? FIndexDef->RootPageNo : -1; }
    int32_t PartCount() const { return FKeyRef->PartCount(); }
    TQR4PageManager* PageManager() const { return FIndexManager->GetPageManager(0); }
    // Inline: every step of a scan in index order asks it.
    TQR4TableData* TableData() const { return FIndexManager->TableData(); }
    // The check of the node at a key path's level: the root at level 0.
    static TQR4NodeCheck LevelCheck(int32_t Level) {
        return {Level == 0 ? TQR4NodeRole::Root : TQR4NodeRole::Child, -1};
    }

private:
    enum class TKeyPlace : uint8_t { Free, Held, Unsure };
    // The insert's own descent, for a unique check: Free with the path and the leaf
    // when the key is not in the tree, Held when it is, Unsure when a separator equal
    // to the key (or an inner node without entries) leaves it to the usual search.
    // Descent receives the stamp, the copies' changes and the inner nodes' states of the
    // descent; PastLastEntries whether it passed every inner node after its last entry
    // with the inner-node copies in use (the kept place may then keep it).
    TKeyPlace FindInsertPlace(int32_t SessionID, const uint8_t* Key, TQR4KeyPath& Path, TQR4InsertPlace::TLeaf& Leaf,
                              TQR4InsertPlace::TRightmost& Descent, bool& PastLastEntries);
    // The inner items of the kept place's descent into Path and the leaf's page number,
    // when that descent holds for Key at Descent's stamp and copies' changes
    // (TQR4InsertPlace::FollowRightmost) and no node it read needs reading again.
    bool FollowKeptRightmost(const uint8_t* Key, TQR4InsertPlace::TRightmost& Descent, TQR4KeyPath& Path,
                             int32_t& LeafPageNo);
    // True, the end of the rightmost leaf kept by SessionID kept as the place of Key,
    // when Key comes after its last key, no page of the tree has changed since and no
    // node needs reading again (no page read).
    bool CheckAfterRightmostLeaf(int32_t SessionID, const uint8_t* Key);
    // True, with the path and the leaf of the kept rightmost leaf's end, when Key comes
    // after its last key and no page of the tree has changed since (no page read).
    bool TakeRightmostLeafEnd(int32_t SessionID, const uint8_t* Key, TQR4KeyPath& Path,
                              TQR4InsertPlace::TLeaf& Leaf);
    // The position of Key among Node's entries from StartNo, as the node's search for any
    // entry answers it: a key after the last entry is placed by one comparison.
    static uint16_t SearchInsertKey(TQR4BTreePage& Node, const uint8_t* Key, int32_t StartNo,
                                    TQR4KeySearchOutcome& Outcome);
    // After an insert at Place that took the key without a split: keeps the leaf as the
    // rightmost when Place was its end and Path (the inner items) the last child of
    // every inner node. KeepNo: the keep the place was taken from (TLeaf::KeepNo), whose
    // path the kept leaf advances in place while nothing else was kept since.
    void KeepRightmostLeaf(int32_t SessionID, const uint8_t* Key, TQR4KeyPath& Path, const TQR4KeyPathItem& Place,
                           const TQR4BTreePage& Leaf, uint64_t KeepNo = 0);
    // Inserts at the kept place; false, nothing changed, when the leaf is not as kept.
    bool InsertAtPlace(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQR4KeyPath& Path,
                       const TQR4InsertPlace::TLeaf& Leaf);
    // The insert's descent from the root to the leaf, which takes the entry.
    void InsertByDescent(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);
    // Removes the leaf entry of Key and Reference (20027 when it is not there).
    void DeleteEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);
    bool InnerNodeCopiesUsable() const;
    void BuildKeyRef();
    TQR4BTreePage GetRootPage(int32_t SessionID, int32_t CompareCount);
    bool FindIndexPosition(int32_t SessionID, const TQR4RecordID& RecordID, const uint8_t* RecordBuffer,
                           TQR4KeyPath& Position);
    // The end of a step along KeyPath: the end's answer when it did not move, else the
    // record at its entry read, and the path kept.
    void FinishStep(int32_t SessionID, TQR4NavigationInfo& NavigationInfo, const TQR4KeyPath& KeyPath, bool Moved);
    // StepFromHeldPosition's step that leaves the kept path's leaf, from a copy of the path.
    bool StepOutOfLeaf(int32_t SessionID, TQR4NavigationInfo& NavigationInfo);
    // Whether the leaf of a kept path (its last item Leaf, Depth items) still refers to
    // RecordID at its entry; TargetThere and TargetReference then tell of entry Target.
    // False also when the leaf cannot be read or fails its check.
    bool LeafHolds(int32_t SessionID, const TQR4KeyPathItem& Leaf, int32_t Depth, const TQR4RecordID& RecordID,
                   int32_t Target, bool& TargetThere, TQR4RecordID& TargetReference, uint8_t* TargetKey);
    // CheckPageNo for a page of Manager, the index's page manager: the disk store's usual
    // answer (a page below the header's count) without the call, else CheckPageNo's.
    void CheckPageNoOf(TQR4PageManager* Manager, int32_t PageNo);
    // LeafHolds' answer from the bytes of a leaf that passed its node check.
    bool LeafNodeHolds(const uint8_t* Node, const TQR4KeyPathItem& Leaf, const TQR4RecordID& RecordID,
                       int32_t Target, bool& TargetThere, TQR4RecordID& TargetReference,
                       uint8_t* TargetKey) const;
    // The record at Reference read into NavigationInfo, as a step that moved reads it;
    // 20079 (PageNo, EntryNo: the entry) when the record's key is not EntryKey.
    void ReadAtReference(TQR4NavigationInfo& NavigationInfo, const TQR4RecordID& Reference, const uint8_t* EntryKey,
                         int32_t PageNo, int32_t EntryNo);
    bool FindByConditionFromRoot(int32_t SessionID, bool First, const TQR4ScanSearchCondition& Condition,
                                 TQR4KeyPath& Position);
    bool PositionAtScanStart(int32_t SessionID, bool Restart, bool GoForward,
                             const TQR4ScanSearchCondition* StartScanCondition, const uint8_t* RecordBuffer,
                             const TQR4RecordID& RecordID, TQR4BTreeSearchInfo& SearchInfo);
    bool PrepareScanEnd(int32_t SessionID, bool GoForward, const TQR4ScanSearchCondition* StartScanCondition,
                        const TQR4ScanSearchCondition* EndScanCondition, TQR4BTreeSearchInfo& SearchInfo);
    void BuildFromRecords(TQR4Cursor* Cursor);
    // The first leaf's page number; false for an index without entries.
    bool FirstLeaf(int32_t SessionID, int32_t& PageNo);
    static int32_t SessionOf(TQR4Cursor* Cursor);

    std::unique_ptr<TQR4BTreeKeyRef> FKeyRef;
    TQR4ReadWriteThreadSyncBySingleCriticalSection FThreadSync;
    TQR4KeyPathCache FKeyPathCache{FThreadSync};
    std::atomic<uint64_t> FChanges{0};
    std::atomic<uint64_t> FShapeChanges{0};
    std::atomic<uint64_t> FPageChanges{0};
    TQR4InsertPlace FInsertPlace;
    TQR4RightmostLeaf FRightmostLeaf;
    TQR4InnerNodeCopies FInnerNodeCopies;
    // The leaf the last LeafHolds read, kept as its bytes by the page copy (which answers
    // only while the page cache shows that a get would find the same bytes), with the node
    // check it passed: the role and the key size then (-1 while no checked copy is kept).
    // Its lock is taken for every step of a scan in index order, so it is the platform's
    // lock with the uncontended path inline (LeafHolds never takes it twice).
    platform::RecursiveMutex FLeafCopyLock;
    TQR4PageCopy FLeafCopy;
    // Whether a get of the leaf would read it again for another process's changes, as
    // GetPage asks it: made once, for every LeafHolds.
    const TQR4IsPageSynchronizationRequired FLeafSync;
    TQR4NodeRole FLeafCopyRole = TQR4NodeRole::Child;
    int32_t FLeafCopyKeySize = -1;
    int64_t FLeafCopyAnswers = 0;
};

// Registers TQR4BTreeIndex as the index creator of the core's index manager;
// UnregisterBTreeIndex removes it. Part of the storage tables' start-up and shut-down.
void RegisterBTreeIndex();
void UnregisterBTreeIndex();

}  // namespace qr4
