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
#include "platform/os/Stream.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/components/QRDParamEditors.h"

namespace qrd {

class TQRDForeignKeyDef;
class TQRDTable;
// The batch move's modes; its values are defined with the batch move.
enum TQRDBatchMode : uint8_t;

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
inline constexpr int32_t QRDErrImportTableCursor = 10259;
inline constexpr int32_t QRDErrExportTableCursor = 10262;
inline constexpr int32_t QRDErrCreateTableCursor = 10919;
inline constexpr int32_t QRDErrDeleteTableCursor = 10920;
inline constexpr int32_t QRDErrEmptyTableCursor = 10921;
inline constexpr int32_t QRDErrRenameTableCursor = 10922;
inline constexpr int32_t QRDErrLoadTableCursor = 10923;
inline constexpr int32_t QRDErrSaveTableCursor = 10924;
inline constexpr int32_t QRDErrRenameFieldCursor = 10959;
inline constexpr int32_t QRDErrRepairTableCursor = 11166;
inline constexpr int32_t QRDErrDeleteConstraintCursor = 11579;
inline constexpr int32_t QRDErrAddForeignKeyCursor = 11580;
inline constexpr int32_t QRDErrReferencingKeyMissing = 11581;
inline constexpr int32_t QRDErrAddIndexNotExclusive = 11617;
inline constexpr int32_t QRDErrDeleteIndexNotExclusive = 11618;
inline constexpr int32_t QRDErrDeleteAllIndexesNotExclusive = 11619;
inline constexpr int32_t QRDErrTableSaveAllNil = 11340;
inline constexpr int32_t QRDErrTableLoadAllNil = 11341;
inline constexpr int32_t QRDErrTableSaveTablesNil = 11608;
inline constexpr int32_t QRDErrAddIndexName = 20046;
inline constexpr int32_t QRDErrAddIndexFields = 20047;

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
    // The stored last value of the field's autoincrement sequence, whatever this
    // session has drawn (LastAutoincValue answers only a value the session drew); -1
    // without an open local cursor (QRDTableSequence.cpp).
    int64_t StoredAutoincValue(std::u16string_view FieldName);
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

