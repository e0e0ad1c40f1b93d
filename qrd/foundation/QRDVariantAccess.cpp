// Typed accessors of TQRDVariant and its exchange with the platform variant.

#include <algorithm>
#include <cstring>
#include <string>

#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDTypeConversion.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

namespace {

constexpr int32_t MsgValueIsNull = 64743;           // "Value is Null"
constexpr int32_t MsgUnsupportedVariantType = 64706;  // "Unsupported Variant Type %s"

// Readers size their local buffers with this, so it must not be smaller than QRDExtendedSize.
constexpr int32_t MaxRawSize = 10;  // the largest fixed-size value (bftExtended)

bool IsAnsiTextType(TQRDBaseFieldType t) { return IsStringFieldType(t) && !IsWideStringFieldType(t); }
bool IsWideTextType(TQRDBaseFieldType t) { return IsStringFieldType(t) && IsWideStringFieldType(t); }

// ANSI text of a text buffer: a CLOB all its bytes, other text up to the first zero
// byte and at most Size - 1 bytes.
std::string AnsiTextOf(const void* Buffer, int32_t Size, bool WholeBuffer) {
    const auto* p = static_cast<const char*>(Buffer);
    if (Size <= 0 || p == nullptr) return {};
    if (WholeBuffer) return std::string(p, static_cast<size_t>(Size));
    // The last byte is taken for the terminator without being looked at: "abc" plus its zero has
    // Size 4, limit 3, and gives "abc". Size 1 gives limit 0 and an empty text.
    const auto limit = static_cast<size_t>(Size - 1);
    const void* zero = std::memchr(p, 0, limit);
    return std::string(p, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - p) : limit);
}

// UTF-16 text of a text buffer: a CLOB Size / 2 code units, other text up to the
// first zero code unit within Size.
std::u16string WideTextOf(const void* Buffer, int32_t Size, bool WholeBuffer) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    std::u16string text;
    if (p == nullptr) return text;
    // An odd last byte is dropped: Size 7 gives 3 units. Unlike the ANSI form, the last unit is
    // examined too, so a text without a terminator keeps its last character.
    const int32_t units = Size / 2;
    text.reserve(static_cast<size_t>(std::max(units, 0)));
    for (int32_t i = 0; i < units; ++i) {
        const char16_t c = ReadUInt16LE(p + 2 * i);
        if (c == 0 && !WholeBuffer) break;
        text.push_back(c);
    }
    return text;
}

// The value's bytes converted into Target: an engine block freed on the way out.
TQRDMemoryBlock Converted(const void* Buffer, int32_t Size, TQRDBaseFieldType From, TQRDBaseFieldType Target,
                          int32_t& NewSize) {
    // The returned block owns the converted bytes; a caller that wants to keep them must call
    // Detach before it goes out of scope.
    void* result = ConvertBuffer(Buffer, Size, From, Target, NewSize);
    return TQRDMemoryBlock(MemoryManager(), result);
}

}  // namespace

// ---- Writing --------------------------------------------------------------------

namespace {

// Reads only the argument that belongs to Type: Ansi for bftVarchar, Wide for bftWideVarchar, Raw
// for the others. The caller owns the new buffer and must free it or hand it on.
void MakeBuffer(TQRDBaseFieldType Type, const uint8_t* Raw, std::string_view Ansi, std::u16string_view Wide,
                void*& Buffer, int32_t& Size) {
    Buffer = nullptr;
    Size = 0;
    if (Type == bftVarchar)
        CopyValueToNewBuffer(Type, Ansi, Buffer, Size);
    else if (Type == bftWideVarchar)
        CopyValueToNewBuffer(Type, Wide, Buffer, Size);
    else
        CopyValueToNewBuffer(Type, static_cast<const void*>(Raw), Buffer, Size);
}

// The exact value of a whole integer of type T held at P.
int64_t ExactIntegerOf(TQRDBaseFieldType T, const uint8_t* P) {
    // The cast at the stored width decides the sign before widening: the byte 0xFF gives -1 as
    // bftSignedInt8 and 255 as bftUnsignedInt8. The default branch reads 4 bytes unsigned, so
    // callers must pass integer types only.
    switch (T) {
        case bftSignedInt8: return static_cast<int8_t>(P[0]);
        case bftSignedInt16: return static_cast<int16_t>(ReadUInt16LE(P));
        case bftSignedInt32: return static_cast<int32_t>(ReadUInt32LE(P));
        case bftSignedInt64: return static_cast<int64_t>(ReadUInt64LE(P));
        case bftUnsignedInt8: return P[0];
        case bftUnsignedInt16: return ReadUInt16LE(P);
        default: return ReadUInt32LE(P);  // bftUnsignedInt32
    }
}

}  // namespace

