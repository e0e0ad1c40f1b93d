#pragma once
// One node of a B-tree index as it lies in a page, and the controllers that carry
// out every operation on a node: searches, inserts, deletes, splits and merges.
//
// Node header, little-endian, at offset 0 of the page buffer:
//   0 IsRoot (1), 1 IsLeaf (1), 2 LeftPageNo (Int32), 6 RightPageNo (Int32),
//   10 HasKeys (1), 11 HasSuffixes (1), 12 KeyPrefixSize (UInt16),
//   14 EntryCount (UInt16), 16 PagePrefixSize (UInt16); entries from 18 + PagePrefixSize.
// A leaf entry is a key and a 6-byte record id, an inner entry a key and a 4-byte
// child page number.

#include <cstdint>

#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/storage/pages/QRDPageManager.h"
#include "qrd/storage/tables/QRDBTreeKeys.h"

namespace qrd {

class TQRDBTreeIndex;
class TQRDBTreePage;
class TQRDTableData;

namespace btree_node {
inline constexpr int32_t IsRootOffset = 0;
inline constexpr int32_t IsLeafOffset = 1;
inline constexpr int32_t LeftPageNoOffset = 2;
inline constexpr int32_t RightPageNoOffset = 6;
inline constexpr int32_t HasKeysOffset = 10;
inline constexpr int32_t HasSuffixesOffset = 11;
inline constexpr int32_t KeyPrefixSizeOffset = 12;
inline constexpr int32_t EntryCountOffset = 14;
inline constexpr int32_t PagePrefixSizeOffset = 16;
inline constexpr int32_t HeaderSize = 18;
inline constexpr int32_t SuffixPtrSize = 6;
inline constexpr int32_t ChildReferenceSize = 4;
}  // namespace btree_node

// The shared mechanics of both controllers.
class TQRDBTreePageController {
public:
    TQRDBTreePageController(TQRDBTreePage& Page, TQRDTableData* TableData) : FPage(Page), LTableData(TableData) {}
    virtual ~TQRDBTreePageController() = default;
    TQRDBTreePageController(const TQRDBTreePageController&) = delete;
    TQRDBTreePageController& operator=(const TQRDBTreePageController&) = delete;

    virtual void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                 TQRDKeyPath& KeyPath) = 0;
    virtual bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                 TQRDKeyPath& KeyPath) = 0;
    virtual void FreeAllPages(int32_t SessionID, int32_t RootPageNo) = 0;
    virtual void CheckIntegrity(int32_t SessionID, TQRDKeyPath& KeyPath) = 0;
    virtual bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                           TQRDKeyPath& Position) = 0;
    virtual bool GetFirstPosition(int32_t SessionID, TQRDKeyPath& Position) = 0;
    virtual bool GetLastPosition(int32_t SessionID, TQRDKeyPath& Position) = 0;
    virtual bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TQRDSearchCondition Operator,
                                 TQRDKeyPath& Position) = 0;
    // Copy the first or last key of the subtree; false when it holds none.
    virtual bool GetFirstKey(int32_t SessionID, uint8_t* Key) = 0;
    virtual bool GetLastKey(int32_t SessionID, uint8_t* Key) = 0;

    // ---- Shared mechanics ----
    bool HasRoomForEntry() const;
    bool IsOverfilled() const;
    bool IsUnderfilled() const;
    bool CanMergeWith(const TQRDBTreePage& Sibling) const;
    void GrowPageBuffer();
    int32_t CompareWithKeyAt(const uint8_t* Key, int32_t KeyPosition) const;
    bool ReferenceEqualsAt(const uint8_t* Reference, int32_t RefPosition) const;
    // Binary search from LowBound. State: 1 found, 2 not found (the result is then the
    // first position from LowBound whose key is greater), 5 no entries. Mode 0 answers
    // the leftmost equal key, 1 the rightmost, 2 the first hit.
    uint16_t FindKeyPosition(const uint8_t* Key, int32_t LowBound, uint8_t& State, uint8_t Mode) const;
    void InsertEntryAt(const uint8_t* Key, const uint8_t* Reference, int32_t KeyPosition);
    // 20025 on a node without entries.
    void DeleteEntryAt(int32_t KeyPosition);
    bool KeyMatch(int32_t KeyPosition, const uint8_t* SearchKey, TQRDSearchCondition SearchCondition) const;
    bool FindEntryPosition(const uint8_t* Key, const uint8_t* Reference, int32_t& Position) const;
    bool FindFirstByCondition(const uint8_t* Key, TQRDSearchCondition Condition, TQRDKeyPath& Position) const;
    bool FindLastByCondition(const uint8_t* Key, TQRDSearchCondition Condition, TQRDKeyPath& Position) const;
    void Split(int32_t SessionID, TQRDKeyPath& KeyPath);
    bool TryMerge(int32_t SessionID, TQRDKeyPath& KeyPath);

