/*
 * Turns records into index keys, orders those keys, and keeps what a session can reuse between two
 * operations on a tree. The key layout is set first, by Assign or part by part; building and
 * comparing keys then walk the same parts in column order. A key path records the way down from
 * the root to a leaf entry, and the path cache holds one per session. The insert place and the
 * rightmost leaf carry a unique check's finding to the insert that follows. They are guarded by
 * their own locks and count only while session, tree stamp and key bytes still match.
 */
#include "qrd/storage/tables/QRDBTreeKeys.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text/CodePage.h"
#include "platform/text/Collation.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/core/base/QRDTableManagers.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

constexpr int32_t MsgUnknownReturnCode = 64720;   // "Unknown return code: %d"
constexpr int32_t MsgUnknownDataType = 64721;     // "Unknown DataType: '%s'"
constexpr int32_t MsgCannotFindIndexField = 64752;  // "Cannot find index field '%s'"
constexpr int32_t MsgInvalidKeyPath = 64754;      // "Invalid index key path"
constexpr int32_t MsgPointerIsNil = 64812;        // "Pointer is nil"
constexpr int32_t MsgAddKeyPathItem = 64900;      // "Error in index system: adding item to key path ..."
constexpr int32_t MsgCannotFindKeyPath = 64925;   // "Index error - cannot find the key path: ..."

// The enum value is the index into Names, so the names must stay in the order of the enum's
// values. A value past the end gives "bftUnknown" rather than a read outside the table.
const char* BaseFieldTypeName(TQRDBaseFieldType Type) {
    static constexpr const char* Names[] = {
        "bftUnknown",       "bftChar",          "bftWideChar",      "bftVarchar",       "bftWideVarchar",
        "bftSignedInt8",    "bftSignedInt16",   "bftSignedInt32",   "bftSignedInt64",   "bftUnsignedInt8",
        "bftUnsignedInt16", "bftUnsignedInt32", "bftSingle",        "bftDouble",        "bftExtended",
        "bftDate",          "bftTime",          "bftDateTime",      "bftBlob",          "bftClob",
        "bftWideClob",      "bftLogical",       "bftCurrency",      "bftBytes",         "bftVarBytes",
        "bftBFile"};
    const auto i = static_cast<size_t>(Type);
    return i < std::size(Names) ? Names[i] : "bftUnknown";
}

template <class T>
int32_t Order(T a, T b) {
    // Compares instead of subtracting: a difference could overflow for distant values or wrap for
    // unsigned ones and give the wrong sign.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// NaN after every number and equal to NaN, so the order stays total.
template <class T>
int32_t OrderFloat(T a, T b) {
    // Order alone would call a NaN equal to every number, since both of its comparisons are false.
    const bool nanA = std::isnan(a);
    const bool nanB = std::isnan(b);
    if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? 1 : -1);
    return Order(a, b);
}

// Texts up to this many characters are widened on the stack.
constexpr size_t StackTextChars = 512;

// The characters of a zero-terminated text part, read no further than the part.
class TWideText {
public:
    TWideText(const uint8_t* Value, int32_t Bytes, bool Ansi) {
        // The limit counts characters, not bytes: a part of 20 value bytes holds at most 20 ANSI
        // or 10 wide characters. A text that fills its part has no terminator, and the limit is
        // then what ends the scan.
        const size_t limit = Ansi ? static_cast<size_t>(Bytes) : static_cast<size_t>(Bytes) / 2;
        size_t n = 0;
        if (Ansi) {
            while (n < limit && Value[n] != 0) ++n;
        } else {
            while (n < limit && (Value[2 * n] != 0 || Value[2 * n + 1] != 0)) ++n;
        }
        char16_t* out = FStack;
        if (n > StackTextChars) {
            FHeap.resize(n);
            out = FHeap.data();
        }
        for (size_t i = 0; i < n; ++i)
            out[i] = Ansi ? platform::AnsiCharToWide(Value[i]) : static_cast<char16_t>(ReadUInt16LE(Value + 2 * i));
        FView = std::u16string_view(out, n);
    }
    std::u16string_view View() const { return FView; }

private:
    char16_t FStack[StackTextChars];
    std::u16string FHeap;
    // Points into this object's own FStack or FHeap, so the view is good only while the object
    // lives, and a copy of the object would still view the source's characters.
    std::u16string_view FView;
};

}  // namespace

