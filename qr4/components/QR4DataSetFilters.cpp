// The dataset's filters, FindRecord, Locate and Lookup, the SQL filter, the projection,
// GotoCurrent and the record-size operations.
//
// The filter text reaches the cursor as ANSI text (through the code page). An error of
// OnFilterRecord goes to the exception handler; the record then counts as the handler
// left Accept (accepted unless it had already set it False).

#include "platform/text/CaseMap.h"
#include "platform/text/CodePage.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Like.h"

namespace qr4 {

namespace {

// The three message numbers are shared by the size checks, while each check passes its own native
// code, so an error tells both what went wrong and which method met it.
constexpr int32_t MsgDataSetNotOpened = 64405;  // "Dataset is not opened"
constexpr int32_t MsgNilPointer = 64424;        // "Nil pointer occured"
constexpr int32_t MsgInvalidRecordSize = 64427;  // "Invalid record size = 0"

constexpr int32_t ErrSetFilterDataNoCursor = 10266;
constexpr int32_t ErrSetFilteredNoCursor = 10267;
constexpr int32_t ErrFindRecordNoCursor = 10268;
constexpr int32_t ErrActivateFiltersNoCursor = 10269;
constexpr int32_t ErrDeactivateFiltersNoCursor = 10270;
constexpr int32_t ErrLocateNoCursor = 10271;
constexpr int32_t ErrOnFilterRecordNoCursor = 10275;
constexpr int32_t ErrSQLFilterNoCursor = 10300;
constexpr int32_t ErrProjectionNoCursor = 10320;
constexpr int32_t ErrPageSizeNotOpened = 11623;
constexpr int32_t ErrPageSizeNoCursor = 11624;
constexpr int32_t ErrPageSizeInvalid = 11626;
constexpr int32_t ErrDiskSizeNotOpened = 11627;
constexpr int32_t ErrDiskSizeNoCursor = 11628;
constexpr int32_t ErrDiskSizeInvalid = 11629;

// The largest record size that several records share a page of the file format with:
// the largest page less its 40-byte header.
constexpr int32_t PageDataSizeLimit = 65495;
// Left out of the rounding in GetOptimalPageSize and added back at the end: a full data area of
// 65495 bytes gives a page of 65495 + 40 = 65535.
constexpr int32_t PageHeaderSize = 40;

std::string Ansi(std::u16string_view Text) { return platform::WideToAnsi(Text); }

// The same table: equal name checksums and equal names (both upper-cased).
bool SameName(const std::string& A, const std::string& B) {
    // The checksums are compared first, so names that differ there are never upper-cased. An equal
    // checksum alone proves nothing, since two names can share one, so the text decides.
    return GetNameCRC(A, true) == GetNameCRC(B, true) && platform::UpperCaseAnsi(A) == platform::UpperCaseAnsi(B);
}

}  // namespace

// ---- Filter settings --------------------------------------------------------------------

void TQR4DataSet::SetFiltered(bool Value) {
    // With no open cursor the value is only stored.
    if (!Active()) {
        platform::TDataSet::SetFiltered(Value);
        return;
    }
    CheckBrowseMode();
    CheckHandle(ErrSetFilteredNoCursor);
    // The cursor's filters change before the stored flag does, so if switching them raises an
    // error, Filtered still tells the old state.
    if (Value != Filtered()) {
        if (Value)
            ActivateFilters();
        else
            DeactivateFilters();
        platform::TDataSet::SetFiltered(Value);
    }
    // Runs even when the value did not change, so setting Filtered again on an open dataset still
    // moves it to the first record.
    First();
}

// Passes the present options along, as the options setter passes the present text, so that
// SetFilterData can compare and store both halves together.
void TQR4DataSet::SetFilterText(const std::u16string& Value) { SetFilterData(Value, FilterOptions()); }

void TQR4DataSet::SetFilterOptions(platform::TFilterOptions Value) { SetFilterData(Filter(), Value); }

void TQR4DataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
    if (!Active()) {
        platform::TDataSet::SetOnFilterRecord(std::move(Value));
        return;
    }
    CheckHandle(ErrOnFilterRecordNoCursor);
    CheckBrowseMode();
    // Must be read before the base setter replaces the handler.
    const bool wasAssigned = static_cast<bool>(OnFilterRecord());
    platform::TDataSet::SetOnFilterRecord(std::move(Value));
    // Only a change between assigned and unassigned matters to the cursor. It holds the address of
    // FilterRecord, and InternalFilterRecord looks up the handler on each call, so swapping one
    // handler for another needs no new activation.
    if (wasAssigned != static_cast<bool>(OnFilterRecord())) {
        if (Filtered())
            ActivateFilters();
        else
            DeactivateFilters();
    }
    if (Filtered()) First();
}

