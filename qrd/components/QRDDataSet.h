#pragma once
// The dataset component: the common base of the table and query components. Its
// records come from one engine cursor (Handle) that it owns (or borrows as an
// external handle), whose record buffers it uses as the data-access layer's record
// buffers, and it holds a database component while any of its reasons for holding
// one (the DB flags) is set.
//
// Record buffer: the cursor's field area, at BookmarkOffset the 6-byte record
// address and the bookmark-flag byte (0 current, 1 before the first, 2 after the
// last, 3 inserted), then at CalculatedFieldsOffset the calculated fields (each a
// presence byte and the field's DataSize bytes at the field's Offset). Bookmarks
// are 7 bytes; the first 6 are the record address.
//
// Key buffers (six: 0 lookup key, 1 range start, 2 range end, 3 applied range
// start, 4 applied range end, 5 saved copy) come from the cursor's key-buffer
// allocation and carry the key state at the cursor's KeyOffset.
//
// Record counts and record numbers are 64-bit throughout. Errors a fetch swallows
// (the data-access layer asks for an answer, not an exception) are kept in
// LastFetchError() until the next successful fetch.
//
// BLOB streams: CreateBlobStream hands the caller a stream it owns; the stream
// writes its content back into the record when the caller destroys it (close it
// before Post). A stream still open when the record is posted or cancelled is
// written back by the post and then reads and writes nothing; an engine stream
// opened through the cursor alone, without a component stream, is dropped at the
// post WITHOUT writing back.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/Definitions.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

class TQRDAdvFieldDefs;
class TQRDBaseSession;
class TQRDDatabase;
class TQRDForeignKeyDefs;
class TQRDSession;

// The last error a fetch turned into a plain answer (no record, count 0, -1).
struct TQRDFetchError {
    int32_t Code = 0;  // the engine code; 0 for an error of another kind
    std::u16string Message;
    bool Present() const { return !Message.empty() || Code != 0; }
};

// DB flags: the reasons a dataset holds its database component.
inline constexpr int QRDDBFlagCursor = 0;
inline constexpr int QRDDBFlagPrepare = 1;
inline constexpr int QRDDBFlagExecute = 2;
inline constexpr int QRDDBFlagTableOperation = 3;
inline constexpr int QRDDBFlagRebuild = 4;
inline constexpr int QRDDBFlagIndexOperation = 5;
inline constexpr int QRDDBFlagProvider = 10;

// Key buffer numbers.
inline constexpr int QRDKeyLookup = 0;
inline constexpr int QRDKeyRangeStart = 1;
inline constexpr int QRDKeyRangeEnd = 2;
inline constexpr int QRDKeyAppliedRangeStart = 3;
inline constexpr int QRDKeyAppliedRangeEnd = 4;
inline constexpr int QRDKeySaved = 5;
inline constexpr int QRDKeyBufferCount = 6;

class TQRDDataSet : public platform::TDataSet, public TQRDCursorDataSetLink, public TQRDBoundDataSet {
public:
    explicit TQRDDataSet(platform::TComponent* AOwner);
    ~TQRDDataSet() override;
    std::string ClassName() const override { return "TQRDDataSet"; }

    // ---- Operations a descendant extends ----
    // Closes the dataset; the database component calls it to release its datasets.
    void Disconnect() override;
    // Sets or clears one DB flag (0..15). Setting the first opens the database
    // component (11245 when none can be opened); clearing the last releases it.
    virtual void SetDBFlag(int Flag, bool Value);
    // A new cursor; nil in the base.
    virtual std::unique_ptr<TQRDCursor> CreateHandle();
    // Frees the cursor unless it is the external handle; Handle() is nil afterwards.
    virtual void DestroyHandle();
    // The last step of opening; nothing in the base.
    virtual void PrepareCursor();