// Common end of the typed setters. It overwrites an owned buffer of the same type, or stores the
// bytes inline, or builds an engine block and converts it to the type the value already has. So a
// bftSignedInt32 value given an Int16 stays bftSignedInt32. Given text must not lie in this
// value's own buffer, which is released before the text is copied.
void TQRDVariant::WriteValue(const TGivenValue& Value) {
    const TQRDBaseFieldType s = Value.Type;
    const bool textGiven = IsStringFieldType(s);
    // Rewriting a fixed-size value needs no release or allocation. A linked buffer is excluded
    // because its bytes belong to another holder. The NULL flag is not tested: SetNull leaves the
    // buffer in place, so it can be filled again here.
    if (!textGiven && s == FDataType && FPData != nullptr && !IsStringFieldType(FDataType) && !FIsDataLinked &&
        FDataSize == GetBaseFieldTypeSize(s, 0)) {
        std::memcpy(FPData, Value.Raw, static_cast<size_t>(FDataSize));
        FIsNull = false;
        return;
    }
    // A BLOB value is not converted to its old type but takes the type of what it is given. Clear
    // already resets FIsBLOB; in the other branch it stays set until it is recomputed at the end.
    if (FIsBLOB) {
        if (FPData != nullptr)
            Clear(s);
        else
            FDataType = s;
    } else if (textGiven && Value.Ansi.empty() && Value.Wide.empty()) {
        // Empty text makes the value NULL and also changes its type to the given text type, so a
        // bftSignedInt32 value becomes a NULL bftVarchar or bftWideVarchar.
        Clear(s);
        return;
    } else {
        // The type survives the release, as it is the target of the conversion below. If that
        // conversion raises, the old contents are already gone, and IsNull() holds because FPData
        // is null.
        ReleaseBuffer();
        FDataSize = 0;
        if (FDataType == bftUnknown) FDataType = s;
    }
    void* buffer = nullptr;
    int32_t size = 0;
    // InlineSize is 0 for bftExtended, which therefore takes an engine block, as does text, whose
    // Raw is null.
    if (s == FDataType && Value.Raw != nullptr && InlineSize(s) > 0) {
        // A fixed-size value of its own type is kept inline: no block to take.
        size = InlineSize(s);
        buffer = FInline;
        std::memcpy(buffer, Value.Raw, static_cast<size_t>(size));
    } else {
        MakeBuffer(s, Value.Raw, Value.Ansi, Value.Wide, buffer, size);
    }
    // Inline bytes cannot get here, since they are used only when the types match. That matters
    // because the guard frees its buffer as an engine block, which FInline is not.
    if (buffer != nullptr && s != FDataType) {
        TQRDMemoryBlock given(MemoryManager(), buffer);
        int32_t newSize = 0;
        // The guard frees the unconverted block on leaving, also when the conversion raises, while
        // Detach keeps the converted one alive for FPData.
        TQRDMemoryBlock result = Converted(buffer, size, s, FDataType, newSize);
        buffer = result.Detach();
        size = newSize;
    }
    FPData = buffer;
    // Without a buffer the value ends as NULL with size 0, so flag, size and pointer agree.
    FDataSize = buffer != nullptr ? size : 0;
    FIsBLOB = IsBLOBFieldType(FDataType);
    FIsNull = buffer == nullptr;
    FIsDataLinked = false;
}

