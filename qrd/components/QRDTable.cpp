/*
 * Opens a table as a dataset through an engine cursor, and adds index choice, key searches, ranges
 * and master-detail links on top. A search or range starts as values written through the index
 * fields into one of several key buffers while the dataset is in dsSetKey state. The state bytes
 * behind the fields then tell the cursor how many fields count and whether the bound is exclusive.
 * A master link feeds the same range buffers from the master's fields, so both kinds of range
 * share one pair of buffers and replace each other. Most public operations settle pending edits
 * with CheckBrowseMode before they touch the buffers or the cursor.
 */
#include "qrd/components/QRDTable.h"

#include <cstring>
#include <string>

#include "platform/os/Thread.h"
#include "platform/text/CaseMap.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionConverters.h"
#include "qrd/components/QRDSessions.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;         // "Nil pointer occured"
constexpr int32_t MsgCannotCreateCursor = 65083;  // "Error - cannot create cursor"

// Each code names the operation that asked CheckedHandle for the cursor.
constexpr int32_t ErrKeyExclusiveRead = 10282;
constexpr int32_t ErrKeyExclusiveWrite = 10283;
constexpr int32_t ErrKeyFieldCountRead = 10284;
constexpr int32_t ErrKeyFieldCountWrite = 10285;
constexpr int32_t ErrBeginKeyEdit = 10286;
constexpr int32_t ErrEndKeyEdit = 10288;
constexpr int32_t ErrFillKeyBuffer = 10289;
constexpr int32_t ErrGotoKey = 10290;
constexpr int32_t ErrGotoNearest = 10291;
constexpr int32_t ErrSetCursorRange = 10296;
constexpr int32_t ErrSetMasterKeyRange = 10299;

// The key state behind a key buffer's fields, at the cursor's KeyOffset: the
// modified byte, the exclusive byte and the Int32 number of key fields.
struct KeyState {
    // Points into the key buffer and owns nothing, so a KeyState is valid only as long as that
    // buffer.
    uint8_t* At;
    bool Modified() const { return At[0] != 0; }
    void SetModified(bool Value) const { At[0] = Value ? 1 : 0; }
    bool Exclusive() const { return At[1] != 0; }
    void SetExclusive(bool Value) const { At[1] = Value ? 1 : 0; }
    int32_t FieldCount() const {
        int32_t count = 0;
        // The count starts at byte 2 of the state, where an Int32 need not be aligned, hence
        // memcpy instead of a cast.
        std::memcpy(&count, At + 2, sizeof count);
        return count;
    }
    void SetFieldCount(int32_t Value) const { std::memcpy(At + 2, &Value, sizeof Value); }
};

// The const_cast lets KeyFieldsToUse read through a const key with the same type that the setters
// use. Writing through the result changes the caller's buffer.
KeyState StateOf(const TQRDCursor& Cursor, const uint8_t* Key) {
    return KeyState{const_cast<uint8_t*>(Key) + Cursor.KeyOffset()};
}

size_t KeyBytes(const TQRDCursor& Cursor) { return static_cast<size_t>(Cursor.KeyBufferSize()); }

}  // namespace

TQRDTable::TQRDTable(platform::TComponent* AOwner)
    : TQRDDataSet(AOwner), FMasterLink(std::make_unique<platform::TMasterDataLink>(this)) {
    SetIsTable(true);
    // Both handlers capture this table, which is sound because the table owns the link.
    FMasterLink->OnMasterChange = [this] { MasterRecordChanged(); };
    FMasterLink->OnMasterDisable = [this] { MasterLinkDisabled(); };
}

TQRDTable::~TQRDTable() {
    Destroying();
    CloseForDestruction();
    // The link's handlers call methods of this table, so its source is detached in the body, while
    // all members still exist, and after the cursor has been closed.
    FMasterLink->SetDataSource(nullptr);
}

// ---- Names and flags --------------------------------------------------------------

