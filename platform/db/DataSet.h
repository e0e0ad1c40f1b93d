#pragma once
// The dataset base: states, the window of record buffers, navigation,
// bookmarks, editing with its events, calculated fields, filter settings and
// the notification of data sources. A descendant supplies the cursor through
// the abstract hooks and allocates the record buffers.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/Component.h"
#include "platform/db/DBTypes.h"
#include "platform/db/Definitions.h"
#include "platform/db/Fields.h"
#include "platform/db/ProviderSupport.h"
#include "platform/db/Variant.h"
#include "platform/os/Stream.h"
#include "platform/text/Errors.h"

namespace platform {

class TDataSource;
class TDataLink;

class TDataSet : public TComponent, public TDefinitionsOwner, public IProviderSupport {
public:
    using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
    using TFilterRecordEvent = std::function<void(TDataSet&, bool& Accept)>;
    // An error raised inside Edit, Post or Delete (an EAbort excepted): Action starts as
    // daFail, which raises it again; daAbort ends the operation with EAbort; daRetry
    // runs the operation again.
    using TDataSetErrorEvent = std::function<void(TDataSet&, const Exception& E, TDataAction& Action)>;
    // A provider's change to apply: Action starts as uaFail; uaApplied reports it done.
    using TUpdateRecordEvent = std::function<void(TDataSet& DataSet, TUpdateKind UpdateKind, TUpdateAction& Action)>;

    explicit TDataSet(TComponent* AOwner);
    // Calls no hook: a dataset class closes itself in its own destructor.
    ~TDataSet() override;
    std::string ClassName() const override { return "TDataSet"; }

    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return FState != dsInactive; }
    virtual void SetActive(bool Value);
    TDataSetState State() const { return FState; }

    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Returns the records moved (negative backward).
    int64_t MoveBy(int64_t Distance);
    bool BOF() const { return FBOF; }
    // EOF is the C library's macro: the end flag is read as Eof.
    bool Eof() const { return FEOF; }
    bool IsEmpty() const { return FRecordCount == 0; }
    int64_t RecordCount() { CheckActive(); return GetRecordCount(); }
    int64_t RecNo() { return GetRecNo(); }
    virtual void SetRecNo(int64_t) {}

    void Insert() { BeginInsert(false); }
    void Append() { BeginInsert(true); }
    void InsertRecord(std::span<const Variant> Values) { AddRecordValues(Values, false); }
    void AppendRecord(std::span<const Variant> Values) { AddRecordValues(Values, true); }
    void Edit();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    void Refresh();
    void CheckBrowseMode();
    void CheckActive() const;
    void CheckInactive() const;
    void UpdateRecord();
    bool Modified() const { return FModified; }
    bool CanModify() { return GetCanModify(); }

