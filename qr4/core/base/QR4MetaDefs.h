#pragma once
// The schema definitions of a table (fields, indexes, constraints, sequences), the
// ordered lists that own them and lay out record buffers, and their stream forms as
// they lie in a table's metadata files and in the memory-table stream.
//
// Names are short strings: at most 255 ANSI (Windows-1252) characters. Names are
// found without regard to case: both sides upper-cased with the root mapping
// through the ANSI code page (the mapping of GetNameCRC).

#include <bit>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Stream.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

enum TQR4ConstraintType : uint8_t { ctPK, ctFK, ctUnique, ctNotNull, ctCheck, ctFKAction };
enum TQR4IndexType : uint8_t { itBTree, itAnotherOne };
enum TQR4ConstraintForeignKeyAction : uint8_t { cfkaDefault, cfkaCascade, cfkaSetNull, cfkaSetDefault, cfkaNoAction };
enum TQR4ConstraintForeignKeyMatchType : uint8_t { cfkmtDefault, cfkmtFull, cfkmtPartial };

// The longest short string.
inline constexpr int32_t ShortStringMaxLength = 255;

// From this file version on a varchar field's stream form carries the BLOB settings.
// The version is compared as a double; the threshold is the smallest double that is
// not below 2.099 at extended precision, which is the double nearest to 2.099.
inline constexpr double VarcharBLOBSettingsVersion = std::bit_cast<double>(0x4000CAC083126E98ULL);
static_assert(VarcharBLOBSettingsVersion == 2.099);

// The version a field manager reads and writes with unless told otherwise.
inline constexpr double QR4EngineVersion = 4.97;

// Both names upper-cased (root mapping through the ANSI code page) and compared.
bool SameDefName(std::string_view Name1, std::string_view Name2);
// Text cut to a short string's length.
std::string ToShortString(std::string_view Value);

struct TQR4ConstraintColumn {
    std::string ColumnName;  // short string
    int32_t ColumnObjectID = 0;
    bool operator==(const TQR4ConstraintColumn&) const = default;
};
using TQR4ConstraintColumns = std::vector<TQR4ConstraintColumn>;

// ---- Definitions ----------------------------------------------------------------

class TQR4MetaObjectDef {
public:
    TQR4MetaObjectDef() : TQR4MetaObjectDef(-1) {}
    virtual ~TQR4MetaObjectDef() = default;
    TQR4MetaObjectDef(const TQR4MetaObjectDef&) = delete;
    TQR4MetaObjectDef& operator=(const TQR4MetaObjectDef&) = delete;

    virtual std::string ClassName() const { return "TQR4MetaObjectDef"; }
    // Virtual operations in slot order.
    virtual void Assign(const TQR4MetaObjectDef& Source);
    // The base part: name length byte, the name, ObjectID (Int32).
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void SaveToStream(platform::TStream& Stream);

    const std::string& Name() const { return FName; }
    // Cut to 255 characters.
    void SetName(std::string_view Value) { FName = ToShortString(Value); }
    int32_t ObjectID = -1;
    std::string SchemaName;  // never stored
    int32_t SchemaID = -1;   // never stored

protected:
    // The classes that start at ObjectID 0 and SchemaID 0 pass 0.
    explicit TQR4MetaObjectDef(int32_t InitialIds) : ObjectID(InitialIds), SchemaID(InitialIds) {}

private:
    std::string FName;
};

class TQR4SequenceDef : public TQR4MetaObjectDef {
public:
    TQR4SequenceDef() = default;
    std::string ClassName() const override { return "TQR4SequenceDef"; }
    void Assign(const TQR4MetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;
    // Steps LastValue by Increment and stores it. Past MaxValue (below MinValue for a
    // negative increment; an addition leaving the Int64 range counts as passing the
    // bound on its side) a cycled sequence goes on at the other bound; otherwise 30009
    // is raised, keeping the stepped value (LastValue unchanged when the addition left
    // the Int64 range).
    virtual int64_t GetNextVal();

    TQR4BaseFieldType DataType = bftUnsignedInt32;
    int64_t MinValue = 0;
    int64_t MaxValue = 4294967295LL;
    int64_t LastValue = 0;
    int64_t Increment = 1;
    bool Cycled = true;
};

// An autoincrement field of a new record whose sequence had no value left when the
// record was made: the field stays NULL and the sequence as it was, and the overflow
// is raised when the record is posted without a value of its own.
struct TQR4UnnumberedField {
    int32_t FieldNo = -1;
    std::exception_ptr Overflow;
};

class TQR4FieldDef : public TQR4MetaObjectDef {
public:
    TQR4FieldDef() = default;
    std::string ClassName() const override { return "TQR4FieldDef"; }
    // Source must be a field definition (platform::EInvalidCast otherwise);
    // FieldNoReference and EngineVersion stay as they are.
    void Assign(const TQR4MetaObjectDef& Source) override;
    // 10189 with "Invalid data size" for a text or byte size that no buffer can hold.
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;

