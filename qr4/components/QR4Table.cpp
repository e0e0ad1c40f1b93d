/*
 * Implements a dataset over one table: opening it builds a local cursor from the component's
 * properties, selects the index and applies the master range. Table-level operations go through
 * RunTableOperation, which needs the dataset closed and works on a short-lived exclusive cursor.
 * Index changes go through RunIndexOperation, which uses the open cursor or opens one for the
 * purpose. Both set a database flag while they run and clear it again when the operation fails.
 * Index definitions are treated as a cache, marked out of date where they may no longer match the
 * table.
 */
#include "qr4/components/QR4Table.h"

#include <exception>

#include "platform/text/CodePage.h"
#include "qr4/components/QR4DefConverters.h"
#include "qr4/components/QR4Session.h"
#include "qr4/core/local/QR4LocalCursor.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr int32_t MsgCannotFindIndexField = 64300;  // "Cannot find index field '%s'"
constexpr int32_t MsgInvalidIndexName = 64301;      // "Invalid index name '%s'"
constexpr int32_t MsgNilPointer = 64424;            // "Nil pointer occured"
constexpr int32_t MsgNotExclusive = 64469;          // "Error - table '%s' is not opened in exclusive mode"
constexpr int32_t MsgCannotCreateCursor = 64513;    // "Error - cannot create cursor"
constexpr int32_t MsgNotSupported = 64514;          // "Error - operation is not supported"

// These codes tell which operation failed, while the Msg numbers above pick the text. One text can
// therefore come with several codes: MsgCannotCreateCursor is raised with 10916 on opening and
// with 10919 on creating a table.
constexpr int32_t ErrNoDatabase = 10915;
constexpr int32_t ErrTableCursor = 10916;
constexpr int32_t ErrCreateTable = 10919;
constexpr int32_t ErrDeleteTable = 10920;
constexpr int32_t ErrEmptyTable = 10921;
constexpr int32_t ErrRenameTable = 10922;
constexpr int32_t ErrRenameField = 10959;
constexpr int32_t ErrFindIndex = 11382;
constexpr int32_t ErrFindOrCreateIndex = 11391;
constexpr int32_t ErrApplyDistinct = 11392;
constexpr int32_t ErrDeleteConstraint = 11579;
constexpr int32_t ErrAddForeignKey = 11580;
constexpr int32_t ErrAddIndex = 11617;
constexpr int32_t ErrDeleteIndex = 11618;
constexpr int32_t ErrDeleteAllIndexes = 11619;
constexpr int32_t ErrEmptyIndexName = 20046;
constexpr int32_t ErrEmptyIndexFields = 20047;

std::u16string Wide(std::string_view Text) { return platform::AnsiToWide(Text); }
std::string Ansi(std::u16string_view Text) { return platform::WideToAnsi(Text); }

}  // namespace

TQR4Table::TQR4Table(platform::TComponent* AOwner)
    : TQR4DataSet(AOwner), FMasterLink(std::make_unique<platform::TMasterDataLink>(this)) {
    SetIsTable(true);
    FTemporary = false;
    // Both handlers capture this; the link is owned by the table and does not outlive it.
    FMasterLink->OnMasterChange = [this] { MasterChanged(); };
    FMasterLink->OnMasterDisable = [this] { MasterDisabled(); };
    FMemoryTableAllocBy = 1000;
}

TQR4Table::~TQR4Table() {
    // Closed here, while this class's hooks still run; the master link goes after.
    CloseForDestruction();
}

// ---- Properties ------------------------------------------------------------------------

void TQR4Table::SetTableName(const std::string& Value) {
    // Setting the same name again returns before the check, so it is accepted even on an open
    // table; a different name is refused until the table is closed.
    if (Value == FTableName) return;
    CheckInactive();
    FTableName = Value;
    // Reaches this class's DataEvent, which marks the index definitions out of date, since they
    // described the table of the old name.
    DataEvent(platform::dePropertyChange, 0);
}

void TQR4Table::SetTemporary(bool Value) {
    CheckInactive();
    FTemporary = Value;
    // Only turning the property on moves the table to "TEMP"; turning it off leaves the database
    // name as it stands.
    if (Value) SetDatabaseName("TEMP");
}

void TQR4Table::SetMasterSource(platform::TDataSource* Value) {
    if (Value != nullptr && IsLinkedTo(Value)) platform::DatabaseError(u"Circular datalinks are not allowed", this);
    FMasterLink->SetDataSource(Value);
}