void TQRDTable::SetTableName(const std::u16string& Value) {
    // Assigning the current name is accepted even on an open table, because the comparison comes
    // before CheckInactive.
    if (Value == FTableName) return;
    CheckInactive();
    FTableName = Value;
    // Passes through this class's DataEvent, which marks the index definitions as outdated for the
    // new table.
    DataEvent(platform::dePropertyChange, 0);
}

void TQRDTable::SetTemporary(bool Value) {
    CheckInactive();
    SetTemporaryFlag(Value);
    // Thread 1234 gets the database name "TEMP_1234", so temporary tables of different threads do
    // not meet under one name.
    if (Value) ChangeCurrentDatabaseName("TEMP_" + std::to_string(platform::CurrentThreadId()));
}

void TQRDTable::CheckTableName() {
    // A temporary table may do without a name; any other must have one before CreateHandle goes
    // on.
    if (!Temporary() && FTableName.empty()) platform::DatabaseError(u"Missing TableName property", this);
}

void TQRDTable::DataEvent(platform::TDataEvent Event, intptr_t Info) {
    // Marked outdated before the base class passes the event on, so whoever reacts to it finds the
    // index definitions due for a reread.
    if (Event == platform::dePropertyChange) IndexDefs().SetUpdated(false);
    TQRDDataSet::DataEvent(Event, Info);
}

void TQRDTable::DefChanged(platform::TPersistent*) { SetStoreDefs(true); }

// ---- Cursor creation ------------------------------------------------------------

std::unique_ptr<TQRDCursor> TQRDTable::NewCursor(bool OpenView) {
    TQRDDatabase* database = Database();
    if (database == nullptr || database->Handle() == nullptr) RaiseQRDError(QRDErrTableNoDatabase, MsgNilPointer);
    // The engine hands over a raw pointer that the caller owns from here on. A null result is
    // passed on, and CreateTableCursor turns it into an error.
    std::unique_ptr<TQRDCursor> cursor(database->Handle()->CreateCursor(FTableName, OpenView));
    if (cursor != nullptr) {
        cursor->SetIsDesignMode(false);
        cursor->SetCaseInsensitive(CaseInsensitive());
        cursor->SetRepair(Repair());
    }
    return cursor;
}

std::unique_ptr<TQRDCursor> TQRDTable::CreateTableCursor() {
    // The three lists are handed to the engine at the end, so leftovers from an earlier open must
    // not be in them.
    QRDFieldDefs()->Clear();
    AdvIndexDefs()->Clear();
    QRDConstraintDefs()->Clear();
    std::unique_ptr<TQRDCursor> cursor = NewCursor(true);
    if (cursor == nullptr) RaiseQRDError(QRDErrTableCreateCursor, MsgCannotCreateCursor);
    if (cursor->IsView()) {
        // A view whose result had to be materialised hands out a read-only cursor.
        if (cursor->ReadOnly()) SetReadOnly(true);
        // A view leaves here with the three engine lists still empty; the table settings, the
        // definitions and FComment below apply to tables only.
        return cursor;
    }
    cursor->SetExclusive(FExclusive);
    cursor->SetReadOnly(ReadOnly());
    cursor->SetInMemory(InMemory());
    cursor->SetMemoryTableAllocBy(FMemoryTableAllocBy);
    cursor->SetTemporary(Temporary());
    // Data fields the component already has but FieldDefs lacks are added, so that the definitions
    // given to the engine cover them. Fields of other kinds, such as calculated ones, have no
    // column and are skipped.
    for (int i = 0; i < Fields().Count(); ++i) {
        const platform::TField* field = Fields()[i];
        if (field->FieldKind() == platform::fkData && !FieldDefsContain(FieldDefs(), field->FieldName()))
            FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
    }
    if (FieldDefs().Count() > 0) FieldDefsToEngineFieldDefs(FieldDefs(), *QRDFieldDefs());
    if (IndexDefs().Count() > 0) {
        // Runs after the field definitions are complete, because the conversion of the indexes
        // looks at them.
        IndexDefsToEngineIndexDefs(IndexDefs(), *AdvIndexDefs(), &FieldDefs(), AdvFieldDefs());
        IndexDefsAssign(IndexDefs(), RestructureIndexDefs());
    }
    cursor->OpenTableByFieldDefs(QRDFieldDefs(), AdvIndexDefs(), QRDConstraintDefs());
    // The cursor has the last word: after opening, the table takes over its read-only state, which
    // may differ from the one requested above.
    SetReadOnly(cursor->ReadOnly());
    FComment = cursor->Comment();
    return cursor;
}