    // 30007 (after storing the type) when the public type has no storage type; the
    // range error, nothing changed, for a text or byte size that no buffer can hold.
    void SetFieldDefDataType(TQR4AdvancedFieldType AdvancedType, int32_t Size);
    // 30008 when the storage type has no public type; the range error as above.
    void SetFieldDefDataType(TQR4BaseFieldType BaseType, int32_t Size);
    // Both sizes from the storage type and FieldSize; 6 on disk for varchar and BLOB.
    void RecalcDataSizes();
    // Whether the stream form carries the three BLOB settings (by EngineVersion).
    bool HasBLOBSettingsInStream() const;

    TQR4Variant& DefaultValue() { return FDefaultValue; }
    const TQR4Variant& DefaultValue() const { return FDefaultValue; }

    TQR4BaseFieldType BaseFieldType = bftUnknown;
    TQR4AdvancedFieldType AdvancedFieldType = aftUnknown;
    int32_t FieldSize = 0;
    int32_t DiskDataSize = 0;
    int32_t MemoryDataSize = 0;
    int32_t DiskOffset = 0;
    int32_t MemoryOffset = 0;
    int32_t FieldNoReference = 0;
    int32_t SequenceDefObjectId = -1;
    TQR4CompressionAlgorithm BLOBCompressionAlgorithm = qcaNone;
    uint8_t BLOBCompressionMode = 0;
    int32_t BLOBBlockSize = 102400;
    int64_t AutoincIncrement = 1;
    int64_t AutoincInitialValue = 0;
    int64_t AutoincMinValue = 0;
    int64_t AutoincMaxValue = 9223372036854775807LL;
    bool AutoincCycled = false;
    double EngineVersion = 0;

private:
    TQR4Variant FDefaultValue{bftUnknown};
};

// True when a text or byte field of that size has a memory size that fits Int32;
// always true for the other types.
bool IsValidFieldSize(TQR4BaseFieldType BaseType, int32_t Size);

// The largest memory record of a table: the NULL bitmap and every field's memory size.
// A record is copied whole into each cursor buffer, key buffer and record cache entry,
// so longer text belongs in memo fields. A new table above it is refused (11435); stored
// definitions above it come from a damaged file and are refused as such (10189).
inline constexpr int64_t QR4MaxRecordSize = int64_t{1} << 20;

class TQR4IndexColumn {
public:
    // The writer raises the range error for an empty name or one over 255 characters;
    // the reader 10358 for a stored length of 0.
    void LoadFromStream(platform::TStream& Stream);
    void SaveToStream(platform::TStream& Stream) const;

    std::string FieldName;
    bool Descending = false;
    bool CaseInsensitive = false;
};

class TQR4IndexDef : public TQR4MetaObjectDef {
public:
    TQR4IndexDef() : TQR4MetaObjectDef(0) {}
    std::string ClassName() const override { return "TQR4IndexDef"; }
    void Assign(const TQR4MetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;

    int32_t ColumnCount() const { return static_cast<int32_t>(FColumns.size()); }
    // Growing appends empty columns, shrinking frees the columns beyond.
    void SetColumnCount(int32_t Value);
    // The range error outside 0 .. ColumnCount - 1.
    TQR4IndexColumn& GetColumn(int32_t Index);
    const TQR4IndexColumn& GetColumn(int32_t Index) const;

    // One column per field name: descending for "DESC", case-insensitive for
    // "NO_CASE" (exact). 10278 / 10279 when the other lists' counts differ.
    void AssignByNames(const std::vector<std::string>& FieldNames, const std::vector<std::string>& AscDescList,
                       const std::vector<std::string>& CaseSensitivityList);
    // Position of the first column of that name (any case); -1 when none.
    int32_t FindField(std::string_view FieldName) const;

    TQR4IndexType IndexType = itBTree;
    bool Unique = false;
    bool Primary = false;
    int32_t RootPageNo = -1;
    bool Temporary = false;  // never stored

private:
    std::vector<std::unique_ptr<TQR4IndexColumn>> FColumns;
};

class TQR4ConstraintDef : public TQR4MetaObjectDef {
public:
    std::string ClassName() const override { return "TQR4ConstraintDef"; }
    void Assign(const TQR4MetaObjectDef& Source) override;

