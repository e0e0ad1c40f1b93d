// The typed value: typed getters and setters and the data-access variant.

#include <cstring>

#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4Variant.h"
#include "qr4/foundation/QR4VariantInternal.h"

namespace qr4 {

using namespace variant_detail;

namespace {

// Frees a converted buffer on every way out.
struct ConvertedBuffer {
    // Stays null until ConvertBuffer returns, so a conversion that raises leaves the destructor
    // nothing to free.
    void* Data = nullptr;
    // ConvertBuffer fills this through its reference parameter, in the same statement that stores
    // the block in Data.
    int32_t Size = 0;
    ~ConvertedBuffer() {
        if (Data != nullptr && MemoryManager != nullptr) {
            // A destructor is noexcept by default and may run while another exception unwinds, so
            // an error escaping from here would end the program; it is swallowed instead.
            try {
                MemoryManager->FreeAndNilMem(Data);
            } catch (...) {
            }
        }
    }
};

}  // namespace

// ---- Reading ---------------------------------------------------------------------------

void TQR4Variant::InternalGetValue(TQR4BaseFieldType Wanted, void* Out, int32_t Size) const {
    // Raises 30016 before Out is touched, so the typed getters that come through here need no NULL
    // test of their own.
    CheckNotNull();
    // Out is zeroed first because the stored bytes may be fewer than Size. An Int32 held in two
    // bytes 05 00 then reads as 05 00 00 00, which is 5, and not as stack garbage in the upper
    // half.
    std::memset(Out, 0, static_cast<size_t>(Size));
    if (Wanted == FDataType) {
        // The smaller of the two sizes bounds both sides: a longer stored value gives its first
        // Size bytes, a shorter one never has bytes read past its end.
        std::memcpy(Out, FPData, static_cast<size_t>(std::min(Size, FDataSize)));
        return;
    }
    ConvertedBuffer c;
    // FDataSize goes along so that a text or BLOB source without a closing zero is not read past
    // its end. The value itself stays as it is; the converted block lives until c leaves scope.
    c.Data = ConvertBuffer(FPData, FDataType, Wanted, c.Size, FDataSize);
    std::memcpy(Out, c.Data, static_cast<size_t>(std::min(Size, c.Size)));
}

std::string TQR4Variant::DirectAnsi() const {
    // A CLOB is taken at its full DataSize, with any zero bytes inside it kept, as no terminator
    // is counted in its size.
    if (FDataType == bftClob) return std::string(static_cast<const char*>(FPData), static_cast<size_t>(FDataSize));
    // For the other ANSI types the last byte of DataSize is left for the terminator: "abc" stored
    // in 4 bytes is searched within 3. The max keeps a size of 0 from becoming a bound of -1.
    return std::string(AnsiTextAt(FPData, std::max(FDataSize - 1, 0)));
}

std::u16string TQR4Variant::DirectWide() const {
    if (FDataType == bftWideClob) {
        // DataSize counts bytes, so it is halved, and an odd last byte is dropped: 5 bytes give 2
        // characters.
        std::u16string out(static_cast<size_t>(FDataSize < 2 ? 0 : FDataSize / 2), u'\0');
        const auto* b = static_cast<const uint8_t*>(FPData);
        // Each character is put together from its low and high byte, so the result depends on
        // neither the buffer's alignment nor the host's byte order.
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
        return out;
    }
    return WideTextAt(FPData, FDataSize);
}

std::string TQR4Variant::AsString() const {
    // A raised NULL flag reads as empty text, unlike the numeric getters, which raise. The check
    // that follows still matters: IsNull is also true for a clear flag without a buffer, and that
    // case raises 30016.
    if (FIsNull) return {};
    CheckNotNull();
    if (IsStringFieldType(FDataType) && !IsWideStringFieldType(FDataType)) return DirectAnsi();
    ConvertedBuffer c;
    c.Data = ConvertBuffer(FPData, FDataType, bftVarchar, c.Size, FDataSize);
    // The converted size includes the closing zero, which is left out of the result: a size of 3
    // gives a text of 2 characters.
    return std::string(static_cast<const char*>(c.Data), static_cast<size_t>(std::max(c.Size - 1, 0)));
}

// Follows the same NULL rules as AsString. Wide values are read directly and everything else is
// converted to bftWideVarchar first.
std::u16string TQR4Variant::AsWideString() const {
    if (FIsNull) return {};
    CheckNotNull();
    if (IsWideStringFieldType(FDataType)) return DirectWide();
    ConvertedBuffer c;
    c.Data = ConvertBuffer(FPData, FDataType, bftWideVarchar, c.Size, FDataSize);
    return WideTextAt(c.Data, c.Size);
}

// Defines a getter and its setter for one integer type. The setter widens to 64 bits and writes
// only the low bytes of the type's width, so for Int16 the value -2 becomes FE FF; the 8-byte raw
// has room for the widest type. InternalSetValue then decides the type that is really stored.
#define QR4_INTEGER_GETTER(Name, CType, Type)                                     \
    CType TQR4Variant::Name() const {                                             \
        uint8_t raw[8];                                                           \
        InternalGetValue(Type, raw, IntegerWidth(Type));                          \
        return static_cast<CType>(ReadInteger(raw, Type));                        \
    }                                                                             \
    void TQR4Variant::Set##Name(CType Value) {                                    \
        uint8_t raw[8];                                                           \
        WriteLE(static_cast<uint64_t>(static_cast<int64_t>(Value)), raw, IntegerWidth(Type)); \
        InternalSetValue(Type, raw);                                              \
    }

