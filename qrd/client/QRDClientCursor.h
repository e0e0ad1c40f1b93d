#pragma once
// The client cursor: the table cursor of a table held by a database server. The dataset
// components drive it through the cursor's operations as they drive a local cursor; each
// operation that needs the table is one remote command through the cursor's client
// session. Records travel in blocks that the record cache keeps, so navigation asks the
// server only when a record outside the window is needed. BLOB values are fetched when a
// field is opened for reading; a written value waits on the client until the next post,
// which sends every waiting value with the record, and meanwhile is what a reader of the
// field gets.
//
// Record buffers cross the wire with every BLOB slot cleaned (no handle, not-modified
// marker) both when sent and when received: a slot's handle names a block of one process
// only. A cancel drops the BLOB values written since the last post. A change that never
// reached the server (edit, post, delete, a BLOB read) raises; navigation, searches,
// filters and ranges whose exchange failed leave the cursor as it was.
//
// The cursor runs on its owner's thread and shares its session's command streams.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/client/QRDClientRecordCache.h"
#include "qrd/client/QRDClientSession.h"
#include "qrd/client/QRDCommunication.h"
#include "qrd/client/QRDRemoteCommands.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDLocalBLOBStream.h"

namespace qrd {

// Codes of the cursor's single exchanges (send / receive).
inline constexpr int32_t ErrCursorCreateTableSend = 11515;
inline constexpr int32_t ErrCursorCreateTableReceive = 11516;
inline constexpr int32_t ErrCursorDeleteTableSend = 11517;
inline constexpr int32_t ErrCursorDeleteTableReceive = 11518;
inline constexpr int32_t ErrCursorEmptyTableSend = 11519;
inline constexpr int32_t ErrCursorEmptyTableReceive = 11520;
inline constexpr int32_t ErrCursorRenameTableSend = 11520;
inline constexpr int32_t ErrCursorRenameTableReceive = 11521;
inline constexpr int32_t ErrCursorRenameFieldSend = 11522;
inline constexpr int32_t ErrCursorRenameFieldReceive = 11523;
inline constexpr int32_t ErrCursorOpenTableSend = 11524;
inline constexpr int32_t ErrCursorOpenTableReceive = 11525;
inline constexpr int32_t ErrCursorAddIndexSend = 11528;
inline constexpr int32_t ErrCursorAddIndexReceive = 11529;
inline constexpr int32_t ErrCursorDeleteIndexSend = 11530;
inline constexpr int32_t ErrCursorDeleteIndexReceive = 11531;
inline constexpr int32_t ErrCursorDeleteAllIndexesSend = 11532;
inline constexpr int32_t ErrCursorDeleteAllIndexesReceive = 11533;
inline constexpr int32_t ErrCursorExportTableSend = 11520;
inline constexpr int32_t ErrCursorExportTableReceive = 11521;

// Codes of the operations a remote table does not offer.
inline constexpr int32_t ErrCursorRepairTable = 11510;
inline constexpr int32_t ErrCursorAddForeignKey = 11585;
inline constexpr int32_t ErrCursorDeleteConstraint = 11485;
inline constexpr int32_t ErrCursorLoadTable = 10925;
inline constexpr int32_t ErrCursorSaveTable = 10926;
inline constexpr int32_t ErrCursorFindIndex = 11383;
inline constexpr int32_t ErrCursorDeleteVisibleRecords = 11303;
inline constexpr int32_t ErrCursorUpdateVisibleRecords = 11459;
inline constexpr int32_t ErrCursorApplyProjection = 11069;
inline constexpr int32_t ErrCursorSetSQLFilter = 11070;
inline constexpr int32_t ErrCursorLastAutoincValue = 11137;
inline constexpr int32_t ErrCursorSetLastAutoincValue = 11138;
inline constexpr int32_t ErrCursorLockTable = 11568;
inline constexpr int32_t ErrCursorUnlockTable = 11569;
inline constexpr int32_t ErrCursorPostNoBuffer = 11028;

// Codes of the BLOB streams.
inline constexpr int32_t ErrCursorCreateBlobFieldNo = 11208;
inline constexpr int32_t ErrCursorCreateBlobNoList = 11209;
inline constexpr int32_t ErrCursorCreateBlobNilEntry = 11210;
inline constexpr int32_t ErrCursorCreateBlobWriterOpen = 11211;
inline constexpr int32_t ErrCursorCreateBlobNilCacheEntry = 11213;
inline constexpr int32_t ErrCursorCloseBlobFieldNo = 11220;
inline constexpr int32_t ErrCursorCloseBlobNoList = 11221;
inline constexpr int32_t ErrCursorCloseBlobNilEntry = 11222;
inline constexpr int32_t ErrCursorClearBlobNilEntry = 11223;
inline constexpr int32_t ErrCursorBlobCount = 11224;
inline constexpr int32_t ErrCursorBlobNilCacheEntry = 11225;

// The ErrorCode of a delete the server refused (its message in ErrorMessage).
inline constexpr int32_t ClientCursorDeleteRefused = -3;

// The BLOB values written and closed since the last post, one per field at most.
using TQRDClientBLOBCache = std::vector<std::unique_ptr<TQRDLocalBLOBStream>>;

class TQRDClientCursor : public TQRDCursor {
public:
    // Not open; CursorID -1; no cache. The session is set by its creator.
    TQRDClientCursor();
    // Closes the table (errors ignored), then frees the cache.
    ~TQRDClientCursor() override;

