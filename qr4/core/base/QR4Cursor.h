#pragma once
// The abstract cursor: one open table as one dataset sees it. It holds the table name
// and open options, its own copies of the field, index and constraint definitions,
// the record-buffer layout, the current position, the restrictions of the view and
// the error state of the last edit. The local cursor implements its operations.
//
// Record buffer: the NULL bitmap (bit i set = field i is NULL), the fields at their
// memory offsets, a 6-byte bookmark (the record id) at BookmarkOffset and a bookmark
// flag byte; a key buffer has the same layout up to and including the bookmark.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Variant.h"
#include "platform/os/Stream.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4ScanConditionSource.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

class TQR4BaseSession;
class TQR4Cursor;
class TQR4LocalBLOBStream;
class TQR4RecordBitmap;
class TQR4Stream;

// The dataset side of a cursor: the dataset component implements it.
class TQR4DataSetLink {
public:
    virtual ~TQR4DataSetLink() = default;
    // Reloads the dataset's index definitions from the cursor.
    virtual void UpdateIndexDefinitions(TQR4Cursor* Cursor) = 0;
    // The dataset's cursor, or nil (the base).
    virtual TQR4Cursor* Handle() { return nullptr; }
};

// The dataset's record filter: true accepts the record.
using TQR4FilterRecordEvent = std::function<bool(const uint8_t* RecordBuffer, TQR4DataSetLink* Dataset)>;

// The saved position: FirstPosition, LastPosition, then the record id.
inline constexpr int32_t QR4SavedPositionSize = 8;
inline constexpr int32_t QR4SavedPositionFirst = 0;
inline constexpr int32_t QR4SavedPositionLast = 1;
inline constexpr int32_t QR4SavedPositionPageNo = 2;
inline constexpr int32_t QR4SavedPositionPageItemNo = 6;
static_assert(QR4SavedPositionPageNo + TQR4RecordID::OffsetPageItemNo == QR4SavedPositionPageItemNo);
static_assert(QR4SavedPositionPageItemNo + 2 == QR4SavedPositionSize);

class TQR4Cursor {
public:
    TQR4Cursor() = default;
    // Releases the scratch buffer when the descendant left it.
    virtual ~TQR4Cursor();
    TQR4Cursor(const TQR4Cursor&) = delete;
    TQR4Cursor& operator=(const TQR4Cursor&) = delete;