    TFields& Fields() { return FFields; }
    const TFields& Fields() const { return FFields; }
    TFieldDefs& FieldDefs() { return FFieldDefs; }
    TField* FieldByName(std::u16string_view Name) const { return FFields.FieldByName(Name); }
    TField* FindField(std::u16string_view Name) const { return FFields.FindField(Name); }
    // One name: its value; several (";"-separated): an array of values.
    Variant FieldValues(std::u16string_view Names) const;
    // The fields of the ";"-separated names, each found by FieldByName.
    void GetFieldList(std::vector<TField*>& List, std::u16string_view Names) const;

    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount != 0; }

    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& Bookmark);
    void FreeBookmark(TBookmark& Bookmark) { Bookmark.clear(); }
    int32_t BookmarkSize() const { return FBookmarkSize; }
    int32_t CalcFieldsSize() const { return FCalcFieldsSize; }
    bool AutoCalcFields() const { return FAutoCalcFields; }
    void SetAutoCalcFields(bool Value) { FAutoCalcFields = Value; }

    const std::u16string& Filter() const { return FFilterText; }
    void SetFilter(const std::u16string& Value) { SetFilterText(Value); }
    bool Filtered() const { return FFiltered; }
    TFilterOptions FilterOptions() const { return FFilterOptions; }
    const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
    // Store only: filtering is the descendant's.
    virtual void SetFiltered(bool Value) { FFiltered = Value; }
    virtual void SetFilterText(const std::u16string& Value) { FFilterText = Value; }
    virtual void SetFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }
    virtual void SetOnFilterRecord(TFilterRecordEvent Value) { FOnFilterRecord = std::move(Value); }

    bool FindFirst() { return FFound = FindRecord(true, true); }
    bool FindNext() { return FFound = FindRecord(false, true); }
    bool FindPrior() { return FFound = FindRecord(false, false); }
    bool FindLast() { return FFound = FindRecord(true, false); }
    bool Found() const { return FFound; }

    // Whether DataSource's dataset, or one reached from it through the
    // GetDataSource chain, is this dataset.
    bool IsLinkedTo(const TDataSource* DataSource) const;
    // The data source this dataset follows (a detail's master), none here.
    virtual TDataSource* GetDataSource() const { return nullptr; }

    // Moves the cursor to the active record when it stands elsewhere.
    void UpdateCursorPos();
    virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
    virtual void CloseBlob(TField*) {}
    // Info: the field (deFieldChange, deRecordChange) or the distance
    // (deDataSetScroll), else 0.
    virtual void DataEvent(TDataEvent Event, intptr_t Info);
    // The value forms of date, time, date-time and time-stamp fields go
    // through a scratch buffer and DataConvert.
    virtual bool GetFieldData(const TField* Field, void* Buffer, bool NativeFormat);
    virtual void SetFieldData(TField* Field, const void* Buffer, bool NativeFormat);
    // The native forms: the descendant's.
    virtual bool GetFieldData(const TField* Field, void* Buffer) = 0;
    virtual void SetFieldData(TField* Field, const void* Buffer) = 0;
    virtual bool Locate(std::u16string_view KeyFields, const Variant& KeyValues, TLocateOptions Options);
    virtual Variant Lookup(std::u16string_view KeyFields, const Variant& KeyValues,
                           std::u16string_view ResultFields);
    virtual bool BookmarkValid(const TBookmark& Bookmark);
    virtual int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2);

    // Converts between the value form (TDateTime, TSQLTimeStamp) and the
    // native form of date, time, date-time and time-stamp fields.
    virtual void DataConvert(const TField* Field, const void* Source, void* Dest, bool ToNative);

    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
        AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
        AfterScroll, BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
    TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

    // ---- Provider support: the data-access layer's behaviour ----
    // Transactions: nothing, and never in one.
    void PSStartTransaction() override {}
    void PSEndTransaction(bool) override {}
    bool PSInTransaction() override { return false; }
    // Statements, command texts, parameters (a non-empty list) and execution are
    // refused (ProviderNotSupportedText).
    int64_t PSExecuteStatement(const std::u16string& ASQL, TParams* AParams,
                               std::unique_ptr<TDataSet>* ResultSet) override;
    void PSExecute() override;
    bool PSIsSQLBased() override { return false; }
    bool PSIsSQLSupported() override { return false; }
    std::u16string PSGetQuoteChar() override { return u"\""; }
    std::u16string PSGetTableName() override { return {}; }
    // An empty text does nothing.
    void PSSetCommandText(const std::u16string& CommandText) override;
    TParams* PSGetParams() override { return nullptr; }
    // An empty or nil list does nothing.
    void PSSetParams(TParams* AParams) override;
    std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions) override { return nullptr; }
    std::unique_ptr<TIndexDefs> PSGetDefaultOrder() override { return nullptr; }
    // The fields marked pfInKey.
    std::u16string PSGetKeyFields() override;
    bool PSUpdateRecord(TUpdateKind, TDataSet&) override { return false; }
    // An open dataset leaves any edit (CheckBrowseMode) and goes to its first record.
    void PSReset() override;
    // Adds nothing.
    void PSGetAttributes(TPacketAttributes&) override {}
    // A copy of an EUpdateError; any other error becomes one with its message, code 0
    // and, as the previous code, Prev's.
    std::unique_ptr<EUpdateError> PSGetUpdateException(const std::exception& E, const EUpdateError* Prev) override;

