#pragma once
// The dataset base of the older engine's components: a platform dataset bound to one
// engine cursor. It binds the dataset to a database component through its session,
// keeps the field, index and foreign-key definitions in the platform's, the engine's
// and the public form, and implements the platform's record-buffer, bookmark,
// navigation, field-data and editing hooks on the cursor's record buffers. The table
// and query components derive from it and make the cursor (CreateHandle).
//
// Record buffer (allocated by the cursor, RecordBufferSize bytes):
//   the NULL bits and the fields at their memory offsets, ending at E;
//   E      the record address: page number (Int32), item number (UInt16);
//   E + 6  the bookmark flag: 0 current, 1 before first, 2 after last, 3 new record;
//   E + 7  the calculated area: per calculated or lookup field, at its Offset, one
//          flag byte (non-zero: has a value) followed by its DataSize bytes.
// A bookmark is the 6-byte record address (BookmarkSize 7).
//
// Errors turned into results: GetRecordCount answers 0 and GetRecNo -1 when the cursor
// raises, and GetCurrentRecord False, since the platform's navigation calls them
// between other steps; an engine error there shows again on the next operation only
// when the cursor reports it again.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/Definitions.h"
#include "platform/db/Fields.h"
#include "platform/db/Variant.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

class TQR4AdvFieldDefs;
class TQR4BlobStream;
class TQR4Database;
class TQR4ForeignKeyDefs;
class TQR4Session;

// One engine value per public field, for the database's record events.
using TQR4ArrayOfTQR4Variant = std::vector<TQR4Variant>;

// The reasons a dataset holds its database (bit numbers of the DB flags).
inline constexpr int QR4DBFlagOpen = 0;        // every dataset, while open
inline constexpr int QR4DBFlagPrepared = 1;    // a query, while prepared
inline constexpr int QR4DBFlagExecSQL = 2;     // a query, while ExecSQL runs
inline constexpr int QR4DBFlagTableOp = 3;     // a table, during a table-level operation
inline constexpr int QR4DBFlagIndexOp = 5;     // a table, during an index operation
inline constexpr int QR4DBFlagProvider = 10;   // a provider transaction or statement

// The key buffers by position.
inline constexpr int QR4KeySearch = 0;
inline constexpr int QR4KeyRangeStart = 1;
inline constexpr int QR4KeyRangeEnd = 2;
inline constexpr int QR4KeyAppliedRangeStart = 3;
inline constexpr int QR4KeyAppliedRangeEnd = 4;
inline constexpr int QR4KeySaved = 5;
inline constexpr int QR4KeyBufferCount = 6;

// Offsets of the key header at the cursor's KeyOffset.
inline constexpr int32_t QR4KeyHeaderModified = 0;
inline constexpr int32_t QR4KeyHeaderExclusive = 1;
inline constexpr int32_t QR4KeyHeaderFieldCount = 2;

// Offsets behind the fields (E = the cursor's BookmarkOffset).
inline constexpr int32_t QR4BookmarkFlagOffset = 6;  // E + 6
inline constexpr int32_t QR4BookmarkDataSize = 6;    // the record address
inline constexpr int32_t QR4DataSetBookmarkSize = 7;

// What CopyStoredValue did: declined (nothing done), or copied a NULL or a value.
enum class TQR4StoredCopy { Declined, Null, Value };

class TQR4DataSet : public platform::TDataSet, public TQR4DataSetLink {
public:
    explicit TQR4DataSet(platform::TComponent* AOwner);
    ~TQR4DataSet() override;
    std::string ClassName() const override { return "TQR4DataSet"; }

    // ---- Operations added to the platform dataset's, in slot order -----------------
    // Closes the dataset.
    virtual void Disconnect();
    // Includes or excludes one reason for holding the database: the first reason binds
    // it (11245 when none opens), the last one gives it back to its session.
    virtual void SetDBFlag(int Flag, bool Value);
    // The descendant's cursor; nil here.
    virtual TQR4Cursor* CreateHandle();
    // Frees the cursor unless it is the external one; Handle is nil afterwards.
    virtual void DestroyHandle();
    // Runs at the end of InternalOpen; nothing here.
    virtual void PrepareCursor();

