/*
 * Builds tagged values and reads them back. A factory sets the kind tag and fills the storage that
 * kind uses: one 64-bit integer for the integer kinds and Boolean, one double for the floating
 * kinds, or a string or vector. The exact readers check the tag before they touch the storage, the
 * widening readers switch on it, and both end in the same conversion error when the kind does not
 * fit. Equality compares the tags first and then the storage the tag selects.
 */
#include "platform/db/Variant.h"

#include <limits>

#include "platform/text/Errors.h"

namespace platform {

std::string VariantKindName(VariantKind kind) {
    switch (kind) {
        case VariantKind::Empty: return "Empty";
        case VariantKind::Null: return "Null";
        case VariantKind::Int16: return "Int16";
        case VariantKind::Int32: return "Int32";
        case VariantKind::Single: return "Single";
        case VariantKind::Double: return "Double";
        case VariantKind::Currency: return "Currency";
        case VariantKind::DateTime: return "DateTime";
        case VariantKind::WideString: return "WideString";
        case VariantKind::Boolean: return "Boolean";
        case VariantKind::Int8: return "Int8";
        case VariantKind::UInt8: return "UInt8";
        case VariantKind::UInt16: return "UInt16";
        case VariantKind::UInt32: return "UInt32";
        case VariantKind::Int64: return "Int64";
        case VariantKind::AnsiString: return "AnsiString";
        case VariantKind::VariantArray: return "VariantArray";
        case VariantKind::ByteArray: return "ByteArray";
    }
    // Reached when a number cast to VariantKind matches no enumerator. The switch has no default,
    // so a compiler can warn when a newly added kind has no name here.
    return "Unknown";
}

namespace {

// Being noreturn lets ToInt64 end its default case with this call and no return value.
[[noreturn]] void Mismatch() { throw EConversionError(ConversionErrorKind::VariantTypeMismatch, std::u16string_view()); }

}  // namespace

// The numeric slot that the kind does not use is passed as zero, and the string and vector members
// stay empty.
Variant Variant::Scalar(VariantKind kind, int64_t integer, double floating) {
    Variant v;
    v.FKind = kind;
    v.FInt = integer;
    v.FFloat = floating;
    return v;
}

Variant Variant::Null() { return Scalar(VariantKind::Null, 0, 0.0); }
Variant Variant::FromInt8(int8_t value) { return Scalar(VariantKind::Int8, value, 0.0); }
Variant Variant::FromInt16(int16_t value) { return Scalar(VariantKind::Int16, value, 0.0); }
Variant Variant::FromInt32(int32_t value) { return Scalar(VariantKind::Int32, value, 0.0); }
Variant Variant::FromInt64(int64_t value) { return Scalar(VariantKind::Int64, value, 0.0); }
Variant Variant::FromUInt8(uint8_t value) { return Scalar(VariantKind::UInt8, value, 0.0); }
Variant Variant::FromUInt16(uint16_t value) { return Scalar(VariantKind::UInt16, value, 0.0); }
// Each 32-bit unsigned value fits in int64_t, so 4294967295 is stored as itself and not as -1.
Variant Variant::FromUInt32(uint32_t value) { return Scalar(VariantKind::UInt32, value, 0.0); }
// Widening a float to double is exact, so SingleValue can narrow it back to the same number.
Variant Variant::FromSingle(float value) { return Scalar(VariantKind::Single, 0, value); }
Variant Variant::FromDouble(double value) { return Scalar(VariantKind::Double, 0, value); }
Variant Variant::FromCurrency(double amount) { return Scalar(VariantKind::Currency, 0, amount); }
Variant Variant::FromDateTime(double dateTime) { return Scalar(VariantKind::DateTime, 0, dateTime); }
Variant Variant::FromBoolean(bool value) { return Scalar(VariantKind::Boolean, value ? 1 : 0, 0.0); }

Variant Variant::FromAnsiString(std::string value) {
    Variant v;
    v.FKind = VariantKind::AnsiString;
    v.FAnsi = std::move(value);
    return v;
}

Variant Variant::FromWideString(std::u16string value) {
    Variant v;
    v.FKind = VariantKind::WideString;
    v.FWide = std::move(value);
    return v;
}

Variant Variant::FromBytes(std::vector<uint8_t> bytes, int32_t lowBound) {
    Variant v;
    v.FKind = VariantKind::ByteArray;
    v.FBytes = std::move(bytes);
    v.FLowBound = lowBound;
    return v;
}

Variant Variant::FromArray(std::vector<Variant> items, int32_t lowBound) {
    Variant v;
    v.FKind = VariantKind::VariantArray;
    v.FItems = std::move(items);
    v.FLowBound = lowBound;
    return v;
}

void Variant::Require(VariantKind kind) const {
    if (FKind != kind) Mismatch();
}

void Variant::RequireArray() const {
    if (!IsArray()) Mismatch();
}

// The comma operator runs the kind check first, so a mismatch throws before the value is read. The
// narrowing cast loses nothing, because a value tagged Int8 came in through FromInt8 as an int8_t;
// the other narrow integer readers rely on the same pairing.
int8_t Variant::Int8Value() const { return Require(VariantKind::Int8), static_cast<int8_t>(FInt); }
int16_t Variant::Int16Value() const { return Require(VariantKind::Int16), static_cast<int16_t>(FInt); }
int32_t Variant::Int32Value() const { return Require(VariantKind::Int32), static_cast<int32_t>(FInt); }
int64_t Variant::Int64Value() const { return Require(VariantKind::Int64), FInt; }
uint8_t Variant::UInt8Value() const { return Require(VariantKind::UInt8), static_cast<uint8_t>(FInt); }
uint16_t Variant::UInt16Value() const { return Require(VariantKind::UInt16), static_cast<uint16_t>(FInt); }
uint32_t Variant::UInt32Value() const { return Require(VariantKind::UInt32), static_cast<uint32_t>(FInt); }
float Variant::SingleValue() const { return Require(VariantKind::Single), static_cast<float>(FFloat); }
double Variant::DoubleValue() const { return Require(VariantKind::Double), FFloat; }
double Variant::CurrencyValue() const { return Require(VariantKind::Currency), FFloat; }
double Variant::DateTimeValue() const { return Require(VariantKind::DateTime), FFloat; }
bool Variant::BooleanValue() const { return Require(VariantKind::Boolean), FInt != 0; }
// This and the readers below return references into the variant, so they must not be used after it
// is destroyed or assigned to.
const std::string& Variant::AnsiStringValue() const { return Require(VariantKind::AnsiString), FAnsi; }
const std::u16string& Variant::WideStringValue() const { return Require(VariantKind::WideString), FWide; }
const std::vector<uint8_t>& Variant::Bytes() const { return Require(VariantKind::ByteArray), FBytes; }
const std::vector<Variant>& Variant::Items() const { return Require(VariantKind::VariantArray), FItems; }
// Gives write access to the stored items. Adding or removing items also moves HighBound, which is
// computed from their count.
std::vector<Variant>& Variant::Items() { return Require(VariantKind::VariantArray), FItems; }

int64_t Variant::ToInt64() const {
    switch (FKind) {
        case VariantKind::Int8:
        case VariantKind::Int16:
        case VariantKind::Int32:
        case VariantKind::Int64:
        case VariantKind::UInt8:
        case VariantKind::UInt16:
        case VariantKind::UInt32:
        case VariantKind::Boolean: return FInt;
        // Floating kinds land here too: they throw instead of being rounded. VarToInt64 is the
        // call that truncates them.
        default: Mismatch();
    }
}

double Variant::ToDouble() const {
    switch (FKind) {
        case VariantKind::Single:
        case VariantKind::Double:
        case VariantKind::Currency:
        case VariantKind::DateTime: return FFloat;
        // Hands on the integer kinds and Boolean, and leaves the error for texts, arrays, Empty
        // and Null to ToInt64. Integers beyond 2^53 may be rounded: 9007199254740993 becomes
        // 9007199254740992.
        default: return static_cast<double>(ToInt64());
    }
}

int32_t Variant::LowBound() const {
    RequireArray();
    return FLowBound;
}

int32_t Variant::HighBound() const {
    RequireArray();
    const size_t count = FKind == VariantKind::ByteArray ? FBytes.size() : FItems.size();
    // The sum is formed in 64 bits so that it cannot overflow midway: low bound 2147483647 with
    // one item passes through 2147483648 and ends at 2147483647. An empty array with low bound 0
    // gives -1.
    return static_cast<int32_t>(static_cast<int64_t>(FLowBound) + static_cast<int64_t>(count) - 1);
}

bool Variant::operator==(const Variant& other) const {
    // Different kinds are unequal even when the numbers agree, as with Int32 5 and Int64 5.
    // VarSameValue is the comparison that works across kinds.
    if (FKind != other.FKind) return false;
    switch (FKind) {
        case VariantKind::Empty:
        case VariantKind::Null: return true;
        case VariantKind::Single:
        case VariantKind::Double:
        case VariantKind::Currency:
        // NaN is unequal to itself, so a variant holding one differs from its own copy.
        case VariantKind::DateTime: return FFloat == other.FFloat;
        case VariantKind::AnsiString: return FAnsi == other.FAnsi;
        case VariantKind::WideString: return FWide == other.FWide;
        case VariantKind::ByteArray: return FLowBound == other.FLowBound && FBytes == other.FBytes;
        // Vector equality calls this operator for the items, so nested arrays are compared
        // recursively, with their bounds.
        case VariantKind::VariantArray: return FLowBound == other.FLowBound && FItems == other.FItems;
        default: return FInt == other.FInt;
    }
}

}  // namespace platform
