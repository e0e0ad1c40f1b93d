#pragma once
// The payloads of the remote commands: for every request, the writer and the reader of
// the bytes that follow the command header, and of the bytes of its answer. The client
// writes requests and reads answers; the server reads requests and writes answers, with
// the same functions, so the two ends cannot drift. Each field is written and read with
// its own native error code. Flags are written $FF/$00 (the raw ones 1/0) and any
// non-zero byte reads as True. A reader refuses a length, count or value that the bytes
// left cannot hold or that is out of range before it sizes anything; it then raises
// the field's code and the caller's object may be partly filled.
//
// Requests without payload (12, 13, 15, 58, 59, and 4, 6, 7, 8 whose answers are
// below) have no request functions; a yes/no answer and a bare success carry no data.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qrd/client/QRDCommunication.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDSQLParams.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

// Own text of an enumeration or flag byte out of range (raised with the field's code).
inline constexpr char16_t TextInvalidRemoteValue[] = u"Invalid value = %d, max value = %d";

// The record size of an open cursor, by CursorID, for readers of requests that carry
// record buffers (the server looks its cursor up; an unknown cursor raises there).
using TQRDRecordSizeOf = std::function<int32_t(int32_t CursorID)>;

// Zeroes the handle of every BLOB field's slot in a record buffer laid out by FieldDefs
// and writes the not-modified marker: a handle names a block of one process only, so a
// record buffer is cleaned by the end that sends it and again by the end that takes it.
void CleanRecordBLOBSlots(const TQRDFieldDefs& FieldDefs, uint8_t* RecordBuffer);

// ---- Error answers -----------------------------------------------------------------

// The native code of an error answer for an error of the data-access layer, which has no
// engine code of its own: its message is the whole text the server's program raised, and
// the client raises it as the platform's database error, as a local program gets it.
inline constexpr int32_t RemoteDataAccessError = 0;

// NativeError Int32, then Message wtext.
void WriteRemoteError(TQRDMemoryStream& Stream, int32_t NativeError, std::u16string_view Message);
// Raises ErrorCode when the data ends early or the message length runs past it.
void ReadRemoteError(TQRDMemoryStream& Stream, int32_t& NativeError, std::u16string& Message, int32_t ErrorCode);

// ---- Session requests --------------------------------------------------------------

// 1 qrcrqConnectDatabase
struct TQRDConnectDatabaseRequest {
    std::string DatabaseName;
    int64_t MinCacheSize = 0;
    int64_t MaxCacheSize = 0;
    TQRDCryptoInfo CryptoInfo;
    bool CaseInsensitive = false;
};
struct TQRDConnectDatabaseAnswer {
    TQRDOptions Options;
    bool Exclusive = false;
};
// The stream takes the password and key: it is wiped when it is freed.
void WriteConnectDatabaseRequest(TQRDMemoryStream& Stream, const TQRDConnectDatabaseRequest& Request);
void ReadConnectDatabaseRequest(TQRDMemoryStream& Stream, TQRDConnectDatabaseRequest& Request);
void WriteConnectDatabaseAnswer(TQRDMemoryStream& Stream, const TQRDConnectDatabaseAnswer& Answer);
void ReadConnectDatabaseAnswer(TQRDMemoryStream& Stream, TQRDConnectDatabaseAnswer& Answer);

// 3 qrcrqIsDatabaseExists, 9 qrcrqIsDatabaseEncrypted, 10 qrcrqIsDatabaseEncryptedByPassword
void WriteIsDatabaseExistsRequest(TQRDMemoryStream& Stream, std::string_view DatabaseName);
std::string ReadIsDatabaseExistsRequest(TQRDMemoryStream& Stream);
void WriteIsDatabaseEncryptedRequest(TQRDMemoryStream& Stream, std::string_view DatabaseName);
std::string ReadIsDatabaseEncryptedRequest(TQRDMemoryStream& Stream);
void WriteIsDatabaseEncryptedByPasswordRequest(TQRDMemoryStream& Stream, std::string_view DatabaseName);
std::string ReadIsDatabaseEncryptedByPasswordRequest(TQRDMemoryStream& Stream);

// 4 qrcrqGetTablesList (answer)
void WriteGetTablesListAnswer(TQRDMemoryStream& Stream, const std::vector<std::u16string>& TableNames);
std::vector<std::u16string> ReadGetTablesListAnswer(TQRDMemoryStream& Stream);