protected:
    // ---- Abstract hooks ----
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
    virtual int32_t GetRecordSize() = 0;
    virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
    virtual void InternalGotoBookmark(const uint8_t* Bookmark) = 0;
    virtual void GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) = 0;
    virtual void SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
    virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
    virtual void InternalPost() = 0;
    virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
    virtual void InternalDelete() = 0;

    // ---- Virtual, with base behaviour ----
    virtual void OpenCursor(bool InfoQuery);
    virtual void CloseCursor();
    void InitFieldDefs() override;
    virtual void InitRecord(TRecordBuffer Buffer);
    virtual void ClearCalcFields(TRecordBuffer) {}
    virtual void InternalInsert() {}
    virtual void InternalEdit() {}
    virtual void InternalCancel() {}
    virtual void InternalRefresh() {}
    virtual int64_t GetRecordCount() { return -1; }
    virtual int64_t GetRecNo() { return -1; }
    virtual bool GetCurrentRecord(TRecordBuffer) { return false; }
    virtual bool GetCanModify() { return true; }
    virtual bool GetIsIndexField(const TField*) { return false; }
    virtual bool FindRecord(bool, bool) { return false; }
    void DefChanged(TPersistent*) override {}
    void UpdateIndexDefs() override {}
    const TComponent* DefinitionsComponent() const override { return this; }
    virtual void DoBeforeScroll() { Fire(BeforeScroll); }
    virtual void DoAfterScroll() { Fire(AfterScroll); }
    virtual void DoOnNewRecord() { Fire(OnNewRecord); }
    // Brings the window to the dataset's end before an append: FillFromLast,
    // unless a dataset knows its window already ends with the last record.
    virtual void FillForAppend() { FillFromLast(); }
    // Hands the error to the application's exception handler.
    virtual void InternalHandleException(const std::exception& E);

    // ---- State and helpers ----
    TRecordBuffer ActiveBuffer() const {
        return FBuffers.empty() ? nullptr : FBuffers[static_cast<size_t>(FActiveRecord)];
    }
    // The spare buffer outside the window (reused by the next read).
    TRecordBuffer TempBuffer() const;
    TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
    int BufferCount() const { return FBufferCount; }
    // Rows filled in the window.
    int WindowRecordCount() const { return FRecordCount; }
    int ActiveRecord() const { return FActiveRecord; }
    int CurrentRecord() const { return FCurrentRecord; }
    // The buffer of a row of the window (0 to BufferCount - 1).
    TRecordBuffer Buffers(int Row) const { return FBuffers[static_cast<size_t>(Row)]; }
    void SetState(TDataSetState Value);
    TDataSetState SetTempState(TDataSetState Value);
    void RestoreState(TDataSetState Value) { FState = Value; }
    void SetModified(bool Value) { FModified = Value; }
    void CursorPosChanged() { FCurrentRecord = -1; }
    void Resync(TResyncMode Mode);
    void FillFromLast();
    // Leaves a window that already holds the last records as FillFromLast
    // would: the last row active, at the end of the dataset.
    void KeepWindowAtLast();
    void GetCalcFields(TRecordBuffer Buffer);
    void CalculateFields(TRecordBuffer Buffer);
    void CreateFields();
    void BindFields(bool Binding);
    void DestroyFields();
    bool DefaultFields() const { return FDefaultFields; }
    void SetBookmarkSize(int32_t Value) { FBookmarkSize = Value; }
    // The bookmark of the record active before the pending insert (empty
    // when there was none) and whether the insert is an append.
    const TBookmark& InsertBookmark() const { return FInsertBookmark; }
    bool InsertAppends() const { return FInsertAppend; }
    // Closes without letting an error out (for the destructors of dataset
    // classes); the error goes to InternalHandleException.
    void CloseForDestruction() noexcept;
    static void Fire(const TDataSetNotifyEvent& Event, TDataSet& DataSet) {
        if (Event) Event(DataSet);
    }
    void Fire(const TDataSetNotifyEvent& Event) { Fire(Event, *this); }
    // Runs Operation, handing its errors to ErrorEvent (TDataSetErrorEvent) when one is
    // assigned; without one they pass unchanged.
    template <typename Op>
    void CheckOperation(Op&& Operation, const TDataSetErrorEvent& ErrorEvent) {
        for (;;) {
            try {
                Operation();
                return;
            } catch (const EAbort&) {
                throw;
            } catch (const Exception& E) {
                if (!ErrorEvent || !RetryAfterError(E, ErrorEvent)) throw;
            }
        }
    }