    TQR4ConstraintType ConstraintType;

protected:
    TQR4ConstraintDef(TQR4ConstraintType Type, int32_t InitialIds) : TQR4MetaObjectDef(InitialIds), ConstraintType(Type) {}
};

// The six fields NOT NULL and CHECK share, and their stream form: the three ids, then
// each name as a count byte (length + 1) and the short string's image (its length
// byte, then the characters).
struct TQR4ConstraintColumnNames {
    std::string TableSchemaName;
    int32_t TableSchemaObjectID = 0;
    std::string TableName;
    int32_t TableObjectID = 0;
    std::string ColumnName;
    int32_t ColumnObjectID = 0;

    // Error codes of one class's form: the three ids, the three counts, the three images.
    struct StreamCodes {
        int32_t Ids[3];
        int32_t Counts[3];
        int32_t Images[3];
    };
    // The range error for a name of 255 characters, before its count is written.
    void SaveNames(platform::TStream& Stream, const StreamCodes& Codes) const;
    // A count of 0, or an image whose length byte passes the count, raises the code
    // of that read with "Invalid data size".
    void LoadNames(platform::TStream& Stream, const StreamCodes& Codes);
    void AssignNames(const TQR4ConstraintColumnNames& Source) { *this = Source; }
};

class TQR4ConstraintDefNotNull : public TQR4ConstraintDef, public TQR4ConstraintColumnNames {
public:
    TQR4ConstraintDefNotNull() : TQR4ConstraintDef(ctNotNull, 0) {}
    std::string ClassName() const override { return "TQR4ConstraintDefNotNull"; }
    void Assign(const TQR4MetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;
    // Column and table name (cut to 255) and the definition's own SchemaName.
    void SetNames(std::string_view AColumnName, std::string_view ATableName, std::string_view ASchemaName);
};

class TQR4ConstraintDefCheck : public TQR4ConstraintDef, public TQR4ConstraintColumnNames {
public:
    TQR4ConstraintDefCheck() : TQR4ConstraintDef(ctCheck, 0) {}
    std::string ClassName() const override { return "TQR4ConstraintDefCheck"; }
    void Assign(const TQR4MetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;
    void SetNames(std::string_view AColumnName, std::string_view ATableName, std::string_view ASchemaName);

    TQR4Variant& MinValue() { return FMinValue; }
    const TQR4Variant& MinValue() const { return FMinValue; }
    TQR4Variant& MaxValue() { return FMaxValue; }
    const TQR4Variant& MaxValue() const { return FMaxValue; }

private:
    TQR4Variant FMinValue{bftUnknown};  // NULL: no bound
    TQR4Variant FMaxValue{bftUnknown};
};

// UNIQUE and PRIMARY KEY: names stored as an Int32 count (length + 1) and the image.
class TQR4ConstraintDefUnique : public TQR4ConstraintDef {
public:
    TQR4ConstraintDefUnique() : TQR4ConstraintDef(ctUnique, -1) {}
    std::string ClassName() const override { return "TQR4ConstraintDefUnique"; }
    void Assign(const TQR4MetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;

    std::string TableSchemaName;
    int32_t TableSchemaObjectID = 0;
    std::string TableName;
    int32_t TableObjectID = 0;
    std::string IndexName;
    int32_t IndexObjectID = 0;
    TQR4ConstraintColumns Columns;

protected:
    explicit TQR4ConstraintDefUnique(TQR4ConstraintType Type) : TQR4ConstraintDef(Type, -1) {}
};

class TQR4ConstraintDefPrimary : public TQR4ConstraintDefUnique {
public:
    TQR4ConstraintDefPrimary() : TQR4ConstraintDefUnique(ctPK) {}
    std::string ClassName() const override { return "TQR4ConstraintDefPrimary"; }
};

// Foreign key and referential-action record: names stored as an Int32 length and
// the characters.
class TQR4ConstraintDefForeignKeyAction : public TQR4ConstraintDef {
public:
    TQR4ConstraintDefForeignKeyAction() : TQR4ConstraintDef(ctFKAction, -1) {}
    std::string ClassName() const override { return "TQR4ConstraintDefForeignKeyAction"; }
    void Assign(const TQR4MetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;

    std::string ReferencedTableName;
    int32_t ReferencedTableObjectID = 0;
    std::string ReferencedFKName;
    int32_t ReferencedFKObjectID = 0;
    TQR4ConstraintForeignKeyAction DeleteAction = cfkaDefault;
    TQR4ConstraintForeignKeyAction UpdateAction = cfkaDefault;
    TQR4ConstraintForeignKeyMatchType MatchType = cfkmtDefault;
    TQR4ConstraintColumns Columns;

protected:
    explicit TQR4ConstraintDefForeignKeyAction(TQR4ConstraintType Type) : TQR4ConstraintDef(Type, -1) {}
};

class TQR4ConstraintDefForeignKey : public TQR4ConstraintDefForeignKeyAction {
public:
    TQR4ConstraintDefForeignKey() : TQR4ConstraintDefForeignKeyAction(ctFK) {}
    std::string ClassName() const override { return "TQR4ConstraintDefForeignKey"; }
};

// ---- Lists ----------------------------------------------------------------------

class TQR4MetaObjectDefs {
public:
    TQR4MetaObjectDefs() = default;
    virtual ~TQR4MetaObjectDefs() = default;
    TQR4MetaObjectDefs(const TQR4MetaObjectDefs&) = delete;
    TQR4MetaObjectDefs& operator=(const TQR4MetaObjectDefs&) = delete;

