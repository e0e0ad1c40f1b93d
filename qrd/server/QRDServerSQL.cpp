/*
 * Runs the SQL statements of client sessions and writes their results into the answer stream. A
 * scope ties the local session to the components that SQL execution works with. Each statement
 * keeps its processor under a handle, so a later request can run it again with new or stored
 * parameters. ExecSQL leads through it all: it finds or makes the statement, opens the query,
 * takes over the result cursor where it can, and answers either a live cursor or a table of the
 * rows. New statements and cursors are stored only once the answer is written and within the size
 * limit.
 */
#include "qrd/server/QRDServerSQL.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDSessions.h"
#include "qrd/components/QRDTable.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/query/QRDSQLProcessor.h"
#include "qrd/server/QRDServerCommandState.h"
#include "qrd/server/QRDServerDatabases.h"

namespace qrd {

// ---- The components of a session's SQL ----------------------------------------------------

TQRDServerSQLScope::TQRDServerSQLScope(TQRDLocalSession& Session) : FLocal(Session) {
    // One counter serves all scopes of the process, and being atomic it gives each scope its own
    // name even when several threads create them at once.
    static std::atomic<int64_t> scopes{0};
    const std::string name = "QRDSERVER_SQL_" + std::to_string(++scopes);
    FSession = std::make_unique<TQRDSession>(nullptr);
    FSession->SetSessionName(name);
    Session.SetSessionName(name);
    Session.SetSessionComponentManager(FSession->Handle());
    FDatabase = std::make_unique<TQRDDatabase>(nullptr);
    FDatabase->SetSessionName(name);
    FDatabase->SetDatabaseName(Session.DatabaseName());
    FDatabase->SetDatabaseFileNameAnsi(Session.DatabaseFileName());
    // Kept open while no statement uses it: a closed component would open a session of
    // its own on the next use.
    FDatabase->SetKeepConnection(true);
    // The component is given the caller's session to work on, after its names and file have been
    // set from that same session.
    FDatabase->SetHandle(&Session);
}

// The database goes first, as it works on the local session under FSession's name. The local
// session's pointer to FSession's handle is then cleared before FSession is destroyed, or it would
// dangle. Separate try blocks let the later steps run when an earlier one raises.
TQRDServerSQLScope::~TQRDServerSQLScope() {
    try {
        FDatabase.reset();
    } catch (...) {
    }
    FLocal.SetSessionComponentManager(nullptr);
    try {
        FSession.reset();
    } catch (...) {
    }
}

// ---- The statements of a session ------------------------------------------------------

void TQRDServerStatements::CheckRoom() const {
    // Add does not check the limit itself, so a caller has to come here first; ExecSQL does so
    // before the cost of preparing a statement.
    if (Count() >= QRDMaxPreparedStatements)
        RaiseQRDErrorText(ErrTooManyStatements, TextTooManyStatements, {QRDMaxPreparedStatements});
}

int32_t TQRDServerStatements::Add(std::unique_ptr<TQRDServerStatement> Statement) {
    // Handles count up and are not reused after Remove. ExecSQL has already written NextHandle()
    // into its answer when it calls Add, so this must be the same value. A request with handle 0
    // means a new statement, so 0 must not be given out.
    const int32_t handle = FNextHandle++;
    FItems[handle] = std::move(Statement);
    return handle;
}

TQRDServerStatement& TQRDServerStatements::Find(int32_t Handle) {
    const auto it = FItems.find(Handle);
    if (it == FItems.end()) RaiseQRDErrorText(ErrStatementNotPrepared, TextStatementNotPrepared, {Handle});
    return *it->second;
}

// An unknown handle is ignored. The entry is erased even if destroying the statement raises, and
// Clear relies on that for its loop to end.
void TQRDServerStatements::Remove(int32_t Handle) noexcept {
    const auto it = FItems.find(Handle);
    if (it == FItems.end()) return;
    try {
        it->second.reset();
    } catch (...) {
    }
    FItems.erase(it);
}

void TQRDServerStatements::Clear() noexcept {
    while (!FItems.empty()) Remove(FItems.begin()->first);
}

// ---- Executing --------------------------------------------------------------------------

std::unique_ptr<TQRDSQLProcessor> CreateServerSQLProcessor(TQRDBaseSession& Session, const std::u16string& SQLText,
                                                           bool CaseInsensitive) {
    std::unique_ptr<TQRDSQLProcessor> processor(TQRDCreators::CreateLocalSQLProcessor(nullptr, CaseInsensitive));
    TQRDSQLDatabaseParams params;
    // The session fills params here, and the processor takes them as its defaults. This and the
    // in-memory setting come before PrepareStatement, so that the text is prepared against the
    // session's database.
    Session.SetDatabaseParams(params);
    processor->SetDefaultDatabaseParams(params);
    processor->SetInMemory(Session.InMemory());
    processor->PrepareStatement(SQLText.c_str());
    return processor;
}

// A null return means that there is no result or that the processor still owns it; in the second
// case Result may be used only as long as the processor keeps it.
std::unique_ptr<TQRDCursor> TakeResultCursor(TQRDSQLProcessor& Processor, TQRDCursor* Result) {
    if (Result == nullptr) return nullptr;
    // The local processor gives up the cursor of its last statement; a processor that
    // still answers it afterwards keeps owning it.
    auto* local = dynamic_cast<TQRDLocalSQLProcessor*>(&Processor);
    if (local == nullptr || local->LastStatement() == nullptr) return nullptr;
    Processor.ResetRootAOCursorInResultDataset();
    // Asked again after the release: if the statement still answers this cursor, owning it here
    // too would delete it twice.
    if (local->LastStatement()->GetResultCursor() == Result) return nullptr;
    return std::unique_ptr<TQRDCursor>(Result);
}

// ---- Result tables ------------------------------------------------------------------------

namespace {

// Whether the visible fields are not the table's fields in their order and names.
bool IsProjected(const TQRDCursor& Cursor) {
    // For a table of ID, Name and City, a result showing ID and City differs in count. One showing
    // Name, ID and City differs at index 0, where FieldNoReference is 1. A renamed field counts as
    // projected as well. If either list is missing, the answer is false.
    const TQRDFieldDefs* fields = Cursor.FieldDefs();
    const TQRDFieldDefs* visible = Cursor.VisibleFieldDefs();
    if (fields == nullptr || visible == nullptr) return false;
    if (fields->Count() != visible->Count()) return true;
    for (int32_t i = 0; i < visible->Count(); ++i) {
        const TQRDFieldDef& v = *visible->FieldDef(i);
        if (v.FieldNoReference != i || v.Name() != fields->FieldDef(i)->Name()) return true;
    }
    return false;
}

// The result's current record buffer, its own for the walk, and the one it had put back.
class TRecordWalk {
public:
    // FSaved is taken before the buffer is exchanged. InternalFirst puts the cursor before the
    // first record, so the first Next reads that record. Only the buffer is put back at the end,
    // not the cursor's position.
    explicit TRecordWalk(TQRDCursor& Cursor) : FCursor(Cursor), FSaved(Cursor.CurrentRecordBuffer()) {
        FBuffer = FCursor.AllocateRecordBuffer();
        std::memset(FBuffer, 0, static_cast<size_t>(FCursor.RecordBufferSize()));
        FCursor.SetCurrentRecordBuffer(FBuffer);
        FCursor.InternalFirst();
    }
    ~TRecordWalk() {
        // The cursor gets its old buffer back before the walk's own is freed, so it never points
        // at freed memory.
        FCursor.SetCurrentRecordBuffer(FSaved);
        try {
            FCursor.FreeRecordBuffer(FBuffer);
        } catch (...) {
        }
    }
    TRecordWalk(const TRecordWalk&) = delete;
    TRecordWalk& operator=(const TRecordWalk&) = delete;
    bool Next() { return FCursor.GetRecordBuffer(grmNext) == grrOK; }

private:
    TQRDCursor& FCursor;
    uint8_t* FSaved;
    uint8_t* FBuffer = nullptr;
};

// A new temporary table with the visible fields of Source (an autoincrement field as its
// plain type, so that the copied values are kept), open. The component stays with its
// cursor: the database it opened the table in lives as long as the component.
std::unique_ptr<TQRDTable> CreateCopyTable(TQRDCursor& Source, bool CaseInsensitive) {
    auto table = std::make_unique<TQRDTable>(nullptr);
    table->SetInMemory(false);
    table->SetTemporary(true);
    table->SetCaseInsensitive(CaseInsensitive);
    const TQRDFieldDefs& visible = *Source.VisibleFieldDefs();
    for (int32_t i = 0; i < visible.Count(); ++i) {
        const TQRDFieldDef& def = *visible.FieldDef(i);
        TQRDAdvancedFieldType type = def.AdvancedFieldType;
        if (IsAutoincFieldType(type)) type = BaseToAdvancedFieldType(AdvancedToBaseFieldType(type));
        // Fields are added in visible order, which lets CopyRecord use one index for both source
        // and target.
        TQRDAdvFieldDef* copy = table->AdvFieldDefs()->Add(def.Name(), type, def.FieldSize, false);
        copy->BlobCompressionAlgorithm = static_cast<TCompressionAlgorithm>(def.BLOBCompressionAlgorithm);
        copy->BlobCompressionMode = def.BLOBCompressionMode;
        copy->BlobBlockSize = def.BLOBBlockSize;
    }
    table->CreateTable();
    table->Open();
    return table;
}

// Appends the current record of Source, its visible fields, to Target.
void CopyRecord(TQRDCursor& Source, TQRDCursor& Target, uint8_t* Record) {
    Target.SetCurrentRecordBuffer(Record);
    // The same buffer serves every row, so it is reset each time; otherwise a BLOB field skipped
    // below could keep the previous row's value.
    Target.InternalInitRecord(Record, true);
    const TQRDFieldDefs& visible = *Source.VisibleFieldDefs();
    TQRDVariant value;
    std::vector<uint8_t> bytes;
    for (int32_t i = 0; i < visible.Count(); ++i) {
        if (!IsBLOBFieldType(visible.FieldDef(i)->BaseFieldType)) {
            Source.GetFieldValue(value, i, false, false);
            Target.SetFieldValue(value, i, false, Record);
            continue;
        }
        bytes.clear();
        // When the bytes cannot be had directly, they are read through a stream, which is closed
        // again before the next field.
        if (!Source.ReadBLOBBytes(false, i, bytes)) {
            TQRDStream* in = Source.InternalCreateBlobStream(false, i, bomRead);
            bytes.resize(static_cast<size_t>(in->Size()));
            if (!bytes.empty()) in->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
            Source.InternalCloseBLOB(i);
        }
        if (bytes.empty()) continue;  // NULL, as InternalInitRecord left it
        TQRDStream* out = Target.InternalCreateBlobStream(true, i, bomWrite);
        out->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        Target.InternalCloseBLOB(i);
    }
    Target.InternalPost(true);
}

// A temporary table holding the visible rows and fields of Source.
std::unique_ptr<TQRDTable> CopyResult(TQRDCursor& Source, bool CaseInsensitive) {
    std::unique_ptr<TQRDTable> table = CreateCopyTable(Source, CaseInsensitive);
    // The cursor belongs to table, so the reference holds only as long as table does.
    TQRDCursor& target = *table->Handle();
    uint8_t* record = target.AllocateRecordBuffer();
    try {
        // The walk ends inside the try, so Source has its own buffer back before the cleanup on
        // either path.
        TRecordWalk walk(Source);
        while (walk.Next()) CopyRecord(Source, target, record);
    } catch (...) {
        // Detached before it is freed, because the table goes on being used, or is destroyed,
        // after this buffer is gone.
        target.SetCurrentRecordBuffer(nullptr);
        target.FreeRecordBuffer(record);
        throw;
    }
    target.SetCurrentRecordBuffer(nullptr);
    target.FreeRecordBuffer(record);
    return table;
}

// Saves the table of Table's cursor, uncompressed (the transport compresses).
TQRDTableStreamHandler SaveTable(TQRDCursor& Table) {
    // The handler holds a reference, so the cursor must outlive it; both uses below write the
    // stream while the cursor is still open.
    return [&Table](TQRDMemoryStream& Stream) { Table.SaveTableToStream(Stream, qcaNone, 0, 0, true, true); };
}

}  // namespace

void WriteResultTable(TQRDMemoryStream& Stream, TQRDCursor& Result, bool CaseInsensitive) {
    // An unrestricted temporary table can be saved as it stands, with the visible fields named
    // when they differ from its own. Any other table may hold rows outside the result, so the
    // visible rows are copied first. The copy has just the visible fields in their order and needs
    // no field list.
    if (!Result.IsTemporaryTable() || Result.IsViewRestricted()) {
        std::unique_ptr<TQRDTable> copy = CopyResult(Result, CaseInsensitive);
        WriteExecSQLResultTable(Stream, SaveTable(*copy->Handle()), nullptr);
        copy->Close();
        return;
    }
    WriteExecSQLResultTable(Stream, SaveTable(Result), IsProjected(Result) ? Result.VisibleFieldDefs() : nullptr);
}

}  // namespace qrd

