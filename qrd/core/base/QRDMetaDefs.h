#pragma once
// The schema definitions of a table or database (fields, indexes, constraints,
// sequences, views), the ordered lists that own them, and their stream forms as
// they lie in a table's metadata file and in the table list.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/DateTime.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDObjectNameArray.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDArrays.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

enum TQRDIndexType : uint8_t { itBTree, itAnotherOne };
enum TQRDConstraintType : uint8_t { ctPK, ctFK, ctUnique, ctNotNull, ctCheck, ctFKAction };
enum TQRDConstraintForeignKeyAction : uint8_t { cfkaDefault, cfkaCascade, cfkaSetNull, cfkaSetDefault, cfkaNoAction };
enum TQRDConstraintForeignKeyMatchType : uint8_t { cfkmtDefault, cfkmtFull, cfkmtPartial };

struct TQRDConstraintColumn {
    std::u16string ColumnName;
    int32_t ColumnObjectID = -1;  // object id of the column's field definition; -1 while not linked
};
using TQRDConstraintColumns = std::vector<TQRDConstraintColumn>;

// True when the two names are the same name: equal name CRCs of the upper-cased
// texts, then equal upper-cased texts.
bool SameObjectName(uint32_t CRC1, std::u16string_view Name1, uint32_t CRC2, std::u16string_view Name2);
// The name CRC of a definition name (upper-cased; empty gives 0).
uint32_t ObjectNameCRC(std::u16string_view Name);

// ---- Definitions ----------------------------------------------------------------

class TQRDMetaObjectDef {
public:
    TQRDMetaObjectDef() : TQRDMetaObjectDef(-1) {}
    virtual ~TQRDMetaObjectDef() = default;
    TQRDMetaObjectDef(const TQRDMetaObjectDef&) = delete;
    TQRDMetaObjectDef& operator=(const TQRDMetaObjectDef&) = delete;

    virtual std::string ClassName() const { return "TQRDMetaObjectDef"; }
    virtual void Assign(const TQRDMetaObjectDef& Source);
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void SaveToStream(platform::TStream& Stream);

    const std::u16string& Name() const { return FName; }
    void SetName(std::u16string_view Value);
    int32_t ObjectID() const { return FObjectID; }
    void SetObjectID(int32_t Value) { FObjectID = Value; }
    uint32_t NameCRC() const { return FNameCRC; }

protected:
    // The classes that start at ObjectID 0 pass 0.
    explicit TQRDMetaObjectDef(int32_t InitialObjectID) : FObjectID(InitialObjectID) {}

private:
    std::u16string FName;
    int32_t FObjectID;
    uint32_t FNameCRC = 0;
};

class TQRDSequenceDef : public TQRDMetaObjectDef {
public:
    TQRDSequenceDef() = default;
    std::string ClassName() const override { return "TQRDSequenceDef"; }
    void Assign(const TQRDMetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;
    // Steps LastValue by Increment. Past MaxValue (or below MinValue for a negative
    // increment, or out of the Int64 range) a cycled sequence starts again at the
    // other bound; otherwise 30009 is raised and the stepped value stays.
    virtual int64_t GetNextVal();

    TQRDBaseFieldType DataType = bftUnsignedInt32;
    int64_t MinValue = 0;
    int64_t MaxValue = 4294967295LL;
    int64_t LastValue = 0;
    int64_t Increment = 1;
    bool Cycled = true;  // Boolean
};

// The largest memory record a table has: a null bitmap and fields that pass it are
// refused when a table is made, and a stored definition list that passes it is damaged.
inline constexpr int64_t QRDMaxRecordSize = int64_t{1} << 20;

class TQRDFieldDef : public TQRDMetaObjectDef {
public:
    TQRDFieldDef() = default;
    std::string ClassName() const override { return "TQRDFieldDef"; }
    // Source must be a field definition (platform::EInvalidCast otherwise).
    void Assign(const TQRDMetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;

    // 30007 when the advanced type has no storage type.
    void SetFieldDefDataType(TQRDAdvancedFieldType AdvancedType, int32_t Size);
    // 30008 when the storage type has no advanced type.
    void SetFieldDefDataType(TQRDBaseFieldType BaseType, int32_t Size);
    // Both data sizes from the storage type and size; 6 on disk for varchar and BLOB.
    void RecalcDataSizes();
    // Whether the stream form carries the BLOB compression settings.
    bool HasBLOBSettingsInStream() const;
    // What makes a definition read from a file unusable, "" when nothing does: a type
    // without a storage type or with another one than the stored, a size outside what
    // the type takes, an unknown BLOB compression.
    std::string StoredFormFault() const;

    TQRDVariant& DefaultValue() { return FDefaultValue; }
    const TQRDVariant& DefaultValue() const { return FDefaultValue; }

    TQRDBaseFieldType BaseFieldType = bftUnknown;
    TQRDAdvancedFieldType AdvancedFieldType = aftUnknown;
    int32_t FieldSize = 0;
    int32_t DiskDataSize = 0;
    int32_t MemoryDataSize = 0;
    int32_t DiskOffset = 0;
    int32_t MemoryOffset = 0;
    int32_t FieldNoReference = 0;
    int32_t SequenceDefObjectId = -1;

private:
    TQRDVariant FDefaultValue{bftUnknown};

public:
    TQRDCompressionAlgorithm BLOBCompressionAlgorithm = qcaNone;
    uint8_t BLOBCompressionMode = 0;
    int32_t BLOBBlockSize = 102400;
    int64_t AutoincIncrement = 1;
    int64_t AutoincInitialValue = 0;
    int64_t AutoincMinValue = 0;
    int64_t AutoincMaxValue = 9223372036854775807LL;
    bool AutoincCycled = false;  // ByteBool
    double EngineVersion = 0;
};

class TQRDIndexColumn {
public:
    const std::u16string& FieldName() const { return FFieldName; }
    // Also sets NameCRC.
    void SetFieldName(std::u16string_view Value);
    uint32_t NameCRC() const { return FNameCRC; }

