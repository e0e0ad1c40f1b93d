#pragma once
// The local cursor: the cursor of a table whose table data lives in this process.
// Almost every operation passes the cursor to its table data; the cursor adds which
// table data it uses, the order of the steps, its own checks, and reports failed
// record operations through ErrorCode and ErrorMessage instead of raising.
//
// Table data held by an operation: an in-memory or temporary table's table data is
// registered in its database data, and the cursor only forgets the reference when
// it is done; a disk table's table data is released through its
// FreeIfNoSessionsConnected, which frees it once no cursor and no transaction use
// it. A cursor attached with OpenTable(aTableData) never closes nor releases that
// table data: its holder does.
//
// BLOB streams live from the edit or insert to the post or cancel. The post
// releases every write stream still open: one that a component stream wraps is
// written back through that stream's close, but one without a component stream is
// freed WITHOUT writing its value back. A caller that writes through the engine
// stream alone closes it with InternalCloseBLOB before it posts.
//
// The SQL filter expression belongs to the SQL statement that set it: the cursor
// never frees it, and CloseTable only forgets it.
//
// A cursor may own a session (TakeOwnedSession): the private session on the temporary
// database that a client's result table is opened on. A client cursor
// (IsClientCursor) of a temporary table frees that session when its close has closed
// the table data; any cursor frees one it still owns when it goes. The session is
// disconnected before it is freed, so its temporary database lets it go.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDTableData.h"

namespace qrd {

// Texts of the local cursor's errors, by message number.
inline constexpr int32_t LocalMsgIndexNotFound = 64773;          // "Cannot delete index '%s'. Index not found"
inline constexpr int32_t LocalMsgIndexExists = 64774;            // "Cannot create index '%s'. Index already exists"
inline constexpr int32_t LocalMsgDatabaseDataNotFound = 64907;   // "DatabaseData not found. DatabaseName = %s, ..."
inline constexpr int32_t LocalMsgBLOBFieldOpened = 64952;        // "BLOB field already opened. FieldNo = %d, ..."
inline constexpr int32_t LocalMsgErrorAddingRecord = 64963;      // "Error adding record, table name = %s, ..."
inline constexpr int32_t LocalMsgInvalidFieldNumber = 64976;     // "Invalid field number - FieldNo = %d, ..."
inline constexpr int32_t LocalMsgNilPointer = 64980;             // "Nil pointer occured"
inline constexpr int32_t LocalMsgErrorUpdatingRecord = 64986;    // "Error updating record: "
inline constexpr int32_t LocalMsgTableNotFound = 64991;          // "Table not found, table name = %s"
inline constexpr int32_t LocalMsgNoProjectionFields = 64995;     // "No fields were specified while setting projection"
inline constexpr int32_t LocalMsgCannotFindField = 64998;        // "Cannot find field %s"
inline constexpr int32_t LocalMsgListsLength = 65007;            // "Error - different lists length. L1 = %d, L2 = %d"
inline constexpr int32_t LocalMsgNotExclusive = 65024;           // "Error - table '%s' is not opened in exclusive mode"
inline constexpr int32_t LocalMsgInsideTransaction = 65056;      // "Cannot perform this operation inside a transaction"
inline constexpr int32_t LocalMsgTableDoesNotExist = 65068;      // "Table '%s' does not exist"
inline constexpr int32_t LocalMsgNotSupported = 65084;           // "Error - operation is not supported"

// The choices of a table's SQL script.
struct TQRDSQLExportOptions {
    bool ExportStructure = false;
    bool AddDropTableCommand = false;
    bool ExportIndexes = false;
    bool AddDropIndexCommand = false;
    bool ExportData = false;
    bool ExportBLOBFields = false;
    bool UseBracketsForNames = false;
    bool ExportForeignKeys = false;
};

class TQRDLocalCursor : public TQRDCursor {
public:
    // Closed; IndexID -1, MemoryTableAllocBy 1000, design mode as the process has it.
    TQRDLocalCursor();
    // Closes the table, frees the scratch record buffer, the saved position and an
    // owned session; each step runs when another fails, and nothing is raised.
    ~TQRDLocalCursor() override;

    // Takes Session over (nil gives up nothing); it becomes the cursor's Session too.
    // An owned session held before is freed first.
    void TakeOwnedSession(std::unique_ptr<TQRDBaseSession> Session);
    TQRDBaseSession* OwnedSession() const { return FOwnedSession.get(); }

