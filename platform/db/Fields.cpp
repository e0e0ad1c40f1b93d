/*
 * Holds the behaviour shared by the field classes: the route of a value to and from the dataset,
 * copying between fields, default conversions, the factory and the owning list. A read goes
 * through GetData and a write through SetData to the dataset, except while Validate runs, when
 * reads come from the buffer under validation. The base conversions rest on the GetVariant and
 * SetVariant of each class, and the text classes use the Parse helpers instead. TFields owns the
 * fields and sets the back pointer that GetData and SetData depend on.
 */
#include "platform/db/Fields.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "platform/db/DataSet.h"
#include "platform/db/Definitions.h"
#include "platform/db/FieldBuffer.h"
#include "platform/db/VariantConvert.h"
#include "platform/text/CaseMap.h"
#include "platform/text/CodePage.h"
#include "platform/text/Errors.h"
#include "platform/text/NumberText.h"
#include "platform/text/Unicode.h"

namespace platform {

// ---- TField ----------------------------------------------------------------

TField::TField(TFieldType DataType, int32_t Size) : TComponent(nullptr), FDataType(DataType), FSize(Size) {
    // Calls FieldDataSize directly, because a virtual DataSizeFor called here would not reach an
    // override such as TBlobField's. SetDataType recomputes the size once the object is complete.
    FDataSize = static_cast<int32_t>(FieldDataSize(DataType, Size));
}

TField::~TField() { Destroying(); }

void TField::SetFieldName(const std::u16string& Value) {
    if (FDataSet != nullptr) FDataSet->CheckInactive();
    FFieldName = Value;
}

void TField::SetFieldKind(TFieldKind Value) {
    if (FDataSet != nullptr) FDataSet->CheckInactive();
    FFieldKind = Value;
}

int64_t TField::DataSizeFor(int64_t Size) const { return FieldDataSize(FDataType, Size); }

void TField::SetSize(int64_t Value) {
    if (FDataSet != nullptr) FDataSet->CheckInactive();
    // Checks the 64-bit value before it is narrowed: 4294967297 cast first would become 1 and
    // pass. Since this raises before either assignment, a refused size leaves both members as they
    // were.
    CheckFieldSize(FDataType, Value, FFieldName, FDataSet);
    FSize = static_cast<int32_t>(Value);
    FDataSize = static_cast<int32_t>(DataSizeFor(Value));
}

// Keeps FSize and recomputes the byte count through the virtual DataSizeFor, so a BLOB field gets
// 0 here.
void TField::SetDataType(TFieldType Value) {
    FDataType = Value;
    FDataSize = static_cast<int32_t>(DataSizeFor(FSize));
}

bool TField::GetData(void* Buffer, bool NativeFormat) const {
    // Every field read passes here: the rare cases leave by a jump, so that the common
    // one keeps no frame and ends in the dataset's read.
    if (FValidating) return GetValidatingData(Buffer, NativeFormat);
    if (FDataSet == nullptr) RaiseNoDataSet();
    return FDataSet->GetFieldData(this, Buffer, NativeFormat);
}

// Answers from the buffer given to Validate, where nullptr stands for NULL. The buffer is in
// native form, so a native read copies FDataSize bytes, which the caller's Buffer must hold, and a
// value-form read is converted by the dataset.
[[gnu::noinline]] bool TField::GetValidatingData(void* Buffer, bool NativeFormat) const {
    if (FValueBuffer == nullptr) return false;
    if (Buffer != nullptr) {
        if (NativeFormat)
            std::memcpy(Buffer, FValueBuffer, static_cast<size_t>(FDataSize));
        else
            FDataSet->DataConvert(this, FValueBuffer, Buffer, false);
    }
    return true;
}

[[gnu::noinline]] void TField::RaiseNoDataSet() const {
    DatabaseErrorFmt(u"Field '%s' has no dataset", {FFieldName});
}

void TField::CheckCanModify() const {
    if (!FReadOnly) return;
    // A read-only field still accepts writes in the three states tested below. A field without a
    // dataset counts as inactive, so if it is read-only it raises.
    TDataSetState state = FDataSet != nullptr ? FDataSet->State() : dsInactive;
    if (state == dsSetKey || state == dsFilter || state == dsCalcFields) return;
    DatabaseErrorFmt(u"Field '%s' cannot be modified", {DisplayName()});
}

void TField::SetData(const void* Buffer, bool NativeFormat) {
    // Comes before CheckCanModify, which would otherwise report a read-only field without a
    // dataset as not modifiable.
    if (FDataSet == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", {FFieldName});
    CheckCanModify();
    FDataSet->SetFieldData(this, Buffer, NativeFormat);
}

void TField::Validate(const void* Buffer) {
    if (!OnValidate) return;
    // From here until the flag is cleared, GetData on this field returns the proposed value, so
    // the handler can use the usual As methods. The buffer is borrowed for the call only.
    FValidating = true;
    FValueBuffer = Buffer;
    try {
        OnValidate(*this);
    } catch (...) {
        // A handler rejects the value by throwing. Both members must be reset before the rethrow,
        // or later reads would use a buffer the caller may have released.
        FValidating = false;
        FValueBuffer = nullptr;
        throw;
    }
    FValidating = false;
    FValueBuffer = nullptr;
}

void TField::Assign(const TPersistent* Source) {
    // The cast selects the TField overload, which clears the field; a bare nullptr could match
    // either overload.
    if (Source == nullptr) return Assign(static_cast<const TField*>(nullptr));
    if (const auto* field = dynamic_cast<const TField*>(Source)) return Assign(field);
    TPersistent::Assign(Source);
}

namespace {

// Turns code page text into UTF-16LE bytes, so the single byte 41 hex for "A" becomes 41 00.
std::vector<uint8_t> MemoToWideMemo(const std::vector<uint8_t>& ansi) {
    std::string le = WideToLEBytes(AnsiToWide(std::string_view(reinterpret_cast<const char*>(ansi.data()), ansi.size())));
    return std::vector<uint8_t>(le.begin(), le.end());
}

std::vector<uint8_t> WideMemoToMemo(const std::vector<uint8_t>& le) {
    std::string ansi = WideToAnsi(LEBytesToWide(std::string_view(reinterpret_cast<const char*>(le.data()), le.size())));
    return std::vector<uint8_t>(ansi.begin(), ansi.end());
}

}  // namespace

void TField::Assign(const TField* Source) {
    if (Source == nullptr) return Clear();
    // The same class and data size: the native bytes in one read, which also
    // answers whether the value is NULL.
    if (!IsBlob() && Source->DataSize() == DataSize() && typeid(*Source) == typeid(*this)) {
        TFieldBuffer buffer(static_cast<size_t>(DataSize()));
        if (!Source->GetData(buffer.Data(), true)) return Clear();
        SetData(buffer.Data(), true);
        return;
    }
    if (Source->IsNull()) return Clear();
    if (IsBlob() && Source->IsBlob()) {
        auto* dest = static_cast<TBlobField*>(this);
        std::vector<uint8_t> bytes = static_cast<const TBlobField*>(Source)->AsBytes();
        // Neither memo class derives from the other, so at most one flag is true on each side.
        // Only a memo paired with a wide memo is re-encoded; other pairs, such as memo to graphic,
        // copy the bytes unchanged.
        bool fromMemo = dynamic_cast<const TMemoField*>(Source) != nullptr;
        bool fromWide = dynamic_cast<const TWideMemoField*>(Source) != nullptr;
        bool toMemo = dynamic_cast<const TMemoField*>(this) != nullptr;
        bool toWide = dynamic_cast<const TWideMemoField*>(this) != nullptr;
        if (fromMemo && toWide) bytes = MemoToWideMemo(bytes);
        else if (fromWide && toMemo) bytes = WideMemoToMemo(bytes);
        dest->SetAsBytes(bytes);
        return;
    }
    // Reached by fields of differing class or size, and when just one side is a BLOB.
    AssignValue(Source->AsVariant());
}

void TField::AssignValue(const Variant& Value) {
    if (Value.IsNull() || Value.IsEmpty()) return Clear();
    SetVariant(Value);
}

Variant TField::AsVariant() const {
    if (IsNull()) return Variant::Null();
    return GetVariant();
}

// The base conversions go through the variant of the class.
std::u16string TField::AsString() const {
    if (IsNull()) return std::u16string();
    return VarToWideString(GetVariant());
}

void TField::SetAsString(std::u16string_view Value) {
    // Empty text means NULL for a number or date, but a text field passes it on as a value
    // distinct from NULL.
    if (Value.empty() && !IsTextField()) return Clear();
    SetVariant(Variant::FromWideString(std::u16string(Value)));
}

int32_t TField::AsInteger() const {
    // Uses the virtual AsLargeInt, so a class that overrides only that one gets the range check
    // too. A string field holding "3000000000" parses as 64-bit, exceeds 2147483647 and raises
    // instead of wrapping.
    int64_t v = AsLargeInt();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        OutOfRange(IntToWideText(v));
    return static_cast<int32_t>(v);
}

void TField::SetAsInteger(int32_t Value) { SetVariant(Variant::FromInt32(Value)); }

int64_t TField::AsLargeInt() const {
    // NULL reads as zero here and in the float, boolean and date-time versions; callers that must
    // tell it from a stored zero need IsNull.
    if (IsNull()) return 0;
    return VarToInt64(GetVariant());
}

void TField::SetAsLargeInt(int64_t Value) { SetVariant(Variant::FromInt64(Value)); }

double TField::AsFloat() const {
    if (IsNull()) return 0.0;
    return VarToDouble(GetVariant());
}

void TField::SetAsFloat(double Value) { SetVariant(Variant::FromDouble(Value)); }

bool TField::AsBoolean() const {
    if (IsNull()) return false;
    return VarToBoolean(GetVariant());
}

void TField::SetAsBoolean(bool Value) { SetVariant(Variant::FromBoolean(Value)); }

TDateTime TField::AsDateTime() const {
    if (IsNull()) return 0.0;
    return VarToDateTime(GetVariant());
}

void TField::SetAsDateTime(TDateTime Value) { SetVariant(Variant::FromDateTime(Value)); }

void TField::InvalidValue(std::u16string_view Text) const {
    // Format yields an optional, so if it gives no text the unfilled pattern is used and the
    // conversion error is still thrown.
    auto text = Format(u"Invalid value '%s' for field '%s'", {Text, DisplayName()});
    throw EConversionError(text.value_or(u"Invalid value '%s' for field '%s'"));
}

void TField::OutOfRange(std::u16string_view ValueText) const {
    DatabaseErrorFmt(u"Value %s is out of range for field '%s'", {ValueText, DisplayName()});
}

int64_t TField::ParseInt64(std::u16string_view Text) const {
    if (Text.empty()) return 0;
    int64_t i = 0;
    // The integer parse goes first because a double cannot hold every 64-bit value:
    // 9007199254740993 would turn into 9007199254740992. Only text that fails it, such as "12.7",
    // takes the float route and is cut toward zero to 12.
    if (TryTextToInt64(Text, i)) return i;
    double d = 0;
    if (TryTextToFloat(Text, d)) {
        // The lower bound is the next double below -2^63, so -2^63 itself passes, while 2^63 is
        // refused. Writing the test negated also sends NaN to OutOfRange; casting any of these
        // would be undefined.
        if (!(d > -9223372036854777856.0 && d < 9223372036854775808.0)) OutOfRange(FloatToWideText(d));
        return static_cast<int64_t>(d);
    }
    InvalidValue(Text);
}

double TField::ParseFloat(std::u16string_view Text) const {
    if (Text.empty()) return 0.0;
    double d = 0;
    if (TryTextToFloat(Text, d)) return d;
    InvalidValue(Text);
}

bool TField::ParseBoolean(std::u16string_view Text) const {
    if (Text.empty()) return false;
    // Upper-casing makes the words case-insensitive, so "True" matches. Other text, including
    // numbers such as "2", raises, although a numeric field reads any non-zero value as true.
    std::u16string upper = UpperCaseWide(Text);
    if (upper == u"TRUE" || upper == u"1") return true;
    if (upper == u"FALSE" || upper == u"0") return false;
    InvalidValue(Text);
}

// ---- Field classes by type -------------------------------------------------

std::unique_ptr<TField> CreateFieldOfType(TFieldType DataType) {
    std::unique_ptr<TField> f;
    switch (DataType) {
        case ftString: case ftFixedChar: f = std::make_unique<TStringField>(); break;
        case ftGuid: f = std::make_unique<TGuidField>(); break;
        case ftWideString: case ftFixedWideChar: f = std::make_unique<TWideStringField>(); break;
        case ftShortint: f = std::make_unique<TShortintField>(); break;
        case ftSmallint: f = std::make_unique<TSmallintField>(); break;
        case ftInteger: f = std::make_unique<TIntegerField>(); break;
        case ftByte: f = std::make_unique<TByteField>(); break;
        case ftWord: f = std::make_unique<TWordField>(); break;
        case ftLongWord: f = std::make_unique<TLongWordField>(); break;
        case ftAutoInc: f = std::make_unique<TAutoIncField>(); break;
        case ftLargeint: f = std::make_unique<TLargeintField>(); break;
        case ftFloat: f = std::make_unique<TFloatField>(); break;
        case ftCurrency: f = std::make_unique<TCurrencyField>(); break;
        case ftBoolean: f = std::make_unique<TBooleanField>(); break;
        case ftDate: f = std::make_unique<TDateField>(); break;
        case ftTime: f = std::make_unique<TTimeField>(); break;
        case ftDateTime: f = std::make_unique<TDateTimeField>(); break;
        case ftTimeStamp: f = std::make_unique<TSQLTimeStampField>(); break;
        case ftBytes: f = std::make_unique<TBytesField>(); break;
        case ftVarBytes: f = std::make_unique<TVarBytesField>(); break;
        case ftBlob: case ftParadoxOle: case ftTypedBinary: case ftDBaseOle: f = std::make_unique<TBlobField>(); break;
        case ftGraphic: f = std::make_unique<TGraphicField>(); break;
        case ftMemo: case ftFmtMemo: f = std::make_unique<TMemoField>(); break;
        case ftWideMemo: f = std::make_unique<TWideMemoField>(); break;
        // Leaves before SetDataType, since there is no object to set it on; callers must test for
        // nullptr.
        default: return nullptr;
    }
    // Needed where one class serves several types: a TStringField is built as ftString and becomes
    // ftFixedChar here. The data size is recomputed from the new type and the class's default
    // size.
    f->SetDataType(DataType);
    return f;
}

// ---- TFields ---------------------------------------------------------------

TFields::~TFields() = default;

TField* TFields::Fields(int i) const {
    if (i < 0 || i >= Count()) throw EListError(i);
    return FList[static_cast<size_t>(i)].get();
}

// Scans in list order. Add does not check for duplicate names, so the earliest field with a
// matching name wins.
TField* TFields::FindField(std::u16string_view Name) const {
    for (const auto& f : FList)
        if (SameName(f->FieldName(), Name)) return f.get();
    return nullptr;
}

TField* TFields::FieldByName(std::u16string_view Name) const {
    TField* f = FindField(Name);
    if (f == nullptr) DatabaseErrorFmt(u"Field '%s' not found", {Name}, FDataSet);
    return f;
}

// Calculated and lookup fields all report -1, so asking for -1 finds the first of them rather than
// nothing.
TField* TFields::FieldByNumber(int32_t FieldNo) const {
    for (const auto& f : FList)
        if (f->FieldNo() == FieldNo) return f.get();
    return nullptr;
}

int TFields::IndexOf(const TField* Field) const {
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i].get() == Field) return static_cast<int>(i);
    return -1;
}

// Takes ownership and appends. The returned pointer survives later additions, because growth of
// the vector moves the owning pointers and not the fields.
TField* TFields::Add(std::unique_ptr<TField> Field) {
    if (FDataSet != nullptr) FDataSet->CheckInactive();
    Field->FDataSet = FDataSet;
    FList.push_back(std::move(Field));
    return FList.back().get();
}

std::unique_ptr<TField> TFields::Remove(TField* Field) {
    if (FDataSet != nullptr) FDataSet->CheckInactive();
    int i = IndexOf(Field);
    if (i < 0) return nullptr;
    // Ownership is moved out before the erase, which would otherwise destroy the field. Later
    // fields move down one index.
    std::unique_ptr<TField> f = std::move(FList[static_cast<size_t>(i)]);
    FList.erase(FList.begin() + i);
    // Once detached, the field raises on reads and writes instead of reaching its former dataset.
    f->FDataSet = nullptr;
    return f;
}

// Destroys the fields from last to first, leaving pointers obtained earlier dangling. Unlike Add
// and Remove, it does not check that the dataset is inactive.
void TFields::Clear() {
    while (!FList.empty()) FList.pop_back();
}

}  // namespace platform