void TQR4Table::DoProgress(double Progress, TQR4TableOperation Operation, bool& Abort) {
    if (OnProgress) OnProgress(this, Progress, Operation, Abort);
}

// An open table answers true at once and an empty name false, without an error. Otherwise the
// bound database is asked; if none is bound, one is opened just for the question and given back on
// success and on failure, which keeps its reference count balanced.
bool TQR4Table::Exists() {
    if (Handle() != nullptr) return true;
    if (FTableName.empty()) return false;
    if (Database() != nullptr) return Database()->TableExists(FTableName);
    TQR4Database* database = OpenDatabase();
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

// ---- Replaced hooks --------------------------------------------------------------------

void TQR4Table::DataEvent(platform::TDataEvent Event, intptr_t Info) {
    // Marked before the base class passes the event on, so that whoever reacts to it does not see
    // the old definitions as current.
    if (Event == platform::dePropertyChange) IndexDefs().SetUpdated(false);
    TQR4DataSet::DataEvent(Event, Info);
}

void TQR4Table::DefChanged(platform::TPersistent*) { SetStoreDefs(true); }

void TQR4Table::DoOnNewRecord() {
    // Links a new detail record to its master by position: master field 0 goes into index field 0,
    // field 1 into index field 1, and so on. This comes before the base class's part, so the link
    // values are already there when that runs.
    if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
        const std::vector<platform::TField*>& master = FMasterLink->Fields();
        for (size_t i = 0; i < master.size(); ++i)
            GetIndexField(static_cast<int32_t>(i))->SetAsVariant(master[i]->AsVariant());
    }
    TQR4DataSet::DoOnNewRecord();
}

void TQR4Table::InitFieldDefs() {
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    // Opened for the definitions only, and closed again also when that fails.
    try {
        OpenCursor(true);
    } catch (...) {
        // An error while closing is dropped, so that the caller gets the one that stopped the
        // opening.
        try {
            CloseCursor();
        } catch (...) {
        }
        throw;
    }
    CloseCursor();
}

void TQR4Table::UpdateIndexDefs() {
    // An open table is not read a second time here; ResolveIndexName refreshes its definitions
    // from the live cursor instead.
    if (Handle() != nullptr) return;
    SetDBFlag(QR4DBFlagIndexOp, true);
    try {
        ReadTableDefinitions();
    } catch (...) {
        SetDBFlag(QR4DBFlagIndexOp, false);
        throw;
    }
    SetDBFlag(QR4DBFlagIndexOp, false);
}

TQR4Cursor* TQR4Table::CreateHandle() {
    CheckTableName();
    TQR4Cursor* cursor = ExternalHandle() != nullptr ? ExternalHandle() : CreateTableCursor();
    // The handle is set before the index is resolved because ResolveIndexName looks at Handle():
    // with it set, the definitions come from this cursor and no second one is opened. If the index
    // cannot be selected, the handle is destroyed again, so a failed opening does not leave one
    // behind.
    SetHandle(cursor);
    if (cursor != nullptr) {
        try {
            const std::string index = ResolveIndexName(FIndexName, FFieldsIndex);
            if (!index.empty()) cursor->SetIndexName(index);
        } catch (...) {
            DestroyHandle();
            throw;
        }
    }
    return cursor;
}

void TQR4Table::DestroyHandle() { TQR4DataSet::DestroyHandle(); }

void TQR4Table::PrepareCursor() { ApplyMasterRange(); }

// ---- Cursors -----------------------------------------------------------------------------

void TQR4Table::CheckTableName() {
    // A temporary table may have no name yet; CreateTable takes over the one its cursor ends up
    // with.
    if (!FTemporary && FTableName.empty()) platform::DatabaseError(u"Missing TableName property", this);
}

TQR4LocalCursor* TQR4Table::NewCursor() {
    TQR4Database* database = Database();
    if (database == nullptr) RaiseQR4Error(ErrNoDatabase, MsgNilPointer);
    // Null means that the database is not a local one. Callers turn it into an error with their
    // own code, while a missing database raises right here.
    if (!database->LocalDatabase()) return nullptr;
    auto* cursor = new TQR4LocalCursor();
    cursor->FRepair = Repair();
    cursor->FIsDesignMode = false;
    return cursor;
}

// Adds a definition for each persistent data field that has none. Calculated and lookup fields are
// skipped, as they have no column in the table. Fields already defined are skipped too, so
// repeated openings do not add duplicates.
void TQR4Table::AddPersistentFieldDefs() {
    for (int i = 0; i < Fields().Count(); ++i) {
        platform::TField* field = Fields()[i];
        if (field->FieldKind() != platform::fkData) continue;
        if (FieldDefExists(FieldDefs(), Ansi(field->FieldName()))) continue;
        FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
    }
}