protected:
    void SplitRoot(int32_t SessionID, TQRDKeyPath& KeyPath);
    void SplitNonRoot(int32_t SessionID, TQRDKeyPath& KeyPath);
    bool TryMergeWith(int32_t SessionID, int32_t SiblingPageNo, TQRDKeyPath& KeyPath, bool Force);
    void MergeIntoLeft(int32_t SessionID, TQRDBTreePage& Left, TQRDKeyPath& KeyPath);
    void MergeIntoRight(int32_t SessionID, TQRDBTreePage& Right, TQRDKeyPath& KeyPath);
    // The page is written back through the table data's page cache.
    void Update(int32_t SessionID);

    TQRDBTreePage& FPage;
    TQRDTableData* LTableData;
};

class TQRDBTreeLeafController : public TQRDBTreePageController {
public:
    using TQRDBTreePageController::TQRDBTreePageController;

    void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         TQRDKeyPath& KeyPath) override;
    bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         TQRDKeyPath& KeyPath) override;
    void FreeAllPages(int32_t SessionID, int32_t RootPageNo) override;
    void CheckIntegrity(int32_t SessionID, TQRDKeyPath& KeyPath) override;
    bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQRDKeyPath& Position) override;
    bool GetFirstPosition(int32_t SessionID, TQRDKeyPath& Position) override;
    bool GetLastPosition(int32_t SessionID, TQRDKeyPath& Position) override;
    bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TQRDSearchCondition Operator,
                         TQRDKeyPath& Position) override;
    bool GetFirstKey(int32_t SessionID, uint8_t* Key) override;
    bool GetLastKey(int32_t SessionID, uint8_t* Key) override;

    // Inserts before entry Position, found by the caller, and splits when full.
    void InsertLeafEntryAt(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, int32_t Position,
                           TQRDKeyPath& KeyPath);
};

class TQRDBTreeNodeController : public TQRDBTreePageController {
public:
    using TQRDBTreePageController::TQRDBTreePageController;

    void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         TQRDKeyPath& KeyPath) override;
    bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         TQRDKeyPath& KeyPath) override;
    void FreeAllPages(int32_t SessionID, int32_t RootPageNo) override;
    void CheckIntegrity(int32_t SessionID, TQRDKeyPath& KeyPath) override;
    bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQRDKeyPath& Position) override;
    bool GetFirstPosition(int32_t SessionID, TQRDKeyPath& Position) override;
    bool GetLastPosition(int32_t SessionID, TQRDKeyPath& Position) override;
    bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TQRDSearchCondition Operator,
                         TQRDKeyPath& Position) override;
    bool GetFirstKey(int32_t SessionID, uint8_t* Key) override;
    bool GetLastKey(int32_t SessionID, uint8_t* Key) override;

    // Inserts a separator and child page after the path's current entry.
    void InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQRDKeyPath& KeyPath);
    // Deletes the path's current entry after its child merged into a neighbour,
    // keeping the separators above right. MergedFirstKey: the first key of the merged
    // child's subtree (nil when it held none).
    void DeleteNodeEntry(int32_t SessionID, TQRDKeyPath& KeyPath, bool MergeWithLeft,
                         const uint8_t* MergedFirstKey = nullptr);

    // The children whose subtrees may hold keys satisfying the condition.
    void GetChildRange(const uint8_t* Key, TQRDSearchCondition Condition, int32_t& FirstEntry,
                       int32_t& LastEntry) const;