// The C++ type and the storage type in each row must agree in width and sign, since the getter
// casts what ReadInteger returns without a range check.
QR4_INTEGER_GETTER(AsShortint, int8_t, bftSignedInt8)
QR4_INTEGER_GETTER(AsSmallint, int16_t, bftSignedInt16)
QR4_INTEGER_GETTER(AsInteger, int32_t, bftSignedInt32)
QR4_INTEGER_GETTER(AsInt64, int64_t, bftSignedInt64)
QR4_INTEGER_GETTER(AsByte, uint8_t, bftUnsignedInt8)
QR4_INTEGER_GETTER(AsWord, uint16_t, bftUnsignedInt16)
QR4_INTEGER_GETTER(AsCardinal, uint32_t, bftUnsignedInt32)
#undef QR4_INTEGER_GETTER

float TQR4Variant::AsSingle() const {
    uint8_t raw[4];
    InternalGetValue(bftSingle, raw, 4);
    return ReadSingle(raw);
}
void TQR4Variant::SetAsSingle(float Value) {
    uint8_t raw[4];
    WriteSingle(Value, raw);
    InternalSetValue(bftSingle, raw);
}
// The shortcut needs all 8 bytes to be present; a Double stored shorter goes through
// InternalGetValue, which fills the rest with zeros.
double TQR4Variant::AsDouble() const {
    // A Double read straight from its bytes, as InternalGetValue would copy them.
    if (FDataType == bftDouble && !FIsNull && FDataSize >= 8) return ReadDouble(static_cast<const uint8_t*>(FPData));
    uint8_t raw[8];
    InternalGetValue(bftDouble, raw, 8);
    return ReadDouble(raw);
}
void TQR4Variant::SetAsDouble(double Value) {
    uint8_t raw[8];
    WriteDouble(Value, raw);
    InternalSetValue(bftDouble, raw);
}
long double TQR4Variant::AsExtended() const {
    // Sized by the 10-byte stored form and not by sizeof(long double), which can include padding;
    // ReadExtended and WriteExtended translate between the two.
    uint8_t raw[QR4ExtendedSize];
    InternalGetValue(bftExtended, raw, QR4ExtendedSize);
    return ReadExtended(raw);
}
void TQR4Variant::SetAsExtended(long double Value) {
    uint8_t raw[QR4ExtendedSize];
    WriteExtended(Value, raw);
    InternalSetValue(bftExtended, raw);
}
double TQR4Variant::AsCurrency() const {
    uint8_t raw[8];
    // A currency value is stored as an 8-byte double, so it shares ReadDouble and WriteDouble with
    // bftDouble and differs in its type tag.
    InternalGetValue(bftCurrency, raw, 8);
    return ReadDouble(raw);
}
void TQR4Variant::SetAsCurrency(double Value) {
    uint8_t raw[8];
    WriteDouble(Value, raw);
    InternalSetValue(bftCurrency, raw);
}
int32_t TQR4Variant::AsQR4Date() const {
    uint8_t raw[4];
    InternalGetValue(bftDate, raw, 4);
    return static_cast<int32_t>(ReadSignedLE(raw, 4));
}
void TQR4Variant::SetAsQR4Date(int32_t Value) {
    uint8_t raw[4];
    WriteLE(static_cast<uint32_t>(Value), raw, 4);
    InternalSetValue(bftDate, raw);
}
int32_t TQR4Variant::AsQR4Time() const {
    uint8_t raw[4];
    InternalGetValue(bftTime, raw, 4);
    return static_cast<int32_t>(ReadSignedLE(raw, 4));
}
void TQR4Variant::SetAsQR4Time(int32_t Value) {
    uint8_t raw[4];
    WriteLE(static_cast<uint32_t>(Value), raw, 4);
    InternalSetValue(bftTime, raw);
}
TQR4DateTime TQR4Variant::AsQR4DateTime() const {
    // The record passes through its stored form with ReadFrom and WriteTo, so the in-memory layout
    // of TQR4DateTime never reaches the buffer.
    uint8_t raw[TQR4DateTime::StoredSize];
    InternalGetValue(bftDateTime, raw, TQR4DateTime::StoredSize);
    return TQR4DateTime::ReadFrom(raw);
}
void TQR4Variant::SetAsQR4DateTime(const TQR4DateTime& Value) {
    uint8_t raw[TQR4DateTime::StoredSize];
    Value.WriteTo(raw);
    InternalSetValue(bftDateTime, raw);
}
// These six wrappers translate between the platform's double and the engine's own date and time
// forms. NULL checks and type conversion happen in the accessors they call.
double TQR4Variant::AsTDate() const { return QR4DateToDateTime(AsQR4Date()); }
void TQR4Variant::SetAsTDate(double Value) { SetAsQR4Date(DateTimeToQR4Date(Value)); }
double TQR4Variant::AsTTime() const { return QR4TimeToDateTime(AsQR4Time()); }
void TQR4Variant::SetAsTTime(double Value) { SetAsQR4Time(DateTimeToQR4Time(Value)); }
double TQR4Variant::AsTDateTime() const { return QR4DateTimeToDateTime(AsQR4DateTime()); }
void TQR4Variant::SetAsTDateTime(double Value) { SetAsQR4DateTime(DateTimeToQR4DateTime(Value)); }
bool TQR4Variant::AsBoolean() const {
    uint8_t raw[2];
    InternalGetValue(bftLogical, raw, 2);
    // Any nonzero pair of bytes counts as true, not just the FF FF that SetAsBoolean writes.
    return ReadUnsignedLE(raw, 2) != 0;
}
void TQR4Variant::SetAsBoolean(bool Value) {
    uint8_t raw[2];
    WriteLE(Value ? 0xFFFF : 0, raw, 2);
    if (FDataType == bftLogical && FPData != nullptr && !FIsDataLinked && FDataSize == 2) {
        // A condition's result rewritten row after row, in the block it already owns.
        std::memcpy(FPData, raw, 2);
        // SetNull raises the flag but keeps the block and its size, so a value that was NULL can
        // take this path and needs the flag lowered.
        FIsNull = false;
        return;
    }
    InternalSetValue(bftLogical, raw);
}

