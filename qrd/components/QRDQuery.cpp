// The query component: SQL text and parameters, preparing through a registered
// SQL processor, running the script, and the master link.

#include "qrd/components/QRDQuery.h"

#include <cstring>
#include <exception>
#include <utility>

#include "platform/db/Fields.h"
#include "platform/db/ProviderSupport.h"
#include "platform/db/VariantConvert.h"
#include "platform/text/Errors.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/expressions/QRDLexer.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {

constexpr int32_t MsgOpenDataset = 64714;     // "Cannot perform this operation on an open dataset"
constexpr int32_t MsgNoSQLStatement = 64715;  // "No SQL statement available"
constexpr int32_t MsgNoSQLLines = 64779;      // "No SQL statement available"

// Each code is raised together with one message: 30141 with 64714 when preparing while a cursor is
// open, 30142 with 64715 for a text without a statement, 20034 with 64779 for a script of no
// lines.
constexpr int32_t ErrPrepareOpen = 30141;
constexpr int32_t ErrPrepareEmpty = 30142;
constexpr int32_t ErrExecuteNoLines = 20034;

constexpr std::u16string_view TextNotAvailable = u"SQL processing is not available";
constexpr std::u16string_view TextBlocked = u"Execute SQL script is blocked by database event";
constexpr std::u16string_view TextCircular = u"Circular datalinks are not allowed";

// The DB flag of a prepared query and of a running ExecSQL.
constexpr int FlagPrepared = QRDDBFlagPrepare;
// Kept apart from the prepare flag so that the end of ExecSQL releases a statement prepared only
// for that run, while one held by Prepare survives.
constexpr int FlagExecSQL = QRDDBFlagExecute;

// Whether the text holds a token at all (blanks and comments alone are no statement).
bool HasStatement(const std::u16string& Text) {
    try {
        TQRDLexer lexer(Text, nullptr);
        return lexer.GetNextCommand();
    } catch (...) {
        return true;  // the processor reports what is wrong with it
    }
}

}  // namespace

// The registered creator is used by CreateStmtHandle; until one is registered, preparing a local
// query ends in the "not available" error.
void SetSQLProcessorFactory(TQRDLocalSQLProcessorCreator Factory) {
    TQRDCreators::SetLocalSQLProcessor(std::move(Factory));
}

void SetClientSQLProcessorFactory(TQRDClientSQLProcessorCreator Factory) {
    TQRDCreators::SetClientSQLProcessor(std::move(Factory));
}

// ---- The master link ----------------------------------------------------------------

platform::TDataSet* TQRDQueryDataLink::GetDetailDataSet() { return FQuery; }

void TQRDQueryDataLink::ActiveChanged() {
    // An inactive query needs nothing here, since its next open reads the master's values anyway.
    if (FQuery->Active()) FQuery->RefreshParams();
}

void TQRDQueryDataLink::RecordChanged(platform::TField* Field) {
    // A null Field means the record as a whole changed. A change to a single field is ignored, so
    // editing the master does not reopen the detail at each field.
    if (Field == nullptr && FQuery->Active()) FQuery->RefreshParams();
}

void TQRDQueryDataLink::CheckBrowseMode() {
    if (FQuery->Active()) FQuery->CheckBrowseMode();
}

// ---- Lifecycle ------------------------------------------------------------------------

TQRDQuery::TQRDQuery(platform::TComponent* AOwner)
    : TQRDDataSet(AOwner),
      FSQL(std::make_unique<TQRDWideStringList>(0, 10)),
      FParams(std::make_unique<platform::TParams>(this)),
      FDataLink(std::make_unique<TQRDQueryDataLink>(this)) {
    SetIsTable(false);
    // Whichever way the lines change, through SetSQL, PSSetCommandText or direct edits of the
    // list, QueryChanged brings FText and the parameters back in step.
    FSQL->SetOnChange([this](TQRDWideStringList*) { QueryChanged(); });
}

TQRDQuery::~TQRDQuery() {
    Destroying();
    // An exception leaving a destructor would end the program, so a failing close is handed to the
    // platform's handler and the teardown goes on.
    try {
        Disconnect();
    } catch (const std::exception& e) {
        platform::HandleException(this, e);
    }
    // The handler captures this query and the link refers back to it, so both are unhooked before
    // the members are destroyed.
    FSQL->SetOnChange(nullptr);
    FDataLink->SetDataSource(nullptr);
    WipeWideString(FText, false);
    // The base closes what is left; the processor goes after the cursor.
    CloseForDestruction();
}

void TQRDQuery::Disconnect() {
    // The cursor has to go first, because UnPrepare frees the processor that produced it.
    Close();
    UnPrepare();
}

