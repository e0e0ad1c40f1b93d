#pragma once
// Field and index definitions of a dataset, and the native data size of each
// field type.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Component.h"
#include "platform/db/DBTypes.h"
#include "platform/db/FieldType.h"

namespace platform {

class TFieldDefs;
class TIndexDefs;

// Bytes a field of the type and size takes in its native form (0 for the
// BLOB and memo types, which go through streams only, and for the types
// without a field class). Computed in 64 bits, so a huge size never wraps.
int64_t FieldDataSize(TFieldType DataType, int64_t Size);
// Raises "Invalid size %d for field '%s'" (naming Component) when Size is
// negative or the field's data size would exceed 2^31 - 1.
void CheckFieldSize(TFieldType DataType, int64_t Size, std::u16string_view Name, const TComponent* Component);

// What a dataset does for its definitions: fills them on request and hears of
// every change.
class TDefinitionsOwner {
public:
    virtual ~TDefinitionsOwner() = default;

protected:
    friend class TFieldDefs;
    friend class TIndexDefs;
    // Fills FieldDefs.
    virtual void InitFieldDefs() = 0;
    // Fills IndexDefs.
    virtual void UpdateIndexDefs() = 0;
    // Sender (a TFieldDefs or TIndexDefs) changed.
    virtual void DefChanged(TPersistent* Sender) = 0;
    // The component errors name.
    virtual const TComponent* DefinitionsComponent() const = 0;
};

class TFieldDef {
public:
    const std::u16string& Name() const { return FName; }
    void SetName(const std::u16string& Value);
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType Value);
    int32_t Size() const { return FSize; }
    void SetSize(int64_t Value);
    bool Required() const { return FRequired; }
    void SetRequired(bool Value);
    // Position in the list + 1.
    int32_t FieldNo() const { return FFieldNo; }

private:
    friend class TFieldDefs;
    explicit TFieldDef(TFieldDefs& owner) : FOwner(owner) {}

    TFieldDefs& FOwner;
    std::u16string FName;
    TFieldType FDataType = ftUnknown;
    int32_t FSize = 0;
    bool FRequired = false;
    int32_t FFieldNo = 0;
};

class TFieldDefs : public TPersistent {
public:
    explicit TFieldDefs(TDefinitionsOwner* DataSet) : FDataSet(DataSet) {}
    std::string ClassName() const override { return "TFieldDefs"; }
    void Assign(const TPersistent* Source) override;

    TFieldDef* Add(const std::u16string& Name, TFieldType DataType, int64_t Size = 0, bool Required = false);
    TFieldDef* AddFieldDef();
    int Count() const { return static_cast<int>(FItems.size()); }
    TFieldDef* Items(int i) const;
    // -1 when no definition has the name (names compared upper-cased).
    int IndexOf(std::u16string_view Name) const;
    // Raises "Field '%s' not found" when none.
    TFieldDef* Find(std::u16string_view Name) const;
    void Delete(int i);
    void Clear();
    // Every item copied, FieldNo renumbered.
    void Assign(const TFieldDefs& Source);
    bool Updated() const { return FUpdated; }
    void SetUpdated(bool Value) { FUpdated = Value; }
    // When not updated: the dataset's InitFieldDefs, then updated.
    void Update();

private:
    friend class TFieldDef;
    void Changed();
    void Renumber();
    const TComponent* Component() const;

    TDefinitionsOwner* FDataSet;
    std::vector<std::unique_ptr<TFieldDef>> FItems;
    bool FUpdated = false;
};

class TIndexDef {
public:
    const std::u16string& Name() const { return FName; }
    void SetName(const std::u16string& Value);
    // ";"-separated field names.
    const std::u16string& Fields() const { return FFields; }
    void SetFields(const std::u16string& Value);
    const std::u16string& DescFields() const { return FDescFields; }
    void SetDescFields(const std::u16string& Value);
    const std::u16string& CaseInsFields() const { return FCaseInsFields; }
    void SetCaseInsFields(const std::u16string& Value);
    TIndexOptions Options() const { return FOptions; }
    void SetOptions(TIndexOptions Value);

private:
    friend class TIndexDefs;
    explicit TIndexDef(TIndexDefs& owner) : FOwner(owner) {}

    TIndexDefs& FOwner;
    std::u16string FName;
    std::u16string FFields;
    std::u16string FDescFields;
    std::u16string FCaseInsFields;
    TIndexOptions FOptions;
};

class TIndexDefs : public TPersistent {
public:
    explicit TIndexDefs(TDefinitionsOwner* DataSet) : FDataSet(DataSet) {}
    std::string ClassName() const override { return "TIndexDefs"; }
    void Assign(const TPersistent* Source) override;

    TIndexDef* Add(const std::u16string& Name, const std::u16string& Fields, TIndexOptions Options);
    TIndexDef* AddIndexDef();
    int Count() const { return static_cast<int>(FItems.size()); }
    TIndexDef* Items(int i) const;
    int IndexOf(std::u16string_view Name) const;
    // Raises "Index '%s' not found" when none.
    TIndexDef* Find(std::u16string_view Name) const;
    // The first index whose field list equals Fields, else the first whose
    // list begins with them; raises "No index for fields '%s'" when none.
    TIndexDef* FindIndexForFields(std::u16string_view Fields) const;
    // The same, nullptr when none.
    TIndexDef* GetIndexForFields(std::u16string_view Fields) const;
    void Delete(int i);
    void Clear();
    // Every item with every attribute.
    void Assign(const TIndexDefs& Source);
    bool Updated() const { return FUpdated; }
    void SetUpdated(bool Value) { FUpdated = Value; }
    // When not updated: the dataset's UpdateIndexDefs, then updated.
    void Update();

private:
    friend class TIndexDef;
    void Changed();
    const TComponent* Component() const;

    TDefinitionsOwner* FDataSet;
    std::vector<std::unique_ptr<TIndexDef>> FItems;
    bool FUpdated = false;
};

// Names compare equal when their upper-cased forms are equal.
bool SameName(std::u16string_view A, std::u16string_view B);

}  // namespace platform
