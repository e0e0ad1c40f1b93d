#pragma once
// The abstract table cursor. A dataset component reaches its table only through
// one cursor; the table data and the storage read and write the cursor's record
// buffers, key buffers, range and filter state while they serve it. The local
// cursor and the client cursor implement its operations.
//
// Field numbers count the visible field definitions (from 0) unless an operation
// says it uses direct numbering, which counts all fields of the table. Each
// visible definition's FieldNoReference is its index among all fields.
//
// A cursor is used by one thread at a time and has no lock of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Variant.h"
#include "platform/os/Stream.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/core/base/QRDRecordBuffer.h"
#include "qrd/core/base/QRDRecordLayout.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDExpressionBase.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

class TQRDBaseSession;
class TQRDCursor;
class TQRDRecordBitmap;
class TQRDSQLProcessor;

inline constexpr int32_t QRDErrCursorGetFieldData = 10005;
inline constexpr int32_t QRDErrCursorSetFieldData = 10006;
inline constexpr int32_t QRDErrCursorGetFieldValueDirect = 10317;
inline constexpr int32_t QRDErrCursorGetFieldValue = 10737;
inline constexpr int32_t QRDErrCursorSetFieldValueDirect = 10318;
inline constexpr int32_t QRDErrCursorSetFieldValue = 10738;
inline constexpr int32_t QRDErrCursorSetBLOBValueDirect = 11589;
inline constexpr int32_t QRDErrCursorSetBLOBValue = 11591;
inline constexpr int32_t QRDErrCursorNoFields = 11625;
inline constexpr int32_t QRDErrCursorReceiveFieldNoReferences = 11186;
inline constexpr int32_t QRDErrCursorRenameFieldNotFound = 30345;
inline constexpr int32_t QRDErrCursorRenameFieldExists = 30346;

// The dataset component that owns a cursor, as the cursor calls it.
class TQRDCursorDataSetLink {
public:
    virtual ~TQRDCursorDataSetLink() = default;
    // Clears and computes the calculated fields of a record buffer just read or posted.
    virtual void ClearAndGetCalcFields(uint8_t* Buffer) = 0;
    // Activates the dataset's filters on its cursor again.
    virtual void ActivateFilters() = 0;
    // Reads the index definitions again from the cursor.
    virtual void UpdateIndexDefinitions(TQRDCursor* Cursor) = 0;
    // The dataset's own cursor, whose current buffer pointer the record filter reads
    // while a search hands it a scan buffer; nil when the dataset has none.
    virtual TQRDCursor* Handle() { return nullptr; }
};

// The dataset's record filter: whether the record in Buffer is visible.
using TQRDFilterRecordEvent = std::function<bool(uint8_t* Buffer, TQRDCursorDataSetLink* Dataset)>;

// An engine memory block of the shared manager, freed with it.
struct TQRDEngineBlockDeleter {
    void operator()(uint8_t* Block) const noexcept;
};
using TQRDEngineBlock = std::unique_ptr<uint8_t, TQRDEngineBlockDeleter>;

// The BLOB streams open on the current record; each entry is owned by the list.
using TQRDBLOBStreamList = std::vector<std::unique_ptr<TQRDStream>>;

class TQRDCursor {
public:
    TQRDCursor();
    TQRDCursor(const TQRDCursor&) = delete;
    TQRDCursor& operator=(const TQRDCursor&) = delete;
    // Releases what the cursor owns: the scratch record buffer, the definition
    // copies, the BLOB streams still listed, the record bitmap and the filter
    // expression. Never raises; a cursor class closes its table before this runs.
    virtual ~TQRDCursor();

