#pragma once
// Fields of a dataset: the base TField with its conversions, the classes of
// each field type, and the dataset's list of fields.
//
// A field reads and writes its value through its dataset (GetFieldData and
// SetFieldData); date, time, date-time and time-stamp fields exchange their
// value forms (TDateTime, TSQLTimeStamp), every other field its native form.
// BLOB fields go through the dataset's BLOB streams only.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Component.h"
#include "platform/db/DBTypes.h"
#include "platform/db/FieldType.h"
#include "platform/db/Variant.h"
#include "platform/os/Stream.h"

namespace platform {

class TDataSet;
class TFields;
class TField;

// A new field of the class for DataType, with the type set; nullptr for the
// types without a field class.
std::unique_ptr<TField> CreateFieldOfType(TFieldType DataType);

class TField : public TComponent {
public:
    ~TField() override;
    std::string ClassName() const override { return "TField"; }

    TDataSet* DataSet() const { return FDataSet; }
    const std::u16string& FieldName() const { return FFieldName; }
    void SetFieldName(const std::u16string& Value);
    const std::u16string& DisplayName() const { return FFieldName; }
    // A data field: its definition's number; calculated and lookup fields -1.
    int32_t FieldNo() const { return FFieldKind == fkData ? FFieldNo : -1; }
    TFieldKind FieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind Value);
    TFieldType DataType() const { return FDataType; }
    int32_t Size() const { return FSize; }
    // Refuses a negative size or one whose data size would pass 2^31 - 1.
    virtual void SetSize(int64_t Value);
    // Bytes of the native form.
    int32_t DataSize() const { return FDataSize; }
    // Position of a calculated or lookup field in the calculated area.
    int32_t Offset() const { return FOffset; }
    bool Required() const { return FRequired; }
    void SetRequired(bool Value) { FRequired = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    // How a provider uses the field: in updates and their conditions (the default),
    // as a key column, or not at all.
    TProviderFlags ProviderFlags() const { return FProviderFlags; }
    void SetProviderFlags(TProviderFlags Value) { FProviderFlags = Value; }
    virtual bool IsBlob() const { return false; }
    // Made by CreateFields (destroyed by DestroyFields).
    bool IsDefaultField() const { return FDefaultField; }

    bool IsNull() const { return !GetData(nullptr); }
    void Clear() { SetData(nullptr); }
    // Reads the value into Buffer (nullptr: only tells whether there is one);
    // false when NULL. Native form: DataSize bytes; otherwise the value form.
    bool GetData(void* Buffer, bool NativeFormat = true) const;
    // Writes the value from Buffer (nullptr: NULL).
    void SetData(const void* Buffer, bool NativeFormat = true);
    // Runs OnValidate with Buffer (native form, nullptr for NULL) as the
    // value the field reads meanwhile.
    void Validate(const void* Buffer);
    // Whether OnValidate runs: GetData reads the value under validation meanwhile.
    bool Validating() const { return FValidating; }
    std::function<void(TField&)> OnValidate;

    void Assign(const TPersistent* Source) override;
    // Copies Source's value: NULL or none clears; the same class and data
    // size copy the native bytes; BLOB to BLOB the content; anything else
    // through AsVariant.
    void Assign(const TField* Source);
    // Null and empty clear; otherwise the class's conversion.
    void AssignValue(const Variant& Value);

    virtual std::u16string AsString() const;
    // AsString() into Value, reusing its capacity where the class can (the text
    // classes): a loop reading one field row after row allocates nothing once Value
    // has room. Value is left alone when the read raises. A class that reads its text
    // another way overrides both, so that the two give the same text.
    virtual void AsStringInto(std::u16string& Value) const { Value = AsString(); }
    virtual void SetAsString(std::u16string_view Value);
    virtual int32_t AsInteger() const;
    virtual void SetAsInteger(int32_t Value);
    virtual int64_t AsLargeInt() const;
    virtual void SetAsLargeInt(int64_t Value);
    virtual double AsFloat() const;
    virtual void SetAsFloat(double Value);
    virtual bool AsBoolean() const;
    virtual void SetAsBoolean(bool Value);
    virtual TDateTime AsDateTime() const;
    virtual void SetAsDateTime(TDateTime Value);
    // Null for NULL, else the class's kind.
    Variant AsVariant() const;
    void SetAsVariant(const Variant& Value) { AssignValue(Value); }
    Variant Value() const { return AsVariant(); }
    void SetValue(const Variant& Value) { AssignValue(Value); }

protected:
    TField(TFieldType DataType, int32_t Size);

    // The value of a field known not to be NULL.
    virtual Variant GetVariant() const = 0;
    // Writes a value that is neither Null nor empty.
    virtual void SetVariant(const Variant& Value) = 0;
    // Whether the field exchanges its native form with the dataset.
    virtual bool ExchangesNative() const { return true; }
    // Whether "" is a value of the field (else it clears).
    virtual bool IsTextField() const { return false; }
    // Native bytes for a size.
    virtual int64_t DataSizeFor(int64_t Size) const;
    void SetDataType(TFieldType Value);

    // The native value into a zero-filled buffer of DataSize bytes.
    bool ReadNative(void* Buffer) const { return GetData(Buffer, true); }
    void WriteNative(const void* Buffer) { SetData(Buffer, true); }

    [[noreturn]] void InvalidValue(std::u16string_view Text) const;
    [[noreturn]] void OutOfRange(std::u16string_view ValueText) const;
    void CheckCanModify() const;
    int64_t ParseInt64(std::u16string_view Text) const;
    double ParseFloat(std::u16string_view Text) const;
    bool ParseBoolean(std::u16string_view Text) const;

private:
    friend class TFields;
    friend class TDataSet;
    friend std::unique_ptr<TField> CreateFieldOfType(TFieldType DataType);

    // GetData's rare cases, out of line: the value being validated, no dataset.
    bool GetValidatingData(void* Buffer, bool NativeFormat) const;
    [[noreturn]] void RaiseNoDataSet() const;

    TDataSet* FDataSet = nullptr;
    std::u16string FFieldName;
    TFieldKind FFieldKind = fkData;
    TFieldType FDataType;
    int32_t FSize = 0;
    int32_t FDataSize = 0;
    int32_t FFieldNo = 0;
    int32_t FOffset = 0;
    bool FRequired = false;
    bool FReadOnly = false;
    TProviderFlags FProviderFlags = TProviderFlags{}.Include(pfInUpdate).Include(pfInWhere);
    bool FDefaultField = false;
    bool FValidating = false;
    const void* FValueBuffer = nullptr;
};

// ---- Text ------------------------------------------------------------------

// ANSI text of at most Size bytes and a zero byte.
class TStringField : public TField {
public:
    TStringField() : TField(ftString, 20) {}
    std::string ClassName() const override { return "TStringField"; }
    std::u16string AsString() const override;
    void AsStringInto(std::u16string& Value) const override;
    void SetAsString(std::u16string_view Value) override;
    // The text's bytes (code page), as stored.
    std::string AsAnsiString() const;
    void SetAsAnsiString(std::string_view Value);
    int64_t AsLargeInt() const override { return ParseInt64(AsString()); }
    double AsFloat() const override { return ParseFloat(AsString()); }
    bool AsBoolean() const override { return ParseBoolean(AsString()); }

protected:
    TStringField(TFieldType DataType, int32_t Size) : TField(DataType, Size) {}
    Variant GetVariant() const override;
    void SetVariant(const Variant& Value) override;
    bool IsTextField() const override { return true; }
};

class TGuidField : public TStringField {
public:
    TGuidField() : TStringField(ftGuid, 38) {}
    std::string ClassName() const override { return "TGuidField"; }
    void SetSize(int64_t Value) override;
};

// UTF-16 text of at most Size code units and a zero unit.
class TWideStringField : public TField {
public:
    TWideStringField() : TField(ftWideString, 20) {}
    std::string ClassName() const override { return "TWideStringField"; }
    std::u16string AsString() const override;
    void AsStringInto(std::u16string& Value) const override;
    void SetAsString(std::u16string_view Value) override;
    int64_t AsLargeInt() const override { return ParseInt64(AsString()); }
    double AsFloat() const override { return ParseFloat(AsString()); }
    bool AsBoolean() const override { return ParseBoolean(AsString()); }

protected:
    Variant GetVariant() const override;
    void SetVariant(const Variant& Value) override;
    bool IsTextField() const override { return true; }
};

// ---- Numbers ---------------------------------------------------------------

// The shared implementation of the integer classes: the native width and
// range follow the data type.
class TIntegralField : public TField {
public:
    std::u16string AsString() const override;
    void SetAsString(std::u16string_view Value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t Value) override { SetAsLargeInt(Value); }
    int64_t AsLargeInt() const override;
    void SetAsLargeInt(int64_t Value) override;
    double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
    void SetAsFloat(double Value) override;
    bool AsBoolean() const override { return AsLargeInt() != 0; }
    void SetAsBoolean(bool Value) override { SetAsLargeInt(Value ? 1 : 0); }

protected:
    TIntegralField(TFieldType DataType) : TField(DataType, 0) {}
    Variant GetVariant() const override;
    void SetVariant(const Variant& Value) override;

private:
    void Range(int64_t& Min, int64_t& Max) const;
};

class TShortintField : public TIntegralField {
public:
    TShortintField() : TIntegralField(ftShortint) {}
    std::string ClassName() const override { return "TShortintField"; }
};
class TSmallintField : public TIntegralField {
public:
    TSmallintField() : TIntegralField(ftSmallint) {}
    std::string ClassName() const override { return "TSmallintField"; }
};
class TIntegerField : public TIntegralField {
public:
    TIntegerField() : TIntegralField(ftInteger) {}
    std::string ClassName() const override { return "TIntegerField"; }

protected:
    explicit TIntegerField(TFieldType DataType) : TIntegralField(DataType) {}
};
class TByteField : public TIntegralField {
public:
    TByteField() : TIntegralField(ftByte) {}
    std::string ClassName() const override { return "TByteField"; }
};
class TWordField : public TIntegralField {
public:
    TWordField() : TIntegralField(ftWord) {}
    std::string ClassName() const override { return "TWordField"; }
};
class TLongWordField : public TIntegralField {
public:
    TLongWordField() : TIntegralField(ftLongWord) {}
    std::string ClassName() const override { return "TLongWordField"; }
};
// Writable: the engines fill the value on post when it is NULL.
class TAutoIncField : public TIntegerField {
public:
    TAutoIncField() : TIntegerField(ftAutoInc) {}
    std::string ClassName() const override { return "TAutoIncField"; }
};
class TLargeintField : public TIntegralField {
public:
    TLargeintField() : TIntegralField(ftLargeint) {}
    std::string ClassName() const override { return "TLargeintField"; }
};

// binary64.
class TFloatField : public TField {
public:
    TFloatField() : TField(ftFloat, 0) {}
    std::string ClassName() const override { return "TFloatField"; }
    std::u16string AsString() const override;
    void SetAsString(std::u16string_view Value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t Value) override { SetAsFloat(Value); }
    int64_t AsLargeInt() const override;
    void SetAsLargeInt(int64_t Value) override { SetAsFloat(static_cast<double>(Value)); }
    double AsFloat() const override;
    void SetAsFloat(double Value) override;
    bool AsBoolean() const override { return AsFloat() != 0.0; }
    void SetAsBoolean(bool Value) override { SetAsFloat(Value ? 1.0 : 0.0); }
    TDateTime AsDateTime() const override { return AsFloat(); }
    void SetAsDateTime(TDateTime Value) override { SetAsFloat(Value); }

protected:
    explicit TFloatField(TFieldType DataType) : TField(DataType, 0) {}
    Variant GetVariant() const override { return Variant::FromDouble(AsFloat()); }
    void SetVariant(const Variant& Value) override;
};

class TCurrencyField : public TFloatField {
public:
    TCurrencyField() : TFloatField(ftCurrency) {}
    std::string ClassName() const override { return "TCurrencyField"; }
};

// Two bytes: 0 or 0xFFFF written, any non-zero read as true.
class TBooleanField : public TField {
public:
    TBooleanField() : TField(ftBoolean, 0) {}
    std::string ClassName() const override { return "TBooleanField"; }
    std::u16string AsString() const override;
    void SetAsString(std::u16string_view Value) override;
    int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
    void SetAsInteger(int32_t Value) override { SetAsBoolean(Value != 0); }
    int64_t AsLargeInt() const override { return AsBoolean() ? 1 : 0; }
    void SetAsLargeInt(int64_t Value) override { SetAsBoolean(Value != 0); }
    double AsFloat() const override { return AsBoolean() ? 1.0 : 0.0; }
    void SetAsFloat(double Value) override { SetAsBoolean(Value != 0.0); }
    bool AsBoolean() const override;
    void SetAsBoolean(bool Value) override;

protected:
    Variant GetVariant() const override { return Variant::FromBoolean(AsBoolean()); }
    void SetVariant(const Variant& Value) override;
};

// ---- Dates -----------------------------------------------------------------

// Exchanges a TDateTime; the native form is the date-time milliseconds (the
// date number and the time of day for the two descendants).
class TDateTimeField : public TField {
public:
    TDateTimeField() : TField(ftDateTime, 0) {}
    std::string ClassName() const override { return "TDateTimeField"; }
    std::u16string AsString() const override;
    void AsStringInto(std::u16string& Value) const override;
    void SetAsString(std::u16string_view Value) override;
    double AsFloat() const override { return AsDateTime(); }
    void SetAsFloat(double Value) override { SetAsDateTime(Value); }
    TDateTime AsDateTime() const override;
    void SetAsDateTime(TDateTime Value) override;

protected:
    explicit TDateTimeField(TFieldType DataType) : TField(DataType, 0) {}
    Variant GetVariant() const override { return Variant::FromDateTime(AsDateTime()); }
    void SetVariant(const Variant& Value) override;
    bool ExchangesNative() const override { return false; }
};

class TDateField : public TDateTimeField {
public:
    TDateField() : TDateTimeField(ftDate) {}
    std::string ClassName() const override { return "TDateField"; }
};

class TTimeField : public TDateTimeField {
public:
    TTimeField() : TDateTimeField(ftTime) {}
    std::string ClassName() const override { return "TTimeField"; }
};

// Exchanges a TSQLTimeStamp, which is also its native form.
class TSQLTimeStampField : public TField {
public:
    TSQLTimeStampField() : TField(ftTimeStamp, 0) {}
    std::string ClassName() const override { return "TSQLTimeStampField"; }
    TSQLTimeStamp AsSQLTimeStamp() const;
    void SetAsSQLTimeStamp(const TSQLTimeStamp& Value);
    std::u16string AsString() const override;
    void SetAsString(std::u16string_view Value) override;
    double AsFloat() const override { return AsDateTime(); }
    void SetAsFloat(double Value) override { SetAsDateTime(Value); }
    TDateTime AsDateTime() const override;
    void SetAsDateTime(TDateTime Value) override;

protected:
    Variant GetVariant() const override { return Variant::FromDateTime(AsDateTime()); }
    void SetVariant(const Variant& Value) override;
    bool ExchangesNative() const override { return false; }
};

// ---- Bytes and BLOBs -------------------------------------------------------

// Size raw bytes.
class TBytesField : public TField {
public:
    TBytesField() : TField(ftBytes, 16) {}
    std::string ClassName() const override { return "TBytesField"; }
    std::vector<uint8_t> AsBytes() const;
    void SetAsBytes(std::span<const uint8_t> Value);
    // One character per byte through the code page.
    std::u16string AsString() const override;
    void SetAsString(std::u16string_view Value) override;

protected:
    explicit TBytesField(TFieldType DataType) : TField(DataType, 16) {}
    Variant GetVariant() const override { return Variant::FromBytes(AsBytes()); }
    void SetVariant(const Variant& Value) override;
};

// The same Size bytes, without a length prefix.
class TVarBytesField : public TBytesField {
public:
    TVarBytesField() : TBytesField(ftVarBytes) {}
    std::string ClassName() const override { return "TVarBytesField"; }
};

// Content only through the dataset's BLOB streams.
class TBlobField : public TField {
public:
    TBlobField() : TField(ftBlob, 0) {}
    std::string ClassName() const override { return "TBlobField"; }
    bool IsBlob() const override { return true; }