// The fixed-size setters put the value into little-endian bytes on the stack and name its storage
// type. Those bytes live only until the setter returns, so WriteValue has to copy them and not
// keep the pointer.
void TQRDVariant::SetAsShortint(int8_t Value) {
    const auto b = static_cast<uint8_t>(Value);
    WriteValue({bftSignedInt8, &b, {}, {}});
}
void TQRDVariant::SetAsSmallint(int16_t Value) {
    uint8_t b[2];
    WriteUInt16LE(b, static_cast<uint16_t>(Value));
    WriteValue({bftSignedInt16, b, {}, {}});
}
void TQRDVariant::SetAsInteger(int32_t Value) {
    uint8_t b[4];
    WriteUInt32LE(b, static_cast<uint32_t>(Value));
    WriteValue({bftSignedInt32, b, {}, {}});
}
void TQRDVariant::SetAsInt64(int64_t Value) {
    uint8_t b[8];
    WriteUInt64LE(b, static_cast<uint64_t>(Value));
    WriteValue({bftSignedInt64, b, {}, {}});
}
void TQRDVariant::SetAsByte(uint8_t Value) { WriteValue({bftUnsignedInt8, &Value, {}, {}}); }
void TQRDVariant::SetAsWord(uint16_t Value) {
    uint8_t b[2];
    WriteUInt16LE(b, Value);
    WriteValue({bftUnsignedInt16, b, {}, {}});
}
void TQRDVariant::SetAsCardinal(uint32_t Value) {
    uint8_t b[4];
    WriteUInt32LE(b, Value);
    WriteValue({bftUnsignedInt32, b, {}, {}});
}
// Raw stays null for text, which keeps it off the inline path; the view that is not used is left
// empty.
void TQRDVariant::SetAsString(std::string_view Value) { WriteValue({bftVarchar, nullptr, Value, {}}); }
void TQRDVariant::SetAsWideString(std::u16string_view Value) { WriteValue({bftWideVarchar, nullptr, {}, Value}); }
void TQRDVariant::SetAsSingle(float Value) {
    uint8_t b[4];
    WriteSingleLE(b, Value);
    WriteValue({bftSingle, b, {}, {}});
}
void TQRDVariant::SetAsDouble(double Value) {
    uint8_t b[8];
    WriteDoubleLE(b, Value);
    WriteValue({bftDouble, b, {}, {}});
}
void TQRDVariant::SetAsExtended(long double Value) {
    uint8_t b[QRDExtendedSize];
    WriteExtendedLE(b, Value);
    WriteValue({bftExtended, b, {}, {}});
}
void TQRDVariant::SetAsQRDDate(int32_t Value) {
    uint8_t b[4];
    WriteUInt32LE(b, static_cast<uint32_t>(Value));
    WriteValue({bftDate, b, {}, {}});
}
void TQRDVariant::SetAsQRDTime(int32_t Value) {
    uint8_t b[4];
    WriteUInt32LE(b, static_cast<uint32_t>(Value));
    WriteValue({bftTime, b, {}, {}});
}
void TQRDVariant::SetAsQRDDateTime(const TQRDDateTime& Value) {
    uint8_t b[8];
    WriteQRDDateTimeLE(b, Value);
    WriteValue({bftDateTime, b, {}, {}});
}
// The platform's double is turned into the engine's own date, time or date-time form first, and
// then stored like any other typed write.
void TQRDVariant::SetAsTDate(double Value) { SetAsQRDDate(DateTimeToQRDDate(Value)); }
void TQRDVariant::SetAsTTime(double Value) { SetAsQRDTime(DateTimeToQRDTime(Value)); }
void TQRDVariant::SetAsTDateTime(double Value) { SetAsQRDDateTime(DateTimeToQRDDateTime(Value)); }
void TQRDVariant::SetAsBoolean(bool Value) {
    uint8_t b[2];
    // Writing stores QRDLogicalTrue for true, while AsBoolean accepts every non-zero word as true.
    WriteUInt16LE(b, Value ? QRDLogicalTrue : 0);
    WriteValue({bftLogical, b, {}, {}});
}
void TQRDVariant::SetAsCurrency(double Value) {
    uint8_t b[8];
    WriteDoubleLE(b, Value);
    WriteValue({bftCurrency, b, {}, {}});
}

// ---- Reading --------------------------------------------------------------------

void TQRDVariant::CheckNotNull() const {
    // IsNull() also covers a value whose flag is clear but which has no buffer, so code after this
    // check may use FPData.
    if (IsNull()) RaiseQRDError(30016, MsgValueIsNull);
}