    void LoadFromStream(platform::TStream& Stream);
    void SaveToStream(platform::TStream& Stream) const;

    bool Descending = false;       // ByteBool
    bool CaseInsensitive = false;  // ByteBool

private:
    std::u16string FFieldName;
    uint32_t FNameCRC = 0;
};

class TQRDIndexDef : public TQRDMetaObjectDef {
public:
    TQRDIndexDef() : TQRDMetaObjectDef(0) {}
    std::string ClassName() const override { return "TQRDIndexDef"; }
    void Assign(const TQRDMetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;

    int32_t ColumnCount() const { return static_cast<int32_t>(FIndexColumns.size()); }
    // Growing appends empty columns, shrinking frees the columns beyond.
    void SetColumnCount(int32_t Value);
    // platform::EArithmeticError "Range check error" outside 0 .. ColumnCount - 1.
    TQRDIndexColumn& Columns(int32_t Index);
    const TQRDIndexColumn& Columns(int32_t Index) const;

    // One column per field name; 10278 / 10279 when the other lists' counts differ.
    void AssignByNames(const std::vector<std::u16string>& FieldNames, const std::vector<std::u16string>& AscDescList,
                       const std::vector<std::u16string>& CaseSensitivityList);
    // Position of the first column of that name; -1 when none.
    int32_t FindField(std::u16string_view FieldName) const;

    TQRDIndexType IndexType = itBTree;
    bool Unique = false;   // ByteBool
    bool Primary = false;  // ByteBool
    int32_t RootPageNo = -1;
    bool Temporary = false;  // ByteBool; never stored

private:
    std::vector<std::unique_ptr<TQRDIndexColumn>> FIndexColumns;
};

class TQRDConstraintDef : public TQRDMetaObjectDef {
public:
    std::string ClassName() const override { return "TQRDConstraintDef"; }
    void Assign(const TQRDMetaObjectDef& Source) override;