    // ---- Properties ----
    std::string CurrentVersion() const;
    void SetCurrentVersion(const std::string& Value) { FCurrentVersion = Value; }
    bool StoreDefs() const { return FStoreDefs; }
    void SetStoreDefs(bool Value) { FStoreDefs = Value; }
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& Value);
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value);
    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::string& Value);
    // Stores the name without any check.
    void ChangeCurrentDatabaseName(const std::string& Value) { FDatabaseName = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool Temporary() const { return FTemporary; }
    bool CaseInsensitive() const { return FCaseInsensitive; }
    // Stores it; with a cursor, the cursor's setting too.
    void SetCaseInsensitive(bool Value) override;
    TQRDDataSet* LogComponent() const { return FLogComponent; }
    void SetLogComponent(TQRDDataSet* Value) { FLogComponent = Value; }
    bool ValuesChangedByEventHandler() const { return FValuesChangedByEventHandler; }
    void SetValuesChangedByEventHandler(bool Value) { FValuesChangedByEventHandler = Value; }
    bool IsTable() const { return FIsTable; }
    void SetIsTable(bool Value) { FIsTable = Value; }
    bool Repair() const { return FRepair; }
    void SetRepair(bool Value) { FRepair = Value; }
    TQRDCursor* Handle() override { return FHandle; }
    TQRDCursor* Handle() const { return FHandle; }
    TQRDDatabase* Database() const { return FDatabase; }
    // The held database's session, else the session of SessionName, else the
    // default session.
    TQRDSession* DBSession() const;
    // The engine session of the held database; nil without one.
    TQRDBaseSession* GetBaseSession() const;
    uint16_t DBFlags() const { return FDBFlags; }
    bool IsProjectionSet() const { return FIsProjectionSet; }
    int32_t KeySize() const { return FKeySize; }
    int32_t IndexFieldCount() const { return FIndexFieldCount; }
    // 1-based field numbers of the current index's columns.
    const std::vector<uint16_t>& IndexFieldMap() const { return FIndexFieldMap; }
    // A cursor lent from outside: used as Handle while set, never freed here.
    TQRDCursor* ExternalHandle() const { return FExternalHandle; }
    void SetExternalHandle(TQRDCursor* Value) { FExternalHandle = Value; }
    const TQRDFetchError& LastFetchError() const { return FLastFetchError; }

    // ---- Definitions ----
    platform::TIndexDefs& IndexDefs() { return FIndexDefs; }
    // Copies Value through IndexDefsAssign.
    void SetIndexDefs(const platform::TIndexDefs& Value);
    TQRDFieldDefs* QRDFieldDefs() const { return FQRDFieldDefs.get(); }
    TQRDIndexDefs* AdvIndexDefs() const { return FAdvIndexDefs.get(); }
    TQRDAdvFieldDefs* AdvFieldDefs() const { return FAdvFieldDefs.get(); }
    TQRDForeignKeyDefs* ForeignKeyDefs() const { return FForeignKeyDefs.get(); }
    TQRDConstraintDefs* QRDConstraintDefs() const { return FQRDConstraintDefs.get(); }
    platform::TIndexDefs& RestructureIndexDefs() { return FRestructureIndexDefs; }
    TQRDAdvFieldDefs* RestructureFieldDefs() const { return FRestructureFieldDefs.get(); }
    TQRDForeignKeyDefs* RestructureForeignKeyDefs() const { return FRestructureForeignKeyDefs.get(); }
    // Fills every list from an open cursor; nothing for nil.
    void GetTableDefinitions(TQRDCursor* Cursor);
    void UpdateIndexDefinitions(TQRDCursor* Cursor) override;
    // Dest.Assign(Source), then the case-insensitive and descending field lists,
    // which the plain copy leaves out.
    static void IndexDefsAssign(const platform::TIndexDefs& Source, platform::TIndexDefs& Dest);
    void ClearDefinitions();
    void AssignDefinitions(TQRDDataSet& Source);

    // ---- Positions and bookmarks ----
    void SetRecNo(int64_t Value) override;
    TQRDRecordID GetCurrentRecordID();
    // Moves to Source's current record; both open on the same table.
    void GotoCurrent(TQRDDataSet& Source);
    bool BookmarkValid(const platform::TBookmark& Bookmark) override;
    int CompareBookmarks(const platform::TBookmark& Bookmark1, const platform::TBookmark& Bookmark2) override;

    // ---- Index information and key buffers ----
    void LoadIndexFieldMap();
    void ApplyIndexName(const std::u16string& Name);
    // Clears an applied range; false when an SQL filter stands in its place.
    bool ClearCursorRange();
    bool HasActiveIndex();
    uint8_t* KeyBuffers(int Index) const { return FKeyBuffers[static_cast<size_t>(Index)]; }
    uint8_t* KeyBuffer() const { return FKeyBuffer; }
    void SetKeyBuffer(uint8_t* Value) { FKeyBuffer = Value; }
    void AllocateKeyBuffers();
    uint8_t* ClearKeyBuffer(uint8_t* Buffer);
    void ReleaseKeyBuffers() noexcept;

    // ---- Sizes and projection ----
    int32_t GetDiskRecordSize();
    int32_t GetOptimalPageSize();
    void ApplyProjection(TQRDWideStringList* FieldNamesList, TQRDWideStringList* AliasList);

    // ---- Field data (QRDDataSetFields.cpp) ----
    bool GetFieldData(const platform::TField* Field, void* Buffer) final;
    // The native form straight to the read above; the value form of a date, time or
    // date-time field through a scratch value on the stack and the base conversion,
    // without a call through the base dataset's steps; any other as the base's.
    bool GetFieldData(const platform::TField* Field, void* Buffer, bool NativeFormat) final;
    void SetFieldData(platform::TField* Field, const void* Buffer) override;
    using platform::TDataSet::SetFieldData;
    void DataConvert(const platform::TField* Field, const void* Source, void* Dest, bool ToNative) final;
    // FieldNo counts from 0 (the fields in definition order).
    void GetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool DirectAccess, bool CopyFlag);
    void SetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool DirectAccess);
    std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField* Field,
                                                        platform::TBlobStreamMode Mode) override;
    void CloseBlob(platform::TField* Field) override;
    // The value of BLOB field Field as IsNull and then AsBytes give it: false for NULL,
    // else its bytes in Bytes; the same checks and errors. Where the cursor can, the
    // value is read without a component stream.
    bool ReadBlobValue(platform::TField& Field, std::vector<uint8_t>& Bytes);
    void SetWideMemoField(platform::TField* Field, const std::u16string& Value);
    std::u16string GetWideMemoField(platform::TField* Field);
    // The record buffer field access uses in the current state (nil for none).
    uint8_t* GetStateRecordBuffer();

    // ---- Record events ----
    bool IsBeforeInsertRecordAssigned() const;
    bool IsAfterInsertRecordAssigned() const;
    bool IsBeforeUpdateRecordAssigned() const;
    bool IsAfterUpdateRecordAssigned() const;
    bool IsBeforeDeleteRecordAssigned() const;
    bool IsAfterDeleteRecordAssigned() const;
    const TQRDArrayOfTQRDVariant& OldFieldValues() const { return FOldFieldValues; }
    const TQRDArrayOfTQRDVariant& NewFieldValues() const { return FNewFieldValues; }

    // ---- Filters and search ----
    void SetFiltered(bool Value) override;
    void SetFilterText(const std::u16string& Value) override;
    void SetFilterOptions(platform::TFilterOptions Value) override;
    void SetOnFilterRecord(TFilterRecordEvent Value) override;
    void ActivateFilters() override;
    void DeactivateFilters();
    // The statement keeps owning the expression.
    void SetSQLFilter(TQRDExpressionBase* FilterExpr);
    bool Locate(std::u16string_view KeyFields, const platform::Variant& KeyValues,
                platform::TLocateOptions Options) override;
    platform::Variant Lookup(std::u16string_view KeyFields, const platform::Variant& KeyValues,
                             std::u16string_view ResultFields) override;

    // Runs InternalClose and forgets the cursor without freeing it: the caller
    // receives the cursor the dataset owned (nil for an external one). The query
    // processor hands result cursors over this way.
    std::unique_ptr<TQRDCursor> ResetHandle();

    // ---- Bulk operations and locks ----
    void DeleteVisibleRecords();
    void UpdateVisibleRecords(TQRDWideStringList* FieldNames, const std::vector<TQRDVariant*>& Values);
    void LockTable(bool bWriteMode);
    void UnlockTable(bool bWriteMode);

    // ---- Called back by the cursor ----
    void ClearAndGetCalcFields(uint8_t* Buffer) override;

    // ---- Provider support (QRDDataSetProvider.cpp) ----
    // The provider's changes to apply (PSUpdateRecord).
    TUpdateRecordEvent OnUpdateRecord;
    // Runs ASQL (its " @ "-quoted names rewritten) through a temporary query with DB
    // flag 10 held for the call; returns the rows affected.
    int64_t PSExecuteStatement(const std::u16string& ASQL, platform::TParams* AParams,
                               std::unique_ptr<platform::TDataSet>* ResultSet) override;
    // DB flag 10 is held from the start to the end of the transaction.
    void PSStartTransaction() override;
    void PSEndTransaction(bool Commit) override;
    // The cursor's session; without a cursor the held database, else the default
    // session's database component of the name; one not connected answers False.
    bool PSInTransaction() override;
    bool PSIsSQLBased() override { return true; }
    bool PSIsSQLSupported() override { return true; }
    std::u16string PSGetQuoteChar() override { return u" @ "; }
    bool PSUpdateRecord(platform::TUpdateKind UpdateKind, platform::TDataSet& Delta) override;
    // Text re-emitted token by token through the SQL lexer, each token followed by one
    // blank and each statement by ";" and a line break: quoted strings in double
    // quotes, bracketed ones in brackets, parameters as ":name", back-quoted strings
    // and ":=" dropped, and a name between separate "@" markers bracketed.
    static void RewriteParamMarkers(std::u16string_view Text, std::u16string& Result);