// Fills Out by one of three routes: a plain copy when the types match, direct widening for
// integers, or a converted temporary block. The value itself does not change. Out must have room
// for Size bytes, and NULL raises 30016 before Out is touched.
void TQRDVariant::ReadRaw(TQRDBaseFieldType S, uint8_t* Out, int32_t Size) const {
    CheckNotNull();
    std::memset(Out, 0, static_cast<size_t>(Size));
    if (S == FDataType) {
        // The copy is bounded both ways. A bftSignedInt32 value holding just 2 bytes reads with
        // its upper two bytes zero, and bytes beyond Size are ignored.
        std::memcpy(Out, FPData, static_cast<size_t>(std::clamp(FDataSize, 0, Size)));
        return;
    }
    // An integer read as a 64-bit integer or a floating value is exact or correctly
    // rounded by the machine itself: no converted copy is made.
    const bool wideTarget = (S == bftSignedInt64 && Size >= 8) || (S == bftDouble && Size >= 8) ||
                            (S == bftExtended && Size >= QRDExtendedSize);
    // ExactIntegerOf reads the full width of the type, so a value with fewer bytes than that goes
    // through the conversion instead. Narrower targets, such as an Int64 read as bftSignedInt32,
    // go there too.
    if (wideTarget && IsIntegerFieldType(FDataType) && FDataSize >= GetBaseFieldTypeSize(FDataType, 0)) {
        // An unsigned 32-bit 4294967295 stays positive in int64_t. As a double, 9007199254740993
        // (2^53 + 1) rounds to 9007199254740992 in the usual nearest mode.
        const int64_t x = ExactIntegerOf(FDataType, static_cast<const uint8_t*>(FPData));
        if (S == bftSignedInt64)
            WriteUInt64LE(Out, static_cast<uint64_t>(x));
        else if (S == bftDouble)
            WriteDoubleLE(Out, static_cast<double>(x));
        else
            WriteExtendedLE(Out, static_cast<long double>(x));
        return;
    }
    int32_t newSize = 0;
    const TQRDMemoryBlock result = Converted(FPData, FDataSize, FDataType, S, newSize);
    // Copies no more than Size bytes; a shorter result leaves the zeros written above in place.
    std::memcpy(Out, result.Data(), static_cast<size_t>(std::clamp(newSize, 0, Size)));
}

// The fixed-size readers ask ReadRaw for their own storage type and decode the little-endian
// bytes. The size passed must match the type and fit into MaxRawSize.
int8_t TQRDVariant::AsShortint() const {
    uint8_t b[MaxRawSize];
    ReadRaw(bftSignedInt8, b, 1);
    return static_cast<int8_t>(b[0]);
}
int16_t TQRDVariant::AsSmallint() const {
    uint8_t b[MaxRawSize];
    ReadRaw(bftSignedInt16, b, 2);
    return static_cast<int16_t>(ReadUInt16LE(b));
}
int32_t TQRDVariant::AsInteger() const {
    uint8_t b[MaxRawSize];
    ReadRaw(bftSignedInt32, b, 4);
    return static_cast<int32_t>(ReadUInt32LE(b));
}
int64_t TQRDVariant::AsInt64() const {
    uint8_t b[MaxRawSize];
    ReadRaw(bftSignedInt64, b, 8);
    return static_cast<int64_t>(ReadUInt64LE(b));
}
uint8_t TQRDVariant::AsByte() const {
    uint8_t b[MaxRawSize];
    ReadRaw(bftUnsignedInt8, b, 1);
    return b[0];
}
uint16_t TQRDVariant::AsWord() const {
    uint8_t b[MaxRawSize];
    ReadRaw(bftUnsignedInt16, b, 2);
    return ReadUInt16LE(b);
}
uint32_t TQRDVariant::AsCardinal() const {
    uint8_t b[MaxRawSize];
    ReadRaw(bftUnsignedInt32, b, 4);
    return ReadUInt32LE(b);
}
// bftSingle is not among the direct integer targets of ReadRaw, so an integer value is read here
// through ConvertBuffer.
float TQRDVariant::AsSingle() const {
    uint8_t b[MaxRawSize];
    ReadRaw(bftSingle, b, 4);
    return ReadSingleLE(b);
}
double TQRDVariant::AsDouble() const {
    uint8_t b[MaxRawSize];
    ReadRaw(bftDouble, b, 8);
    return ReadDoubleLE(b);
}
long double TQRDVariant::AsExtended() const {
    uint8_t b[MaxRawSize];
    ReadRaw(bftExtended, b, QRDExtendedSize);
    return ReadExtendedLE(b);
}
int32_t TQRDVariant::AsQRDDate() const {
    uint8_t b[MaxRawSize];
    ReadRaw(bftDate, b, 4);
    return static_cast<int32_t>(ReadUInt32LE(b));
}
int32_t TQRDVariant::AsQRDTime() const {
    uint8_t b[MaxRawSize];
    ReadRaw(bftTime, b, 4);
    return static_cast<int32_t>(ReadUInt32LE(b));
}
TQRDDateTime TQRDVariant::AsQRDDateTime() const {
    uint8_t b[MaxRawSize];
    ReadRaw(bftDateTime, b, 8);
    return ReadQRDDateTimeLE(b);
}
// Reads the engine form first and converts it to the platform's double afterwards, so a NULL value
// raises 30016 here as well.
double TQRDVariant::AsTDate() const { return QRDDateToDateTime(AsQRDDate()); }
double TQRDVariant::AsTTime() const { return QRDTimeToDateTime(AsQRDTime()); }
double TQRDVariant::AsTDateTime() const { return QRDDateTimeToDateTime(AsQRDDateTime()); }
bool TQRDVariant::AsBoolean() const {
    uint8_t b[MaxRawSize];
    ReadRaw(bftLogical, b, 2);
    return ReadUInt16LE(b) != 0;
}
double TQRDVariant::AsCurrency() const {
    uint8_t b[MaxRawSize];
    ReadRaw(bftCurrency, b, 8);
    return ReadDoubleLE(b);
}