    virtual std::string ClassName() const { return "TQR4MetaObjectDefs"; }

    // Virtual operations in slot order.
    virtual int32_t GetCount() const { return static_cast<int32_t>(FDefsList.size()); }
    // Appends without copying; the list owns Def.
    virtual int32_t Add(std::unique_ptr<TQR4MetaObjectDef> Def);
    // Creates an empty definition of the item class and appends it (30339 here).
    virtual TQR4MetaObjectDef* InternalAddCreated();
    // The base form is the Int32 count only: reading clears and keeps it in LoadedItemCount.
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void SaveToStream(platform::TStream& Stream);
    // Clears, then copies every item (10424 for a name already copied).
    virtual void Assign(const TQR4MetaObjectDefs& Source);
    virtual void Delete(int32_t Index);
    virtual void Insert(int32_t Index, std::unique_ptr<TQR4MetaObjectDef> Def);
    virtual void Move(int32_t CurIndex, int32_t NewIndex);
    virtual void Clear();

    // The list's size, as GetCount answers it (no list class counts otherwise); read
    // without a virtual call, since every field read asks it.
    int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
    // platform::EListError outside 0 .. Count - 1.
    TQR4MetaObjectDef* GetItem(int32_t Index) const {
        if (Index < 0 || static_cast<size_t>(Index) >= FDefsList.size()) RaiseIndexError(Index);
        return FDefsList[static_cast<size_t>(Index)].get();
    }
    // The item at an index the caller has already checked against 0 .. Count - 1; the
    // field reads of every record ask it after their own check.
    TQR4MetaObjectDef* ItemAt(int32_t Index) const { return FDefsList[static_cast<size_t>(Index)].get(); }
    // Replaces the item, freeing the old one.
    void SetItem(int32_t Index, std::unique_ptr<TQR4MetaObjectDef> Def);
    int32_t LoadedItemCount() const { return FLoadedItemCount; }

    int32_t GetDefNumberByName(std::string_view Name) const;
    TQR4MetaObjectDef* GetDefByName(std::string_view Name) const;
    int32_t GetDefNumberByObjectId(int32_t ObjectId) const;
    TQR4MetaObjectDef* GetDefByObjectId(int32_t ObjectId) const;

protected:
    void CheckIndex(int32_t Index, bool AllowEnd = false) const;
    [[noreturn]] static void RaiseIndexError(int32_t Index);
    // Reads the Int32 list count (ReadCode); a negative count is 0, and a count whose
    // items (5 bytes each at least) cannot fit in the bytes left raises ReadCode.
    static int32_t ReadListCount(platform::TStream& Stream, int32_t ReadCode);
    template <class T>
    T* Append(std::unique_ptr<T> Def) {
        T* result = Def.get();
        FDefsList.push_back(std::move(Def));
        return result;
    }

    std::vector<std::unique_ptr<TQR4MetaObjectDef>> FDefsList;
    int32_t FLoadedItemCount = 0;
};

class TQR4IndexDefs : public TQR4MetaObjectDefs {
public:
    std::string ClassName() const override { return "TQR4IndexDefs"; }
    TQR4MetaObjectDef* InternalAddCreated() override;
    // Non-temporary definitions only.
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;
    virtual TQR4IndexDef* GetIndexDef(int32_t Index) const;
    virtual void SetIndexDef(int32_t Index, std::unique_ptr<TQR4IndexDef> Def);