private:
    int32_t ChildPageNo(int32_t EntryNo) const;
    bool FindEntryInChildren(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQRDKeyPath& Position,
                             int32_t FirstEntry, int32_t LastEntry);
    bool FindByConditionInChildren(int32_t SessionID, bool First, const uint8_t* Key, TQRDSearchCondition Operator,
                                   TQRDKeyPath& Position, int32_t FirstEntry, int32_t LastEntry);
};

// A view of one page as a B-tree node, for one access. A page that the index fetched
// for it goes back to the index's table cache when the view ends.
class TQRDBTreePage : public TQRDPageController {
public:
    // Held: the page goes back (PutPage) with the view. CompareCount: how many key
    // parts the searches through this view compare. Check: the node checks run first
    // (a page that fails goes back before the error leaves). Parent: the node whose
    // entry ParentEntry led here; the node's keys are checked against that entry's
    // separators too.
    TQRDBTreePage(TQRDBTreeIndex& BTreeIndex, TQRDPage* Page, bool Held, int32_t CompareCount,
                  bool Check = false, const TQRDBTreePage* Parent = nullptr, int32_t ParentEntry = -1);
    ~TQRDBTreePage() override;
    TQRDBTreePage(const TQRDBTreePage&) = delete;
    TQRDBTreePage& operator=(const TQRDBTreePage&) = delete;

    // Puts the page back now (once); the view is then empty.
    void Release();

    // Header of an empty node: all 0, no neighbours. InitAsRoot: a fresh root leaf.
    void Init();
    void InitAsRoot();
    void CopyFrom(const TQRDBTreePage& Source, int32_t StartNo, int32_t Count);
    void AppendFrom(const TQRDBTreePage& Source, int32_t StartNo, int32_t Count);
    void InsertFrom(const TQRDBTreePage& Source, int32_t StartNo, int32_t Count);
    uint8_t* GetPKey(int32_t KeyPosition) const {
        return PageBuffer() + EntriesOffset() + KeyPosition * EntrySize();
    }
    uint8_t* GetPReference(int32_t RefPosition) const { return GetPKey(RefPosition) + KeyPrefixSize(); }
    void UpdateKey(int32_t Position, const uint8_t* Key);
    // 20079 unless the header is one of this index's nodes and its entries lie in the page.
    void CheckNode() const;

