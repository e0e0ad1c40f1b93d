#pragma once
// The table component: a dataset over one table (or view) of a database, opened
// by name, with the choice of index, key searches, ranges, master-detail linking,
// temporary and in-memory tables, autoincrement values and the table state.
//
// Key searches and ranges need an active index: FindKey, FindNearest, SetRange,
// GotoKey, GotoNearest and ApplyRange raise "No index currently active" without
// one, before the cursor is asked.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/db/Variant.h"
#include "qrd/components/QRDDataSet.h"

namespace qrd {

class TQRDTable;

// The operations a table reports progress of (OnProgress, TQRDTableProgress).
enum TQRDTableOperation : uint8_t {
    tbopImport,
    tbopExport,
    tbopCopy,
    tbopRestructure,
    tbopRepair,
    tbopBatchAppend,
    tbopBatchUpdate,
    tbopBatchAppendUpdate,
    tbopBatchCopy,
    tbopBatchDelete
};

inline constexpr int32_t QRDErrTableNoDatabase = 10915;
inline constexpr int32_t QRDErrTableCreateCursor = 10916;
inline constexpr int32_t QRDErrTableFindIndex = 11382;

class TQRDTable : public TQRDDataSet {
public:
    explicit TQRDTable(platform::TComponent* AOwner);
    ~TQRDTable() override;
    std::string ClassName() const override { return "TQRDTable"; }

    // ---- Names and flags ----
    const std::u16string& TableName() const { return FTableName; }
    void SetTableName(const std::u16string& Value);
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    // True names the database "TEMP_" and the calling thread's number.
    void SetTemporary(bool Value);
    const std::u16string& Comment() const { return FComment; }
    void SetComment(const std::u16string& Value) { FComment = Value; }
    int32_t MemoryTableAllocBy() const { return FMemoryTableAllocBy; }
    void SetMemoryTableAllocBy(int32_t Value) { FMemoryTableAllocBy = Value; }
    TQRDTableProgress OnProgress;

    // ---- Questions about the table (a closed table asks its database) ----
    bool Exists();
    // True for a closed table named "tables" (any case) that does not exist.
    bool IsSystemTable();
    TQRDTableState GetTableState();
    // -1 without a cursor.
    int64_t LastAutoincValue(int32_t FieldIndex);
    int64_t LastAutoincValue(std::u16string_view FieldName);
    void SetLastAutoincValue(int64_t Value, int32_t FieldIndex);
    void SetLastAutoincValue(int64_t Value, std::u16string_view FieldName);
    void GetTableNames(std::vector<std::u16string>& List);

    // ---- Index choice ----
    std::u16string IndexName() const { return FFieldsIndex ? std::u16string() : FIndexName; }
    void SetIndexName(const std::u16string& Value) { SelectIndex(Value, false); }
    std::u16string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::u16string(); }
    void SetIndexFieldNames(const std::u16string& Value) { SelectIndex(Value, !Value.empty()); }
    void GetIndexNames(std::vector<std::u16string>& List);
    std::u16string FindIndex(TQRDWideStringList* FieldNamesList, TQRDWideStringList* AscDescList,
                             TQRDWideStringList* CaseSensitivityList);
    // The field of column Index of the current index.
    platform::TField* IndexField(int32_t Index);
    void AssignIndexField(int32_t Index, const platform::TField* Source) { IndexField(Index)->Assign(Source); }

    // ---- Keys ----
    void SetKey() { BeginKeyEdit(QRDKeyLookup, true); }
    void EditKey() { BeginKeyEdit(QRDKeyLookup, false); }
    bool GotoKey();
    void GotoNearest();
    bool FindKey(std::span<const platform::Variant> Values);
    void FindNearest(std::span<const platform::Variant> Values);
    bool KeyExclusive();
    void SetKeyExclusive(bool Value);
    int32_t KeyFieldCount();
    void SetKeyFieldCount(int32_t Value);
    // Ends key editing when the state is still dsSetKey afterwards.
    void Post() override;

    // ---- Ranges ----
    void SetRangeStart() { BeginKeyEdit(QRDKeyRangeStart, true); }
    void SetRangeEnd() { BeginKeyEdit(QRDKeyRangeEnd, true); }
    void EditRangeStart() { BeginKeyEdit(QRDKeyRangeStart, false); }
    void EditRangeEnd() { BeginKeyEdit(QRDKeyRangeEnd, false); }
    void SetRange(std::span<const platform::Variant> StartValues, std::span<const platform::Variant> EndValues);
    void ApplyRange();
    void CancelRange();
    // Hands the edited range to the cursor; false (and nothing done) when it is the
    // range applied already.
    bool SetCursorRange();

    // ---- Master-detail ----
    platform::TDataSource* MasterSource() const { return FMasterLink->DataSource(); }
    // "Circular datalinks are not allowed" when Value's dataset follows this table.
    void SetMasterSource(platform::TDataSource* Value);
    const std::u16string& MasterFields() const { return FMasterLink->FieldNames(); }
    void SetMasterFields(const std::u16string& Value) { FMasterLink->SetFieldNames(Value); }
    platform::TDataSource* GetDataSource() const override { return FMasterLink->DataSource(); }

    void DataEvent(platform::TDataEvent Event, intptr_t Info) override;

protected:
    std::unique_ptr<TQRDCursor> CreateHandle() override;
    void PrepareCursor() override;
    void InitFieldDefs() override;
    void UpdateIndexDefs() override;
    void DefChanged(platform::TPersistent* Sender) override;
    void DoOnNewRecord() override;

    // A cursor of the held database's session for the table.
    std::unique_ptr<TQRDCursor> NewCursor(bool OpenView);
    // A cursor with the table open, set up from the table's settings and definitions.
    std::unique_ptr<TQRDCursor> CreateTableCursor();
    void ReadTableDefinitions();
    void CheckTableName();

private:
    void SelectIndex(const std::u16string& Value, bool FieldsIndex);
    std::u16string ResolveIndexName(const std::u16string& Value, bool FieldsIndex);
    void CheckKeyEditMode();
    void CheckActiveIndex();
    void BeginKeyEdit(int KeyIndex, bool Clear);
    void EndKeyEdit(bool Commit);
    void FillKeyBuffer(int KeyIndex, std::span<const platform::Variant> Values);
    // The key's field count, or all the index's columns when it is 0.
    int32_t KeyFieldsToUse(const uint8_t* Key) const;
    void ApplyMasterRange();
    void MasterRecordChanged();
    void MasterLinkDisabled();
    void SetMasterKeyRange(const std::vector<platform::TField*>& MasterFields);
    bool MasterLinked() const { return FMasterLink->Active() && !FMasterLink->Fields().empty(); }

    std::u16string FTableName;
    std::u16string FComment;
    bool FExclusive = false;
    std::u16string FIndexName;
    bool FFieldsIndex = false;
    std::unique_ptr<platform::TMasterDataLink> FMasterLink;
    int32_t FMemoryTableAllocBy = 1000;
};

// Calls Table's OnProgress when one is assigned.
void DoTableProgress(TQRDTable& Table, TQRDTableOperation Operation, bool& Abort, double Progress);

}  // namespace qrd
