// The dataset: opening and closing, fields and definitions, field data and
// its conversions, calculated fields, bookmarks, controls and data events.

#include "platform/db/DataSet.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/db/DataSource.h"
#include "platform/db/FieldBuffer.h"
#include "platform/text/CaseMap.h"
#include "platform/text/Errors.h"

namespace platform {

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}

// Destroying comes first so that a source leaving the list finds csDestroying set and
// RemoveDataSource leaves the window alone. The loop takes the last source each time and ends only
// because SetDataSet(nullptr) removes that source from FDataSources.
TDataSet::~TDataSet() {
    Destroying();
    // A dataset class closes itself in its own destructor.
    assert(!Active() && FBuffers.empty());
    FreeBuffers();
    while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
    FFields.Clear();
}

// Tries a normal Close with its events, then forces whatever that left open. If BeforeClose
// raises, the dataset is still active and the forced part runs. If InternalClose raises,
// CloseCursor has already freed the buffers and the state is dsInactive, so the function returns
// without calling InternalClose a second time.
void TDataSet::CloseForDestruction() noexcept {
    if (!Active() && FBuffers.empty()) return;
    try {
        Close();
    } catch (const std::exception& e) {
        InternalHandleException(e);
    }
    if (!Active() && FBuffers.empty()) return;
    // The close failed half-way: finish it without events.
    FState = dsInactive;
    try {
        CloseCursor();
    } catch (const std::exception& e) {
        InternalHandleException(e);
    }
    // Covers a CloseCursor override that raised before it freed the window.
    FreeBuffers();
}

void TDataSet::InternalHandleException(const std::exception& E) { HandleException(this, E); }

void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError(u"Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
    if (Active()) DatabaseError(u"Cannot perform this operation on an open dataset", this);
}

// ---- Open and close --------------------------------------------------------

void TDataSet::SetActive(bool Value) {
    if (Value == Active()) return;
    if (Value) {
        // Outside the try block: an error raised by the handler leaves nothing to undo and the
        // dataset stays closed.
        Fire(BeforeOpen);
        try {
            // Must be read before OpenCursor, since fields created during the open would make the
            // count nonzero.
            FDefaultFields = FFields.Count() == 0;
            OpenCursor(false);
            AllocateBuffers();
            FillFromFirst();
        } catch (...) {
            // An error from the clean-up is dropped so that the caller gets the one that made the
            // open fail. FState was never changed, so the dataset is still closed.
            try {
                CloseCursor();
            } catch (...) {
            }
            FreeBuffers();
            throw;
        }
        // The state turns active only after the window is filled, so Active() is false and
        // CheckActive raises throughout OpenCursor and FillFromFirst. From here on an error no
        // longer closes the dataset.
        SetState(dsBrowse);
        Fire(AfterOpen);
        DoAfterScroll();
    } else {
        Fire(BeforeClose);
        // The sources hear deUpdateState while cursor and buffers still exist, but Active()
        // already answers false.
        SetState(dsInactive);
        FModified = false;
        CloseCursor();
        Fire(AfterClose);
    }
}

void TDataSet::OpenCursor(bool InfoQuery) {
    if (InfoQuery)
        InternalInitFieldDefs();
    else
        InternalOpen();
}

// The buffers go first, so an InternalClose that raises leaves none behind; CloseForDestruction
// relies on this order.
void TDataSet::CloseCursor() {
    FreeBuffers();
    InternalClose();
}

// Uses a cursor that is already open and leaves it open. Otherwise InternalClose follows
// InternalInitFieldDefs with no InternalOpen before it, so a descendant's InternalClose has to
// cope with that.
void TDataSet::InitFieldDefs() {
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    OpenCursor(true);
    CloseCursor();
}

// ---- Fields ----------------------------------------------------------------

namespace {

// Types whose fields take their Size from the definition (the GUID field
// keeps its 38 characters, the others have none).
bool TypeHasSize(TFieldType DataType) {
    switch (DataType) {
        case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: case ftBytes: case ftVarBytes:
        case ftBlob: case ftParadoxOle: case ftTypedBinary: case ftDBaseOle: case ftGraphic: case ftMemo:
        case ftFmtMemo: case ftWideMemo:
            return true;
        default:
            return false;
    }
}

}  // namespace