// 5 qrcrqIsTableExists
void WriteIsTableExistsRequest(TQRDMemoryStream& Stream, std::u16string_view TableName);
std::u16string ReadIsTableExistsRequest(TQRDMemoryStream& Stream);

// 6 qrcrqGetFormatVersion, 7 qrcrqGetTotalPageCount, 8 qrcrqGetFreePageCount (answers)
void WriteGetFormatVersionAnswer(TQRDMemoryStream& Stream, double Version);
double ReadGetFormatVersionAnswer(TQRDMemoryStream& Stream);
void WriteGetTotalPageCountAnswer(TQRDMemoryStream& Stream, int32_t Count);
int32_t ReadGetTotalPageCountAnswer(TQRDMemoryStream& Stream);
void WriteGetFreePageCountAnswer(TQRDMemoryStream& Stream, int32_t Count);
int32_t ReadGetFreePageCountAnswer(TQRDMemoryStream& Stream);

// 11 qrcrqIsCryptoParamsValid
struct TQRDIsCryptoParamsValidRequest {
    std::string DatabaseName;
    TQRDCryptoInfo CryptoInfo;
};
void WriteIsCryptoParamsValidRequest(TQRDMemoryStream& Stream, const TQRDIsCryptoParamsValidRequest& Request);
void ReadIsCryptoParamsValidRequest(TQRDMemoryStream& Stream, TQRDIsCryptoParamsValidRequest& Request);

// 14 qrcrqCommit
void WriteCommitRequest(TQRDMemoryStream& Stream, bool FlushFileBuffers);
bool ReadCommitRequest(TQRDMemoryStream& Stream);

// 45 qrcrqGetTablesInfo
void WriteGetTablesInfoRequest(TQRDMemoryStream& Stream, bool SortByTableName);
bool ReadGetTablesInfoRequest(TQRDMemoryStream& Stream);
void WriteGetTablesInfoAnswer(TQRDMemoryStream& Stream, const TQRDTableInfoArray& Tables);
TQRDTableInfoArray ReadGetTablesInfoAnswer(TQRDMemoryStream& Stream);

// 46 qrcrqGetTableState
void WriteGetTableStateRequest(TQRDMemoryStream& Stream, std::u16string_view TableName);
std::u16string ReadGetTableStateRequest(TQRDMemoryStream& Stream);
void WriteGetTableStateAnswer(TQRDMemoryStream& Stream, const TQRDTableState& State);
TQRDTableState ReadGetTableStateAnswer(TQRDMemoryStream& Stream);

// 48 qrcrqGetTableComment
void WriteGetTableCommentRequest(TQRDMemoryStream& Stream, std::u16string_view TableName);
std::u16string ReadGetTableCommentRequest(TQRDMemoryStream& Stream);
void WriteGetTableCommentAnswer(TQRDMemoryStream& Stream, std::u16string_view Comment);
std::u16string ReadGetTableCommentAnswer(TQRDMemoryStream& Stream);

// 49 qrcrqSetTableComment
struct TQRDSetTableCommentRequest {
    std::u16string TableName;
    std::u16string Comment;
};
void WriteSetTableCommentRequest(TQRDMemoryStream& Stream, const TQRDSetTableCommentRequest& Request);
void ReadSetTableCommentRequest(TQRDMemoryStream& Stream, TQRDSetTableCommentRequest& Request);

// 50 qrcrqExportDatabaseToSQL
struct TQRDExportDatabaseToSQLRequest {
    bool ExportStructure = false;
    bool AddDropTableCommand = false;
    bool ExportIndexes = false;
    bool AddDropIndexCommand = false;
    bool ExportData = false;
    bool ExportBLOBFields = false;
    bool UseBracketsForNames = false;
    bool ExportForeignKeys = false;
    bool ExportStoredFunctions = false;
    bool ExportViews = false;
};
void WriteExportDatabaseToSQLRequest(TQRDMemoryStream& Stream, const TQRDExportDatabaseToSQLRequest& Request);
void ReadExportDatabaseToSQLRequest(TQRDMemoryStream& Stream, TQRDExportDatabaseToSQLRequest& Request);
void WriteExportDatabaseToSQLAnswer(TQRDMemoryStream& Stream, std::u16string_view Script);
std::u16string ReadExportDatabaseToSQLAnswer(TQRDMemoryStream& Stream);