    TQRDConstraintType ConstraintType() const { return FConstraintType; }
    void SetConstraintType(TQRDConstraintType Value) { FConstraintType = Value; }

protected:
    TQRDConstraintDef(TQRDConstraintType Type, int32_t InitialObjectID)
        : TQRDMetaObjectDef(InitialObjectID), FConstraintType(Type) {}

private:
    TQRDConstraintType FConstraintType;
};

class TQRDConstraintDefNotNull : public TQRDConstraintDef {
public:
    TQRDConstraintDefNotNull() : TQRDConstraintDef(ctNotNull, 0) {}
    std::string ClassName() const override { return "TQRDConstraintDefNotNull"; }
    void Assign(const TQRDMetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;
    void SetNames(std::u16string_view AColumnName) { ColumnName = AColumnName; }

    std::u16string ColumnName;
    int32_t ColumnObjectID = 0;
};

class TQRDConstraintDefCheck : public TQRDConstraintDef {
public:
    TQRDConstraintDefCheck() : TQRDConstraintDef(ctCheck, 0) {}
    std::string ClassName() const override { return "TQRDConstraintDefCheck"; }
    void Assign(const TQRDMetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;
    void SetNames(std::u16string_view AColumnName) { ColumnName = AColumnName; }

    TQRDVariant& MinValue() { return FMinValue; }
    const TQRDVariant& MinValue() const { return FMinValue; }
    TQRDVariant& MaxValue() { return FMaxValue; }
    const TQRDVariant& MaxValue() const { return FMaxValue; }

    std::u16string ColumnName;
    int32_t ColumnObjectID = 0;

private:
    TQRDVariant FMinValue{bftUnknown};  // NULL: no bound
    TQRDVariant FMaxValue{bftUnknown};
};

class TQRDConstraintDefUnique : public TQRDConstraintDef {
public:
    TQRDConstraintDefUnique() : TQRDConstraintDef(ctUnique, -1) {}
    std::string ClassName() const override { return "TQRDConstraintDefUnique"; }
    void Assign(const TQRDMetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;

    std::u16string IndexName;
    int32_t IndexObjectID = 0;
    TQRDConstraintColumns Columns;

protected:
    explicit TQRDConstraintDefUnique(TQRDConstraintType Type) : TQRDConstraintDef(Type, -1) {}
};

class TQRDConstraintDefPrimary : public TQRDConstraintDefUnique {
public:
    TQRDConstraintDefPrimary() : TQRDConstraintDefUnique(ctPK) {}
    std::string ClassName() const override { return "TQRDConstraintDefPrimary"; }
};

class TQRDConstraintDefForeignKeyAction : public TQRDConstraintDef {
public:
    TQRDConstraintDefForeignKeyAction() : TQRDConstraintDef(ctFKAction, -1) {}
    std::string ClassName() const override { return "TQRDConstraintDefForeignKeyAction"; }
    void Assign(const TQRDMetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;

    std::u16string ReferencedTableName;
    int32_t ReferencedTableObjectID = 0;
    std::u16string ReferencedFKName;
    int32_t ReferencedFKObjectID = 0;
    TQRDConstraintForeignKeyAction DeleteAction = cfkaDefault;
    TQRDConstraintForeignKeyAction UpdateAction = cfkaDefault;
    TQRDConstraintForeignKeyMatchType MatchType = cfkmtDefault;
    TQRDConstraintColumns Columns;

protected:
    explicit TQRDConstraintDefForeignKeyAction(TQRDConstraintType Type) : TQRDConstraintDef(Type, -1) {}
};

class TQRDConstraintDefForeignKey : public TQRDConstraintDefForeignKeyAction {
public:
    TQRDConstraintDefForeignKey() : TQRDConstraintDefForeignKeyAction(ctFK) {}
    std::string ClassName() const override { return "TQRDConstraintDefForeignKey"; }
};

class TQRDViewDef : public TQRDMetaObjectDef {
public:
    TQRDViewDef() : TQRDMetaObjectDef(0) {}
    // CreationDate the current local date and time; children names with their CRCs;
    // the column names when given.
    TQRDViewDef(std::u16string_view aName, std::u16string_view aSelectStatement,
                const TQRDObjectNameArray& aChildrenNames, const TQRDObjectNameArray* aColumnNames,
                bool aCheckOption, std::u16string_view aComment);
    std::string ClassName() const override { return "TQRDViewDef"; }
    void Assign(const TQRDMetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;
    // True when ChildrenCRC holds the CRC.
    bool FindChild(uint32_t CRC) const;
    // True when the view reads an object of that name (CRC, then the names).
    bool ReadsObject(std::u16string_view ObjectName) const;

    std::u16string SelectStatement;
    std::u16string Comment;
    bool WithCheckOption = false;  // Boolean
    TQRDIntegerArray& ChildrenCRC() { return FChildrenCRC; }
    const TQRDIntegerArray& ChildrenCRC() const { return FChildrenCRC; }
    TQRDObjectNameArray& ChildrenNames() { return FChildrenNames; }
    const TQRDObjectNameArray& ChildrenNames() const { return FChildrenNames; }
    TQRDObjectNameArray& ColumnNames() { return FColumnNames; }
    const TQRDObjectNameArray& ColumnNames() const { return FColumnNames; }
    platform::TDateTime CreationDate = 0;

private:
    void RebuildChildrenCRC();

    TQRDIntegerArray FChildrenCRC{0, 10, 100};
    TQRDObjectNameArray FChildrenNames;
    TQRDObjectNameArray FColumnNames;
};

// ---- Lists ----------------------------------------------------------------------

class TQRDMetaObjectDefs {
public:
    TQRDMetaObjectDefs() = default;
    virtual ~TQRDMetaObjectDefs() = default;
    TQRDMetaObjectDefs(const TQRDMetaObjectDefs&) = delete;
    TQRDMetaObjectDefs& operator=(const TQRDMetaObjectDefs&) = delete;