// ---- SQL text and parameters --------------------------------------------------------------

void TQRDQuery::SetSQL(const TQRDWideStringList& Value) {
    // Setting an identical text keeps the open cursor, the prepared statement and the parameter
    // values.
    if (Value.GetText() == FSQL->GetText()) return;
    Disconnect();
    FSQL->Assign(&Value);
}

void TQRDQuery::SetParams(const platform::TParams& Value) { FParams->AssignValues(Value); }

void TQRDQuery::QueryChanged() {
    // While the component is being loaded there is no disconnect and no change event, and the
    // existing parameter list is parsed in place instead of being rebuilt, so values already read
    // in are not replaced.
    if (ComponentState().Contains(platform::csLoading)) {
        if (!FDoNotCallFixParam) FixParam();
        const std::u16string text = FSQL->GetText();
        FParams->ParseSQL(text, false);
        FText = text;
        return;
    }
    Disconnect();
    // FixParam may replace the text of FSQL, which enters this method again with the guard set.
    // The code below therefore reads the text afresh from FSQL rather than keeping a copy from
    // before the call.
    if (!FDoNotCallFixParam) FixParam();
    if (FParamCheck || ComponentState().Contains(platform::csDesigning)) {
        platform::TParams list(this);
        list.ParseSQL(FSQL->GetText(), true);
        // Values are carried over by name before the old list is dropped: going from ":a, :b" to
        // ":b, :c", b keeps its value, c starts without one and a disappears.
        list.AssignValues(*FParams);
        FParams->Clear();
        FParams->Assign(list);
    }
    FText = FSQL->GetText();
    DataEvent(platform::dePropertyChange, 0);
}

void TQRDQuery::FixParam() {
    const std::u16string text = FSQL->GetText();
    if (text.find(u'?') == std::u16string::npos) return;
    std::u16string rewritten;
    ReplacePositionalParams(text, rewritten);
    // Setting the text fires QueryChanged, and without this guard that call would start the
    // rewriting again. The guard is also cleared on failure, otherwise later edits would keep
    // their "?" marks.
    FDoNotCallFixParam = true;
    try {
        FSQL->SetText(rewritten);
    } catch (...) {
        FDoNotCallFixParam = false;
        throw;
    }
    FDoNotCallFixParam = false;
}

// ---- Preparing --------------------------------------------------------------------------------

void TQRDQuery::Prepare() {
    SetDBFlag(FlagPrepared, true);
    SetPrepare(true);
}

void TQRDQuery::UnPrepare() {
    // The statement is released before the flag is cleared. Should SetDBFlag then call
    // SetPrepare(false) again, it returns at once because FPrepared is already false.
    SetPrepare(false);
    SetDBFlag(FlagPrepared, false);
}

void TQRDQuery::SetPrepared(bool Value) {
    if (Value)
        Prepare();
    else
        UnPrepare();
}

// Builds the processor directly, without the checks of SetPrepare and without changing FPrepared.
void TQRDQuery::PrepareSQL(const char16_t* Value) { CreateStmtHandle(Value); }

void TQRDQuery::SetPrepare(bool Value) {
    // Tested before the comparison with FPrepared, so asking to prepare an open query raises even
    // when it is already prepared.
    if (Value && Handle() != nullptr) RaiseQRDError(ErrPrepareOpen, MsgOpenDataset);
    if (Value == FPrepared) return;
    if (Value) {
        // -1 stands for "no count" and is what RowsAffected returns until the statement has run.
        FRowsAffected = -1;
        FStatementRan = false;
        FCheckRowsAffected = true;
        if (FText.empty() || !HasStatement(FText)) RaiseQRDError(ErrPrepareEmpty, MsgNoSQLStatement);
        CreateStmtHandle(FText.c_str());
    } else {
        // The count lives in the processor, so it is saved before the processor is freed. After an
        // ExecSQL that changed 3 rows, RowsAffected still returns 3 although the statement is
        // gone; after a run that gave a cursor, FCheckRowsAffected is false and the count stays
        // -1.
        if (FCheckRowsAffected && FStatementRan && FStmtHandle != nullptr) FRowsAffected = FStmtHandle->RowsAffected();
        FStmtHandle.reset();
    }
    // Set last, so that an exception from the checks or from the processor leaves the query
    // unprepared.
    FPrepared = Value;
}

