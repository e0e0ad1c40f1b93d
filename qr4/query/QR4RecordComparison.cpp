#include "qr4/query/QR4RecordComparison.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/CRC32.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4GroupValues.h"

namespace qr4 {

namespace {

std::mutex HookLock;
std::function<uint32_t(uint32_t)> RecordHashHook;
// Whether a hook is set: read per record without the lock.
std::atomic<bool> RecordHashHooked{false};

// A single value's comparison form of up to 7 bytes stands for its record itself: it is
// kept in place of the record id (ids stay below 2^48), with its length, so that two
// such records are equal exactly when the kept numbers are, with no record read back.
constexpr uint64_t InlineMark = uint64_t{1} << 62;
constexpr size_t InlineBytes = 7;

uint64_t InlineForm(const std::string& Key) {
    uint64_t form = InlineMark | (static_cast<uint64_t>(Key.size()) << 56);
    for (size_t i = 0; i < Key.size(); ++i) form |= static_cast<uint64_t>(static_cast<uint8_t>(Key[i])) << (8 * i);
    return form;
}

// The comparison form of a value: a NULL marker, or a presence marker followed by the
// value's bytes as the column type holds them.
std::string ValueKey(const TQR4Variant& Value, TQR4BaseFieldType Type) {
    if (Value.IsNull()) return std::string(1, '\0');
    const TQR4Variant* source = &Value;
    TQR4Variant converted(bftUnknown);
    if (Type != bftUnknown && Type != Value.DataType()) {
        converted.Assign(Value, true);
        converted.Cast(Type);
        source = &converted;
        if (converted.IsNull()) return std::string(1, '\0');
    }
    // An empty BLOB is NULL, as a table gives it back.
    if (source->IsBlobDataType() && (source->pData() == nullptr || source->DataSize() <= 0))
        return std::string(1, '\0');
    std::string key(1, '\1');
    // Wide texts first: they are texts too, and their 8-bit form would merge every
    // character outside the code page into one.
    if (source->IsWideStringDataType() && !source->IsBlobDataType()) {
        const std::u16string text = source->AsWideString();
        key.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
    } else if (source->IsStringDataType() && !source->IsBlobDataType()) {
        key += source->AsString();
    } else if (source->pData() != nullptr && source->DataSize() > 0) {
        key.append(static_cast<const char*>(source->pData()), static_cast<size_t>(source->DataSize()));
    }
    return key;
}

}  // namespace

void TQR4RecordComparison::SetRecordHashHook(std::function<uint32_t(uint32_t)> Hook) {
    std::lock_guard<std::mutex> lock(HookLock);
    RecordHashHook = std::move(Hook);
    RecordHashHooked.store(static_cast<bool>(RecordHashHook), std::memory_order_release);
}

TQR4RecordComparison::TQR4RecordComparison(int32_t NumFields, TKeptRecordReader Reader)
    : FNumFields(NumFields), FReader(std::move(Reader)),
      FFieldHashValues(static_cast<size_t>(NumFields > 0 ? NumFields : 0), 0),
      FFieldKeys(static_cast<size_t>(NumFields > 0 ? NumFields : 0)),
      FFieldTypes(static_cast<size_t>(NumFields > 0 ? NumFields : 0), bftUnknown),
      FKept(TQR4GroupValueRules::Memory()) {
    for (int32_t i = 0; i < NumFields; ++i) FKeptValues.push_back(std::make_unique<TQR4Variant>(bftUnknown));
}

void TQR4RecordComparison::AddFieldHash(const TQR4Variant& FieldValue, int32_t FieldNo, TQR4BaseFieldType Type) {
    if (FieldNo < 0 || FieldNo >= FNumFields)
        RaiseQR4ErrorText(11661, "Invalid item number - ItemNo = %d, ItemCount = %d", {FieldNo, FNumFields});
    std::string key = ValueKey(FieldValue, Type);
    // The hash follows the comparison form, so that values equal in the column's type
    // hash alike whatever type they were read in.
    FFieldHashValues[static_cast<size_t>(FieldNo)] = common::UpdateCRC32(0xFFFFFFFFu, key.data(), static_cast<int64_t>(key.size()));
    FFieldKeys[static_cast<size_t>(FieldNo)] = std::move(key);
    FFieldTypes[static_cast<size_t>(FieldNo)] = Type;
}

void TQR4RecordComparison::CalculateRecordHash() {
    if (FNumFields <= 0) return;
    std::vector<uint8_t>& bytes = FHashBytes;
    bytes.resize(static_cast<size_t>(FNumFields) * 4);
    for (size_t i = 0; i < FFieldHashValues.size(); ++i) {
        const uint32_t h = FFieldHashValues[i];
        bytes[i * 4] = static_cast<uint8_t>(h);
        bytes[i * 4 + 1] = static_cast<uint8_t>(h >> 8);
        bytes[i * 4 + 2] = static_cast<uint8_t>(h >> 16);
        bytes[i * 4 + 3] = static_cast<uint8_t>(h >> 24);
    }
    FCurrentHashValue = common::UpdateCRC32(0xF37ADE3Bu, bytes.data(), static_cast<int64_t>(bytes.size()));
    FCurrentInline = FNumFields == 1 && FFieldKeys[0].size() <= InlineBytes ? InlineForm(FFieldKeys[0]) : 0;
    if (!RecordHashHooked.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(HookLock);
    if (RecordHashHook) FCurrentHashValue = RecordHashHook(FCurrentHashValue);
}

bool TQR4RecordComparison::ContainsRecord() {
    return FKept.Find(FCurrentHashValue, [this](uint64_t Id) {
        // An inline record equals only the same inline form.
        if (FCurrentInline != 0 || (Id & InlineMark) != 0) return Id == FCurrentInline;
        for (auto& value : FKeptValues) value->SetNull();
        FReader(Id, FKeptValues);
        for (size_t i = 0; i < FKeptValues.size(); ++i)
            if (ValueKey(*FKeptValues[i], FFieldTypes[i]) != FFieldKeys[i]) return false;
        return true;
    });
}

void TQR4RecordComparison::AppendRecord(uint64_t Id) {
    FKept.Add(FCurrentHashValue, FCurrentInline != 0 ? FCurrentInline : Id);
}

uint64_t CurrentKeptRecordID(TQR4DataSet& Dataset) {
    const TQR4RecordID id = Dataset.GetCurrentRecordID();
    return (static_cast<uint64_t>(static_cast<uint32_t>(id.PageNo)) << 16) | id.PageItemNo;
}

void ReadKeptRecord(TQR4DataSet& Dataset, uint64_t Id, const std::vector<int32_t>& Fields, TQR4KeptValues& Values) {
    // The kept records' table has no cursor or lost a record (the error of a nil source).
    constexpr int32_t ErrKeptRecordUnreadable = 11661;
    TQR4Cursor* cursor = Dataset.Handle();
    if (cursor == nullptr) RaiseQR4ErrorText(ErrKeptRecordUnreadable, "Nil pointer", {});
    uint8_t* const shown = cursor->FCurrentRecordBuffer;
    uint8_t* saved = cursor->SavePosition();
    uint8_t* buffer = nullptr;
    struct Restore {
        TQR4Cursor* Cursor;
        uint8_t* Shown;
        uint8_t*& Buffer;
        uint8_t*& Saved;
        ~Restore() {
            Cursor->FCurrentRecordBuffer = Shown;
            try {
                Cursor->RestorePosition(Saved);
                Cursor->FreePosition(Saved);
                if (Buffer != nullptr) Cursor->FreeRecordBuffer(Buffer);
            } catch (...) {
            }
        }
    } restore{cursor, shown, buffer, saved};
    buffer = cursor->AllocateRecordBuffer();
    cursor->FCurrentRecordBuffer = buffer;
    cursor->CurrentRecordID.PageNo = static_cast<int32_t>(static_cast<uint32_t>(Id >> 16));
    cursor->CurrentRecordID.PageItemNo = static_cast<uint16_t>(Id & 0xFFFF);
    cursor->FirstPosition = false;
    cursor->LastPosition = false;
    // A kept record that cannot be read is a fault of the table that keeps it, never a
    // record that is not there.
    if (cursor->GetRecordBuffer(grmCurrent) != grrOK) RaiseQR4ErrorText(ErrKeptRecordUnreadable, "Nil pointer", {});
    for (size_t i = 0; i < Fields.size() && i < Values.size(); ++i)
        cursor->GetFieldValue(*Values[i], Fields[i], false, true);
}

}  // namespace qr4