    // ---- Properties ----------------------------------------------------------------
    const std::string& DatabaseName() const { return FDatabaseName; }
    // Checks the dataset is closed and no database is bound ("Cannot perform this
    // operation on an open database"); InMemory follows the registry.
    void SetDatabaseName(const std::string& Value);
    // Stores the name without any check.
    void ChangeCurrentDatabaseName(const std::string& Value) { FDatabaseName = Value; }
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& Value);
    bool InMemory() const { return FInMemory; }
    // True also sets DatabaseName to "MEMORY".
    void SetInMemory(bool Value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool StoreDefs() const { return FStoreDefs; }
    void SetStoreDefs(bool Value) { FStoreDefs = Value; }
    // "4.97 ".
    std::string CurrentVersion() const;
    TQR4Cursor* Handle() override { return FHandle; }
    TQR4Database* Database() const { return FDatabase; }
    // The bound database's session, else the session named SessionName, else the
    // default session.
    TQR4Session* DBSession() const;
    platform::TIndexDefs& IndexDefs() { return *FIndexDefs; }
    void SetIndexDefs(const platform::TIndexDefs& Value) { IndexDefsAssign(Value, *FIndexDefs); }
    TQR4IndexDefs& AdvIndexDefs() { return *FAdvIndexDefs; }
    TQR4AdvFieldDefs& AdvFieldDefs() { return *FAdvFieldDefs; }
    TQR4ForeignKeyDefs& ForeignKeyDefs() { return *FForeignKeyDefs; }
    TQR4FieldDefs& QR4FieldDefs() { return *FQR4FieldDefs; }
    TQR4ConstraintDefs& QR4ConstraintDefs() { return *FQR4ConstraintDefs; }
    platform::TIndexDefs& RestructureIndexDefs() { return *FRestructureIndexDefs; }
    TQR4AdvFieldDefs& RestructureFieldDefs() { return *FRestructureFieldDefs; }
    TQR4ForeignKeyDefs& RestructureForeignKeyDefs() { return *FRestructureForeignKeyDefs; }
    int32_t KeySize() const { return FKeySize; }
    TQR4DataSet* LogComponent() const { return FLogComponent; }
    void SetLogComponent(TQR4DataSet* Value) { FLogComponent = Value; }
    bool ValuesChangedByEventHandler() const { return FValuesChangedByEventHandler; }
    void SetValuesChangedByEventHandler(bool Value) { FValuesChangedByEventHandler = Value; }
    bool IsTable() const { return FIsTable; }
    void SetIsTable(bool Value) { FIsTable = Value; }
    bool IsProjectionSet() const { return FIsProjectionSet; }
    bool Repair() const { return FRepair; }
    void SetRepair(bool Value) { FRepair = Value; }
    // The DB flags held, one bit per reason.
    uint16_t DBFlags() const { return FDBFlags; }
    // A cursor the dataset uses without owning it (projection, query).
    TQR4Cursor* ExternalHandle() const { return FExternalHandle; }
    void SetExternalHandle(TQR4Cursor* Value) { FExternalHandle = Value; }

    // ---- Database binding and definitions -------------------------------------------
    // The session named SessionName (20002 for an unknown one) opens the database
    // component named DatabaseName for this dataset's owner; nil when none opens.
    TQR4Database* OpenDatabase();
    void CloseDatabase(TQR4Database* Database);
    // Copies the cursor's definitions into the three vocabularies (nothing for nil).
    void GetTableDefinitions(TQR4Cursor* Cursor);
    // The cursor's index definitions into AdvIndexDefs, IndexDefs and the restructure copy.
    void UpdateIndexDefinitions(TQR4Cursor* Cursor) override;
    void ClearDefinitions();
    void AssignDefinitions(TQR4DataSet& Source);
    // Dest takes Source, then each index's non-empty CaseInsFields and DescFields.
    static void IndexDefsAssign(const platform::TIndexDefs& Source, platform::TIndexDefs& Dest);
    // 11352 without cursor.
    TQR4RecordID GetCurrentRecordID();

    // ---- Platform operations replaced -----------------------------------------------
    void SetActive(bool Value) override;
    void SetRecNo(int64_t Value) override;
    bool BookmarkValid(const platform::TBookmark& Bookmark) override;
    int CompareBookmarks(const platform::TBookmark& Bookmark1, const platform::TBookmark& Bookmark2) override;

    // ---- Field data (QR4DataSetFields.cpp) ------------------------------------------
    using platform::TDataSet::SetFieldData;
    bool GetFieldData(const platform::TField* Field, void* Buffer) final;
    // The field's read as the platform's base makes it (the native form, or the value form
    // through a scratch buffer and DataConvert), without its calls through the dataset's
    // table of virtual functions: the native read and the conversion are this class's own.
    bool GetFieldData(const platform::TField* Field, void* Buffer, bool NativeFormat) final;
    void SetFieldData(platform::TField* Field, const void* Buffer) override;
    // Source's value (a field of SourceSet) into Dest (a field of this dataset) as the
    // stored bytes, where that is what reading Source in its native form and writing the
    // result into Dest would store: same data size, no conversion on either side, no
    // OnValidate on Dest, Dest not read-only, this dataset inserting or editing and not
    // SourceSet, the two table fields of one type and size. Dest's
    // field-change event follows as after SetFieldData. Declined (nothing read or written)
    // otherwise, for the caller's native read and write.
    TQR4StoredCopy CopyStoredValue(TQR4DataSet& SourceSet, const platform::TField& Source, platform::TField& Dest);
    void DataConvert(const platform::TField* Field, const void* Source, void* Dest, bool ToNative) final;
    std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField* Field,
                                                        platform::TBlobStreamMode Mode) override;
    void CloseBlob(platform::TField* Field) override;
    // A whole engine value of field FieldNo (0-based) of the record of the current state.
    void GetFieldValue(TQR4Variant& Value, int32_t FieldNo, bool DirectAccess, bool CopyFlag);
    void SetFieldValue(TQR4Variant& Value, int32_t FieldNo, bool DirectAccess);
    std::u16string GetWideMemoField(platform::TField* Field);
    void SetWideMemoField(platform::TField* Field, const std::u16string& Value);

    // ---- Bulk operations, locks, event questions (QR4DataSetEditing.cpp) --------------
    // The number of records the dataset shows, as the cursor counts them; unlike
    // GetRecordCount the cursor's error passes on (a statement that counts the rows it
    // changes must not read a failed count as none). 0 while closed.
    int64_t CountRecords();
    // Every record the dataset shows; no record event fires.
    void DeleteVisibleRecords();
    void UpdateVisibleRecords(const std::vector<std::string>& FieldNames, const std::vector<TQR4Variant*>& Values);
    void LockTable();
    void UnlockTable();
    bool IsBeforeInsertRecordAssigned() const;
    bool IsAfterInsertRecordAssigned() const;
    bool IsBeforeUpdateRecordAssigned() const;
    bool IsAfterUpdateRecordAssigned() const;
    bool IsBeforeDeleteRecordAssigned() const;
    bool IsAfterDeleteRecordAssigned() const;
    bool IsBeforeExecuteSQLAssigned() const;
    bool IsAfterExecuteSQLAssigned() const;
    // The record buffer of the current state (see CurrentStateBuffer), for expressions that
    // read the record being edited.
    const uint8_t* StateRecordBuffer() const { return CurrentStateBuffer(); }
    const TQR4ArrayOfTQR4Variant& OldFieldValues() const { return FOldFieldValues; }
    const TQR4ArrayOfTQR4Variant& NewFieldValues() const { return FNewFieldValues; }

    // ---- Filters and search (QR4DataSetFilters.cpp) ---------------------------------
    void SetFiltered(bool Value) override;
    void SetFilterText(const std::u16string& Value) override;
    void SetFilterOptions(platform::TFilterOptions Value) override;
    void SetOnFilterRecord(TFilterRecordEvent Value) override;
    void SetFilterData(const std::u16string& Text, platform::TFilterOptions Options);
    void ActivateFilters();
    void DeactivateFilters();
    // True unless Filtered is set and OnFilterRecord is assigned; else the event's answer
    // for the record in Buffer.
    bool InternalFilterRecord(const uint8_t* Buffer);
    bool Locate(std::u16string_view KeyFields, const platform::Variant& KeyValues,
                platform::TLocateOptions Options) override;
    platform::Variant Lookup(std::u16string_view KeyFields, const platform::Variant& KeyValues,
                             std::u16string_view ResultFields) override;
    // Positions the cursor on the first matching visible record; the platform's current
    // record does not move.
    bool LocateRecord(const std::string& KeyFields, const platform::Variant& KeyValues,
                      platform::TLocateOptions Options);
    // The cursor takes the expression (nil removes it).
    void SetSQLFilter(TQR4ScanConditionSource* FilterExpr);
    void ApplyProjection(std::vector<std::string>* FieldNamesList, std::vector<std::string>* AliasList);
    void GotoCurrent(TQR4DataSet& Source);
    int32_t GetDiskRecordSize();
    int32_t GetOptimalPageSize();

    // ---- Provider support (QR4DataSetProvider.cpp) ---------------------------------
    // The provider's changes to apply (PSUpdateRecord).
    TUpdateRecordEvent OnUpdateRecord;
    // Runs ASQL (its " @ "-quoted names bracketed by RewriteQuotedNames) through a
    // temporary query with DB flag 10 held for the call; returns the rows affected.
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
    // The text re-emitted command by command through the SQL lexer, each token followed
    // by one blank and each command by ";" and a line break, with every name between
    // separate "@" words in brackets.
    static std::string RewriteQuotedNames(std::string_view SQL);

