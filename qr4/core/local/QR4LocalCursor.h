#pragma once
// The local cursor: the cursor of a table whose table data lives in this process.
// Almost every operation passes the cursor to its table data; the cursor adds which
// table data it uses, the order of the steps, its own checks, and reports failed
// record operations through ErrorCode and ErrorMessage instead of raising.
//
// A cursor is either open or closed: a failed open leaves it closed, and CloseTable
// runs every step (raising the first error afterwards) so that the cursor is closed in
// every case. An operation that needs the table data raises 10028 "Table not found,
// table name = %s" on a cursor that has none, before it touches anything.
//
// BLOB streams: the cursor's BLOB list owns every stream it hands out. A stream lives
// from its creation to InternalCloseBLOB (which writes a writable stream back into the
// current record buffer), the post or cancel, or the close. The post releases every
// write stream still open: one that a dataset stream wraps is closed through that
// stream's release hook, which writes it back; one without a dataset stream is freed
// WITHOUT its value being written back. A caller that writes through the engine stream
// alone closes it with InternalCloseBLOB before it posts.
//
// The cursor owns its filter and SQL filter expressions: a new SQL filter frees the
// one it replaces, and closing frees both.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4LocalBLOBStream.h"
#include "qr4/core/base/QR4TableData.h"

namespace qr4 {

class TQR4LocalSession;

// Texts of the local engine's errors, by message number.
inline constexpr int32_t LocalMsgDatabaseOpen = 64277;            // "Cannot create database. Database is already open"
inline constexpr int32_t LocalMsgIndexExists = 64288;             // "Cannot create index '%s'. Index already exists"
inline constexpr int32_t LocalMsgIndexNotFound = 64319;           // "Cannot delete index '%s'. Index not found"
inline constexpr int32_t LocalMsgDatabaseDataNotFound = 64324;    // "DatabaseData not found. DatabaseName = %s, ..."
inline constexpr int32_t LocalMsgBLOBFieldOpened = 64396;         // "BLOB field already opened. FieldNo = %d, ..."
inline constexpr int32_t LocalMsgTableNotFound = 64403;           // "Table not found, table name = %s"
inline constexpr int32_t LocalMsgErrorAddingRecord = 64407;       // "Error adding record, table name = %s, ..."
inline constexpr int32_t LocalMsgListsLength = 64419;             // "Error - different lists length. L1 = %d, L2 = %d"
inline constexpr int32_t LocalMsgInvalidFieldNumber = 64420;      // "Invalid field number - FieldNo = %d, ..."
inline constexpr int32_t LocalMsgNilPointer = 64424;              // "Nil pointer occured"
inline constexpr int32_t LocalMsgErrorUpdatingRecord = 64430;     // "Error updating record: "
inline constexpr int32_t LocalMsgNoProjectionFields = 64440;      // "No fields were specified while setting projection"
inline constexpr int32_t LocalMsgCannotFindField = 64443;         // "Cannot find field %s"
inline constexpr int32_t LocalMsgNotExclusive = 64469;            // "Error - table '%s' is not opened in exclusive mode"
inline constexpr int32_t LocalMsgCannotLockTable = 64478;         // "Error - cannot lock table in '%s' mode, ..."
inline constexpr int32_t LocalMsgCannotUnlockTable = 64479;       // "Error - cannot unlock table in '%s' mode, ..."
inline constexpr int32_t LocalMsgTransactionNotStarted = 64496;   // "Transaction is not started in database '%s'"
inline constexpr int32_t LocalMsgTransactionStarted = 64497;      // "Transaction already started in database '%s'"
inline constexpr int32_t LocalMsgNotSupported = 64514;            // "Error - operation is not supported"
inline constexpr int32_t LocalMsgInsideTransaction = 64519;       // "Cannot perform this operation inside a transaction"
inline constexpr int32_t LocalMsgOnlyDiskDatabases = 64520;       // "Cannot start transaction. Only disk databases ..."
inline constexpr int32_t LocalMsgRepairCannotInsert = 64535;      // "Error during table repairing. Cannot insert recird, ..."
inline constexpr int32_t LocalMsgRepairCannotGetRecord = 64536;   // "... Cannot get record, PageNo = %d, ..."
inline constexpr int32_t LocalMsgRepairFromFirst = 64537;         // "... Cannot get records from first, table: "
inline constexpr int32_t LocalMsgRepairFromLast = 64538;          // "... Cannot get records from last, table: "
inline constexpr int32_t LocalMsgRepairCannotCreate = 64539;      // "Error - repair table failed. Cannot create new table: "

// The record slots a memory table grows by.
inline constexpr int32_t QR4DefaultMemoryTableAllocBy = 1000;

class TQR4LocalCursor : public TQR4Cursor {
public:
    // Closed; IndexID -1, MemoryTableAllocBy 1000, every reference nil, every flag off.
    TQR4LocalCursor();
    // Closes the table and frees the saved position and the scratch buffer; nothing is
    // raised. A caller that wants the close's error calls CloseTable first.
    ~TQR4LocalCursor() override;