// Common path of both filter setters. A dataset that is closed or not filtered only stores the
// values, which reach the cursor when ActivateFilters next runs.
void TQR4DataSet::SetFilterData(const std::u16string& Text, platform::TFilterOptions Options) {
    if (Active()) {
        CheckBrowseMode();
        CheckHandle(ErrSetFilterDataNoCursor);
    }
    // Compared before the two base setters overwrite the old values; afterwards no difference
    // could be seen.
    const bool changed = Text != Filter() || Options != FilterOptions();
    platform::TDataSet::SetFilterText(Text);
    platform::TDataSet::SetFilterOptions(Options);
    if (!Active() || !Filtered()) return;
    if (changed) ActivateFilters();
    First();
}

void TQR4DataSet::ActivateFilters() {
    TQR4Cursor* cursor = CheckHandle(ErrActivateFiltersNoCursor);
    // An empty text has to switch the cursor's expression off explicitly, or the previous one
    // would stay in force. The partial-compare argument is the inverse of its option: True unless
    // foNoPartialCompare is set.
    if (!Filter().empty())
        cursor->ActivateFilters(Ansi(Filter()), FilterOptions().Contains(platform::foCaseInsensitive),
                                !FilterOptions().Contains(platform::foNoPartialCompare));
    else
        cursor->DeactivateFilters();
    // Written in both cases, so that a removed handler also takes the callback off the cursor.
    if (OnFilterRecord())
        cursor->FilterRecord = FilterRecord;
    else
        cursor->FilterRecord = nullptr;
}

void TQR4DataSet::DeactivateFilters() { CheckHandle(ErrDeactivateFiltersNoCursor)->DeactivateFilters(); }

// Asks the OnFilterRecord handler about one record. For that call the dataset is in the filter
// state and FFilterBuffer points at the record under test.
bool TQR4DataSet::InternalFilterRecord(const uint8_t* Buffer) {
    if (!Filtered() || !OnFilterRecord()) return true;
    const platform::TDataSetState savedState = SetTempState(platform::dsFilter);
    // LocateRecord sets FFilterBuffer for its own search, so a call made during that search must
    // hand the pointer back unchanged.
    uint8_t* savedBuffer = FFilterBuffer;
    FFilterBuffer = const_cast<uint8_t*>(Buffer);
    bool accept = true;
    try {
        OnFilterRecord()(*this, accept);
    } catch (const std::exception& e) {
        InternalHandleException(e);
    }
    FFilterBuffer = savedBuffer;
    RestoreState(savedState);
    return accept;
}

// A plain function, because the cursor keeps only a function pointer. The cast is unchecked: the
// link that the cursor passes must belong to a TQR4DataSet.
bool FilterRecord(const uint8_t* Buffer, TQR4DataSetLink* Dataset) {
    return static_cast<TQR4DataSet*>(Dataset)->InternalFilterRecord(Buffer);
}

// ---- Search -------------------------------------------------------------------------------