protected:
    // The BLOB stream binds itself to the record of the current state.
    friend class TQR4BlobStream;

    // ---- Platform hooks ----------------------------------------------------------------
    void OpenCursor(bool InfoQuery) override;
    void CloseCursor() override;
    void InternalOpen() override;
    void InternalClose() override;
    void InternalInitFieldDefs() override;
    bool IsCursorOpen() const override { return FHandle != nullptr; }
    void InternalHandleException(const std::exception& E) override;
    platform::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(platform::TRecordBuffer& Buffer) override;
    int32_t GetRecordSize() override;
    void InitRecord(platform::TRecordBuffer Buffer) override;
    void InternalInitRecord(platform::TRecordBuffer Buffer) override;
    void ClearCalcFields(platform::TRecordBuffer Buffer) override;
    void GetBookmarkData(platform::TRecordBuffer Buffer, uint8_t* Data) override;
    void SetBookmarkData(platform::TRecordBuffer Buffer, const uint8_t* Data) override;
    platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer Buffer) override;
    void SetBookmarkFlag(platform::TRecordBuffer Buffer, platform::TBookmarkFlag Value) override;
    void InternalGotoBookmark(const uint8_t* Bookmark) override;
    void InternalSetToRecord(platform::TRecordBuffer Buffer) override;
    void InternalFirst() override;
    void InternalLast() override;
    platform::TGetResult GetRecord(platform::TRecordBuffer Buffer, platform::TGetMode GetMode, bool DoCheck) override;
    bool GetCurrentRecord(platform::TRecordBuffer Buffer) override;
    int64_t GetRecNo() override;
    int64_t GetRecordCount() override;
    void InternalRefresh() override;
    bool GetIsIndexField(const platform::TField* Field) override;
    bool GetCanModify() override { return !FReadOnly; }
    // Editing (QR4DataSetEditing.cpp).
    void InternalInsert() override;
    void InternalEdit() override;
    void InternalCancel() override;
    void InternalPost() override;
    void InternalAddRecord(platform::TRecordBuffer Buffer, bool Append) override;
    void InternalDelete() override;
    // Append's window (QR4DataSetAppend.cpp).
    void FillForAppend() override;
    // Filters and search (QR4DataSetFilters.cpp).
    bool FindRecord(bool Restart, bool GoForward) override;

    // ---- The buffer of the current state --------------------------------------------
    // dsBrowse: the active buffer (none when empty); dsEdit, dsInsert: the active
    // buffer; dsSetKey: the key buffer being edited; dsCalcFields: the calculation
    // buffer; dsFilter: the filter buffer; other states none.
    uint8_t* CurrentStateBuffer() const;
    uint8_t* FilterBuffer() const { return FFilterBuffer; }
    void SetFilterBuffer(uint8_t* Value) { FFilterBuffer = Value; }

    // ---- Key buffers and index information ----------------------------------------
    // The key buffer at Position (0 .. 5), nil while closed.
    uint8_t* KeyBuffers(int Position) const { return FKeyBuffers[static_cast<size_t>(Position)]; }
    // The key buffer being edited in dsSetKey.
    uint8_t* KeyBuffer() const { return FKeyBuffer; }
    void SetKeyBuffer(uint8_t* Value) { FKeyBuffer = Value; }
    // Sets a key buffer up afresh: zero-filled, then fields NULL (10280 without cursor).
    void InitKeyBuffer(uint8_t* Buffer);
    // All six, zero-filled (10281 without cursor); a failure frees those made.
    void AllocKeyBuffers();
    void FreeKeyBuffers() noexcept;
    int32_t IndexFieldCount() const { return FIndexFieldCount; }
    // Per index column, the 1-based number of its field.
    const std::vector<uint16_t>& IndexFieldMap() const { return FIndexFieldMap; }
    // Computes the index information of the cursor's index (10325 for an unknown one).
    void GetIndexInfo();
    // Selects the index (a name without definition leaves the cursor without index).
    void SwitchToIndex(const std::string& IndexName);
    // Whether the cursor has an index selected (10381 without cursor).
    bool IsIndexSelected();
    // Resets the cursor's range unless an SQL filter is set; True when an applied range
    // was in use (10287 without cursor).
    bool ResetCursorRange();

    // ---- Value arrays -----------------------------------------------------------------
    void AllocateFieldValues();
    void FillFieldValues(TQR4ArrayOfTQR4Variant& Values);
    void ClearFieldValues(TQR4ArrayOfTQR4Variant& Values) noexcept;
    void FreeFieldValues() noexcept;

    // ---- Descendants' access ----------------------------------------------------------
    void SetHandle(TQR4Cursor* Value) { FHandle = Value; }
    void SetDatabase(TQR4Database* Value) { FDatabase = Value; }
    void SetProjectionSet(bool Value) { FIsProjectionSet = Value; }
    bool InsertOrEditComplete() const { return FInsertOrEditComplete; }
    bool DeleteRecordFlag() const { return FDeleteRecordFlag; }
    void SetDeleteRecordFlag(bool Value) { FDeleteRecordFlag = Value; }
    // The cursor's TableName, or "Unknown table" without cursor.
    std::string EventTableName() const;
    // The cursor, or EQR4Exception Code "Nil pointer occured". Inline: every field read
    // and record step asks it.
    TQR4Cursor* CheckHandle(int32_t Code) const {
        if (FHandle == nullptr) RaiseNilHandle(Code);
        return FHandle;
    }
    // Frees the edit buffer when there is one.
    void FreeEditRecordBuffer() noexcept;

