#pragma once
// The data-access layer's variant: one value of a fixed set of kinds, or
// empty, or Null. Each kind has a fixed number (printed in messages):
//
//   Empty 0, Null 1, Int16 2, Int32 3, Single 4, Double 5, Currency 6,
//   DateTime 7, WideString 8, Boolean 11, Int8 16, UInt8 17, UInt16 18,
//   UInt32 19, Int64 20, AnsiString 256, VariantArray 8204, ByteArray 8209.
//
// Currency is an amount held as binary64; DateTime is days since 1899-12-30
// with the time of day as fraction. Arrays are one-dimensional with a low
// bound (0 unless given). There are no other kinds.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class VariantKind : uint16_t {
    Empty = 0,
    Null = 1,
    Int16 = 2,
    Int32 = 3,
    Single = 4,
    Double = 5,
    Currency = 6,
    DateTime = 7,
    WideString = 8,
    Boolean = 11,
    Int8 = 16,
    UInt8 = 17,
    UInt16 = 18,
    UInt32 = 19,
    Int64 = 20,
    AnsiString = 256,
    VariantArray = 8204,
    ByteArray = 8209
};

// The kind's name ("Int32", "ByteArray", ...).
std::string VariantKindName(VariantKind kind);

class Variant {
public:
    Variant() = default;  // Empty

    static Variant Null();
    static Variant FromInt8(int8_t value);
    static Variant FromInt16(int16_t value);
    static Variant FromInt32(int32_t value);
    static Variant FromInt64(int64_t value);
    static Variant FromUInt8(uint8_t value);
    static Variant FromUInt16(uint16_t value);
    static Variant FromUInt32(uint32_t value);
    static Variant FromSingle(float value);
    static Variant FromDouble(double value);
    static Variant FromCurrency(double amount);
    static Variant FromDateTime(double dateTime);
    static Variant FromBoolean(bool value);
    static Variant FromAnsiString(std::string value);
    static Variant FromWideString(std::u16string value);
    static Variant FromBytes(std::vector<uint8_t> bytes, int32_t lowBound = 0);
    static Variant FromArray(std::vector<Variant> items, int32_t lowBound = 0);

    VariantKind Kind() const noexcept { return FKind; }
    // The kind's fixed number.
    uint16_t KindNumber() const noexcept { return static_cast<uint16_t>(FKind); }
    bool IsEmpty() const noexcept { return FKind == VariantKind::Empty; }
    bool IsNull() const noexcept { return FKind == VariantKind::Null; }
    bool IsArray() const noexcept {
        return FKind == VariantKind::ByteArray || FKind == VariantKind::VariantArray;
    }

    // Exact reads: the variant must hold that kind, otherwise EConversionError
    // (VariantTypeMismatch).
    int8_t Int8Value() const;
    int16_t Int16Value() const;
    int32_t Int32Value() const;
    int64_t Int64Value() const;
    uint8_t UInt8Value() const;
    uint16_t UInt16Value() const;
    uint32_t UInt32Value() const;
    float SingleValue() const;
    double DoubleValue() const;
    double CurrencyValue() const;
    double DateTimeValue() const;
    bool BooleanValue() const;
    const std::string& AnsiStringValue() const;
    const std::u16string& WideStringValue() const;
    const std::vector<uint8_t>& Bytes() const;
    const std::vector<Variant>& Items() const;
    std::vector<Variant>& Items();

    // Widening reads: ToInt64 from any integer kind or Boolean (1/0);
    // ToDouble from any integer, floating, currency or date-time kind or
    // Boolean. Other kinds raise EConversionError (VariantTypeMismatch).
    int64_t ToInt64() const;
    double ToDouble() const;

    // Bounds of an array kind (low bound, low bound + count - 1); other kinds
    // raise EConversionError (VariantTypeMismatch).
    int32_t LowBound() const;
    int32_t HighBound() const;

    // Same kind and same value (floating values compared by ==; arrays item by
    // item with their bounds).
    bool operator==(const Variant& other) const;
    bool operator!=(const Variant& other) const { return !(*this == other); }

private:
    static Variant Scalar(VariantKind kind, int64_t integer, double floating);
    void Require(VariantKind kind) const;
    void RequireArray() const;

    VariantKind FKind = VariantKind::Empty;
    int64_t FInt = 0;       // the integer kinds and Boolean
    double FFloat = 0.0;    // Single (widened), Double, Currency, DateTime
    std::string FAnsi;
    std::u16string FWide;
    std::vector<uint8_t> FBytes;
    std::vector<Variant> FItems;
    int32_t FLowBound = 0;
};

}  // namespace platform