protected:
    // ---- Database binding ----
    TQRDDatabase* OpenDatabase();
    void CloseDatabase(TQRDDatabase* Database);
    void CheckDatabaseSession();
    void SetTemporaryFlag(bool Value) { FTemporary = Value; }
    void SetInMemoryFlag(bool Value) { FInMemory = Value; }
    void SetProjectionFlag(bool Value) { FIsProjectionSet = Value; }

    // ---- Data-access layer hooks ----
    void SetActive(bool Value) override;
    void OpenCursor(bool InfoQuery) override;
    void CloseCursor() override;
    void InternalOpen() override;
    void InternalClose() override;
    void InternalInitFieldDefs() override;
    bool IsCursorOpen() const override { return FHandle != nullptr; }
    platform::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(platform::TRecordBuffer& Buffer) override;
    int32_t GetRecordSize() override;
    void InitRecord(platform::TRecordBuffer Buffer) override;
    void InternalInitRecord(platform::TRecordBuffer Buffer) override;
    void ClearCalcFields(platform::TRecordBuffer Buffer) override;
    platform::TGetResult GetRecord(platform::TRecordBuffer Buffer, platform::TGetMode GetMode, bool DoCheck) override;
    bool GetCurrentRecord(platform::TRecordBuffer Buffer) override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalSetToRecord(platform::TRecordBuffer Buffer) override;
    void InternalRefresh() override;
    int64_t GetRecordCount() override;
    int64_t GetRecNo() override;
    void GetBookmarkData(platform::TRecordBuffer Buffer, uint8_t* Data) override;
    void SetBookmarkData(platform::TRecordBuffer Buffer, const uint8_t* Data) override;
    platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer Buffer) override;
    void SetBookmarkFlag(platform::TRecordBuffer Buffer, platform::TBookmarkFlag Value) override;
    void InternalGotoBookmark(const uint8_t* Bookmark) override;
    bool GetIsIndexField(const platform::TField* Field) override;
    void InternalInsert() override;
    void FillForAppend() override;
    void InternalEdit() override;
    void InternalCancel() override;
    void InternalPost() override;
    void InternalAddRecord(platform::TRecordBuffer Buffer, bool Append) override;
    void InternalDelete() override;
    bool GetCanModify() override { return !FReadOnly; }
    bool FindRecord(bool Restart, bool GoForward) override;

    // ---- Editing helpers (QRDDataSetFields.cpp) ----
    void CreateFieldValueArrays();
    void FreeFieldValueArrays() noexcept;
    static void ClearFieldValues(TQRDArrayOfTQRDVariant& Values) noexcept;
    void ReadFieldValues(TQRDArrayOfTQRDVariant& Values);
    bool FireBeforeInsertRecord();
    void FireAfterInsertRecord();
    bool FireBeforeUpdateRecord();
    void FireAfterUpdateRecord();
    bool FireBeforeDeleteRecord();
    void FireAfterDeleteRecord();
    void FreeEditRecordBuffer() noexcept;
    // Positions the cursor on the first record matching the key; fills the
    // temporary buffer. The state is restored in every case.
    bool LocateRecord(std::u16string_view KeyFields, const platform::Variant& KeyValues,
                      platform::TLocateOptions Options);
    bool HasFilterHandler() const { return static_cast<bool>(OnFilterRecord()); }
    bool InternalFilterRecord(uint8_t* Buffer);
    // GetFieldData of a visible field whose record form differs from the field's
    // (ReadsThroughScratch): read into a scratch value and converted. Apart from the
    // common reads, so that those keep a small frame.
    [[gnu::noinline]] bool GetScratchFieldData(const platform::TField* Field, const TQRDFieldDef& Def, TQRDCursor* Cursor,
                                               void* Buffer, const uint8_t* Record);
    // The value form (TDateTime) of a date, time or date-time field of 4, 4 or 8 bytes:
    // its native read into a zeroed scratch value, then the base conversion. Apart from
    // the native reads, so that those keep a small frame.
    [[gnu::noinline]] bool GetDateTimeValue(const platform::TField* Field, void* Buffer);
    // Engine form <-> TDateTime of a date, time, date-time or time-stamp field.
    void ConvertDateTime(const platform::TField* Field, const void* Source, void* Dest, bool ToEngine);
    // The cursor, else the engine error Code "Nil pointer occured".
    TQRDCursor* CheckedHandle(int32_t Code) const;
    // Records a swallowed fetch error.
    void KeepFetchError(const std::exception& E);
    // 10026 "Cannot retreive record"; over a kept error, an engine error's code (10026 for
    // another kind), and a message that ends with that error's message.
    [[noreturn]] void RaiseCannotRetrieveRecord() const;

    // ---- State shared with the descendants ----
    bool FDeleteRecordFlag = false;
    bool FInsertOrEditComplete = false;
    uint8_t* FFilterBuffer = nullptr;
    uint8_t* FEditRecordBuffer = nullptr;

