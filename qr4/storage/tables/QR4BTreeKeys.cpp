/*
 * Builds the byte keys a B-tree index stores, orders them, and records where in the tree a key or
 * record was found. A key layout is a row of parts, each a null byte followed by a field's value;
 * keys are filled from a record buffer and compared part by part over the same offsets. A key path
 * holds one page and entry per level from the root down, and the path cache keeps one such path
 * per session under the index's section. A session has to ask the cache for its path before it can
 * store one, because only that request creates its item.
 */
#include "qr4/storage/tables/QR4BTreeKeys.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/text/Collation.h"
#include "qr4/core/base/QR4Managers.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/foundation/QR4Variant.h"
#include "qr4/storage/tables/QR4DiskRowPlan.h"

namespace qr4 {

namespace {

constexpr int32_t MsgCannotFindIndexField = 64300;  // "Cannot find index field '%s'"
constexpr int32_t MsgInvalidKeyPath = 64302;        // "Invalid index key path"
constexpr int32_t MsgPointerIsNil = 64326;          // "Pointer is nil"
constexpr int32_t MsgCannotFindKeyPath = 64341;     // "Index error - cannot find the key path: ..."
constexpr int32_t MsgAddKeyPathItem = 64349;        // "Error in index system: adding item to key path ..."

template <class T>
int32_t Order(T a, T b) {
    // Two less-than tests instead of a subtraction, which could overflow: for the smallest int32
    // and 1 the difference does not fit, while this still gives -1.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// NaN after every number and equal to NaN, so the order stays total.
template <class T>
int32_t OrderFloat(T a, T b) {
    const bool nanA = std::isnan(a);
    const bool nanB = std::isnan(b);
    // Without this test both less-than comparisons in Order are false for a NaN, so it would equal
    // every number. Here NaN against 5.0 gives 1, 5.0 against NaN gives -1, and two NaNs give 0.
    if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? 1 : -1);
    return Order(a, b);
}

// A value of T at p as the record buffer holds it.
template <class T>
T ReadValue(const uint8_t* p) {
    // Copied rather than read through a cast pointer, because a value in a key starts one byte
    // after its part's null byte and so is often unaligned for T.
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The order of two texts of a text part when both are printable ASCII (false, nothing
// decided, otherwise: the general comparison answers then, or raises its error).
bool AsciiTextOrder(const TQR4KeyPart& Part, const uint8_t* a, const uint8_t* b, int32_t& Result) {
    int sign = 0;
    try {
        if (!platform::CompareAsciiTextInPlace(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b),
                                               static_cast<size_t>(Part.Size - 1), Part.CaseInsensitive, sign))
            return false;
    } catch (const platform::CollationError&) {
        return false;
    }
    // Result is written only on the way to true; after false the caller must compute it by other
    // means.
    Result = sign;
    return true;
}

// The value bytes of a key part: the sizes of the number and date parts by fixed moves,
// any other by the library's copy.
void CopyPartValue(uint8_t* To, const uint8_t* From, size_t Size) {
    switch (Size) {
        case 4: std::memcpy(To, From, 4); break;
        case 8: std::memcpy(To, From, 8); break;
        default: std::memcpy(To, From, Size);
    }
}

}  // namespace

// ---- Key layout ----

void TQR4BTreeKeyRef::Assign(const TQR4IndexDef& IndexDef, TQR4TableData* aTableData) {
    TQR4BaseFieldManager* fields = aTableData != nullptr ? aTableData->FieldManager() : nullptr;
    if (fields == nullptr) RaiseQR4Error(20044, MsgPointerIsNil);
    const TQR4FieldDefs& defs = fields->FieldDefs();
    // The layout is built in a local vector and moved into place at the end, so a column without a
    // field raises its error while the old parts and key size are still whole.
    std::vector<TQR4KeyPart> parts(static_cast<size_t>(IndexDef.ColumnCount()));
    int32_t offset = 0;
    for (int32_t i = 0; i < IndexDef.ColumnCount(); ++i) {
        const TQR4IndexColumn& column = IndexDef.GetColumn(i);
        const int32_t fieldNo = defs.GetDefNumberByName(column.FieldName);
        if (fieldNo < 0) RaiseQR4Error(20043, MsgCannotFindIndexField, {column.FieldName});
        const TQR4FieldDef* def = defs.GetItem(fieldNo);
        TQR4KeyPart& part = parts[static_cast<size_t>(i)];
        part.OffsetInKeyBuffer = offset;
        part.OffsetInRecordBuffer = def->MemoryOffset;
        part.FieldNo = fieldNo;
        // The extra byte is the null flag. A 4-byte integer followed by a 21-byte text gives sizes
        // 5 and 22, offsets 0 and 5, and a key of 27 bytes.
        part.Size = def->MemoryDataSize + 1;
        part.DataType = def->BaseFieldType;
        part.Descending = column.Descending;
        part.CaseInsensitive = column.CaseInsensitive;
        offset += part.Size;
    }
    Parts = std::move(parts);
    FKeySize = offset;
    // Set after the move, since PartCount reads Parts: comparisons without a count of their own
    // then cover the whole key.
    FCompareFieldCount = PartCount();
}

void TQR4BTreeKeyRef::AddPart(TQR4BaseFieldType DataType, int32_t MemoryDataSize, bool Descending,
                              bool CaseInsensitive, int32_t OffsetInRecordBuffer, int32_t FieldNo) {
    TQR4KeyPart part;
    // The key size so far is the new part's offset, so it has to be read before the part's own
    // size is added below.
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

uint8_t* TQR4BTreeKeyRef::AllocKeyBuffer() const {
    // A layout without parts still asks for one byte, so the request is never for zero bytes.
    return static_cast<uint8_t*>(MemoryManager->AllocMem(std::max(FKeySize, 1)));
}

void TQR4BTreeKeyRef::FreeAndNilKeyBuffer(uint8_t*& Buffer) const {
    if (Buffer != nullptr) MemoryManager->FreeAndNilMem(Buffer);
}

// KeyBuffer must have room for KeySize bytes. Each part is written in full, flag and value, so a
// buffer can be filled again for another record without being cleared first.
void TQR4BTreeKeyRef::MakeKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const {
    for (const TQR4KeyPart& part : Parts) {
        uint8_t* at = KeyBuffer + part.OffsetInKeyBuffer;
        // The field's bit of the null bitmap, read in place as GetBufferBit reads it.
        const bool isNull = ((RecordBuffer[part.FieldNo / 8] >> (part.FieldNo % 8)) & 1) != 0;
        at[0] = isNull ? 1 : 0;
        const size_t size = static_cast<size_t>(part.Size - 1);
        if (isNull) {
            // The record's bytes under a NULL field are not carried over. Keys are also matched
            // byte by byte, as TQR4InsertPlace::Take does, and leftovers would make two keys with
            // the same NULL differ there.
            std::memset(at + 1, 0, size);
            continue;
        }
        CopyPartValue(at + 1, RecordBuffer + part.OffsetInRecordBuffer, size);
        // A text part holds nothing after its terminator: the key is stored in the tree.
        const TQR4BaseFieldType type = part.DataType;
        if (type == bftChar || type == bftVarchar || type == bftWideChar || type == bftWideVarchar)
            rowplan::ZeroPastTerminator(at + 1, part.Size - 1, type == bftWideChar || type == bftWideVarchar);
    }
}

// The first part that differs decides, and later parts are not read. A count below PartCount
// compares a key prefix, so keys that differ only in later parts come out equal; a count of zero
// or less makes any two keys equal.
int32_t TQR4BTreeKeyRef::CompareKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                                     int32_t CompareCount) const {
    const int32_t n = std::clamp(CompareCount, 0, PartCount());
    for (int32_t i = 0; i < n; ++i) {
        const TQR4KeyPart& part = Parts[static_cast<size_t>(i)];
        const uint8_t* a = KeyBuffer1 + part.OffsetInKeyBuffer;
        const uint8_t* b = KeyBuffer2 + part.OffsetInKeyBuffer;
        int32_t result;
        // The null bytes are settled before any value is looked at: two NULLs are equal and a NULL
        // comes before a value. The reversal below applies to this result too, so in a descending
        // part NULLs come last.
        if (a[0] != 0 || b[0] != 0)
            result = (a[0] != 0 && b[0] != 0) ? 0 : (a[0] != 0 ? -1 : 1);
        else if (part.DataType == bftSignedInt32)  // the commonest part, without the call
            result = Order(ReadValue<int32_t>(a + 1), ReadValue<int32_t>(b + 1));
        else if (!((part.DataType == bftVarchar || part.DataType == bftChar) &&
                   AsciiTextOrder(part, a + 1, b + 1, result)))  // text of printable ASCII, directly
            result = ComparePart(part, a + 1, b + 1);
        if (result != 0) return part.Descending ? -result : result;
    }
    return 0;
}

// Takes pointers to the values, past the null bytes, and expects both to be non-NULL. It gives the
// ascending order; CompareKeys reverses it for a descending part.
int32_t TQR4BTreeKeyRef::ComparePart(const TQR4KeyPart& Part, const uint8_t* a, const uint8_t* b) {
    // Numbers are read in place; text goes through the collator.
    switch (Part.DataType) {
        // The cast matters: byte 0xFF is -1 here and sorts before 0, while as an unsigned value it
        // is 255 and sorts after it.
        case bftSignedInt8: return Order(static_cast<int8_t>(a[0]), static_cast<int8_t>(b[0]));
        case bftUnsignedInt8: return Order(a[0], b[0]);
        case bftSignedInt16: return Order(ReadValue<int16_t>(a), ReadValue<int16_t>(b));
        case bftUnsignedInt16: return Order(ReadValue<uint16_t>(a), ReadValue<uint16_t>(b));
        case bftSignedInt32:
        case bftDate:
        case bftTime: return Order(ReadValue<int32_t>(a), ReadValue<int32_t>(b));
        case bftUnsignedInt32: return Order(ReadValue<uint32_t>(a), ReadValue<uint32_t>(b));
        case bftSignedInt64: return Order(ReadValue<int64_t>(a), ReadValue<int64_t>(b));
        case bftDateTime: {
            // The first four bytes outrank the next four, which are compared only when the first
            // are equal.
            const int32_t date = Order(ReadValue<int32_t>(a), ReadValue<int32_t>(b));
            return date != 0 ? date : Order(ReadValue<int32_t>(a + 4), ReadValue<int32_t>(b + 4));
        }
        // Any nonzero value counts as true, so 1 and 0xFFFF are equal and zero sorts before both.
        case bftLogical: return Order(ReadValue<uint16_t>(a) != 0, ReadValue<uint16_t>(b) != 0);
        case bftSingle: return OrderFloat(ReadValue<float>(a), ReadValue<float>(b));
        case bftDouble:
        case bftCurrency: return OrderFloat(ReadValue<double>(a), ReadValue<double>(b));
        case bftExtended: return OrderFloat(ReadExtended(a), ReadExtended(b));
        default: break;
    }
    // Text is read up to its zero and never past its part; printable ASCII is ordered
    // from the collator's ranks here, anything else goes through the collator.
    const int32_t bytes = Part.Size - 1;
    if (Part.DataType == bftChar || Part.DataType == bftVarchar) {
        int sign = 0;
        try {
            if (platform::CompareAsciiTextInPlace(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b),
                                                  static_cast<size_t>(bytes), Part.CaseInsensitive, sign))
                return sign;
        } catch (const platform::CollationError&) {
            // The general comparison below raises the engine's error for it.
        }
    }
    return CompareBuffersSign(a, b, Part.DataType, Part.DataType, false, false, -1, Part.CaseInsensitive, bytes,
                              bytes);
}

bool TQR4BTreeKeyRef::CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2, int32_t Size) {
    // Tells only whether the bytes are equal; unlike CompareKeys it gives no order.
    return std::memcmp(Reference1, Reference2, static_cast<size_t>(Size)) == 0;
}