// ---- Writing ---------------------------------------------------------------------------

void TQR4Variant::InternalSetValue(TQR4BaseFieldType Supplied, const void* Raw) {
    // The block is overwritten in place only if it is owned and exactly of the type's size. A
    // linked buffer belongs to someone else and must not be written through.
    if (Supplied == FDataType && FPData != nullptr && !FIsDataLinked && !IsStringFieldType(FDataType) &&
        FDataSize == GetBaseFieldTypeSize(Supplied, 0)) {
        std::memcpy(FPData, Raw, static_cast<size_t>(FDataSize));
        FIsNull = false;
        return;
    }
    void* buffer = nullptr;
    int32_t size = 0;
    // A BLOB value is not converted to: it drops its type and takes the supplied one, so
    // SetAsInteger on it leaves a bftSignedInt32 value.
    if (IsBLOBFieldType(FDataType)) {
        Clear(Supplied);
        CopyValueToNewBuffer(Supplied, Raw, buffer, size);
    } else {
        // Clearing comes before the conversion, so if ConvertBuffer raises, the value is left NULL
        // with its type kept; Cast, by contrast, converts first and keeps the old value.
        Clear(FDataType);
        // An untyped value adopts the supplied type, while a typed one keeps its own:
        // SetAsInteger(7) on a bftDouble value stores the double 7.
        if (FDataType == bftUnknown) FDataType = Supplied;
        if (FDataType == Supplied)
            CopyValueToNewBuffer(Supplied, Raw, buffer, size);
        else
            buffer = ConvertBuffer(Raw, Supplied, FDataType, size);
    }
    FPData = buffer;
    FDataSize = buffer != nullptr ? size : 0;
    // Clear has raised the NULL flag, so it must be set again from the outcome; without a buffer
    // the value stays NULL with size 0.
    FIsNull = buffer == nullptr;
    FIsDataLinked = false;
}

