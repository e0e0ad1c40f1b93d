#pragma once
// Keys of a B-tree index: the layout of a key built from an index's columns and the
// comparison of two keys, the path from the root to one entry, and the per-session
// cache of such paths.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDIndexDef;
class TQRDTableData;

// One column of an index key: a null byte, then Size - 1 bytes of the field's memory image.
struct TQRDKeyPart {
    int32_t OffsetInKeyBuffer = 0;
    int32_t OffsetInRecordBuffer = 0;
    int32_t FieldNo = 0;  // also its bit in the record's null bitmap
    int32_t Size = 0;     // memory data size + 1
    TQRDBaseFieldType DataType = bftUnknown;
    bool Descending = false;
    bool CaseInsensitive = false;
};

class TQRDBTreeKeyRef {
public:
    TQRDBTreeKeyRef() = default;

    // Builds the parts from the index's columns and the table's field definitions:
    // 20044 without a field manager, 20045 without field definitions, 20043 for a
    // column whose field does not exist.
    void Assign(const TQRDIndexDef& IndexDef, TQRDTableData* aTableData);
    // Appends a part of the given type and memory data size laid out after the others.
    void AddPart(TQRDBaseFieldType DataType, int32_t MemoryDataSize, bool Descending = false,
                 bool CaseInsensitive = false, int32_t OffsetInRecordBuffer = 0, int32_t FieldNo = 0);

    // A zero-filled key buffer of KeySize bytes from the engine memory manager.
    uint8_t* AllocKeyBuffer() const;
    void FreeAndNilKeyBuffer(uint8_t*& Buffer) const;
    // A NULL part gets its null byte set and its value bytes zeroed.
    void MakeKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const;
    // -1, 0 or 1 over the first CompareFieldCount parts.
    int32_t CompareKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) const {
        return CompareKeys(KeyBuffer1, KeyBuffer2, FCompareFieldCount);
    }
    // The same over the first CompareCount parts (a search's own count).
    int32_t CompareKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, int32_t CompareCount) const;
    static bool CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2, int32_t Size);

    int32_t PartCount() const { return static_cast<int32_t>(Parts.size()); }
    void SetPartCount(int32_t Value) { Parts.resize(static_cast<size_t>(Value)); }
    int32_t KeySize() const { return FKeySize; }
    uint16_t ReferenceSize() const { return FReferenceSize; }
    void SetReferenceSize(uint16_t Value) { FReferenceSize = Value; }
    int32_t CompareFieldCount() const { return FCompareFieldCount; }

    std::vector<TQRDKeyPart> Parts;

private:
    int32_t ComparePart(const TQRDKeyPart& Part, const uint8_t* Value1, const uint8_t* Value2) const;

    int32_t FKeySize = 0;
    uint16_t FReferenceSize = 0;
    int32_t FCompareFieldCount = 0;
    TQRDMemoryManagerHolder FMemory;
};

inline constexpr int32_t QRDMaxKeyPathItems = 32;

struct TQRDKeyPathItem {
    int32_t PageNo = 0;
    int32_t EntryNo = 0;
    int32_t EntryCount = 0;
};

class TQRDKeyPath {
public:
    void Clear() {
        Count = 0;
        ItemNo = 0;
    }
    // 11660 when the level is outside 0..31; nothing is stored then.
    void AddItem(int32_t aPageNo, int32_t aEntryNo, int32_t aEntryCount);
    void DeleteLastItem() {
        --ItemNo;
        --Count;
    }
    void IncLevel() { ++ItemNo; }
    void DecLevel() { --ItemNo; }
    bool PageExists(int32_t aPageNo) const;
    // -1, 0 or 1 by entry numbers from the root; 20051 for different depths, 20052 for
    // different pages reached by equal entries.
    int32_t Compare(const TQRDKeyPath& aKeyPath) const;
    // The share of the index's entries before this path's entry, in 0 .. 1.
    double GetApproxRecNoInPercents() const;
    void Assign(const TQRDKeyPath& Source);

    int32_t CurrentPageNo() const { return Items[static_cast<size_t>(ItemNo)].PageNo; }
    void SetCurrentPageNo(int32_t Value) { Items[static_cast<size_t>(ItemNo)].PageNo = Value; }
    TQRDKeyPathItem& Item(int32_t No) { return Items[static_cast<size_t>(No)]; }
    const TQRDKeyPathItem& Item(int32_t No) const { return Items[static_cast<size_t>(No)]; }
    TQRDKeyPathItem& Last() { return Items[static_cast<size_t>(Count - 1)]; }

    TQRDKeyPathItem Items[QRDMaxKeyPathItems];
    int32_t Count = 0;
    int32_t ItemNo = 0;
};