    virtual std::string ClassName() const { return "TQRDMetaObjectDefs"; }

    // Virtual operations in slot order. The count is the list's own in every list, so
    // Count and Items (every field read and write looks a definition up) call it directly.
    virtual int32_t GetCount() const final { return static_cast<int32_t>(FDefsList.size()); }
    // Creates an empty definition of the item class and appends it (30339 here).
    virtual TQRDMetaObjectDef* InternalAddCreated();
    // The base form is the Int32 count only: reading clears and keeps it in LoadedItemCount.
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void SaveToStream(platform::TStream& Stream);
    // Clears, then copies every item (10424 for a name already copied).
    virtual void Assign(const TQRDMetaObjectDefs& Source);
    virtual int32_t Add(std::unique_ptr<TQRDMetaObjectDef> Def);
    virtual void Delete(int32_t Index);
    virtual void Insert(int32_t Index, std::unique_ptr<TQRDMetaObjectDef> Def);
    virtual void Move(int32_t CurIndex, int32_t NewIndex);
    virtual void Clear();

    int32_t Count() const { return GetCount(); }
    // platform::EListError outside 0 .. Count - 1. Inline: every field read and
    // write of a record looks its definition up here.
    TQRDMetaObjectDef* Items(int32_t Index) const {
        if (Index < 0 || Index >= Count()) RaiseIndexError(Index);
        return FDefsList[static_cast<size_t>(Index)].get();
    }
    // Replaces the item, freeing the old one.
    void SetItems(int32_t Index, std::unique_ptr<TQRDMetaObjectDef> Def);
    int32_t LoadedItemCount() const { return FLoadedItemCount; }

    int32_t GetDefNumberByName(std::u16string_view Name) const;
    // The same for a name whose CRC (ObjectNameCRC) the caller has already.
    int32_t GetDefNumberByName(uint32_t CRC, std::u16string_view Name) const;
    TQRDMetaObjectDef* GetDefByName(std::u16string_view Name) const;
    int32_t GetDefNumberByCRC(uint32_t CRC) const;
    int32_t GetDefNumberByObjectId(int32_t ObjectId) const;
    TQRDMetaObjectDef* GetDefByObjectId(int32_t ObjectId) const;

protected:
    void CheckIndex(int32_t Index, bool AllowEnd = false) const;
    [[noreturn]] static void RaiseIndexError(int32_t Index);
    // Reads a list count; a negative count is 0, and a count whose items (MinItemSize
    // bytes each at least) cannot fit in the bytes left raises ReadCode.
    static int32_t ReadListCount(platform::TStream& Stream, int32_t ReadCode, int64_t MinItemSize);
    template <class T>
    T* Append(std::unique_ptr<T> Def) {
        T* result = Def.get();
        FDefsList.push_back(std::move(Def));
        return result;
    }

    std::vector<std::unique_ptr<TQRDMetaObjectDef>> FDefsList;
    int32_t FLoadedItemCount = 0;
};

class TQRDIndexDefs : public TQRDMetaObjectDefs {
public:
    std::string ClassName() const override { return "TQRDIndexDefs"; }
    TQRDMetaObjectDef* InternalAddCreated() override;
    // Non-temporary definitions only.
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;
    virtual TQRDIndexDef* GetIndexDef(int32_t Index) const;
    virtual void SetIndexDef(int32_t Index, std::unique_ptr<TQRDIndexDef> Def);

    TQRDIndexDef* AddCreated() { return static_cast<TQRDIndexDef*>(InternalAddCreated()); }
    TQRDIndexDef* GetIndexDefByName(std::u16string_view Name) const;
    TQRDIndexDef* FindPrimaryIndex() const;
    // The object id of the first index matching the field names, orders and case
    // entries; -1 when none. 10389..10391 for a nil list, 10276/10277 for counts.
    int32_t FindIndex(const TQRDWideStringList* FieldNames, const TQRDWideStringList* AscDescList,
                      const TQRDWideStringList* CaseSensitivityList) const;
    bool IsIndexExists(const TQRDWideStringList* FieldNames, const TQRDWideStringList* AscDescList,
                       const TQRDWideStringList* CaseSensitivityList) const {
        return FindIndex(FieldNames, AscDescList, CaseSensitivityList) != -1;
    }
};

class TQRDFieldDefs : public TQRDMetaObjectDefs {
public:
    std::string ClassName() const override { return "TQRDFieldDefs"; }
    TQRDMetaObjectDef* InternalAddCreated() override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;

