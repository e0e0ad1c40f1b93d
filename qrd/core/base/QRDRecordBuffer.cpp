#include "qrd/core/base/QRDRecordBuffer.h"

#include <algorithm>
#include <cstring>

#include "common/FixedValueCopy.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidFieldNumber = 64976;  // "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int32_t MsgFieldDataCopy = 64981;       // "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d"

const TQRDFieldDef& CheckedField(int32_t FieldNo, const TQRDFieldDefs& FieldDefs, int32_t Code) {
    const int32_t count = FieldDefs.Count();
    if (FieldNo < 0 || FieldNo >= count) RaiseQRDError(Code, MsgInvalidFieldNumber, {FieldNo, count});
    return *FieldDefs.FieldDef(FieldNo);
}

using record_buffer_detail::RaiseFieldDataCopy;

// Raises Code unless Size bytes at the field's offset, and its NULL bit, lie
// inside the record buffer.
inline void CheckCopy(int32_t FieldNo, const TQRDFieldDef& Def, int32_t Size, int32_t RecordBufferSize, int32_t Code) {
    const int64_t end = static_cast<int64_t>(Def.MemoryOffset) + Size;
    if (Def.MemoryOffset < 0 || Size < 0 || end > RecordBufferSize || FieldNo / 8 >= RecordBufferSize)
        RaiseFieldDataCopy(Code, FieldNo, Def.MemoryOffset, Size);
}

// How a field's value lies in a record buffer, by its type: one look at the type per read or write.
enum class TValueForm : uint8_t { Blob, AnsiText, WideText, Fixed };

TValueForm ValueFormOf(TQRDAdvancedFieldType Type) {
    switch (Type) {
        case aftBlob: case aftGraphic: case aftMemo: case aftFormattedMemo: case aftWideMemo:
            return TValueForm::Blob;
        case aftChar: case aftString:
            return TValueForm::AnsiText;
        case aftWideChar: case aftWideString:
            return TValueForm::WideText;
        default:
            return TValueForm::Fixed;
    }
}

}  // namespace

bool GetRecordBufferFieldData(int32_t FieldNo, const TQRDFieldDefs& FieldDefs, void* Buffer,
                              const uint8_t* RecordBuffer, int32_t RecordBufferSize) {
    return GetRecordBufferFieldDataOf(FieldNo, CheckedField(FieldNo, FieldDefs, 10000), Buffer, RecordBuffer,
                                      RecordBufferSize);
}

namespace {

// The text of a field that is not NULL, with its terminator, copied into Buffer. Apart
// from the fixed fields' read, so that theirs stays a leaf with a light frame.
[[gnu::noinline]] void CopyTextFieldData(int32_t FieldNo, const TQRDFieldDef& def, bool Wide, void* Buffer,
                                         const uint8_t* RecordBuffer, int32_t RecordBufferSize) {
    const int32_t code = Wide ? 70733 : 10733;
    // The scan itself stays inside the field and the record buffer.
    const int32_t room = std::max(0, std::min(def.MemoryDataSize, RecordBufferSize - def.MemoryOffset));
    CheckCopy(FieldNo, def, std::min(def.MemoryDataSize, room), RecordBufferSize, code);
    const uint8_t* text = RecordBuffer + def.MemoryOffset;
    int32_t length = 0;
    bool inside = false;  // the copy ends inside the room checked above
    if (Wide) {
        length = TextBufferLength(text, def.AdvancedFieldType, room) + 2;
    } else {
        const void* zero = std::memchr(text, 0, static_cast<size_t>(room));
        inside = zero != nullptr;
        length = (inside ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - text) : room) + 1;
    }
    const int32_t size = std::min(length, def.MemoryDataSize);
    if (!inside) CheckCopy(FieldNo, def, size, RecordBufferSize, code);
    std::memcpy(Buffer, text, static_cast<size_t>(size));
}

}  // namespace