    // ---- Table operations (QR4LocalCursorTables.cpp) --------------------------------
    void CreateTable(TQR4FieldDefs* FieldDefs, TQR4IndexDefs* IndexDefs, TQR4ConstraintDefs* ConstraintDefs) override;
    void DeleteTable(bool Cascade) override;
    void EmptyTable() override;
    void RenameTable(const std::string& NewTableName) override;
    void RenameField(const std::string& FieldName, const std::string& NewFieldName) override;
    void AddForeignKey(TQR4ConstraintDefForeignKey* ConstraintDef) override;
    void DeleteConstraint(const std::string& Name, bool Cascade, bool FKPartialDelete) override;
    void LoadTableFromStream(platform::TStream& Stream) override;
    void SaveTableToStream(platform::TStream& Stream, TQR4CompressionAlgorithm CompressionAlgorithm,
                           uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened,
                           bool DoNotCloseTable) override;

    // ---- Repair (QR4LocalCursorRepair.cpp) --------------------------------------------
    // Copies the readable records into a new table that replaces this one; True also when
    // records were lost (the log names each). A table in a foreign key is refused (11481)
    // before anything is made; a failure leaves one whole table, the old one or, once it
    // is gone, the copy under its new name.
    bool RepairTable(std::string& Log, TQR4BaseSession* NewSession) override;

    // ---- SQL export (QR4LocalCursorExport.cpp) ----------------------------------------
    // The script of the open table. Names are bracketed when asked, or when they are not
    // a plain identifier that is no keyword; numbers always use "."; dates, times and
    // date-time defaults are TODATE literals. Kept as the dialect has it: a bytes value
    // has no text form (30052 passes); wide text goes through the code page; floating
    // values have 15 significant digits; only integer CHECK bounds read back; the BLOB
    // settings of varchar columns are not exported. A record that cannot be read raises
    // 11466 once the position and the current buffer are back.
    std::string ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                 bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                 bool UseBracketsForNames) override;

    // ---- Opening and closing (QR4LocalCursorOpen.cpp) ---------------------------------
    // The field definitions, the record layout, the visible fields (unless a projection
    // is being set) and the constraint definitions of the open table.
    void InternalInitFieldDefs() override;
    // Opens the table of TableName, creating an in-memory table from FieldDefs when none
    // exists. An open cursor stays as it is.
    void OpenTableByFieldDefs(TQR4FieldDefs* FieldDefs, TQR4IndexDefs* IndexDefs,
                              TQR4ConstraintDefs* ConstraintDefs) override;
    // Attaches the cursor to a table data its caller holds, without registering it there;
    // closing the cursor leaves that table data open.
    void OpenTable(TQR4TableData* aTableData);
    void UpdateTableDefinitions() override;
    void CloseTable() override;
    bool IsTemporaryTable() override;
    bool IsMemoryTable() override;

