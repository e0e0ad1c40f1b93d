// Comparison of value buffers and values, and the value hash.

#include <cstring>
#include <string>

#include "common/CRC32.h"
#include "platform/text/CodePage.h"
#include "platform/text/Collation.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4Variant.h"
#include "qr4/foundation/QR4VariantInternal.h"

namespace qr4 {

using namespace variant_detail;

namespace {

// Texts up to this many characters are compared from the stack.
constexpr size_t StackTextLength = 256;

// Uses just the < operator, so two values of which neither is smaller count as equal; a NaN
// therefore gives 0 against any number.
template <class T>
int Order(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// ANSI text through the code page into UTF-16 held on the stack when short.
class WideFromAnsi {
public:
    explicit WideFromAnsi(std::string_view text) {
        char16_t* out = FStack;
        // Each byte becomes exactly one UTF-16 unit, so the byte count is also the unit count for
        // both the stack and the heap buffer.
        if (text.size() > StackTextLength) {
            FHeap.resize(text.size());
            out = FHeap.data();
        }
        // ASCII is the same in UTF-16; only the other bytes need the code page.
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            out[i] = c < 0x80 ? static_cast<char16_t>(c) : platform::AnsiCharToWide(c);
        }
        FView = std::u16string_view(out, text.size());
    }
    std::u16string_view View() const { return FView; }

private:
    char16_t FStack[StackTextLength];
    std::u16string FHeap;
    // Points into FStack or FHeap of this same object, so a copy would still refer to the source's
    // stack buffer. Keep instances as locals that outlive their view.
    std::u16string_view FView;
};

// UTF-16 text of a buffer (before its zero unit, within maxBytes unless -1); read in
// place when the buffer is aligned, copied otherwise.
class WideOfBuffer {
public:
    WideOfBuffer(const void* buffer, int32_t maxBytes) {
        const auto* b = static_cast<const uint8_t*>(buffer);
        size_t units = 0;
        // A unit is read when both of its bytes lie within maxBytes: with 5 bytes, units 0 and 1
        // are read and the odd last byte is ignored. Reading byte by byte keeps this scan valid
        // for an unaligned buffer too.
        while ((maxBytes < 0 || static_cast<int64_t>(2 * units + 1) < maxBytes) &&
               (b[2 * units] != 0 || b[2 * units + 1] != 0))
            ++units;
        if (reinterpret_cast<uintptr_t>(buffer) % alignof(char16_t) == 0) {
            // The view refers to the caller's memory, so the buffer has to outlive this object.
            FView = std::u16string_view(static_cast<const char16_t*>(buffer), units);
        } else {
            FCopy = WideTextAt(buffer, maxBytes);
            FView = FCopy;
        }
    }
    std::u16string_view View() const { return FView; }

private:
    std::u16string FCopy;
    std::u16string_view FView;
};

template <class View>
View Prefix(View v, int32_t length) {
    // A length of 0 or less means no limit, as does one not below the text's size. Length 3 cuts
    // ABCDE to ABC, while -1 keeps it whole.
    return length > 0 && static_cast<size_t>(length) < v.size() ? v.substr(0, static_cast<size_t>(length)) : v;
}

TQR4CompareResult FromSign(int sign) { return sign < 0 ? cmprLower : (sign > 0 ? cmprGreater : cmprEqual); }

// Relies on the integer types being contiguous in the enumeration, from bftSignedInt8 to
// bftUnsignedInt32; a type inserted between them would be taken for an integer.
bool IsIntegerType(TQR4BaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }

// The exact value of an integer buffer, the commonest widths read at once.
int64_t IntegerAt(const void* p, TQR4BaseFieldType t) {
    switch (t) {
        case bftSignedInt32: return static_cast<int32_t>(ReadUnsignedLE(p, 4));
        case bftSignedInt64: return static_cast<int64_t>(ReadUnsignedLE(p, 8));
        default: return ReadInteger(p, t);
    }
}

// Two present numbers compared where they lie, the commonest pairs of a filter:
// integers of any types (by their exact values, as CompareBuffers orders them), or
// two doubles or two currency values. False for any other pair.
bool CompareNumbersInPlace(const void* b1, const void* b2, TQR4BaseFieldType t1, TQR4BaseFieldType t2,
                           TQR4CompareResult& result) {
    if (IsIntegerType(t1) && IsIntegerType(t2)) {
        result = FromSign(Order(IntegerAt(b1, t1), IntegerAt(b2, t2)));
        return true;
    }
    // A double against a currency value is left to CompareBuffers, which finds a common type
    // first. result is not set when this returns false.
    if (t1 != t2 || (t1 != bftDouble && t1 != bftCurrency)) return false;
    result = FromSign(Order(ReadDouble(b1), ReadDouble(b2)));
    return true;
}

// Both buffers must already hold type t and be present; CompareBuffers sees to both. The sizes,
// the length limit and the case flag matter for the text types, while the other types read a fixed
// layout.
int CompareInType(const void* b1, const void* b2, TQR4BaseFieldType t, int32_t size1, int32_t size2,
                  int32_t length, bool caseInsensitive) {
    switch (t) {
        case bftChar: case bftVarchar: case bftClob: {
            // The limit is applied before the ASCII test, so a character beyond the compared
            // prefix cannot force the slower conversion.
            const std::string_view x = Prefix(AnsiTextAt(b1, size1), length);
            const std::string_view y = Prefix(AnsiTextAt(b2, size2), length);
            try {
                // Printable ASCII is the same in every code page: its order needs no conversion.
                int sign = 0;
                // True means the order is settled and stands in sign; on false both texts are
                // widened and compared by collation.
                if (platform::CompareAsciiText(x, y, caseInsensitive, sign)) return sign;
                const WideFromAnsi a(x);
                const WideFromAnsi b(y);
                return platform::CompareText(a.View(), b.View(), caseInsensitive);
            } catch (const platform::CollationError& e) {
                RaiseQR4Error(30045, MsgUnknownReturnCode, {e.Status});
            }
        }
        case bftWideChar: case bftWideVarchar: case bftWideClob: {
            const WideOfBuffer a(b1, size1);
            const WideOfBuffer b(b2, size2);
            try {
                int sign = 0;
                if (platform::CompareAsciiText(Prefix(a.View(), length), Prefix(b.View(), length), caseInsensitive,
                                               sign))
                    return sign;
                return platform::CompareText(Prefix(a.View(), length), Prefix(b.View(), length), caseInsensitive);
            } catch (const platform::CollationError& e) {
                // Separate codes, 30045 for 8-bit and 30046 for wide text, tell which branch the
                // collation failure came from; its status is passed along.
                RaiseQR4Error(30046, MsgUnknownReturnCode, {e.Status});
            }
        }
        case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftSignedInt64:
        case bftUnsignedInt8: case bftUnsignedInt16: case bftUnsignedInt32:
            return Order(ReadInteger(b1, t), ReadInteger(b2, t));
        case bftDate: case bftTime:
            return Order(ReadSignedLE(b1, 4), ReadSignedLE(b2, 4));
        case bftDateTime: {
            const TQR4DateTime x = TQR4DateTime::ReadFrom(static_cast<const uint8_t*>(b1));
            const TQR4DateTime y = TQR4DateTime::ReadFrom(static_cast<const uint8_t*>(b2));
            // The day decides, and the time counts just when the days are equal.
            return x.Date != y.Date ? Order(x.Date, y.Date) : Order(x.Time, y.Time);
        }
        case bftSingle: return Order(ReadSingle(b1), ReadSingle(b2));
        case bftDouble: case bftCurrency: return Order(ReadDouble(b1), ReadDouble(b2));
        case bftExtended: return Order(ReadExtended(b1), ReadExtended(b2));
        // Any non-zero word is true, so stored values 1 and 65535 compare equal, and false orders
        // before true.
        case bftLogical: return Order(ReadUnsignedLE(b1, 2) != 0, ReadUnsignedLE(b2, 2) != 0);
        default:
            break;
    }
    RaiseQR4Error(30047, MsgUnknownDataType, {SqlName(t)});
}

}  // namespace

TQR4CompareResult CompareBuffers(const void* Buffer1, const void* Buffer2, TQR4BaseFieldType DataType1,
                                 TQR4BaseFieldType DataType2, bool IsNull1, bool IsNull2, int32_t Length,
                                 bool CaseInsensitive, int32_t Size1, int32_t Size2) {
    // Null flags are settled before a buffer is touched, so a null side may come with a null
    // pointer. The three null results stay distinct here; callers decide how they order.
    if (IsNull1 && IsNull2) return cmprBothNull;
    if (IsNull1) return cmprLeftNull;
    if (IsNull2) return cmprRightNull;
    // Integers of any width and sign compare by their exact values.
    if (DataType1 != DataType2 && IsIntegerFieldType(DataType1) && IsIntegerFieldType(DataType2)) {
        // A missing buffer whose null flag is not set is an error, not a null.
        if (Buffer1 == nullptr || Buffer2 == nullptr) RaiseQR4Error(30140, MsgValueIsNull);
        // Converting to one type first could make different numbers look alike: a signed -1 and an
        // unsigned 4294967295 share the same 32 bits, yet -1 is lower here.
        return FromSign(Order(ReadInteger(Buffer1, DataType1), ReadInteger(Buffer2, DataType2)));
    }
    TQR4BaseFieldType t = DataType1;
    // Declared outside the block below so that converted data lives until CompareInType has read
    // it.
    TQR4MemoryBlock temp1;
    TQR4MemoryBlock temp2;
    if (DataType1 != DataType2) {
        t = GetCompatibleBaseFieldType(DataType1, DataType2);
        if (t == bftUnknown) RaiseQR4Error(30044, MsgIncompatibleTypes, {SqlName(DataType1), SqlName(DataType2)});
        // A left buffer that already has the string width of t is compared where it lies. A
        // missing buffer is not converted and raises at the check below.
        if (Buffer1 != nullptr && t != DataType1 && !IsSameStringWidth(t, DataType1)) {
            int32_t size = 0;
            temp1 = TQR4MemoryBlock(*MemoryManager, ConvertBuffer(Buffer1, DataType1, t, size, Size1));
            Buffer1 = temp1.Data();
            // The size has to follow the converted buffer, because the text cases use it as their
            // reading limit.
            Size1 = size;
        }
        if (Buffer2 != nullptr && t != DataType2) {
            int32_t size = 0;
            temp2 = TQR4MemoryBlock(*MemoryManager, ConvertBuffer(Buffer2, DataType2, t, size, Size2));
            Buffer2 = temp2.Data();
            Size2 = size;
        }
    }
    if (Buffer1 == nullptr || Buffer2 == nullptr) RaiseQR4Error(30140, MsgValueIsNull);
    return FromSign(CompareInType(Buffer1, Buffer2, t, Size1, Size2, Length, CaseInsensitive));
}

int32_t CompareBuffersSign(const void* Buffer1, const void* Buffer2, TQR4BaseFieldType DataType1,
                           TQR4BaseFieldType DataType2, bool IsNull1, bool IsNull2, int32_t Length,
                           bool CaseInsensitive, int32_t Size1, int32_t Size2) {
    // Gives a total for sorting: a null comes before every value, and two nulls count as equal
    // along with equal values.
    switch (CompareBuffers(Buffer1, Buffer2, DataType1, DataType2, IsNull1, IsNull2, Length, CaseInsensitive,
                           Size1, Size2)) {
        case cmprLower: case cmprLeftNull: return -1;
        case cmprGreater: case cmprRightNull: return 1;
        default: return 0;
    }
}

// ---- Values ----------------------------------------------------------------------------

TQR4CompareResult TQR4Variant::Compare(const TQR4Variant& Value, bool TrueFalseNullLogic, bool CaseInsensitive,
                                       bool PartialKey) const {
    TQR4CompareResult r;
    // Shortcut for present numbers that needs no conversion. If it does not apply, r is still
    // unset and one of the branches below assigns it.
    if (!FIsNull && !Value.FIsNull && FPData != nullptr && Value.FPData != nullptr &&
        CompareNumbersInPlace(FPData, Value.FPData, FDataType, Value.FDataType, r))
        return r;
    // With a partial key the comparison stops after as many characters as Value has: ABCDE against
    // ABC is equal. -1 means no limit.
    const int32_t length = PartialKey ? Value.StrLen() : -1;
    const auto plainText = [](const TQR4Variant& v) {
        return IsStringFieldType(v.FDataType) && !IsBLOBFieldType(v.FDataType);
    };
    if (!Value.IsNull() && Value.IsBlobDataType() && !FIsNull && plainText(*this)) {
        // The method runs on the memo side, here Value, so the sides are swapped; the true flag
        // makes it still report the order of this value against Value.
        r = Value.CompareMemoAndAnsiString(true, *this, TrueFalseNullLogic, CaseInsensitive, PartialKey);
    } else if (IsBlobDataType() && !FIsNull && !Value.IsNull() && plainText(Value)) {
        r = CompareMemoAndAnsiString(false, Value, TrueFalseNullLogic, CaseInsensitive, PartialKey);
    } else {
        r = CompareBuffers(FPData, Value.FPData, FDataType, Value.FDataType, IsNull(), Value.IsNull(), length,
                           CaseInsensitive, FDataSize, Value.FDataSize);
    }
    // Without three-valued logic the null results become an order, null below any value and two
    // nulls equal. This is done here for all branches, since CompareMemoAndAnsiString ignores that
    // flag.
    if (!TrueFalseNullLogic) {
        if (r == cmprLeftNull) return cmprLower;
        if (r == cmprRightNull) return cmprGreater;
        if (r == cmprBothNull) return cmprEqual;
    }
    return r;
}

TQR4CompareResult TQR4Variant::CompareMemoAndAnsiString(bool ReverseResult, const TQR4Variant& Str, bool,
                                                        bool CaseInsensitive, bool PartialKey) const {
    const int32_t length = PartialKey ? Str.StrLen() : -1;
    // A null on either side skips the widening and goes to the calls further down, where the null
    // flags decide.
    if (IsWideStringDataType() != Str.IsWideStringDataType() && !IsNull() && !Str.IsNull()) {
        // Texts of different widths: each is read in its own width and both are
        // compared as UTF-16.
        const auto wideOf = [](const TQR4Variant& v) {
            return v.IsWideStringDataType() ? WideTextAt(v.FPData, v.FDataSize)
                                            : platform::AnsiToWide(AnsiTextAt(v.FPData, v.FDataSize));
        };
        const std::u16string memo = wideOf(*this);
        const std::u16string str = wideOf(Str);
        // CompareBuffers takes its sizes in bytes, two per UTF-16 unit: abc is passed as 6.
        const auto bytes = [](const std::u16string& text) { return static_cast<int32_t>(2 * text.size()); };
        if (ReverseResult)
            return CompareBuffers(str.c_str(), memo.c_str(), bftWideVarchar, bftWideVarchar, false, false, length,
                                  CaseInsensitive, bytes(str), bytes(memo));
        return CompareBuffers(memo.c_str(), str.c_str(), bftWideVarchar, bftWideVarchar, false, false, length,
                              CaseInsensitive, bytes(memo), bytes(str));
    }
    const int32_t terminator = Str.IsWideStringDataType() ? 2 : 1;
    // Leaves room for a terminator of the text's width after the memo data: 5 bytes of 8-bit text
    // need 6, and a memo without data still gets a block.
    const int32_t copySize = (FPData != nullptr ? FDataSize : 0) + terminator;
    TQR4MemoryBlock copy(*MemoryManager, copySize, true);
    if (FPData != nullptr && FDataSize > 0) std::memcpy(copy.Data(), FPData, static_cast<size_t>(FDataSize));
    // Both sides are passed under the plain text's type, so CompareBuffers sees equal types and
    // converts nothing.
    const TQR4BaseFieldType t = Str.FDataType;
    if (ReverseResult)
        return CompareBuffers(Str.FPData, copy.Data(), t, t, Str.IsNull(), IsNull(), length, CaseInsensitive,
                              Str.FDataSize, copySize);
    return CompareBuffers(copy.Data(), Str.FPData, t, t, IsNull(), Str.IsNull(), length, CaseInsensitive, copySize,
                          Str.FDataSize);
}

// Covers the stored bytes, so values that Compare finds equal across types or without regard to
// case need not share a hash. Use it for values of one type compared exactly.
uint32_t TQR4Variant::GetBinaryHash() const {
    if (IsNull()) return NullValueHash;
    // Plain text is hashed up to its length, two bytes per character when wide, so bytes behind
    // the text do not affect the result. Other types, memos included, use their full data size.
    int32_t bytes = FDataSize;
    if (IsStringFieldType(FDataType) && !IsBLOBFieldType(FDataType))
        bytes = IsWideStringFieldType(FDataType) ? 2 * StrLen() : StrLen();
    // An empty value gets the bare seed, while a null has already returned NullValueHash.
    if (FPData == nullptr || bytes <= 0) return ValueHashSeed;
    return common::UpdateCRC32(ValueHashSeed, FPData, bytes);
}

}  // namespace qr4
