#pragma once
// The older engine's typed value: one scalar of a storage type, or NULL, held in a
// buffer of the engine memory manager (owned) or borrowed from someone else (linked).
// This header also declares the routines every cast, comparison and key comparison of
// the engine goes through: the promotion table, the buffer conversion and the buffer
// comparison.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/Variant.h"
#include "platform/os/Stream.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Records.h"

namespace qr4 {

// ---- Promotion, conversion and comparison of buffers --------------------------------

// The storage type in which two values meet; bftUnknown when they cannot.
TQR4BaseFieldType GetCompatibleBaseFieldType(TQR4BaseFieldType Type1, TQR4BaseFieldType Type2);
// Type1 when the promoted storage type is Type1's, else Type2 when it is Type2's, else
// the public type of the promoted storage type.
TQR4AdvancedFieldType GetCompatibleAdvancedFieldType(TQR4AdvancedFieldType Type1, TQR4AdvancedFieldType Type2);
// Both text types of the same width.
bool IsSameStringWidth(TQR4BaseFieldType Type1, TQR4BaseFieldType Type2);

// A new engine buffer holding Source (of SourceType) converted to TargetType; the
// caller owns it. Anything failing inside raises 30051, a conversion that yields no
// buffer 30052. SourceSize, when not -1, bounds the bytes read from a text or BLOB
// source (a BLOB value read from a stream has no trailing zeros).
void* ConvertBuffer(const void* Source, TQR4BaseFieldType SourceType, TQR4BaseFieldType TargetType,
                    int32_t& TargetSize, int32_t SourceSize = -1);
void* ConvertBufferOnly(const void* Source, TQR4BaseFieldType SourceType, TQR4BaseFieldType TargetType,
                        int32_t SourceSize = -1);

// Compares two buffers. Length -1 compares whole texts, a positive Length the first
// Length characters. Text goes through the root collator (secondary strength when
// CaseInsensitive). Size1/Size2, when not -1, bound the bytes of text buffers.
TQR4CompareResult CompareBuffers(const void* Buffer1, const void* Buffer2, TQR4BaseFieldType DataType1,
                                 TQR4BaseFieldType DataType2, bool IsNull1, bool IsNull2, int32_t Length,
                                 bool CaseInsensitive, int32_t Size1 = -1, int32_t Size2 = -1);
// -1, 0 or 1: NULL sorts first and two NULLs are equal.
int32_t CompareBuffersSign(const void* Buffer1, const void* Buffer2, TQR4BaseFieldType DataType1,
                           TQR4BaseFieldType DataType2, bool IsNull1, bool IsNull2, int32_t Length,
                           bool CaseInsensitive, int32_t Size1 = -1, int32_t Size2 = -1);

// ---- The 80-bit extended real as stored (10 bytes, little-endian) -------------------

inline constexpr int32_t QR4ExtendedSize = 10;
long double ReadExtended(const void* Source) noexcept;
void WriteExtended(long double Value, void* Dest) noexcept;

// ---- The typed value ---------------------------------------------------------------

class TQR4Variant {
public:
    // An empty NULL value of the type: no buffer, size 0, not linked.
    explicit TQR4Variant(TQR4BaseFieldType DataType = bftUnknown);
    virtual ~TQR4Variant();
    TQR4Variant(const TQR4Variant&) = delete;
    TQR4Variant& operator=(const TQR4Variant&) = delete;

    // Stream form: type byte, NULL byte (0 or 0xFF), then when present the Int32 size
    // and the bytes. Writing raises 10179..10182, reading 10183..10186.
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void SaveToStream(platform::TStream& Stream) const;
    // Copies Source (CopyDataFlag) or links its buffer.
    virtual void Assign(const TQR4Variant& Source, bool CopyDataFlag = true);