namespace record_buffer_detail {

[[noreturn, gnu::noinline]] void RaiseFieldDataCopy(int32_t Code, int32_t FieldNo, int32_t MemoryOffset, int32_t Size) {
    RaiseQRDError(Code, MsgFieldDataCopy, {FieldNo, MemoryOffset, Size});
}

bool GetStoredFormFieldData(int32_t FieldNo, const TQRDFieldDef& def, void* Buffer, const uint8_t* RecordBuffer,
                            int32_t RecordBufferSize) {
    const TValueForm form = ValueFormOf(def.AdvancedFieldType);
    if (form == TValueForm::Blob) return true;
    if (form != TValueForm::Fixed) {
        CopyTextFieldData(FieldNo, def, form == TValueForm::WideText, Buffer, RecordBuffer, RecordBufferSize);
        return true;
    }
    CheckCopy(FieldNo, def, def.MemoryDataSize, RecordBufferSize, 10002);
    common::CopyFixedValue(Buffer, RecordBuffer + def.MemoryOffset, def.MemoryDataSize);
    return true;
}

}  // namespace record_buffer_detail

void SetRecordBufferFieldData(int32_t FieldNo, const TQRDFieldDefs& FieldDefs, const void* Buffer,
                              uint8_t* RecordBuffer, int32_t RecordBufferSize) {
    SetRecordBufferFieldDataOf(FieldNo, CheckedField(FieldNo, FieldDefs, 10004), Buffer, RecordBuffer,
                               RecordBufferSize);
}

void SetRecordBufferFieldDataOf(int32_t FieldNo, const TQRDFieldDef& def, const void* Buffer, uint8_t* RecordBuffer,
                                int32_t RecordBufferSize) {
    // One look at the type per write.
    const TValueForm form = ValueFormOf(def.AdvancedFieldType);
    const bool text = form == TValueForm::AnsiText || form == TValueForm::WideText;
    if (FieldNo / 8 >= RecordBufferSize)
        RaiseQRDError(text ? 10734 : 10732, MsgFieldDataCopy, {FieldNo, def.MemoryOffset, 0});
    if (Buffer == nullptr) {
        SetRecordBufferFieldNull(RecordBuffer, FieldNo, true);
        return;
    }
    if (!text) {
        CheckCopy(FieldNo, def, def.MemoryDataSize, RecordBufferSize, 10732);
        SetRecordBufferFieldNull(RecordBuffer, FieldNo, false);
        common::CopyFixedValue(RecordBuffer + def.MemoryOffset, static_cast<const uint8_t*>(Buffer), def.MemoryDataSize);
        return;
    }
    const bool wide = form == TValueForm::WideText;
    const int32_t terminator = wide ? 2 : 1;
    const int32_t limit = std::max(0, def.MemoryDataSize);
    int32_t length = 0;
    if (wide) {
        length = TextBufferLength(Buffer, def.AdvancedFieldType, limit);
    } else {
        const void* zero = std::memchr(Buffer, 0, static_cast<size_t>(limit));
        length = zero != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - static_cast<const uint8_t*>(Buffer))
                                 : limit;
    }
    if (length == 0) {
        SetRecordBufferFieldNull(RecordBuffer, FieldNo, true);
        return;
    }
    if (length > def.MemoryDataSize - terminator) length = std::max(0, def.MemoryDataSize - terminator);
    CheckCopy(FieldNo, def, def.MemoryDataSize, RecordBufferSize, 10734);
    SetRecordBufferFieldNull(RecordBuffer, FieldNo, false);
    uint8_t* place = RecordBuffer + def.MemoryOffset;
    std::memcpy(place, Buffer, static_cast<size_t>(length));
    // The terminator and every byte after it: nothing of an earlier value stays behind
    // to reach the file or a key.
    std::memset(place + length, 0, static_cast<size_t>(def.MemoryDataSize - length));
}

}  // namespace qrd
