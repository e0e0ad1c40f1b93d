/*
 * Turns SQL text and parameter values into a result cursor or a run without one, using a processor
 * made by a registered factory. Outside loading, a changed text disconnects the query, gets its
 * "?" markers named and, with ParamCheck on, its parameter list rebuilt. Opening and executing
 * both pass through ExecuteStatement, which prepares when needed, takes master values and has
 * RunProcessor hand the parameters over. FPrepared and FStmtHandle hold the prepared state, and
 * the database flags decide how long it lasts: clearing the last one unprepares the query. The
 * master link reopens an active query through RefreshParams.
 */
#include "qr4/components/QR4Query.h"

#include <exception>
#include <mutex>
#include <string_view>

#include "platform/db/ProviderSupport.h"
#include "platform/text/CodePage.h"
#include "qr4/components/QR4Database.h"
#include "qr4/expressions/QR4Lexer.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4FieldTypes.h"

namespace qr4 {

namespace {

// Each Err code is raised together with the Msg number of the same name. NoStatementLines is for a
// query without lines, NoStatement for a joined text shorter than two characters.
constexpr int32_t ErrOpenDataSet = 30141;
constexpr int32_t ErrNoStatement = 30142;
constexpr int32_t ErrNoStatementLines = 20034;
constexpr int32_t MsgOpenDataSet = 64233;        // "Cannot perform this operation on an open dataset"
constexpr int32_t MsgNoStatement = 64234;        // "No SQL statement available"
constexpr int32_t MsgNoStatementLines = 64293;   // "No SQL statement available"

// One factory serves the queries of the whole process, so replacing it and reading it both take
// this lock.
std::mutex FactoryLock;
TQR4SQLProcessorFactory Factory;

// Answers a copy, so the lock is free again before the factory runs: a factory that registers
// another one does not deadlock, and a replacement does not destroy the one being called.
TQR4SQLProcessorFactory CurrentFactory() {
    std::lock_guard<std::mutex> lock(FactoryLock);
    return Factory;
}

std::u16string Wide(std::string_view Text) { return platform::AnsiToWide(Text); }
std::string Ansi(std::u16string_view Text) { return platform::WideToAnsi(Text); }

std::string JoinLines(const std::vector<std::string>& Lines) {
    std::string text;
    // CR LF goes between lines, not after the last one, so a single empty line gives the same
    // empty text as no lines at all.
    for (size_t i = 0; i < Lines.size(); ++i) {
        if (i > 0) text += "\r\n";
        text += Lines[i];
    }
    return text;
}

// One processor parameter from a platform parameter.
void SetProcessorParam(TQR4SQLParam& Target, const platform::TParam& Source) {
    Target.SetName(Ansi(Source.Name()));
    // A null value drops the declared type too: the processor gets a cleared parameter of type
    // bftUnknown.
    if (Source.IsNull()) {
        Target.Clear(bftUnknown);
        return;
    }
    Target.Clear(AdvancedToBaseFieldType(FieldTypeToAdvancedFieldType(Source.DataType())));
    switch (Source.DataType()) {
        case platform::ftString: Target.SetAsString(Ansi(Source.AsString())); break;
        case platform::ftBlob:
        case platform::ftMemo:
        case platform::ftGraphic:
        case platform::ftFmtMemo: {
            // The four blob types all become bftBlob, replacing the type set above. An empty blob
            // stays in this cleared state because SetData is skipped.
            Target.Clear(bftBlob);
            std::vector<uint8_t> bytes = Source.AsBlob();
            if (!bytes.empty()) Target.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
            break;
        }
        case platform::ftWideString: Target.SetAsWideString(Source.AsString()); break;
        default: Target.SetAsVariant(Source.Value()); break;
    }
}

}  // namespace

void SetSQLProcessorFactory(TQR4SQLProcessorFactory Value) {
    std::lock_guard<std::mutex> lock(FactoryLock);
    Factory = std::move(Value);
}

// ---- The link -------------------------------------------------------------------------------

platform::TDataSet* TQR4QueryDataLink::GetDetailDataSet() { return FQuery; }

void TQR4QueryDataLink::ActiveChanged() {
    if (FQuery->Active()) FQuery->RefreshParams();
}

void TQR4QueryDataLink::RecordChanged(platform::TField* Field) {
    // A null Field stands for a change of the whole record; an edit of a single master field does
    // not reopen the query.
    if (Field == nullptr && FQuery->Active()) FQuery->RefreshParams();
}

void TQR4QueryDataLink::CheckBrowseMode() {
    if (FQuery->Active()) FQuery->CheckBrowseMode();
}

// ---- Creation ------------------------------------------------------------------------------

TQR4Query::TQR4Query(platform::TComponent* AOwner)
    : TQR4DataSet(AOwner), FParams(std::make_unique<platform::TParams>(this)),
      FDataLink(std::make_unique<TQR4QueryDataLink>(this)) {
    SetIsTable(false);
}

TQR4Query::~TQR4Query() {
    // Errors from Disconnect are swallowed because a destructor must not throw. Detaching the link
    // afterwards keeps the master from notifying a query that is being destroyed.
    Destroying();
    try {
        Disconnect();
    } catch (...) {
    }
    // Closed here, while this class's DestroyHandle still runs.
    CloseForDestruction();
    FDataLink->SetDataSource(nullptr);
    FreeProcessor();
    SetHandle(nullptr);
}

// ---- Properties ------------------------------------------------------------------------------

std::string TQR4Query::SQLText() const { return JoinLines(FSQL); }

void TQR4Query::SetSQL(const std::vector<std::string>& Lines) {
    // The joined texts are compared, not the lists, so assigning an equal text keeps the query
    // open and prepared.
    if (JoinLines(Lines) == SQLText()) return;
    Disconnect();
    FSQL = Lines;
    SQLChanged();
}

void TQR4Query::SetSQLText(const std::string& Text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The test is <= so that the text after the last LF counts as a line, even when empty. "A",
    // CR, LF, "B" has size 4: the first LF is at 2, giving "A", then start 3 gives "B" and start 5
    // ends the loop. "A", LF gives "A" and an empty line.
    while (start <= Text.size()) {
        size_t end = Text.find('\n', start);
        if (end == std::string::npos) end = Text.size();
        std::string line = Text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    // The loop makes one empty line of an empty text; clearing it lets ExecuteStatement recognise
    // a query without lines.
    if (Text.empty()) lines.clear();
    SetSQL(lines);
}

void TQR4Query::SetDataSource(platform::TDataSource* Value) {
    // A query that is its own master through a chain of links would reopen itself with each record
    // change. Null passes and detaches the link.
    if (Value != nullptr && IsLinkedTo(Value)) platform::DatabaseError(u"Circular datalinks are not allowed", this);
    FDataLink->SetDataSource(Value);
}

void TQR4Query::SetPrepared(bool Value) {
    if (Value)
        Prepare();
    else
        UnPrepare();
}

int64_t TQR4Query::RowsAffected() const {
    if (FPrepared && FStmtHandle != nullptr) return FStmtHandle->RowsAffected();
    return FRowsAffected;
}

platform::TParam* TQR4Query::ParamByName(const std::string& Value) const { return FParams->ParamByName(Wide(Value)); }

// ---- The text --------------------------------------------------------------------------------

void TQR4Query::SQLChanged() {
    // While loading, a scratch list is used to derive FText, and FParams is left alone so that
    // loaded parameter values are not replaced.
    if (ComponentState().Contains(platform::csLoading)) {
        FixPositionalParams();
        platform::TParams scratch(this);
        FText = Ansi(scratch.ParseSQL(Wide(SQLText()), false));
        return;
    }
    Disconnect();
    if (!FDoNotCallFixParam) FixPositionalParams();
    if (FParamCheck || ComponentState().Contains(platform::csDesigning)) {
        // The new names are parsed into a separate list, which takes over the values of same-named
        // old parameters before FParams is replaced. With ParamCheck off at run time, FParams
        // stays as the program filled it.
        platform::TParams list(this);
        FText = Ansi(list.ParseSQL(Wide(SQLText()), true));
        list.AssignValues(*FParams);
        FParams->Clear();
        FParams->Assign(list);
    } else {
        FText = SQLText();
    }
    DataEvent(platform::dePropertyChange, 0);
}

void TQR4Query::FixPositionalParams() {
    const std::string text = SQLText();
    if (text.find('?') == std::string::npos) return;
    std::string rewritten;
    ReplacePositionalParams(text, rewritten);
    // SetSQLText leads back into SQLChanged; the flag stops that nested call from rewriting
    // markers again. It is reset on failure too, or later texts would keep their "?".
    FDoNotCallFixParam = true;
    try {
        SetSQLText(rewritten);
    } catch (...) {
        FDoNotCallFixParam = false;
        throw;
    }
    FDoNotCallFixParam = false;
}

// ---- Preparing --------------------------------------------------------------------------------

void TQR4Query::Prepare() {
    SetDBFlag(QR4DBFlagPrepared, true);
    try {
        ChangePrepared(true);
    } catch (...) {
        // A failed prepare leaves the query unprepared and its database unbound.
        try {
            SetDBFlag(QR4DBFlagPrepared, false);
        } catch (...) {
        }
        throw;
    }
}

void TQR4Query::UnPrepare() {
    // The processor goes before the flag; the ChangePrepared call that SetDBFlag may make then
    // finds nothing to do.
    ChangePrepared(false);
    SetDBFlag(QR4DBFlagPrepared, false);
}

void TQR4Query::ChangePrepared(bool Value) {
    // An open cursor belongs to the current processor, so preparing is refused until the query is
    // closed.
    if (Value && Handle() != nullptr) RaiseQR4Error(ErrOpenDataSet, MsgOpenDataSet);
    if (Value == FPrepared) return;
    if (Value) {
        FRowsAffected = -1;
        FCheckRowsAffected = true;
        const std::string text = SQLText();
        if (text.size() < 2) RaiseQR4Error(ErrNoStatement, MsgNoStatement);
        PrepareSQL(text);
    } else {
        // The count must be read before FreeProcessor, while FPrepared is still true; afterwards
        // RowsAffected answers this kept value.
        if (FCheckRowsAffected) FRowsAffected = RowsAffected();
        FreeProcessor();
        SetExternalHandle(nullptr);
        SetHandle(nullptr);
    }
    // Set last, so a PrepareSQL that throws leaves the query unprepared.
    FPrepared = Value;
}

void TQR4Query::PrepareSQL(const std::string& Value) {
    FStmtHandle.reset();
    TQR4Database* database = Database();
    const TQR4SQLProcessorFactory factory = CurrentFactory();
    std::unique_ptr<TQR4QuerySQLProcessor> processor;
    // Without a factory, or with a database that is not local and a query that is not in memory,
    // no processor is made and the error below is raised.
    if (factory && (database == nullptr || database->LocalDatabase() || InMemory())) processor = factory(*this);
    if (processor == nullptr) platform::DatabaseError(u"Error - SQL processor is switched off by compiler directives");
    // RequestLive is passed on only here, so changing it later does not inform a processor already
    // made.
    processor->SetRequestLive(FRequestLive);
    processor->SetInMemory(InMemory());
    // A processor that cannot prepare the text goes at once.
    processor->PrepareStatement(Value);
    FStmtHandle = std::move(processor);
}

void TQR4Query::FreeProcessor() noexcept { FStmtHandle.reset(); }

// ---- Running ------------------------------------------------------------------------------------

void TQR4Query::ExecSQL() {
    CheckInactive();
    SetDBFlag(QR4DBFlagExecSQL, true);
    try {
        ExecuteStatement(false);
    } catch (...) {
        // A second error during cleanup is dropped so that the caller gets the original one.
        try {
            SetDBFlag(QR4DBFlagExecSQL, false);
        } catch (...) {
        }
        throw;
    }
    SetDBFlag(QR4DBFlagExecSQL, false);
}

TQR4Cursor* TQR4Query::ExecuteStatement(bool OpenResult) {
    if (FSQL.empty()) RaiseQR4Error(ErrNoStatementLines, MsgNoStatementLines);
    if (Database() != nullptr && IsBeforeExecuteSQLAssigned()) {
        bool abort = false;
        Database()->DoBeforeExecuteSQL(this, abort);
        if (abort) platform::DatabaseError(u"Execute SQL script is blocked by database event", this);
    }
    FExecSQL = !OpenResult;
    try {
        ChangePrepared(true);
    } catch (...) {
        FExecSQL = false;
        throw;
    }
    FExecSQL = false;
    // Master values are taken after preparing and before the run, because RunProcessor copies
    // FParams to the processor.
    if (DataSource() != nullptr) SetParamsFromMaster();
    TQR4Cursor* cursor = RunProcessor(OpenResult);
    if (cursor != nullptr) cursor->FIsDesignMode = ComponentState().Contains(platform::csDesigning);
    if (Database() != nullptr && IsAfterExecuteSQLAssigned()) Database()->DoAfterExecuteSQL(this);
    // Only a run without a cursor leaves a count worth keeping. If ExecSQL changes 5 records and
    // its flag was the last, unpreparing stores 5; after an opened result the count stays at the
    // -1 set on preparing.
    FCheckRowsAffected = cursor == nullptr;
    return cursor;
}

TQR4Cursor* TQR4Query::RunProcessor(bool OpenResult) {
    TQR4QuerySQLProcessor& processor = *FStmtHandle;
    if (FParams->Count() > 0) {
        TQR4SQLParams& params = processor.SQLParams();
        // The processor's list keeps its items between executions; each is set whole.
        if (params.Count() != FParams->Count()) {
            params.Clear();
            for (int i = 0; i < FParams->Count(); ++i) params.AddCreated();
        }
        for (int i = 0; i < FParams->Count(); ++i) SetProcessorParam(*params.Items(i), *FParams->Items(i));
    }
    if (!OpenResult) {
        processor.ExecuteQuery();
        return nullptr;
    }
    TQR4Cursor* cursor = processor.OpenQuery();
    SetReadOnly(processor.ReadOnly());
    SetProjectionSet(cursor != nullptr && cursor->FIsProjectionSet);
    return cursor;
}

void TQR4Query::SetParamsFromMaster() {
    platform::TDataSet* master = FDataLink->DataSet();
    if (master == nullptr) return;
    master->FieldDefs().Update();
    for (int i = 0; i < FParams->Count(); ++i) {
        platform::TParam* param = FParams->Items(i);
        // Bound parameters keep the value the program gave them. Clearing Bound after the
        // assignment lets the next master record replace the value again.
        if (param->Bound()) continue;
        param->AssignField(*master->FieldByName(param->Name()));
        param->SetBound(false);
    }
}

void TQR4Query::RefreshParams() {
    DisableControls();
    try {
        platform::TDataSet* master = FDataLink->DataSet();
        // With the master closed or in key entry there is no record to follow, so the current
        // result stays open.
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

// ---- Dataset operations -------------------------------------------------------------------------

void TQR4Query::Disconnect() {
    // Closing comes first because unpreparing frees the processor that owns the cursor.
    Close();
    UnPrepare();
}

void TQR4Query::SetDBFlag(int Flag, bool Value) {
    const auto bit = static_cast<uint16_t>(1u << Flag);
    // Tests whether any other flag remains. For flag 1 the bit is 2: flags 3 leave 1, so the
    // processor stays; flags 2 leave 0, so the query unprepares before the base class clears the
    // flag.
    if (!Value && (DBFlags() & ~bit) == 0) ChangePrepared(false);
    TQR4DataSet::SetDBFlag(Flag, Value);
}

TQR4Cursor* TQR4Query::CreateHandle() {
    // An external handle is used as it is, and no SQL runs.
    if (ExternalHandle() != nullptr) return ExternalHandle();
    return ExecuteStatement(true);
}

void TQR4Query::DestroyHandle() {
    const bool explicitlyPrepared = (DBFlags() & (1u << QR4DBFlagPrepared)) != 0;
    if (FParams->Count() == 0 && !explicitlyPrepared) FreeProcessor();
    SetHandle(nullptr);
}

}  // namespace qr4

// ---- Provider support ------------------------------------------------------------------

namespace qr4 {

std::unique_ptr<platform::TIndexDefs> TQR4Query::PSGetDefaultOrder() {
    std::unique_ptr<platform::TIndexDefs> order = TQR4DataSet::PSGetDefaultOrder();
    if (order == nullptr) order = platform::GetIndexForOrderBy(platform::AnsiToWide(SQLText()), *this);
    return order;
}

std::u16string TQR4Query::PSGetTableName() { return platform::GetTableNameFromSQL(platform::AnsiToWide(SQLText())); }

void TQR4Query::PSSetCommandText(const std::u16string& CommandText) {
    if (!CommandText.empty()) SetSQLText(platform::WideToAnsi(CommandText));
}

void TQR4Query::PSSetParams(platform::TParams* AParams) {
    if (AParams != nullptr && AParams->Count() > 0) FParams->Assign(*AParams);
    // Closes even when the list is null or empty and Params is unchanged, so the next open runs
    // the script anew.
    Close();
}

}  // namespace qr4
