// The client cursor's life, open and close, its exchanges with the server, the table
// operations that work on the table by name, and the operations a remote table does not
// offer.

#include <cstring>
#include <exception>
#include <limits>

#include "platform/text/Errors.h"
#include "qrd/client/QRDClientCursor.h"
#include "qrd/client/QRDRemoteCommands.h"
#include "qrd/core/base/QRDRecordLayout.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {

constexpr int32_t CcoMsgOperationNotSupported = 65084;  // "Error - operation is not supported"
constexpr int32_t CcoMsgCommandNotSent = 65166;         // "Cannot sent command to server - connection terminated"
constexpr int32_t CcoMsgCommandNotReceived = 65167;     // "Cannot receive command from server - connection terminated"
constexpr int32_t CcoMsgCannotLoadRemoteTable = 65081;  // "Error - cannot load a remote table. ..."
constexpr int32_t CcoMsgCannotSaveRemoteTable = 65082;  // "Error - cannot save a remote table. ..."

// A cache size as the Int32 the record counts are computed from; a size beyond 32 bits is
// a range-check error.
int32_t CcoCacheSize32(int64_t Size) {
    // For example, 3,000,000,000 bytes exceeds the upper limit of 2,147,483,647 and raises, where
    // the bare cast would yield a negative size.
    if (Size < std::numeric_limits<int32_t>::min() || Size > std::numeric_limits<int32_t>::max())
        throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
    return static_cast<int32_t>(Size);
}

// Moves a list read from the wire into a new list of the cursor.
template <class TDefs>
std::unique_ptr<TDefs> CcoTakeDefs(const TDefs& Source) {
    // Assign fills a list the cursor owns, because the source belongs to a description that is
    // gone once ReceiveServerCursor returns.
    auto defs = std::make_unique<TDefs>();
    defs->Assign(Source);
    return defs;
}

}  // namespace

// ---------------------------------------------------------------- life

TQRDClientCursor::TQRDClientCursor() { SetIsClientCursor(true); }

// CloseTable can rethrow a failure from a BLOB stream or from the server's reply, and an exception
// leaving a destructor would end the program.
TQRDClientCursor::~TQRDClientCursor() {
    try {
        CloseTable();
    } catch (...) {
        // A destructor never raises.
    }
    // CloseTable returns early on a cursor that is not open, so a cache left in that state is
    // released here, while the cursor it points back to still exists.
    FCache.reset();
}

// ---------------------------------------------------------------- exchanges

TQRDClientSession& TQRDClientCursor::ClientSession() const {
    // The cast is to a reference, so a session of another kind raises std::bad_cast. FSession must
    // not be null; CloseTable tests it before coming here.
    return dynamic_cast<TQRDClientSession&>(*FSession);
}

// Starts a request in the session's one send stream and returns that stream for the writer of the
// request body. The stream is shared by the cursors of the session, so a request has to be written
// and exchanged before the next BeginCommand, which wipes it.
TQRDMemoryStream& TQRDClientCursor::BeginCommand(TQRDCommunicationRequest Request) {
    TQRDClientSession& session = ClientSession();
    TQRDMemoryStream& sent = session.SentCommandDataStream();
    // Both size and position go back to zero; otherwise the tail of a longer earlier request would
    // stay behind a shorter new one.
    sent.SetSize(0);
    sent.SetPosition(0);
    session.SetSentCommandHeader({Request, qrcrplNULL});
    return sent;
}

// Empties the session's receive stream. An answer must be read out completely before this call,
// which is why the callers copy what they need into locals or fields first.
void TQRDClientCursor::EndCommand() {
    TQRDMemoryStream& received = ClientSession().ReceivedCommandDataStream();
    received.SetSize(0);
    received.SetPosition(0);
}

// Sends once and receives once, without the repeating of ExecuteRemoteCommand. The two codes let
// the caller's error tell a request that was not sent from an answer that did not arrive; a
// refusal by the server raises from CheckRemoteReply.
void TQRDClientCursor::SingleExchange(int32_t SendCode, int32_t ReceiveCode) {
    TQRDClientSession& session = ClientSession();
    if (!session.SendCommand()) RaiseQRDError(SendCode, CcoMsgCommandNotSent);
    if (!session.ReceiveCommand()) RaiseQRDError(ReceiveCode, CcoMsgCommandNotReceived);
    CheckRemoteReply(session, qrcrplOperationSucceed);
}