TQR4LocalCursor* TQR4Table::CreateTableCursor() {
    // Owned here until the release at the end, so an error during conversion or opening frees the
    // cursor.
    std::unique_ptr<TQR4LocalCursor> cursor(NewCursor());
    if (cursor == nullptr) RaiseQR4Error(ErrTableCursor, MsgCannotCreateCursor);
    cursor->FSession = Database()->Handle();
    cursor->SetTableName(FTableName);
    cursor->FExclusive = FExclusive;
    cursor->FReadOnly = ReadOnly();
    cursor->FInMemory = InMemory();
    cursor->FMemoryTableAllocBy = FMemoryTableAllocBy;
    cursor->FTemporary = FTemporary;
    AddPersistentFieldDefs();
    if (FieldDefs().Count() > 0) FieldDefsToEngineFieldDefs(FieldDefs(), QR4FieldDefs());
    if (IndexDefs().Count() > 0) {
        IndexDefsToEngineIndexDefs(IndexDefs(), AdvIndexDefs(), &FieldDefs(), &AdvFieldDefs());
        IndexDefsAssign(IndexDefs(), RestructureIndexDefs());
    }
    cursor->OpenTableByFieldDefs(&QR4FieldDefs(), &AdvIndexDefs(), &QR4ConstraintDefs());
    // Takes back the mode the cursor has after opening, so that ReadOnly shows the actual state
    // and not just the requested one.
    SetReadOnly(cursor->FReadOnly);
    return cursor.release();
}

void TQR4Table::ReadTableDefinitions() {
    std::unique_ptr<TQR4LocalCursor> cursor(CreateTableCursor());
    try {
        GetTableDefinitions(cursor.get());
    } catch (...) {
        try {
            // Closing after a failure must not hide the first error, so its own is dropped; after
            // a successful read an error of CloseTable does reach the caller.
            cursor->CloseTable();
        } catch (...) {
        }
        throw;
    }
    cursor->CloseTable();
}

// One string serves two ways of choosing an index. With FieldsIndex false, Value is the index name
// and comes back unchanged; with it true, Value is a field list such as "City;Name" and the name
// of the index over those fields is looked up. An empty Value gives an empty name, and
// CreateHandle then selects no index.
std::string TQR4Table::ResolveIndexName(const std::string& Value, bool FieldsIndex) {
    if (Value.empty()) return "";
    // The open table's cursor knows its indexes; a closed table reads them.
    IndexDefs().SetUpdated(false);
    if (Handle() != nullptr)
        UpdateIndexDefinitions(Handle());
    else
        IndexDefs().Update();
    if (!FieldsIndex) return Value;
    return Ansi(IndexDefs().FindIndexForFields(Wide(Value))->Name());
}

// On an open table the cursor is switched before the two fields are stored, so a failed switch
// leaves the old setting in place. The master range is applied again because it depends on the
// index fields, and Resync then reloads the records in the new order. On a closed table the
// setting is only stored; CreateHandle resolves it at the next opening.
void TQR4Table::SetIndex(const std::string& Value, bool FieldsIndex) {
    if (Active()) CheckBrowseMode();
    if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
    if (Active()) {
        SwitchToIndex(ResolveIndexName(Value, FieldsIndex));
        ApplyMasterRange();
    }
    FIndexName = Value;
    FFieldsIndex = FieldsIndex;
    if (Active()) Resync({});
}

// ---- Table-level operations -------------------------------------------------------------

void TQR4Table::RefuseReadOnlyDatabase() {
    if (Database() != nullptr && Database()->ReadOnly())
        platform::DatabaseError(u"Error - database is in read only mode", this);
}

// Gives Operation a cursor that is writable and exclusive whatever the component's own ReadOnly
// and Exclusive say. The cursor is not opened here; operations that need the table open do that
// themselves. It is freed when the try block ends, with or without an error, and so before the
// flag is cleared.
void TQR4Table::RunTableOperation(int32_t Code, bool NeedsName, bool RefuseReadOnly,
                                  const std::function<void(TQR4LocalCursor&)>& Operation) {
    CheckInactive();
    if (NeedsName) CheckTableName();
    SetDBFlag(QR4DBFlagTableOp, true);
    try {
        if (RefuseReadOnly) RefuseReadOnlyDatabase();
        std::unique_ptr<TQR4LocalCursor> cursor(NewCursor());
        if (cursor == nullptr) RaiseQR4Error(Code, MsgCannotCreateCursor);
        cursor->FSession = Database()->Handle();
        cursor->SetTableName(FTableName);
        cursor->FTemporary = FTemporary;
        cursor->FInMemory = InMemory();
        cursor->FReadOnly = false;
        cursor->FExclusive = true;
        Operation(*cursor);
    } catch (...) {
        SetDBFlag(QR4DBFlagTableOp, false);
        throw;
    }
    SetDBFlag(QR4DBFlagTableOp, false);
}