std::unique_ptr<TQRDCursor> TQRDTable::CreateHandle() {
    CheckTableName();
    std::unique_ptr<TQRDCursor> cursor = CreateTableCursor();
    try {
        const std::u16string index = ResolveIndexName(FIndexName, FFieldsIndex);
        if (!index.empty()) cursor->SetIndexName(index);
    } catch (...) {
        // A second error while closing is swallowed so that the caller sees the index error that
        // caused it.
        try {
            cursor->CloseTable();
        } catch (...) {
        }
        throw;
    }
    return cursor;
}

void TQRDTable::PrepareCursor() { ApplyMasterRange(); }

void TQRDTable::InitFieldDefs() {
    // With an open cursor the definitions are read from it. Otherwise a cursor is opened just for
    // this and closed again, also when opening fails halfway.
    if (Handle() != nullptr) {
        InternalInitFieldDefs();
        return;
    }
    try {
        OpenCursor(true);
    } catch (...) {
        CloseCursor();
        throw;
    }
    CloseCursor();
}

void TQRDTable::UpdateIndexDefs() {
    if (Handle() != nullptr) return;
    // The flag covers exactly the read below and must be cleared on both ways out, or the table
    // would go on counting as busy with an index operation.
    SetDBFlag(QRDDBFlagIndexOperation, true);
    try {
        ReadTableDefinitions();
    } catch (...) {
        SetDBFlag(QRDDBFlagIndexOperation, false);
        throw;
    }
    SetDBFlag(QRDDBFlagIndexOperation, false);
}

void TQRDTable::ReadTableDefinitions() {
    // Stands outside the try block: if no cursor could be made, there is none to close.
    std::unique_ptr<TQRDCursor> cursor = CreateTableCursor();
    try {
        GetTableDefinitions(cursor.get());
    } catch (...) {
        cursor->CloseTable();
        throw;
    }
    cursor->CloseTable();
}

// ---- Questions about the table ----------------------------------------------------

bool TQRDTable::Exists() {
    if (Handle() != nullptr) return true;
    if (FTableName.empty()) return false;
    if (Database() != nullptr) return Database()->TableExists(FTableName);
    // Without an attached database one is opened for this question only. Every path after a
    // successful open must reach CloseDatabase once, to give that use back.
    TQRDDatabase* database = OpenDatabase();
    if (database == nullptr) return false;
    bool exists = false;
    try {
        exists = database->TableExists(FTableName);
    } catch (...) {
        CloseDatabase(database);
        throw;
    }
    CloseDatabase(database);
    return exists;
}

bool TQRDTable::IsSystemTable() {
    // An open or existing table is never a system table, whatever its name. Only when there is
    // none does "tables", in any case, count as one.
    if (Active() || Exists()) return false;
    return platform::UpperCaseWide(FTableName) == u"TABLES";
}

TQRDTableState TQRDTable::GetTableState() {
    if (Active() && Handle() != nullptr) return Handle()->GetTableState();
    if (Database() != nullptr) return Database()->GetTableState(FTableName);
    TQRDTableState state;
    TQRDDatabase* database = OpenDatabase();
    // When no database can be opened, the caller gets the default-constructed state and no error.
    if (database == nullptr) return state;
    try {
        state = database->GetTableState(FTableName);
    } catch (...) {
        CloseDatabase(database);
        throw;
    }
    CloseDatabase(database);
    return state;
}

int64_t TQRDTable::LastAutoincValue(int32_t FieldIndex) {
    // -1 means that no cursor is open.
    return Handle() != nullptr ? Handle()->LastAutoincValue(FieldIndex) : -1;
}