// 51 qrcrqCreateStoredFunction, 52 qrcrqDropStoredFunction
void WriteCreateStoredFunctionRequest(TQRDMemoryStream& Stream, std::u16string_view SQLScript);
std::u16string ReadCreateStoredFunctionRequest(TQRDMemoryStream& Stream);
void WriteDropStoredFunctionRequest(TQRDMemoryStream& Stream, std::u16string_view FunctionName);
std::u16string ReadDropStoredFunctionRequest(TQRDMemoryStream& Stream);

// 53 qrcrqAlterStoredFunction (Second: the new script), 54 qrcrqAlterStoredFunctionRename
// (Second: the new name)
struct TQRDStoredFunctionChangeRequest {
    std::u16string FunctionName;
    std::u16string Second;
};
void WriteAlterStoredFunctionRequest(TQRDMemoryStream& Stream, const TQRDStoredFunctionChangeRequest& Request);
void ReadAlterStoredFunctionRequest(TQRDMemoryStream& Stream, TQRDStoredFunctionChangeRequest& Request);
void WriteAlterStoredFunctionRenameRequest(TQRDMemoryStream& Stream, const TQRDStoredFunctionChangeRequest& Request);
void ReadAlterStoredFunctionRenameRequest(TQRDMemoryStream& Stream, TQRDStoredFunctionChangeRequest& Request);

// 55 qrcrqFindStoredFunction
void WriteFindStoredFunctionRequest(TQRDMemoryStream& Stream, std::u16string_view FunctionName);
std::u16string ReadFindStoredFunctionRequest(TQRDMemoryStream& Stream);
void WriteFindStoredFunctionAnswer(TQRDMemoryStream& Stream, std::u16string_view Script);
std::u16string ReadFindStoredFunctionAnswer(TQRDMemoryStream& Stream);

// 56 qrcrqGetStoredFunctions. WideList (not sent) chooses the codes of the wide string
// list variant of the caller; the server reads with the other variant's.
struct TQRDGetStoredFunctionsRequest {
    bool WithScripts = false;
    bool SortNamesByAlphabet = false;
};
struct TQRDGetStoredFunctionsAnswer {
    std::vector<std::u16string> Names;
    std::vector<std::u16string> Scripts;  // only when WithScripts
};
void WriteGetStoredFunctionsRequest(TQRDMemoryStream& Stream, const TQRDGetStoredFunctionsRequest& Request,
                                    bool WideList = false);
void ReadGetStoredFunctionsRequest(TQRDMemoryStream& Stream, TQRDGetStoredFunctionsRequest& Request);
void WriteGetStoredFunctionsAnswer(TQRDMemoryStream& Stream, const TQRDGetStoredFunctionsAnswer& Answer,
                                   bool WithScripts);
void ReadGetStoredFunctionsAnswer(TQRDMemoryStream& Stream, TQRDGetStoredFunctionsAnswer& Answer, bool WithScripts,
                                  bool WideList = false);

// 57 qrcrqExportStoredFunctionsToSQL
void WriteExportStoredFunctionsToSQLRequest(TQRDMemoryStream& Stream, std::u16string_view SQLText);
std::u16string ReadExportStoredFunctionsToSQLRequest(TQRDMemoryStream& Stream);
void WriteExportStoredFunctionsToSQLAnswer(TQRDMemoryStream& Stream, std::u16string_view Script);
std::u16string ReadExportStoredFunctionsToSQLAnswer(TQRDMemoryStream& Stream);

// 61 qrcrqSetCaseInsensitive (no answer)
void WriteSetCaseInsensitiveRequest(TQRDMemoryStream& Stream, bool CaseInsensitive);
bool ReadSetCaseInsensitiveRequest(TQRDMemoryStream& Stream);

// 62 qrcrqCreateView. When HasColumns, an Int32 byte length precedes the column list's
// text form, so that the fields after it can be found.
struct TQRDCreateViewRequest {
    std::u16string ViewName;
    std::u16string SelectStatement;
    bool HasColumns = false;
    std::vector<std::u16string> Columns;
    bool WithCheckOption = false;
    std::u16string Comment;
};
void WriteCreateViewRequest(TQRDMemoryStream& Stream, const TQRDCreateViewRequest& Request);
void ReadCreateViewRequest(TQRDMemoryStream& Stream, TQRDCreateViewRequest& Request);