    // ---- Records, indexes and editing (QR4LocalCursorRecords.cpp) ------------------------
    // Every NULL bit set; with InsertMode on a cursor that is not temporary, the table's
    // defaults and autoincrement values.
    void InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) override;
    bool IsRecordExists() override;
    int64_t GetRecordCount() override;
    uint64_t UnchangedRecordsStamp() override;
    bool FollowsInIndexOrder(const uint8_t* RecordBuffer, const uint8_t* OtherRecordBuffer) override;
    TQR4GetRecordResult GetRecordBuffer(TQR4GetRecordMode GetRecordMode) override;
    void SetRecNo(int64_t Value) override;
    int64_t GetRecNo() override;
    // FieldNo is a table field number.
    int64_t LastAutoincValue(int32_t FieldNo) override;
    void SetLastAutoincValue(int64_t Value, int32_t FieldNo) override;
    // Reloads the definitions from the table first.
    TQR4IndexDefs* GetIndexDefs() override;
    void AddIndex(TQR4IndexDef* IndexDef) override;
    void DeleteIndex(const std::string& Name) override;
    void DeleteAllIndexes() override;
    std::string FindIndex(std::vector<std::string>* FieldNamesList, std::vector<std::string>* AscDescList,
                          std::vector<std::string>* CaseSensitivityList) override;
    // 11394 "Error - operation is not supported".
    std::string FindOrCreateIndex(std::vector<std::string>* FieldNamesList, std::vector<std::string>* AscDescList,
                                  std::vector<std::string>* CaseSensitivityList) override;
    // Does nothing.
    void InternalInsert() override;
    // -9 on a temporary table; an error of the table's EditRecord passes.
    void InternalEdit() override;
    // -11 on a temporary table.
    void InternalCancel(bool ToInsert) override;
    // A failed constraint check gives -8, a refused insert -1, a failed update -2, for
    // errors of the platform's exception class; an error of InsertRecord passes.
    void InternalPost(bool ToInsert) override;
    // -3 for a failed delete, -10 on a temporary table.
    void InternalDelete() override;
    void DeleteVisibleRecords() override;
    void UpdateVisibleRecords(const std::vector<std::string>& FieldNames, const std::vector<TQR4Variant*>& Values,
                              bool SkipFKCheck) override;

    // ---- Saved position (QR4LocalCursorRecords.cpp) ---------------------------------------
    // The transaction saves the position when it starts and restores it on rollback.
    void SaveCurrentPosition() override;
    void RestoreSavedPosition() override;
    void FreeSavedPosition();

    // ---- Filters, Locate, ranges, projection (QR4LocalCursorFilters.cpp) ------------------
    void DisableRecordBitmap() override;
    // 11393 "Error - operation is not supported".
    void ApplyDistinct(std::vector<std::string>* FieldNamesList, std::vector<std::string>* AscDescList,
                       std::vector<std::string>* CaseSensitivityList) override;
    // A failure leaves the visible list holding the entries appended before it.
    void ApplyProjection(std::vector<std::string>* FieldNamesList, std::vector<std::string>* AliasList) override;
    // A filter that does not parse, or parses to an empty expression, leaves the cursor
    // without a dataset filter; the parse error passes.
    void ActivateFilters(const std::string& FilterText, bool CaseInsensitive, bool PartialKey) override;
    void DeactivateFilters() override;
    bool Locate(const std::string& KeyFields, const platform::Variant& KeyValues, bool CaseInsensitive,
                bool PartialKey) override;
    bool FindKey(TQR4SearchCondition SearchCondition) override;
    void ResetRange() override;
    // The buffers are referenced, never copied or freed: the dataset owns them.
    void ApplyRange(uint8_t* StartBuffer, uint8_t* EndBuffer, int32_t StartKeyFieldCount, int32_t EndKeyFieldCount,
                    bool StartExclusive, bool EndExclusive) override;
    // Takes ownership; frees the filter it replaces unless it is the same object.
    void SetSQLFilter(TQR4ScanConditionSource* FilterExpr) override;

    // ---- Table locks (QR4LocalCursorFilters.cpp) --------------------------------------
    void LockTableForRead() override;
    void UnlockTableForRead() override;
    // Nothing on an in-memory or temporary table or inside a transaction; a refusal
    // raises ErrorCode.
    void LockTableS(int32_t ErrorCode) override;
    void UnlockTableS(int32_t ErrorCode) override;
    void LockTableIRW(int32_t ErrorCode) override;
    void UnlockTableIRW(int32_t ErrorCode) override;
    void LockTableRW(int32_t ErrorCode) override;
    void UnlockTableRW(int32_t ErrorCode) override;
    // True inside a transaction and for a table that is not a disk table.
    bool TryToLockTableS() override;
    bool TryToUnlockTableS() override;
    bool TryToLockTableIRW() override;
    bool TryToUnlockTableIRW() override;
    bool TryToLockTableRW() override;
    bool TryToUnlockTableRW() override;

    // ---- BLOB streams (QR4LocalCursorBLOBs.cpp) -----------------------------------------
    // FieldNo is a visible field number. The stream is listed and owned by the list.
    TQR4Stream* InternalCreateBlobStream(bool ToInsert, int32_t FieldNo, TQR4BLOBOpenMode OpenMode) override;
    // Closes every stream of the field, writing the writable ones back.
    void InternalCloseBLOB(int32_t FieldNo) override;
    void ClearBLOBStreams(bool WriteOnly) override;
    // Takes one listed stream out of the list and frees it, leaving the field's other
    // streams open (the cursor's own reads: GetFieldValue, the export, the repair).
    void FreeBLOBStream(int32_t FieldNo, TQR4Stream* Stream) override;

    // ---- Properties ----------------------------------------------------------------------
    bool DoNotUnlockTable() override { return FDoNotUnlockTable; }
    void SetDoNotUnlockTable(bool Value) { FDoNotUnlockTable = Value; }
    TQR4TableData* TableData() const { return FTableData; }
    TQR4DatabaseData* DatabaseData() const { return FDatabaseData; }
    bool DoNotCloseTableData() const { return FDoNotCloseTableData; }
    uint8_t* SavedPosition() const { return FSavedPosition; }
    uint8_t* SavedRecordBuffer() const { return FSavedRecordBuffer; }

