#pragma once
// The engine's holder of one typed value: a value of one storage type or NULL, its
// bytes in a buffer of the engine's memory manager (owned), in the holder itself (a
// fixed-size value of up to 8 bytes, owned) or borrowed from another holder (linked). Typed accessors read and write the value in a given storage type,
// converting where the value's own type differs; the stream form carries the type,
// the NULL flag, the size and the bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/Variant.h"
#include "platform/os/Stream.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDVariant {
public:
    // A NULL value of the type: no buffer, size 0, not linked, no length limit.
    explicit TQRDVariant(TQRDBaseFieldType DataType = bftUnknown);
    // Releases an owned buffer (wiped first while encryption is in use).
    virtual ~TQRDVariant();
    TQRDVariant(const TQRDVariant&) = delete;
    TQRDVariant& operator=(const TQRDVariant&) = delete;

    // Stream form: type byte, NULL byte (0 or 0xFF); when present Int32 size and bytes.
    // Writing raises 10179..10182, reading 10183..10186 (type, flag, size, data).
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void SaveToStream(platform::TStream& Stream) const;
    // Copies (CopyDataFlag) or links another value; nil raises 12442. AssignName is
    // for named values only.
    virtual void Assign(const TQRDVariant* Source, bool CopyDataFlag = true, bool AssignName = true);

    // Releases an owned buffer and leaves a NULL value of the type without a buffer.
    void Clear(TQRDBaseFieldType DataType = bftUnknown);
    // Sets the NULL flag only: type, size and buffer stay.
    void SetNull(TQRDBaseFieldType DataType = bftUnknown);
    // 0 acts as SetNull; otherwise the owned buffer gets NewSize bytes (contents kept
    // up to the smaller size) and the value is present.
    void SetDataSize(int32_t NewSize);
    // Takes Buffer (an engine block) as the value's own; nil or a size <= 0 clears the
    // value keeping its type. The value must hold no owned engine block.
    void InternalSetBuffer(void* Buffer, int32_t BufferSize);
    // Sets the value from a buffer: copied into an owned buffer (CopyDataFlag), handed
    // over (NotLinkedBuffer) or linked.
    void SetData(void* Buffer, int32_t Size, TQRDBaseFieldType DataType, bool CopyDataFlag,
                 bool NotLinkedBuffer = false);
    // False for a NULL value; otherwise copies the bytes (at most MaxSize unless -1).
    bool CopyDataToAddress(void* Buffer, int32_t MaxSize = -1) const;
    // Converts the value in place; a failure raises 30051 or 30052 and leaves it as it was.
    void Cast(TQRDBaseFieldType NewDataType);

    bool IsNumericDataType() const;
    bool IsIntegerDataType() const;
    bool IsStringDataType() const;
    bool IsWideStringDataType() const;
    bool IsDateTimeDataType() const;
    // BLOB types: the data size; -1 for a type that is not text or a NULL value;
    // else the characters before the terminating zero.
    int32_t StrLen() const;

    TQRDBaseFieldType DataType() const { return FDataType; }
    // Casts a present value (errors raised, value unchanged); a NULL value takes the type.
    void SetDataType(TQRDBaseFieldType Value);
    TQRDAdvancedFieldType AdvDataType() const;
    int32_t DataSize() const { return FDataSize; }
    bool IsNull() const { return FIsNull || FPData == nullptr; }
    // The value's bytes: not always an engine block (a fixed-size value may live in the
    // holder), so only the holder itself sizes, grows or frees them.
    void* PData() const { return FPData; }
    bool IsDataLinked() const { return FIsDataLinked; }
    bool IsBlob() const { return FIsBLOB; }
    int32_t MaxStrLen() const { return FMaxStrLen; }
    void SetMaxStrLen(int32_t Value) { FMaxStrLen = Value; }

    // Typed accessors: each reads and writes the value as its storage type. Reading a
    // NULL value raises 30016 (AsString and AsWideString give empty text when the NULL
    // flag is set).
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
    std::string AsString() const;  // ANSI code-page bytes
    void SetAsString(std::string_view Value);
    std::u16string AsWideString() const;
    void SetAsWideString(std::u16string_view Value);
    float AsSingle() const;
    void SetAsSingle(float Value);
    double AsDouble() const;
    void SetAsDouble(double Value);
    long double AsExtended() const;
    void SetAsExtended(long double Value);
    int32_t AsQRDDate() const;
    void SetAsQRDDate(int32_t Value);
    int32_t AsQRDTime() const;
    void SetAsQRDTime(int32_t Value);
    TQRDDateTime AsQRDDateTime() const;
    void SetAsQRDDateTime(const TQRDDateTime& Value);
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

