#pragma once
// The table component: a dataset that opens one table of a format-4 database by name,
// and through which a program creates, drops, empties and renames tables, renames
// fields, adds foreign keys and drops constraints, and adds and drops indexes.
// Every table-level operation runs on a short-lived local cursor of its own, made and
// freed within the call, on a closed table; index operations also work on an open one.
//
// An open table searches its current index by key (SetKey/GotoKey, FindKey,
// FindNearest), restricts itself to a range of keys (SetRange, ApplyRange, CancelRange)
// and follows a master dataset through MasterSource/MasterFields. Keys are entered
// through the table's own fields in the key-entry state (dsSetKey) into the key
// buffers of the dataset base; the cursor searches and filters. The key buffers start
// zero-filled and are zero-filled each time they are set up afresh, so that comparing
// an applied range with a new one byte for byte never sees a stale byte.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/db/Variant.h"
#include "platform/os/Stream.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/components/QR4Database.h"

namespace qr4 {

class TQR4LocalCursor;
// Declared with the batch move (QR4BatchMove.h).
enum TQR4BatchMode : uint8_t;

class TQR4Table : public TQR4DataSet {
public:
    using TValues = std::vector<platform::Variant>;

    explicit TQR4Table(platform::TComponent* AOwner);
    ~TQR4Table() override;
    std::string ClassName() const override { return "TQR4Table"; }

    // ---- Properties --------------------------------------------------------------------
    const std::string& TableName() const { return FTableName; }
    // A different name needs a closed table; a property-change event follows.
    void SetTableName(const std::string& Value);
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    // The selected index's name (empty when fields select it).
    std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
    void SetIndexName(const std::string& Value) { SetIndex(Value, false); }
    // The ";"-separated fields that select the index (empty when a name selects it);
    // empty selects the default order.
    std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
    void SetIndexFieldNames(const std::string& Value) { SetIndex(Value, !Value.empty()); }
    // Whether the table exists: an open table does; else the database is asked, bound
    // for the question when it is not bound.
    bool Exists();
    platform::TDataSource* MasterSource() const { return FMasterLink->DataSource(); }
    // "Circular datalinks are not allowed" for a source linked to this table.
    void SetMasterSource(platform::TDataSource* Value);
    const std::u16string& MasterFields() const { return FMasterLink->FieldNames(); }
    void SetMasterFields(const std::u16string& Value) { FMasterLink->SetFieldNames(Value); }
    int32_t MemoryTableAllocBy() const { return FMemoryTableAllocBy; }
    void SetMemoryTableAllocBy(int32_t Value) { FMemoryTableAllocBy = Value; }
    bool Temporary() const { return FTemporary; }
    // Needs a closed table; True also sets DatabaseName to "TEMP".
    void SetTemporary(bool Value);
    TQR4TableProgress OnProgress;
    void DoProgress(double Progress, TQR4TableOperation Operation, bool& Abort);

    // ---- Table-level operations (a closed table) ------------------------------------------
    // Creates the table from AdvFieldDefs (else FieldDefs), IndexDefs (else the engine
    // index definitions read before) and ForeignKeyDefs; a temporary table takes the
    // engine's name for it.
    void CreateTable();
    void DeleteTable(bool Cascade = false);
    void EmptyTable();
    void RenameTable(const std::string& NewTableName);
    void RenameField(const std::string& FieldName, const std::string& NewFieldName);
    void AddForeignKey(const TQR4ForeignKeyDef& ForeignKeyDef);
    void DeleteConstraint(const std::string& Name, bool Cascade = false);

