// Ordering and hashing of TQRDVariant: the one comparison of two values used by the
// SQL comparison operators, sorting, grouping and searching, and the hash that keys
// the tables of equal values.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text/CodePage.h"
#include "platform/text/Collation.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDTypeConversion.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

namespace {

constexpr int32_t MsgUnknownReturnCode = 64720;   // "Unknown return code: %d"
constexpr int32_t MsgUnknownDataType = 64721;     // "Unknown DataType: '%s'"
constexpr int32_t MsgValueIsNull = 64743;         // "Value is Null"
constexpr int32_t MsgIncompatibleTypes = 64751;   // "Cannot compare Incompatible DataTypes: '%s' and '%s'"

constexpr int32_t ErrIncompatibleTypes = 30044;
constexpr int32_t ErrAnsiCompare = 30045;
constexpr int32_t ErrWideCompare = 30046;
constexpr int32_t ErrUnknownDataType = 30047;
constexpr int32_t ErrSideWithoutBytes = 30140;

constexpr uint32_t NullHash = 0x73B58EAF;
constexpr uint32_t HashSeed = 0xDE3C6A08;
constexpr int64_t ByteSumLimit = 10;  // short values add the sum of their bytes

constexpr int32_t FixedBufferSize = 16;  // room for the largest fixed-size value

bool IsWideText(TQRDBaseFieldType t) { return IsStringFieldType(t) && IsWideStringFieldType(t); }
bool IsNonBlobText(TQRDBaseFieldType t) { return IsStringFieldType(t) && !IsBLOBFieldType(t); }

template <class T>
TQRDCompareResult Order(T Left, T Right) {
    if (Left < Right) return cmprLower;
    if (Right < Left) return cmprGreater;
    return cmprEqual;  // equal, or an unordered pair (a NaN)
}

TQRDCompareResult FromSign(int Sign) {
    if (Sign < 0) return cmprLower;
    if (Sign > 0) return cmprGreater;
    return cmprEqual;
}

TQRDCompareResult NullResult(bool LeftNull, bool RightNull) {
    if (LeftNull && RightNull) return cmprBothNull;
    return LeftNull ? cmprLeftNull : cmprRightNull;
}

TQRDCompareResult FoldNulls(TQRDCompareResult Result, bool TrueFalseNullLogic) {
    if (TrueFalseNullLogic) return Result;
    switch (Result) {
        case cmprLeftNull:
            return cmprLower;
        case cmprRightNull:
            return cmprGreater;
        case cmprBothNull:
            return cmprEqual;
        default:
            return Result;
    }
}

// ANSI text of a buffer: its bytes up to the first zero, never past Size.
std::string_view AnsiTextOf(const void* Buffer, int32_t Size) {
    if (Buffer == nullptr || Size <= 0) return {};
    const auto* p = static_cast<const char*>(Buffer);
    const void* zero = std::memchr(p, 0, static_cast<size_t>(Size));
    return {p, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - p) : static_cast<size_t>(Size)};
}

// UTF-16 text held where it costs least: texts up to StackChars code units (every
// short field) in the object itself, longer ones on the heap. Comparing the values of
// ordinary fields then allocates nothing per call.
class TWideText {
public:
    static constexpr size_t StackChars = 256;

    TWideText() = default;
    TWideText(const TWideText&) = delete;
    TWideText& operator=(const TWideText&) = delete;

    // The 8-bit text widened through the code page.
    void SetAnsi(std::string_view Text) {
        char16_t* out = Reserve(Text.size());
        // Bytes below 0x80 are their own code units; only the others need the code page.
        for (size_t i = 0; i < Text.size(); ++i) {
            const auto c = static_cast<unsigned char>(Text[i]);
            out[i] = c < 0x80 ? static_cast<char16_t>(c) : platform::AnsiCharToWide(c);
        }
        FLength = Text.size();
    }
    // The code units of a buffer up to the first zero, never past Size.
    void SetBuffer(const void* Buffer, int32_t Size) {
        FLength = 0;
        if (Buffer == nullptr || Size < 2) return;
        const auto* p = static_cast<const uint8_t*>(Buffer);
        const auto units = static_cast<size_t>(Size / 2);
        char16_t* out = Reserve(units);
        size_t n = 0;
        while (n < units) {
            const char16_t c = ReadUInt16LE(p + 2 * n);
            if (c == 0) break;
            out[n++] = c;
        }
        FLength = n;
    }
    std::u16string_view View() const { return {FHeap.empty() ? FStack : FHeap.data(), FLength}; }

private:
    char16_t* Reserve(size_t Length) {
        if (Length <= StackChars) {
            FHeap.clear();
            return FStack;
        }
        FHeap.assign(Length, u'\0');
        return FHeap.data();
    }