// ---- Key layout ----

void TQRDBTreeKeyRef::Assign(const TQRDIndexDef& IndexDef, TQRDTableData* aTableData) {
    // The old layout goes first and the new one is built aside in parts, so an error on the way
    // leaves an empty layout of size 0 and never a half-filled one.
    Parts.clear();
    FKeySize = 0;
    FCompareFieldCount = 0;
    TQRDBaseFieldManager* fields = aTableData != nullptr ? aTableData->FieldManager() : nullptr;
    if (fields == nullptr) RaiseQRDError(20044, MsgPointerIsNil);
    TQRDFieldDefs* defs = fields->FieldDefs();
    if (defs == nullptr) RaiseQRDError(20045, MsgPointerIsNil);
    std::vector<TQRDKeyPart> parts(static_cast<size_t>(IndexDef.ColumnCount()));
    int32_t offset = 0;
    for (int32_t i = 0; i < IndexDef.ColumnCount(); ++i) {
        const TQRDIndexColumn& column = IndexDef.Columns(i);
        TQRDKeyPart& part = parts[static_cast<size_t>(i)];
        part.OffsetInKeyBuffer = offset;
        const TQRDFieldDef* def = defs->GetFieldDefByName(column.FieldName());
        if (def == nullptr) RaiseQRDError(20043, MsgCannotFindIndexField, {column.FieldName()});
        // The field's place in the definitions, found by pointer, is needed because the record's
        // null bits are numbered by it.
        part.FieldNo = -1;
        for (int32_t f = 0; f < defs->Count(); ++f)
            if (defs->FieldDef(f) == def) part.FieldNo = f;
        part.OffsetInRecordBuffer = def->MemoryOffset;
        // One byte more than the value, for the null flag in front of it. Columns of 4 and 20 data
        // bytes give parts of 5 and 21 bytes at offsets 0 and 5, and a key of 26 bytes.
        part.Size = def->MemoryDataSize + 1;
        part.DataType = def->BaseFieldType;
        part.Descending = column.Descending;
        part.CaseInsensitive = column.CaseInsensitive;
        offset += part.Size;
    }
    Parts = std::move(parts);
    FKeySize = offset;
    FCompareFieldCount = PartCount();
}

// Appends a part at the current end of the key, without needing a table. Parts must be added in
// column order, as the first one weighs most in a comparison. The record offset and field number
// are read only when a key is made from a record; comparing finished keys uses neither.
void TQRDBTreeKeyRef::AddPart(TQRDBaseFieldType DataType, int32_t MemoryDataSize, bool Descending,
                              bool CaseInsensitive, int32_t OffsetInRecordBuffer, int32_t FieldNo) {
    TQRDKeyPart part;
    part.OffsetInKeyBuffer = FKeySize;
    part.OffsetInRecordBuffer = OffsetInRecordBuffer;
    part.FieldNo = FieldNo;
    part.Size = MemoryDataSize + 1;
    part.DataType = DataType;
    part.Descending = Descending;
    part.CaseInsensitive = CaseInsensitive;
    Parts.push_back(part);
    FKeySize += part.Size;
    FCompareFieldCount = PartCount();
}

// Asks for at least one byte, so a layout without parts still requests a real block. The buffer
// belongs to the caller and has to go back through FreeAndNilKeyBuffer, which uses the same memory
// manager.
uint8_t* TQRDBTreeKeyRef::AllocKeyBuffer() const {
    return static_cast<uint8_t*>(FMemory.Manager().AllocMem(std::max(FKeySize, 1)));
}

void TQRDBTreeKeyRef::FreeAndNilKeyBuffer(uint8_t*& Buffer) const {
    if (Buffer != nullptr) FMemory.Manager().FreeAndNilMem(Buffer);
}

namespace {

// A part's value bytes: the usual numeric sizes are copied without a library call.
void CopyPartBytes(uint8_t* To, const uint8_t* From, size_t Size) {
    // Values in a key follow a flag byte and are often unaligned, so they are copied as bytes and
    // not assigned through a typed pointer.
    switch (Size) {
        case 1: To[0] = From[0]; return;
        case 2: std::memcpy(To, From, 2); return;
        case 4: std::memcpy(To, From, 4); return;
        case 8: std::memcpy(To, From, 8); return;
        default: std::memcpy(To, From, Size); return;
    }
}

}  // namespace

