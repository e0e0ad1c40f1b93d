#include "qrd/foundation/QRDVariant.h"

#include <algorithm>
#include <cstring>

#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDTypeConversion.h"
#include "qrd/foundation/QRDValueStream.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;  // "Nil pointer occured"

constexpr int32_t ErrWriteType = 10179;
constexpr int32_t ErrWriteNullFlag = 10180;
constexpr int32_t ErrWriteSize = 10181;
constexpr int32_t ErrWriteData = 10182;
constexpr int32_t ErrReadType = 10183;
constexpr int32_t ErrReadNullFlag = 10184;
constexpr int32_t ErrReadSize = 10185;
constexpr int32_t ErrReadData = 10186;

constexpr uint8_t StreamNullFlag = 0xFF;

// The unit holds one reference on the shared memory manager for its lifetime, so
// values can be made and released at any time in between.
const TQRDMemoryManagerHolder UnitMemoryReference;

}  // namespace

int32_t TQRDVariant::InlineSize(TQRDBaseFieldType Type) {
    switch (Type) {
        case bftSignedInt8: case bftUnsignedInt8: return 1;
        case bftSignedInt16: case bftUnsignedInt16: case bftLogical: return 2;
        case bftSignedInt32: case bftUnsignedInt32: case bftSingle: case bftDate: case bftTime: return 4;
        case bftSignedInt64: case bftDouble: case bftDateTime: case bftCurrency: return 8;
        default: return 0;
    }
}

TQRDVariant::TQRDVariant(TQRDBaseFieldType DataType) : FDataType(DataType), FIsBLOB(IsBLOBFieldType(DataType)) {}

TQRDVariant::~TQRDVariant() {
    // Only an owned buffer has anything to give back or wipe.
    if (FPData == nullptr || FIsDataLinked) return;
    try {
        ReleaseBuffer();
    } catch (...) {
        // A damaged block is reported by the memory manager; a destructor never throws.
    }
}

void* TQRDVariant::NewBuffer(TQRDBaseFieldType Type, int32_t Size) {
    if (Size > 0 && Size == InlineSize(Type)) return FInline;
    return MemoryManager().GetMem(Size);
}

void TQRDVariant::ReleaseBuffer() {
    if (IsInline()) {
        if (EncryptionInUse.load()) std::memset(FInline, 0, sizeof(FInline));
    } else if (FPData != nullptr && !FIsDataLinked) {
        TQRDMemoryManager& memory = MemoryManager();
        if (EncryptionInUse.load()) {
            const int64_t blockSize = memory.GetMemoryBufferSize(FPData);
            const int64_t wipe = FIsBLOB ? blockSize : std::clamp<int64_t>(FDataSize, 0, blockSize);
            std::memset(FPData, 0, static_cast<size_t>(wipe));
        }
        memory.FreeAndNilMem(FPData);
    }
    FPData = nullptr;
    FIsDataLinked = false;
}

void TQRDVariant::Clear(TQRDBaseFieldType DataType) {
    ReleaseBuffer();
    FDataType = DataType;
    FIsBLOB = IsBLOBFieldType(DataType);
    FDataSize = 0;
    FIsNull = true;
}

void TQRDVariant::SetNull(TQRDBaseFieldType /*DataType*/) { FIsNull = true; }

void TQRDVariant::SetDataSize(int32_t NewSize) {
    if (NewSize == 0) {
        SetNull(FDataType);
        return;
    }
    if (FIsDataLinked) {
        // A borrowed buffer is never resized: the value gets one of its own.
        FPData = nullptr;
        FIsDataLinked = false;
    }
    TQRDMemoryManager& memory = MemoryManager();
    if (IsInline()) {
        // Inline bytes are never resized: they move into an engine block of the new size.
        void* block = memory.GetMem(NewSize);
        std::memcpy(block, FInline, static_cast<size_t>(std::clamp(FDataSize, 0, NewSize)));
        ReleaseBuffer();
        FPData = block;
    } else if (FPData == nullptr)
        FPData = memory.GetMem(NewSize);
    else if (memory.GetMemoryBufferSize(FPData) != NewSize)
        memory.ReallocMem(FPData, NewSize);
    FDataSize = NewSize;
    FIsNull = false;
}

void TQRDVariant::InternalSetBuffer(void* Buffer, int32_t BufferSize) {
    if (Buffer == nullptr || BufferSize <= 0) {
        Clear(FDataType);
        return;
    }
    FPData = Buffer;
    FDataSize = BufferSize;
    FIsNull = false;
    FIsDataLinked = false;
}