int64_t TQRDTable::LastAutoincValue(std::u16string_view FieldName) {
    // The index passed on is the field's position in Fields(), not its column number in the table.
    return LastAutoincValue(Fields().IndexOf(FieldByName(FieldName)));
}

void TQRDTable::SetLastAutoincValue(int64_t Value, int32_t FieldIndex) {
    if (Handle() == nullptr) CheckActive();
    Handle()->SetLastAutoincValue(Value, FieldIndex);
}

void TQRDTable::SetLastAutoincValue(int64_t Value, std::u16string_view FieldName) {
    SetLastAutoincValue(Value, Fields().IndexOf(FieldByName(FieldName)));
}

void TQRDTable::GetTableNames(std::vector<std::u16string>& List) {
    // Without a session the list stays as the caller passed it; it is not cleared.
    if (TQRDSession* session = DBSession(); session != nullptr)
        session->GetTableNames(DatabaseName(), InMemory(), Temporary(), List);
}

// ---- Index choice -----------------------------------------------------------------

void TQRDTable::SelectIndex(const std::u16string& Value, bool FieldsIndex) {
    if (Active()) CheckBrowseMode();
    if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
    if (Active()) {
        // The cursor is switched before the properties are stored, so if the index cannot be
        // resolved or applied, FIndexName and FFieldsIndex still hold the old choice.
        ApplyIndexName(ResolveIndexName(Value, FieldsIndex));
        // The range must be built anew because master fields are paired with index fields by
        // position, and the new index may have other fields there.
        ApplyMasterRange();
    }
    FIndexName = Value;
    FFieldsIndex = FieldsIndex;
    if (Active()) Resync({});
}

std::u16string TQRDTable::ResolveIndexName(const std::u16string& Value, bool FieldsIndex) {
    if (Value.empty()) return std::u16string();
    // Forces Update to read the definitions again, so an index added or dropped since the last
    // read is taken into account.
    IndexDefs().SetUpdated(false);
    IndexDefs().Update();
    // With FieldsIndex set, Value names fields: "CustNo" gives the name of the index found for
    // that field. Otherwise Value already is the index name.
    if (FieldsIndex) return IndexDefs().FindIndexForFields(Value)->Name();
    return Value;
}

void TQRDTable::GetIndexNames(std::vector<std::u16string>& List) {
    IndexDefs().Update();
    List.clear();
    for (int i = 0; i < IndexDefs().Count(); ++i) List.push_back(IndexDefs().Items(i)->Name());
}

std::u16string TQRDTable::FindIndex(TQRDWideStringList* FieldNamesList, TQRDWideStringList* AscDescList,
                                    TQRDWideStringList* CaseSensitivityList) {
    return CheckedHandle(QRDErrTableFindIndex)->FindIndex(FieldNamesList, AscDescList, CaseSensitivityList);
}

platform::TField* TQRDTable::IndexField(int32_t Index) {
    // Positions count from 0: with two index fields, 0 and 1 are valid and 2 raises.
    if (Index < 0 || Index >= IndexFieldCount()) platform::DatabaseError(u"Field index out of range", this);
    // The map holds field numbers that count from 1, hence the fieldNo - 1 when the definition is
    // looked up for the message. A column can be part of the index and still have no field
    // component.
    const int32_t fieldNo = IndexFieldMap()[static_cast<size_t>(Index)];
    platform::TField* field = Fields().FieldByNumber(fieldNo);
    if (field == nullptr)
        platform::DatabaseErrorFmt(u"Cannot access index field '%s'", {FieldDefs().Items(fieldNo - 1)->Name()}, this);
    return field;
}

// ---- Keys -------------------------------------------------------------------------

void TQRDTable::CheckKeyEditMode() {
    // Only dsSetKey passes; a dataset in edit or insert state is refused too.
    if (State() != platform::dsSetKey) platform::DatabaseError(u"Dataset not in edit or insert mode", this);
}