    char16_t FStack[StackChars];
    std::u16string FHeap;
    size_t FLength = 0;
};

// A non-BLOB text value in UTF-16, an 8-bit one widened through the code page.
void ReadAsWideText(TWideText& Text, const TQRDVariant& Value) {
    if (IsWideText(Value.DataType()))
        Text.SetBuffer(Value.PData(), Value.DataSize());
    else
        Text.SetAnsi(AnsiTextOf(Value.PData(), Value.DataSize()));
}

// UTF-16 text of a buffer: its code units up to the first zero, never past Size.
std::u16string WideTextOf(const void* Buffer, int32_t Size) {
    TWideText text;
    text.SetBuffer(Buffer, Size);
    return std::u16string(text.View());
}

// With a compare length of 0 or more only that many leading characters take part.
template <class View>
View Limited(View Text, int32_t CompareLength) {
    return CompareLength >= 0 ? Text.substr(0, static_cast<size_t>(CompareLength)) : Text;
}

TQRDCompareResult CompareAnsiText(std::string_view Left, std::string_view Right, bool CaseInsensitive,
                                  int32_t CompareLength) {
    // The collator orders UTF-16; both sides are widened through the code page, each
    // byte to one code unit, so limiting before or after widening is the same.
    TWideText left;
    TWideText right;
    left.SetAnsi(Limited(Left, CompareLength));
    right.SetAnsi(Limited(Right, CompareLength));
    try {
        return FromSign(platform::CompareText(left.View(), right.View(), CaseInsensitive));
    } catch (const platform::CollationError& e) {
        RaiseQRDError(ErrAnsiCompare, MsgUnknownReturnCode, {e.Status});
    }
}

TQRDCompareResult CompareWideText(std::u16string_view Left, std::u16string_view Right, bool CaseInsensitive,
                                  int32_t CompareLength) {
    try {
        return FromSign(
            platform::CompareText(Limited(Left, CompareLength), Limited(Right, CompareLength), CaseInsensitive));
    } catch (const platform::CollationError& e) {
        RaiseQRDError(ErrWideCompare, MsgUnknownReturnCode, {e.Status});
    }
}

// One side of a comparison in the common type: the value's own bytes, or a
// converted copy that is freed when the side goes.
struct TCompareSide {
    const void* Data = nullptr;
    int32_t Size = 0;
    TQRDMemoryBlock Temporary;
};

void PrepareSide(TCompareSide& Side, const TQRDVariant& Value, TQRDBaseFieldType Common) {
    const TQRDBaseFieldType own = Value.DataType();
    if (own == Common || IsSameStringWidth(own, Common)) {
        Side.Data = Value.PData();
        Side.Size = Value.DataSize();
    } else {
        int32_t newSize = 0;
        void* converted = ConvertBuffer(Value.PData(), Value.DataSize(), own, Common, newSize);
        Side.Temporary = TQRDMemoryBlock(MemoryManager(), converted);
        Side.Data = converted;
        Side.Size = newSize;
    }
    if (Side.Data == nullptr) RaiseQRDError(ErrSideWithoutBytes, MsgValueIsNull);
}

// The fixed-size bytes of a side, zero-filled beyond its data.
struct TFixedBytes {
    uint8_t Bytes[FixedBufferSize] = {};
    explicit TFixedBytes(const void* Data, int32_t Size) {
        if (Data != nullptr && Size > 0)
            std::memcpy(Bytes, Data, static_cast<size_t>(std::min(Size, FixedBufferSize)));
    }
};