// Returns false when no answer came and raises when the server refused, so a caller can treat a
// lost answer mildly: InternalCancel ignores it and LoadRecords turns it into grrError.
bool TQRDClientCursor::RepeatedExchange() {
    if (!ExecuteRemoteCommand(*FSession, true)) return false;
    CheckRemoteReply(*FSession, qrcrplOperationSucceed);
    return true;
}

// The strict form of RepeatedExchange: a missing answer raises too. After it returns, the server
// has accepted the command and the answer is ready to read, so callers change their local state
// only below this call.
void TQRDClientCursor::ChangeExchange() {
    // The request code is taken before the exchange so that the error can name the command that
    // went unanswered.
    const auto request = static_cast<int32_t>(ClientSession().SentCommandHeader().Request);
    if (!ExecuteRemoteCommand(*FSession, true))
        RaiseQRDErrorText(ErrCommandNotAnswered, TextCommandNotAnswered, {request});
    CheckRemoteReply(*FSession, qrcrplOperationSucceed);
}

// There are three outcomes: true for yes, false for no, and an exception for a missing answer or
// another reply. The false result therefore never stands for a lost connection.
bool TQRDClientCursor::QuestionExchange() {
    const auto request = static_cast<int32_t>(ClientSession().SentCommandHeader().Request);
    if (!ExecuteRemoteCommand(*FSession, true))
        RaiseQRDErrorText(ErrCommandNotAnswered, TextCommandNotAnswered, {request});
    const uint8_t reply = ClientSession().ReceivedCommandHeader().Reply;
    // No is tested first because CheckRemoteReply raises on a reply other than the one it is
    // given, and no is an ordinary answer here.
    if (reply == qrcrplNo) return false;
    CheckRemoteReply(*FSession, qrcrplYes);
    return true;
}

// ---------------------------------------------------------------- record buffers on the wire

std::vector<uint8_t> TQRDClientCursor::WriteRecordBuffer(const uint8_t* Buffer) const {
    // The slots are cleaned in a copy, so the BLOB slots of the caller's buffer stay in use.
    // Buffer must not be null and must hold FRecordSize bytes.
    std::vector<uint8_t> record(Buffer, Buffer + FRecordSize);
    if (FFieldDefs != nullptr) CleanRecordBLOBSlots(*FFieldDefs, record.data());
    return record;
}

void TQRDClientCursor::ReadRecordBuffer(const std::vector<uint8_t>& Record, uint8_t* Buffer) const {
    if (Buffer == nullptr) return;
    // The shorter length wins. With FRecordSize 100, an 80-byte record fills the first 80 bytes
    // and leaves the last 20 as they were, and a 120-byte record is cut at 100.
    std::memcpy(Buffer, Record.data(), std::min<size_t>(Record.size(), static_cast<size_t>(FRecordSize)));
    if (FFieldDefs != nullptr) CleanRecordBLOBSlots(*FFieldDefs, Buffer);
}

// Records that came over the wire get the same slot cleaning in the cache as ReadRecordBuffer
// gives a single record, so both loading paths end in the same state.
void TQRDClientCursor::CleanCachedRecords() {
    if (FCache == nullptr || FFieldDefs == nullptr) return;
    for (int32_t i = 0; i < FCache->NumRecords(); ++i) CleanRecordBLOBSlots(*FFieldDefs, FCache->RecordBuffer(i));
}

// Belongs between a successful exchange and EndCommand, since it reads the block from the receive
// stream. Without a cache the block is left unread and EndCommand discards it.
void TQRDClientCursor::LoadAnsweredBlock() {
    if (FCache == nullptr) return;
    ReadRecordBlockAnswer(ClientSession().ReceivedCommandDataStream(), *FCache);
    CleanCachedRecords();
}

// The dataset may hold several buffers, so the record ID comes from the bookmark stored in the
// current one. With no buffer set, CurrentRecordID keeps its value.
void TQRDClientCursor::TakeBookmarkRecordID() {
    if (FCurrentRecordBuffer != nullptr) CurrentRecordID = ReadBookmarkRecordID(FCurrentRecordBuffer + FBookmarkOffset);
}