void TQRDTable::CheckActiveIndex() {
    if (!HasActiveIndex()) platform::DatabaseError(u"No index currently active", this);
}

int32_t TQRDTable::KeyFieldsToUse(const uint8_t* Key) const {
    const int32_t count = StateOf(*Handle(), Key).FieldCount();
    // A count of 0 stands for the whole index: with three index fields, 0 gives 3 and 2 gives 2.
    return count != 0 ? count : IndexFieldCount();
}

void TQRDTable::BeginKeyEdit(int KeyIndex, bool Clear) {
    TQRDCursor* cursor = CheckedHandle(ErrBeginKeyEdit);
    CheckBrowseMode();
    SetKeyBuffer(KeyBuffers(KeyIndex));
    // The backup is taken before the optional clearing, so cancelling brings back the earlier key
    // even if the edit began with an empty one.
    std::memcpy(KeyBuffers(QRDKeySaved), KeyBuffer(), KeyBytes(*cursor));
    if (Clear) ClearKeyBuffer(KeyBuffer());
    SetState(platform::dsSetKey);
    SetModified(StateOf(*cursor, KeyBuffer()).Modified());
    DataEvent(platform::deDataSetChange, 0);
}

void TQRDTable::EndKeyEdit(bool Commit) {
    TQRDCursor* cursor = CheckedHandle(ErrEndKeyEdit);
    // Sent before the key is kept or restored, because listeners may still write pending input
    // into it.
    DataEvent(platform::deCheckBrowseMode, 0);
    if (Commit)
        StateOf(*cursor, KeyBuffer()).SetModified(Modified());
    else
        std::memcpy(KeyBuffer(), KeyBuffers(QRDKeySaved), KeyBytes(*cursor));
    SetState(platform::dsBrowse);
    DataEvent(platform::deDataSetChange, 0);
}

void TQRDTable::Post() {
    TQRDDataSet::Post();
    // In key editing, posting means keeping the key and going back to browse state.
    if (State() == platform::dsSetKey) EndKeyEdit(true);
}

