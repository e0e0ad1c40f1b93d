// The typed value: life cycle, buffer ownership, the cast and the stream form.

#include "qr4/foundation/QR4Variant.h"

#include <algorithm>
#include <cstring>

#include "qr4/foundation/QR4StreamRoutines.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4VariantInternal.h"

namespace qr4 {

using namespace variant_detail;

// ---- Extended ------------------------------------------------------------------------

static_assert(std::numeric_limits<long double>::digits == 64, "the extended real needs the 80-bit format");

long double ReadExtended(const void* Source) noexcept {
    // Significand (64 bits) then sign and exponent (16 bits), little-endian.
    const auto* b = static_cast<const uint8_t*>(Source);
    const uint64_t mantissa = ReadUnsignedLE(b, 8);
    const auto signExp = static_cast<uint16_t>(ReadUnsignedLE(b + 8, 2));
    uint8_t image[sizeof(long double)] = {};
    WriteLE(mantissa, image, 8);
    WriteLE(signExp, image + 8, 2);
    long double v;
    std::memcpy(&v, image, sizeof v);
    return v;
}

void WriteExtended(long double Value, void* Dest) noexcept {
    uint8_t image[sizeof(long double)];
    std::memcpy(image, &Value, sizeof image);
    auto* b = static_cast<uint8_t*>(Dest);
    WriteLE(ReadUnsignedLE(image, 8), b, 8);
    WriteLE(ReadUnsignedLE(image + 8, 2), b + 8, 2);
}

namespace {

// Types whose every operation reads the type's whole size.
bool IsFixedSizeValueType(TQR4BaseFieldType t) noexcept {
    return IsNumericFieldType(t) || IsDateTimeFieldType(t) || t == bftLogical;
}

}  // namespace

// ---- Life cycle --------------------------------------------------------------------

TQR4Variant::TQR4Variant(TQR4BaseFieldType DataType) : FDataType(DataType) {}

TQR4Variant::~TQR4Variant() { ReleaseBuffer(); }

void TQR4Variant::ReleaseBuffer() noexcept {
    if (FPData != nullptr && !FIsDataLinked && MemoryManager != nullptr) {
        try {
            if (EncryptionInUse.load()) {
                const int64_t size = MemoryManager->GetMemoryBufferSize(FPData);
                std::memset(FPData, 0, static_cast<size_t>(size));
            }
            MemoryManager->FreeAndNilMem(FPData);
        } catch (...) {
            // A foreign block is not ours to release; it is forgotten.
        }
    }
    FPData = nullptr;
}

void TQR4Variant::Clear(TQR4BaseFieldType DataType) {
    ReleaseBuffer();
    FDataType = DataType;
    FDataSize = 0;
    FIsDataLinked = false;
    FIsNull = true;
}

void TQR4Variant::SetNull(TQR4BaseFieldType) { FIsNull = true; }

void TQR4Variant::SetDataSize(int32_t NewSize) {
    if (NewSize == 0) {
        FIsNull = true;
        return;
    }
    if (FPData == nullptr) {
        FPData = MemoryManager->GetMem(NewSize);
        FIsDataLinked = false;
    } else if (FIsDataLinked) {
        // A borrowed buffer is never resized: the bytes move into an owned one.
        void* own = MemoryManager->GetMem(NewSize);
        std::memcpy(own, FPData, static_cast<size_t>(std::min(NewSize, FDataSize)));
        FPData = own;
        FIsDataLinked = false;
    } else {
        MemoryManager->ReallocMem(FPData, NewSize, false);
    }
    FDataSize = NewSize;
    FIsNull = false;
}

void TQR4Variant::InternalSetBuffer(void* Buffer, int32_t BufferSize) {
    if (Buffer == nullptr || BufferSize <= 0) {
        Clear(FDataType);
        return;
    }
    FPData = Buffer;
    FDataSize = BufferSize;
    FIsNull = false;
}

void TQR4Variant::SetData(void* Buffer, int32_t Size, TQR4BaseFieldType DataType, bool CopyDataFlag,
                          bool NotLinkedBuffer) {
    if (CopyDataFlag) {
        const bool reuse = FPData != nullptr && !FIsDataLinked && MemoryManager->GetMemoryBufferSize(FPData) == Size;
        if (!reuse) {
            Clear(FDataType);
            FPData = MemoryManager->GetMem(Size);
        }
        if (Size > 0) std::memcpy(FPData, Buffer, static_cast<size_t>(Size));
    } else {
        Clear(FDataType);
        FPData = Buffer;
    }
    FDataSize = Size;
    FDataType = DataType;
    FIsNull = false;
    FIsDataLinked = !CopyDataFlag && !NotLinkedBuffer;
}

void TQR4Variant::Assign(const TQR4Variant& Source, bool CopyDataFlag) {
    if (&Source == this) return;
    Clear(bftUnknown);
    FDataType = Source.FDataType;
    FDataSize = Source.FDataSize;
    FIsNull = Source.FIsNull;
    FIsDataLinked = !CopyDataFlag;
    if (Source.IsNull()) {
        FIsDataLinked = false;
        if (Source.FPData == nullptr) FIsNull = true;
        return;
    }
    if (!CopyDataFlag) {
        FPData = Source.FPData;
        return;
    }
    const int64_t size = IsBLOBFieldType(Source.FDataType) && !Source.FIsDataLinked
                             ? MemoryManager->GetMemoryBufferSize(Source.FPData)
                             : Source.FDataSize;
    // A copy of a fixed-size value stored shorter than its type gets the type's
    // whole block, zero beyond the stored bytes, as the loaded value has: every
    // operation reads the type's bytes.
    const int64_t held = IsFixedSizeValueType(FDataType) && size > 0
                             ? std::max<int64_t>(size, GetBaseFieldTypeSize(FDataType, 0))
                             : size;
    TQR4MemoryBlock block(*MemoryManager, held);
    std::memcpy(block.Data(), Source.FPData, static_cast<size_t>(size));
    if (held > size) std::memset(block.As<uint8_t>() + size, 0, static_cast<size_t>(held - size));
    FPData = block.Detach();
}

bool TQR4Variant::CopyDataToAddress(void* Buffer, int32_t MaxSize) const {
    if (IsNull()) return false;
    int32_t n = FDataSize;
    if (MaxSize != -1 && MaxSize < n) n = MaxSize;
    if (n > 0) std::memcpy(Buffer, FPData, static_cast<size_t>(n));
    return true;
}

void TQR4Variant::Cast(TQR4BaseFieldType NewDataType) {
    if (FDataType == NewDataType) return;
    if (IsNull()) {
        Clear(NewDataType);
        return;
    }
    const auto sameFamily = [](TQR4BaseFieldType a, TQR4BaseFieldType b) {
        return ((a == bftChar || a == bftVarchar) && (b == bftChar || b == bftVarchar)) ||
               ((a == bftWideChar || a == bftWideVarchar) && (b == bftWideChar || b == bftWideVarchar));
    };
    if (sameFamily(FDataType, NewDataType)) {
        FDataType = NewDataType;
        return;
    }
    int32_t size = 0;
    void* converted = ConvertBuffer(FPData, FDataType, NewDataType, size, FDataSize);
    ReleaseBuffer();
    FPData = converted;
    FDataSize = size;
    FDataType = NewDataType;
    FIsDataLinked = false;
    FIsNull = false;
}

void TQR4Variant::SetDataType(TQR4BaseFieldType NewType) {
    if (IsNull()) {
        Clear(NewType);
        return;
    }
    Cast(NewType);
}

int32_t TQR4Variant::StrLen() const {
    if (IsBLOBFieldType(FDataType)) return FDataSize;
    if (!IsStringFieldType(FDataType) || IsNull()) return -1;
    if (IsWideStringFieldType(FDataType)) return static_cast<int32_t>(WideTextAt(FPData, FDataSize).size());
    return static_cast<int32_t>(AnsiTextAt(FPData, FDataSize).size());
}

void TQR4Variant::CheckNotNull() const {
    if (IsNull()) RaiseQR4Error(30016, MsgValueIsNull);
}

// ---- Stream form ---------------------------------------------------------------------

void TQR4Variant::SaveToStream(platform::TStream& Stream) const {
    const uint8_t type = FDataType;
    WriteBufferToStream(&type, 1, Stream, 10179);
    // A clear flag without a buffer has nothing to write: it is written as NULL.
    const uint8_t flag = IsNull() ? 0xFF : 0;
    WriteBufferToStream(&flag, 1, Stream, 10180);
    if (flag != 0) return;
    uint8_t size[4];
    WriteLE(static_cast<uint32_t>(FDataSize), size, 4);
    WriteBufferToStream(size, 4, Stream, 10181);
    WriteBufferToStream(FPData, FDataSize, Stream, 10182);
}

void TQR4Variant::LoadFromStream(platform::TStream& Stream) {
    Clear(bftUnknown);
    uint8_t type = 0;
    ReadBufferFromStream(&type, 1, Stream, 10183);
    FDataType = static_cast<TQR4BaseFieldType>(type);
    uint8_t flag = 0;
    ReadBufferFromStream(&flag, 1, Stream, 10184);
    if (flag != 0) return;
    uint8_t sizeBytes[4];
    ReadBufferFromStream(sizeBytes, 4, Stream, 10185);
    const auto size = static_cast<int32_t>(ReadSignedLE(sizeBytes, 4));
    if (size < 0) RaiseQR4Error(10185, MsgInvalidDataSize, {size});
    const int64_t position = Stream.Position();
    const int64_t streamSize = Stream.Size();
    if (size > streamSize - position)
        RaiseQR4Error(10186, MsgCannotReadStream,
                      {static_cast<long long>(position), static_cast<long long>(streamSize), size, 0});
    // A BLOB gets its two trailing zero bytes back, so it reads as terminated text.
    const bool blob = IsBLOBFieldType(FDataType) && size > 0;
    // The block of a fixed-size type always holds the type's whole size: bytes
    // beyond a shorter stored size are zero, so every reader finds the bytes it
    // reads. The value keeps its stored size (a longer one too: its first bytes are
    // the value), so it streams back as it was read.
    const bool fixed = IsFixedSizeValueType(FDataType);
    int64_t held = fixed && size > 0 ? std::max(size, GetBaseFieldTypeSize(FDataType, 0)) : size;
    if (blob) held = int64_t{size} + 2;
    TQR4MemoryBlock block(*MemoryManager, held);
    ReadBufferFromStream(block.Data(), size, Stream, 10186);
    if (held > size) std::memset(block.As<uint8_t>() + size, 0, static_cast<size_t>(held - size));
    FPData = block.Detach();
    FDataSize = size;
    FIsNull = false;
}

}  // namespace qr4