    TQR4IndexDef* AddCreated() { return static_cast<TQR4IndexDef*>(InternalAddCreated()); }
    TQR4IndexDef* GetIndexDefByName(std::string_view Name) const;
    TQR4IndexDef* FindPrimaryIndex() const;
    // The object id of the first index whose leading columns match the field names,
    // orders ("ASC", "DESC", else either) and case entries ("CASE", "NO_CASE", else
    // either); -1 when none. 10389..10391 for a nil list, 10276/10277 for counts.
    int32_t FindIndex(const std::vector<std::string>* FieldNames, const std::vector<std::string>* AscDescList,
                      const std::vector<std::string>* CaseSensitivityList) const;
    bool IsIndexExists(const std::vector<std::string>* FieldNames, const std::vector<std::string>* AscDescList,
                       const std::vector<std::string>* CaseSensitivityList) const {
        return FindIndex(FieldNames, AscDescList, CaseSensitivityList) != -1;
    }
};

class TQR4FieldDefs : public TQR4MetaObjectDefs {
public:
    std::string ClassName() const override { return "TQR4FieldDefs"; }
    TQR4MetaObjectDef* InternalAddCreated() override;
    // Each item takes the list's EngineVersion before it is read or written.
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;

    TQR4FieldDef* AddCreated() { return static_cast<TQR4FieldDef*>(InternalAddCreated()); }
    TQR4FieldDef* GetItem(int32_t Index) const { return static_cast<TQR4FieldDef*>(TQR4MetaObjectDefs::GetItem(Index)); }
    TQR4FieldDef* ItemAt(int32_t Index) const { return static_cast<TQR4FieldDef*>(TQR4MetaObjectDefs::ItemAt(Index)); }
    TQR4FieldDef* GetFieldDefByName(std::string_view Name) const;

    // Null bitmap of ceil(n/8) bytes, then the fields in order, in memory and on disk;
    // sets the three flags. A sum past Int32 raises the integer-overflow error.
    void RecalcFieldOffsets();
    int32_t GetMemoryRecordBufferSize() const;
    // The same sum in 64 bits, which no field count or size can overflow.
    int64_t MemoryRecordSize() const;
    int32_t NullBitmapSize() const { return (Count() + 7) / 8; }

    bool VarcharOrBLOBFieldsExists() const { return FVarcharOrBLOBFieldsExists; }
    bool AutoIncFieldsExists() const { return FAutoIncFieldsExists; }
    bool DefaultValuesExists() const { return FDefaultValuesExists; }
    double EngineVersion = 0;

private:
    bool FVarcharOrBLOBFieldsExists = false;
    bool FAutoIncFieldsExists = false;
    bool FDefaultValuesExists = false;
};

class TQR4ConstraintDefs : public TQR4MetaObjectDefs {
public:
    std::string ClassName() const override { return "TQR4ConstraintDefs"; }
    // Each item is a type byte, then its definition (30316 for an unknown type).
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;
    // Re-creates each item by its type (30035 for an unknown one); no name check.
    void Assign(const TQR4MetaObjectDefs& Source) override;
    // Deletes, then recomputes both foreign-key flags.
    void Delete(int32_t Index) override;

    TQR4ConstraintDef* GetItem(int32_t Index) const {
        return static_cast<TQR4ConstraintDef*>(TQR4MetaObjectDefs::GetItem(Index));
    }
    TQR4ConstraintDefNotNull* AddNotNull();
    TQR4ConstraintDefCheck* AddCheck();
    TQR4ConstraintDefPrimary* AddPK();
    TQR4ConstraintDefUnique* AddUnique();
    TQR4ConstraintDefForeignKey* AddFK();
    TQR4ConstraintDefForeignKeyAction* AddFKAction();

    bool ForeignKeysExists = false;
    bool ForeignKeysActionsExists = false;
    bool ForeignKeysActionsUpdateExists() const;
    bool ForeignKeysActionsDeleteExists() const;

private:
    TQR4ConstraintDef* AddByType(uint8_t Type);
};

class TQR4SequenceDefs : public TQR4MetaObjectDefs {
public:
    std::string ClassName() const override { return "TQR4SequenceDefs"; }
    TQR4MetaObjectDef* InternalAddCreated() override;
    TQR4SequenceDef* AddCreated() { return static_cast<TQR4SequenceDef*>(InternalAddCreated()); }
    TQR4SequenceDef* GetItem(int32_t Index) const {
        return static_cast<TQR4SequenceDef*>(TQR4MetaObjectDefs::GetItem(Index));
    }
    TQR4SequenceDef* GetSequenceDefByName(std::string_view Name) const;
};

}  // namespace qr4