void TQRDBTreeKeyRef::MakeKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const {
    for (const TQRDKeyPart& part : Parts) {
        uint8_t* at = KeyBuffer + part.OffsetInKeyBuffer;
        // One bit per field, lowest bit first, and a set bit means null: field 10 is bit 2 of byte
        // 1.
        const bool isNull = (RecordBuffer[part.FieldNo / 8] & (1u << (part.FieldNo % 8))) != 0;
        at[0] = isNull ? 1 : 0;
        const auto size = static_cast<size_t>(part.Size - 1);
        if (isNull) {
            // The value bytes of a null are zeroed so that nothing left in the buffer gets into
            // the key. Two nulls then have the same bytes, which the kept places rely on when they
            // compare keys with memcmp.
            std::memset(at + 1, 0, size);
            continue;
        }
        const uint8_t* from = RecordBuffer + part.OffsetInRecordBuffer;
        switch (part.DataType) {
            case bftChar:
            case bftVarchar:
            case bftClob: CopyTextBytes(at + 1, from, size, false); break;
            case bftWideChar:
            case bftWideVarchar:
            case bftWideClob: CopyTextBytes(at + 1, from, size, true); break;
            default: CopyPartBytes(at + 1, from, size); break;
        }
    }
}

int32_t TQRDBTreeKeyRef::CompareKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                                     int32_t CompareCount) const {
    // Only the leading CompareCount columns take part, which lets a search use a prefix of the
    // key. A count of zero or less makes any two keys equal.
    const int32_t n = std::min(CompareCount, PartCount());
    for (int32_t i = 0; i < n; ++i) {
        const TQRDKeyPart& part = Parts[static_cast<size_t>(i)];
        const uint8_t* a = KeyBuffer1 + part.OffsetInKeyBuffer;
        const uint8_t* b = KeyBuffer2 + part.OffsetInKeyBuffer;
        int32_t result;
        // A null sorts below every value and equals another null, so ComparePart sees only real
        // values.
        if (a[0] != 0 || b[0] != 0)
            result = (a[0] != 0 && b[0] != 0) ? 0 : (a[0] != 0 ? -1 : 1);
        else
            result = ComparePart(part, a + 1, b + 1);
        // The first differing column decides. Descending turns the whole result round, nulls
        // included: null against 5 gives -1 in an ascending column and 1 in a descending one,
        // where nulls therefore come last.
        if (result != 0) return part.Descending ? -result : result;
    }
    return 0;
}

int32_t TQRDBTreeKeyRef::ComparePart(const TQRDKeyPart& Part, const uint8_t* a, const uint8_t* b) const {
    const int32_t bytes = Part.Size - 1;
    switch (Part.DataType) {
        case bftChar:
        case bftVarchar:
        case bftClob:
        case bftWideChar:
        case bftWideVarchar:
        case bftWideClob: {
            const bool ansi = Part.DataType == bftChar || Part.DataType == bftVarchar || Part.DataType == bftClob;
            // A collation failure must not pass for an order, so it is raised as an engine error
            // with the library's status: 30045 for ANSI text, 30046 for wide text.
            try {
                const TWideText ta(a, bytes, ansi);
                const TWideText tb(b, bytes, ansi);
                return platform::CompareText(ta.View(), tb.View(), Part.CaseInsensitive);
            } catch (const platform::CollationError& e) {
                RaiseQRDError(ansi ? 30045 : 30046, MsgUnknownReturnCode, {e.Status});
            }
        }
        case bftSignedInt8: return Order(static_cast<int8_t>(a[0]), static_cast<int8_t>(b[0]));
        case bftSignedInt16:
            return Order(static_cast<int16_t>(ReadUInt16LE(a)), static_cast<int16_t>(ReadUInt16LE(b)));
        case bftSignedInt32:
        case bftDate:
        case bftTime:
            return Order(static_cast<int32_t>(ReadUInt32LE(a)), static_cast<int32_t>(ReadUInt32LE(b)));
        case bftSignedInt64:
            return Order(static_cast<int64_t>(ReadUInt64LE(a)), static_cast<int64_t>(ReadUInt64LE(b)));
        case bftUnsignedInt8: return Order(a[0], b[0]);
        case bftUnsignedInt16: return Order(ReadUInt16LE(a), ReadUInt16LE(b));
        case bftUnsignedInt32: return Order(ReadUInt32LE(a), ReadUInt32LE(b));
        case bftSingle: return OrderFloat(ReadSingleLE(a), ReadSingleLE(b));
        case bftDouble:
        case bftCurrency: return OrderFloat(ReadDoubleLE(a), ReadDoubleLE(b));
        case bftExtended: return OrderFloat(ReadExtendedLE(a), ReadExtendedLE(b));
        // The date is in the first four bytes and the time in the next four. The time counts only
        // when the dates are equal.
        case bftDateTime: {
            const int32_t date = Order(static_cast<int32_t>(ReadUInt32LE(a)), static_cast<int32_t>(ReadUInt32LE(b)));
            if (date != 0) return date;
            return Order(static_cast<int32_t>(ReadUInt32LE(a + 4)), static_cast<int32_t>(ReadUInt32LE(b + 4)));
        }
        // Any nonzero value is true, so 1 and 0xFFFF compare equal, and false sorts before true.
        case bftLogical: return Order(ReadUInt16LE(a) != 0, ReadUInt16LE(b) != 0);
        default: break;
    }
    // Reached by types without an order here, such as blobs and byte arrays.
    // MakeKeyFromRecordBuffer copies them without complaint, so the error comes at the first
    // comparison of two values that are not null.
    RaiseQRDError(30047, MsgUnknownDataType, {std::string(BaseFieldTypeName(Part.DataType))});
}