void TQRDVariant::SetData(void* Buffer, int32_t Size, TQRDBaseFieldType DataType, bool CopyDataFlag,
                          bool NotLinkedBuffer) {
    if (!CopyDataFlag) {
        // Linking row after row: only an owned block has anything to give back.
        if (FPData != nullptr && !FIsDataLinked) ReleaseBuffer();
        FPData = Buffer;
        FDataType = DataType;
        FIsBLOB = IsBLOBFieldType(DataType);
    } else if (FPData == nullptr || FIsDataLinked || FDataSize != Size) {
        // An owned block that holds the new bytes is kept, so a value rewritten row after
        // row allocates nothing; the bytes it no longer uses are wiped. A BLOB keeps to
        // the block of its own size, whose whole block counts as its data.
        const bool keep = IsInline() ? Size == InlineSize(DataType)
                                     : FPData != nullptr && !FIsDataLinked && !FIsBLOB && !IsBLOBFieldType(DataType) &&
                                           Size > 0 && MemoryManager().GetMemoryBufferSize(FPData) >= Size;
        if (keep) {
            if (FDataSize > Size)
                std::memset(static_cast<uint8_t*>(FPData) + Size, 0, static_cast<size_t>(FDataSize - Size));
        } else {
            Clear(bftUnknown);
            FPData = NewBuffer(DataType, Size);
        }
    }
    FDataSize = Size;
    if (DataType != FDataType) {
        FDataType = DataType;
        FIsBLOB = IsBLOBFieldType(DataType);
    }
    FIsNull = false;
    FIsDataLinked = !NotLinkedBuffer && !CopyDataFlag;
    if (CopyDataFlag && Size > 0) std::memcpy(FPData, Buffer, static_cast<size_t>(Size));
}

void TQRDVariant::Assign(const TQRDVariant* Source, bool CopyDataFlag, bool /*AssignName*/) {
    if (Source == this) return;  // assigning a value to itself keeps it
    Clear(bftUnknown);
    if (Source == nullptr) RaiseQRDError(12442, MsgNilPointer);
    FDataType = Source->FDataType;
    FIsBLOB = Source->FIsBLOB;
    FDataSize = Source->FDataSize;
    FIsNull = Source->FIsNull;
    FIsDataLinked = !CopyDataFlag;
    if (FMaxStrLen == 0) FMaxStrLen = Source->FMaxStrLen;

    TQRDMemoryManager& memory = MemoryManager();
    if (FMaxStrLen > 0 && FDataSize > 0 && IsStringFieldType(FDataType) && Source->FPData != nullptr) {
        const int32_t width = IsWideStringFieldType(FDataType) ? 2 : 1;
        // A CLOB carries no terminator: it keeps its first FMaxStrLen characters as
        // they are, where other text keeps them followed by a zero.
        const int32_t terminator = FIsBLOB ? 0 : width;
        const int64_t limit = static_cast<int64_t>(width) * FMaxStrLen + terminator;
        const auto size = static_cast<int32_t>(std::min<int64_t>(FDataSize, limit));
        auto* buffer = static_cast<uint8_t*>(memory.GetMem(size));
        const int32_t textBytes = std::max(size - terminator, 0);
        std::memcpy(buffer, Source->FPData, static_cast<size_t>(textBytes));
        std::memset(buffer + textBytes, 0, static_cast<size_t>(size - textBytes));
        FPData = buffer;
        FDataSize = size;
        FIsDataLinked = false;
        return;
    }
    if (Source->IsNull()) return;
    if (!CopyDataFlag) {
        FPData = Source->FPData;
        return;
    }
    // A BLOB keeps its whole block (it may be longer than its data) when the source
    // owns it; a borrowed buffer is no engine block, so only its data is copied.
    int64_t size = FDataSize;
    if (FIsBLOB && !Source->FIsDataLinked) size = std::max<int64_t>(size, memory.GetMemoryBufferSize(Source->FPData));
    if (size <= 0) return;
    FPData = NewBuffer(FDataType, static_cast<int32_t>(size));
    std::memcpy(FPData, Source->FPData, static_cast<size_t>(size));
}

bool TQRDVariant::CopyDataToAddress(void* Buffer, int32_t MaxSize) const {
    if (IsNull()) return false;
    int32_t count = FDataSize;
    if (MaxSize != -1 && MaxSize < count) count = MaxSize;
    if (count > 0) std::memcpy(Buffer, FPData, static_cast<size_t>(count));
    return true;
}

