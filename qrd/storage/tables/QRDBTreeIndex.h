#pragma once
// The B-tree index: the one index structure of every table of the current engine,
// kept in the table's own pages and reached through its page cache.

#include <atomic>
#include <cstdint>
#include <memory>
#include <typeinfo>

#include "qrd/core/base/QRDIndex.h"
#include "qrd/storage/tables/QRDBTreePage.h"

namespace qrd {

class TQRDBTreeSearchInfo : public TQRDIndexSearchInfo {
public:
    bool GoForward = false;
    bool Started = false;
    std::unique_ptr<TQRDKeyPath> EndPosition;
    std::unique_ptr<TQRDKeyPath> Position = std::make_unique<TQRDKeyPath>();
};

// Positions handed to the core are key paths.
class TQRDBTreeIndexPosition : public TQRDIndexPosition {
public:
    TQRDKeyPath Path;
};

// The longest key an index may have in pages of PageSize bytes: three inner entries
// fit in a page.
inline constexpr int32_t MaxBTreeKeySize(int32_t PageSize) { return (PageSize - btree_node::HeaderSize) / 3 - 4; }

// 20081 when an index of IndexDefs has a longer key than pages of PageSize bytes
// allow; a column whose field is not in FieldDefs counts nothing here.
void CheckIndexKeySizes(const TQRDFieldDefs* FieldDefs, const TQRDIndexDefs* IndexDefs, int32_t PageSize);

class TQRDBTreeIndex : public TQRDIndex {
public:
    explicit TQRDBTreeIndex(TQRDBaseIndexManager* aIndexManager);
    ~TQRDBTreeIndex() override;