private:
    friend class TDataSource;
    friend class TDataLink;

    // The handler's choice: true for daRetry, an EAbort for daAbort, false for daFail.
    bool RetryAfterError(const Exception& E, const TDataSetErrorEvent& ErrorEvent);

    // Window.
    void AllocateBuffers();
    void FreeBuffers() noexcept;
    void SetBufferCount(int Value);
    void UpdateBufferCount();
    void ClearBuffers();
    void ActivateBuffers();
    // Moves the buffer at From to To, the rows between shifted by one. Two neighbouring
    // rows (an insert or a resync in a window of one row and its spare) trade places.
    void MoveBuffer(int From, int To) {
        if (From - To == 1 || To - From == 1)
            std::swap(FBuffers[static_cast<size_t>(From)], FBuffers[static_cast<size_t>(To)]);
        else if (From != To)
            RotateBuffers(From, To);
    }
    void RotateBuffers(int From, int To);
    void SetCurrentRecord(int Row);
    bool GetNextRecord();
    bool GetPriorRecord();
    void GetNextRecords();
    void GetPriorRecords();
    void FillFromFirst();
    void ReturnToInsertOrigin();

    void BeginInsert(bool Append);
    void StartInsert(bool Append);
    void AbandonInsert() noexcept;
    void AddRecordValues(std::span<const Variant> Values, bool Append);
    void NotifySources(TDataEvent Event, intptr_t Info);
    // DataEvent of a field change: a data field's change noted (the modified flag, and the
    // calculated fields while editing), then the sources told.
    void FieldChangeEvent(intptr_t Info);
    // GetBookmark into a kept vector (no allocation once it has grown).
    void ReadBookmark(TBookmark& Into);
    void AddDataSource(TDataSource* Source);
    void RemoveDataSource(TDataSource* Source);

    TFields FFields{this};
    TFieldDefs FFieldDefs{this};
    TDataSetState FState = dsInactive;
    std::vector<TRecordBuffer> FBuffers;  // the window, then the spare
    int FBufferCount = 1;
    int FRecordCount = 0;
    int FActiveRecord = 0;
    int FCurrentRecord = -1;
    bool FBOF = true;
    bool FEOF = true;
    bool FModified = false;
    bool FDefaultFields = false;
    bool FAutoCalcFields = true;
    bool FFound = false;
    bool FFiltered = false;
    TFilterOptions FFilterOptions;
    std::u16string FFilterText;
    TFilterRecordEvent FOnFilterRecord;
    TRecordBuffer FCalcBuffer = nullptr;
    int32_t FBookmarkSize = 0;
    int32_t FCalcFieldsSize = 0;
    int FDisableCount = 0;
    bool FActiveToggledWhileDisabled = false;
    TBookmark FInsertBookmark;
    bool FInsertAppend = false;
    std::vector<TDataSource*> FDataSources;
};

}  // namespace platform
