/*
 * Tells whether a record repeats an earlier one by looking up a hash of its values and reading the
 * kept records with that hash back for an exact comparison. For each record the caller fills the
 * slots with AddFieldHash, then calls CalculateRecordHash and ContainsRecord, and passes the id of
 * a newly stored record to AppendRecord; the last two steps rely on the hash calculated before
 * them. The remaining functions pack record ids into integers and read kept records through the
 * dataset's own cursor, whose state they borrow and put back.
 */
#include "qrd/query/QRDRecordComparison.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "qrd/components/QRDDataSet.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDGroupValues.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/query/QRDQueryMessages.h"

namespace qrd {

namespace {

// The kept records' table has no cursor or lost a record (the error of a nil source).
constexpr int32_t ErrKeptRecordUnreadable = 11661;

std::function<uint32_t(uint32_t)>& RecordHashHook() {
    static std::function<uint32_t(uint32_t)> hook;
    return hook;
}

// The parts of a value's comparable form (see ValueKey), without copying its bytes.
struct TValueKeyView {
    bool Null = true;
    TQRDBaseFieldType Type = bftUnknown;
    std::string_view Bytes;
};

// The view points into the buffer of Value and is valid only while that stays unchanged. A BLOB
// without bytes is reported as NULL, whereas a text without bytes is a value of length zero.
TValueKeyView ValueKeyView(const TQRDVariant& Value) {
    TValueKeyView view;
    if (Value.IsNull()) return view;
    const auto* data = static_cast<const char*>(Value.PData());
    int32_t size = Value.DataSize();
    if (Value.IsBlob() && (data == nullptr || size <= 0)) return view;
    view.Null = false;
    view.Type = Value.DataType();
    if (!Value.IsBlob() && (Value.IsStringDataType() || Value.IsWideStringDataType()))
        size = TextBufferLength(Value.PData(), Value.IsWideStringDataType() ? aftWideString : aftString, size);
    if (data != nullptr && size > 0) view.Bytes = std::string_view(data, static_cast<size_t>(size));
    return view;
}

// Two NULLs are the same, and a NULL differs from any value. The types must agree too, so equal
// bytes held under two data types are not a duplicate.
bool SameValue(const TQRDVariant& A, const TQRDVariant& B) {
    const TValueKeyView a = ValueKeyView(A);
    const TValueKeyView b = ValueKeyView(B);
    if (a.Null || b.Null) return a.Null == b.Null;
    return a.Type == b.Type && a.Bytes == b.Bytes;
}

}  // namespace

// The first byte keeps NULL apart from empty values: NULL gives the single byte 0, an empty text
// gives byte 1 followed by its type byte.
std::string ValueKey(const TQRDVariant& Value) {
    const TValueKeyView view = ValueKeyView(Value);
    if (view.Null) return std::string(1, '\0');
    std::string key(1, '\1');
    key += static_cast<char>(view.Type);
    key.append(view.Bytes);
    return key;
}

void TQRDRecordComparison::SetRecordHashHook(std::function<uint32_t(uint32_t)> Hook) {
    RecordHashHook() = std::move(Hook);
}

// A negative NumFields gives empty slot vectors; cast to size_t unchecked it would ask for an
// enormous size.
TQRDRecordComparison::TQRDRecordComparison(int32_t NumFields, TKeptRecordReader Reader)
    : FNumFields(NumFields), FReader(std::move(Reader)),
      FFieldHashValues(static_cast<size_t>(NumFields > 0 ? NumFields : 0), 0),
      FFieldValues(static_cast<size_t>(NumFields > 0 ? NumFields : 0), nullptr),
      FKeptValues(static_cast<size_t>(NumFields > 0 ? NumFields : 0)),
      FKept(TQRDGroupValueRules::Memory()) {}

void TQRDRecordComparison::AddFieldHash(const TQRDVariant& FieldValue, int32_t FieldNo) {
    if (FieldNo < 0 || FieldNo >= FNumFields)
        RaiseQRDError(11661, query_msg::InvalidItemNumber, {FieldNo, FNumFields});
    FFieldHashValues[static_cast<size_t>(FieldNo)] = FieldValue.GetBinaryHash();
    FFieldValues[static_cast<size_t>(FieldNo)] = &FieldValue;
}

// Folds the slot hashes from left to right and passes each position to CombineHashValues. Without
// fields the hash starts as 0 and ContainsRecord has nothing to compare, so a second record with
// the same hash counts as a duplicate. The hook, when set, has the last word.
void TQRDRecordComparison::CalculateRecordHash() {
    uint32_t h = FNumFields > 0 ? FFieldHashValues[0] : 0;
    for (int32_t i = 1; i < FNumFields; ++i) h = CombineHashValues(h, FFieldHashValues[static_cast<size_t>(i)], i);
    if (RecordHashHook()) h = RecordHashHook()(h);
    FCurrentHashValue = h;
}

bool TQRDRecordComparison::ContainsRecord() {
    return FKept.Find(FCurrentHashValue, [this](uint64_t Id) {
        // The value slots are reused for each candidate, so they are emptied first and nothing of
        // the previous record can take part in the comparison.
        for (TQRDVariant& value : FKeptValues) value.Clear();
        FReader(Id, FKeptValues);
        for (size_t i = 0; i < FKeptValues.size(); ++i) {
            const TQRDVariant* current = FFieldValues[i];
            // A slot that AddFieldHash never filled makes the record match nothing.
            if (current == nullptr || !SameValue(*current, FKeptValues[i])) return false;
        }
        return true;
    });
}

void TQRDRecordComparison::AppendRecord(uint64_t Id) { FKept.Add(FCurrentHashValue, Id); }

uint64_t CurrentKeptRecordID(TQRDDataSet& Dataset) {
    const TQRDRecordID id = Dataset.GetCurrentRecordID();
    // The page number takes the bits above the low 16 and the item number the low 16: page 3, item
    // 5 gives 3 * 65536 + 5 = 196613. The step through uint32_t keeps a negative page number from
    // spreading its sign over the upper half. ReadKeptRecordInto splits the id the same way.
    return (static_cast<uint64_t>(static_cast<uint32_t>(id.PageNo)) << 16) | id.PageItemNo;
}

namespace {

// Reads kept record Id of Dataset through Buffer (a record buffer of its cursor); the
// cursor's record buffer and position are left as they were.
// The cursor reads a BLOB value with its terminator counted in the size, where the
// values compared with it (read through a dataset) count only the stored bytes: the
// kept value is given the same form, or equal texts and BLOBs would never match.
void DropBLOBTerminator(TQRDVariant& Value) {
    if (Value.IsNull() || !Value.IsBlob() || Value.PData() == nullptr) return;
    const TQRDBaseFieldType type = Value.DataType();
    // A wide CLOB ends in a two-byte character, the other BLOB types in one byte: a BLOB of 5
    // stored bytes arrives with size 6 and is cut back to 5.
    const int32_t terminator = type == bftWideClob ? 2 : 1;
    const int32_t size = Value.DataSize() - terminator;
    if (size <= 0) return;
    // Two spare zero bytes terminate the copy for either character width. The bytes are copied
    // before Clear, which drops the value they come from.
    auto* buffer = static_cast<uint8_t*>(MemoryManager().GetMem(size + 2));
    std::memcpy(buffer, Value.PData(), static_cast<size_t>(size));
    buffer[size] = 0;
    buffer[size + 1] = 0;
    Value.Clear(type);
    Value.InternalSetBuffer(buffer, size);
}

void ReadKeptRecordInto(TQRDDataSet& Dataset, uint64_t Id, std::vector<TQRDVariant>& Values, uint8_t* Buffer) {
    TQRDCursor* cursor = Dataset.Handle();
    if (cursor == nullptr) RaiseQRDError(ErrKeptRecordUnreadable, query_msg::NilPointer);
    uint8_t* const shown = cursor->CurrentRecordBuffer();
    uint8_t saved[SavedPositionSize];
    cursor->SavePositionIn(saved);
    // Puts the caller's buffer and position back on every way out, including the errors raised
    // below. A failure to restore is swallowed, because an exception leaving a destructor would
    // end the program.
    struct Restore {
        TQRDCursor* Cursor;
        uint8_t* Shown;
        uint8_t* Saved;
        ~Restore() {
            Cursor->SetCurrentRecordBuffer(Shown);
            try {
                Cursor->RestorePosition(Saved);
            } catch (...) {
            }
        }
    } restore{cursor, shown, saved};
    cursor->SetCurrentRecordBuffer(Buffer);
    cursor->CurrentRecordID = TQRDRecordID{static_cast<int32_t>(static_cast<uint32_t>(Id >> 16)),
                                           static_cast<uint16_t>(Id & 0xFFFF)};
    cursor->FirstPosition = false;
    cursor->LastPosition = false;
    // A kept record that cannot be read is a fault of the table that keeps it, never a
    // record that is not there.
    if (cursor->GetRecordBuffer(grmCurrent) != grrOK) RaiseQRDError(ErrKeptRecordUnreadable, query_msg::NilPointer);
    for (size_t i = 0; i < Values.size(); ++i) {
        cursor->GetFieldValue(Values[i], static_cast<int32_t>(i), false, true);
        DropBLOBTerminator(Values[i]);
    }
}

}  // namespace

// Allocates and frees a record buffer on each call; a loop over many records should hold a
// TQRDKeptRecordReader instead.
void ReadKeptRecord(TQRDDataSet& Dataset, uint64_t Id, std::vector<TQRDVariant>& Values) {
    TQRDKeptRecordReader reader;
    reader.Read(Dataset, Id, Values);
}

TQRDKeptRecordReader::~TQRDKeptRecordReader() {
    if (FBuffer != nullptr) MemoryManager().FreeAndNilMem(FBuffer);
}

void TQRDKeptRecordReader::Read(TQRDDataSet& Dataset, uint64_t Id, std::vector<TQRDVariant>& Values) {
    TQRDCursor* cursor = Dataset.Handle();
    if (cursor == nullptr) RaiseQRDError(ErrKeptRecordUnreadable, query_msg::NilPointer);
    // The buffer is kept from one read to the next, even across datasets, as long as the record
    // buffer size stays the same.
    if (FBuffer == nullptr || FSize != cursor->RecordBufferSize()) {
        if (FBuffer != nullptr) MemoryManager().FreeAndNilMem(FBuffer);
        FBuffer = cursor->AllocateRecordBuffer();
        FSize = cursor->RecordBufferSize();
    }
    ReadKeptRecordInto(Dataset, Id, Values, FBuffer);
}

}  // namespace qrd