    // ---- Virtual operations, in slot order ----
    // Stores the flag.
    virtual void SetCaseInsensitive(bool Value);
    virtual void CreateTable(TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs, TQRDConstraintDefs* ConstraintDefs) = 0;
    virtual void DeleteTable(bool Cascade) = 0;
    virtual void EmptyTable() = 0;
    virtual void RenameTable(const std::u16string& NewTableName) = 0;
    // Renames the definition in FieldDefs only: 30345 when no field has the name,
    // 30346 when a field already has the new one.
    virtual void RenameField(const std::u16string& FieldName, const std::u16string& NewFieldName);
    virtual bool RepairTable(std::string& Log, void* NewSession, TQRDConstraintDefs* ConstraintDefs) = 0;
    virtual void AddForeignKey(TQRDConstraintDefForeignKey* ConstraintDef) = 0;
    virtual void DeleteConstraint(const std::u16string& Name, bool Cascade, bool FKPartialDelete) = 0;
    virtual void LoadTableFromStream(platform::TStream& Stream) = 0;
    virtual void SaveTableToStream(platform::TStream& Stream, TQRDCompressionAlgorithm CompressionAlgorithm,
                                   uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened,
                                   bool DoNotCloseTable) = 0;
    virtual std::u16string ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                            bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                            bool UseBracketsForNames, bool ExportForeignKeys) = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void OpenTableByFieldDefs(TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                                      TQRDConstraintDefs* ConstraintDefs) = 0;
    // Nothing in the base.
    virtual void UpdateTableDefinitions();
    virtual void CloseTable() = 0;
    // Every field NULL; then, with InsertMode on a table that is not temporary, the
    // defaults. The field area is not cleared.
    virtual void InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode);
    // The index definitions (FIndexDefs in the base).
    virtual TQRDIndexDefs* GetIndexDefs();
    virtual void AddIndex(TQRDIndexDef* IndexDef) = 0;
    virtual void DeleteIndex(const std::u16string& Name) = 0;
    virtual void DeleteAllIndexes() = 0;
    virtual std::u16string FindIndex(TQRDWideStringList* FieldNamesList, TQRDWideStringList* AscDescList,
                                     TQRDWideStringList* CaseSensitivityList) = 0;
    virtual bool IsTemporaryTable() = 0;
    virtual bool IsMemoryTable() = 0;
    virtual bool IsRecordExists() = 0;
    virtual int64_t GetRecordCount() = 0;
    virtual TQRDGetRecordResult GetRecordBuffer(TQRDGetRecordMode GetRecordMode) = 0;
    virtual void SetRecNo(int64_t Value) = 0;
    virtual int64_t GetRecNo() = 0;
    // Applies the filters again, then finds the position again: the current record,
    // else the next, else the prior, else before the first.
    virtual void InternalRefresh();
    // Nothing in the base.
    virtual void InternalInsert();
    // A count that stays the same while the records this cursor reads stay the
    // same, for a cursor in physical order without filters or ranges on a table
    // its session writes in a transaction; 0 (nothing known) otherwise.
    virtual uint64_t UnchangedRecordsStamp() { return 0; }
    virtual void InternalEdit() = 0;
    virtual void InternalCancel(bool ToInsert) = 0;
    virtual void InternalPost(bool ToInsert) = 0;
    virtual void InternalDelete() = 0;
    virtual void DeleteVisibleRecords() = 0;
    virtual void UpdateVisibleRecords(TQRDWideStringList* FieldNames, const std::vector<TQRDVariant*>& Values,
                                      bool SkipFKCheck) = 0;
    virtual void DisableRecordBitmap() = 0;
    virtual void ApplyProjection(TQRDWideStringList* FieldNamesList, TQRDWideStringList* AliasList) = 0;
    virtual void ActivateFilters(const std::u16string& FilterText, bool CaseInsensitive, bool PartialKey) = 0;
    virtual void DeactivateFilters() = 0;
    virtual bool Locate(const std::u16string& KeyFields, const platform::Variant& KeyValues, bool CaseInsensitive,
                        bool PartialKey) = 0;
    virtual bool FindKey(TQRDSearchCondition SearchCondition) = 0;
    virtual void ResetRange() = 0;
    virtual void ApplyRange(uint8_t* StartBuffer, uint8_t* EndBuffer, int32_t StartKeyFieldCount,
                            int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive) = 0;
    // The filter of an SQL statement; the statement keeps owning it.
    virtual void SetSQLFilter(TQRDExpressionBase* FilterExpr) = 0;
    // A stream on a field of the current record; the cursor's BLOB stream list owns it.
    virtual TQRDStream* InternalCreateBlobStream(bool ToInsert, int32_t FieldNo, TQRDBLOBOpenMode OpenMode) = 0;
    virtual void InternalCloseBLOB(int32_t FieldNo) = 0;
    virtual void ClearBLOBStreams(bool WriteOnly) = 0;
    // The whole value of visible BLOB field FieldNo of the current record, as a read
    // stream opened on it, read from the start and closed gives it (the same checks
    // and errors), without listing a stream. False, with nothing done, where the
    // cursor cannot do that (the base; the caller then opens and closes the stream).
    virtual bool ReadBLOBBytes(bool ToInsert, int32_t FieldNo, std::vector<uint8_t>& Bytes);
    virtual int64_t LastAutoincValue(int32_t FieldNo) = 0;
    virtual void SetLastAutoincValue(int64_t Value, int32_t FieldNo) = 0;
    virtual TQRDTableState GetTableState() = 0;
    virtual void LockTable(bool bWriteMode) = 0;
    virtual void UnlockTable(bool bWriteMode) = 0;

    // ---- Base operations ----
    // Reads one Int32 per visible field definition into its FieldNoReference (11186
    // for a short stream).
    void ReceiveFieldNoReferences(platform::TStream& Stream);
    // Visible numbering. False for a NULL field; otherwise copies the field of
    // RecordBuffer into Buffer (10005 for a bad number).
    bool GetFieldData(int32_t FieldNo, void* Buffer, const uint8_t* RecordBuffer);
    // The definition of visible field FieldNo; nil outside the visible list.
    const TQRDFieldDef* FindVisibleFieldDef(int32_t FieldNo) const {
        const TQRDFieldDefs* defs = FVisibleFieldDefs.get();
        if (defs == nullptr || FieldNo < 0 || FieldNo >= defs->Count()) return nullptr;
        return defs->FieldDef(FieldNo);
    }
    // GetFieldData of the visible field whose definition Def the caller found by
    // FindVisibleFieldDef, without looking it up again: the same check of the table
    // field it refers to (10005) and the same copy.
    bool GetVisibleFieldData(const TQRDFieldDef& Def, void* Buffer, const uint8_t* RecordBuffer) {
        // A visible field's reference may have come over the network: it must name a
        // table field before any NULL bit or field byte is touched through it.
        const int32_t bitNo = Def.FieldNoReference;
        const TQRDFieldDefs* fields = FFieldDefs.get();
        if (fields == nullptr || bitNo < 0 || bitNo >= fields->Count()) RaiseBadFieldReference(bitNo);
        return GetRecordBufferFieldDataOf(bitNo, *fields->FieldDef(bitNo), Buffer, RecordBuffer, FRecordBufferSize);
    }
    // Visible numbering; a nil Buffer makes the field NULL (10006 for a bad number).
    void SetFieldData(int32_t FieldNo, const void* Buffer, uint8_t* RecordBuffer);
    // SetFieldData of the visible field whose definition Def the caller found by
    // FindVisibleFieldDef, without looking it up again: the same check of the table
    // field it refers to (10006) and the same write.
    void SetVisibleFieldData(const TQRDFieldDef& Def, const void* Buffer, uint8_t* RecordBuffer);
    // A field of the current record buffer: NULL of type bftUnknown, a BLOB's whole
    // content, or the field's bytes with its type, copied or linked to the buffer.
    // 10317 (direct) or 10737 (visible) for a bad number.
    void GetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool DirectAccess, bool CopyFlag);
    // Writes Value into a field of RecordBuffer (nil: the current record buffer): a
    // NULL value sets the NULL bit; otherwise Value is cast in place to the field's
    // type and at most the field's size is written. 10318 (direct) or 10738 (visible)
    // for a bad number; a BLOB field refuses a value that is not NULL with 11589
    // (direct) or 11591 (visible) and is left unchanged.
    void SetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool DirectAccess, uint8_t* RecordBuffer = nullptr);
    // The whole content of a BLOB field (aFieldNo counts all fields) of the current
    // record, read through a stream on the visible field that stands for it, with a
    // terminating zero (two for wide text); an empty BLOB gives NULL of the field's
    // type. 10737 when no visible field stands for it.
    void GetBLOBValue(TQRDVariant& V, int32_t aFieldNo);

    // Record buffers of RecordBufferSize bytes (content undefined) from the engine
    // memory manager; the first also allocates the scratch buffer.
    uint8_t* AllocateRecordBuffer();
    // Frees the buffer and sets the reference to nil.
    void FreeRecordBuffer(uint8_t*& Buffer);
    // A key buffer of KeyBufferSize bytes.
    uint8_t* AllocateKeyRecordBuffer();
    // Zero-fills KeyBufferSize bytes, then sets every field NULL.
    void InternalInitKeyBuffer(uint8_t* RecordBuffer);

    // Before the first record / after the last.
    void InternalFirst();
    void InternalLast();

    // The position (FirstPosition, LastPosition, CurrentRecordID) in an engine
    // memory block; FreePosition accepts nil and sets the reference to nil.
    void* SavePosition();
    // The same bytes written into Saved (SavedPositionSize bytes the caller owns, for a
    // position kept while one operation runs); returns Saved. Not for FreePosition.
    void* SavePositionIn(uint8_t* Saved) const;
    void RestorePosition(void* Pos);
    void FreePosition(void*& Pos);

    // Writes the bookmark (CurrentRecordID, flag 3 when bInsert, else 0) into the
    // current record buffer, then has the dataset compute its calculated fields.
    void GetCalcFieldsAndBookMarkData(bool bInsert);
    // The record's size on disk; 11625 without fields.
    int32_t GetDiskRecordSize();

    bool IsIndexApplied() const { return FIndexID != -1; }
    bool IsFilterApplied() const {
        return FFilterExpression != nullptr || FilterRecord != nullptr || FSQLFilterExpression != nullptr;
    }
    bool IsRangeApplied() const { return FRangeStartBuffer != nullptr || FRangeEndBuffer != nullptr; }
    bool IsViewRestricted() const { return IsFilterApplied() || IsRangeApplied(); }
    // Has the dataset read its index definitions again.
    void UpdateIndexDefinitions();

    // The record and key buffer layout values over FieldDefs, whose offsets are laid
    // out; platform::EArithmeticError "Integer overflow" when they overflow.
    void SetRecordLayout();

    // ---- Properties ----
    int32_t MemoryTableAllocBy() const { return FMemoryTableAllocBy; }
    void SetMemoryTableAllocBy(int32_t Value) { FMemoryTableAllocBy = Value; }
    bool SettingProjection() const { return FSettingProjection; }
    void SetSettingProjection(bool Value) { FSettingProjection = Value; }
    bool IsProjectionSet() const { return FIsProjectionSet; }
    void SetIsProjectionSet(bool Value) { FIsProjectionSet = Value; }
    const std::u16string& Comment() const { return FComment; }
    void SetComment(std::u16string Value) { FComment = std::move(Value); }
    const std::u16string& TableName() const { return FTableName; }
    void SetTableName(std::u16string Value) { FTableName = std::move(Value); }
    const std::u16string& IndexName() const { return FIndexName; }
    // Stores the name; IndexID becomes the object id of the index definition of
    // that name, -1 when there is none.
    void SetIndexName(const std::u16string& Value);
    int32_t IndexID() const { return FIndexID; }
    void SetIndexID(int32_t Value) { FIndexID = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value) { FInMemory = Value; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    TQRDBaseSession* Session() const { return FSession; }
    void SetSession(TQRDBaseSession* Value) { FSession = Value; }
    bool IsOpen() const { return FIsOpen; }
    void SetIsOpen(bool Value) { FIsOpen = Value; }
    bool PhysicalOrder() const { return FPhysicalOrder; }
    void SetPhysicalOrder(bool Value) { FPhysicalOrder = Value; }
    void* CurrentRecordPositionInIndex() const { return FCurrentRecordPositionInIndex; }
    void SetCurrentRecordPositionInIndex(void* Value) { FCurrentRecordPositionInIndex = Value; }
    uint8_t* TempRecordBuffer() const { return FTempRecordBuffer.get(); }
    uint8_t* CurrentRecordBuffer() const { return FCurrentRecordBuffer; }
    void SetCurrentRecordBuffer(uint8_t* Value) { FCurrentRecordBuffer = Value; }
    uint8_t* EditRecordBuffer() const { return FEditRecordBuffer; }
    void SetEditRecordBuffer(uint8_t* Value) { FEditRecordBuffer = Value; }
    TQRDConstraintDefs* ConstraintDefs() const { return FConstraintDefs.get(); }
    void SetConstraintDefs(std::unique_ptr<TQRDConstraintDefs> Value) { FConstraintDefs = std::move(Value); }
    TQRDFieldDefs* FieldDefs() const { return FFieldDefs.get(); }
    void SetFieldDefs(std::unique_ptr<TQRDFieldDefs> Value) { FFieldDefs = std::move(Value); }
    TQRDFieldDefs* VisibleFieldDefs() const { return FVisibleFieldDefs.get(); }
    void SetVisibleFieldDefs(std::unique_ptr<TQRDFieldDefs> Value) { FVisibleFieldDefs = std::move(Value); }
    TQRDIndexDefs* IndexDefs() { return GetIndexDefs(); }
    void SetIndexDefs(std::unique_ptr<TQRDIndexDefs> Value) { FIndexDefs = std::move(Value); }
    TQRDCompression& BLOBCompression() { return FBLOBCompression; }
    TQRDBLOBStreamList* BLOBStreams() const { return FBLOBStreams.get(); }
    void SetBLOBStreams(std::unique_ptr<TQRDBLOBStreamList> Value) { FBLOBStreams = std::move(Value); }
    TQRDRecordBitmap* RecordBitmap() const { return FRecordBitmap.get(); }
    // Takes the bitmap over, freeing the one held.
    void SetRecordBitmap(std::unique_ptr<TQRDRecordBitmap> Value);
    bool IsClientCursor() const { return FIsClientCursor; }
    void SetIsClientCursor(bool Value) { FIsClientCursor = Value; }
    bool CreateTableStarted() const { return FCreateTableStarted; }
    void SetCreateTableStarted(bool Value) { FCreateTableStarted = Value; }
    bool RandomOrder() const { return FRandomOrder; }
    void SetRandomOrder(bool Value) { FRandomOrder = Value; }
    bool SkipTableExistsCheck() const { return FSkipTableExistsCheck; }
    void SetSkipTableExistsCheck(bool Value) { FSkipTableExistsCheck = Value; }
    bool DirectSetAutoInc() const { return FDirectSetAutoInc; }
    void SetDirectSetAutoInc(bool Value) { FDirectSetAutoInc = Value; }
    bool CaseInsensitive() const { return FCaseInsensitive; }
    bool IsView() const { return FIsView; }
    void SetIsView(bool Value) { FIsView = Value; }
    bool IsViewWithCheckOption() const { return FIsViewWithCheckOption; }
    void SetIsViewWithCheckOption(bool Value) { FIsViewWithCheckOption = Value; }
    const std::u16string& ViewName() const { return FViewName; }
    void SetViewName(std::u16string Value) { FViewName = std::move(Value); }
    const std::u16string& ViewColumns() const { return FViewColumns; }
    void SetViewColumns(std::u16string Value) { FViewColumns = std::move(Value); }
    const std::u16string& ViewSelect() const { return FViewSelect; }
    void SetViewSelect(std::u16string Value) { FViewSelect = std::move(Value); }
    int32_t ErrorCode() const { return FErrorCode; }
    void SetErrorCode(int32_t Value) { FErrorCode = Value; }
    const std::u16string& ErrorMessage() const { return FErrorMessage; }
    void SetErrorMessage(std::u16string Value) { FErrorMessage = std::move(Value); }
    bool IsDesignMode() const { return FIsDesignMode; }
    void SetIsDesignMode(bool Value) { FIsDesignMode = Value; }
    int32_t RecordBufferSize() const { return FRecordBufferSize; }
    void SetRecordBufferSize(int32_t Value) { FRecordBufferSize = Value; }
    int32_t RecordSize() const { return FRecordSize; }
    void SetRecordSize(int32_t Value) { FRecordSize = Value; }
    int32_t KeyBufferSize() const { return FKeyBufferSize; }
    void SetKeyBufferSize(int32_t Value) { FKeyBufferSize = Value; }
    int32_t KeyOffset() const { return FKeyOffset; }
    void SetKeyOffset(int32_t Value) { FKeyOffset = Value; }
    int32_t KeyFieldCount() const { return FKeyFieldCount; }
    void SetKeyFieldCount(int32_t Value) { FKeyFieldCount = Value; }
    int32_t FieldValuesOffset() const { return FFieldValuesOffset; }
    void SetFieldValuesOffset(int32_t Value) { FFieldValuesOffset = Value; }
    int32_t CalculatedFieldsOffset() const { return FCalculatedFieldsOffset; }
    void SetCalculatedFieldsOffset(int32_t Value) { FCalculatedFieldsOffset = Value; }
    int32_t BookmarkOffset() const { return FBookmarkOffset; }
    void SetBookmarkOffset(int32_t Value) { FBookmarkOffset = Value; }
    TQRDExpressionBase* FilterExpression() const { return FFilterExpression.get(); }
    void SetFilterExpression(std::unique_ptr<TQRDExpressionBase> Value) { FFilterExpression = std::move(Value); }
    // Not owned: the SQL statement that set it frees it.
    TQRDExpressionBase* SQLFilterExpression() const { return FSQLFilterExpression; }
    void SetSQLFilterExpression(TQRDExpressionBase* Value) { FSQLFilterExpression = Value; }
    // Gives the cursor an SQL filter of its own, freed with the cursor (or when
    // another is taken): a result cursor handed out outlives the statement whose
    // filter it was reading.
    void TakeSQLFilter(std::unique_ptr<TQRDExpressionBase> Filter) {
        std::unique_ptr<TQRDExpressionBase> old = std::move(FOwnedSQLFilter);
        FOwnedSQLFilter = std::move(Filter);
        SetSQLFilter(FOwnedSQLFilter.get());
    }
    // Gives the cursor the processor whose result it reads (a view's cursor): the
    // processor keeps the result's tables and their database open, and is freed with
    // the cursor, after the cursor has closed its table.
    void KeepResultSource(std::unique_ptr<TQRDSQLProcessor> Source);
    uint8_t* KeyBuffer() const { return FKeyBuffer; }
    void SetKeyBuffer(uint8_t* Value) { FKeyBuffer = Value; }
    uint8_t* RangeStartBuffer() const { return FRangeStartBuffer; }
    void SetRangeStartBuffer(uint8_t* Value) { FRangeStartBuffer = Value; }
    uint8_t* RangeEndBuffer() const { return FRangeEndBuffer; }
    void SetRangeEndBuffer(uint8_t* Value) { FRangeEndBuffer = Value; }
    bool RangeStartExclusive() const { return FRangeStartExclusive; }
    void SetRangeStartExclusive(bool Value) { FRangeStartExclusive = Value; }
    bool RangeEndExclusive() const { return FRangeEndExclusive; }
    void SetRangeEndExclusive(bool Value) { FRangeEndExclusive = Value; }
    int32_t RangeStartKeyFieldCount() const { return FRangeStartKeyFieldCount; }
    void SetRangeStartKeyFieldCount(int32_t Value) { FRangeStartKeyFieldCount = Value; }
    int32_t RangeEndKeyFieldCount() const { return FRangeEndKeyFieldCount; }
    void SetRangeEndKeyFieldCount(int32_t Value) { FRangeEndKeyFieldCount = Value; }
    bool Repair() const { return FRepair; }
    void SetRepair(bool Value) { FRepair = Value; }
    // The cursor's table lock is kept when the cursor closes its table.
    bool DoNotUnlockTable() const { return FDoNotUnlockTable; }
    void SetDoNotUnlockTable(bool Value) { FDoNotUnlockTable = Value; }
    int64_t RecordCount() { return GetRecordCount(); }

protected:
    // The visible definition of FieldNo, or the one of all fields with DirectAccess;
    // raises Code for a bad number. BitNo is the field's number among all fields.
    const TQRDFieldDef& CheckedFieldDef(int32_t FieldNo, bool DirectAccess, int32_t Code, int32_t& BitNo) const;
    // GetVisibleFieldData's error for a reference BitNo outside the table's fields (10005).
    [[noreturn]] void RaiseBadFieldReference(int32_t BitNo) const;

    int32_t FMemoryTableAllocBy = 0;  // growth step of an in-memory table made through the cursor
    bool FSettingProjection = false;
    bool FIsProjectionSet = false;
    std::u16string FComment;
    std::u16string FTableName;
    std::u16string FIndexName;
    int32_t FIndexID = -1;  // -1: no index, records in physical order
    bool FReadOnly = false;
    bool FExclusive = false;
    bool FInMemory = false;
    bool FTemporary = false;
    TQRDBaseSession* FSession = nullptr;
    bool FIsOpen = false;
    bool FPhysicalOrder = false;
    void* FCurrentRecordPositionInIndex = nullptr;  // declared; nothing reads it
    TQRDEngineBlock FTempRecordBuffer;  // scratch buffer of RecordBufferSize bytes
    uint8_t* FCurrentRecordBuffer = nullptr;
    uint8_t* FEditRecordBuffer = nullptr;
    std::unique_ptr<TQRDConstraintDefs> FConstraintDefs;
    std::unique_ptr<TQRDFieldDefs> FFieldDefs;
    std::unique_ptr<TQRDFieldDefs> FVisibleFieldDefs;
    std::unique_ptr<TQRDIndexDefs> FIndexDefs;
    TQRDCompression FBLOBCompression;
    std::unique_ptr<TQRDBLOBStreamList> FBLOBStreams;
    std::unique_ptr<TQRDRecordBitmap> FRecordBitmap;
    bool FIsClientCursor = false;
    bool FCreateTableStarted = false;
    bool FRandomOrder = false;
    bool FSkipTableExistsCheck = false;
    bool FDirectSetAutoInc = false;
    bool FCaseInsensitive = false;
    bool FIsView = false;
    bool FIsViewWithCheckOption = false;
    std::u16string FViewName;
    std::u16string FViewColumns;
    std::u16string FViewSelect;
    int32_t FErrorCode = 0;
    std::u16string FErrorMessage;
    bool FIsDesignMode = false;  // DesignTimeMode when the cursor was made
    int32_t FRecordBufferSize = 0;
    int32_t FRecordSize = 0;
    int32_t FKeyBufferSize = 0;
    int32_t FKeyOffset = 0;
    int32_t FKeyFieldCount = 0;
    int32_t FFieldValuesOffset = 0;
    int32_t FCalculatedFieldsOffset = 0;
    int32_t FBookmarkOffset = 0;
    std::unique_ptr<TQRDExpressionBase> FFilterExpression;
    TQRDExpressionBase* FSQLFilterExpression = nullptr;
    std::unique_ptr<TQRDExpressionBase> FOwnedSQLFilter;  // the filter TakeSQLFilter gave
    std::unique_ptr<TQRDSQLProcessor> FResultSource;  // what KeepResultSource gave
    // Key buffers owned by the dataset.
    uint8_t* FKeyBuffer = nullptr;
    uint8_t* FRangeStartBuffer = nullptr;
    uint8_t* FRangeEndBuffer = nullptr;
    bool FRangeStartExclusive = false;
    bool FRangeEndExclusive = false;
    int32_t FRangeStartKeyFieldCount = 0;
    int32_t FRangeEndKeyFieldCount = 0;
    bool FRepair = false;

public:
    TQRDRecordID CurrentRecordID;
    bool FirstPosition = false;  // before the first record
    bool LastPosition = false;   // after the last record
    // Set while the dataset has a record-filter event; nil otherwise.
    TQRDFilterRecordEvent FilterRecord;
    // The owning dataset (not owned); nil for cursors that no dataset owns.
    TQRDCursorDataSetLink* Dataset = nullptr;

protected:
    bool FDoNotUnlockTable = false;
};

}  // namespace qrd