// ---- Key path ----

void TQR4KeyPath::AddItem(int32_t aPageNo, int32_t aEntryNo, int32_t aEntryCount) {
    // ItemNo is tested rather than Count because it is the index written to, and IncLevel and
    // DecLevel move it on its own, even below zero. The last level that can be stored is 31.
    if (ItemNo < 0 || ItemNo >= QR4MaxKeyPathItems)
        RaiseQR4Error(11660, MsgAddKeyPathItem, {ItemNo, aPageNo, aEntryNo, aEntryCount});
    Items[static_cast<size_t>(ItemNo)] = {aPageNo, aEntryNo, aEntryCount};
    ++ItemNo;
    ++Count;
}

bool TQR4KeyPath::PageExists(int32_t aPageNo) const {
    for (int32_t i = 0; i < Count; ++i)
        if (Items[static_cast<size_t>(i)].PageNo == aPageNo) return true;
    return false;
}

int32_t TQR4KeyPath::Compare(const TQR4KeyPath& aKeyPath) const {
    // Paths of different depths cannot come from the same state of one tree, where all leaves lie
    // at the same level, so there is no order to give.
    if (Count != aKeyPath.Count) RaiseQR4Error(20051, MsgInvalidKeyPath);
    for (int32_t i = 0; i < Count; ++i) {
        const TQR4KeyPathItem& mine = Items[static_cast<size_t>(i)];
        const TQR4KeyPathItem& theirs = aKeyPath.Items[static_cast<size_t>(i)];
        // Pages have to match only down to the first differing entry. Paths (page 7, entry 2),
        // (page 9, entry 4) and (page 7, entry 3), (page 12, entry 0) give -1 at the first level,
        // and pages 9 and 12 are never compared.
        if (mine.PageNo != theirs.PageNo) RaiseQR4Error(20052, MsgInvalidKeyPath);
        if (mine.EntryNo != theirs.EntryNo) return mine.EntryNo < theirs.EntryNo ? -1 : 1;
    }
    return 0;
}