// ---------------------------------------------------------------- open and close

void TQRDClientCursor::InternalInitFieldDefs() {
    // An empty list is made when none exists, so the two calls below have definitions to work on.
    if (FFieldDefs == nullptr) FFieldDefs = std::make_unique<TQRDFieldDefs>();
    FFieldDefs->RecalcFieldOffsets();
    SetRecordLayout();
}

// Builds the local side of the cursor from the open answer: definitions, BLOB lists, record layout
// and cache, in that order. It must run before EndCommand, as it reads the receive stream.
void TQRDClientCursor::ReceiveServerCursor() {
    // The ID is invalid until the description has been read, so a failed read does not leave the
    // ID of an earlier cursor behind.
    FCursorID = -1;
    FirstPosition = true;
    LastPosition = false;
    TQRDCursorDescription description;
    ReadOpenTableAnswer(ClientSession().ReceivedCommandDataStream(), description);
    FCursorID = description.CursorID;
    FComment = description.Comment;
    FFieldDefs = CcoTakeDefs(description.FieldDefs);
    FVisibleFieldDefs = CcoTakeDefs(description.VisibleFieldDefs);
    FIndexDefs = CcoTakeDefs(description.IndexDefs);
    FConstraintDefs = CcoTakeDefs(description.ConstraintDefs);
    FBLOBStreams = std::make_unique<TQRDBLOBStreamList>();
    FBLOBCache = std::make_unique<TQRDClientBLOBCache>();
    // The layout is set up before FRecordSize serves as the divisor for the cache limits below.
    InternalInitFieldDefs();
    const TQRDClientSession& session = ClientSession();
    const int32_t minSize = CcoCacheSize32(session.MinCacheSize());
    const int32_t maxSize = CcoCacheSize32(session.MaxCacheSize());
    // The limits are configured in bytes and turned into whole records here. With 300-byte
    // records, 1000 bytes give 3; 200 bytes give 0, which is raised to 1 so that the window can
    // hold a record.
    const int32_t minRecords = std::max(DivideOrZero(minSize, FRecordSize), 1);
    const int32_t maxRecords = std::max(DivideOrZero(maxSize, FRecordSize), 1);
    FCache = std::make_unique<TQRDClientRecordCache>(minRecords, maxRecords, this);
    FIsOpen = true;
}

// The three arguments are ignored because the definitions come from the server. FIsOpen is false
// from the start, so a failed open leaves a cursor that CloseTable passes over.
void TQRDClientCursor::OpenTableByFieldDefs(TQRDFieldDefs*, TQRDIndexDefs*, TQRDConstraintDefs*) {
    FIsOpen = false;
    WriteOpenTableRequest(BeginCommand(qrcrqOpenTable), {FTableName, FExclusive});
    SingleExchange(ErrCursorOpenTableSend, ErrCursorOpenTableReceive);
    ReceiveServerCursor();
    // The server knows a visible field by its place in the visible list.
    for (int32_t i = 0; i < FVisibleFieldDefs->Count(); ++i) FVisibleFieldDefs->FieldDef(i)->FieldNoReference = i;
    FIsOpen = true;
    EndCommand();
}

