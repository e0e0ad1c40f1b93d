/*
 * Keeps one process-wide slot for each kind of creator function and makes objects through whatever
 * function a slot holds. The setters and Clear change slots, the Create methods copy a slot's
 * function and call it, and three getters hand out a copy so that it can be put back later. One
 * mutex guards the slots while they are read or written and is released before a creator runs. A
 * slot has to be filled before its Create method is called, or the call raises an error.
 */
#include "qrd/core/base/QRDCreators.h"

#include <mutex>

#include "platform/text/Errors.h"

namespace qrd {

namespace {

struct CreatorRecord {
    // Shared by all slots. A std::mutex is not recursive, so code running while it is held must
    // not come back through Set, Current, Get or Clear.
    std::mutex Lock;
    TQRDDatabaseDataCreator DatabaseData;
    TQRDIndexCreator Index;
    TQRDLocalSQLProcessorCreator LocalSQLProcessor;
    TQRDStoredFunctionCatalogCreator StoredFunctionCatalog;
    TQRDCursorExpressionCreator CursorExpression;
    TQRDPrivateLocalCursorCreator PrivateLocalCursor;
    TQRDClientSessionCreator ClientSession;
    TQRDClientSQLProcessorCreator ClientSQLProcessor;
    TQRDConnectionEditorCreator ConnectionEditor;
};

CreatorRecord& Record() {
    // Built on the first call, which C++ makes safe between threads, so registration works even
    // from another unit's static initialisation, whatever the order.
    static CreatorRecord record;
    return record;
}

// The member pointer selects the slot, and its type must match the function's type exactly. An
// empty Value empties the slot.
template <class Creator>
void Set(Creator CreatorRecord::*Slot, Creator Value) {
    CreatorRecord& record = Record();
    std::lock_guard guard(record.Lock);
    // The function held before is destroyed here under the lock, so destructors of what it
    // captured must not use the record.
    record.*Slot = std::move(Value);
}

// Returns an empty function for an unset slot, where Get raises. The copy is made before the guard
// releases the lock.
template <class Creator>
Creator Current(Creator CreatorRecord::*Slot) {
    CreatorRecord& record = Record();
    std::lock_guard guard(record.Lock);
    return record.*Slot;
}

// A copy of the creator, taken under the lock and called outside it, so that a
// creator may itself create through the record.
template <class Creator>
Creator Get(Creator CreatorRecord::*Slot, const char* ClassName) {
    CreatorRecord& record = Record();
    Creator creator;
    {
        std::lock_guard guard(record.Lock);
        creator = record.*Slot;
    }
    // Calling an empty std::function would raise std::bad_function_call, which does not say what
    // is lacking; this error names the class. Once copied, the creator stays callable even if
    // another thread clears the slot.
    if (!creator) throw platform::EAbstractError(ClassName, "Create");
    return creator;
}

}  // namespace

const char* DatabaseDataClassName(TQRDDatabaseDataKind Kind) {
    switch (Kind) {
        case TQRDDatabaseDataKind::Memory:
            return "TQRDMemoryDatabaseData";
        case TQRDDatabaseDataKind::Temporary:
            return "TQRDTemporaryDatabaseData";
        // Disk leaves the switch for the final return, which also answers for a value outside the
        // enumeration.
        case TQRDDatabaseDataKind::Disk:
            break;
    }
    return "TQRDDiskDatabaseData";
}

void TQRDCreators::SetDatabaseData(TQRDDatabaseDataCreator Creator) {
    Set(&CreatorRecord::DatabaseData, std::move(Creator));
}
void TQRDCreators::SetIndex(TQRDIndexCreator Creator) { Set(&CreatorRecord::Index, std::move(Creator)); }
void TQRDCreators::SetLocalSQLProcessor(TQRDLocalSQLProcessorCreator Creator) {
    Set(&CreatorRecord::LocalSQLProcessor, std::move(Creator));
}
void TQRDCreators::SetStoredFunctionCatalog(TQRDStoredFunctionCatalogCreator Creator) {
    Set(&CreatorRecord::StoredFunctionCatalog, std::move(Creator));
}
void TQRDCreators::SetCursorExpression(TQRDCursorExpressionCreator Creator) {
    Set(&CreatorRecord::CursorExpression, std::move(Creator));
}
void TQRDCreators::SetPrivateLocalCursor(TQRDPrivateLocalCursorCreator Creator) {
    Set(&CreatorRecord::PrivateLocalCursor, std::move(Creator));
}
void TQRDCreators::SetClientSession(TQRDClientSessionCreator Creator) {
    Set(&CreatorRecord::ClientSession, std::move(Creator));
}
void TQRDCreators::SetClientSQLProcessor(TQRDClientSQLProcessorCreator Creator) {
    Set(&CreatorRecord::ClientSQLProcessor, std::move(Creator));
}
void TQRDCreators::SetConnectionEditor(TQRDConnectionEditorCreator Creator) {
    Set(&CreatorRecord::ConnectionEditor, std::move(Creator));
}

// Empties the slots under a single lock, so no other thread sees the record half cleared. Calling
// Set from here would lock the mutex twice. A slot added to the record needs its line here too.
void TQRDCreators::Clear() {
    CreatorRecord& record = Record();
    std::lock_guard guard(record.Lock);
    record.DatabaseData = nullptr;
    record.Index = nullptr;
    record.LocalSQLProcessor = nullptr;
    record.StoredFunctionCatalog = nullptr;
    record.CursorExpression = nullptr;
    record.PrivateLocalCursor = nullptr;
    record.ClientSession = nullptr;
    record.ClientSQLProcessor = nullptr;
    record.ConnectionEditor = nullptr;
}

TQRDClientSessionCreator TQRDCreators::ClientSessionCreator() { return Current(&CreatorRecord::ClientSession); }
TQRDClientSQLProcessorCreator TQRDCreators::ClientSQLProcessorCreator() {
    return Current(&CreatorRecord::ClientSQLProcessor);
}
TQRDConnectionEditorCreator TQRDCreators::ConnectionEditorCreator() {
    return Current(&CreatorRecord::ConnectionEditor);
}

// One creator serves the three kinds: Kind picks the class name for a possible error and is then
// passed on to the creator.
TQRDDatabaseData* TQRDCreators::CreateDatabaseData(TQRDDatabaseDataKind Kind) {
    return Get(&CreatorRecord::DatabaseData, DatabaseDataClassName(Kind))(Kind);
}

// The class name is used for the error text alone; the registered creator decides which class is
// really made.
TQRDIndex* TQRDCreators::CreateIndex(TQRDBaseIndexManager* IndexManager) {
    return Get(&CreatorRecord::Index, "TQRDBTreeIndex")(IndexManager);
}

TQRDSQLProcessor* TQRDCreators::CreateLocalSQLProcessor(platform::TDataSet* Query, bool CaseIns) {
    return Get(&CreatorRecord::LocalSQLProcessor, "TQRDLocalSQLProcessor")(Query, CaseIns);
}

TQRDStoredFunctionManager* TQRDCreators::CreateStoredFunctionCatalog(TQRDDatabaseData* DatabaseData) {
    return Get(&CreatorRecord::StoredFunctionCatalog, "TQRDStoredFunctionManager")(DatabaseData);
}

// Ownership is taken here already, while the other Create methods return a plain pointer that the
// caller has to take over.
std::unique_ptr<TQRDExpressionBase> TQRDCreators::CreateCursorExpression(TQRDBaseSession* Session) {
    return std::unique_ptr<TQRDExpressionBase>(Get(&CreatorRecord::CursorExpression, "TQRDExpression")(Session));
}

TQRDCursor* TQRDCreators::CreatePrivateLocalCursor(TQRDBaseSession* Session, const std::u16string& TableName,
                                                   bool InMemory, TQRDTableData* TableData) {
    return Get(&CreatorRecord::PrivateLocalCursor, "TQRDLocalCursor")(Session, TableName, InMemory, TableData);
}

TQRDBaseSession* TQRDCreators::CreateClientSession(TQRDDatabase* Owner) {
    return Get(&CreatorRecord::ClientSession, "TQRDClientSession")(Owner);
}

TQRDSQLProcessor* TQRDCreators::CreateClientSQLProcessor(platform::TDataSet* Query, TQRDBaseSession* Session,
                                                         bool CaseIns) {
    return Get(&CreatorRecord::ClientSQLProcessor, "TQRDClientSQLProcessor")(Query, Session, CaseIns);
}

TQRDConnectionParamsEditor* TQRDCreators::CreateConnectionEditor() {
    return Get(&CreatorRecord::ConnectionEditor, "TQRDClientConnectParamsEditor")();
}

}  // namespace qrd