void TDataSet::CreateFields() {
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        TFieldDef* def = FFieldDefs.Items(i);
        std::unique_ptr<TField> field = CreateFieldOfType(def->DataType());
        if (field == nullptr) DatabaseErrorFmt(u"Unknown field type for field '%s'", {def->Name()}, this);
        CheckFieldSize(def->DataType(), def->Size(), def->Name(), this);
        field->FFieldName = def->Name();
        if (TypeHasSize(def->DataType())) field->FSize = def->Size();
        // Needs FSize, so it follows the line that sets it.
        field->FDataSize = static_cast<int32_t>(field->DataSizeFor(field->FSize));
        field->FRequired = def->Required();
        field->FFieldNo = def->FieldNo();
        // This mark lets DestroyFields remove the field and makes BindFields(false) leave its
        // FFieldNo alone.
        field->FDefaultField = true;
        field->FDataSet = this;
        FFields.FList.push_back(std::move(field));
    }
}

// Removes only the fields CreateFields made; fields set up beforehand stay. The list owns its
// fields, so pointers to the removed ones are invalid afterwards.
void TDataSet::DestroyFields() {
    auto& list = FFields.FList;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const std::unique_ptr<TField>& f) { return f->FDefaultField; }),
               list.end());
}

// Binding gives fields of other kinds their place in the calculated area and matches data fields
// to their definitions. Unbinding resets both and leaves FCalcFieldsSize at 0, which stops
// GetCalcFields from calculating.
void TDataSet::BindFields(bool Binding) {
    FCalcFieldsSize = 0;
    // The definitions by upper-cased name (the first of each), made at the first data field:
    // a dataset of many fields finds each definition in one step.
    std::unordered_map<std::u16string, int> defsByName;
    auto findDef = [&](std::u16string_view Name) {
        if (defsByName.empty()) {
            // Runs backwards so that the lowest index is written last and wins: for one name at 1
            // and 4, the 4 is stored first and then replaced by 1.
            for (int d = FFieldDefs.Count() - 1; d >= 0; --d)
                defsByName[UpperCaseWide(FFieldDefs.Items(d)->Name())] = d;
        }
        const auto it = defsByName.find(UpperCaseWide(Name));
        return it == defsByName.end() ? -1 : it->second;
    };
    for (const auto& f : FFields.FList) {
        TField& field = *f;
        if (field.FFieldKind != fkData) {
            if (Binding) {
                // Each field takes one byte more than its data. Data sizes of 4 and 8 give offsets
                // 0 and 5 and a total of 14.
                field.FOffset = FCalcFieldsSize;
                FCalcFieldsSize += 1 + field.DataSize();
            } else {
                field.FOffset = 0;
            }
            continue;
        }
        if (!Binding) {
            if (!field.FDefaultField) field.FFieldNo = 0;
            continue;
        }
        int i = findDef(field.FieldName());
        if (i < 0) DatabaseErrorFmt(u"Field '%s' not found", {field.FieldName()}, this);
        TFieldDef* def = FFieldDefs.Items(i);
        // A throwaway field of the definition's type shows which class that type calls for; the
        // bound field must be of exactly that class, a derived one is refused.
        std::unique_ptr<TField> probe = CreateFieldOfType(def->DataType());
        if (probe == nullptr || typeid(*probe) != typeid(field))
            DatabaseErrorFmt(u"Type mismatch for field '%s'", {field.FieldName()}, this);
        CheckFieldSize(def->DataType(), def->Size(), def->Name(), this);
        field.FFieldNo = def->FieldNo();
        // The check compared classes, not data types, so the exact type is taken from the
        // definition.
        field.FDataType = def->DataType();
        if (TypeHasSize(def->DataType())) field.FSize = def->Size();
        field.FDataSize = static_cast<int32_t>(field.DataSizeFor(field.FSize));
    }
}

// An empty text names no field and yields an array without values.
Variant TDataSet::FieldValues(std::u16string_view Names) const {
    std::vector<TField*> list;
    GetFieldList(list, Names);
    if (list.size() == 1) return list[0]->AsVariant();
    std::vector<Variant> values;
    values.reserve(list.size());
    for (TField* f : list) values.push_back(f->AsVariant());
    return Variant::FromArray(std::move(values));
}

// For "A;B" pos goes from 0 to 2 and then to 3, the length, which ends the loop. A trailing ";"
// therefore adds no empty name.
void TDataSet::GetFieldList(std::vector<TField*>& List, std::u16string_view Names) const {
    List.clear();
    size_t pos = 0;
    while (pos < Names.size()) List.push_back(FieldByName(ExtractFieldName(Names, pos)));
}

// ---- Field data ------------------------------------------------------------

namespace {

// The value form of a field: its native form read into a scratch buffer and converted.
// Apart from the native reads, so that those keep a small frame.
[[gnu::noinline]] bool GetConvertedFieldData(TDataSet& DataSet, const TField* Field, void* Buffer) {
    TFieldBuffer scratch(static_cast<size_t>(Field->DataSize()));
    // On false the caller's Buffer is left untouched.
    if (!DataSet.GetFieldData(Field, scratch.Data())) return false;
    DataSet.DataConvert(Field, scratch.Data(), Buffer, false);
    return true;
}

}  // namespace