// Supplied picks which of the two views is used; the other is ignored. The views must not point
// into this value's own buffer, because Clear releases it before the text is copied.
void TQR4Variant::InternalSetText(TQR4BaseFieldType Supplied, std::string_view Ansi, std::u16string_view Wide) {
    const bool wide = Supplied == bftWideVarchar;
    void* buffer = nullptr;
    int32_t size = 0;
    const auto build = [&](TQR4BaseFieldType t) {
        if (wide)
            CopyValueToNewBuffer(t, Wide, buffer, size);
        else
            CopyValueToNewBuffer(t, Ansi, buffer, size);
    };
    if (IsBLOBFieldType(FDataType)) {
        Clear(Supplied);
        build(Supplied);
    } else {
        Clear(FDataType);
        if (FDataType == bftUnknown) FDataType = Supplied;
        if (FDataType == Supplied) {
            build(Supplied);
        } else if (wide) {
            // A view need not end in a zero, so the text is copied into a string that does. The
            // size passed counts that zero: 2 wide characters give 2 * 2 + 2 = 6 bytes.
            const std::u16string text(Wide);
            buffer = ConvertBuffer(text.c_str(), Supplied, FDataType, size, static_cast<int32_t>(2 * text.size() + 2));
        } else {
            const std::string text(Ansi);
            buffer = ConvertBuffer(text.c_str(), Supplied, FDataType, size, static_cast<int32_t>(text.size() + 1));
        }
    }
    FPData = buffer;
    FDataSize = buffer != nullptr ? size : 0;
    FIsNull = buffer == nullptr;
    FIsDataLinked = false;
}

void TQR4Variant::SetAsString(std::string_view Value) { InternalSetText(bftVarchar, Value, {}); }
void TQR4Variant::SetAsWideString(std::u16string_view Value) { InternalSetText(bftWideVarchar, {}, Value); }

// ---- The data-access variant -----------------------------------------------------------