// 63 qrcrqDropView
struct TQRDDropViewRequest {
    std::u16string ViewName;
    bool Cascade = false;
};
void WriteDropViewRequest(TQRDMemoryStream& Stream, const TQRDDropViewRequest& Request);
void ReadDropViewRequest(TQRDMemoryStream& Stream, TQRDDropViewRequest& Request);

// ---- Table requests ----------------------------------------------------------------

// 16 qrcrqCreateTable. Nil lists are written empty.
struct TQRDCreateTableRequest {
    std::u16string TableName;
    TQRDFieldDefs FieldDefs;
    TQRDIndexDefs IndexDefs;
    TQRDConstraintDefs ConstraintDefs;
};
void WriteCreateTableRequest(TQRDMemoryStream& Stream, std::u16string_view TableName, TQRDFieldDefs* FieldDefs,
                             TQRDIndexDefs* IndexDefs, TQRDConstraintDefs* ConstraintDefs);
void ReadCreateTableRequest(TQRDMemoryStream& Stream, TQRDCreateTableRequest& Request);

// 17 qrcrqDeleteTable
struct TQRDDeleteTableRequest {
    std::u16string TableName;
    bool Cascade = false;
};
void WriteDeleteTableRequest(TQRDMemoryStream& Stream, const TQRDDeleteTableRequest& Request);
void ReadDeleteTableRequest(TQRDMemoryStream& Stream, TQRDDeleteTableRequest& Request);

// 18 qrcrqEmptyTable, 25 qrcrqDeleteAllIndexes
void WriteEmptyTableRequest(TQRDMemoryStream& Stream, std::u16string_view TableName);
std::u16string ReadEmptyTableRequest(TQRDMemoryStream& Stream);
void WriteDeleteAllIndexesRequest(TQRDMemoryStream& Stream, std::u16string_view TableName);
std::u16string ReadDeleteAllIndexesRequest(TQRDMemoryStream& Stream);

// 19 qrcrqRenameTable
struct TQRDRenameTableRequest {
    std::u16string TableName;
    std::u16string NewTableName;
};
void WriteRenameTableRequest(TQRDMemoryStream& Stream, const TQRDRenameTableRequest& Request);
void ReadRenameTableRequest(TQRDMemoryStream& Stream, TQRDRenameTableRequest& Request);

// 20 qrcrqRenameField
struct TQRDRenameFieldRequest {
    std::u16string TableName;
    std::u16string FieldName;
    std::u16string NewFieldName;
};
void WriteRenameFieldRequest(TQRDMemoryStream& Stream, const TQRDRenameFieldRequest& Request);
void ReadRenameFieldRequest(TQRDMemoryStream& Stream, TQRDRenameFieldRequest& Request);

// 21 qrcrqOpenTable; the answer is the cursor description.
struct TQRDOpenTableRequest {
    std::u16string TableName;
    bool Exclusive = false;
};
struct TQRDCursorDescription {
    int32_t CursorID = 0;
    std::u16string Comment;
    TQRDFieldDefs FieldDefs;
    TQRDFieldDefs VisibleFieldDefs;
    TQRDIndexDefs IndexDefs;
    TQRDConstraintDefs ConstraintDefs;
    uint8_t ExtraFlag = 0;     // when 1, ExtraValue followed (read, not used)
    int32_t ExtraValue = 0;
};
void WriteOpenTableRequest(TQRDMemoryStream& Stream, const TQRDOpenTableRequest& Request);
void ReadOpenTableRequest(TQRDMemoryStream& Stream, TQRDOpenTableRequest& Request);
// Writes the description with a final byte 0. Nil lists are written empty.
void WriteOpenTableAnswer(TQRDMemoryStream& Stream, int32_t CursorID, std::u16string_view Comment,
                          TQRDFieldDefs* FieldDefs, TQRDFieldDefs* VisibleFieldDefs, TQRDIndexDefs* IndexDefs,
                          TQRDConstraintDefs* ConstraintDefs);
void ReadOpenTableAnswer(TQRDMemoryStream& Stream, TQRDCursorDescription& Description);

// 22 qrcrqCloseTable
void WriteCloseTableRequest(TQRDMemoryStream& Stream, int32_t CursorID);
int32_t ReadCloseTableRequest(TQRDMemoryStream& Stream);