// Releases everything local first and tells the server last. A failure on the way is held back
// until the end, so the cursor ends up closed even when this raises, and a second call does
// nothing.
void TQRDClientCursor::CloseTable() {
    if (!FIsOpen) return;
    std::exception_ptr failure;
    try {
        // The definitions still exist while a user stream closes its field.
        ClearBLOBStreams(false);
    } catch (...) {
        failure = std::current_exception();
    }
    FBLOBStreams.reset();
    // DropBLOBCache runs while the cache object still exists; the object itself goes in the next
    // step.
    DropBLOBCache();
    FBLOBCache.reset();
    FFieldDefs.reset();
    FVisibleFieldDefs.reset();
    FIndexDefs.reset();
    FConstraintDefs.reset();
    FIsOpen = false;
    // The request below still needs the ID after the field has been reset to -1.
    const int32_t cursorID = FCursorID;
    FCursorID = -1;
    FCache.reset();
    // A cursor without a session has nobody to notify, and ClientSession could not be called.
    if (FSession != nullptr) {
        TQRDClientSession& session = ClientSession();
        WriteCloseTableRequest(BeginCommand(qrcrqCloseTable), cursorID);
        // A close the server never saw is silent: the server closes the cursor with its session.
        if (session.SendCommand() && session.ReceiveCommand()) {
            try {
                CheckRemoteReply(session, qrcrplOperationSucceed);
            } catch (...) {
                // The first failure is the one reported: a refused close does not replace an
                // earlier error from the BLOB streams.
                if (!failure) failure = std::current_exception();
            }
        }
        EndCommand();
    }
    if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- table operations

void TQRDClientCursor::CreateTable(TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                                   TQRDConstraintDefs* ConstraintDefs) {
    // The table is addressed by name, so no open server cursor is needed. The definitions are
    // passed on as given, and the cursor's own lists are not touched.
    WriteCreateTableRequest(BeginCommand(qrcrqCreateTable), FTableName, FieldDefs, IndexDefs, ConstraintDefs);
    SingleExchange(ErrCursorCreateTableSend, ErrCursorCreateTableReceive);
    EndCommand();
}

void TQRDClientCursor::DeleteTable(bool Cascade) {
    WriteDeleteTableRequest(BeginCommand(qrcrqDeleteTable), {FTableName, Cascade});
    SingleExchange(ErrCursorDeleteTableSend, ErrCursorDeleteTableReceive);
    EndCommand();
}

void TQRDClientCursor::EmptyTable() {
    WriteEmptyTableRequest(BeginCommand(qrcrqEmptyTable), FTableName);
    SingleExchange(ErrCursorEmptyTableSend, ErrCursorEmptyTableReceive);
    EndCommand();
}

void TQRDClientCursor::RenameTable(const std::u16string& NewTableName) {
    WriteRenameTableRequest(BeginCommand(qrcrqRenameTable), {FTableName, NewTableName});
    SingleExchange(ErrCursorRenameTableSend, ErrCursorRenameTableReceive);
    EndCommand();
    // The name changes only after the server agreed. If the exchange raises, the cursor still
    // refers to the table by its old name.
    FTableName = NewTableName;
}

void TQRDClientCursor::RenameField(const std::u16string& FieldName, const std::u16string& NewFieldName) {
    WriteRenameFieldRequest(BeginCommand(qrcrqRenameField), {FTableName, FieldName, NewFieldName});
    SingleExchange(ErrCursorRenameFieldSend, ErrCursorRenameFieldReceive);
    EndCommand();
}

// Works on the open server cursor through FCursorID, unlike the neighbouring operations that send
// the table name. The whole script arrives in one answer.
std::u16string TQRDClientCursor::ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                                  bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                                  bool UseBracketsForNames, bool ExportForeignKeys) {
    std::u16string script;
    WriteExportTableToSQLRequest(BeginCommand(qrcrqExportTableToSQL),
                                 {FCursorID, ExportStructure, AddDropTableCommand, ExportIndexes, AddDropIndexCommand,
                                  ExportData, ExportBLOBFields, UseBracketsForNames, ExportForeignKeys});
    SingleExchange(ErrCursorExportTableSend, ErrCursorExportTableReceive);
    script = ReadExportTableToSQLAnswer(ClientSession().ReceivedCommandDataStream());
    EndCommand();
    return script;
}

// The server goes first, so a refused index never appears in the local list. IndexDef is copied
// and remains the caller's; it must not be null.
void TQRDClientCursor::AddIndex(TQRDIndexDef* IndexDef) {
    WriteAddIndexRequest(BeginCommand(qrcrqAddIndex), FTableName, *IndexDef);
    SingleExchange(ErrCursorAddIndexSend, ErrCursorAddIndexReceive);
    EndCommand();
    // The list is missing when the table was never opened or has been closed.
    if (FIndexDefs == nullptr) FIndexDefs = std::make_unique<TQRDIndexDefs>();
    FIndexDefs->AddCreated()->Assign(*IndexDef);
    UpdateIndexDefinitions();
}