    // ---- Table operations: one exchange each on the table named TableName ----
    void CreateTable(TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs, TQRDConstraintDefs* ConstraintDefs) override;
    void DeleteTable(bool Cascade) override;
    void EmptyTable() override;
    // TableName becomes the new name once the server confirmed.
    void RenameTable(const std::u16string& NewTableName) override;
    void RenameField(const std::u16string& FieldName, const std::u16string& NewFieldName) override;
    bool RepairTable(std::string& Log, void* NewSession, TQRDConstraintDefs* ConstraintDefs) override;
    void AddForeignKey(TQRDConstraintDefForeignKey* ConstraintDef) override;
    void DeleteConstraint(const std::u16string& Name, bool Cascade, bool FKPartialDelete) override;
    void LoadTableFromStream(platform::TStream& Stream) override;
    void SaveTableToStream(platform::TStream& Stream, TQRDCompressionAlgorithm CompressionAlgorithm,
                           uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened,
                           bool DoNotCloseTable) override;
    std::u16string ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                    bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                    bool UseBracketsForNames, bool ExportForeignKeys) override;
    // The record layout over the field definitions the server sent.
    void InternalInitFieldDefs() override;
    // Opens the table on the server; the three arguments are not used.
    void OpenTableByFieldDefs(TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                              TQRDConstraintDefs* ConstraintDefs) override;
    // Closes the cursor on the client, then on the server; a failed exchange is silent.
    void CloseTable() override;
    // The copy is appended to IndexDefs once the server added the index.
    void AddIndex(TQRDIndexDef* IndexDef) override;
    void DeleteIndex(const std::u16string& Name) override;
    // The cursor's own IndexDefs stay as they are.
    void DeleteAllIndexes() override;
    std::u16string FindIndex(TQRDWideStringList* FieldNamesList, TQRDWideStringList* AscDescList,
                             TQRDWideStringList* CaseSensitivityList) override;
    bool IsTemporaryTable() override { return false; }
    bool IsMemoryTable() override { return false; }

    // ---- Navigation (the record cache first) ----
    bool IsRecordExists() override;
    int64_t GetRecordCount() override;
    TQRDGetRecordResult GetRecordBuffer(TQRDGetRecordMode GetRecordMode) override;
    void SetRecNo(int64_t Value) override;
    int64_t GetRecNo() override;
    void InternalRefresh() override;

    // ---- Editing ----
    void InternalEdit() override;
    void InternalCancel(bool ToInsert) override;
    void InternalPost(bool ToInsert) override;
    // A refusal of the server is kept: ErrorCode -3 and ErrorMessage.
    void InternalDelete() override;
    void DeleteVisibleRecords() override;
    void UpdateVisibleRecords(TQRDWideStringList* FieldNames, const std::vector<TQRDVariant*>& Values,
                              bool SkipFKCheck) override;
    void DisableRecordBitmap() override {}
    void ApplyProjection(TQRDWideStringList* FieldNamesList, TQRDWideStringList* AliasList) override;

    // ---- Searches, filters and ranges (evaluated by the server) ----
    void ActivateFilters(const std::u16string& FilterText, bool CaseInsensitive, bool PartialKey) override;
    void DeactivateFilters() override;
    bool Locate(const std::u16string& KeyFields, const platform::Variant& KeyValues, bool CaseInsensitive,
                bool PartialKey) override;
    bool FindKey(TQRDSearchCondition SearchCondition) override;
    void ResetRange() override;
    void ApplyRange(uint8_t* StartBuffer, uint8_t* EndBuffer, int32_t StartKeyFieldCount, int32_t EndKeyFieldCount,
                    bool StartExclusive, bool EndExclusive) override;
    void SetSQLFilter(TQRDExpressionBase* FilterExpr) override;