// 23 qrcrqAddIndex
struct TQRDAddIndexRequest {
    std::u16string TableName;
    TQRDIndexDef IndexDef;
};
void WriteAddIndexRequest(TQRDMemoryStream& Stream, std::u16string_view TableName, TQRDIndexDef& IndexDef);
void ReadAddIndexRequest(TQRDMemoryStream& Stream, TQRDAddIndexRequest& Request);

// 24 qrcrqDeleteIndex
struct TQRDDeleteIndexRequest {
    std::u16string TableName;
    std::u16string IndexName;
};
void WriteDeleteIndexRequest(TQRDMemoryStream& Stream, const TQRDDeleteIndexRequest& Request);
void ReadDeleteIndexRequest(TQRDMemoryStream& Stream, TQRDDeleteIndexRequest& Request);

// ---- Cursor requests ---------------------------------------------------------------

// The record block answered by 28, 34, 35, 38 and 39 (and 60): the cache's stream form.
void WriteRecordBlockAnswer(TQRDMemoryStream& Stream, TQRDBaseRecordCache& Block);
void ReadRecordBlockAnswer(TQRDMemoryStream& Stream, TQRDBaseRecordCache& Block);

// 28 qrcrqSetRecNo
struct TQRDSetRecNoRequest {
    int32_t CursorID = 0;
    int64_t RecNo = 0;
    int32_t IndexID = 0;
};
void WriteSetRecNoRequest(TQRDMemoryStream& Stream, const TQRDSetRecNoRequest& Request);
void ReadSetRecNoRequest(TQRDMemoryStream& Stream, TQRDSetRecNoRequest& Request);

// 30 qrcrqInternalEdit, 43 qrcrqIsRecordExists
struct TQRDRecordRequest {
    int32_t CursorID = 0;
    TQRDRecordID CurrentRecordID;
};
void WriteInternalEditRequest(TQRDMemoryStream& Stream, const TQRDRecordRequest& Request);
void ReadInternalEditRequest(TQRDMemoryStream& Stream, TQRDRecordRequest& Request);
// The answer of 30: the record as the server read it when it began the edit (RecordSize
// bytes), so that a post never writes back values that another change replaced; an answer
// without it (empty) leaves the client's record as it was; any other length raises 11025.
void WriteInternalEditAnswer(TQRDMemoryStream& Stream, const std::vector<uint8_t>& Record);
std::vector<uint8_t> ReadInternalEditAnswer(TQRDMemoryStream& Stream, int32_t RecordSize);
void WriteIsRecordExistsRequest(TQRDMemoryStream& Stream, const TQRDRecordRequest& Request);
void ReadIsRecordExistsRequest(TQRDMemoryStream& Stream, TQRDRecordRequest& Request);

// 31 qrcrqInternalCancel
struct TQRDInternalCancelRequest {
    int32_t CursorID = 0;
    bool ToInsert = false;
    TQRDRecordID CurrentRecordID;
};
void WriteInternalCancelRequest(TQRDMemoryStream& Stream, const TQRDInternalCancelRequest& Request);
void ReadInternalCancelRequest(TQRDMemoryStream& Stream, TQRDInternalCancelRequest& Request);

// 32 qrcrqInternalPost. Record buffers are RecordSize bytes; the sender cleans their BLOB
// slots first. EditRecord travels only when NoOldRecord is False.
struct TQRDBLOBValue {
    int32_t FieldNo = 0;
    std::vector<uint8_t> Data;
};
struct TQRDInternalPostRequest {
    int32_t CursorID = 0;
    bool ToInsert = false;
    TQRDRecordID CurrentRecordID;
    int32_t IndexID = 0;
    std::vector<uint8_t> CurrentRecord;
    bool NoOldRecord = true;
    std::vector<uint8_t> EditRecord;
    std::vector<TQRDBLOBValue> BLOBValues;
};
// 32 and 33 answer the cursor's new place and state; Record travels after a post always,
// after a delete only when RecNo and RecordCount are both 0 or more.
struct TQRDRecordChangeAnswer {
    bool FirstPosition = false;
    bool LastPosition = false;
    TQRDRecordID CurrentRecordID;
    bool SingleRecordInCache = false;
    TQRDTableState State;
    int64_t RecNo = 0;
    int64_t RecordCount = 0;
    std::vector<uint8_t> Record;
};
void WriteInternalPostRequest(TQRDMemoryStream& Stream, const TQRDInternalPostRequest& Request);
void ReadInternalPostRequest(TQRDMemoryStream& Stream, TQRDInternalPostRequest& Request,
                             const TQRDRecordSizeOf& RecordSizeOf);