void TQRDQuery::CreateStmtHandle(const char16_t* SQLText) {
    TQRDDatabase* database = Database();
    // A query without a database counts as local, and an in-memory query uses the local processor
    // even when its database is a client one.
    const bool local = database == nullptr || database->LocalDatabase() || InMemory();
    std::unique_ptr<TQRDSQLProcessor> processor;
    try {
        if (local)
            processor.reset(TQRDCreators::CreateLocalSQLProcessor(this, CaseInsensitive()));
        else
            processor.reset(TQRDCreators::CreateClientSQLProcessor(this, database->Handle(), CaseInsensitive()));
    } catch (const platform::EAbstractError&) {
        platform::DatabaseError(TextNotAvailable, this);  // no such processor registered
    }
    if (processor == nullptr) platform::DatabaseError(TextNotAvailable, this);
    processor->SetRequestLive(FRequestLive);
    processor->SetInMemory(InMemory());
    // A failing prepare frees the processor and leaves the query unprepared.
    processor->PrepareStatement(SQLText);
    FStmtHandle = std::move(processor);
}

int64_t TQRDQuery::RowsAffected() const {
    // While the statement is held the count comes live from the processor; afterwards the value
    // saved by SetPrepare is used.
    if (FPrepared && FStatementRan && FStmtHandle != nullptr) return FStmtHandle->RowsAffected();
    return FRowsAffected;
}

// ---- Running ------------------------------------------------------------------------------------

void TQRDQuery::ExecSQL() {
    // At design time an open result is simply closed; at run time an open query is an error.
    if (ComponentState().Contains(platform::csDesigning))
        Close();
    else
        CheckInactive();
    SetDBFlag(FlagExecSQL, true);
    try {
        Execute(false);
    } catch (...) {
        // Clearing the flag is what lets SetDBFlag release a statement prepared just for this run,
        // so it must happen on the failing path too.
        SetDBFlag(FlagExecSQL, false);
        throw;
    }
    SetDBFlag(FlagExecSQL, false);
}

TQRDCursor* TQRDQuery::Execute(bool Open) {
    if (FSQL->Count() == 0) RaiseQRDError(ErrExecuteNoLines, MsgNoSQLLines);
    // The handler runs before anything is prepared, so a blocked script leaves no new statement
    // behind.
    if (Database() != nullptr && Database()->BeforeExecuteSQL) {
        bool abort = false;
        Database()->DoBeforeExecuteSQL(this, abort);
        if (abort) platform::DatabaseError(TextBlocked, this);
    }
    FExecSQL = !Open;
    try {
        // Does nothing when the query is already prepared, so repeated runs reuse the same
        // processor.
        SetPrepare(true);
    } catch (...) {
        FExecSQL = false;
        throw;
    }
    FExecSQL = false;
    // Master values are taken at each run, just before RunStatement copies the parameters into the
    // processor.
    if (DataSource() != nullptr) SetParamsFromMaster();
    TQRDCursor* cursor = RunStatement(Open);
    if (cursor != nullptr) cursor->SetIsDesignMode(DesignTimeMode.load());
    if (Database() != nullptr && Database()->AfterExecuteSQL) Database()->DoAfterExecuteSQL(this);
    FCheckRowsAffected = cursor == nullptr;
    return cursor;
}

TQRDCursor* TQRDQuery::RunStatement(bool Open) {
    TQRDSQLParams& params = *FStmtHandle->SQLParams();
    if (FParams->Count() > 0) {
        // The processor's list is rebuilt at each run, so a statement prepared once takes the
        // current values every time.
        params.Clear();
        for (int i = 0; i < FParams->Count(); ++i) {
            const platform::TParam& param = *FParams->Items(i);
            TQRDSQLParam& item = *params.AddCreated();
            item.SetName(param.Name());
            if (param.IsNull()) {
                item.SetNull(bftUnknown);
                continue;
            }
            // Gives the item its type as a null first; an empty blob sets no data below and so
            // stays a typed null.
            item.SetNull(AdvancedToBaseFieldType(FieldTypeToAdvancedFieldType(param.DataType())));
            switch (param.DataType()) {
                case platform::ftString:
                    item.SetAsString(platform::VarToAnsiString(param.Value()));
                    break;
                case platform::ftBlob:
                case platform::ftMemo:
                case platform::ftGraphic:
                case platform::ftFmtMemo: {
                    std::vector<uint8_t> bytes = param.AsBlob();
                    if (!bytes.empty())
                        item.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
                    break;
                }
                case platform::ftWideString:
                    item.SetAsWideString(platform::VarToWideString(param.Value()));
                    break;
                default:
                    item.SetAsVariant(param.Value());
                    break;
            }
        }
    }
    TQRDCursor* cursor = nullptr;
    FStatementRan = true;
    if (Open) {
        cursor = FStmtHandle->OpenQuery(nullptr);
        SetReadOnly(FStmtHandle->ReadOnly());
        SetProjectionFlag(cursor != nullptr && cursor->IsProjectionSet());
    } else {
        FStmtHandle->ExecuteQuery();
    }
    return cursor;
}

