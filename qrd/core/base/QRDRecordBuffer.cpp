#include "qrd/core/base/QRDRecordBuffer.h"

#include <algorithm>
#include <cstring>

#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidFieldNumber = 64976;  // "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int32_t MsgFieldDataCopy = 64981;       // "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d"

const TQRDFieldDef& CheckedField(int32_t FieldNo, const TQRDFieldDefs& FieldDefs, int32_t Code) {
    if (FieldNo < 0 || FieldNo >= FieldDefs.Count())
        RaiseQRDError(Code, MsgInvalidFieldNumber, {FieldNo, FieldDefs.Count()});
    return *FieldDefs.FieldDef(FieldNo);
}

// Raises Code unless Size bytes at the field's offset, and its NULL bit, lie
// inside the record buffer.
void CheckCopy(int32_t FieldNo, const TQRDFieldDef& Def, int32_t Size, int32_t RecordBufferSize, int32_t Code) {
    const int64_t end = static_cast<int64_t>(Def.MemoryOffset) + Size;
    if (Def.MemoryOffset < 0 || Size < 0 || end > RecordBufferSize || FieldNo / 8 >= RecordBufferSize)
        RaiseQRDError(Code, MsgFieldDataCopy, {FieldNo, Def.MemoryOffset, Size});
}

int32_t TerminatorSize(TQRDAdvancedFieldType Type) { return IsWideStringAdvancedFieldType(Type) ? 2 : 1; }

}  // namespace

bool GetRecordBufferFieldData(int32_t FieldNo, const TQRDFieldDefs& FieldDefs, void* Buffer,
                              const uint8_t* RecordBuffer, int32_t RecordBufferSize) {
    const TQRDFieldDef& def = CheckedField(FieldNo, FieldDefs, 10000);
    if (FieldNo / 8 >= RecordBufferSize) RaiseQRDError(10002, MsgFieldDataCopy, {FieldNo, def.MemoryOffset, 0});
    if (IsRecordBufferFieldNull(RecordBuffer, FieldNo)) return false;
    if (Buffer == nullptr) return true;
    if (IsBLOBAdvancedFieldType(def.AdvancedFieldType)) return true;
    if (IsStringAdvancedFieldType(def.AdvancedFieldType)) {
        const bool wide = IsWideStringAdvancedFieldType(def.AdvancedFieldType);
        const int32_t code = wide ? 70733 : 10733;
        // The scan itself stays inside the field and the record buffer.
        const int32_t room = std::max(0, std::min(def.MemoryDataSize, RecordBufferSize - def.MemoryOffset));
        CheckCopy(FieldNo, def, std::min(def.MemoryDataSize, room), RecordBufferSize, code);
        const int32_t length =
            TextBufferLength(RecordBuffer + def.MemoryOffset, def.AdvancedFieldType, room) + TerminatorSize(def.AdvancedFieldType);
        const int32_t size = std::min(length, def.MemoryDataSize);
        CheckCopy(FieldNo, def, size, RecordBufferSize, code);
        std::memcpy(Buffer, RecordBuffer + def.MemoryOffset, static_cast<size_t>(size));
        return true;
    }
    CheckCopy(FieldNo, def, def.MemoryDataSize, RecordBufferSize, 10002);
    std::memcpy(Buffer, RecordBuffer + def.MemoryOffset, static_cast<size_t>(def.MemoryDataSize));
    return true;
}

void SetRecordBufferFieldData(int32_t FieldNo, const TQRDFieldDefs& FieldDefs, const void* Buffer,
                              uint8_t* RecordBuffer, int32_t RecordBufferSize) {
    const TQRDFieldDef& def = CheckedField(FieldNo, FieldDefs, 10004);
    const bool text = IsStringAdvancedFieldType(def.AdvancedFieldType);
    if (FieldNo / 8 >= RecordBufferSize)
        RaiseQRDError(text ? 10734 : 10732, MsgFieldDataCopy, {FieldNo, def.MemoryOffset, 0});
    if (Buffer == nullptr) {
        SetRecordBufferFieldNull(RecordBuffer, FieldNo, true);
        return;
    }
    if (!text) {
        CheckCopy(FieldNo, def, def.MemoryDataSize, RecordBufferSize, 10732);
        SetRecordBufferFieldNull(RecordBuffer, FieldNo, false);
        std::memcpy(RecordBuffer + def.MemoryOffset, Buffer, static_cast<size_t>(def.MemoryDataSize));
        return;
    }
    const int32_t terminator = TerminatorSize(def.AdvancedFieldType);
    int32_t length = TextBufferLength(Buffer, def.AdvancedFieldType, std::max(0, def.MemoryDataSize));
    if (length == 0) {
        SetRecordBufferFieldNull(RecordBuffer, FieldNo, true);
        return;
    }
    if (length > def.MemoryDataSize - terminator) length = std::max(0, def.MemoryDataSize - terminator);
    CheckCopy(FieldNo, def, length + terminator, RecordBufferSize, 10734);
    SetRecordBufferFieldNull(RecordBuffer, FieldNo, false);
    uint8_t* place = RecordBuffer + def.MemoryOffset;
    std::memcpy(place, Buffer, static_cast<size_t>(length));
    std::memset(place + length, 0, static_cast<size_t>(terminator));
}

}  // namespace qrd
