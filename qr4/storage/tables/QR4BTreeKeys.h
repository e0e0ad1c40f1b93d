#pragma once
// Keys of a B-tree index: the layout of a key built from an index's columns and the
// comparison of two keys, the path from the root to one entry, and the per-session
// cache of such paths.

#include <cstdint>
#include <memory>
#include <vector>

#include "qr4/foundation/QR4CriticalSection.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Records.h"

namespace qr4 {

class TQR4IndexDef;
class TQR4TableData;

// One column of an index key: a null byte, then Size - 1 bytes of the field's memory image.
struct TQR4KeyPart {
    int32_t OffsetInKeyBuffer = 0;
    int32_t OffsetInRecordBuffer = 0;
    int32_t FieldNo = 0;  // also its bit in the record's null bitmap
    int32_t Size = 0;     // memory data size + 1
    TQR4BaseFieldType DataType = bftUnknown;
    bool Descending = false;
    bool CaseInsensitive = false;
};

class TQR4BTreeKeyRef {
public:
    TQR4BTreeKeyRef() = default;

    // Builds the parts from the index's columns and the table's field definitions:
    // 20044 without a field manager, 20043 for a column whose field does not exist.
    void Assign(const TQR4IndexDef& IndexDef, TQR4TableData* aTableData);
    // Appends a part of the given type and memory data size laid out after the others.
    void AddPart(TQR4BaseFieldType DataType, int32_t MemoryDataSize, bool Descending = false,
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
    // The same over the first CompareCount parts (a search's own count), clamped to
    // 0 .. PartCount.
    int32_t CompareKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, int32_t CompareCount) const;
    static bool CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2, int32_t Size);

    int32_t PartCount() const { return static_cast<int32_t>(Parts.size()); }
    int32_t KeySize() const { return FKeySize; }
    uint16_t ReferenceSize() const { return FReferenceSize; }
    void SetReferenceSize(uint16_t Value) { FReferenceSize = Value; }
    bool KeyIsReference() const { return FKeyIsReference; }
    int32_t CompareFieldCount() const { return FCompareFieldCount; }

    std::vector<TQR4KeyPart> Parts;

private:
    static int32_t ComparePart(const TQR4KeyPart& Part, const uint8_t* Value1, const uint8_t* Value2);

    int32_t FKeySize = 0;
    uint16_t FReferenceSize = TQR4RecordID::StoredSize;
    bool FKeyIsReference = false;
    int32_t FCompareFieldCount = 0;
};

inline constexpr int32_t QR4MaxKeyPathItems = 32;

struct TQR4KeyPathItem {
    int32_t PageNo = 0;
    int32_t EntryNo = 0;
    int32_t EntryCount = 0;
};

class TQR4KeyPath {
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
    int32_t Compare(const TQR4KeyPath& aKeyPath) const;
    // The share of the index's entries before this path's entry, in 0 .. 1.
    double GetApproxRecNoInPercents() const;
    void Assign(const TQR4KeyPath& Source);

    int32_t CurrentPageNo() const { return Items[static_cast<size_t>(ItemNo)].PageNo; }
    void SetCurrentPageNo(int32_t Value) { Items[static_cast<size_t>(ItemNo)].PageNo = Value; }
    TQR4KeyPathItem& Item(int32_t No) { return Items[static_cast<size_t>(No)]; }
    const TQR4KeyPathItem& Item(int32_t No) const { return Items[static_cast<size_t>(No)]; }
    TQR4KeyPathItem& Last() { return Items[static_cast<size_t>(Count - 1)]; }
    const TQR4KeyPathItem& Last() const { return Items[static_cast<size_t>(Count - 1)]; }

    TQR4KeyPathItem Items[QR4MaxKeyPathItems];
    int32_t Count = 0;
    int32_t ItemNo = 0;
};

// The last path of each session that has navigated an index, guarded by the index's
// thread sync.
class TQR4KeyPathCache {
public:
    // The index's single section, entered and left inline around each look-up (every
    // step of a scan in index order makes two).
    explicit TQR4KeyPathCache(TQR4ReadWriteThreadSyncBySingleCriticalSection& ThreadSync) : FThreadSync(ThreadSync) {}

    // A new path the caller owns: a copy of the session's path, cleared first when
    // Clear is set or the cached record differs; empty for a session not seen yet,
    // which gets an item.
    std::unique_ptr<TQR4KeyPath> GetKeyPath(int32_t SessionID, const TQR4RecordID& RecordID, bool Clear);
    // 11630 for a session without an item. Read says that the record at the path's end
    // was read without an error.
    void SetKeyPath(int32_t SessionID, const TQR4RecordID& RecordID, const TQR4KeyPath& KeyPath, bool Read = false);
    // Whether the session's path ends at RecordID and was kept after a read without an
    // error; KeyPath is then a copy of it.
    bool ReadPath(int32_t SessionID, const TQR4RecordID& RecordID, TQR4KeyPath& KeyPath) const;
    // As ReadPath, but gives only the path's last item and its item count (Depth).
    // Inline, as SetLeafEntry: a step inside a leaf makes both.
    bool ReadLeaf(int32_t SessionID, const TQR4RecordID& RecordID, TQR4KeyPathItem& Leaf, int32_t& Depth) const {
        TQR4SectionGuard guard(FThreadSync);
        for (const TItem& item : FItems) {
            if (item.SessionID != SessionID) continue;
            if (!item.Read || item.KeyPath.Count == 0 || !(item.RecordID == RecordID)) return false;
            Leaf = item.KeyPath.Last();
            Depth = item.KeyPath.Count;
            return true;
        }
        return false;
    }
    // The session's path moved to entry EntryNo of its leaf, now ending at RecordID: what
    // SetKeyPath does with such a copy of it, without the copies. 11630 as SetKeyPath.
    void SetLeafEntry(int32_t SessionID, const TQR4RecordID& RecordID, int32_t EntryNo, bool Read) {
        TQR4SectionGuard guard(FThreadSync);
        for (TItem& item : FItems) {
            if (item.SessionID != SessionID) continue;
            item.RecordID = RecordID;
            // A path emptied meanwhile stays empty: it then holds no position.
            if (item.KeyPath.Count > 0) item.KeyPath.Last().EntryNo = EntryNo;
            item.Read = Read;
            return;
        }
        RaiseNoItem(SessionID, RecordID);
    }
    // Forgets a session's item (-1: every item).
    void Clear(int32_t SessionID);
    int32_t Count() const;

private:
    // 11630: the session has no item.
    [[noreturn]] void RaiseNoItem(int32_t SessionID, const TQR4RecordID& RecordID) const;

    struct TItem {
        int32_t SessionID = 0;
        TQR4RecordID RecordID;
        TQR4KeyPath KeyPath;
        bool Read = false;
    };
    TQR4ReadWriteThreadSyncBySingleCriticalSection& FThreadSync;
    std::vector<TItem> FItems;
};

}  // namespace qr4