std::string TQRDVariant::AsString() const {
    // The flag alone gives empty text. A value with the flag clear but no buffer, as a failed
    // conversion in WriteValue can leave behind, raises 30016 on the next line.
    if (FIsNull) return {};
    CheckNotNull();
    // Text of the same character width is read straight from the buffer. Only a bftClob is taken
    // whole, as it has no terminator.
    if (IsAnsiTextType(FDataType)) return AnsiTextOf(FPData, FDataSize, FDataType == bftClob);
    // The conversion refuses an empty result; an empty text reads as one all the same.
    if (IsWideTextType(FDataType) && WideTextOf(FPData, FDataSize, FDataType == bftWideClob).empty()) return {};
    int32_t newSize = 0;
    const TQRDMemoryBlock result = Converted(FPData, FDataSize, FDataType, bftVarchar, newSize);
    // AnsiTextOf leaves out the last byte, so newSize has to count the terminator: 42 converted to
    // text takes 3 bytes and reads back as "42".
    return AnsiTextOf(result.Data(), newSize, false);
}

std::u16string TQRDVariant::AsWideString() const {
    if (FIsNull) return {};
    CheckNotNull();
    if (IsWideTextType(FDataType)) return WideTextOf(FPData, FDataSize, FDataType == bftWideClob);
    // Same shortcut as in AsString, in the other direction: empty ANSI text must not reach the
    // conversion.
    if (IsAnsiTextType(FDataType) && AnsiTextOf(FPData, FDataSize, FDataType == bftClob).empty()) return {};
    int32_t newSize = 0;
    const TQRDMemoryBlock result = Converted(FPData, FDataSize, FDataType, bftWideVarchar, newSize);
    return WideTextOf(result.Data(), newSize, false);
}

// ---- Exchange with the platform variant -----------------------------------------