    std::vector<uint8_t> AsBytes() const;
    void SetAsBytes(std::span<const uint8_t> Value);
    void LoadFromStream(TStream& Stream);
    void SaveToStream(TStream& Stream) const;
    int64_t BlobSize() const;
    // Set by every write through the field.
    bool Modified() const { return FModified; }
    void SetModified(bool Value) { FModified = Value; }
    // BLOB and graphic: one character per byte through the code page.
    std::u16string AsString() const override;
    void SetAsString(std::u16string_view Value) override;

protected:
    explicit TBlobField(TFieldType DataType) : TField(DataType, 0) {}
    Variant GetVariant() const override { return Variant::FromBytes(AsBytes()); }
    void SetVariant(const Variant& Value) override;
    int64_t DataSizeFor(int64_t) const override { return 0; }

private:
    bool FModified = false;
};

class TGraphicField : public TBlobField {
public:
    TGraphicField() : TBlobField(ftGraphic) {}
    std::string ClassName() const override { return "TGraphicField"; }
};

// ANSI text.
class TMemoField : public TBlobField {
public:
    TMemoField() : TBlobField(ftMemo) {}
    std::string ClassName() const override { return "TMemoField"; }
    std::u16string AsString() const override;
    void SetAsString(std::u16string_view Value) override;

protected:
    Variant GetVariant() const override;
    void SetVariant(const Variant& Value) override;
    bool IsTextField() const override { return true; }
};

// UTF-16LE text.
class TWideMemoField : public TBlobField {
public:
    TWideMemoField() : TBlobField(ftWideMemo) {}
    std::string ClassName() const override { return "TWideMemoField"; }
    std::u16string AsString() const override;
    void SetAsString(std::u16string_view Value) override;

protected:
    Variant GetVariant() const override { return Variant::FromWideString(AsString()); }
    void SetVariant(const Variant& Value) override;
    bool IsTextField() const override { return true; }
};

// ---- The list --------------------------------------------------------------

class TFields {
public:
    explicit TFields(TDataSet* DataSet) : FDataSet(DataSet) {}
    TFields(const TFields&) = delete;
    TFields& operator=(const TFields&) = delete;
    ~TFields();

    int Count() const { return static_cast<int>(FList.size()); }
    TField* Fields(int i) const;
    TField* operator[](int i) const { return Fields(i); }
    // Raises "Field '%s' not found" naming the dataset.
    TField* FieldByName(std::u16string_view Name) const;
    TField* FindField(std::u16string_view Name) const;
    TField* FieldByNumber(int32_t FieldNo) const;
    int IndexOf(const TField* Field) const;

    // Takes the field into the dataset; refused on an open dataset.
    TField* Add(std::unique_ptr<TField> Field);
    // Gives the field back; refused on an open dataset.
    std::unique_ptr<TField> Remove(TField* Field);
    void Clear();

private:
    friend class TDataSet;
    TDataSet* FDataSet;
    std::vector<std::unique_ptr<TField>> FList;
};

}  // namespace platform