    // Hand-over to the controller of the node's kind.
    TQRDBTreePageController& Controller() {
        return IsLeaf() ? static_cast<TQRDBTreePageController&>(FLeafController) : FNodeController;
    }
    void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQRDKeyPath& KeyPath) {
        Controller().InsertLeafEntry(SessionID, Key, Reference, KeyPath);
    }
    bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQRDKeyPath& KeyPath) {
        return Controller().DeleteLeafEntry(SessionID, Key, Reference, KeyPath);
    }
    bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQRDKeyPath& Position) {
        return Controller().FindEntry(SessionID, Key, Reference, Position);
    }
    bool GetFirstPosition(int32_t SessionID, TQRDKeyPath& Position) {
        return Controller().GetFirstPosition(SessionID, Position);
    }
    bool GetLastPosition(int32_t SessionID, TQRDKeyPath& Position) {
        return Controller().GetLastPosition(SessionID, Position);
    }
    bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TQRDSearchCondition Operator,
                         TQRDKeyPath& Position) {
        if (EntryCount() == 0) return false;
        return Controller().FindByCondition(SessionID, First, Key, Operator, Position);
    }
    void FreeAllPages(int32_t SessionID, int32_t RootPageNo) { Controller().FreeAllPages(SessionID, RootPageNo); }
    void CheckIntegrity(int32_t SessionID, TQRDKeyPath& KeyPath) { Controller().CheckIntegrity(SessionID, KeyPath); }
    bool GetFirstKey(int32_t SessionID, uint8_t* Key) { return Controller().GetFirstKey(SessionID, Key); }
    bool GetLastKey(int32_t SessionID, uint8_t* Key) { return Controller().GetLastKey(SessionID, Key); }
    // KeyPath holds the inner nodes above this leaf; 20020 on an inner node.
    void InsertLeafEntryAt(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, int32_t Position,
                           TQRDKeyPath& KeyPath);
    // 20020 on a leaf.
    void InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQRDKeyPath& KeyPath);
    // 20024 on a leaf.
    void DeleteNodeEntry(int32_t SessionID, TQRDKeyPath& KeyPath, bool MergeWithLeft,
                         const uint8_t* MergedFirstKey = nullptr);

    // ---- Header ----
    bool IsRoot() const { return PageBuffer()[btree_node::IsRootOffset] != 0; }
    void SetIsRoot(bool Value) { PageBuffer()[btree_node::IsRootOffset] = Value ? 1 : 0; }
    bool IsLeaf() const { return PageBuffer()[btree_node::IsLeafOffset] != 0; }
    void SetIsLeaf(bool Value) { PageBuffer()[btree_node::IsLeafOffset] = Value ? 1 : 0; }
    int32_t LeftPageNo() const;
    void SetLeftPageNo(int32_t Value);
    int32_t RightPageNo() const;
    void SetRightPageNo(int32_t Value);
    bool HasKeys() const { return PageBuffer()[btree_node::HasKeysOffset] != 0; }
    void SetHasKeys(bool Value) { PageBuffer()[btree_node::HasKeysOffset] = Value ? 1 : 0; }
    bool HasSuffixes() const { return PageBuffer()[btree_node::HasSuffixesOffset] != 0; }
    void SetHasSuffixes(bool Value) { PageBuffer()[btree_node::HasSuffixesOffset] = Value ? 1 : 0; }
    // The header's sizes and count, read on every entry's access: kept inline.
    int32_t KeyPrefixSize() const { return ReadUInt16LE(PageBuffer() + btree_node::KeyPrefixSizeOffset); }
    void SetKeyPrefixSize(int32_t Value);
    int32_t EntryCount() const { return ReadUInt16LE(PageBuffer() + btree_node::EntryCountOffset); }
    void SetEntryCount(int32_t Value);
    int32_t PagePrefixSize() const { return ReadUInt16LE(PageBuffer() + btree_node::PagePrefixSizeOffset); }
    void SetPagePrefixSize(int32_t Value);
    int32_t ReferenceSize() const { return IsLeaf() ? FKeyRef.ReferenceSize() : btree_node::ChildReferenceSize; }
    int32_t EntrySize() const {
        return KeyPrefixSize() + ReferenceSize() + (HasSuffixes() ? btree_node::SuffixPtrSize : 0);
    }
    int32_t EntriesOffset() const { return btree_node::HeaderSize + PagePrefixSize(); }
    static constexpr int32_t SuffixPtrSize() { return btree_node::SuffixPtrSize; }
    const TQRDBTreeKeyRef& KeyRef() const { return FKeyRef; }
    TQRDBTreeIndex& Index() const { return FIndex; }
    int32_t CompareCount() const { return FCompareCount; }

private:
    TQRDBTreeIndex& FIndex;
    const TQRDBTreeKeyRef& FKeyRef;
    bool FHeld;
    int32_t FCompareCount;
    TQRDBTreeLeafController FLeafController;
    TQRDBTreeNodeController FNodeController;
};

}  // namespace qrd
