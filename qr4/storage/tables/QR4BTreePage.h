#pragma once
// One node of a B-tree index as it lies in a page.
//
// Node header, little-endian, at offset 0 of the page buffer:
//   0 IsRoot (1), 1 IsLeaf (1), 2 LeftPageNo (Int32), 6 RightPageNo (Int32),
//   10 HasKeys (1), 11 HasSuffixes (1), 12 KeyPrefixSize (UInt16),
//   14 EntryCount (UInt16), 16 PagePrefixSize (UInt16); entries from 18 + PagePrefixSize.
// A leaf entry is a key and a 6-byte record id, an inner entry a key and a 4-byte
// child page number.

#include <cstdint>

#include "qr4/storage/pages/QR4Page.h"
#include "qr4/storage/tables/QR4BTreeControllers.h"
#include "qr4/storage/tables/QR4BTreeKeys.h"

namespace qr4 {

class TQR4BTreeIndex;

namespace qr4_btree_node {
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

inline int32_t ReadInt32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}
inline void WriteInt32(uint8_t* p, int32_t Value) {
    const auto v = static_cast<uint32_t>(Value);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint16_t ReadUInt16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void WriteUInt16(uint8_t* p, int32_t Value) {
    p[0] = static_cast<uint8_t>(Value);
    p[1] = static_cast<uint8_t>(Value >> 8);
}
}  // namespace qr4_btree_node

// How a node was reached, which its header must agree with: the root has IsRoot 1, a
// child or a sibling IsRoot 0, and a sibling the IsLeaf of the node it replaces.
enum class TQR4NodeRole : uint8_t { Root, Child, Sibling };
struct TQR4NodeCheck {
    TQR4NodeRole Role = TQR4NodeRole::Child;
    int8_t IsLeaf = -1;  // for a sibling: 0 or 1
};

// Marks the calling thread as inside a change of index entries. A change that fails part
// way may leave a page it holds changed but not yet marked dirty; while this scope is
// open, such a page is marked when the failure unwinds past it, so that it goes to the
// session's changes (which the failed change cancels) instead of staying changed in the
// shared cache.
class TQR4BTreeChangeScope {
public:
    TQR4BTreeChangeScope();
    ~TQR4BTreeChangeScope();
    TQR4BTreeChangeScope(const TQR4BTreeChangeScope&) = delete;
    TQR4BTreeChangeScope& operator=(const TQR4BTreeChangeScope&) = delete;
    static bool Open();
};

// A view of one page as a B-tree node, for one access.
class TQR4BTreePage : public TQR4PageController {
public:
    // Held: the page goes back (PutPage) with the view. CompareCount: how many key
    // parts the searches through this view compare. Check: the node checks run first
    // (a page that fails goes back before the error leaves).
    TQR4BTreePage(TQR4BTreeIndex& BTreeIndex, TQR4Page* Page, bool Held, int32_t CompareCount,
                  const TQR4NodeCheck* Check = nullptr);
    ~TQR4BTreePage();
    TQR4BTreePage(const TQR4BTreePage&) = delete;
    TQR4BTreePage& operator=(const TQR4BTreePage&) = delete;

    // Puts the page back now (once).
    void Release();
    // Frees the page's number in the store; the view changes it no more.
    void FreeOwnPage(int32_t SessionID);
    bool Freed() const { return FFreed; }
    // Marks the page changed (not once it is freed).
    void MarkDirty();

    // Header of an empty node: all 0, no neighbours. InitAsRoot: a fresh root leaf.
    void Init();
    void InitAsRoot();
    void CopyFrom(const TQR4BTreePage& Source, int32_t StartNo, int32_t Count);
    void AppendFrom(const TQR4BTreePage& Source, int32_t StartNo, int32_t Count);
    void InsertFrom(const TQR4BTreePage& Source, int32_t StartNo, int32_t Count);
    uint8_t* GetPKey(int32_t KeyPosition) const {
        return PageBuffer() + EntriesOffset() + KeyPosition * EntrySize();
    }
    uint8_t* GetPReference(int32_t RefPosition) const { return GetPKey(RefPosition) + KeyPrefixSize(); }
    void UpdateKey(int32_t Position, const uint8_t* Key);
    // 20079 unless the header is one of this index's nodes, reached as Check says,
    // and its entries lie in the page.
    void CheckNode(const TQR4NodeCheck& Check) const;