// Without a Buffer there is nothing to convert, so the native overload gets the null pointer
// itself.
bool TDataSet::GetFieldData(const TField* Field, void* Buffer, bool NativeFormat) {
    if (NativeFormat || Buffer == nullptr) return GetFieldData(Field, Buffer);
    return GetConvertedFieldData(*this, Field, Buffer);
}

// The conversion comes before the store, so a value it refuses, such as a NaN date, raises before
// the record is touched. A null Buffer goes to the native overload unconverted.
void TDataSet::SetFieldData(TField* Field, const void* Buffer, bool NativeFormat) {
    if (NativeFormat || Buffer == nullptr) return SetFieldData(Field, Buffer);
    TFieldBuffer scratch(static_cast<size_t>(Field->DataSize()));
    DataConvert(Field, Buffer, scratch.Data(), true);
    SetFieldData(Field, scratch.Data());
}

// The buffers are untyped bytes with no promise of alignment, hence memcpy. For ftDate a TDateTime
// of 1 becomes 693595, and for ftTime 0.25 becomes 21600000. The two forms differ in size there,
// so Dest must fit the form asked for.
void TDataSet::DataConvert(const TField* Field, const void* Source, void* Dest, bool ToNative) {
    switch (Field->DataType()) {
        case ftDate: case ftTime: {
            if (ToNative) {
                TDateTime v;
                std::memcpy(&v, Source, sizeof v);
                int32_t n = Field->DataType() == ftDate ? DateTimeToDateNumber(v) : DateTimeToTimeMSecs(v);
                std::memcpy(Dest, &n, sizeof n);
            } else {
                int32_t n;
                std::memcpy(&n, Source, sizeof n);
                TDateTime v = Field->DataType() == ftDate ? DateNumberToDateTime(n) : TimeMSecsToDateTime(n);
                std::memcpy(Dest, &v, sizeof v);
            }
            break;
        }
        case ftDateTime: {
            double v;
            std::memcpy(&v, Source, sizeof v);
            v = ToNative ? DateTimeToMSecs(v) : MSecsToDateTime(v);
            std::memcpy(Dest, &v, sizeof v);
            break;
        }
        // Both forms are the same structure, so the direction does not matter.
        case ftTimeStamp:
            std::memcpy(Dest, Source, sizeof(TSQLTimeStamp));
            break;
        default:
            std::memcpy(Dest, Source, static_cast<size_t>(Field->DataSize()));
            break;
    }
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
    DatabaseError(u"BLOB streams are not supported", this);
}

bool TDataSet::Locate(std::u16string_view, const Variant&, TLocateOptions) { return false; }

Variant TDataSet::Lookup(std::u16string_view, const Variant&, std::u16string_view) { return Variant::Null(); }

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

// Gives 0 for any pair, so a 0 says nothing about equal records until a descendant overrides this.
int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

// ---- Calculated fields -----------------------------------------------------

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
    FCalcBuffer = Buffer;
    // The state changes without an event and FModified is kept; both exits below must restore it.
    TDataSetState saved = SetTempState(dsCalcFields);
    try {
        // A reused buffer may hold another record's values, which would show wherever the handler
        // assigns nothing. The base version does nothing, so clearing is up to the descendant.
        ClearCalcFields(Buffer);
        Fire(OnCalcFields);
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
}

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
    if (FCalcFieldsSize > 0) CalculateFields(Buffer);
}

// ---- States and events -----------------------------------------------------

void TDataSet::SetState(TDataSetState Value) {
    if (FState == Value) return;
    bool wasActive = FState != dsInactive;
    FState = Value;
    // Any real change of state clears the flag, while setting the current state again returns
    // earlier and keeps it.
    FModified = false;
    // Only opening or closing counts: a step from dsBrowse to dsEdit is active on both sides.
    // EnableControls passes the note on to the links.
    if (wasActive != (Value != dsInactive) && ControlsDisabled()) FActiveToggledWhileDisabled = true;
    DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState Value) {
    TDataSetState old = FState;
    FState = Value;
    return old;
}

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
    // Every record step sends two events, mostly to no source: the rare work is kept out
    // of line, each call a jump, so that this stays a leaf that saves no register.
    if (Event == deFieldChange) return FieldChangeEvent(Info);
    // Events are dropped while controls are disabled, not queued; EnableControls makes up for them
    // with one deDataSetChange.
    if (FDataSources.empty() || ControlsDisabled()) return;
    NotifySources(Event, Info);
}