    // ---- Structure (QRDTableStructure.cpp) ----
    // These work on a closed table through a cursor of their own and hold the
    // database component only while they run; a read-only database refuses the
    // ones that change a table ("Error - database is in read only mode").
    // Creates the table from the public field definitions when there are any (the
    // data-access FieldDefs are then rewritten from them), else from FieldDefs, with
    // the index definitions, NOT NULL, CHECK and key constraints and ForeignKeyDefs.
    // A temporary table created without a name takes the name the engine gives it.
    void CreateTable();
    void DeleteTable(bool Cascade = false);
    void EmptyTable();
    void RenameTable(const std::u16string& NewTableName);
    void RenameField(const std::u16string& FieldName, const std::u16string& NewFieldName);
    // "Table '%s' does not exist" when the table is missing.
    void AddForeignKey(const TQRDForeignKeyDef& ForeignKeyDef);
    void DeleteConstraint(const std::u16string& Name, bool Cascade);
    // An in-memory or temporary table. The stream is read and checked whole before
    // a table of the stored name is replaced; TableName becomes the stored name.
    void LoadTableFromStream(platform::TStream& Stream);
    void SaveTableToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                           uint8_t CompressionMode, int32_t BlockSize);
    // FileName when it is not empty, else FileNameUnicode.
    void LoadTableFromFile(const std::string& FileName, const std::u16string& FileNameUnicode = u"");
    void SaveTableToFile(const std::string& FileName, TCompressionAlgorithm CompressionAlgorithm,
                         uint8_t CompressionMode, int32_t BlockSize, const std::u16string& FileNameUnicode = u"");
    // Several tables of the database in one stream, through the database
    // component (QRDDatabaseBackup.cpp); the table must be closed.
    void LoadAllTablesFromStream(platform::TStream& Stream);
    void SaveTablesToStream(TQRDWideStringList* TableList, platform::TStream& Stream,
                            TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode, int32_t BlockSize);
    void SaveAllTablesToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                               uint8_t CompressionMode, int32_t BlockSize);
    void LoadAllTablesFromFile(const std::string& FileName, const std::u16string& FileNameUnicode = u"");
    void SaveTablesToFile(TQRDWideStringList* TableList, const std::string& FileName,
                          TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode, int32_t BlockSize,
                          const std::u16string& FileNameUnicode = u"");
    void SaveAllTablesToFile(const std::string& FileName, TCompressionAlgorithm CompressionAlgorithm,
                             uint8_t CompressionMode, int32_t BlockSize, const std::u16string& FileNameUnicode = u"");
    // Index operations, on an open table (its cursor must be exclusive unless the
    // table is in memory or temporary) or a closed one (opened exclusively for the
    // call). Options: ixPrimary, ixUnique, ixDescending, ixCaseInsensitive.
    void AddIndex(const std::u16string& Name, const std::u16string& Fields, platform::TIndexOptions Options,
                  const std::u16string& DescFields = u"", const std::u16string& CaseInsFields = u"");
    void DeleteIndex(const std::u16string& Name);
    void DeleteAllIndexes();
    // Moves ASource's records into this table in AMode (a batch move with this
    // table's OnProgress); returns the number of records moved.
    int64_t BatchMove(TQRDDataSet* ASource, TQRDBatchMode AMode);

    // ---- Import and export (QRDTableImportExport.cpp) ----
    // These report failures by appending lines (UTF-8, each ending in CR LF) to Log
    // and answer true when Log did not grow; errors other than the data-access
    // layer's propagate. The forms without Log use one of their own.
    // Creates this (closed) table from SourceTable's definitions and copies its
    // records into it; the table is closed afterwards. A source of another kind
    // gives its data-access definitions, with BCD as float, strings as fixed
    // chars of the same size and the large-object kinds as BLOB and memo.
    bool ImportTable(platform::TDataSet& SourceTable, std::string& Log);
    bool ImportTable(platform::TDataSet& SourceTable);
    // Hands this table's definitions to DestinationTable (the public ones to a
    // dataset of this engine, else the data-access ones), calls CreateTablePointer
    // (the caller makes the destination table from them), opens DestinationTable
    // and copies the records into it. An open table returns to its record, a
    // closed one is closed again; after a failed create or open it stays open.
    using TCreateTableProc = std::function<void()>;
    bool ExportTable(platform::TDataSet& DestinationTable, const TCreateTableProc& CreateTablePointer,
                     std::string& Log);
    bool ExportTable(platform::TDataSet& DestinationTable, const TCreateTableProc& CreateTablePointer);
    // The table as an SQL script; a closed table is opened for the call.
    std::u16string ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                    bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                    bool UseBracketsForNames, bool ExportForeignKeys);

    // ---- Restructure and repair (QRDTableRebuild.cpp) ----
    // Rebuilds the (closed) table through a work table "TEMP_TABLE_<name>_..." in the
    // structure of RestructureFieldDefs, RestructureIndexDefs and
    // RestructureForeignKeyDefs: the records are copied into it, the keys of other
    // tables that reference the table are made again on it, the table is deleted and
    // the work table takes its name. A failure is written to Log (UTF-8) and answers
    // false with the table as it was, except that a failed final rename leaves the
    // records in the work table, whose name the log gives.
    bool RestructureTable(std::string& Log);
    bool RestructureTable();
    // Without UseLowLevelTableAccess, the rebuild above in the table's present
    // structure, reading it in repair mode; with NewDatabase the table is made
    // there under its own name and the old one stays, and FKDefs (when given)
    // receives the table's foreign keys, which the new table does not get. With it,
    // the engine's repair of the table's storage (11166 without a cursor), in place
    // or into NewDatabase; it raises instead of logging its own failures.
    bool RepairTable(std::string& Log, bool UseLowLevelTableAccess, TQRDDatabase* NewDatabase,
                     TQRDForeignKeyDefs* FKDefs);
    bool RepairTable(bool UseLowLevelTableAccess = false);
    // Test support: called with the work table's name right before a rebuild gives
    // the work table the table's name; an error it raises fails the rename. An
    // empty hook removes it.
    using TRebuildRenameHook = std::function<void(const std::u16string& WorkTableName)>;
    static void SetRebuildRenameHook(TRebuildRenameHook Hook);

    // ---- Provider support (QRDTableProvider.cpp) ----
    std::u16string PSGetTableName() override { return FTableName; }
    // A non-empty text becomes TableName.
    void PSSetCommandText(const std::u16string& CommandText) override;
    std::unique_ptr<platform::TIndexDefs> PSGetIndexDefs(platform::TIndexOptions IndexTypes) override;
    // The chosen index, else the first primary, else the first unique one, each only
    // when all its fields are fields of the dataset; nil when none (errors of the
    // search included).
    std::unique_ptr<platform::TIndexDefs> PSGetDefaultOrder() override;
    // The data-access layer's answer; when empty and the table exists, the fields of
    // the first unique index whose fields the dataset has (any unique index while it
    // has no fields).
    std::u16string PSGetKeyFields() override;
    // With parameters: opens and applies the range of their values (by field name, or
    // index column by position for an unnamed one); without, cancels the range of an
    // open table. Then PSReset.
    void PSSetParams(platform::TParams* AParams) override;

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
    bool RebuildTable(bool Repair, std::string& Log, TQRDDatabase* NewDatabase, TQRDForeignKeyDefs* FKDefs);
    // Adds to every table whose foreign key references this one (as the definitions
    // read at the last open list them) a copy of that key, named "QRDFKTNP_" and the
    // key's name, that references WorkTable.
    void RecreateReferencingForeignKeys(TQRDTable& WorkTable);

private:
    // The frame of the closed-table operations: the database held for the call, a
    // cursor of the table's settings (Code when none comes), Operation, the cursor
    // freed and the database released whatever happens.
    void RunTableOperation(int32_t Code, bool OpenView, bool RefuseReadOnly,
                           const std::function<void(TQRDCursor&)>& Operation);
    // The database component held for a several-tables stream operation (Code
    // when none comes).
    void RunDatabaseStreamOperation(int32_t Code, const std::function<void(TQRDDatabase&)>& Operation);
    // Fills the engine definitions of CreateTable from the public and data-access ones.
    void PrepareCreateDefinitions();
    void CheckTableExists();
    void CheckDatabaseWritable();
    // The frame of the index operations; NotExclusiveCode for an open shared disk table.
    void RunIndexOperation(int32_t NotExclusiveCode, const std::function<void(TQRDCursor&)>& Operation);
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

// Lets the expressions open a table for LASTAUTOINC (done by the components' start-up).
void RegisterLastAutoincSource();

}  // namespace qrd