platform::Variant TQR4Variant::AsVariant() const {
    using platform::Variant;
    // NULL comes out differently by type: the text group and bftBlob give an empty string when the
    // flag is set, the numeric, date, time and logical types raise 30016 from their getters, and
    // bftBytes gives a default Variant.
    switch (FDataType) {
        case bftChar: case bftVarchar: case bftBlob: return Variant::FromAnsiString(AsString());
        case bftWideChar: case bftWideVarchar: return Variant::FromWideString(AsWideString());
        case bftSignedInt8: return Variant::FromInt8(AsShortint());
        case bftSignedInt16: return Variant::FromInt16(AsSmallint());
        case bftSignedInt32: return Variant::FromInt32(AsInteger());
        case bftSignedInt64: return Variant::FromInt64(AsInt64());
        case bftUnsignedInt8: return Variant::FromUInt8(AsByte());
        case bftUnsignedInt16: return Variant::FromUInt16(AsWord());
        case bftUnsignedInt32: return Variant::FromUInt32(AsCardinal());
        // All four real types leave as a double, so an extended value loses the precision beyond a
        // double's 53 bits.
        case bftSingle: case bftDouble: case bftExtended: case bftCurrency: return Variant::FromDouble(AsDouble());
        // Date and time values leave as plain doubles; bftDateTime is the one type that yields a
        // date-time variant.
        case bftDate: return Variant::FromDouble(AsTDate());
        case bftTime: return Variant::FromDouble(AsTTime());
        case bftDateTime: return Variant::FromDateTime(AsTDateTime());
        case bftLogical: return Variant::FromBoolean(AsBoolean());
        case bftBytes: {
            if (IsNull()) return Variant();
            const auto* b = static_cast<const uint8_t*>(FPData);
            return Variant::FromBytes(std::vector<uint8_t>(b, b + FDataSize));
        }
        default:
            break;
    }
    // Types without a case above still have a NULL form; a present value of such a type raises
    // 30114.
    if (IsNull()) return Variant::Null();
    RaiseQR4Error(30114, MsgUnsupportedVariantType, {SqlName(FDataType)});
}

void TQR4Variant::SetAsVariant(const platform::Variant& Value) {
    using platform::VariantKind;
    // The variant's kind picks the setter, not the final type: a value that already has a non-BLOB
    // type keeps it and the input is converted, except for byte arrays.
    switch (Value.Kind()) {
        // Raises the flag alone, so the type and any buffer stay for the next assignment.
        case VariantKind::Null: SetNull(); return;
        case VariantKind::Int16: SetAsSmallint(Value.Int16Value()); return;
        case VariantKind::Int32: SetAsInteger(Value.Int32Value()); return;
        case VariantKind::Single: SetAsSingle(Value.SingleValue()); return;
        case VariantKind::Double: SetAsDouble(Value.DoubleValue()); return;
        case VariantKind::Currency: SetAsCurrency(Value.CurrencyValue()); return;
        case VariantKind::DateTime: SetAsTDateTime(Value.DateTimeValue()); return;
        case VariantKind::WideString: SetAsWideString(Value.WideStringValue()); return;
        case VariantKind::Boolean: SetAsBoolean(Value.BooleanValue()); return;
        case VariantKind::Int8: SetAsShortint(Value.Int8Value()); return;
        case VariantKind::UInt8: SetAsByte(Value.UInt8Value()); return;
        case VariantKind::UInt16: SetAsWord(Value.UInt16Value()); return;
        case VariantKind::UInt32: SetAsCardinal(Value.UInt32Value()); return;
        case VariantKind::Int64: SetAsInt64(Value.Int64Value()); return;
        case VariantKind::AnsiString: SetAsString(Value.AnsiStringValue()); return;
        case VariantKind::ByteArray: {
            const auto& bytes = Value.Bytes();
            // Unlike the other kinds, a byte array forces the type to bftBytes whatever it was
            // before; an empty array then stays NULL.
            Clear(bftBytes);
            if (bytes.empty()) return;
            // After Clear there is no buffer, so this allocates an owned one and lowers the NULL
            // flag; it has to come before the copy.
            SetDataSize(static_cast<int32_t>(bytes.size()));
            std::memcpy(FPData, bytes.data(), bytes.size());
            return;
        }
        default:
            break;
    }
    RaiseQR4Error(30113, MsgUnsupportedVariantType, {std::to_string(Value.KindNumber())});
}

}  // namespace qr4