void TQRDVariant::Cast(TQRDBaseFieldType NewDataType) {
    if (NewDataType == FDataType) return;
    if (IsNull()) {
        Clear(NewDataType);
        return;
    }
    const bool sameAnsi = (FDataType == bftChar || FDataType == bftVarchar) &&
                          (NewDataType == bftChar || NewDataType == bftVarchar);
    const bool sameWide = (FDataType == bftWideChar || FDataType == bftWideVarchar) &&
                          (NewDataType == bftWideChar || NewDataType == bftWideVarchar);
    if (sameAnsi || sameWide) {
        FDataType = NewDataType;
        return;
    }
    if (NewDataType == bftSignedInt64 && IsIntegerFieldType(FDataType)) {
        // Every integer fits: the bytes go into the block the value owns where it can.
        uint8_t bytes[8];
        ReadRaw(bftSignedInt64, bytes, 8);
        SetData(bytes, 8, bftSignedInt64, true);
        return;
    }
    int32_t newSize = 0;
    void* converted = ConvertBuffer(FPData, FDataSize, FDataType, NewDataType, newSize);
    TQRDMemoryBlock guard(MemoryManager(), converted);
    Clear(NewDataType);
    FPData = guard.Detach();
    FDataSize = newSize;
    FIsDataLinked = false;
    FIsNull = false;
}

void TQRDVariant::SetDataType(TQRDBaseFieldType Value) {
    if (IsNull()) {
        if (FPData != nullptr)
            Clear(Value);
        else {
            FDataType = Value;
            FIsBLOB = IsBLOBFieldType(Value);
        }
        return;
    }
    Cast(Value);
}

TQRDAdvancedFieldType TQRDVariant::AdvDataType() const { return BaseToAdvancedFieldType(FDataType); }

bool TQRDVariant::IsNumericDataType() const { return IsNumericFieldType(FDataType); }
bool TQRDVariant::IsIntegerDataType() const { return IsIntegerFieldType(FDataType); }
bool TQRDVariant::IsStringDataType() const { return IsStringFieldType(FDataType); }
bool TQRDVariant::IsWideStringDataType() const { return IsWideStringFieldType(FDataType); }
bool TQRDVariant::IsDateTimeDataType() const { return IsDateTimeFieldType(FDataType); }

int32_t TQRDVariant::StrLen() const {
    if (IsBLOBFieldType(FDataType)) return FDataSize;
    if (!IsStringFieldType(FDataType) || IsNull()) return -1;
    const int32_t bytes = TextBufferLength(FPData, BaseToAdvancedFieldType(FDataType), FDataSize);
    return IsWideStringFieldType(FDataType) ? bytes / 2 : bytes;
}

// ---- Stream form ------------------------------------------------------------------

void TQRDVariant::SaveToStream(platform::TStream& Stream) const {
    const auto type = static_cast<uint8_t>(FDataType);
    WriteValueBuffer(Stream, &type, 1, ErrWriteType);
    const uint8_t flag = FIsNull ? StreamNullFlag : 0;
    WriteValueBuffer(Stream, &flag, 1, ErrWriteNullFlag);
    if (FIsNull) return;
    const int32_t size = FPData != nullptr ? FDataSize : 0;
    WriteValueInt32(Stream, size, ErrWriteSize);
    if (size > 0) WriteValueBuffer(Stream, FPData, size, ErrWriteData);
}

void TQRDVariant::LoadFromStream(platform::TStream& Stream) {
    Clear(bftUnknown);
    uint8_t type = 0;
    ReadValueBuffer(Stream, &type, 1, ErrReadType);
    FDataType = static_cast<TQRDBaseFieldType>(type);
    FIsBLOB = IsBLOBFieldType(FDataType);
    uint8_t flag = 0;
    ReadValueBuffer(Stream, &flag, 1, ErrReadNullFlag);
    if (flag != 0) return;
    const int32_t size = ReadValueInt32(Stream, ErrReadSize);
    if (size <= 0) return;
    // The size comes from outside: refuse one the stream cannot hold before allocating.
    RequireValueBytesLeft(Stream, size, ErrReadData);
    TQRDMemoryBlock block(MemoryManager(), size);
    ReadValueBuffer(Stream, block.Data(), size, ErrReadData);
    FPData = block.Detach();
    FDataSize = size;
    FIsNull = false;
}

}  // namespace qrd