    // ---- The virtual operations, in slot order ------------------------------------
    virtual void CreateTable(TQR4FieldDefs* FieldDefs, TQR4IndexDefs* IndexDefs, TQR4ConstraintDefs* ConstraintDefs) = 0;
    virtual void DeleteTable(bool Cascade) = 0;
    virtual void EmptyTable() = 0;
    virtual void RenameTable(const std::string& NewTableName) = 0;
    // Renames a field in this cursor's own field definitions only: 30345 when it is
    // missing, 30346 when the new name is taken.
    virtual void RenameField(const std::string& FieldName, const std::string& NewFieldName);
    virtual bool RepairTable(std::string& Log, TQR4BaseSession* NewSession) = 0;
    virtual void AddForeignKey(TQR4ConstraintDefForeignKey* ConstraintDef) = 0;
    virtual void DeleteConstraint(const std::string& Name, bool Cascade, bool FKPartialDelete) = 0;
    virtual void LoadTableFromStream(platform::TStream& Stream) = 0;
    virtual void SaveTableToStream(platform::TStream& Stream, TQR4CompressionAlgorithm CompressionAlgorithm,
                                   uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened,
                                   bool DoNotCloseTable) = 0;
    virtual std::string ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                         bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                         bool UseBracketsForNames) = 0;
    virtual void InternalInitFieldDefs() = 0;
    // Any of the three may be nil.
    virtual void OpenTableByFieldDefs(TQR4FieldDefs* FieldDefs, TQR4IndexDefs* IndexDefs,
                                      TQR4ConstraintDefs* ConstraintDefs) = 0;
    // The base does nothing.
    virtual void UpdateTableDefinitions();
    virtual void CloseTable() = 0;
    virtual void InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) = 0;
    // The base answers the cursor's own index definitions.
    virtual TQR4IndexDefs* GetIndexDefs();
    virtual void AddIndex(TQR4IndexDef* IndexDef) = 0;
    virtual void DeleteIndex(const std::string& Name) = 0;
    virtual void DeleteAllIndexes() = 0;
    virtual std::string FindIndex(std::vector<std::string>* FieldNamesList, std::vector<std::string>* AscDescList,
                                  std::vector<std::string>* CaseSensitivityList) = 0;
    virtual std::string FindOrCreateIndex(std::vector<std::string>* FieldNamesList,
                                          std::vector<std::string>* AscDescList,
                                          std::vector<std::string>* CaseSensitivityList) = 0;
    virtual bool IsTemporaryTable() = 0;
    virtual bool IsMemoryTable() = 0;
    virtual bool IsRecordExists() = 0;
    virtual int64_t GetRecordCount() = 0;
    // A stamp of the table's records that moves with every change of them; given only
    // while no other session or process can change them and the cursor sees the whole
    // table (without BLOB fields) in an index's order, 0 otherwise.
    virtual uint64_t UnchangedRecordsStamp() { return 0; }
    // Whether RecordBuffer's key sorts strictly after OtherRecordBuffer's in the
    // cursor's index; false without one.
    virtual bool FollowsInIndexOrder(const uint8_t*, const uint8_t*) { return false; }
    virtual TQR4GetRecordResult GetRecordBuffer(TQR4GetRecordMode GetRecordMode) = 0;
    virtual void SetRecNo(int64_t Value) = 0;
    virtual int64_t GetRecNo() = 0;
    virtual void InternalInsert() = 0;
    virtual void InternalEdit() = 0;
    virtual void InternalCancel(bool ToInsert) = 0;
    virtual void InternalPost(bool ToInsert) = 0;
    virtual void InternalDelete() = 0;
    virtual void DeleteVisibleRecords() = 0;
    virtual void UpdateVisibleRecords(const std::vector<std::string>& FieldNames,
                                      const std::vector<TQR4Variant*>& Values, bool SkipFKCheck) = 0;
    virtual void DisableRecordBitmap() = 0;
    virtual void ApplyDistinct(std::vector<std::string>* FieldNamesList, std::vector<std::string>* AscDescList,
                               std::vector<std::string>* CaseSensitivityList) = 0;
    virtual void ApplyProjection(std::vector<std::string>* FieldNamesList, std::vector<std::string>* AliasList) = 0;
    virtual void ActivateFilters(const std::string& FilterText, bool CaseInsensitive, bool PartialKey) = 0;
    virtual void DeactivateFilters() = 0;
    virtual bool Locate(const std::string& KeyFields, const platform::Variant& KeyValues, bool CaseInsensitive,
                        bool PartialKey) = 0;
    virtual bool FindKey(TQR4SearchCondition SearchCondition) = 0;
    virtual void ResetRange() = 0;
    virtual void ApplyRange(uint8_t* StartBuffer, uint8_t* EndBuffer, int32_t StartKeyFieldCount,
                            int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive) = 0;
    virtual void SetSQLFilter(TQR4ScanConditionSource* FilterExpr) = 0;
    virtual TQR4Stream* InternalCreateBlobStream(bool ToInsert, int32_t FieldNo, TQR4BLOBOpenMode OpenMode) = 0;
    virtual void InternalCloseBLOB(int32_t FieldNo) = 0;
    virtual void ClearBLOBStreams(bool WriteOnly) = 0;
    virtual int64_t LastAutoincValue(int32_t FieldNo) = 0;
    virtual void SetLastAutoincValue(int64_t Value, int32_t FieldNo) = 0;
    virtual void LockTableForRead() = 0;
    virtual void UnlockTableForRead() = 0;
    virtual void LockTableS(int32_t ErrorCode) = 0;
    virtual void UnlockTableS(int32_t ErrorCode) = 0;
    virtual void LockTableIRW(int32_t ErrorCode) = 0;
    virtual void UnlockTableIRW(int32_t ErrorCode) = 0;
    virtual void LockTableRW(int32_t ErrorCode) = 0;
    virtual void UnlockTableRW(int32_t ErrorCode) = 0;
    virtual bool TryToLockTableS() = 0;
    virtual bool TryToUnlockTableS() = 0;
    virtual bool TryToLockTableIRW() = 0;
    virtual bool TryToUnlockTableIRW() = 0;
    virtual bool TryToLockTableRW() = 0;
    virtual bool TryToUnlockTableRW() = 0;

    // ---- Calls from below, after the slots ------------------------------------------
    // The transaction saves every cursor's position when it starts and restores it when
    // it rolls back. Nothing in the base; the local cursor keeps the position.
    virtual void SaveCurrentPosition();
    virtual void RestoreSavedPosition();
    // Whether closing the table leaves the cursor's table lock held. False in the base;
    // the local cursor answers its own flag.
    virtual bool DoNotUnlockTable() { return false; }
    // Frees a read stream the cursor opened for itself (FieldNo is the number the
    // stream was opened with), leaving the field's other streams open. The base
    // closes the field's BLOB; the local cursor takes that one stream out of its list.
    virtual void FreeBLOBStream(int32_t FieldNo, TQR4Stream* Stream);

    // ---- Field access ----------------------------------------------------------------
    // FieldNo counts the visible fields: 10005 / 10006 outside them, before anything is
    // read or written; then the record-buffer field reader and writer on the table field.
    bool GetFieldData(int32_t FieldNo, void* Buffer, const uint8_t* RecordBuffer);
    void SetFieldData(int32_t FieldNo, const void* Buffer, uint8_t* RecordBuffer);
    // One field of the current record buffer as a value. DirectAccess counts all fields
    // (10317), else the visible ones (10737). A BLOB field is read whole through a
    // read-only BLOB stream of this cursor; an empty one gives NULL of its type.
    void GetFieldValue(TQR4Variant& Value, int32_t FieldNo, bool DirectAccess, bool CopyFlag);
    // A nil RecordBuffer writes the current one. 10318 / 10738 for the field number; a
    // non-NULL value on a BLOB field raises 11589 / 11591 before the record changes.
    void SetFieldValue(TQR4Variant& Value, int32_t FieldNo, bool DirectAccess, uint8_t* RecordBuffer);
    // For each visible field, its table field number from an Int32 of the stream (11186).
    void ReceiveFieldNoReferences(platform::TStream& Stream);

    // ---- Buffers and position -----------------------------------------------------
    // A new engine block of RecordBufferSize bytes; the first call also makes the
    // scratch buffer.
    uint8_t* AllocateRecordBuffer();
    void FreeRecordBuffer(uint8_t*& Buffer);
    uint8_t* AllocateKeyRecordBuffer();
    // Zeroes KeyBufferSize bytes, then marks every field NULL through InternalInitRecord.
    void InternalInitKeyBuffer(uint8_t* RecordBuffer);
    void InternalFirst();
    void InternalLast();
    // A new 8-byte engine block holding the position; RestorePosition copies it back,
    // FreePosition returns it (nothing for nil).
    uint8_t* SavePosition();
    // The same QR4SavedPositionSize bytes into Pos, which the caller owns (nothing allocated).
    void SavePositionTo(uint8_t* Pos) const;
    void RestorePosition(const uint8_t* Pos);
    void FreePosition(uint8_t*& Pos);
    // Disk offset + disk size of the last field; 11625 without fields.
    int32_t GetDiskRecordSize();

    bool IsIndexApplied() const { return FIndexID != -1; }
    bool IsDistinctApplied() const { return FDistinctFieldCount > 0; }
    bool IsFilterApplied() const {
        return FFilterExpression != nullptr || static_cast<bool>(FilterRecord) || FSQLFilterExpression != nullptr;
    }
    bool IsRangeApplied() const { return FRangeStartBuffer != nullptr || FRangeEndBuffer != nullptr; }
    // A filter, a range or a DISTINCT; an index alone does not restrict the view.
    bool IsViewRestricted() const { return IsFilterApplied() || IsRangeApplied() || IsDistinctApplied(); }
    // Tells the dataset, when there is one, to reload its index definitions.
    void UpdateIndexDefinitions();

    // ---- Properties -------------------------------------------------------------------
    const std::string& IndexName() const { return FIndexName; }
    // Stores the name and the object id of the index of that name, -1 when none.
    void SetIndexName(const std::string& Value);
    const std::string& TableName() const { return FTableName; }
    void SetTableName(std::string Value) { FTableName = std::move(Value); }
    int64_t RecordCount() { return GetRecordCount(); }
    TQR4IndexDefs* IndexDefs() { return GetIndexDefs(); }
    TQR4FieldDefs* FieldDefs() const { return FFieldDefs.get(); }
    TQR4FieldDefs* VisibleFieldDefs() const { return FVisibleFieldDefs.get(); }
    TQR4ConstraintDefs* ConstraintDefs() const { return FConstraintDefs.get(); }
    std::vector<TQR4LocalBLOBStream*>& BLOBStreams() { return FBLOBStreams; }

    // The fields, in declaration order. The descendant sets them; the table data and
    // the dataset read and write them directly.
    int32_t FMemoryTableAllocBy = 0;
    bool FSettingProjection = false;
    bool FIsProjectionSet = false;
    std::string FTableName;
    std::string FIndexName;
    int32_t FIndexID = -1;
    bool FReadOnly = false;
    bool FExclusive = false;
    bool FInMemory = false;
    bool FTemporary = false;
    TQR4BaseSession* FSession = nullptr;
    bool FIsOpen = false;
    bool FPhysicalOrder = false;
    void* FCurrentRecordPositionInIndex = nullptr;
    uint8_t* FTempRecordBuffer = nullptr;
    uint8_t* FCurrentRecordBuffer = nullptr;
    uint8_t* FDistinctRecordBuffer = nullptr;
    uint8_t* FEditRecordBuffer = nullptr;
    // The autoincrement fields of the record being inserted that got no value when it
    // was made (their sequences had none left): a post that leaves one NULL fails.
    std::vector<TQR4UnnumberedField> FUnnumberedFields;
    std::unique_ptr<TQR4ConstraintDefs> FConstraintDefs;
    TQR4Compression FBLOBCompression;
    std::unique_ptr<TQR4FieldDefs> FFieldDefs;
    std::unique_ptr<TQR4FieldDefs> FVisibleFieldDefs;
    std::unique_ptr<TQR4IndexDefs> FIndexDefs;
    std::vector<TQR4LocalBLOBStream*> FBLOBStreams;
    TQR4RecordBitmap* FRecordBitmap = nullptr;  // owned by the descendant
    bool FIsClientCursor = false;
    bool FCreateTableStarted = false;
    bool FRandomOrder = false;
    bool FSkipTableExistsCheck = false;
    int32_t FErrorCode = 0;
    std::string FErrorMessage;
    bool FIsDesignMode = false;
    int32_t FRecordBufferSize = 0;
    int32_t FRecordSize = 0;
    int32_t FKeyBufferSize = 0;
    int32_t FKeyOffset = 0;
    int32_t FKeyFieldCount = 0;
    int32_t FFieldValuesOffset = 0;
    int32_t FCalculatedFieldsOffset = 0;
    int32_t FBookmarkOffset = 0;
    std::unique_ptr<TQR4ScanConditionSource> FFilterExpression;
    std::unique_ptr<TQR4ScanConditionSource> FSQLFilterExpression;
    uint8_t* FKeyBuffer = nullptr;
    uint8_t* FRangeStartBuffer = nullptr;
    uint8_t* FRangeEndBuffer = nullptr;
    bool FRangeStartExclusive = false;
    bool FRangeEndExclusive = false;
    int32_t FRangeStartKeyFieldCount = 0;
    int32_t FRangeEndKeyFieldCount = 0;
    int32_t FDistinctFieldCount = 0;
    bool FRepair = false;
    TQR4RecordID CurrentRecordID;
    bool FirstPosition = false;
    bool LastPosition = false;
    TQR4FilterRecordEvent FilterRecord;
    TQR4DataSetLink* Dataset = nullptr;

private:
    // The table field behind FieldNo; Code for a number outside the counted list.
    TQR4FieldDef* FieldForValue(int32_t FieldNo, bool DirectAccess, int32_t Code) const;
    // Reads the whole BLOB of a field into Value (NULL of its type when empty).
    void ReadBLOBValue(TQR4Variant& Value, int32_t FieldNo, const TQR4FieldDef& Field);
};

}  // namespace qr4