TQRDCompareResult CompareFixed(TQRDBaseFieldType Common, const uint8_t* L, const uint8_t* R) {
    switch (Common) {
        case bftSignedInt8:
        case bftSignedInt16:
        case bftSignedInt32:
        case bftSignedInt64:
        case bftUnsignedInt8:
        case bftUnsignedInt16:
        case bftUnsignedInt32:
            return Order(ReadIntegerLE(Common, L), ReadIntegerLE(Common, R));
        case bftSingle:
            return Order(ReadSingleLE(L), ReadSingleLE(R));
        case bftDouble:
        case bftCurrency:
            return Order(ReadDoubleLE(L), ReadDoubleLE(R));
        case bftExtended:
            return Order(ReadExtendedLE(L), ReadExtendedLE(R));
        case bftDate:
        case bftTime:
            return Order(static_cast<int32_t>(ReadUInt32LE(L)), static_cast<int32_t>(ReadUInt32LE(R)));
        case bftDateTime: {
            const TQRDDateTime l = ReadQRDDateTimeLE(L);
            const TQRDDateTime r = ReadQRDDateTimeLE(R);
            const TQRDCompareResult byDate = Order(l.Date, r.Date);
            return byDate != cmprEqual ? byDate : Order(l.Time, r.Time);
        }
        case bftLogical:
            return Order(ReadUInt16LE(L) != 0, ReadUInt16LE(R) != 0);
        default:
            RaiseQRDError(ErrUnknownDataType, MsgUnknownDataType, {BaseFieldTypeToSQLName(Common)});
    }
}

// Two present numbers read where they lie, the commonest pairs of a filter's
// comparisons: integers of any types (every pair of them promotes to an integer type,
// so the general path orders them by their exact values too), or two doubles or two
// currency values. False for any other pair, or a buffer shorter than its type, which
// the general comparison handles.
bool CompareNumbersInPlace(TQRDBaseFieldType LeftType, const void* Left, int32_t LeftSize,
                           TQRDBaseFieldType RightType, const void* Right, int32_t RightSize,
                           TQRDCompareResult& Result) {
    const auto* l = static_cast<const uint8_t*>(Left);
    const auto* r = static_cast<const uint8_t*>(Right);
    const int32_t leftWidth = IntegerTypeWidth(LeftType);
    const int32_t rightWidth = IntegerTypeWidth(RightType);
    if (leftWidth != 0 && rightWidth != 0) {
        if (LeftSize < leftWidth || RightSize < rightWidth) return false;
        Result = Order(ReadIntegerLE(LeftType, l), ReadIntegerLE(RightType, r));
        return true;
    }
    if (LeftType != RightType || (LeftType != bftDouble && LeftType != bftCurrency)) return false;
    if (LeftSize < 8 || RightSize < 8) return false;
    Result = Order(ReadDoubleLE(l), ReadDoubleLE(r));
    return true;
}

TQRDCompareResult CompareSides(TQRDBaseFieldType Common, const TCompareSide& L, const TCompareSide& R,
                               bool CaseInsensitive, int32_t CompareLength) {
    if (Common == bftChar || Common == bftVarchar || Common == bftClob)
        return CompareAnsiText(AnsiTextOf(L.Data, L.Size), AnsiTextOf(R.Data, R.Size), CaseInsensitive,
                               CompareLength);
    if (IsWideText(Common)) {
        TWideText left;
        TWideText right;
        left.SetBuffer(L.Data, L.Size);
        right.SetBuffer(R.Data, R.Size);
        return CompareWideText(left.View(), right.View(), CaseInsensitive, CompareLength);
    }
    return CompareFixed(Common, TFixedBytes(L.Data, L.Size).Bytes, TFixedBytes(R.Data, R.Size).Bytes);
}

// A text value read in its own width; a value that is no text is converted.
std::string AnsiTextOfValue(const TQRDVariant& Value) {
    if (IsStringFieldType(Value.DataType()) || Value.DataType() == bftBlob)
        return std::string(AnsiTextOf(Value.PData(), Value.DataSize()));
    return Value.AsString();
}

std::u16string WideTextOfValue(const TQRDVariant& Value) {
    if (IsWideText(Value.DataType())) return WideTextOf(Value.PData(), Value.DataSize());
    if (IsStringFieldType(Value.DataType()) || Value.DataType() == bftBlob)
        return platform::AnsiToWide(AnsiTextOf(Value.PData(), Value.DataSize()));
    return Value.AsWideString();
}

}  // namespace

