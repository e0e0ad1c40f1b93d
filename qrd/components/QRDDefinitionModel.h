#pragma once
// The public description of a table's columns and foreign keys that the dataset
// components show and take: each column's public type, required flag, default and
// bounds, autoincrement parameters and BLOB compression settings, and each foreign
// key with its referenced table, columns and referential actions. The lists own
// their items.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Component.h"
#include "qrd/components/QRDParamEditors.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

// Ordinals equal those of the engine's match types, actions and compression algorithms.
enum TQRDForeignKeyMatchType : uint8_t { fkmtDefault, fkmtFull, fkmtPartial };
enum TQRDForeignKeyAction : uint8_t { fkaDefault, fkaCascade, fkaSetNull, fkaSetDefault, fkaNoAction };

inline constexpr int32_t QRDErrFieldDefNotFound = 30349;
inline constexpr int32_t QRDErrForeignKeyDefNotFound = 11396;
inline constexpr int32_t QRDErrForeignKeyDefIndex = 11397;

class TQRDAdvFieldDef {
public:
    TQRDAdvFieldDef() = default;
    TQRDAdvFieldDef(const TQRDAdvFieldDef&) = delete;
    TQRDAdvFieldDef& operator=(const TQRDAdvFieldDef&) = delete;

    // Copies every field; the three values with their type, NULL flag and data.
    void Assign(const TQRDAdvFieldDef& Source);

    // NULL means no default, no minimum, no maximum.
    TQRDVariant& DefaultValue() { return FDefaultValue; }
    const TQRDVariant& DefaultValue() const { return FDefaultValue; }
    TQRDVariant& MinValue() { return FMinValue; }
    const TQRDVariant& MinValue() const { return FMinValue; }
    TQRDVariant& MaxValue() { return FMaxValue; }
    const TQRDVariant& MaxValue() const { return FMaxValue; }

    std::u16string Name;
    TQRDAdvancedFieldType DataType = aftUnknown;
    bool Required = false;
    int32_t Size = 0;  // the length of a text or byte type

private:
    TQRDVariant FDefaultValue{bftUnknown};
    TQRDVariant FMinValue{bftUnknown};
    TQRDVariant FMaxValue{bftUnknown};

public:
    int64_t AutoincIncrement = 1;
    int64_t AutoincInitialValue = 0;
    int64_t AutoincMinValue = 0;
    int64_t AutoincMaxValue = 9223372036854775807LL;
    bool AutoincCycled = false;
    TCompressionAlgorithm BlobCompressionAlgorithm = caNone;
    uint8_t BlobCompressionMode = 0;
    int32_t BlobBlockSize = 102400;
};

class TQRDAdvFieldDefs {
public:
    TQRDAdvFieldDefs() = default;
    TQRDAdvFieldDefs(const TQRDAdvFieldDefs&) = delete;
    TQRDAdvFieldDefs& operator=(const TQRDAdvFieldDefs&) = delete;

    int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
    // platform::EListError outside 0 .. Count - 1.
    TQRDAdvFieldDef* GetFieldDef(int32_t Index) const;
    // Appends a definition with the defaults.
    TQRDAdvFieldDef* AddFieldDef();
    TQRDAdvFieldDef* Add(std::u16string_view Name, TQRDAdvancedFieldType DataType, int32_t Size, bool Required);
    // The first item of that name ignoring letter case; -1 when none.
    int32_t IndexOf(std::u16string_view Name) const;
    TQRDAdvFieldDef* Find(std::u16string_view Name) const;
    // 30349 when no item has the name.
    void DeleteFieldDef(std::u16string_view FieldName);
    // True when some item is a string or wide string.
    bool IsVarcharExists() const;
    void Clear() { FDefsList.clear(); }
    // Clears, then appends a copy of each item of Source.
    void Assign(const TQRDAdvFieldDefs& Source);

private:
    std::vector<std::unique_ptr<TQRDAdvFieldDef>> FDefsList;
};

class TQRDForeignKeyDef : public platform::TPersistent {
public:
    std::string ClassName() const override { return "TQRDForeignKeyDef"; }
    // Source must be a foreign key definition.
    void Assign(const platform::TPersistent* Source) override;

    std::u16string Name;
    TQRDForeignKeyMatchType MatchType = fkmtDefault;
    TQRDForeignKeyAction DeleteAction = fkaDefault;
    TQRDForeignKeyAction UpdateAction = fkaDefault;
    std::u16string ReferencedTableName;
    // The referencing columns, separated by ";" (or ",").
    std::u16string Columns;
};

class TQRDForeignKeyDefs : public platform::TPersistent {
public:
    std::string ClassName() const override { return "TQRDForeignKeyDefs"; }
    // Source must be a foreign key list: clears, then appends a copy of each item.
    void Assign(const platform::TPersistent* Source) override;

    int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
    // nullptr outside 0 .. Count - 1.
    TQRDForeignKeyDef* GetForeignKeyDef(int32_t Index) const;
    TQRDForeignKeyDef* AddForeignKeyDef();
    TQRDForeignKeyDef* Add(std::u16string_view Name, std::u16string_view Columns, std::u16string_view ReferencedTableName,
                           TQRDForeignKeyMatchType MatchType = fkmtDefault,
                           TQRDForeignKeyAction DeleteAction = fkaDefault,
                           TQRDForeignKeyAction UpdateAction = fkaDefault);
    // The first item of that name ignoring letter case; -1 when none.
    int32_t IndexOf(std::u16string_view Name) const;
    TQRDForeignKeyDef* Find(std::u16string_view Name) const;
    // 11396 when no item has the name.
    void DeleteForeignKeyDef(std::u16string_view Name);
    // 11397 outside 0 .. Count - 1.
    void Delete(int32_t Index);
    void Clear() { FDefsList.clear(); }

private:
    std::vector<std::unique_ptr<TQRDForeignKeyDef>> FDefsList;
};

}  // namespace qrd