    // ---- BLOB streams ----
    TQRDStream* InternalCreateBlobStream(bool ToInsert, int32_t FieldNo, TQRDBLOBOpenMode OpenMode) override;
    void InternalCloseBLOB(int32_t FieldNo) override;
    void ClearBLOBStreams(bool WriteOnly) override;

    int64_t LastAutoincValue(int32_t FieldNo) override;
    void SetLastAutoincValue(int64_t Value, int32_t FieldNo) override;
    TQRDTableState GetTableState() override;
    void LockTable(bool bWriteMode) override;
    void UnlockTable(bool bWriteMode) override;

    // Reads a cursor description from the session's received stream and prepares the
    // cursor: definitions, record layout, stream lists and an unloaded record cache.
    void ReceiveServerCursor();

    // Forgets every record the cursor holds (a new, unloaded record cache; waiting BLOB
    // values dropped) and puts the position before the first record, so that the next
    // read fetches from the server: for a cursor whose server result was made anew.
    void ForgetRecords();

    int32_t CursorID() const { return FCursorID; }
    TQRDClientRecordCache* Cache() const { return FCache.get(); }
    const TQRDClientBLOBCache* BLOBCache() const { return FBLOBCache.get(); }

private:
    TQRDClientSession& ClientSession() const;
    // Starts a command of the cursor: the session's sent stream emptied, the header set.
    TQRDMemoryStream& BeginCommand(TQRDCommunicationRequest Request);
    // Empties the session's received stream.
    void EndCommand();
    // One send and one receive, raising SendCode / ReceiveCode when either fails; then
    // the reply is checked.
    void SingleExchange(int32_t SendCode, int32_t ReceiveCode);
    // The repeated exchange, checked; False when it failed.
    bool RepeatedExchange();
    // The repeated exchange of a change, or of a request whose answer the cursor reads
    // (a state, a new position, filters, a range), checked; 60053 when it failed.
    void ChangeExchange();
    // The repeated exchange of a yes-or-no question: True for Yes, False for No; 60053
    // when no answer came and the server's error for an error reply, so that a question
    // left unanswered never reads as No.
    bool QuestionExchange();
    // The received block replaces the cache's contents (BLOB slots cleaned).
    void LoadAnsweredBlock();

    // RecordSize bytes of Buffer, BLOB slots cleaned, as they go on the wire.
    std::vector<uint8_t> WriteRecordBuffer(const uint8_t* Buffer) const;
    // A received record (RecordSize bytes) into Buffer, BLOB slots cleaned.
    void ReadRecordBuffer(const std::vector<uint8_t>& Record, uint8_t* Buffer) const;
    // Cleans the BLOB slots of every record of the cache's window.
    void CleanCachedRecords();
    // The position group: CursorID, mode, FirstPosition, LastPosition, CurrentRecordID,
    // IndexID.
    TQRDCursorPosition WriteCursorPosition(TQRDGetRecordMode GetRecordMode) const;
    // Fetches a block of records around the position after a step in Mode.
    TQRDGetRecordResult LoadRecords(TQRDGetRecordMode GetRecordMode, bool Refresh);
    // CurrentRecordID from the bookmark of the current record buffer, when there is one.
    void TakeBookmarkRecordID();

    // The table field number (FieldNoReference) of visible field FieldNo.
    int32_t BLOBFieldRef(int32_t FieldNo, int32_t FieldNoCode, int32_t NoListCode) const;
    // Closes one stream taken out of FBLOBStreams: a modified writer waits in FBLOBCache
    // (replacing a value of the same field waiting there; a value that is not empty clears
    // the field's NULL bit in the current record buffer), any other is freed.
    void ParkOrFree(std::unique_ptr<TQRDStream> Stream);
    // The value of field Ref written and waiting for the post; nil when none.
    TQRDLocalBLOBStream* WaitingValue(int32_t Ref) const;
    // Reads the server's value of field Ref of the current record into Stream.
    void FetchBLOBValue(TQRDLocalBLOBStream& Stream, int32_t Ref);
    // The waiting values as the post request lists them; FBLOBCache is emptied.
    void SendModifiedBLOBValues(std::vector<TQRDBLOBValue>& Values);
    // Frees every waiting value.
    void DropBLOBCache();

    int32_t FCursorID = -1;
    std::unique_ptr<TQRDClientBLOBCache> FBLOBCache;
    std::unique_ptr<TQRDClientRecordCache> FCache;
};

}  // namespace qrd
