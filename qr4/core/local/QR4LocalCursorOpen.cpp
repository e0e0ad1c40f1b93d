// The local cursor's creation, opening and closing, and the engine's start-up.

#include <memory>
#include <mutex>

#include "platform/text/Errors.h"
#include "platform/text/CodePage.h"
#include "qr4/core/base/QR4Creators.h"
#include "qr4/storage/tables/QR4TablesStartUp.h"
#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

TQR4LocalCursor::TQR4LocalCursor() {
    FMemoryTableAllocBy = QR4DefaultMemoryTableAllocBy;
    FIndexID = -1;
}

TQR4LocalCursor::~TQR4LocalCursor() = default;

void TQR4LocalCursor::InternalInitFieldDefs() {
    throw platform::EAbstractError("TQR4LocalCursor", "InternalInitFieldDefs");
}

void TQR4LocalCursor::OpenTableByFieldDefs(TQR4FieldDefs*, TQR4IndexDefs*, TQR4ConstraintDefs*) {
    throw platform::EAbstractError("TQR4LocalCursor", "OpenTableByFieldDefs");
}

void TQR4LocalCursor::OpenTable(TQR4TableData*) {
    throw platform::EAbstractError("TQR4LocalCursor", "OpenTable");
}

void TQR4LocalCursor::UpdateTableDefinitions() {
    throw platform::EAbstractError("TQR4LocalCursor", "UpdateTableDefinitions");
}

void TQR4LocalCursor::CloseTable() {
    throw platform::EAbstractError("TQR4LocalCursor", "CloseTable");
}

bool TQR4LocalCursor::IsTemporaryTable() { return FTableData != nullptr && FTableData->Temporary(); }

bool TQR4LocalCursor::IsMemoryTable() { return FTableData != nullptr && FTableData->InMemory(); }

void TQR4LocalCursor::CheckTableData(int32_t Code) const {
    if (FTableData == nullptr) RaiseQR4Error(Code, LocalMsgTableNotFound, {FTableName});
}

TQR4LocalSession* TQR4LocalCursor::LocalSession() const { return dynamic_cast<TQR4LocalSession*>(FSession); }

bool TQR4LocalCursor::SessionInTransaction() const { return FSession != nullptr && FSession->InTransaction(); }

TQR4DatabaseData* TQR4LocalCursor::TakeSessionDatabaseData() {
    TQR4LocalSession* session = LocalSession();
    if (session == nullptr) RaiseQR4Error(11762, LocalMsgNilPointer);
    FDatabaseData = session->DatabaseData();
    if (FDatabaseData == nullptr)
        RaiseQR4Error(11761, LocalMsgDatabaseDataNotFound,
                      {session->DatabaseName(), session->DatabaseFileName(),
                       platform::WideToAnsi(session->DatabaseFileNameUnicode()), session->InMemory() ? "True" : "False",
                       session->Temporary() ? "True" : "False"});
    return FDatabaseData;
}

namespace {

std::mutex StartupLock;
int32_t StartupCount = 0;

TQR4Cursor* CreateLocalCursor(TQR4BaseSession* Session, const std::string& TableName, bool InMemory,
                              TQR4TableData* TableData) {
    auto cursor = std::make_unique<TQR4LocalCursor>();
    cursor->FSession = Session;
    cursor->SetTableName(TableName);
    cursor->FInMemory = InMemory;
    if (TableData != nullptr) cursor->OpenTable(TableData);
    return cursor.release();
}

}  // namespace

void StartUpLocalEngine() {
    std::lock_guard guard(StartupLock);
    if (StartupCount++ > 0) return;
    StartUpStorageTables();
    TQR4Creators::SetPrivateLocalCursor(CreateLocalCursor);
}

void ShutDownLocalEngine() {
    std::lock_guard guard(StartupLock);
    if (StartupCount == 0 || --StartupCount > 0) return;
    TQR4Creators::SetPrivateLocalCursor(nullptr);
    ShutDownStorageTables();
}

}  // namespace qr4