void WriteInternalPostAnswer(TQRDMemoryStream& Stream, const TQRDRecordChangeAnswer& Answer);
void ReadInternalPostAnswer(TQRDMemoryStream& Stream, TQRDRecordChangeAnswer& Answer, int32_t RecordSize);

// 33 qrcrqInternalDelete
struct TQRDInternalDeleteRequest {
    int32_t CursorID = 0;
    TQRDRecordID CurrentRecordID;
    int32_t IndexID = 0;
};
void WriteInternalDeleteRequest(TQRDMemoryStream& Stream, const TQRDInternalDeleteRequest& Request);
void ReadInternalDeleteRequest(TQRDMemoryStream& Stream, TQRDInternalDeleteRequest& Request);
void WriteInternalDeleteAnswer(TQRDMemoryStream& Stream, const TQRDRecordChangeAnswer& Answer);
void ReadInternalDeleteAnswer(TQRDMemoryStream& Stream, TQRDRecordChangeAnswer& Answer, int32_t RecordSize);
// Whether a delete answer carries its record.
constexpr bool DeleteAnswerHasRecord(int64_t RecNo, int64_t RecordCount) { return RecNo >= 0 && RecordCount >= 0; }

// 34 qrcrqActivateFilters
struct TQRDActivateFiltersRequest {
    int32_t CursorID = 0;
    std::u16string FilterText;
    bool CaseInsensitive = false;
    bool PartialKey = false;
};
void WriteActivateFiltersRequest(TQRDMemoryStream& Stream, const TQRDActivateFiltersRequest& Request);
void ReadActivateFiltersRequest(TQRDMemoryStream& Stream, TQRDActivateFiltersRequest& Request);

// 35 qrcrqDeactivateFilters, 38 qrcrqResetRange, 47 qrcrqGetTableStateCursor
void WriteDeactivateFiltersRequest(TQRDMemoryStream& Stream, int32_t CursorID);
int32_t ReadDeactivateFiltersRequest(TQRDMemoryStream& Stream);
void WriteResetRangeRequest(TQRDMemoryStream& Stream, int32_t CursorID);
int32_t ReadResetRangeRequest(TQRDMemoryStream& Stream);
void WriteGetTableStateCursorRequest(TQRDMemoryStream& Stream, int32_t CursorID);
int32_t ReadGetTableStateCursorRequest(TQRDMemoryStream& Stream);
void WriteGetTableStateCursorAnswer(TQRDMemoryStream& Stream, const TQRDTableState& State);
TQRDTableState ReadGetTableStateCursorAnswer(TQRDMemoryStream& Stream);

// 36 qrcrqLocate; the answer (reply qrcrplYes only) is the found record.
struct TQRDLocateRequest {
    int32_t CursorID = 0;
    int32_t IndexID = 0;
    std::u16string KeyFields;
    bool CaseInsensitive = false;
    bool PartialKey = false;
    std::vector<std::unique_ptr<TQRDVariant>> Values;
};
struct TQRDLocateAnswer {
    TQRDRecordID CurrentRecordID;
    std::vector<uint8_t> Record;
};
void WriteLocateRequest(TQRDMemoryStream& Stream, const TQRDLocateRequest& Request);
void ReadLocateRequest(TQRDMemoryStream& Stream, TQRDLocateRequest& Request);
void WriteLocateAnswer(TQRDMemoryStream& Stream, const TQRDLocateAnswer& Answer);
void ReadLocateAnswer(TQRDMemoryStream& Stream, TQRDLocateAnswer& Answer, int32_t RecordSize);