bool TQR4DataSet::FindRecord(bool Restart, bool GoForward) {
    // Reads one record forwards or backwards with the filters on, then shows it. The read goes
    // into a scratch buffer, so the dataset's own buffers change only in the Resync after a hit.
    CheckBrowseMode();
    DoBeforeScroll();
    TQR4Cursor* cursor = CheckHandle(ErrFindRecordNoCursor);
    UpdateCursorPos();
    CursorPosChanged();
    // An unfiltered dataset gets its filters just for this search, and finish takes them off
    // again.
    const bool searchFilters = !Filtered();
    uint8_t* scratch = nullptr;
    platform::TGetResult read = platform::grError;
    // Needed on the normal and the failing path alike. The null check covers an error raised
    // before the scratch buffer was allocated.
    const auto finish = [&] {
        if (scratch != nullptr) cursor->FreeRecordBuffer(scratch);
        if (searchFilters) DeactivateFilters();
    };
    try {
        if (searchFilters) ActivateFilters();
        scratch = cursor->AllocateRecordBuffer();
        if (GoForward) {
            // A restarted search begins at the end it moves away from: the first position before
            // reading next, the last before reading prior.
            if (Restart) InternalFirst();
            read = GetRecord(scratch, platform::gmNext, false);
        } else {
            if (Restart) InternalLast();
            read = GetRecord(scratch, platform::gmPrior, false);
        }
    } catch (...) {
        // A second error during the cleanup is dropped, so that the rethrow below still reports
        // the one that stopped the search.
        try {
            finish();
        } catch (...) {
        }
        throw;
    }
    // The filters borrowed for the search go before Resync, so the rows loaded around the found
    // record are not limited by them.
    finish();
    if (read != platform::grOK) return false;
    Resync({platform::rmExact, platform::rmCenter});
    DoAfterScroll();
    return true;
}

// Shared by Locate and Lookup. It neither resyncs nor fires scroll events; that is left to the
// caller.
bool TQR4DataSet::LocateRecord(const std::string& KeyFields, const platform::Variant& KeyValues,
                               platform::TLocateOptions Options) {
    TQR4Cursor* cursor = CheckHandle(ErrLocateNoCursor);
    CheckBrowseMode();
    CursorPosChanged();
    const platform::TDataSetState savedState = SetTempState(platform::dsFilter);
    // The dataset and the cursor are pointed at the same temporary buffer, so the found record
    // lies in TempBuffer, where Lookup reads it afterwards.
    FFilterBuffer = TempBuffer();
    cursor->FCurrentRecordBuffer = FFilterBuffer;
    bool found = false;
    try {
        found = cursor->Locate(KeyFields, KeyValues, Options.Contains(platform::loCaseInsensitive),
                               Options.Contains(platform::loPartialKey));
    } catch (...) {
        // The state is put back before the error leaves, or the dataset would stay in the filter
        // state.
        RestoreState(savedState);
        throw;
    }
    RestoreState(savedState);
    return found;
}

bool TQR4DataSet::Locate(std::u16string_view KeyFields, const platform::Variant& KeyValues,
                         platform::TLocateOptions Options) {
    DoBeforeScroll();
    // A miss ends here, after DoBeforeScroll but without Resync or DoAfterScroll.
    if (!LocateRecord(Ansi(KeyFields), KeyValues, Options)) return false;
    Resync({platform::rmExact, platform::rmCenter});
    DoAfterScroll();
    return true;
}

platform::Variant TQR4DataSet::Lookup(std::u16string_view KeyFields, const platform::Variant& KeyValues,
                                      std::u16string_view ResultFields) {
    // Null is the answer when no record matches.
    platform::Variant result = platform::Variant::Null();
    if (!LocateRecord(Ansi(KeyFields), KeyValues, {})) return result;
    const platform::TDataSetState savedState = SetTempState(platform::dsCalcFields);
    try {
        // The search leaves only the record in TempBuffer, so its calculated fields are worked out
        // before FieldValues reads the result, in case ResultFields names one of them.
        CalculateFields(TempBuffer());
        result = FieldValues(ResultFields);
    } catch (...) {
        RestoreState(savedState);
        throw;
    }
    RestoreState(savedState);
    return result;
}

// ---- SQL filter and projection --------------------------------------------------------------

void TQR4DataSet::SetSQLFilter(TQR4ScanConditionSource* FilterExpr) {
    CheckHandle(ErrSQLFilterNoCursor)->SetSQLFilter(FilterExpr);
}