// Works as a fraction n/d from the leaf up, taking each child of a node as an equal share. With
// root entry 1 of 4 and leaf entry 2 of 5, the leaf gives 2/5, then the root adds 1 * 5 and
// multiplies d by 4: 7/20, or 0.35.
double TQR4KeyPath::GetApproxRecNoInPercents() const {
    // Exact in 64-bit integers; a product that would pass Int64 (only on a damaged
    // file) goes on in double precision.
    int64_t n = 0;
    int64_t d = 1;
    double nd = 0;
    double dd = 1;
    bool exact = true;
    for (int32_t i = Count - 1; i >= 0; --i) {
        const TQR4KeyPathItem& item = Items[static_cast<size_t>(i)];
        if (exact) {
            int64_t term = 0;
            int64_t sum = 0;
            int64_t product = 0;
            // The results go to temporaries, so when one step overflows n and d still hold the
            // levels below, and the same item is then redone in double precision from them.
            if (!__builtin_mul_overflow(static_cast<int64_t>(item.EntryNo), d, &term) &&
                !__builtin_add_overflow(n, term, &sum) &&
                !__builtin_mul_overflow(d, static_cast<int64_t>(item.EntryCount), &product)) {
                n = sum;
                d = product;
                continue;
            }
            exact = false;
            nd = static_cast<double>(n);
            dd = static_cast<double>(d);
        }
        nd += static_cast<double>(item.EntryNo) * dd;
        dd *= static_cast<double>(item.EntryCount);
    }
    // The denominator is zero when a level has an entry count of 0; an empty path keeps n = 0 and
    // d = 1. Both give 0.
    if (exact) return d == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(d);
    return dd == 0 ? 0.0 : nd / dd;
}