    // ---- Table operations (QRDLocalCursorTables.cpp) ----
    void CreateTable(TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs, TQRDConstraintDefs* ConstraintDefs) override;
    void DeleteTable(bool Cascade) override;
    void EmptyTable() override;
    void RenameTable(const std::u16string& NewTableName) override;
    void RenameField(const std::u16string& FieldName, const std::u16string& NewFieldName) override;
    // Copies every readable record into a new table that takes the table's place
    // (QRDLocalCursorRepair.cpp). False when the table cannot be opened or the new
    // table cannot be made; read failures and refused records are logged. A table
    // with foreign keys is refused (11481) unless NewSession (a TQRDBaseSession) is
    // given. The new table keeps the table's comment. When an error escapes the
    // copy, the new table is dropped and the old one stays.
    bool RepairTable(std::string& Log, void* NewSession, TQRDConstraintDefs* ConstraintDefs) override;
    void AddForeignKey(TQRDConstraintDefForeignKey* ConstraintDef) override;
    void DeleteConstraint(const std::u16string& Name, bool Cascade, bool FKPartialDelete) override;
    void LoadTableFromStream(platform::TStream& Stream) override;
    uint64_t UnchangedRecordsStamp() override;
    void SaveTableToStream(platform::TStream& Stream, TQRDCompressionAlgorithm CompressionAlgorithm,
                           uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened,
                           bool DoNotCloseTable) override;
    std::u16string ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                    bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                    bool UseBracketsForNames, bool ExportForeignKeys) override;
    void UpdateTableDefinitions() override;
    TQRDIndexDefs* GetIndexDefs() override;
    void AddIndex(TQRDIndexDef* IndexDef) override;
    void DeleteIndex(const std::u16string& Name) override;
    void DeleteAllIndexes() override;
    std::u16string FindIndex(TQRDWideStringList* FieldNamesList, TQRDWideStringList* AscDescList,
                             TQRDWideStringList* CaseSensitivityList) override;

    // ---- SQL script (QRDLocalCursorExport.cpp) ----
    // Appends the script of this table (or view) to Script and its foreign-key
    // statements to ForeignKeys, so that a database's script shares both texts
    // across its tables: the CREATE text follows a line break when Script already
    // holds text, and each table after the first adds a line break to ForeignKeys.
    // The data part reads the records with the position and the current buffer
    // saved and put back; a record that cannot be read raises 11487 afterwards.
    void AppendSQLScript(std::u16string& Script, std::u16string& ForeignKeys, const TQRDSQLExportOptions& Options);
    // The script of a view cursor of any class (a view has no indexes, data or keys).
    static void AppendViewSQLScript(TQRDCursor& View, std::u16string& Script, const TQRDSQLExportOptions& Options);

    // ---- Opening and closing (QRDLocalCursorOpen.cpp) ----
    // The field definitions, the record layout, the visible fields (unless a
    // projection is being set) and the constraint definitions of the open table.
    void InternalInitFieldDefs() override;
    // Opens the table of TableName, creating an in-memory table from FieldDefs when
    // none exists. A failed open leaves the cursor closed and no table data that the
    // open made behind.
    void OpenTableByFieldDefs(TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                              TQRDConstraintDefs* ConstraintDefs) override;
    // Attaches the cursor to a table data its caller holds, without the table data's
    // own open; closing the cursor leaves that table data open.
    void OpenTable(TQRDTableData* aTableData);
    void CloseTable() override;
    bool IsTemporaryTable() override;
    bool IsMemoryTable() override;

    // ---- Records (QRDLocalCursorRecords.cpp) ----
    bool IsRecordExists() override;
    int64_t GetRecordCount() override;
    TQRDGetRecordResult GetRecordBuffer(TQRDGetRecordMode GetRecordMode) override;
    void SetRecNo(int64_t Value) override;
    int64_t GetRecNo() override;
    // -9 on an insert-only temporary table; the table data's lock errors pass on.
    void InternalEdit() override;
    // -11 on an insert-only temporary table.
    void InternalCancel(bool ToInsert) override;
    // Never raises for a failed insert (-1, -8) or update (-2, -8) with an error of
    // the platform's exception class: the code and message are left in ErrorCode and
    // ErrorMessage. Other errors pass on.
    void InternalPost(bool ToInsert) override;
    // -3 for a failed delete, -10 on an insert-only temporary table.
    void InternalDelete() override;
    void DeleteVisibleRecords() override;
    void UpdateVisibleRecords(TQRDWideStringList* FieldNames, const std::vector<TQRDVariant*>& Values,
                              bool SkipFKCheck) override;
    int64_t LastAutoincValue(int32_t FieldNo) override;
    void SetLastAutoincValue(int64_t Value, int32_t FieldNo) override;
    TQRDTableState GetTableState() override;
    void LockTable(bool bWriteMode) override;
    void UnlockTable(bool bWriteMode) override;

    // ---- Projections, filters, ranges and search (QRDLocalCursorFilters.cpp) ----
    void DisableRecordBitmap() override;
    void ApplyProjection(TQRDWideStringList* FieldNamesList, TQRDWideStringList* AliasList) override;
    // A filter that does not parse leaves the cursor without a filter expression and
    // the error passes on.
    void ActivateFilters(const std::u16string& FilterText, bool CaseInsensitive, bool PartialKey) override;
    void DeactivateFilters() override;
    bool Locate(const std::u16string& KeyFields, const platform::Variant& KeyValues, bool CaseInsensitive,
                bool PartialKey) override;
    // On KeyBuffer, KeyFieldCount and the current index.
    bool FindKey(TQRDSearchCondition SearchCondition) override;
    void ResetRange() override;
    // The buffers are referenced, not copied: the dataset owns them.
    void ApplyRange(uint8_t* StartBuffer, uint8_t* EndBuffer, int32_t StartKeyFieldCount, int32_t EndKeyFieldCount,
                    bool StartExclusive, bool EndExclusive) override;
    void SetSQLFilter(TQRDExpressionBase* FilterExpr) override;