    // ---- Saving, loading, import and export (QR4TableMaintenance.cpp) ----------------------
    // The table (closed) in the engine's table stream form, optionally compressed.
    void SaveTableToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                           uint8_t CompressionMode, int32_t BlockSize);
    // Reads a table from the stream; TableName becomes the name stored there.
    void LoadTableFromStream(platform::TStream& Stream);
    // The file is FileName when it is not empty, else FileNameUnicode.
    void SaveTableToFile(const std::string& FileName, TCompressionAlgorithm CompressionAlgorithm,
                         uint8_t CompressionMode, int32_t BlockSize, const std::u16string& FileNameUnicode);
    void LoadTableFromFile(const std::string& FileName, const std::u16string& FileNameUnicode);
    // Several tables of the database (the table closed), through the database component:
    // an Int32 count, then each table's stream form (QR4TableTables.cpp).
    void SaveTablesToStream(const std::vector<std::string>* TableList, platform::TStream& Stream,
                            TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode, int32_t BlockSize);
    void SaveTablesToFile(const std::vector<std::string>* TableList, const std::string& FileName,
                          TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode, int32_t BlockSize,
                          const std::u16string& FileNameUnicode);
    void SaveAllTablesToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                               uint8_t CompressionMode, int32_t BlockSize);
    void SaveAllTablesToFile(const std::string& FileName, TCompressionAlgorithm CompressionAlgorithm,
                             uint8_t CompressionMode, int32_t BlockSize, const std::u16string& FileNameUnicode);
    void LoadAllTablesFromStream(platform::TStream& Stream);
    void LoadAllTablesFromFile(const std::string& FileName, const std::u16string& FileNameUnicode);
    // Creates this (closed) table from SourceTable's definitions and copies its records;
    // problems go to Log (UTF-8). True when Log did not grow.
    bool ImportTable(platform::TDataSet& SourceTable, std::string& Log);
    bool ImportTable(platform::TDataSet& SourceTable);
    // Hands this table's definitions to DestinationTable, lets CreateTablePointer create
    // its table, opens it and copies the records into it; problems go to Log (UTF-8).
    // True when Log did not grow. An open table returns to its record.
    using TCreateTableProc = std::function<void(platform::TDataSet&)>;
    bool ExportTable(platform::TDataSet& DestinationTable, const TCreateTableProc& CreateTablePointer, std::string& Log);
    bool ExportTable(platform::TDataSet& DestinationTable, const TCreateTableProc& CreateTablePointer);
    // The table as an SQL script; a closed table is opened for the call.
    std::string ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                 bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                 bool UseBracketsForNames);

    // ---- Restructure and repair (QR4TableRebuild.cpp) -------------------------------------
    // A closed table is rebuilt through a new table made from the target definitions: the
    // records are copied into it, the table dropped and the new one renamed to its name.
    // Problems go to Log (UTF-8); the result says whether the rebuild completed.
    // Restructure: the target definitions are RestructureFieldDefs, RestructureIndexDefs
    // and RestructureForeignKeyDefs.
    bool RestructureTable(std::string& Log);
    bool RestructureTable();
    // Repair: the definitions of the table itself; with UseLowLevelTableAccess the engine
    // repairs the table instead. With NewDatabase the table is copied into that database
    // under its own name and nothing changes in this one.
    bool RepairTable(std::string& Log, bool UseLowLevelTableAccess, TQR4Database* NewDatabase);
    bool RepairTable(bool UseLowLevelTableAccess);
    // The rebuild behind both (also the database component's): NewDatabase nil rebuilds
    // in place; with NewDatabase, ForeignKeyDefs (when given) receives the table's
    // foreign keys instead of the new table.
    bool RebuildTable(bool Repair, std::string& Log, TQR4Database* NewDatabase, TQR4ForeignKeyDefs* ForeignKeyDefs);
    // Test hook: runs just before a rebuild renames the new table (OldName) to the
    // table's name (NewName); an exception it raises fails the rename.
    using TRebuildRenameHook = std::function<void(const std::string& OldName, const std::string& NewName)>;
    static void SetRebuildRenameHook(TRebuildRenameHook Hook);

    // ---- Batch move (QR4BatchMove.cpp) ----------------------------------------------------
    // Moves ASource's records into this table in AMode with OnProgress as the progress
    // handler; the moved count.
    int64_t BatchMove(TQR4DataSet* ASource, TQR4BatchMode AMode);

    // ---- Index operations (open or closed) -----------------------------------------------
    // An open table must be open exclusively unless it is in memory or temporary.
    void AddIndex(const std::string& Name, const std::string& Fields, platform::TIndexOptions Options,
                  const std::string& DescFields = "", const std::string& CaseInsFields = "");
    void DeleteIndex(const std::string& Name);
    void DeleteAllIndexes();
    // The cursor's index over the fields (11382 on a closed table).
    std::string FindIndex(std::vector<std::string>* FieldNamesList, std::vector<std::string>* AscDescList,
                          std::vector<std::string>* CaseSensitivityList);
    // Not supported (11391 / 11392).
    std::string FindOrCreateIndex(std::vector<std::string>* FieldNamesList, std::vector<std::string>* AscDescList,
                                  std::vector<std::string>* CaseSensitivityList);
    void ApplyDistinct(std::vector<std::string>* FieldNamesList, std::vector<std::string>* AscDescList,
                       std::vector<std::string>* CaseSensitivityList);
    void GetIndexNames(std::vector<std::string>& List);
    // The tables of the database DatabaseName, through the dataset's session.
    void GetTableNames(std::vector<std::string>& List);

    // ---- Keys and ranges (QR4TableKeys.cpp) ------------------------------------------------
    void SetKey() { SetKeyBufferPosition(QR4KeySearch, true); }
    void EditKey() { SetKeyBufferPosition(QR4KeySearch, false); }
    void SetRangeStart() { SetKeyBufferPosition(QR4KeyRangeStart, true); }
    void SetRangeEnd() { SetKeyBufferPosition(QR4KeyRangeEnd, true); }
    void EditRangeStart() { SetKeyBufferPosition(QR4KeyRangeStart, false); }
    void EditRangeEnd() { SetKeyBufferPosition(QR4KeyRangeEnd, false); }
    bool GotoKey();
    // The first record at or after the key; the last record when there is none.
    void GotoNearest();
    bool FindKey(const TValues& Values);
    void FindNearest(const TValues& Values);
    void SetRange(const TValues& StartValues, const TValues& EndValues);
    // Passes a changed range to the cursor and goes to the first record.
    void ApplyRange();
    void CancelRange();
    // Passes the edited range to the cursor when it differs from the applied one.
    bool SetCursorRange();
    // In key entry also ends the entry, keeping the values.
    void Post() override;
    using TQR4DataSet::IndexFieldCount;
    using TQR4DataSet::IndexFieldMap;
    bool KeyExclusive();
    void SetKeyExclusive(bool Value);
    int32_t KeyFieldCount();
    void SetKeyFieldCount(int32_t Value);

    // ---- Autoincrement values ---------------------------------------------------------------
    // FieldIndex is the field's position in the table's definitions; a name is looked up
    // in Fields and its definition's position is used.
    int64_t LastAutoincValue(int32_t FieldIndex);
    int64_t LastAutoincValue(const std::string& FieldName);
    void SetLastAutoincValue(int64_t Value, int32_t FieldIndex);
    void SetLastAutoincValue(int64_t Value, const std::string& FieldName);
    // The stored last value of the field's autoincrement sequence, whatever this
    // session has drawn (LastAutoincValue answers only a value the session drew); -1
    // without an open local cursor (QR4TableSequence.cpp).
    int64_t StoredAutoincValue(const std::string& FieldName);

    // ---- Provider support (QR4TableProvider.cpp) -------------------------------------
    std::u16string PSGetTableName() override;
    // A non-empty text becomes TableName.
    void PSSetCommandText(const std::u16string& CommandText) override;
    std::unique_ptr<platform::TIndexDefs> PSGetIndexDefs(platform::TIndexOptions IndexTypes) override;
    // The current index, else the first primary, else the first unique one, each only
    // when all its fields are fields of the dataset; nil when none.
    std::unique_ptr<platform::TIndexDefs> PSGetDefaultOrder() override;
    // The data-access layer's answer; when empty, the table exists and the dataset has
    // fields, those of the first unique index whose fields the dataset has.
    std::u16string PSGetKeyFields() override;
    // With parameters: opens and applies the range of their values (by field name, or
    // index field by position for an unnamed one); without, cancels the range of an
    // open table. Then PSReset.
    void PSSetParams(platform::TParams* AParams) override;