void TQR4KeyPath::Assign(const TQR4KeyPath& Source) {
    Count = Source.Count;
    ItemNo = Source.ItemNo;
    // Only the first Count items are copied; those beyond keep what the target held before, so
    // readers must stop at Count.
    for (int32_t i = 0; i < Count; ++i) Items[static_cast<size_t>(i)] = Source.Items[static_cast<size_t>(i)];
}

// ---- Key path cache ----

std::unique_ptr<TQR4KeyPath> TQR4KeyPathCache::GetKeyPath(int32_t SessionID, const TQR4RecordID& RecordID,
                                                           bool Clear) {
    auto result = std::make_unique<TQR4KeyPath>();
    TQR4SectionGuard guard(FThreadSync);
    for (TItem& item : FItems) {
        if (item.SessionID != SessionID) continue;
        // The item keeps its old RecordID here; SetKeyPath or SetLeafEntry replaces it once the
        // new position is known. With Read off, ReadPath and ReadLeaf refuse the item until then.
        if (Clear || !(item.RecordID == RecordID)) {
            item.KeyPath.Clear();
            item.Read = false;
        }
        result->Assign(item.KeyPath);
        return result;
    }
    // Reached only when no item matched, within the same hold of the section, which is what keeps
    // a session to a single item.
    FItems.push_back({SessionID, RecordID, TQR4KeyPath(), false});
    return result;
}