void TQR4DataSet::ApplyProjection(std::vector<std::string>* FieldNamesList, std::vector<std::string>* AliasList) {
    // Both flags are cleared first, so a call that returns early or fails does not leave the
    // dataset marked as projected.
    if (FHandle != nullptr) FHandle->FSettingProjection = false;
    FIsProjectionSet = false;
    const int32_t count = FAdvFieldDefs->Count();
    // Returns early when there is one name for each field and the aliases repeat the field names
    // in order. With fields A, B, C the aliases A, B, C end the call, while A, C, B go on to the
    // cursor.
    if (FieldNamesList != nullptr && AliasList != nullptr && static_cast<int32_t>(FieldNamesList->size()) == count &&
        static_cast<int32_t>(AliasList->size()) >= count) {
        bool same = true;
        for (int32_t i = 0; i < count && same; ++i)
            same = (*AliasList)[static_cast<size_t>(i)] == FAdvFieldDefs->GetFieldDef(i)->Name;
        if (same) return;
    }
    TQR4Cursor* cursor = CheckHandle(ErrProjectionNoCursor);
    const auto reset = [&]() noexcept {
        cursor->FSettingProjection = false;
        FExternalHandle = nullptr;
    };
    try {
        cursor->ApplyProjection(FieldNamesList, AliasList);
        // Both marks must stand while the dataset closes and opens again below; reset takes them
        // back whether that succeeds or fails.
        cursor->FSettingProjection = true;
        FExternalHandle = cursor;
        Close();
        // Opened again on the same cursor, which the close kept.
        FHandle = cursor;
        Open();
    } catch (...) {
        reset();
        throw;
    }
    reset();
    // Set only after the reopening has succeeded.
    FIsProjectionSet = true;
    cursor->FIsProjectionSet = true;
}

// ---- Position and sizes -----------------------------------------------------------------------

void TQR4DataSet::GotoCurrent(TQR4DataSet& Source) {
    if (!Active() || !Source.Active() || FHandle == nullptr || Source.FHandle == nullptr)
        platform::DatabaseError(u"Error in GoToCurrent - tables are not opened", this);
    const TQR4Cursor& from = *Source.FHandle;
    // A temporary or in-memory table can bear the same name as one on disk, so the two flags must
    // agree as well. The record ID copied below has a meaning only within the same table.
    if (!SameName(FDatabaseName, Source.FDatabaseName) || !SameName(FHandle->TableName(), from.TableName()) ||
        FHandle->FTemporary != from.FTemporary || FHandle->FInMemory != from.FInMemory)
        platform::DatabaseError(u"Error in GoToCurrent - tables are different", this);
    // The first and last marks travel with the record ID, so the cursor takes over the whole
    // position of the source. The dataset's buffers follow only at Resync.
    FHandle->FirstPosition = from.FirstPosition;
    FHandle->LastPosition = from.LastPosition;
    FHandle->CurrentRecordID = from.CurrentRecordID;
    DoBeforeScroll();
    Resync({platform::rmExact, platform::rmCenter});
    DoAfterScroll();
}

int32_t TQR4DataSet::GetDiskRecordSize() {
    if (!Active()) RaiseQR4Error(ErrDiskSizeNotOpened, MsgDataSetNotOpened);
    if (FHandle == nullptr) RaiseQR4Error(ErrDiskSizeNoCursor, MsgNilPointer);
    const int32_t size = FHandle->GetDiskRecordSize();
    // A size of zero or less is raised as an error, so callers can rely on a positive result.
    if (size <= 0) RaiseQR4Error(ErrDiskSizeInvalid, MsgInvalidRecordSize);
    return size;
}

int32_t TQR4DataSet::GetOptimalPageSize() {
    if (!Active()) RaiseQR4Error(ErrPageSizeNotOpened, MsgDataSetNotOpened);
    if (FHandle == nullptr) RaiseQR4Error(ErrPageSizeNoCursor, MsgNilPointer);
    int32_t size = FHandle->GetDiskRecordSize();
    // Also protects the remainder below from a division by zero.
    if (size <= 0) RaiseQR4Error(ErrPageSizeInvalid, MsgInvalidRecordSize);
    // Cuts the data area to a whole number of records. For 100 bytes, 65495 % 100 = 95 leaves
    // 65400, which is 654 records, and the page is 65440. A record of 70000 bytes is above the
    // limit and gives 70040.
    if (size <= PageDataSizeLimit) size = PageDataSizeLimit - PageDataSizeLimit % size;
    return size + PageHeaderSize;
}

}  // namespace qr4