protected:
    void DataEvent(platform::TDataEvent Event, intptr_t Info) override;
    void DefChanged(platform::TPersistent* Sender) override;
    void DoOnNewRecord() override;
    platform::TDataSource* GetDataSource() const override { return FMasterLink->DataSource(); }
    void InitFieldDefs() override;
    void UpdateIndexDefs() override;
    TQR4Cursor* CreateHandle() override;
    void DestroyHandle() override;
    void PrepareCursor() override;

private:
    // Table-level operations.
    void CheckTableName();
    // A local cursor for a local database, nil for another one (10915 without database).
    TQR4LocalCursor* NewCursor();
    TQR4LocalCursor* CreateTableCursor();
    void AddPersistentFieldDefs();
    void ReadTableDefinitions();
    std::string ResolveIndexName(const std::string& Value, bool FieldsIndex);
    void SetIndex(const std::string& Value, bool FieldsIndex);
    // Steps 1 to 6 of every table-level operation, then Operation on the cursor; the
    // cursor is freed and the flag lowered in every case.
    void RunTableOperation(int32_t Code, bool NeedsName, bool RefuseReadOnly,
                           const std::function<void(TQR4LocalCursor&)>& Operation);
    void RefuseReadOnlyDatabase();
    // Index operations: Operation on the table's own cursor or on one made for it.
    void RunIndexOperation(int32_t OpenCode, const std::function<void(TQR4Cursor&)>& Operation);

    // Keys (QR4TableKeys.cpp).
    void SetKeyBufferPosition(int Position, bool Clear);
    void CheckSetKeyMode();
    void PostKeyBuffer();
    void SetKeyFields(int Position, const TValues& Values);
    platform::TField* GetIndexField(int32_t Index);
    void SetLinkRanges(const std::vector<platform::TField*>& MasterFields);
    void ApplyMasterRange();
    void MasterChanged();
    void MasterDisabled();
    // The key header of a key buffer (at the cursor's KeyOffset).
    uint8_t* KeyHeader(uint8_t* Buffer);
    int32_t HeaderFieldCount(uint8_t* Buffer);
    void SetHeaderFieldCount(uint8_t* Buffer, int32_t Value);
    int32_t FieldIndexOf(const std::string& FieldName);

    std::string FTableName;
    bool FExclusive = false;
    bool FTemporary = false;
    std::string FIndexName;
    bool FFieldsIndex = false;
    std::unique_ptr<platform::TMasterDataLink> FMasterLink;
    int32_t FMemoryTableAllocBy = 1000;
};

}  // namespace qr4