[[gnu::noinline]] void TDataSet::FieldChangeEvent(intptr_t Info) {
    const auto* field = reinterpret_cast<const TField*>(Info);
    if (field != nullptr && field->FieldKind() == fkData) {
        FModified = true;
        // CalculateFields switches to dsCalcFields, so a data field changed by the OnCalcFields
        // handler fails this state test and does not start another calculation.
        if ((FState == dsEdit || FState == dsInsert) && FAutoCalcFields && FCalcFieldsSize > 0)
            CalculateFields(ActiveBuffer());
    }
    // Tested only now, so that the modified flag and the calculated fields stay right with
    // controls disabled.
    if (FDataSources.empty() || ControlsDisabled()) return;
    NotifySources(deFieldChange, Info);
}

[[gnu::noinline]] void TDataSet::NotifySources(TDataEvent Event, intptr_t Info) {
    // By position: a source may leave the list while it hears the event.
    for (size_t i = 0; i < FDataSources.size(); ++i) {
        TDataSource* source = FDataSources[i];
        if (source->Enabled()) source->DataEvent(Event, Info);
        // If B leaves [A, B, C] at i = 1, C moves into its place; stepping back lets the loop
        // reach it. At i = 0 the unsigned index wraps and the increment brings it back to 0. The
        // old pointer is only compared, never followed.
        if (i < FDataSources.size() && FDataSources[i] != source) --i;
    }
}

void TDataSet::DisableControls() {
    if (FDisableCount == 0) FActiveToggledWhileDisabled = false;
    ++FDisableCount;
}

// Calls nest, and only the one that brings the count to 0 acts; a surplus call is ignored.
void TDataSet::EnableControls() {
    if (FDisableCount == 0) return;
    if (--FDisableCount != 0) return;
    // Taken and reset before the links run, because a link that disables controls again starts a
    // new note.
    bool toggled = FActiveToggledWhileDisabled;
    FActiveToggledWhileDisabled = false;
    std::vector<TDataSource*> sources = FDataSources;
    for (TDataSource* source : sources) {
        if (!source->Enabled()) continue;
        std::vector<TDataLink*> links = source->FDataLinks;
        for (TDataLink* link : links) link->UpdateState(toggled);
    }
    if (Active()) NotifySources(deDataSetChange, 0);
}

// Follows the chain from source to dataset to that dataset's own source. Remembering the visited
// datasets ends a chain that loops without this one, such as B to C and back to B, with false.
bool TDataSet::IsLinkedTo(const TDataSource* DataSource) const {
    std::vector<const TDataSet*> seen;
    while (DataSource != nullptr) {
        const TDataSet* ds = DataSource->DataSet();
        if (ds == nullptr) return false;
        if (ds == this) return true;
        if (std::find(seen.begin(), seen.end(), ds) != seen.end()) return false;
        seen.push_back(ds);
        DataSource = ds->GetDataSource();
    }
    return false;
}

void TDataSet::AddDataSource(TDataSource* Source) {
    FDataSources.push_back(Source);
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
    FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), Source), FDataSources.end());
    // During destruction the buffers are already freed, so the window must not be sized again.
    if (!ComponentState().Contains(csDestroying)) UpdateBufferCount();
}

// ---- Bookmarks -------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
    TBookmark bookmark;
    ReadBookmark(bookmark);
    return bookmark;
}

// Into stays empty for a closed or empty dataset, for a bookmark size of 0, and for an active row
// not flagged bfCurrent, such as one being inserted.
void TDataSet::ReadBookmark(TBookmark& Into) {
    Into.clear();
    if (!Active() || IsEmpty() || FBookmarkSize <= 0) return;
    TRecordBuffer buffer = ActiveBuffer();
    if (GetBookmarkFlag(buffer) != bfCurrent) return;
    Into.resize(static_cast<size_t>(FBookmarkSize));
    GetBookmarkData(buffer, Into.data());
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
    // Lets the result of GetBookmark on an empty dataset be handed back without effect.
    if (Bookmark.empty()) return;
    // The hooks read BookmarkSize bytes.
    if (static_cast<int64_t>(Bookmark.size()) != FBookmarkSize) DatabaseError(u"Invalid bookmark", this);
    // Any pending edit has to be settled before the cursor moves away from its record.
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(Bookmark.data());
    // The hook moved only the cursor; the window of buffers has to be brought after it before
    // AfterScroll handlers read the record.
    Resync({rmExact, rmCenter});
    DoAfterScroll();
}

}  // namespace platform