private:
    void SetDBFlagBit(int Flag, bool Value) {
        if (Value)
            FDBFlags = static_cast<uint16_t>(FDBFlags | (1u << Flag));
        else
            FDBFlags = static_cast<uint16_t>(FDBFlags & ~(1u << Flag));
    }
    bool DBFlagSet(int Flag) const { return (FDBFlags & (1u << Flag)) != 0; }
    void ReleaseDatabase();
    // Whether the window holds only the record this dataset appended last, read
    // by the cursor and still the table's last record in the cursor's order.
    bool WindowHoldsLastAppended();
    // What an append's Post needs to know whether the posted record ends the cursor's order.
    void NoteAppendBase();
    void NotePostedAppend(uint64_t StampBefore);

    // The window's last row was the last record at stamp FAppendBaseStamp
    // (FAppendBaseLast, none in an empty table); 0 when not known.
    uint64_t FAppendBaseStamp = 0;
    bool FAppendBaseEmpty = true;
    TQRDRecordID FAppendBaseLast;
    // The appended record FPostedID was the last record at stamp FPostedStamp.
    uint64_t FPostedStamp = 0;
    TQRDRecordID FPostedID;

    std::string FCurrentVersion;
    std::unique_ptr<TQRDCursor> FOwnedHandle;
    TQRDCursor* FHandle = nullptr;
    std::string FSessionName;
    int32_t FIndexFieldCount = 0;
    std::vector<uint16_t> FIndexFieldMap;
    int32_t FKeySize = 0;
    uint16_t FDBFlags = 0;
    TQRDDatabase* FDatabase = nullptr;
    std::string FDatabaseName;
    bool FInMemory = false;
    bool FTemporary = false;
    bool FReadOnly = false;
    bool FStoreDefs = false;
    TQRDCursor* FExternalHandle = nullptr;
    bool FIsTable = false;
    bool FIsProjectionSet = false;
    TQRDDataSet* FLogComponent = nullptr;
    TQRDArrayOfTQRDVariant FOldFieldValues;
    TQRDArrayOfTQRDVariant FNewFieldValues;
    bool FValuesChangedByEventHandler = false;
    bool FRepair = false;
    bool FCaseInsensitive = false;
    platform::TIndexDefs FIndexDefs{this};
    std::unique_ptr<TQRDFieldDefs> FQRDFieldDefs;
    std::unique_ptr<TQRDIndexDefs> FAdvIndexDefs;
    std::unique_ptr<TQRDAdvFieldDefs> FAdvFieldDefs;
    std::unique_ptr<TQRDForeignKeyDefs> FForeignKeyDefs;
    platform::TIndexDefs FRestructureIndexDefs{this};
    std::unique_ptr<TQRDAdvFieldDefs> FRestructureFieldDefs;
    std::unique_ptr<TQRDForeignKeyDefs> FRestructureForeignKeyDefs;
    std::unique_ptr<TQRDConstraintDefs> FQRDConstraintDefs;
    std::array<uint8_t*, QRDKeyBufferCount> FKeyBuffers{};
    uint8_t* FKeyBuffer = nullptr;
    TQRDFetchError FLastFetchError;
};

// The largest multiple of the disk record size that fits in a page's 65,514 data
// bytes, plus the 21-byte page header; a record larger than that gives its own
// size plus the header.
int32_t OptimalPageSizeFor(int32_t DiskRecordSize);

// A double as a single-precision field stores it: the single nearest to the
// double's 15-significant-digit decimal form, whatever the locale (files written
// by other programs hold values made by this rule).
float DoubleToStoredSingle(double Value);

// Whether Field of DataSet is a wide memo: 11233 without a cursor, 11234 for a
// field number outside the cursor's visible fields.
bool IsWideMemoField(TQRDDataSet& DataSet, const platform::TField& Field);

}  // namespace qrd