protected:
    // The given value of a typed write, in the form CopyValueToNewBuffer takes.
    struct TGivenValue {
        TQRDBaseFieldType Type;
        const uint8_t* Raw = nullptr;  // fixed-size types
        std::string_view Ansi;         // bftVarchar
        std::u16string_view Wide;      // bftWideVarchar
    };
    void WriteValue(const TGivenValue& Value);
    // The value's bytes in storage type S (fixed size Size), zero-filled beyond them.
    void ReadRaw(TQRDBaseFieldType S, uint8_t* Out, int32_t Size) const;
    // Raises 30016 when the value IS NULL.
    void CheckNotNull() const;
    // Releases an owned buffer (wiped while encryption is in use); forgets a linked one.
    void ReleaseBuffer();
    // True while the value's bytes are the holder's own inline bytes (no engine block).
    bool IsInline() const { return FPData == FInline; }
    // Room for Size bytes of a value of Type: the inline bytes for a fixed-size type of
    // up to 8 bytes, else a new engine block. The value must hold no owned buffer.
    void* NewBuffer(TQRDBaseFieldType Type, int32_t Size);
    // The size of a fixed-size type whose values are kept inline; 0 for the others.
    static int32_t InlineSize(TQRDBaseFieldType Type);

    TQRDBaseFieldType FDataType = bftUnknown;
    bool FIsNull = true;
    int32_t FDataSize = 0;
    void* FPData = nullptr;
    bool FIsDataLinked = false;
    int32_t FMaxStrLen = 0;
    bool FIsBLOB = false;
    alignas(8) uint8_t FInline[8] = {};

public:
    // ---- Comparison and hashing ----------------------------------------------------
    // Compares this value (left) with Value (right) in their common storage type.
    // Without TrueFalseNullLogic a NULL sorts below every value and two NULLs are
    // equal; with it the three NULL results are returned. PartialKey compares only
    // as many characters as Value's text holds.
    TQRDCompareResult Compare(const TQRDVariant& Value, bool TrueFalseNullLogic = false,
                              bool CaseInsensitive = false, bool PartialKey = false) const;
    // This value, a BLOB-type value, against the text value Str (Str on the left with
    // ReverseResult). NULL results are returned as they are.
    TQRDCompareResult CompareMemoAndAnsiString(bool ReverseResult, const TQRDVariant& Str,
                                               bool TrueFalseNullLogic = false, bool CaseInsensitive = false,
                                               bool PartialKey = false) const;
    // Hash of the value's bytes (text without its terminator); one value for every NULL.
    uint32_t GetBinaryHash() const;
    // A wide text value whose code units are all below 256 becomes ANSI text
    // (bftChar, or bftClob for a bftWideClob); any other value stays as it is.
    void ConvertWideStringToAnsiStringIfNotUnicode();

public:
    // ---- Operators ------------------------------------------------------------------
    // Each works in place: this value is the left operand and receives the result;
    // Value is the right operand and stays unchanged. Binary operators promote the
    // pair to its common type; the NULL rules differ per operator.
    void InvertValue();
    void Add(const TQRDVariant& Value);
    void Sub(const TQRDVariant& Value);
    void Mul(const TQRDVariant& Value);
    // Errors other than the engine's become 30128 "Division error: %s".
    void Division(const TQRDVariant& Value);
    void AndData(const TQRDVariant& Value);
    void OrData(const TQRDVariant& Value);
    void XorData(const TQRDVariant& Value);
    void NotData();
    void ShlData(const TQRDVariant& Value);
    void ShrData(const TQRDVariant& Value);

    // ---- SQL functions ----------------------------------------------------------------
    // In place as the operators; arguments that the function casts are changed too.
    void AbsData();
    void SignData();
    void CeilingData();
    void FloorData();
    void ModData(TQRDVariant& Value);
    void PowerData(TQRDVariant& Value);
    // Value nil: a number in [0, 1) as bftExtended; else an integer in [0, Value).
    void RandomData(TQRDVariant* Value);
    // Value nil: no count of decimals (a bftSignedInt64 result); else text.
    void RoundData(TQRDVariant* Value);
    void TruncateData(TQRDVariant* Value);
    void HexData(TQRDHexStringFormat Format);
    // Never raise: a failure leaves a NULL bftUnknown.
    void DateAdd(TQRDDatePart DatePart, int32_t Number);
    void DateDiff(TQRDDatePart DatePart, TQRDVariant& StartDate, TQRDVariant& EndDate);
    void ExpData();
    // Base nil or NULL: the natural logarithm.
    void LogData(const TQRDVariant* Base);
    void Log10Data();
    void CosData();
    void SinData();
    void AcosData();
    void AsinData();
    void AtanData();
    // This value is the y coordinate and YCoord the x coordinate.
    void Atan2Data(const TQRDVariant& YCoord);
    void CotData();
    void TanData();
    void SqrData();
    void SqrtData();
    void DegreesData();
    void RadiansData();
    void PiData();
};

}  // namespace qrd