void TQRDClientCursor::DeleteIndex(const std::u16string& Name) {
    WriteDeleteIndexRequest(BeginCommand(qrcrqDeleteIndex), {FTableName, Name});
    SingleExchange(ErrCursorDeleteIndexSend, ErrCursorDeleteIndexReceive);
    EndCommand();
    if (FIndexDefs != nullptr) {
        const int32_t index = FIndexDefs->GetDefNumberByName(Name);
        // A negative number means the name is not in the local list, and then there is nothing to
        // remove although the server has dropped the index.
        if (index >= 0) FIndexDefs->Delete(index);
    }
    UpdateIndexDefinitions();
}

void TQRDClientCursor::DeleteAllIndexes() {
    WriteDeleteAllIndexesRequest(BeginCommand(qrcrqDeleteAllIndexes), FTableName);
    SingleExchange(ErrCursorDeleteAllIndexesSend, ErrCursorDeleteAllIndexesReceive);
    EndCommand();
}

// Uses the strict exchange because there is no state to return when the answer is missing.
TQRDTableState TQRDClientCursor::GetTableState() {
    WriteGetTableStateCursorRequest(BeginCommand(qrcrqGetTableStateCursor), FCursorID);
    ChangeExchange();
    const TQRDTableState state = ReadGetTableStateCursorAnswer(ClientSession().ReceivedCommandDataStream());
    EndCommand();
    return state;
}

// ---------------------------------------------------------------- not offered by a remote table

bool TQRDClientCursor::RepairTable(std::string&, void*, TQRDConstraintDefs*) {
    // This and the following overrides raise before any command is built, so nothing reaches the
    // server. RaiseQRDError does not return, hence the missing return statements; the separate
    // codes tell which operation was called.
    RaiseQRDError(ErrCursorRepairTable, CcoMsgOperationNotSupported);
}

void TQRDClientCursor::AddForeignKey(TQRDConstraintDefForeignKey*) {
    RaiseQRDError(ErrCursorAddForeignKey, CcoMsgOperationNotSupported);
}

void TQRDClientCursor::DeleteConstraint(const std::u16string&, bool, bool) {
    RaiseQRDError(ErrCursorDeleteConstraint, CcoMsgOperationNotSupported);
}

// Loading and saving through a stream have messages of their own instead of the general
// unsupported one.
void TQRDClientCursor::LoadTableFromStream(platform::TStream&) {
    RaiseQRDError(ErrCursorLoadTable, CcoMsgCannotLoadRemoteTable);
}

void TQRDClientCursor::SaveTableToStream(platform::TStream&, TQRDCompressionAlgorithm, uint8_t, int32_t, bool, bool) {
    RaiseQRDError(ErrCursorSaveTable, CcoMsgCannotSaveRemoteTable);
}

std::u16string TQRDClientCursor::FindIndex(TQRDWideStringList*, TQRDWideStringList*, TQRDWideStringList*) {
    RaiseQRDError(ErrCursorFindIndex, CcoMsgOperationNotSupported);
}

void TQRDClientCursor::DeleteVisibleRecords() { RaiseQRDError(ErrCursorDeleteVisibleRecords, CcoMsgOperationNotSupported); }

void TQRDClientCursor::UpdateVisibleRecords(TQRDWideStringList*, const std::vector<TQRDVariant*>&, bool) {
    RaiseQRDError(ErrCursorUpdateVisibleRecords, CcoMsgOperationNotSupported);
}

void TQRDClientCursor::ApplyProjection(TQRDWideStringList*, TQRDWideStringList*) {
    RaiseQRDError(ErrCursorApplyProjection, CcoMsgOperationNotSupported);
}

void TQRDClientCursor::SetSQLFilter(TQRDExpressionBase*) { RaiseQRDError(ErrCursorSetSQLFilter, CcoMsgOperationNotSupported); }

int64_t TQRDClientCursor::LastAutoincValue(int32_t) {
    RaiseQRDError(ErrCursorLastAutoincValue, CcoMsgOperationNotSupported);
}

void TQRDClientCursor::SetLastAutoincValue(int64_t, int32_t) {
    RaiseQRDError(ErrCursorSetLastAutoincValue, CcoMsgOperationNotSupported);
}

void TQRDClientCursor::LockTable(bool) { RaiseQRDError(ErrCursorLockTable, CcoMsgOperationNotSupported); }

void TQRDClientCursor::UnlockTable(bool) { RaiseQRDError(ErrCursorUnlockTable, CcoMsgOperationNotSupported); }

}  // namespace qrd