TQRDCompareResult TQRDVariant::Compare(const TQRDVariant& Value, bool TrueFalseNullLogic, bool CaseInsensitive,
                                       bool PartialKey) const {
    const TQRDBaseFieldType left = FDataType;
    const TQRDBaseFieldType right = Value.FDataType;
    if (!FIsNull && !Value.FIsNull && FPData != nullptr && Value.FPData != nullptr) {
        TQRDCompareResult result;
        if (CompareNumbersInPlace(left, FPData, FDataSize, right, Value.FPData, Value.FDataSize, result))
            return result;
    }
    if (!Value.IsNull() && !FIsNull) {
        if (IsBLOBFieldType(right) && IsNonBlobText(left))
            return FoldNulls(
                Value.CompareMemoAndAnsiString(true, *this, TrueFalseNullLogic, CaseInsensitive, PartialKey),
                TrueFalseNullLogic);
        if (IsBLOBFieldType(left) && IsNonBlobText(right))
            return FoldNulls(CompareMemoAndAnsiString(false, Value, TrueFalseNullLogic, CaseInsensitive, PartialKey),
                             TrueFalseNullLogic);
    }
    const int32_t compareLength = PartialKey ? Value.StrLen() : -1;
    if (IsNull() || Value.IsNull()) return FoldNulls(NullResult(IsNull(), Value.IsNull()), TrueFalseNullLogic);

    const TQRDBaseFieldType common = left == right ? left : GetCompatibleBaseFieldType(left, right);
    if (common == bftUnknown)
        RaiseQRDError(ErrIncompatibleTypes, MsgIncompatibleTypes,
                      {BaseFieldTypeToSQLName(left), BaseFieldTypeToSQLName(right)});
    if (IsIntegerFieldType(left) && IsIntegerFieldType(right) && IsIntegerFieldType(common)) {
        // Integers of different types are ordered by their exact values: no cast can
        // fail or change one of them.
        return Order(ReadIntegerLE(left, TFixedBytes(FPData, FDataSize).Bytes),
                     ReadIntegerLE(right, TFixedBytes(Value.FPData, Value.FDataSize).Bytes));
    }
    if (IsWideText(common) && IsNonBlobText(left) && IsNonBlobText(right)) {
        // Texts compared as UTF-16: an 8-bit side is widened on the stack, not through a
        // converted copy, with the same code-page mapping.
        TWideText l;
        TWideText r;
        ReadAsWideText(l, *this);
        ReadAsWideText(r, Value);
        return CompareWideText(l.View(), r.View(), CaseInsensitive, compareLength);
    }
    TCompareSide l;
    TCompareSide r;
    PrepareSide(l, *this, common);
    PrepareSide(r, Value, common);
    return CompareSides(common, l, r, CaseInsensitive, compareLength);
}

TQRDCompareResult TQRDVariant::CompareMemoAndAnsiString(bool ReverseResult, const TQRDVariant& Str,
                                                        bool /*TrueFalseNullLogic*/, bool CaseInsensitive,
                                                        bool PartialKey) const {
    const int32_t compareLength = PartialKey ? Str.StrLen() : -1;
    const bool memoNull = IsNull();
    const bool strNull = Str.IsNull();
    if (memoNull || strNull) return ReverseResult ? NullResult(strNull, memoNull) : NullResult(memoNull, strNull);

    // Each side is read in its own width; when the widths differ both are compared
    // as UTF-16.
    const bool wide = IsWideText(Str.FDataType) || IsWideText(FDataType);
    if (wide) {
        const std::u16string memo = WideTextOfValue(*this);
        const std::u16string str = WideTextOfValue(Str);
        return ReverseResult ? CompareWideText(str, memo, CaseInsensitive, compareLength)
                             : CompareWideText(memo, str, CaseInsensitive, compareLength);
    }
    const std::string memo = AnsiTextOfValue(*this);
    const std::string str = AnsiTextOfValue(Str);
    return ReverseResult ? CompareAnsiText(str, memo, CaseInsensitive, compareLength)
                         : CompareAnsiText(memo, str, CaseInsensitive, compareLength);
}

uint32_t TQRDVariant::GetBinaryHash() const {
    if (IsNull()) return NullHash;
    int64_t length = FDataSize;
    if (IsStringFieldType(FDataType) && !FIsBLOB) {
        const int32_t chars = std::max(StrLen(), 0);
        length = IsWideStringFieldType(FDataType) ? 2 * static_cast<int64_t>(chars) : chars;
    }
    length = std::clamp<int64_t>(length, 0, FDataSize);
    uint32_t hash = UpdateCRC32(HashSeed, FPData, length);
    if (length <= ByteSumLimit) {
        const auto* p = static_cast<const uint8_t*>(FPData);
        for (int64_t i = 0; i < length; ++i) hash += p[i];
    }
    return hash;
}

void TQRDVariant::ConvertWideStringToAnsiStringIfNotUnicode() {
    if (!IsWideText(FDataType)) return;
    if (FPData != nullptr) {
        const auto* p = static_cast<const uint8_t*>(FPData);
        for (int32_t i = 1; i < FDataSize; i += 2)
            if (p[i] != 0) return;
    }
    Cast(FDataType == bftWideClob ? bftClob : bftChar);
}

}  // namespace qrd