    TQRDFieldDef* AddCreated() { return static_cast<TQRDFieldDef*>(InternalAddCreated()); }
    TQRDFieldDef* FieldDef(int32_t Index) const { return static_cast<TQRDFieldDef*>(Items(Index)); }
    TQRDFieldDef* GetFieldDefByName(std::u16string_view Name) const;

    // Null bitmap of ceil(n/8) bytes, then the fields in order, in memory and on disk;
    // sets the three flags.
    void RecalcFieldOffsets();
    int32_t GetMemoryRecordBufferSize() const;
    // Writes each non-NULL default into its field (cast to the field's type and cut
    // to the field's place) and clears its NULL bit.
    void ApplyDefaultValuesToRecordBuffer(uint8_t* RecordBuffer) const;

    bool VarcharOrBLOBFieldsExists() const { return FVarcharOrBLOBFieldsExists; }
    // The table named in the errors of LoadFromStream: a stored definition that is
    // unusable, or a record larger than QRDMaxRecordSize, is refused with
    // QRDErrDamagedDefinitions before anything is sized from it.
    std::u16string TableName;
    bool AutoIncFieldsExists() const { return FAutoIncFieldsExists; }
    bool DefaultValuesExists() const { return FDefaultValuesExists; }
    double EngineVersion = 0;

private:
    int32_t NullBitmapSize() const { return (Count() + 7) / 8; }

    bool FVarcharOrBLOBFieldsExists = false;
    bool FAutoIncFieldsExists = false;
    bool FDefaultValuesExists = false;
};

class TQRDConstraintDefs : public TQRDMetaObjectDefs {
public:
    std::string ClassName() const override { return "TQRDConstraintDefs"; }
    // Each item is a type byte, then its definition (30316 for an unknown type).
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;
    // Re-creates each item by its type (30035 for an unknown one); no name check.
    void Assign(const TQRDMetaObjectDefs& Source) override;
    // Deletes, then recomputes both foreign-key flags.
    void Delete(int32_t Index) override;
    void Clear() override;

    TQRDConstraintDef* ConstraintDef(int32_t Index) const { return static_cast<TQRDConstraintDef*>(Items(Index)); }
    TQRDConstraintDefNotNull* AddNotNull();
    TQRDConstraintDefCheck* AddCheck();
    TQRDConstraintDefPrimary* AddPK();
    TQRDConstraintDefUnique* AddUnique();
    TQRDConstraintDefForeignKey* AddFK();
    TQRDConstraintDefForeignKeyAction* AddFKAction();

    // Takes every FK and FK action out of the list; a copy of each FK goes to Dest first.
    void ExtractForeignKeys(TQRDConstraintDefs* Dest);

    bool ForeignKeysExists = false;
    bool ForeignKeysActionsExists = false;
    bool ForeignKeysActionsUpdateExists() const;
    bool ForeignKeysActionsDeleteExists() const;

private:
    TQRDConstraintDef* AddByType(TQRDConstraintType Type);
    void RecalcForeignKeyFlags();
};

class TQRDSequenceDefs : public TQRDMetaObjectDefs {
public:
    std::string ClassName() const override { return "TQRDSequenceDefs"; }
    TQRDMetaObjectDef* InternalAddCreated() override;
    TQRDSequenceDef* AddCreated() { return static_cast<TQRDSequenceDef*>(InternalAddCreated()); }
    TQRDSequenceDef* SequenceDef(int32_t Index) const { return static_cast<TQRDSequenceDef*>(Items(Index)); }
    TQRDSequenceDef* GetSequenceDefByName(std::u16string_view Name) const;
};

class TQRDViewDefs : public TQRDMetaObjectDefs {
public:
    std::string ClassName() const override { return "TQRDViewDefs"; }
    TQRDMetaObjectDef* InternalAddCreated() override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;

    TQRDViewDef* AddCreated() { return static_cast<TQRDViewDef*>(InternalAddCreated()); }
    TQRDViewDef* ViewDef(int32_t Index) const { return static_cast<TQRDViewDef*>(Items(Index)); }
    // True when some view reads an object of that name.
    bool FindChildren(std::u16string_view Name) const;
    // Removes every view that reads the object, then every view that reads a view
    // removed, until none is left that reads any of them.
    void DeleteChildren(std::u16string_view Name);
};

}  // namespace qrd
