#pragma once
// Statement parameters: named, typed values bound to markers of an SQL text,
// and the parser that finds the markers.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Component.h"
#include "platform/db/FieldType.h"
#include "platform/db/Variant.h"
#include "platform/text/DateTime.h"

namespace platform {

class TField;

class TParam {
public:
    TParam() = default;
    TParam(TFieldType DataType, std::u16string Name) : FName(std::move(Name)), FDataType(DataType) {}

    const std::u16string& Name() const { return FName; }
    void SetName(const std::u16string& Value) { FName = Value; }
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType Value) { FDataType = Value; }
    const Variant& Value() const { return FValue; }
    // Sets Bound; a parameter of type ftUnknown takes its type from the kind.
    void SetValue(const Variant& Value);
    bool Bound() const { return FBound; }
    void SetBound(bool Value) { FBound = Value; }
    // Null or empty.
    bool IsNull() const { return FValue.IsNull() || FValue.IsEmpty(); }
    // The value becomes Null; type and Bound stay.
    void Clear() { FValue = Variant::Null(); }
    // Name, type, value and Bound.
    void Assign(const TParam& Source);
    // The field's type and value (Null for a NULL field, the content bytes of
    // a BLOB field); the name stays.
    void AssignField(const TField& Field);

    // Each setter sets its type, the value and Bound.
    void SetAsString(std::u16string_view Value);  // ftString: ANSI text through the code page
    void SetAsWideString(std::u16string_view Value);
    void SetAsInteger(int32_t Value);
    void SetAsLargeInt(int64_t Value);
    void SetAsFloat(double Value);
    void SetAsBoolean(bool Value);
    void SetAsDateTime(TDateTime Value);
    void SetAsBlob(std::vector<uint8_t> Value);

    // Readers, by the conversions of VariantConvert.h.
    std::u16string AsString() const;
    int32_t AsInteger() const;
    int64_t AsLargeInt() const;
    double AsFloat() const;
    bool AsBoolean() const;
    TDateTime AsDateTime() const;
    // The bytes of a byte array or of an ANSI text, a wide text converted to
    // ANSI, nothing for Null, other kinds their text in ANSI.
    std::vector<uint8_t> AsBlob() const;

private:
    void Set(TFieldType DataType, Variant Value);

    std::u16string FName;
    TFieldType FDataType = ftUnknown;
    Variant FValue = Variant::Null();
    bool FBound = false;
};

class TParams : public TPersistent {
public:
    // Errors name Owner when given.
    explicit TParams(const TComponent* Owner = nullptr) : FOwner(Owner) {}
    std::string ClassName() const override { return "TParams"; }
    void Assign(const TPersistent* Source) override;

    int Count() const { return static_cast<int>(FItems.size()); }
    TParam* Items(int i) const;
    TParam* CreateParam(TFieldType DataType, const std::u16string& Name);
    // nullptr when none (names compared upper-cased).
    TParam* FindParam(std::u16string_view Name) const;
    // Raises "Parameter '%s' not found" when none.
    TParam* ParamByName(std::u16string_view Name) const;
    void Clear() { FItems.clear(); }
    // Cleared, then every parameter copied in order.
    void Assign(const TParams& Source);
    // For each source parameter the same-named one here takes its type, value
    // and Bound; names here stay.
    void AssignValues(const TParams& Source);
    // The text with every parameter marker replaced by "?"; with DoCreate a
    // parameter for each new name, in order of first appearance (ftUnknown,
    // Null, not bound).
    std::u16string ParseSQL(std::u16string_view SQL, bool DoCreate);

private:
    const TComponent* FOwner;
    std::vector<std::unique_ptr<TParam>> FItems;
};

}  // namespace platform