// 37 qrcrqFindKey. The sender's key buffer (KeyBufferSize = RecordSize - 1 bytes) is
// written with one zero byte after it, so the wire carries RecordSize bytes and nothing
// past the buffer is read; the reader keeps the first RecordSize - 1 bytes in Key. The
// answer (reply qrcrplYes only) is the found record's ID.
struct TQRDFindKeyRequest {
    int32_t CursorID = 0;
    int32_t IndexID = 0;
    TQRDSearchCondition SearchCondition = scNone;
    int32_t KeyFieldCount = 0;
    std::span<const uint8_t> KeyBuffer;  // written (the sender's buffer)
    std::vector<uint8_t> Key;            // read
};
void WriteFindKeyRequest(TQRDMemoryStream& Stream, const TQRDFindKeyRequest& Request);
void ReadFindKeyRequest(TQRDMemoryStream& Stream, TQRDFindKeyRequest& Request, const TQRDRecordSizeOf& RecordSizeOf);
void WriteFindKeyAnswer(TQRDMemoryStream& Stream, const TQRDRecordID& CurrentRecordID);
TQRDRecordID ReadFindKeyAnswer(TQRDMemoryStream& Stream);

// 39 qrcrqApplyRange; key buffers as for qrcrqFindKey.
struct TQRDApplyRangeRequest {
    int32_t CursorID = 0;
    int32_t IndexID = 0;
    bool StartExclusive = false;
    bool EndExclusive = false;
    int32_t StartKeyFieldCount = 0;
    int32_t EndKeyFieldCount = 0;
    bool NoStartBuffer = true;
    std::span<const uint8_t> StartKeyBuffer;  // written
    std::vector<uint8_t> StartKey;            // read
    bool NoEndBuffer = true;
    std::span<const uint8_t> EndKeyBuffer;
    std::vector<uint8_t> EndKey;
};
void WriteApplyRangeRequest(TQRDMemoryStream& Stream, const TQRDApplyRangeRequest& Request);
void ReadApplyRangeRequest(TQRDMemoryStream& Stream, TQRDApplyRangeRequest& Request,
                           const TQRDRecordSizeOf& RecordSizeOf);

// 40 qrcrqReadBLOBValue. The answer's Size is checked against the bytes left.
struct TQRDReadBLOBValueRequest {
    int32_t CursorID = 0;
    int32_t FieldNo = 0;
    TQRDRecordID CurrentRecordID;
};
void WriteReadBLOBValueRequest(TQRDMemoryStream& Stream, const TQRDReadBLOBValueRequest& Request);
void ReadReadBLOBValueRequest(TQRDMemoryStream& Stream, TQRDReadBLOBValueRequest& Request);
void WriteReadBLOBValueAnswer(TQRDMemoryStream& Stream, const void* Data, int64_t Size);
std::vector<uint8_t> ReadReadBLOBValueAnswer(TQRDMemoryStream& Stream);

// 41 qrcrqExecSQL. QueryHandle 0 makes a first execution: the text and the case flag
// travel, and the parameters always follow (ParamsFollow is written True). A later
// execution carries the handle, the two flags and, only when ParamsFollow, the
// parameters. Nil parameters are written as an empty list; the reader fills Params
// only when they follow and leaves them untouched otherwise.
struct TQRDExecSQLRequest {
    int32_t QueryHandle = 0;
    std::u16string SQLText;        // first execution only
    bool RequestLive = false;
    bool ReadOnly = false;
    bool CaseInsensitive = false;  // first execution only
    bool ParamsFollow = true;
};
void WriteExecSQLRequest(TQRDMemoryStream& Stream, const TQRDExecSQLRequest& Request, const TQRDSQLParams* Params);
void ReadExecSQLRequest(TQRDMemoryStream& Stream, TQRDExecSQLRequest& Request, TQRDSQLParams& Params);

// The head of the answer: QueryHandle (first execution only), RowsAffected, HasResult,
// and Live only when HasResult. The result follows it: a live cursor (first execution
// only) or a result table.
struct TQRDExecSQLAnswer {
    int32_t QueryHandle = 0;
    int64_t RowsAffected = 0;
    bool HasResult = false;
    bool Live = false;
};
void WriteExecSQLAnswer(TQRDMemoryStream& Stream, const TQRDExecSQLAnswer& Answer, bool FirstExecution);
void ReadExecSQLAnswer(TQRDMemoryStream& Stream, TQRDExecSQLAnswer& Answer, bool FirstExecution);

// One Int32 per visible field definition: its FieldNoReference, the field's number in
// the table (11186). The reader refuses a count the bytes left cannot hold.
void WriteFieldNoReferences(TQRDMemoryStream& Stream, const TQRDFieldDefs* VisibleFieldDefs);
void ReadFieldNoReferences(TQRDMemoryStream& Stream, TQRDFieldDefs* VisibleFieldDefs);