    void ClearIndexCache(int32_t SessionID) override;
    void CreateIndex(TQRDCursor* Cursor, const TQRDIndexDef& aIndexDef) override;
    void CreateIndex(int32_t SessionID, int32_t pageNo, const TQRDIndexDef& aIndexDef) override;
    void DropIndex(int32_t SessionID, bool EmptyIndex) override;
    void OpenIndex(const TQRDIndexDef& aIndexDef) override;
    void GetRecordBuffer(int32_t SessionID, TQRDNavigationInfo& NavigationInfo) override;
    TQRDIndexPosition* CreateIndexPosition() override;
    void FreeIndexPosition(TQRDIndexPosition*& IndexPosition) override;
    bool GetIndexPosition(int32_t SessionID, const TQRDRecordID& RecordID, uint8_t* RecordBuffer,
                          TQRDIndexPosition* IndexPosition) override;
    int32_t CompareRecordPositionsInIndex(TQRDIndexPosition* RecordPosition1,
                                          TQRDIndexPosition* RecordPosition2) override;
    int64_t GetRecNoByRecordID(int32_t SessionID, const TQRDRecordID& RecordID, uint8_t* RecordBuffer,
                               TQRDRecordBitmap* Bitmap) override;
    TQRDRecordID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo, TQRDRecordBitmap* Bitmap) override;
    TQRDIndexSearchInfo* CreateSearchInfo() override;
    void FreeSearchInfo(TQRDIndexSearchInfo*& SearchInfo) override;
    bool FindRecord(int32_t SessionID, bool Restart, bool GoForward, const TQRDScanSearchCondition* StartScanCondition,
                    const TQRDScanSearchCondition* EndScanCondition, uint8_t* RecordBuffer, TQRDRecordID& RecordID,
                    TQRDIndexSearchInfo* SearchInfo) override;
    int32_t CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                        int32_t IndexFieldCount) override;
    int32_t CompareConditions(const TQRDScanSearchCondition* Condition1,
                              const TQRDScanSearchCondition* Condition2) override;
    int64_t GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                      const TQRDScanSearchCondition* RangeCondition1,
                                      const TQRDScanSearchCondition* RangeCondition2) override;
    bool CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) override;
    bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer, const uint8_t* NewRecordBuffer) override;
    void InsertRecord(TQRDCursor* Cursor) override;
    void DeleteRecord(TQRDCursor* Cursor) override;
    void UpdateRecord(TQRDCursor* Cursor) override;

    // ---- Page access: state type dbstIndex, the table's current state ----
    TQRDBTreePage AddBTreePage(int32_t SessionID, int32_t CompareCount);
    // The node checks run on the page read; 20079 for a page number the page manager
    // does not hold.
    TQRDBTreePage GetBTreePage(int32_t SessionID, int32_t PageNo, int32_t CompareCount);
    // The child entry EntryNo of the inner node Parent leads to, read as GetBTreePage
    // does and checked against the parent's separators (CheckChildKeys).
    TQRDBTreePage GetChildPage(int32_t SessionID, const TQRDBTreePage& Parent, int32_t EntryNo,
                               int32_t CompareCount);
    void PutBTreePage(TQRDPage* Page);
    void RemoveBTreePage(int32_t SessionID, int32_t PageNo);
    void UpdateBTreePage(int32_t SessionID, TQRDPage* Page);
    // 20079 unless the page manager holds PageNo.
    void CheckPageNo(int32_t PageNo);
    // 20080 when a walk along siblings has visited more nodes than there are pages.
    void CheckWalk(int64_t Visited, int32_t PageNo);
    // The entries of a node whose page was read from outside (a file, a spill file) and
    // not checked since: keys in order, child pages held by the page manager and, for a
    // disk table, the records' pages inside the file; 20079 with the entry otherwise.
    // A page that passes, and every page the tree adds, is marked checked; the mark
    // goes when the page's buffer is read again.
    void CheckNodeEntries(const TQRDBTreePage& Node);
    // The keys of Child, which entry EntryNo of the inner node Parent leads to, lie
    // within the parent's separators around that entry: not below the entry's own key
    // (entry 0 has none) and not above the next entry's (the last has none). An inner
    // child's first key is no separator and is not compared. 20079 with the child's
    // entry otherwise.
    void CheckChildKeys(const TQRDBTreePage& Parent, int32_t EntryNo, const TQRDBTreePage& Child) const;
    // The same against separators given as keys: Low and High, nil where there is none.
    void CheckKeysWithin(const uint8_t* Low, const uint8_t* High, const TQRDBTreePage& Child) const;

    // What a node read from the file says of its place, against where the tree reached
    // it: the root's page holds the root and no other page does; a child of Parent
    // (entry ParentEntry) links to the pages of its parent's neighbouring entries.
    // 20079 otherwise. Only pages of a disk table, read since they were last checked.
    void CheckNodePlace(const TQRDBTreePage& Node, const TQRDBTreePage* Parent, int32_t ParentEntry);
    // The first (Right false) or last leaf of the index has no neighbour on that side:
    // the leaf Position ends at, reached as the first or last, must not. 20079 otherwise.
    void CheckEdge(int32_t SessionID, const TQRDKeyPath& Position, bool Right);
    // The record read for an entry holds the entry's key: 12702 otherwise.
    void CheckRecordKey(const uint8_t* EntryKey, const uint8_t* RecordBuffer, const TQRDRecordID& RecordID) const;

    // The whole tree: links, order and separators (20028–20034). WithRecords: every
    // entry against the table's records too (CheckEntriesAgainstRecords).
    void CheckIntegrity(int32_t SessionID, bool WithRecords = false);
    // Walks the leaves and reads every record they name: each must hold its entry's
    // key and be named once (12702), and the entries must be as many as the table's
    // records (12704). What a read cannot tell without reading every entry: an entry
    // count lowered, a key changed within its order, a reference to another record.
    void CheckEntriesAgainstRecords(int32_t SessionID);
    // 20081 when the key is longer than pages of PageSize bytes allow.
    void CheckKeySize(int32_t PageSize) const;

    const TQRDBTreeKeyRef& KeyRef() const { return *FKeyRef; }
    TQRDKeyPathCache& KeyPathCache() { return FKeyPathCache; }
    // The place the last unique check found by a descent for a key the tree did not hold.
    const TQRDInsertPlace& InsertPlace() const { return FInsertPlace; }
    // The session's kept rightmost leaf, with the place a check that read no page kept.
    const TQRDRightmostLeaf& RightmostLeaf() const { return FRightmostLeaf; }
    int32_t RootPageNo() const { return FIndexDef != nullptr ? FIndexDef->RootPageNo : -1; }

    // Path moves.
    bool GoToFirstPosition(int32_t SessionID, TQRDKeyPath& Position);
    bool GoToLastPosition(int32_t SessionID, TQRDKeyPath& Position);
    bool GoToNextPosition(int32_t SessionID, TQRDKeyPath& Position);
    bool GoToPriorPosition(int32_t SessionID, TQRDKeyPath& Position);
    void GetReferenceAtPosition(int32_t SessionID, const TQRDKeyPath& Position, uint8_t* Reference,
                                uint8_t* Key = nullptr);