void TQR4Table::CreateTable() {
    RunTableOperation(ErrCreateTable, true, true, [this](TQR4LocalCursor& cursor) {
        cursor.FCreateTableStarted = true;
        cursor.FMemoryTableAllocBy = FMemoryTableAllocBy;
        AddPersistentFieldDefs();
        // AdvFieldDefs wins when it is filled: FieldDefs is then brought in line with it. Only
        // when it is empty is it built from FieldDefs, which by now include the persistent fields.
        if (AdvFieldDefs().Count() == 0)
            FieldDefsToAdvFieldDefs(FieldDefs(), AdvFieldDefs());
        else
            AdvFieldDefsToFieldDefs(AdvFieldDefs(), FieldDefs());
        if (IndexDefs().Count() > 0)
            IndexDefsToEngineIndexDefs(IndexDefs(), AdvIndexDefs(), &FieldDefs(), &AdvFieldDefs());
        AdvFieldDefsToEngineDefs(AdvFieldDefs(), QR4FieldDefs(), AdvIndexDefs(), FTemporary, QR4ConstraintDefs());
        ForeignKeyDefsToConstraintDefs(ForeignKeyDefs(), QR4ConstraintDefs());
        cursor.CreateTable(&QR4FieldDefs(), &AdvIndexDefs(), &QR4ConstraintDefs());
        // Keeps the name the cursor holds after the creation, so that later calls on this
        // component reach the same temporary table.
        if (FTemporary) FTableName = cursor.TableName();
    });
}

void TQR4Table::DeleteTable(bool Cascade) {
    RunTableOperation(ErrDeleteTable, true, true, [Cascade](TQR4LocalCursor& cursor) { cursor.DeleteTable(Cascade); });
}

void TQR4Table::EmptyTable() {
    RunTableOperation(ErrEmptyTable, false, true, [](TQR4LocalCursor& cursor) { cursor.EmptyTable(); });
}

void TQR4Table::RenameTable(const std::string& NewTableName) {
    // Refused before any database is bound when the bound one is read-only.
    RefuseReadOnlyDatabase();
    RunTableOperation(ErrRenameTable, false, true, [&](TQR4LocalCursor& cursor) {
        cursor.RenameTable(NewTableName);
        // Stored only after the cursor has renamed the table, so a failed rename leaves the
        // component on the old name.
        FTableName = NewTableName;
    });
}

void TQR4Table::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
    RunTableOperation(ErrRenameField, false, false,
                      [&](TQR4LocalCursor& cursor) { cursor.RenameField(FieldName, NewFieldName); });
}

void TQR4Table::AddForeignKey(const TQR4ForeignKeyDef& ForeignKeyDef) {
    RunTableOperation(ErrAddForeignKey, false, false, [&](TQR4LocalCursor& cursor) {
        // Checked before opening, so that a missing table gives this plain message with its name.
        if (!Exists()) platform::DatabaseErrorFmt(u"Table '%s' does not exist", {Wide(FTableName)}, this);
        TQR4ConstraintDefForeignKey constraint;
        ForeignKeyDefToConstraintDef(ForeignKeyDef, constraint);
        // Unlike CreateTableCursor, this passes none of the component's own definition lists to
        // the cursor.
        cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        cursor.InternalInitFieldDefs();
        cursor.AddForeignKey(&constraint);
        cursor.CloseTable();
    });
}

void TQR4Table::DeleteConstraint(const std::string& Name, bool Cascade) {
    RunTableOperation(ErrDeleteConstraint, false, false, [&](TQR4LocalCursor& cursor) {
        if (!Exists()) platform::DatabaseErrorFmt(u"Table '%s' does not exist", {Wide(FTableName)}, this);
        cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        cursor.DeleteConstraint(Name, Cascade, false);
        cursor.CloseTable();
    });
}

// ---- Index operations ----------------------------------------------------------------------

