#pragma once
// The controllers that carry out every operation on one node of a B-tree index:
// searches, inserts, deletes, splits and merges. A leaf and an inner node each have
// their own; both share the page arithmetic of their base.

#include <cstdint>

#include "qr4/foundation/QR4Records.h"
#include "qr4/storage/tables/QR4BTreeKeys.h"

namespace qr4 {

class TQR4BTreePage;

// Outcome of a binary search among a node's keys.
enum class TQR4KeySearchOutcome : uint8_t { Found, NotFound, Empty };
// Which of several equal keys a binary search answers.
enum class TQR4KeySearchMode : uint8_t { Leftmost, Rightmost, Any };

class TQR4BTreePageController {
public:
    explicit TQR4BTreePageController(TQR4BTreePage& Page) : FPage(Page) {}
    virtual ~TQR4BTreePageController() = default;
    TQR4BTreePageController(const TQR4BTreePageController&) = delete;
    TQR4BTreePageController& operator=(const TQR4BTreePageController&) = delete;

    // The virtual operations, in slot order.
    virtual void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                 TQR4KeyPath& KeyPath) = 0;
    virtual bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                 TQR4KeyPath& KeyPath) = 0;
    // Frees the pages of the subtree, children first; KeyPath holds the pages above.
    virtual void FreeAllPages(int32_t SessionID, TQR4KeyPath& KeyPath) = 0;
    virtual void CheckIntegrity(int32_t SessionID, TQR4KeyPath& KeyPath) = 0;
    virtual bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                           TQR4KeyPath& Position) = 0;
    virtual bool GetFirstPosition(int32_t SessionID, TQR4KeyPath& Position) = 0;
    virtual bool GetLastPosition(int32_t SessionID, TQR4KeyPath& Position) = 0;
    virtual bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TQR4SearchCondition Operator,
                                 TQR4KeyPath& Position) = 0;
    // Copy the first or last key of the subtree; false when it holds none.
    virtual bool GetFirstKey(int32_t SessionID, uint8_t* Key) = 0;
    virtual bool GetLastKey(int32_t SessionID, uint8_t* Key) = 0;

    // ---- Page arithmetic ----
    bool HasRoomForEntry() const;
    bool IsOverflow() const;
    // Never the root.
    bool IsUnderflow() const;
    // Both nodes' entries fit in one page, strictly.
    bool CanMergeWith(const TQR4BTreePage& Other) const;

    // ---- Shared operations ----
    // Binary search of Key among the entries from StartNo; NotFound answers the place
    // the key would go, Empty 0.
    uint16_t SearchKey(const uint8_t* Key, int32_t StartNo, TQR4KeySearchOutcome& Outcome,
                       TQR4KeySearchMode Mode) const;
    int32_t CompareKeyAt(const uint8_t* Key, int32_t Position) const;
    bool ReferenceMatchesAt(const uint8_t* Reference, int32_t Position) const;
    // Grows the page buffer by one entry when the page is full.
    void InsertEntryAt(const uint8_t* Key, const uint8_t* Reference, int32_t Position);
    // 20025 on a node without entries.
    void DeleteEntryAt(int32_t Position);
    void Split(int32_t SessionID, TQR4KeyPath& KeyPath);
    bool TryMerge(int32_t SessionID, TQR4KeyPath& KeyPath);
    bool FindKeyAndReference(const uint8_t* Key, const uint8_t* Reference, int32_t& Position) const;
    bool FindFirstByCondition(const uint8_t* Key, TQR4SearchCondition Operator, TQR4KeyPath& KeyPath) const;
    bool FindLastByCondition(const uint8_t* Key, TQR4SearchCondition Operator, TQR4KeyPath& KeyPath) const;

protected:
    void SplitRoot(int32_t SessionID);
    void SplitPage(int32_t SessionID, TQR4KeyPath& KeyPath);
    // Force: a node without entries leaves its level whatever the neighbour holds.
    bool MergeWithNeighbour(int32_t SessionID, int32_t NeighbourPageNo, TQR4KeyPath& KeyPath, bool Force);
    void MergeIntoLeft(int32_t SessionID, TQR4BTreePage& Left, TQR4KeyPath& KeyPath);
    void MergeIntoRight(int32_t SessionID, TQR4BTreePage& Right, TQR4KeyPath& KeyPath);
    void MarkDirty();

    TQR4BTreePage& FPage;
};

class TQR4BTreeLeafController : public TQR4BTreePageController {
public:
    using TQR4BTreePageController::TQR4BTreePageController;

    void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         TQR4KeyPath& KeyPath) override;
    bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         TQR4KeyPath& KeyPath) override;
    void FreeAllPages(int32_t SessionID, TQR4KeyPath& KeyPath) override;
    void CheckIntegrity(int32_t SessionID, TQR4KeyPath& KeyPath) override;
    bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQR4KeyPath& Position) override;
    bool GetFirstPosition(int32_t SessionID, TQR4KeyPath& Position) override;
    bool GetLastPosition(int32_t SessionID, TQR4KeyPath& Position) override;
    bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TQR4SearchCondition Operator,
                         TQR4KeyPath& Position) override;
    bool GetFirstKey(int32_t SessionID, uint8_t* Key) override;
    bool GetLastKey(int32_t SessionID, uint8_t* Key) override;
    // The insert at a position already found (the leaf's part of InsertLeafEntry).
    void InsertLeafEntryAt(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, int32_t Position,
                           TQR4KeyPath& KeyPath);
};

class TQR4BTreeNodeController : public TQR4BTreePageController {
public:
    using TQR4BTreePageController::TQR4BTreePageController;

    void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         TQR4KeyPath& KeyPath) override;
    bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         TQR4KeyPath& KeyPath) override;
    void FreeAllPages(int32_t SessionID, TQR4KeyPath& KeyPath) override;
    void CheckIntegrity(int32_t SessionID, TQR4KeyPath& KeyPath) override;
    bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQR4KeyPath& Position) override;
    bool GetFirstPosition(int32_t SessionID, TQR4KeyPath& Position) override;
    bool GetLastPosition(int32_t SessionID, TQR4KeyPath& Position) override;
    bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TQR4SearchCondition Operator,
                         TQR4KeyPath& Position) override;
    bool GetFirstKey(int32_t SessionID, uint8_t* Key) override;
    bool GetLastKey(int32_t SessionID, uint8_t* Key) override;

    // Inserts a separator and child page after the path's current entry (at the end
    // of a node of at most one entry).
    void InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQR4KeyPath& KeyPath);
    // Deletes the path's current entry after its child merged into a neighbour,
    // keeping the separators above right. MergedFirstKey: the first key of the merged
    // child's subtree (nil when it held none).
    void DeleteNodeEntry(int32_t SessionID, TQR4KeyPath& KeyPath, bool MergeWithLeft,
                         const uint8_t* MergedFirstKey = nullptr);
    // The children whose subtrees may hold keys meeting the condition.
    void GetChildRange(const uint8_t* Key, TQR4SearchCondition Operator, int32_t& FirstChild,
                       int32_t& LastChild) const;
    // While the root is an inner node of one entry, its child moves into the root page.
    void CollapseRoot(int32_t SessionID);
    int32_t ChildPageNo(int32_t EntryNo) const;

private:
    bool FindEntryInChildren(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQR4KeyPath& Position,
                             int32_t FirstChild, int32_t LastChild);
    bool FindByConditionInChildren(int32_t SessionID, bool First, const uint8_t* Key, TQR4SearchCondition Operator,
                                   TQR4KeyPath& Position, int32_t FirstChild, int32_t LastChild);
};

}  // namespace qr4