private:
    int32_t PartCount() const { return FKeyRef->PartCount(); }
    std::u16string IndexName() const { return FIndexDef != nullptr ? FIndexDef->Name() : std::u16string(); }
    // A record the table holds when a key index is built over it: a null in a primary
    // key raises 30330 and a key the tree holds 30319 or 30320, as an insert would.
    void CheckExistingRecordKey(int32_t SessionID, const uint8_t* RecordBuffer);
    bool FindIndexPosition(int32_t SessionID, const TQRDRecordID& RecordID, const uint8_t* RecordBuffer,
                           TQRDKeyPath& Position);
    bool FindByConditionFromRoot(int32_t SessionID, bool First, const TQRDScanSearchCondition& Condition,
                                 TQRDKeyPath& Position);
    bool PositionAtScanStart(int32_t SessionID, bool Restart, bool GoForward,
                             const TQRDScanSearchCondition* StartScanCondition, const uint8_t* RecordBuffer,
                             const TQRDRecordID& RecordID, TQRDBTreeSearchInfo& SearchInfo);
    bool SetScanEnd(int32_t SessionID, bool GoForward, const TQRDScanSearchCondition* StartScanCondition,
                    const TQRDScanSearchCondition* EndScanCondition, TQRDBTreeSearchInfo& SearchInfo);
    uint32_t State() const;
    int32_t SessionOf(TQRDCursor* Cursor) const;
    // The tree's stamp now; Changed moves it on (every page write of the tree, and
    // every change of its definition or cached paths).
    TQRDBTreeStamp Stamp() const;
    void Changed() {
        FPageChanges.fetch_add(1, std::memory_order_acq_rel);
        FChanges.fetch_add(1, std::memory_order_acq_rel);
    }
    // The stamp by the tree's pages and definition alone: the clearing of cached paths
    // does not move it.
    TQRDBTreeStamp PageStamp() const;
    // Stamp(), with PageStamp() in Pages, read once.
    TQRDBTreeStamp Stamps(TQRDBTreeStamp& Pages) const;
    void PathsCleared() { FChanges.fetch_add(1, std::memory_order_acq_rel); }

    // One descent by the path an insert of Key takes. Free: no equal key, and Path
    // ends at the leaf and the entry the key goes before. Held: the leaf holds an
    // equal key. Unsure: a separator on the way equals the key, so an equal key may
    // lie at the end of the subtree to its left; the caller searches the usual way.
    enum class TKeyPlace : uint8_t { Free, Held, Unsure };
    TKeyPlace FindInsertPlace(int32_t SessionID, const uint8_t* Key, TQRDKeyPath& Path);
    // The place the session's unique check of Key kept: at the kept rightmost leaf's
    // end (a check that read no page: the tree unchanged since the leaf was kept, so it
    // is still the rightmost with room for one more entry, and its last key below Key),
    // else the insert place of a descent. True with Path ending at that place while the
    // tree's stamp is the check's; false otherwise, and the caller descends.
    bool TakeCheckedPlace(int32_t SessionID, const uint8_t* Key, TQRDKeyPath& Path);
    // What an insert at a kept place leaves for the rightmost leaf: the leaf's page
    // number (-1 when it is not kept), its entry count and its last key, copied into
    // LastKey (room for the key size).
    struct TRightmost {
        int32_t PageNo = -1;
        int32_t EntryCount = 0;
        uint8_t* LastKey = nullptr;
    };
    // Inserts at the place Path ends with, when the leaf still has the entry count the
    // path saw; false (nothing written) otherwise. Rightmost names the leaf when it is
    // the rightmost leaf, took the entry without a split and has room for one more.
    bool InsertAtPlace(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQRDKeyPath& Path,
                       TRightmost& Rightmost);

    // The kind of page manager CheckPageNo asks, found once per class of manager:
    // every page access of the tree asks it.
    enum class TManagerKind : uint8_t { Other, Memory, Temporary, Disk };
    TManagerKind ManagerKind(TQRDPageManager* Manager);

    std::unique_ptr<TQRDBTreeKeyRef> FKeyRef;
    TQRDKeyPathCache FKeyPathCache;
    TQRDInsertPlace FInsertPlace;
    TQRDRightmostLeaf FRightmostLeaf;
    std::atomic<uint64_t> FChanges{0};
    std::atomic<uint64_t> FPageChanges{0};
    const std::type_info* FKindOf = nullptr;
    TManagerKind FManagerKind = TManagerKind::Other;
};

// Registers the B-tree index as the core's index object and takes the unit's
// reference on the engine's memory manager; ShutDown undoes both. Called by the
// storage tables' start-up and shut-down.
void StartUpBTree();
void ShutDownBTree();

}  // namespace qrd