// Tells equality, not order: true means the same bytes, unlike the other comparisons here, where 0
// means equal.
bool TQRDBTreeKeyRef::CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2, int32_t Size) {
    return std::memcmp(Reference1, Reference2, static_cast<size_t>(Size)) == 0;
}

// ---- Key path ----

void TQRDKeyPath::AddItem(int32_t aPageNo, int32_t aEntryNo, int32_t aEntryCount) {
    // Items has a fixed size, so a path deeper than QRDMaxKeyPathItems raises 11660 before
    // anything is written. Items are added from the root down; Compare and
    // GetApproxRecNoInPercents depend on that order.
    if (ItemNo < 0 || ItemNo >= QRDMaxKeyPathItems)
        RaiseQRDError(11660, MsgAddKeyPathItem, {ItemNo, aPageNo, aEntryNo, aEntryCount});
    Items[static_cast<size_t>(ItemNo)] = {aPageNo, aEntryNo, aEntryCount};
    ++ItemNo;
    ++Count;
}

bool TQRDKeyPath::PageExists(int32_t aPageNo) const {
    for (int32_t i = 0; i < Count; ++i)
        if (Items[static_cast<size_t>(i)].PageNo == aPageNo) return true;
    return false;
}

// Orders two positions of the same tree without reading a page. The highest level with different
// entries decides: entry 2 against 3 in the root gives -1 whatever the leaves say. Up to that
// level both paths must go through the same pages and have the same depth, otherwise they do not
// describe one state of the tree and 20051 or 20052 is raised.
int32_t TQRDKeyPath::Compare(const TQRDKeyPath& aKeyPath) const {
    if (Count != aKeyPath.Count) RaiseQRDError(20051, MsgInvalidKeyPath);
    for (int32_t i = 0; i < Count; ++i) {
        const TQRDKeyPathItem& mine = Items[static_cast<size_t>(i)];
        const TQRDKeyPathItem& theirs = aKeyPath.Items[static_cast<size_t>(i)];
        if (mine.PageNo != theirs.PageNo) RaiseQRDError(20052, MsgInvalidKeyPath);
        if (mine.EntryNo != theirs.EntryNo) return mine.EntryNo < theirs.EntryNo ? -1 : 1;
    }
    return 0;
}

// Reads the path as a number whose digits are the entry numbers, from the leaf up, each level
// weighted by the entry counts below it. Entry 1 of 4 in the root and entry 5 of 10 in the leaf
// give b = 5 + 1 * 10 = 15 and a = 10 * 4 = 40, so 0.375. The result is a fraction of 1, not of
// 100, and an empty path gives 0. It is approximate because sibling nodes are taken to be equally
// full.
double TQRDKeyPath::GetApproxRecNoInPercents() const {
    int64_t a = 1;
    int64_t b = 0;
    for (int32_t i = Count - 1; i >= 0; --i) {
        const TQRDKeyPathItem& item = Items[static_cast<size_t>(i)];
        b += item.EntryNo * a;
        // A count of 0 is taken as 1, which keeps the divisor from becoming zero.
        a *= std::max(item.EntryCount, 1);
    }
    return static_cast<double>(b) / static_cast<double>(a);
}