    // ---- BLOB streams (QRDLocalCursorBLOBs.cpp) ----
    TQRDStream* InternalCreateBlobStream(bool ToInsert, int32_t FieldNo, TQRDBLOBOpenMode OpenMode) override;
    void InternalCloseBLOB(int32_t FieldNo) override;
    void ClearBLOBStreams(bool WriteOnly) override;
    // Reads through the table's stream without listing it while no stream is open
    // on the cursor: closing the field would close only the stream read from.
    bool ReadBLOBBytes(bool ToInsert, int32_t FieldNo, std::vector<uint8_t>& Bytes) override;
    // Takes a listed stream out of the list and frees it in one step.
    void FreeBLOBStream(TQRDStream* Stream);

    // ---- Saved position ----
    // Frees a saved position and its saved record buffer.
    void FreeSavedPosition();
    void* SavedPosition() const { return FSavedPosition; }
    void SetSavedPosition(void* Value) { FSavedPosition = Value; }
    uint8_t* SavedRecordBuffer() const { return FSavedRecordBuffer; }
    void SetSavedRecordBuffer(uint8_t* Value) { FSavedRecordBuffer = Value; }

    // ---- Properties ----
    TQRDTableData* TableData() const { return FTableData; }
    TQRDDatabaseData* DatabaseData() const { return FDatabaseData; }
    bool DoNotCloseTableData() const { return FDoNotCloseTableData; }
    // The native code of the engine error behind the ErrorCode of the last edit,
    // cancel, post or delete; 0 when none was caught (or the error was not the
    // engine's).
    int32_t ErrorNativeCode() const { return FErrorNativeCode; }

protected:
    // The database data of the cursor's session (nil when it has none), stored in
    // DatabaseData and returned.
    TQRDDatabaseData* TakeSessionDatabaseData();
    // Raises Code "Table not found, table name = %s" when the cursor has no table
    // data.
    void CheckTableData(int32_t Code) const;

    // ---- Helpers of the table operations (QRDLocalCursorTables.cpp) ----
    // Forgets an in-memory or temporary table's table data; gives back the hold on a
    // disk table's (from FindOrCreateTableData) and releases it through
    // FreeIfNoSessionsConnected. Never raises.
    void ReleaseTableData() noexcept;

    TQRDTableData* FTableData = nullptr;
    TQRDDatabaseData* FDatabaseData = nullptr;  // not owned
    void* FSavedPosition = nullptr;             // engine memory block
    uint8_t* FSavedRecordBuffer = nullptr;      // record buffer of this cursor
    bool FDoNotCloseTableData = false;
    int32_t FErrorNativeCode = 0;

private:
    // Steps of the open and the close (QRDLocalCursorOpen.cpp).
    void FinishOpen();
    // Held: the open's look-up hold is still taken and goes with the table data.
    void ReleaseOpenedTableData(bool FreeMemoryTable, bool Held) noexcept;
    // Disconnects and frees the owned session (the cursor's Session is forgotten when
    // it is that one); a failed disconnect is raised after the session is freed.
    void FreeOwnedSession();

    std::unique_ptr<TQRDBaseSession> FOwnedSession;
    bool DefinitionsDiffer(TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs, TQRDConstraintDefs* ConstraintDefs);

    // Steps of the repair (QRDLocalCursorRepair.cpp).
    struct TRepairCopy;
    // Creates and opens the new table under a generated name; false, with the log
    // entry, when that fails.
    bool CreateRepairTable(TQRDLocalCursor& Target, std::string& Log, TQRDConstraintDefs* ConstraintDefs);
    void CopyRecordsForRepair(TQRDLocalCursor& Target, std::string& Log);
    void CopyRecordForRepair(TRepairCopy& Copy);
    void CopyBLOBForRepair(TRepairCopy& Copy, int32_t FieldNo);

    // Steps of the SQL script (QRDLocalCursorExport.cpp).
    void AppendCreateTableText(std::u16string& Script, const std::u16string& Name, bool UseBrackets);
    std::u16string ColumnDefinitionText(const TQRDFieldDef& Field, bool UseBrackets) const;
    void AppendIndexesText(std::u16string& Script, const std::u16string& Name, const TQRDSQLExportOptions& Options);
    void AppendDataText(std::u16string& Script, const std::u16string& Name, const TQRDSQLExportOptions& Options);
    std::u16string RecordValuesText(TQRDVariant& Value, bool ExportBLOBFields);
    std::u16string BLOBValueText(int32_t FieldNo);
};

// Registers the local cursor's creator over the storage tables' start-up; each
// start-up is undone by one shut-down.
void StartUpLocalEngine();
void ShutDownLocalEngine();

}  // namespace qrd