// ---- Requests 41 and 42 --------------------------------------------------------------------

namespace qrd {

namespace {

void CheckTransferSize(const TQRDMemoryStream& Answer, int64_t Limit) {
    // The header counts towards the limit, and an answer of exactly Limit bytes passes.
    const int64_t size = QRDCommandHeaderSize + Answer.StreamSize();
    if (size > Limit) RaiseQRDErrorText(ErrTransferTooLarge, TextTransferTooLarge, {size, Limit});
}

}  // namespace

void TQRDServerCommandHandler::ExecSQL(TCall& call) {
    TSessionState& state = call.State;
    state.EnsureSQLScope();
    TQRDExecSQLRequest r;
    TQRDSQLParams params;
    ReadExecSQLRequest(call.In, r, params);
    // Handle 0 asks for a new statement; any other must name a stored one, or Find raises.
    const bool first = r.QueryHandle == 0;
    std::unique_ptr<TQRDServerStatement> made;
    TQRDServerStatement* statement = nullptr;
    if (first) {
        state.Statements.CheckRoom();
        // Held locally until the last line, so any error on the way discards the new statement.
        made = std::make_unique<TQRDServerStatement>();
        made->Processor = CreateServerSQLProcessor(*state.Session, r.SQLText, r.CaseInsensitive);
        statement = made.get();
    } else {
        statement = &state.Statements.Find(r.QueryHandle);
    }
    TQRDSQLProcessor& processor = *statement->Processor;
    // Parameters sent replace the stored ones; without them the stored ones run again.
    if (r.ParamsFollow) processor.SQLParams()->Assign(&params);
    processor.SetRequestLive(r.RequestLive);
    TQRDCursor* result = processor.OpenQuery(nullptr);
    // From here either owned holds the result or the processor does; result points to it in both
    // cases.
    std::unique_ptr<TQRDCursor> owned = TakeResultCursor(processor, result);
    // A later execution answers a live result through the cursor its first one described.
    const bool live = owned != nullptr && r.RequestLive && !processor.ReadOnly() &&
                      (first || statement->LiveCursorID != 0);
    TQRDExecSQLAnswer a;
    a.QueryHandle = first ? state.Statements.NextHandle() : r.QueryHandle;
    a.RowsAffected = processor.RowsAffected();
    a.HasResult = result != nullptr;
    // A statement whose first run gave no live cursor has LiveCursorID 0, so its later runs are
    // answered as tables even if live is requested.
    a.Live = live;
    std::unique_ptr<TQRDServerCursor> cursor;
    int32_t cursorID = 0;
    if (live) {
        // A repeated run reuses its cursor number, which the client already knows.
        cursorID = first ? state.NextCursorID : statement->LiveCursorID;
        // Replacing an open cursor takes no extra room, so it passes even at the limit. If the
        // client has closed that cursor meanwhile, its number is no longer in the map and a free
        // place is needed again.
        if (state.Cursors.count(cursorID) == 0 && static_cast<int32_t>(state.Cursors.size()) >= FSettings.MaxCursors)
            RaiseQRDErrorText(ErrTooManyCursors, TextTooManyCursors, {FSettings.MaxCursors});
        owned->SetReadOnly(r.ReadOnly);
        // This empties owned, which is why the table branch below runs only when live is false. It
        // also raises here, before anything is written, if the records are too large.
        cursor = std::make_unique<TQRDServerCursor>(cursorID, std::move(owned), FSettings.MaxRecordBytes);
        cursor->RefusesChanges = r.ReadOnly;
    }
    WriteExecSQLAnswer(call.Out, a, first);
    // A repeated live run sends no description, since the client has the one from the first run.
    if (live && first) {
        TQRDCursor& c = cursor->Cursor();
        WriteExecSQLLiveCursor(call.Out, cursorID, c.Comment(), c.FieldDefs(), c.VisibleFieldDefs(), c.IndexDefs(),
                               c.ConstraintDefs());
    } else if (a.HasResult && !live) {
        WriteResultTable(call.Out, owned != nullptr ? *owned : *result, processor.CaseInsensitive());
    }
    CheckTransferSize(call.Out, FSettings.MaxTransferBytes);
    // Nothing is kept before the answer is complete.
    if (live) {
        cursor->LastState = cursor->Cursor().GetTableState();
        // On a repeated run this assignment destroys the earlier cursor of the same number.
        state.Cursors[cursorID] = std::move(cursor);
        if (first) ++state.NextCursorID;
        statement->LiveCursorID = cursorID;
    }
    // LiveCursorID was set through statement, which still points to the object in made, so this
    // move has to come after it.
    if (first) state.Statements.Add(std::move(made));
}

int64_t TQRDServerCommandHandler::OpenCursorCount() {
    // The handler's lock is taken before each session's lock; code that needs both must keep this
    // order to avoid a deadlock.
    std::lock_guard guard(FLock);
    int64_t count = 0;
    for (auto& [id, state] : FSessions) {
        std::lock_guard running(state->Lock);
        count += static_cast<int64_t>(state->Cursors.size());
    }
    return count;
}

int64_t TQRDServerCommandHandler::PreparedStatementCount() {
    // Takes the locks in the same order as OpenCursorCount.
    std::lock_guard guard(FLock);
    int64_t count = 0;
    for (auto& [id, state] : FSessions) {
        std::lock_guard running(state->Lock);
        count += state->Statements.Count();
    }
    return count;
}

void TQRDServerCommandHandler::UnprepareSQL(TCall& call) {
    // Only the statement goes; a live cursor it produced stays in the session's Cursors. An
    // unknown handle raises no error.
    call.State.Statements.Remove(ReadSQLUnprepareParamsRequest(call.In));
}

}  // namespace qrd