void TQRDTable::FillKeyBuffer(int KeyIndex, std::span<const platform::Variant> Values) {
    TQRDCursor* cursor = CheckedHandle(ErrFillKeyBuffer);
    CheckActiveIndex();
    // In dsSetKey state, assignments to the fields go to the current key buffer instead of a
    // record.
    const platform::TDataSetState saved = SetTempState(platform::dsSetKey);
    try {
        SetKeyBuffer(ClearKeyBuffer(KeyBuffers(KeyIndex)));
        // Value i goes to index field i, so more values than index fields raise in IndexField.
        for (size_t i = 0; i < Values.size(); ++i) IndexField(static_cast<int32_t>(i))->AssignValue(Values[i]);
        const KeyState key = StateOf(*cursor, KeyBuffer());
        // Two values on a three-field index store 2, and only the first two fields are compared.
        // An empty list stores 0, which KeyFieldsToUse reads as all three.
        key.SetFieldCount(static_cast<int32_t>(Values.size()));
        key.SetModified(Modified());
    } catch (...) {
        // Only the dataset state is put back; the key buffer keeps what was written before the
        // error.
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
}

bool TQRDTable::KeyExclusive() {
    TQRDCursor* cursor = CheckedHandle(ErrKeyExclusiveRead);
    CheckKeyEditMode();
    return StateOf(*cursor, KeyBuffer()).Exclusive();
}

void TQRDTable::SetKeyExclusive(bool Value) {
    TQRDCursor* cursor = CheckedHandle(ErrKeyExclusiveWrite);
    CheckKeyEditMode();
    // The flag belongs to the key being edited. GotoNearest reads it from the lookup key, and
    // SetCursorRange reads it separately for each end of the range.
    StateOf(*cursor, KeyBuffer()).SetExclusive(Value);
}

int32_t TQRDTable::KeyFieldCount() {
    TQRDCursor* cursor = CheckedHandle(ErrKeyFieldCountRead);
    CheckKeyEditMode();
    return StateOf(*cursor, KeyBuffer()).FieldCount();
}

void TQRDTable::SetKeyFieldCount(int32_t Value) {
    TQRDCursor* cursor = CheckedHandle(ErrKeyFieldCountWrite);
    CheckKeyEditMode();
    // Setting 0 makes searches and ranges use all index fields again.
    StateOf(*cursor, KeyBuffer()).SetFieldCount(Value);
}

bool TQRDTable::GotoKey() {
    TQRDCursor* cursor = CheckedHandle(ErrGotoKey);
    CheckBrowseMode();
    CheckActiveIndex();
    DoBeforeScroll();
    CursorPosChanged();
    uint8_t* key = KeyBuffers(QRDKeyLookup);
    cursor->SetKeyBuffer(key);
    cursor->SetKeyFieldCount(KeyFieldsToUse(key));
    const bool found = cursor->FindKey(scEqual);
    // On a miss the records are not reloaded and DoAfterScroll is not called, although
    // DoBeforeScroll has already run.
    if (found) {
        Resync(platform::TResyncMode{}.Include(platform::rmExact).Include(platform::rmCenter));
        DoAfterScroll();
    }
    return found;
}

void TQRDTable::GotoNearest() {
    TQRDCursor* cursor = CheckedHandle(ErrGotoNearest);
    CheckBrowseMode();
    CheckActiveIndex();
    CursorPosChanged();
    uint8_t* key = KeyBuffers(QRDKeyLookup);
    cursor->SetKeyBuffer(key);
    cursor->SetKeyFieldCount(KeyFieldsToUse(key));
    // With ascending keys 10, 20 and 30, a search for 20 lands on 20, or on 30 when the key is
    // exclusive. A search for 35 finds nothing and goes to the last record.
    if (cursor->FindKey(StateOf(*cursor, key).Exclusive() ? scGreater : scGreaterEqual))
        Resync(platform::TResyncMode{}.Include(platform::rmCenter));
    else
        Last();
}

bool TQRDTable::FindKey(std::span<const platform::Variant> Values) {
    CheckBrowseMode();
    // Overwrites the lookup key, so a later GotoKey or GotoNearest repeats this search.
    FillKeyBuffer(QRDKeyLookup, Values);
    return GotoKey();
}

void TQRDTable::FindNearest(std::span<const platform::Variant> Values) {
    CheckBrowseMode();
    FillKeyBuffer(QRDKeyLookup, Values);
    GotoNearest();
}

// ---- Ranges -----------------------------------------------------------------------

void TQRDTable::SetRange(std::span<const platform::Variant> StartValues,
                         std::span<const platform::Variant> EndValues) {
    // Comes first because settling a pending edit may still raise, and the range buffers should
    // not have changed by then.
    CheckBrowseMode();
    FillKeyBuffer(QRDKeyRangeStart, StartValues);
    FillKeyBuffer(QRDKeyRangeEnd, EndValues);
    ApplyRange();
}

void TQRDTable::ApplyRange() {
    CheckBrowseMode();
    // Applying the range already in force keeps the current record; only a changed range jumps to
    // the first one.
    if (SetCursorRange()) First();
}

void TQRDTable::CancelRange() {
    CheckBrowseMode();
    // Puts the cursor on the current record while the range still holds, so that the resync can
    // stay there once the range is gone.
    UpdateCursorPos();
    if (ClearCursorRange()) Resync({});
}

bool TQRDTable::SetCursorRange() {
    TQRDCursor* cursor = CheckedHandle(ErrSetCursorRange);
    CheckActiveIndex();
    const size_t size = KeyBytes(*cursor);
    uint8_t* start = KeyBuffers(QRDKeyRangeStart);
    uint8_t* end = KeyBuffers(QRDKeyRangeEnd);
    uint8_t* appliedStart = KeyBuffers(QRDKeyAppliedRangeStart);
    uint8_t* appliedEnd = KeyBuffers(QRDKeyAppliedRangeEnd);
    // The comparison covers the key state as well as the values, so changing only an exclusive
    // flag or a field count also counts as a new range.
    if (std::memcmp(start, appliedStart, size) == 0 && std::memcmp(end, appliedEnd, size) == 0) return false;
    cursor->ApplyRange(start, end, KeyFieldsToUse(start), KeyFieldsToUse(end), StateOf(*cursor, start).Exclusive(),
                       StateOf(*cursor, end).Exclusive());
    // Recorded only after the cursor took the range. If ApplyRange raises, the old copies remain
    // and the next attempt is not mistaken for a repeat.
    std::memcpy(appliedStart, start, size);
    std::memcpy(appliedEnd, end, size);
    return true;
}

// ---- Master-detail ----------------------------------------------------------------

void TQRDTable::SetMasterSource(platform::TDataSource* Value) {
    // Were a table its own master, directly or through other tables, each record change would
    // trigger the next without end.
    if (IsLinkedTo(Value)) platform::DatabaseError(u"Circular datalinks are not allowed", this);
    FMasterLink->SetDataSource(Value);
}

void TQRDTable::ApplyMasterRange() {
    if (!MasterLinked()) return;
    SetMasterKeyRange(FMasterLink->Fields());
    // Sets the range without moving to the first record, since the callers position the dataset
    // themselves: PrepareCursor while opening, SelectIndex by its resync.
    SetCursorRange();
}

void TQRDTable::MasterRecordChanged() {
    CheckBrowseMode();
    SetMasterKeyRange(FMasterLink->Fields());
    // If the master moves to a record with the same key bytes, the range is unchanged and the
    // detail table keeps its position.
    ApplyRange();
}

// Without an active master the detail table shows all its records again.
void TQRDTable::MasterLinkDisabled() { CancelRange(); }

void TQRDTable::SetMasterKeyRange(const std::vector<platform::TField*>& MasterFields) {
    TQRDCursor* cursor = CheckedHandle(ErrSetMasterKeyRange);
    const platform::TDataSetState saved = SetTempState(platform::dsSetKey);
    try {
        SetKeyBuffer(ClearKeyBuffer(KeyBuffers(QRDKeyRangeStart)));
        const KeyState key = StateOf(*cursor, KeyBuffer());
        key.SetModified(true);
        for (size_t i = 0; i < MasterFields.size(); ++i) {
            const platform::TField* master = MasterFields[i];
            platform::TField* column = IndexField(static_cast<int32_t>(i));
            // For example, 9007199254740993 would arrive as 9007199254740992 and select the wrong
            // detail records.
            if (master->DataType() == platform::ftLargeint) {
                // By value: a variant on the way would round a value beyond 2^53.
                if (master->IsNull())
                    column->Clear();
                else
                    column->SetAsLargeInt(master->AsLargeInt());
            } else {
                column->Assign(master);
            }
        }
        // One master field on an index over CustNo and OrderNo stores 1, so the range takes in
        // every order of that customer.
        key.SetFieldCount(static_cast<int32_t>(MasterFields.size()));
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
    // Equal ends limit the range to records whose leading index fields match the master's values.
    std::memcpy(KeyBuffers(QRDKeyRangeEnd), KeyBuffers(QRDKeyRangeStart), KeyBytes(*cursor));
}

void TQRDTable::DoOnNewRecord() {
    if (MasterLinked()) {
        const std::vector<platform::TField*>& masters = FMasterLink->Fields();
        // Gives a new detail record the master's values, so that it falls into the current range.
        // The base class runs afterwards and finds them already set.
        for (size_t i = 0; i < masters.size(); ++i) AssignIndexField(static_cast<int32_t>(i), masters[i]);
    }
    TQRDDataSet::DoOnNewRecord();
}

void DoTableProgress(TQRDTable& Table, TQRDTableOperation Operation, bool& Abort, double Progress) {
    // Without a handler Abort keeps the caller's value; with one, the handler can set it to stop
    // the operation.
    if (Table.OnProgress) Table.OnProgress(&Table, Progress, Operation, Abort);
}

}  // namespace qrd