    // Releases an owned buffer (wiped first while encryption is in use) and leaves a
    // NULL value of DataType without a buffer.
    void Clear(TQR4BaseFieldType DataType = bftUnknown);
    // Sets the NULL flag only; the argument is not used.
    void SetNull(TQR4BaseFieldType DataType = bftUnknown);
    // 0 sets the NULL flag only; otherwise the buffer gets NewSize bytes (kept up to the
    // smaller size) and the value is present. A linked buffer is copied into an owned one.
    void SetDataSize(int32_t NewSize);
    // Takes Buffer (an engine block) as the value's own; nil or a size <= 0 clears the
    // value keeping its type.
    void InternalSetBuffer(void* Buffer, int32_t BufferSize);
    // The value from a buffer: copied (CopyDataFlag), handed over for good
    // (NotLinkedBuffer) or linked.
    void SetData(void* Buffer, int32_t Size, TQR4BaseFieldType DataType, bool CopyDataFlag,
                 bool NotLinkedBuffer = false);
    // False when NULL; else copies DataSize bytes (at most MaxSize unless -1).
    bool CopyDataToAddress(void* Buffer, int32_t MaxSize = -1) const;
    // Converts the value in place; errors propagate and leave the value unchanged.
    void Cast(TQR4BaseFieldType NewDataType);

    TQR4BaseFieldType DataType() const { return FDataType; }
    // A NULL value is cleared to the type; a present one is cast (errors propagate,
    // the value unchanged).
    void SetDataType(TQR4BaseFieldType NewType);
    int32_t DataSize() const { return FDataSize; }
    bool IsNull() const { return FIsNull || FPData == nullptr; }
    // The raw NULL flag.
    bool NullFlag() const { return FIsNull; }
    void* pData() const { return FPData; }
    bool IsDataLinked() const { return FIsDataLinked; }

    bool IsNumericDataType() const { return IsNumericFieldType(FDataType); }
    bool IsIntegerDataType() const { return IsIntegerFieldType(FDataType); }
    bool IsStringDataType() const { return IsStringFieldType(FDataType); }
    bool IsWideStringDataType() const { return IsWideStringFieldType(FDataType); }
    bool IsBlobDataType() const { return IsBLOBFieldType(FDataType); }
    bool IsDateTimeDataType() const { return IsDateTimeFieldType(FDataType); }
    // BLOB types: DataSize; not text or NULL: -1; text: characters before the zero.
    int32_t StrLen() const;

    // ---- Typed accessors (reading a NULL value raises 30016) ----
    int8_t AsShortint() const;
    void SetAsShortint(int8_t Value);
    int16_t AsSmallint() const;
    void SetAsSmallint(int16_t Value);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t Value);
    int64_t AsInt64() const;
    void SetAsInt64(int64_t Value);
    uint8_t AsByte() const;
    void SetAsByte(uint8_t Value);
    uint16_t AsWord() const;
    void SetAsWord(uint16_t Value);
    uint32_t AsCardinal() const;
    void SetAsCardinal(uint32_t Value);
    uint32_t AsLongWord() const { return AsCardinal(); }
    void SetAsLongWord(uint32_t Value) { SetAsCardinal(Value); }
    float AsSingle() const;
    void SetAsSingle(float Value);
    double AsDouble() const;
    void SetAsDouble(double Value);
    long double AsExtended() const;
    void SetAsExtended(long double Value);
    // ANSI (Windows-1252) text; a NULL flag gives "".
    std::string AsString() const;
    void SetAsString(std::string_view Value);
    std::u16string AsWideString() const;
    void SetAsWideString(std::u16string_view Value);
    int32_t AsQR4Date() const;
    void SetAsQR4Date(int32_t Value);
    int32_t AsQR4Time() const;
    void SetAsQR4Time(int32_t Value);
    TQR4DateTime AsQR4DateTime() const;
    void SetAsQR4DateTime(const TQR4DateTime& Value);
    double AsTDate() const;
    void SetAsTDate(double Value);
    double AsTTime() const;
    void SetAsTTime(double Value);
    double AsTDateTime() const;
    void SetAsTDateTime(double Value);
    bool AsBoolean() const;
    void SetAsBoolean(bool Value);
    bool AsLogical() const { return AsBoolean(); }
    void SetAsLogical(bool Value) { SetAsBoolean(Value); }
    double AsCurrency() const;
    void SetAsCurrency(double Value);
    platform::Variant AsVariant() const;
    void SetAsVariant(const platform::Variant& Value);