// The last path of each session that has navigated an index; guarded by its own mutex.
class TQRDKeyPathCache {
public:
    // A new path the caller owns: a copy of the session's path, cleared first when
    // Clear is set or the cached record differs; empty for a session not seen yet,
    // which gets an item.
    std::unique_ptr<TQRDKeyPath> GetKeyPath(int32_t SessionID, const TQRDRecordID& RecordID, bool Clear);
    // 11630 for a session without an item.
    void SetKeyPath(int32_t SessionID, const TQRDRecordID& RecordID, const TQRDKeyPath& KeyPath);
    // Forgets a session's items (-1: every item).
    void Clear(int32_t SessionID);
    int32_t Count() const;

private:
    struct TItem {
        int32_t SessionID = 0;
        TQRDRecordID RecordID;
        TQRDKeyPath KeyPath;
    };
    mutable std::mutex FLock;
    std::vector<TItem> FItems;
    // FItems' size, written under FLock: a clear of a cache without items (after every
    // insert, mostly) takes no lock.
    std::atomic<size_t> FSize{0};
};

// What an index's tree looked like when a path was taken: its own page writes, the
// table's state, the cancellations of its cache and its root. Two equal stamps mean
// no page of the tree has changed in between.
struct TQRDBTreeStamp {
    uint64_t Changes = 0;
    uint64_t Cancels = 0;
    uint32_t TableState = 0;
    int32_t RootPageNo = -1;
    bool operator==(const TQRDBTreeStamp&) const = default;
};

// Where a unique check found the place of a key the index does not hold: the path
// from the root through the inner nodes to the leaf, whose last item is the leaf and
// the entry the key goes before. The insert of the same key by the same session
// takes it instead of descending again while the tree's stamp is unchanged. One
// place per index; taking it, or a different stamp, uses it up. Guarded by its own
// mutex.
class TQRDInsertPlace {
public:
    void Keep(int32_t SessionID, const TQRDBTreeStamp& Stamp, const uint8_t* Key, int32_t KeySize,
              const TQRDKeyPath& Path);
    // True, with the kept path in Path, when the place was kept by SessionID for the
    // same key bytes at Stamp. Forgotten either way.
    bool Take(int32_t SessionID, const TQRDBTreeStamp& Stamp, const uint8_t* Key, int32_t KeySize,
              TQRDKeyPath& Path);
    void Forget();
    bool Held() const;

private:
    mutable std::mutex FLock;
    bool FHeld = false;
    int32_t FSessionID = 0;
    TQRDBTreeStamp FStamp;
    std::vector<uint8_t> FKey;
    TQRDKeyPath FPath;
};

// The rightmost leaf of the tree as a session's last insert left it: the leaf took
// the key without a split and has room for one more, and the tree's stamp (of its
// pages: the clearing of cached paths does not move it) is the one after that insert.
// The leaf's entry count and a copy of its last key are kept with it. While the stamp
// stays, no page of the tree has changed, so the session's next unique check needs no
// page at all: a key above the kept last key is above every key of the tree, and the
// descent would end at that leaf's end too. A different stamp or session finds
// nothing. Guarded by its own mutex.
class TQRDRightmostLeaf {
public:
    // LastKey holds KeySize bytes: the leaf's last key as it stands in the page.
    void Keep(int32_t SessionID, int32_t PageNo, int32_t EntryCount, const uint8_t* LastKey, int32_t KeySize,
              const TQRDBTreeStamp& Stamp);
    // The leaf kept by SessionID at Stamp when Key compares above its last key by Keys
    // over CompareCount parts, with its entry count in EntryCount; -1 otherwise.
    int32_t FindAbove(int32_t SessionID, const TQRDBTreeStamp& Stamp, const TQRDBTreeKeyRef& Keys,
                      int32_t CompareCount, const uint8_t* Key, int32_t& EntryCount) const;
    // A unique check's FindAbove that keeps what it found as the place of Key: the
    // leaf's end, for the insert of the same key by the same session while the tree's
    // whole stamp (cached paths included) is still CheckStamp. One such place per leaf;
    // a later check replaces it, or drops it when it finds nothing.
    int32_t CheckAbove(int32_t SessionID, const TQRDBTreeStamp& Stamp, const TQRDBTreeStamp& CheckStamp,
                       const TQRDBTreeKeyRef& Keys, int32_t CompareCount, const uint8_t* Key, int32_t& EntryCount);
    // The leaf and entry count the last CheckAbove kept, when it was kept by SessionID
    // for the same key bytes at CheckStamp; -1 otherwise. Used up either way.
    int32_t TakeChecked(int32_t SessionID, const TQRDBTreeStamp& CheckStamp, const uint8_t* Key, int32_t KeySize,
                        int32_t& EntryCount);
    bool CheckHeld() const;

private:
    int32_t FindAboveLocked(int32_t SessionID, const TQRDBTreeStamp& Stamp, const TQRDBTreeKeyRef& Keys,
                            int32_t CompareCount, const uint8_t* Key, int32_t& EntryCount) const;

    mutable std::mutex FLock;
    bool FHeld = false;
    int32_t FSessionID = 0;
    int32_t FPageNo = -1;
    int32_t FEntryCount = 0;
    TQRDBTreeStamp FStamp;
    std::vector<uint8_t> FLastKey;
    // The place a check kept at the leaf's end.
    bool FChecked = false;
    TQRDBTreeStamp FCheckStamp;
    std::vector<uint8_t> FCheckedKey;
};

}  // namespace qrd