void TQRDKeyPath::Assign(const TQRDKeyPath& Source) {
    Count = Source.Count;
    ItemNo = Source.ItemNo;
    // Only the items in use are copied; those past Count keep old content and must not be read.
    for (int32_t i = 0; i < Count; ++i) Items[static_cast<size_t>(i)] = Source.Items[static_cast<size_t>(i)];
}

// ---- Key path cache ----

std::unique_ptr<TQRDKeyPath> TQRDKeyPathCache::GetKeyPath(int32_t SessionID, const TQRDRecordID& RecordID,
                                                           bool Clear) {
    // The caller gets its own copy, which stays usable after the lock is released and is not
    // touched by later changes to the cache.
    auto result = std::make_unique<TQRDKeyPath>();
    std::lock_guard guard(FLock);
    for (TItem& item : FItems) {
        if (item.SessionID != SessionID) continue;
        // A path kept for another record is emptied, but the item keeps its old record ID until
        // SetKeyPath stores a new one.
        if (Clear || !(item.RecordID == RecordID)) item.KeyPath.Clear();
        result->Assign(item.KeyPath);
        return result;
    }
    // The session's item is made here, empty, and SetKeyPath only fills an existing one, so
    // GetKeyPath has to come first.
    FItems.push_back({SessionID, RecordID, TQRDKeyPath()});
    FSize.store(FItems.size(), std::memory_order_release);
    return result;
}

void TQRDKeyPathCache::SetKeyPath(int32_t SessionID, const TQRDRecordID& RecordID, const TQRDKeyPath& KeyPath) {
    std::lock_guard guard(FLock);
    for (TItem& item : FItems) {
        if (item.SessionID != SessionID) continue;
        item.RecordID = RecordID;
        item.KeyPath.Assign(KeyPath);
        return;
    }
    // The session has no item: GetKeyPath was not called for it, or Clear has dropped the item
    // since.
    RaiseQRDError(11630, MsgCannotFindKeyPath,
                  {SessionID, RecordID.PageNo, static_cast<int32_t>(RecordID.PageItemNo),
                   static_cast<int32_t>(FItems.size())});
}

void TQRDKeyPathCache::Clear(int32_t SessionID) {
    // Nothing to clear: as if the clear came before an item that joins meanwhile.
    if (FSize.load(std::memory_order_acquire) == 0) return;
    std::lock_guard guard(FLock);
    // Session -1 stands for all sessions.
    if (SessionID == -1)
        FItems.clear();
    else
        std::erase_if(FItems, [SessionID](const TItem& item) { return item.SessionID == SessionID; });
    // Stored under the lock after each change in the number of items, so that the early return
    // above can test for an empty cache without locking.
    FSize.store(FItems.size(), std::memory_order_release);
}

int32_t TQRDKeyPathCache::Count() const {
    std::lock_guard guard(FLock);
    return static_cast<int32_t>(FItems.size());
}

// ---- Insert place ----

void TQRDInsertPlace::Keep(int32_t SessionID, const TQRDBTreeStamp& Stamp, const uint8_t* Key, int32_t KeySize,
                           const TQRDKeyPath& Path) {
    // There is one place for all sessions, and a new one replaces it. Key and path are copied, so
    // the caller may reuse its buffers.
    std::lock_guard guard(FLock);
    FSessionID = SessionID;
    FStamp = Stamp;
    FKey.assign(Key, Key + KeySize);
    FPath.Assign(Path);
    FHeld = true;
}

bool TQRDInsertPlace::Take(int32_t SessionID, const TQRDBTreeStamp& Stamp, const uint8_t* Key, int32_t KeySize,
                           TQRDKeyPath& Path) {
    std::lock_guard guard(FLock);
    if (!FHeld) return false;
    // A place is good for one try: it is dropped before the comparison, so a mismatch uses it up
    // too.
    FHeld = false;
    // The keys must agree byte for byte, which is stricter than the index order. Texts that differ
    // only in case do not match even in a case-insensitive column, and the caller has to search
    // again.
    if (FSessionID != SessionID || !(FStamp == Stamp) || FKey.size() != static_cast<size_t>(KeySize) ||
        std::memcmp(FKey.data(), Key, FKey.size()) != 0)
        return false;
    Path.Assign(FPath);
    return true;
}