void TQR4Table::RunIndexOperation(int32_t OpenCode, const std::function<void(TQR4Cursor&)>& Operation) {
    // Brought up to date before the exclusive part begins, because AddIndex builds its index
    // definition from these field definitions.
    FieldDefs().Update();
    SetDBFlag(QR4DBFlagIndexOp, true);
    // On a closed table FExclusive is raised for a moment, since CreateTableCursor copies it into
    // the cursor. The caller's value is kept here and put back on every path, after an error too.
    const bool exclusive = FExclusive;
    std::exception_ptr error;
    try {
        if (Active()) {
            CheckBrowseMode();
            CursorPosChanged();
            TQR4Cursor* cursor = Handle();
            // Tables on disk must already be open exclusively: one opened shared is refused with
            // its name in the message. In-memory and temporary tables pass without that.
            if (!InMemory() && !FTemporary && !cursor->FExclusive)
                RaiseQR4Error(OpenCode, MsgNotExclusive, {FTableName});
            Operation(*cursor);
        } else {
            FExclusive = true;
            std::unique_ptr<TQR4LocalCursor> cursor(CreateTableCursor());
            Operation(*cursor);
            cursor->CloseTable();
            // The cursor made here tells no dataset of its changed indexes.
            IndexDefs().SetUpdated(false);
        }
    } catch (...) {
        // Held and not rethrown at once, so that the exclusive setting and the flag are restored
        // first.
        error = std::current_exception();
    }
    FExclusive = exclusive;
    RunStep(error, [this] { SetDBFlag(QR4DBFlagIndexOp, false); });
    if (error) std::rethrow_exception(error);
}

void TQR4Table::AddIndex(const std::string& Name, const std::string& Fields, platform::TIndexOptions Options,
                         const std::string& DescFields, const std::string& CaseInsFields) {
    RunIndexOperation(ErrAddIndex, [&](TQR4Cursor& cursor) {
        // Checked inside the operation, so a refusal still runs the clean-up of RunIndexOperation.
        // The name comes first: with both name and fields empty the error is 20046, with only the
        // fields empty 20047.
        if (Name.empty()) RaiseQR4Error(ErrEmptyIndexName, MsgInvalidIndexName, {""});
        if (Fields.empty()) RaiseQR4Error(ErrEmptyIndexFields, MsgCannotFindIndexField, {""});
        TQR4IndexDef index;
        BuildEngineIndexDef(index, Name, Fields, Options, DescFields, CaseInsFields, &FieldDefs(), &AdvFieldDefs());
        cursor.AddIndex(&index);
    });
}

void TQR4Table::DeleteIndex(const std::string& Name) {
    RunIndexOperation(ErrDeleteIndex, [&](TQR4Cursor& cursor) { cursor.DeleteIndex(Name); });
}

void TQR4Table::DeleteAllIndexes() {
    RunIndexOperation(ErrDeleteAllIndexes, [this](TQR4Cursor& cursor) {
        cursor.DeleteAllIndexes();
        // Needed for an open table, where RunIndexOperation does not mark the definitions itself;
        // on a closed one it merely marks them twice.
        IndexDefs().SetUpdated(false);
    });
}

std::string TQR4Table::FindIndex(std::vector<std::string>* FieldNamesList, std::vector<std::string>* AscDescList,
                                 std::vector<std::string>* CaseSensitivityList) {
    // Works only on an open table, as the search is done by its cursor; a closed one raises 11382.
    if (Handle() == nullptr) RaiseQR4Error(ErrFindIndex, MsgNilPointer);
    return Handle()->FindIndex(FieldNamesList, AscDescList, CaseSensitivityList);
}

std::string TQR4Table::FindOrCreateIndex(std::vector<std::string>*, std::vector<std::string>*,
                                         std::vector<std::string>*) {
    RaiseQR4Error(ErrFindOrCreateIndex, MsgNotSupported);
}

void TQR4Table::ApplyDistinct(std::vector<std::string>*, std::vector<std::string>*, std::vector<std::string>*) {
    RaiseQR4Error(ErrApplyDistinct, MsgNotSupported);
}

void TQR4Table::GetIndexNames(std::vector<std::string>& List) {
    IndexDefs().Update();
    List.clear();
    for (int i = 0; i < IndexDefs().Count(); ++i) List.push_back(Ansi(IndexDefs().Items(i)->Name()));
}

void TQR4Table::GetTableNames(std::vector<std::string>& List) {
    TQR4Session* session = DBSession();
    // Without a session the list keeps its previous contents, unlike in GetIndexNames, which
    // clears it first.
    if (session != nullptr) session->GetTableNames(DatabaseName(), List);
}

}  // namespace qr4
