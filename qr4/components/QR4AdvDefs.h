#pragma once
// The public definitions of a table of the older engine: its fields (public type,
// size, NOT NULL, default, CHECK bounds, autoincrement and BLOB settings) and its
// foreign keys, as programs write and read them. They reach the database only through
// the engine's metadata definitions (QR4DefConverters.h). Each list owns its items.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Component.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

enum TCompressionAlgorithm : uint8_t { caNone, caZLIB, caBZIP, caPPM };
enum TQR4ForeignKeyMatchType : uint8_t { fkmtDefault, fkmtFull, fkmtPartial };
enum TQR4ForeignKeyAction : uint8_t { fkaDefault, fkaCascade, fkaSetNull, fkaSetDefault, fkaNoAction };

class TQR4AdvFieldDef {
public:
    TQR4AdvFieldDef() = default;
    TQR4AdvFieldDef(const TQR4AdvFieldDef&) = delete;
    TQR4AdvFieldDef& operator=(const TQR4AdvFieldDef&) = delete;

    // Every setting copied; the three values with their data.
    void Assign(const TQR4AdvFieldDef& Source);

    // Owned values; NULL (of type bftUnknown) when not set.
    TQR4Variant& DefaultValue() { return FDefaultValue; }
    const TQR4Variant& DefaultValue() const { return FDefaultValue; }
    TQR4Variant& MinValue() { return FMinValue; }
    const TQR4Variant& MinValue() const { return FMinValue; }
    TQR4Variant& MaxValue() { return FMaxValue; }
    const TQR4Variant& MaxValue() const { return FMaxValue; }

    std::string Name;  // ANSI
    TQR4AdvancedFieldType DataType = aftUnknown;
    bool Required = false;
    // Characters or bytes for the text and byte types.
    int32_t Size = 0;
    int64_t AutoincIncrement = 1;
    int64_t AutoincInitialValue = 0;
    int64_t AutoincMinValue = 0;
    int64_t AutoincMaxValue = 9223372036854775807LL;
    bool AutoincCycled = false;
    TCompressionAlgorithm BlobCompressionAlgorithm = caNone;
    uint8_t BlobCompressionMode = 0;
    int32_t BlobBlockSize = 102400;

private:
    TQR4Variant FDefaultValue{bftUnknown};
    TQR4Variant FMinValue{bftUnknown};
    TQR4Variant FMaxValue{bftUnknown};
};

class TQR4AdvFieldDefs {
public:
    TQR4AdvFieldDefs() = default;
    TQR4AdvFieldDefs(const TQR4AdvFieldDefs&) = delete;
    TQR4AdvFieldDefs& operator=(const TQR4AdvFieldDefs&) = delete;

    int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
    // platform::EListError outside 0 .. Count - 1. Inline: every field read of a dataset asks it.
    TQR4AdvFieldDef* GetFieldDef(int32_t Index) const {
        if (Index < 0 || Index >= Count()) RaiseIndexError(Index);
        return FDefsList[static_cast<size_t>(Index)].get();
    }
    TQR4AdvFieldDef* operator[](int32_t Index) const { return GetFieldDef(Index); }
    // Appends a definition with the defaults.
    TQR4AdvFieldDef* AddFieldDef();
    TQR4AdvFieldDef* Add(std::string_view Name, TQR4AdvancedFieldType DataType, int32_t Size = 0,
                         bool Required = false);
    // Removes the first definition of that name (case-insensitive, the collator's
    // comparison); 30349 "Field '%s' not found", nothing removed, when none.
    void DeleteFieldDef(std::string_view FieldName);
    // The first definition of that name (same comparison); nil when none.
    TQR4AdvFieldDef* Find(std::string_view Name) const;
    // A variable-length text field (aftString or aftWideString) is defined.
    bool IsVarcharExists() const;
    void Clear() { FDefsList.clear(); }
    // Clears, then appends a copy of each of Source's definitions.
    void Assign(const TQR4AdvFieldDefs& Source);

private:
    [[noreturn]] static void RaiseIndexError(int32_t Index);

    std::vector<std::unique_ptr<TQR4AdvFieldDef>> FDefsList;
};

class TQR4ForeignKeyDef : public platform::TPersistent {
public:
    std::string ClassName() const override { return "TQR4ForeignKeyDef"; }
    // Source must be a foreign key definition (the platform's assignment error otherwise).
    void Assign(const platform::TPersistent* Source) override;
    void Assign(const TQR4ForeignKeyDef& Source);

    std::string Name;
    TQR4ForeignKeyMatchType MatchType = fkmtDefault;
    TQR4ForeignKeyAction DeleteAction = fkaDefault;
    TQR4ForeignKeyAction UpdateAction = fkaDefault;
    std::string ReferencedTableName;
    // The referencing columns separated by ";" (or ",").
    std::string Columns;
};

class TQR4ForeignKeyDefs : public platform::TPersistent {
public:
    std::string ClassName() const override { return "TQR4ForeignKeyDefs"; }
    // Source must be a foreign key list (the platform's assignment error otherwise).
    void Assign(const platform::TPersistent* Source) override;
    // Clears, then appends a copy of each of Source's definitions.
    void Assign(const TQR4ForeignKeyDefs& Source);

    int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
    // Nil outside 0 .. Count - 1.
    TQR4ForeignKeyDef* GetForeignKeyDef(int32_t Index) const;
    TQR4ForeignKeyDef* operator[](int32_t Index) const { return GetForeignKeyDef(Index); }
    TQR4ForeignKeyDef* AddForeignKeyDef();
    TQR4ForeignKeyDef* Add(std::string_view Name, std::string_view Columns, std::string_view ReferencedTableName,
                           TQR4ForeignKeyMatchType MatchType = fkmtDefault, TQR4ForeignKeyAction DeleteAction = fkaDefault,
                           TQR4ForeignKeyAction UpdateAction = fkaDefault);
    // Position of the first definition of that name (both upper-cased); -1 when none.
    int32_t IndexOf(std::string_view Name) const;
    TQR4ForeignKeyDef* Find(std::string_view Name) const;
    // 11397 "Invalid item number - ItemNo = %d, ItemCount = %d" outside 0 .. Count - 1.
    void Delete(int32_t Index);
    // 11396 "Cannot find foreign key '%s'" when none has that name.
    void DeleteForeignKeyDef(std::string_view Name);
    void Clear() { FDefsList.clear(); }

private:
    std::vector<std::unique_ptr<TQR4ForeignKeyDef>> FDefsList;
};

}  // namespace qr4