// A live result: the cursor description (as qrcrqOpenTable answers it), then the
// visible fields' numbers, which the reader puts into Description.VisibleFieldDefs.
void WriteExecSQLLiveCursor(TQRDMemoryStream& Stream, int32_t CursorID, std::u16string_view Comment,
                            TQRDFieldDefs* FieldDefs, TQRDFieldDefs* VisibleFieldDefs, TQRDIndexDefs* IndexDefs,
                            TQRDConstraintDefs* ConstraintDefs);
void ReadExecSQLLiveCursor(TQRDMemoryStream& Stream, TQRDCursorDescription& Description);

// A result table is the memory-table stream, which its table writes and reads itself,
// followed by the projection: a byte [11621], and when it is 1 the visible field
// definitions and their field numbers. A nil VisibleFieldDefs writes the byte 0. The
// reader answers whether the projection was set; VisibleFieldDefs is filled only then.
void WriteResultTableProjection(TQRDMemoryStream& Stream, TQRDFieldDefs* VisibleFieldDefs);
bool ReadResultTableProjection(TQRDMemoryStream& Stream, TQRDFieldDefs& VisibleFieldDefs);
// The whole result table: SaveTable / LoadTable write and read the table's stream.
using TQRDTableStreamHandler = std::function<void(TQRDMemoryStream& Stream)>;
void WriteExecSQLResultTable(TQRDMemoryStream& Stream, const TQRDTableStreamHandler& SaveTable,
                             TQRDFieldDefs* VisibleFieldDefs);
bool ReadExecSQLResultTable(TQRDMemoryStream& Stream, const TQRDTableStreamHandler& LoadTable,
                            TQRDFieldDefs& VisibleFieldDefs);

// 42 qrcrqSQLUnprepareParams
void WriteSQLUnprepareParamsRequest(TQRDMemoryStream& Stream, int32_t QueryHandle);
int32_t ReadSQLUnprepareParamsRequest(TQRDMemoryStream& Stream);

// 44 qrcrqExportTableToSQL
struct TQRDExportTableToSQLRequest {
    int32_t CursorID = 0;
    bool ExportStructure = false;
    bool AddDropTableCommand = false;
    bool ExportIndexes = false;
    bool AddDropIndexCommand = false;
    bool ExportData = false;
    bool ExportBLOBFields = false;
    bool UseBracketsForNames = false;
    bool ExportForeignKeys = false;
};
void WriteExportTableToSQLRequest(TQRDMemoryStream& Stream, const TQRDExportTableToSQLRequest& Request);
void ReadExportTableToSQLRequest(TQRDMemoryStream& Stream, TQRDExportTableToSQLRequest& Request);
void WriteExportTableToSQLAnswer(TQRDMemoryStream& Stream, std::u16string_view Script);
std::u16string ReadExportTableToSQLAnswer(TQRDMemoryStream& Stream);

// 60 qrcrqLoadRecords
struct TQRDCursorPosition {
    int32_t CursorID = 0;
    TQRDGetRecordMode GetRecordMode = grmCurrent;
    bool FirstPosition = false;
    bool LastPosition = false;
    TQRDRecordID CurrentRecordID;
    int32_t IndexID = 0;
};
struct TQRDLoadRecordsRequest {
    TQRDCursorPosition Position;
    int32_t WantedCount = 0;
    bool Refresh = false;
};
struct TQRDLoadRecordsAnswer {
    TQRDGetRecordResult Result = grrOK;
    bool FirstPosition = false;
    bool LastPosition = false;
    TQRDRecordID CurrentRecordID;
};
void WriteLoadRecordsRequest(TQRDMemoryStream& Stream, const TQRDLoadRecordsRequest& Request);
void ReadLoadRecordsRequest(TQRDMemoryStream& Stream, TQRDLoadRecordsRequest& Request);
// The block follows unless Result is grrError (Block is then neither written nor read).
void WriteLoadRecordsAnswer(TQRDMemoryStream& Stream, const TQRDLoadRecordsAnswer& Answer, TQRDBaseRecordCache& Block);
void ReadLoadRecordsAnswer(TQRDMemoryStream& Stream, TQRDLoadRecordsAnswer& Answer, TQRDBaseRecordCache& Block);

}  // namespace qrd