    // ---- Comparison and hash ----
    TQR4CompareResult Compare(const TQR4Variant& Value, bool TrueFalseNullLogic, bool CaseInsensitive,
                              bool PartialKey) const;
    // This BLOB value against the text value Str (Str first when ReverseResult).
    TQR4CompareResult CompareMemoAndAnsiString(bool ReverseResult, const TQR4Variant& Str,
                                               bool TrueFalseNullLogic, bool CaseInsensitive,
                                               bool PartialKey) const;
    uint32_t GetBinaryHash() const;

    // ---- Arithmetic and functions (change Self) ----
    void Add(const TQR4Variant& Value);
    void Sub(const TQR4Variant& Value);
    void Mul(const TQR4Variant& Value);
    void Division(const TQR4Variant& Value);
    void InvertValue();
    void AbsData();
    void SignData();
    void CeilingData();
    void FloorData();
    void NotData();
    // Value is cast in place where the operation says so.
    void ModData(TQR4Variant& Value);
    void PowerData(TQR4Variant& Value);
    // Value may be nil for the form without argument.
    void RandomData(TQR4Variant* Value);
    void RoundData(TQR4Variant* Value);
    void TruncateData(TQR4Variant* Value);
    void AndData(const TQR4Variant& Value);
    void OrData(const TQR4Variant& Value);
    void XorData(const TQR4Variant& Value);
    void ShlData(const TQR4Variant& Value);
    void ShrData(const TQR4Variant& Value);
    void HexData(TQR4HexStringFormat Format);

protected:
    // Raises 30016 when the value is NULL.
    void CheckNotNull() const;
    // Reads the value as the fixed-size type Wanted into Out (Size bytes).
    void InternalGetValue(TQR4BaseFieldType Wanted, void* Out, int32_t Size) const;
    // Writes a value of the fixed-size type Supplied from its stored bytes.
    void InternalSetValue(TQR4BaseFieldType Supplied, const void* Raw);
    // Writes a text of type bftVarchar (Ansi) or bftWideVarchar (Wide).
    void InternalSetText(TQR4BaseFieldType Supplied, std::string_view Ansi, std::u16string_view Wide);
    // Releases an owned buffer (wiped while encryption is in use); forgets a linked one.
    void ReleaseBuffer() noexcept;
    // Bytes of ANSI or wide text held directly (before the first zero, within DataSize).
    std::string DirectAnsi() const;
    std::u16string DirectWide() const;

private:
    // The shared body of Add, Sub, Mul and Division (Op is '+', '-', '*' or '/').
    void Arithmetic(const TQR4Variant& Value, char Op);
    void ArithmeticInType(const TQR4Variant& Value, char Op, TQR4BaseFieldType T);
    void Concatenate(const TQR4Variant& Value);
    // The bitwise operations (Op: '&', '|', '^', '<', '>').
    void Bitwise(const TQR4Variant& Value, char Op);
    void CeilingOrFloor(bool Ceiling);
    void RoundOrTruncate(TQR4Variant* Value, bool Round);
    // The exact integer value of an integer-typed value, or of Value read in T.
    static int64_t ExactInteger(const TQR4Variant& Value, TQR4BaseFieldType T);
    // Stores an integer into the integer type T, raising when it does not fit (range
    // error for 8- and 16-bit T, integer overflow for 32- and 64-bit T).
    void StoreInteger(TQR4BaseFieldType T, int64_t V);
    void StoreIntegerBits(TQR4BaseFieldType T, uint64_t Bits);  // the low bits of T's width

    TQR4BaseFieldType FDataType = bftUnknown;
    int32_t FDataSize = 0;
    void* FPData = nullptr;
    bool FIsDataLinked = false;
    bool FIsNull = true;
};

}  // namespace qr4