platform::Variant TQRDVariant::AsVariant() const {
    using platform::Variant;
    // The storage type picks the kind of variant. For a NULL value the outcome depends on the
    // branch: text gives empty text when the flag is set, the fixed-size readers raise 30016, and
    // bftBytes and the default branch return a variant without data.
    switch (FDataType) {
        case bftChar:
        case bftVarchar:
        case bftBlob:
            return Variant::FromAnsiString(AsString());
        case bftWideChar:
        case bftWideVarchar:
            return Variant::FromWideString(AsWideString());
        case bftSignedInt8:
            return Variant::FromInt8(AsShortint());
        case bftSignedInt16:
            return Variant::FromInt16(AsSmallint());
        case bftSignedInt32:
            return Variant::FromInt32(AsInteger());
        case bftSignedInt64:
            return Variant::FromInt64(AsInt64());
        case bftUnsignedInt8:
            return Variant::FromUInt8(AsByte());
        case bftUnsignedInt16:
            return Variant::FromUInt16(AsWord());
        case bftUnsignedInt32:
            return Variant::FromUInt32(AsCardinal());
        case bftSingle:
            // Widening keeps the rounding of the single: 0.1 stored as bftSingle comes out as
            // about 0.10000000149.
            return Variant::FromDouble(AsSingle());
        case bftDouble:
            return Variant::FromDouble(AsDouble());
        case bftExtended:
            // The cast to double can lose digits that bftExtended holds.
            return Variant::FromDouble(static_cast<double>(AsExtended()));
        case bftCurrency:
            return Variant::FromDouble(AsCurrency());
        case bftDate:
            // Dates and times leave as plain doubles; only bftDateTime produces a date-time
            // variant.
            return Variant::FromDouble(AsTDate());
        case bftTime:
            return Variant::FromDouble(AsTTime());
        case bftDateTime:
            return Variant::FromDateTime(AsTDateTime());
        case bftLogical:
            return Variant::FromBoolean(AsBoolean());
        case bftBytes: {
            if (IsNull()) return Variant();
            const auto* p = static_cast<const uint8_t*>(FPData);
            // Copies the bytes into a vector of its own. The max turns a negative size into an
            // empty range, so the end never lies before the start.
            return Variant::FromBytes(std::vector<uint8_t>(p, p + std::max(FDataSize, 0)));
        }
        default:
            // bftClob, bftWideClob and bftUnknown end up here: NULL is passed on as such, and a
            // present value raises 30114 with the SQL name of its type.
            if (IsNull()) return Variant::Null();
            RaiseQRDError(30114, MsgUnsupportedVariantType, {BaseFieldTypeToSQLName(FDataType)});
    }
}

void TQRDVariant::SetAsVariant(const platform::Variant& Value) {
    using platform::VariantKind;
    // Apart from Null and ByteArray, the kinds handled go through the typed setters and so follow
    // WriteValue: the value keeps its type and the data is converted to it. An Int32 variant given
    // to a bftVarchar value is stored as text.
    switch (Value.Kind()) {
        case VariantKind::Null:
            // Type, size and buffer stay, so a later write of the same fixed-size type can reuse
            // the owned buffer.
            SetNull(FDataType);
            return;
        case VariantKind::Int16:
            SetAsSmallint(Value.Int16Value());
            return;
        case VariantKind::Int32:
            SetAsInteger(Value.Int32Value());
            return;
        case VariantKind::Single:
            SetAsSingle(Value.SingleValue());
            return;
        case VariantKind::Double:
            SetAsDouble(Value.DoubleValue());
            return;
        case VariantKind::Currency:
            SetAsCurrency(Value.CurrencyValue());
            return;
        case VariantKind::DateTime:
            SetAsTDateTime(Value.DateTimeValue());
            return;
        case VariantKind::WideString:
            SetAsWideString(Value.WideStringValue());
            return;
        case VariantKind::Boolean:
            SetAsBoolean(Value.BooleanValue());
            return;
        case VariantKind::Int8:
            SetAsShortint(Value.Int8Value());
            return;
        case VariantKind::UInt8:
            SetAsByte(Value.UInt8Value());
            return;
        case VariantKind::UInt16:
            SetAsWord(Value.UInt16Value());
            return;
        case VariantKind::UInt32:
            SetAsCardinal(Value.UInt32Value());
            return;
        case VariantKind::Int64:
            SetAsInt64(Value.Int64Value());
            return;
        case VariantKind::AnsiString:
            SetAsString(Value.AnsiStringValue());
            return;
        case VariantKind::ByteArray: {
            const std::vector<uint8_t>& bytes = Value.Bytes();
            // Must come before the copy, as it provides an owned block of exactly this size: a
            // linked buffer is dropped, and inline bytes move to an engine block. For an empty
            // array it only sets the NULL flag, which leaves a NULL value of type bftBytes.
            SetDataSize(static_cast<int32_t>(bytes.size()));
            FDataType = bftBytes;
            FIsBLOB = false;
            // Skipped for an empty array, for which SetDataSize allocates nothing and FPData may
            // be null.
            if (!bytes.empty()) std::memcpy(FPData, bytes.data(), bytes.size());
            return;
        }
        default:
            // Raised before anything is changed, so the value keeps its contents; the message
            // carries the number of the kind.
            RaiseQRDError(30113, MsgUnsupportedVariantType, {std::to_string(Value.KindNumber())});
    }
}

}  // namespace qrd