protected:
    // Raises Code "Table not found, table name = %s" when the cursor has no table data.
    void CheckTableData(int32_t Code) const;
    // The session's database data, stored in FDatabaseData: 11762 "Nil pointer occured"
    // without a session, 11761 "DatabaseData not found. ..." when it has none.
    TQR4DatabaseData* TakeSessionDatabaseData();
    // The session as a local session, or nil.
    TQR4LocalSession* LocalSession() const;
    // Whether the cursor's session runs a transaction.
    bool SessionInTransaction() const;

    TQR4TableData* FTableData = nullptr;        // shared, not owned
    TQR4DatabaseData* FDatabaseData = nullptr;  // not owned
    uint8_t* FSavedPosition = nullptr;          // engine block
    uint8_t* FSavedRecordBuffer = nullptr;      // record buffer of this cursor
    bool FDoNotCloseTableData = false;
    bool FDoNotUnlockTable = false;

private:
    // Steps of the open (QR4LocalCursorOpen.cpp).
    void FinishOpen();
    void ResetAfterFailedOpen() noexcept;
    // Steps of the BLOB close (QR4LocalCursorBLOBs.cpp).
    int32_t TableFieldOfVisible(int32_t FieldNo, int32_t RangeCode, int32_t ListCode) const;
    TQR4LocalBLOBStream* FirstStreamOfField(int32_t TableFieldNo) const;
    void ReleaseStream(TQR4LocalBLOBStream* Stream);
    // Reloads the index and constraint definitions from the table.
    void ReloadDefinitions();
};

}  // namespace qr4