private:
    [[noreturn]] static void RaiseNilHandle(int32_t Code);
    // Steps of the open, a failure of which frees the cursor.
    void OpenSteps();
    // Reads the record at Bookmark's address: its record number or -1.
    int64_t BookmarkRecNo(const platform::TBookmark& Bookmark);
    void ResetCursorPosition(platform::TRecordBuffer Buffer);
    // GetFieldData in a state other than browsing, whose record is the state's buffer.
    [[gnu::noinline]] bool GetFieldDataInState(const platform::TField* Field, void* Buffer);
    // GetFieldData's work once the record is known.
    bool ReadFieldAt(TQR4Cursor& Cursor, const uint8_t* Record, const platform::TField* Field, void* Buffer);
    // Append's window (QR4DataSetAppend.cpp): whether the window is still the one the
    // last appended Post left, holding the table's last record; what the append starts
    // from; and, after an appended Post, whether its record is now the last one.
    bool WindowHoldsLastAppended();
    void NoteAppendBase();
    void NotePostedAppend(uint64_t StampBefore);
    void ForgetAppendWindow() noexcept;

    // The fields, in declaration order.
    TQR4Cursor* FHandle = nullptr;
    std::string FSessionName;
    uint8_t* FFilterBuffer = nullptr;
    int32_t FIndexFieldCount = 0;
    std::vector<uint16_t> FIndexFieldMap;
    int32_t FKeySize = 0;
    uint16_t FDBFlags = 0;
    TQR4Database* FDatabase = nullptr;
    std::string FDatabaseName;
    bool FInMemory = false;
    bool FReadOnly = false;
    bool FStoreDefs = false;
    uint8_t* FEditRecordBuffer = nullptr;
    std::unique_ptr<TQR4ConstraintDefs> FQR4ConstraintDefs;
    TQR4Cursor* FExternalHandle = nullptr;
    bool FInsertOrEditComplete = false;
    bool FIsTable = false;
    bool FIsProjectionSet = false;
    TQR4DataSet* FLogComponent = nullptr;
    TQR4ArrayOfTQR4Variant FOldFieldValues;
    TQR4ArrayOfTQR4Variant FNewFieldValues;
    bool FValuesChangedByEventHandler = false;
    bool FRepair = false;
    std::unique_ptr<platform::TIndexDefs> FIndexDefs;
    std::unique_ptr<TQR4FieldDefs> FQR4FieldDefs;
    std::unique_ptr<TQR4IndexDefs> FAdvIndexDefs;
    std::unique_ptr<TQR4AdvFieldDefs> FAdvFieldDefs;
    std::unique_ptr<TQR4ForeignKeyDefs> FForeignKeyDefs;
    std::unique_ptr<platform::TIndexDefs> FRestructureIndexDefs;
    std::unique_ptr<TQR4AdvFieldDefs> FRestructureFieldDefs;
    std::unique_ptr<TQR4ForeignKeyDefs> FRestructureForeignKeyDefs;
    std::array<uint8_t*, QR4KeyBufferCount> FKeyBuffers{};
    uint8_t* FKeyBuffer = nullptr;
    bool FDeleteRecordFlag = false;
    // Append's window: the cursor's records stamp when the append began (0: none), whether
    // the window was empty then, and a copy of its last record.
    uint64_t FAppendBaseStamp = 0;
    bool FAppendBaseEmpty = false;
    std::vector<uint8_t> FAppendBaseLast;
    // The stamp after an appended Post whose record became the last one (0: none), that
    // record, the cursor and its index then.
    uint64_t FPostedStamp = 0;
    TQR4RecordID FPostedID;
    const TQR4Cursor* FPostedCursor = nullptr;
    int32_t FPostedIndexID = -1;
};

// The record filter handed to the cursor: the dataset's InternalFilterRecord(Buffer).
bool FilterRecord(const uint8_t* Buffer, TQR4DataSetLink* Dataset);

}  // namespace qr4