    // Hand-over to the controller of the node's kind.
    TQR4BTreePageController& Controller() {
        return IsLeaf() ? static_cast<TQR4BTreePageController&>(FLeafController) : FNodeController;
    }
    TQR4BTreeNodeController& NodeController() { return FNodeController; }
    TQR4BTreeLeafController& LeafController() { return FLeafController; }
    void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQR4KeyPath& KeyPath) {
        Controller().InsertLeafEntry(SessionID, Key, Reference, KeyPath);
    }
    bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQR4KeyPath& KeyPath) {
        return Controller().DeleteLeafEntry(SessionID, Key, Reference, KeyPath);
    }
    bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQR4KeyPath& Position) {
        return Controller().FindEntry(SessionID, Key, Reference, Position);
    }
    bool GetFirstPosition(int32_t SessionID, TQR4KeyPath& Position) {
        return Controller().GetFirstPosition(SessionID, Position);
    }
    bool GetLastPosition(int32_t SessionID, TQR4KeyPath& Position) {
        return Controller().GetLastPosition(SessionID, Position);
    }
    bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TQR4SearchCondition Operator,
                         TQR4KeyPath& Position) {
        if (EntryCount() == 0) return false;
        return Controller().FindByCondition(SessionID, First, Key, Operator, Position);
    }
    void FreeAllPages(int32_t SessionID, TQR4KeyPath& KeyPath) { Controller().FreeAllPages(SessionID, KeyPath); }
    void CheckIntegrity(int32_t SessionID, TQR4KeyPath& KeyPath) { Controller().CheckIntegrity(SessionID, KeyPath); }
    bool GetFirstKey(int32_t SessionID, uint8_t* Key) { return Controller().GetFirstKey(SessionID, Key); }
    bool GetLastKey(int32_t SessionID, uint8_t* Key) { return Controller().GetLastKey(SessionID, Key); }
    // 20020 on a leaf.
    void InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQR4KeyPath& KeyPath);
    // 20024 on a leaf.
    void DeleteNodeEntry(int32_t SessionID, TQR4KeyPath& KeyPath, bool MergeWithLeft,
                         const uint8_t* MergedFirstKey = nullptr);

    // ---- Header ----
    bool IsRoot() const { return PageBuffer()[qr4_btree_node::IsRootOffset] != 0; }
    void SetIsRoot(bool Value) { PageBuffer()[qr4_btree_node::IsRootOffset] = Value ? 1 : 0; }
    bool IsLeaf() const { return PageBuffer()[qr4_btree_node::IsLeafOffset] != 0; }
    void SetIsLeaf(bool Value) { PageBuffer()[qr4_btree_node::IsLeafOffset] = Value ? 1 : 0; }
    int32_t LeftPageNo() const { return qr4_btree_node::ReadInt32(PageBuffer() + qr4_btree_node::LeftPageNoOffset); }
    void SetLeftPageNo(int32_t Value) {
        qr4_btree_node::WriteInt32(PageBuffer() + qr4_btree_node::LeftPageNoOffset, Value);
    }
    int32_t RightPageNo() const {
        return qr4_btree_node::ReadInt32(PageBuffer() + qr4_btree_node::RightPageNoOffset);
    }
    void SetRightPageNo(int32_t Value) {
        qr4_btree_node::WriteInt32(PageBuffer() + qr4_btree_node::RightPageNoOffset, Value);
    }
    bool HasKeys() const { return PageBuffer()[qr4_btree_node::HasKeysOffset] != 0; }
    void SetHasKeys(bool Value) { PageBuffer()[qr4_btree_node::HasKeysOffset] = Value ? 1 : 0; }
    bool HasSuffixes() const { return PageBuffer()[qr4_btree_node::HasSuffixesOffset] != 0; }
    void SetHasSuffixes(bool Value) { PageBuffer()[qr4_btree_node::HasSuffixesOffset] = Value ? 1 : 0; }
    int32_t KeyPrefixSize() const {
        return qr4_btree_node::ReadUInt16(PageBuffer() + qr4_btree_node::KeyPrefixSizeOffset);
    }
    void SetKeyPrefixSize(int32_t Value) {
        qr4_btree_node::WriteUInt16(PageBuffer() + qr4_btree_node::KeyPrefixSizeOffset, Value);
    }
    int32_t EntryCount() const { return qr4_btree_node::ReadUInt16(PageBuffer() + qr4_btree_node::EntryCountOffset); }
    void SetEntryCount(int32_t Value) {
        qr4_btree_node::WriteUInt16(PageBuffer() + qr4_btree_node::EntryCountOffset, Value);
    }
    int32_t PagePrefixSize() const {
        return qr4_btree_node::ReadUInt16(PageBuffer() + qr4_btree_node::PagePrefixSizeOffset);
    }
    void SetPagePrefixSize(int32_t Value) {
        qr4_btree_node::WriteUInt16(PageBuffer() + qr4_btree_node::PagePrefixSizeOffset, Value);
    }
    int32_t ReferenceSize() const {
        return IsLeaf() ? FKeyRef.ReferenceSize() : qr4_btree_node::ChildReferenceSize;
    }
    int32_t EntrySize() const {
        return KeyPrefixSize() + ReferenceSize() + (HasSuffixes() ? qr4_btree_node::SuffixPtrSize : 0);
    }
    int32_t EntriesOffset() const { return qr4_btree_node::HeaderSize + PagePrefixSize(); }
    static constexpr int32_t SuffixPtrSize() { return qr4_btree_node::SuffixPtrSize; }
    const TQR4BTreeKeyRef& KeyRef() const { return FKeyRef; }
    TQR4BTreeIndex& Index() const { return FIndex; }
    int32_t CompareCount() const { return FCompareCount; }

private:
    TQR4BTreeIndex& FIndex;
    const TQR4BTreeKeyRef& FKeyRef;
    bool FHeld;
    bool FFreed = false;
    int32_t FCompareCount;
    TQR4BTreeLeafController FLeafController;
    TQR4BTreeNodeController FNodeController;
    // Exceptions in flight when the view was made: Release tells unwinding from them.
    int FUncaughtAtStart;
};

}  // namespace qr4