// ---- Cursor slots --------------------------------------------------------------------------------

std::unique_ptr<TQRDCursor> TQRDQuery::CreateHandle() {
    TQRDCursor* cursor = Execute(true);
    if (cursor == nullptr) return nullptr;
    // The query owns the result from here; the processor forgets it.
    FStmtHandle->ResetRootAOCursorInResultDataset();
    return std::unique_ptr<TQRDCursor>(cursor);
}

void TQRDQuery::DestroyHandle() {
    // A cursor that is in the middle of setting its projection is still in use, so the close is
    // skipped.
    if (Handle() != nullptr && Handle()->SettingProjection()) return;
    // The processor stays: an explicitly prepared query keeps it for the next open,
    // and one opened without Prepare gives it up when its last DB flag clears.
    TQRDDataSet::DestroyHandle();
}

void TQRDQuery::SetDBFlag(int Flag, bool Value) {
    // The base still holds the flag at this point, so it is masked out by hand. With bits 1010,
    // clearing flag 3 leaves 0010 and the statement stays; with 1000 nothing is left and the
    // statement is released.
    if (!Value && (DBFlags() & ~(1u << Flag)) == 0) SetPrepare(false);
    TQRDDataSet::SetDBFlag(Flag, Value);
}

// ---- Master ---------------------------------------------------------------------------------------

void TQRDQuery::SetDataSource(platform::TDataSource* Value) {
    // A query that depended on itself as master would reopen itself endlessly through
    // RefreshParams.
    if (IsLinkedTo(Value)) platform::DatabaseError(TextCircular, this);
    FDataLink->SetDataSource(Value);
}

void TQRDQuery::GetDetailLinkFields(std::vector<platform::TField*>& MasterFields,
                                    std::vector<platform::TField*>& DetailFields) {
    MasterFields.clear();
    DetailFields.clear();
    platform::TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
    if (master == nullptr) return;
    for (int i = 0; i < FParams->Count(); ++i) {
        // Parameter names double as field names: a parameter CustNo links the master's field
        // CustNo to the query's own field of that name.
        const std::u16string& name = FParams->Items(i)->Name();
        if (platform::TField* field = master->FindField(name)) MasterFields.push_back(field);
        if (platform::TField* own = FindField(name)) DetailFields.push_back(own);
    }
}

void TQRDQuery::SetParamsFromMaster() {
    // The caller must have checked that DataSource() is not null.
    platform::TDataSet* master = DataSource()->DataSet();
    if (master == nullptr) return;
    master->FieldDefs().Update();
    for (int i = 0; i < FParams->Count(); ++i) {
        platform::TParam& param = *FParams->Items(i);
        // A bound parameter was given its value explicitly and is not overwritten by the master.
        if (param.Bound()) continue;
        param.AssignField(*master->FieldByName(param.Name()));
        // Assigning from a field marks the parameter as bound; the mark is removed so that the
        // next master record can supply the value again.
        param.SetBound(false);
    }
}

void TQRDQuery::RefreshParams() {
    DisableControls();
    try {
        platform::TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
        // In dsSetKey the master's fields hold search values rather than a record, so the detail
        // is left alone. Otherwise the reopening runs Execute, which fetches the master's new
        // values.
        if (master != nullptr && master->Active() && master->State() != platform::dsSetKey) {
            Close();
            Open();
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

}  // namespace qrd

// ---- Provider support ----------------------------------------------------------

namespace qrd {

std::unique_ptr<platform::TIndexDefs> TQRDQuery::PSGetDefaultOrder() {
    std::unique_ptr<platform::TIndexDefs> order = TQRDDataSet::PSGetDefaultOrder();
    // An order known to the base wins; only without one is it derived from the ORDER BY of the SQL
    // text.
    if (order == nullptr) order = platform::GetIndexForOrderBy(FSQL->GetText(), *this);
    return order;
}

std::u16string TQRDQuery::PSGetTableName() { return platform::GetTableNameFromSQL(FSQL->GetText()); }

void TQRDQuery::PSSetCommandText(const std::u16string& CommandText) {
    // A non-empty text goes through the list's change handler, which disconnects the query and
    // parses the parameters anew.
    if (!CommandText.empty()) FSQL->SetText(CommandText);
}

void TQRDQuery::PSSetParams(platform::TParams* AParams) {
    if (AParams != nullptr && AParams->Count() > 0) FParams->Assign(*AParams);
    // Closes even when no parameters were passed, so the next open runs the statement again.
    Close();
}

}  // namespace qrd
