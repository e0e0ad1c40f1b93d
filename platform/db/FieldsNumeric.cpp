// The integer, floating and Boolean fields.

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/db/Fields.h"
#include "platform/db/VariantConvert.h"
#include "platform/text/NumberText.h"

namespace platform {

namespace {

bool IsTextKind(VariantKind k) { return k == VariantKind::AnsiString || k == VariantKind::WideString; }
// Currency and DateTime count as floating here, which makes an integer field drop their fraction
// through SetAsFloat.
bool IsFloatKind(VariantKind k) {
    return k == VariantKind::Single || k == VariantKind::Double || k == VariantKind::Currency ||
           k == VariantKind::DateTime;
}

// The value of an integer field of type Type from its native bytes (8 bytes of room).
int64_t NativeInteger(TFieldType Type, const uint8_t* Buffer) {
    // The type decides the width and sign of the bytes: 0xFF is -1 for ftShortint and 255 for
    // ftByte. The copies by memcpy avoid any demand on the buffer's alignment.
    switch (Type) {
        case ftShortint: return static_cast<int8_t>(Buffer[0]);
        case ftByte: return Buffer[0];
        case ftSmallint: { int16_t v; std::memcpy(&v, Buffer, 2); return v; }
        case ftWord: { uint16_t v; std::memcpy(&v, Buffer, 2); return v; }
        case ftLongWord: { uint32_t v; std::memcpy(&v, Buffer, 4); return v; }
        case ftLargeint: { int64_t v; std::memcpy(&v, Buffer, 8); return v; }
        default: { int32_t v; std::memcpy(&v, Buffer, 4); return v; }
    }
}

}  // namespace

// ---- TIntegralField --------------------------------------------------------

void TIntegralField::Range(int64_t& Min, int64_t& Max) const {
    // Both bounds are inclusive. The type cases here, in NativeInteger and in SetAsLargeInt must
    // agree on width and sign, or a value that passes the check would be stored or read back
    // wrongly.
    switch (DataType()) {
        case ftShortint: Min = INT8_MIN; Max = INT8_MAX; break;
        case ftByte: Min = 0; Max = UINT8_MAX; break;
        case ftSmallint: Min = INT16_MIN; Max = INT16_MAX; break;
        case ftWord: Min = 0; Max = UINT16_MAX; break;
        case ftLongWord: Min = 0; Max = UINT32_MAX; break;
        case ftLargeint: Min = INT64_MIN; Max = INT64_MAX; break;
        default: Min = INT32_MIN; Max = INT32_MAX; break;
    }
}

int64_t TIntegralField::AsLargeInt() const {
    // Eight bytes have room for the widest type, ftLargeint; narrower types fill only the first
    // bytes.
    uint8_t buffer[8] = {};
    if (!ReadNative(buffer)) return 0;
    return NativeInteger(DataType(), buffer);
}

void TIntegralField::SetAsLargeInt(int64_t Value) {
    int64_t min = 0, max = 0;
    Range(min, max);
    // The check precedes every narrowing cast below, so none of them loses bits: 300 for an ftByte
    // field ends here instead of being stored as 44.
    if (Value < min || Value > max) OutOfRange(IntToWideText(Value));
    uint8_t buffer[8] = {};
    switch (DataType()) {
        // Signed and unsigned types of one width share a case because the stored bits are the
        // same: -1 becomes 0xFF and NativeInteger restores the sign.
        case ftShortint: case ftByte: buffer[0] = static_cast<uint8_t>(Value); break;
        case ftSmallint: case ftWord: { uint16_t v = static_cast<uint16_t>(Value); std::memcpy(buffer, &v, 2); break; }
        case ftLargeint: std::memcpy(buffer, &Value, 8); break;
        default: { uint32_t v = static_cast<uint32_t>(Value); std::memcpy(buffer, &v, 4); break; }
    }
    WriteNative(buffer);
}

int32_t TIntegralField::AsInteger() const {
    int64_t v = AsLargeInt();
    // An ftLongWord or ftLargeint field can hold more than 32 signed bits, for example 3000000000,
    // which is reported and not wrapped.
    if (v < INT32_MIN || v > INT32_MAX) OutOfRange(IntToWideText(v));
    return static_cast<int32_t>(v);
}

void TIntegralField::SetAsFloat(double Value) {
    // Toward zero; NaN and values beyond 64 bits are out of range as well.
    if (!(Value > -9223372036854777856.0 && Value < 9223372036854775808.0)) OutOfRange(FloatToWideText(Value));
    // The fraction is dropped, so 2.9 gives 2 and -2.9 gives -2. SetAsLargeInt then applies the
    // narrower range of the field type.
    SetAsLargeInt(static_cast<int64_t>(std::trunc(Value)));
}

std::u16string TIntegralField::AsString() const {
    // One read tells NULL and gives the value.
    uint8_t buffer[8] = {};
    if (!ReadNative(buffer)) return std::u16string();
    return IntToWideText(NativeInteger(DataType(), buffer));
}

void TIntegralField::SetAsString(std::u16string_view Value) {
    if (Value.empty()) return Clear();
    int64_t i = 0;
    // The integer parse comes first because a double cannot hold every 64-bit integer:
    // 9007199254740993 would lose its last digit. Only text that fails here is tried as a floating
    // number and truncated.
    if (TryTextToInt64(Value, i)) return SetAsLargeInt(i);
    double d = 0;
    if (TryTextToFloat(Value, d)) return SetAsFloat(d);
    InvalidValue(Value);
}

Variant TIntegralField::GetVariant() const {
    int64_t v = AsLargeInt();
    switch (DataType()) {
        case ftLargeint: return Variant::FromInt64(v);
        // The unsigned kind keeps values above INT32_MAX positive; the types left to the default
        // case all fit in 32 signed bits.
        case ftLongWord: return Variant::FromUInt32(static_cast<uint32_t>(v));
        default: return Variant::FromInt32(static_cast<int32_t>(v));
    }
}

// Text is parsed, floating kinds are truncated with a range check, and the rest is converted to 64
// bits. All three paths end in the range check of SetAsLargeInt, except empty text, which clears
// the field.
void TIntegralField::SetVariant(const Variant& Value) {
    VariantKind k = Value.Kind();
    if (IsTextKind(k)) return SetAsString(VarToWideString(Value));
    if (IsFloatKind(k)) return SetAsFloat(Value.ToDouble());
    SetAsLargeInt(VarToInt64(Value));
}

// ---- TFloatField -----------------------------------------------------------

double TFloatField::AsFloat() const {
    double v = 0.0;
    if (!ReadNative(&v)) return 0.0;
    return v;
}

void TFloatField::SetAsFloat(double Value) { WriteNative(&Value); }

int64_t TFloatField::AsLargeInt() const {
    double d = AsFloat();
    // The lower limit is the next double below -2^63, so -2^63 itself passes, while 2^63 is
    // already too large. NaN fails both comparisons, and the negated test therefore reports it
    // too. Without this check the cast would be undefined.
    if (!(d > -9223372036854777856.0 && d < 9223372036854775808.0)) OutOfRange(FloatToWideText(d));
    return static_cast<int64_t>(std::trunc(d));
}

int32_t TFloatField::AsInteger() const {
    // Truncating before the comparison lets 2147483647.9 through as 2147483647. The error text
    // shows the value with its fraction.
    double d = std::trunc(AsFloat());
    if (!(d >= INT32_MIN && d <= INT32_MAX)) OutOfRange(FloatToWideText(AsFloat()));
    return static_cast<int32_t>(d);
}

std::u16string TFloatField::AsString() const {
    double v = 0.0;
    if (!ReadNative(&v)) return std::u16string();
    return FloatToWideText(v);
}

// Empty text clears the field; other text must parse in full before anything is written.
void TFloatField::SetAsString(std::u16string_view Value) {
    if (Value.empty()) return Clear();
    double d = 0;
    if (!TryTextToFloat(Value, d)) InvalidValue(Value);
    SetAsFloat(d);
}

void TFloatField::SetVariant(const Variant& Value) {
    if (IsTextKind(Value.Kind())) return SetAsString(VarToWideString(Value));
    SetAsFloat(VarToDouble(Value));
}

// ---- TBooleanField ---------------------------------------------------------

bool TBooleanField::AsBoolean() const {
    // The native form is a 16-bit word, and any non-zero pattern reads as true, not just the one
    // SetAsBoolean writes.
    uint16_t v = 0;
    if (!ReadNative(&v)) return false;
    return v != 0;
}

void TBooleanField::SetAsBoolean(bool Value) {
    // True is written with all 16 bits set.
    uint16_t v = Value ? 0xFFFF : 0;
    WriteNative(&v);
}

std::u16string TBooleanField::AsString() const {
    uint16_t v = 0;
    // NULL gives an empty text, which keeps it apart from "False"; AsBoolean returns false for
    // both.
    if (!ReadNative(&v)) return std::u16string();
    return v != 0 ? u"True" : u"False";
}

void TBooleanField::SetAsString(std::u16string_view Value) {
    if (Value.empty()) return Clear();
    SetAsBoolean(ParseBoolean(Value));
}

void TBooleanField::SetVariant(const Variant& Value) {
    if (IsTextKind(Value.Kind())) return SetAsString(VarToWideString(Value));
    SetAsBoolean(VarToBoolean(Value));
}

}  // namespace platform