void TQR4KeyPathCache::SetKeyPath(int32_t SessionID, const TQR4RecordID& RecordID, const TQR4KeyPath& KeyPath,
                                  bool Read) {
    TQR4SectionGuard guard(FThreadSync);
    for (TItem& item : FItems) {
        if (item.SessionID != SessionID) continue;
        item.RecordID = RecordID;
        item.KeyPath.Assign(KeyPath);
        item.Read = Read;
        return;
    }
    // Also the outcome when Clear removed the session's item after its GetKeyPath: the item is not
    // recreated here.
    RaiseQR4Error(11630, MsgCannotFindKeyPath,
                  {SessionID, RecordID.PageNo, static_cast<int32_t>(RecordID.PageItemNo),
                   static_cast<int32_t>(FItems.size())});
}

bool TQR4KeyPathCache::ReadPath(int32_t SessionID, const TQR4RecordID& RecordID, TQR4KeyPath& KeyPath) const {
    TQR4SectionGuard guard(FThreadSync);
    for (const TItem& item : FItems) {
        if (item.SessionID != SessionID) continue;
        // KeyPath is left untouched on a refusal. With one item per session the search can end
        // here instead of going on.
        if (!item.Read || item.KeyPath.Count == 0 || !(item.RecordID == RecordID)) return false;
        KeyPath.Assign(item.KeyPath);
        return true;
    }
    return false;
}

void TQR4KeyPathCache::RaiseNoItem(int32_t SessionID, const TQR4RecordID& RecordID) const {
    // Reads the item count without entering the section, so the caller must already be inside it,
    // as SetLeafEntry is.
    RaiseQR4Error(11630, MsgCannotFindKeyPath,
                  {SessionID, RecordID.PageNo, static_cast<int32_t>(RecordID.PageItemNo),
                   static_cast<int32_t>(FItems.size())});
}

void TQR4KeyPathCache::Clear(int32_t SessionID) {
    TQR4SectionGuard guard(FThreadSync);
    // Session number -1 stands for all sessions and so cannot serve as the number of a real one.
    if (SessionID == -1) {
        FItems.clear();
        return;
    }
    std::erase_if(FItems, [SessionID](const TItem& item) { return item.SessionID == SessionID; });
}

int32_t TQR4KeyPathCache::Count() const {
    TQR4SectionGuard guard(FThreadSync);
    return static_cast<int32_t>(FItems.size());
}

}  // namespace qr4