void TQRDInsertPlace::Forget() {
    std::lock_guard guard(FLock);
    FHeld = false;
}

bool TQRDInsertPlace::Held() const {
    std::lock_guard guard(FLock);
    return FHeld;
}

// ---- Rightmost leaf ----

void TQRDRightmostLeaf::Keep(int32_t SessionID, int32_t PageNo, int32_t EntryCount, const uint8_t* LastKey,
                             int32_t KeySize, const TQRDBTreeStamp& Stamp) {
    std::lock_guard guard(FLock);
    FSessionID = SessionID;
    FPageNo = PageNo;
    FEntryCount = EntryCount;
    FStamp = Stamp;
    FLastKey.assign(LastKey, LastKey + std::max(KeySize, 0));
    FHeld = true;
    // A check made against the leaf kept before says nothing about this one.
    FChecked = false;
}

int32_t TQRDRightmostLeaf::FindAbove(int32_t SessionID, const TQRDBTreeStamp& Stamp, const TQRDBTreeKeyRef& Keys,
                                     int32_t CompareCount, const uint8_t* Key, int32_t& EntryCount) const {
    // Only looks: unlike CheckAbove, it leaves a pending check as it is.
    std::lock_guard guard(FLock);
    return FindAboveLocked(SessionID, Stamp, Keys, CompareCount, Key, EntryCount);
}

int32_t TQRDRightmostLeaf::CheckAbove(int32_t SessionID, const TQRDBTreeStamp& Stamp,
                                      const TQRDBTreeStamp& CheckStamp, const TQRDBTreeKeyRef& Keys,
                                      int32_t CompareCount, const uint8_t* Key, int32_t& EntryCount) {
    std::lock_guard guard(FLock);
    // Cleared first, so that a check that fails cannot leave an earlier key's check to be taken.
    FChecked = false;
    const int32_t pageNo = FindAboveLocked(SessionID, Stamp, Keys, CompareCount, Key, EntryCount);
    if (pageNo == -1) return -1;
    // Two stamps are in play: Stamp has to equal the one the leaf was kept with, while CheckStamp
    // is only stored here, for TakeChecked to compare later.
    FCheckStamp = CheckStamp;
    FCheckedKey.assign(Key, Key + Keys.KeySize());
    FChecked = true;
    return pageNo;
}

int32_t TQRDRightmostLeaf::TakeChecked(int32_t SessionID, const TQRDBTreeStamp& CheckStamp, const uint8_t* Key,
                                       int32_t KeySize, int32_t& EntryCount) {
    std::lock_guard guard(FLock);
    if (!FChecked) return -1;
    // Like an insert place, a check can be taken once, whether or not it matches.
    FChecked = false;
    // The key is not compared with the leaf's last key again: the same bytes under the same stamp
    // passed that test in CheckAbove. EntryCount is set only on success.
    if (!FHeld || FSessionID != SessionID || !(FCheckStamp == CheckStamp) ||
        FCheckedKey.size() != static_cast<size_t>(KeySize) || std::memcmp(FCheckedKey.data(), Key, FCheckedKey.size()) != 0)
        return -1;
    EntryCount = FEntryCount;
    return FPageNo;
}

bool TQRDRightmostLeaf::CheckHeld() const {
    std::lock_guard guard(FLock);
    return FChecked;
}

// The caller must already hold FLock; this method does not take it.
int32_t TQRDRightmostLeaf::FindAboveLocked(int32_t SessionID, const TQRDBTreeStamp& Stamp,
                                           const TQRDBTreeKeyRef& Keys, int32_t CompareCount, const uint8_t* Key,
                                           int32_t& EntryCount) const {
    if (!FHeld || FSessionID != SessionID || !(FStamp == Stamp)) return -1;
    // CompareKeys reads both keys by the current layout, so a last key kept with another size
    // could be read past its end.
    if (static_cast<int32_t>(FLastKey.size()) != Keys.KeySize()) return -1;
    // Above means later in index order and strictly so. With a last key of 40 in an ascending
    // column, 41 passes and 40 does not, so an equal key is left to the usual search; in a
    // descending column 39 passes.
    if (Keys.CompareKeys(Key, FLastKey.data(), CompareCount) <= 0) return -1;
    EntryCount = FEntryCount;
    return FPageNo;
}

}  // namespace qrd
