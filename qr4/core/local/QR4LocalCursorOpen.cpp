// The local cursor's creation, opening and closing, and the engine's start-up.

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/text/Errors.h"
#include "platform/text/CodePage.h"
#include "qr4/core/base/QR4Creators.h"
#include "qr4/core/base/QR4Managers.h"
#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// Record layout sums of definitions read from a file must not wrap.
int32_t AddSize(int32_t A, int32_t B) {
    int32_t sum = 0;
    // The builtin returns true when the exact sum does not fit: 2147483647 + 1 throws here instead
    // of becoming a negative size.
    if (__builtin_add_overflow(A, B, &sum))
        throw platform::EArithmeticError(platform::ArithmeticErrorKind::IntegerOverflow);
    return sum;
}

// The bookmark (6 bytes) and its flag byte follow the field values.
constexpr int32_t BookmarkSize = 6;

}  // namespace

TQR4LocalCursor::TQR4LocalCursor() {
    FMemoryTableAllocBy = QR4DefaultMemoryTableAllocBy;
    FIndexID = -1;
}

// A destructor must not throw, and CloseTable rethrows what went wrong during its cleanup. The two
// steps have separate try blocks so that the saved position is still freed when closing fails.
TQR4LocalCursor::~TQR4LocalCursor() {
    try {
        CloseTable();
    } catch (...) {
    }
    try {
        FreeSavedPosition();
    } catch (...) {
    }
}

void TQR4LocalCursor::InternalInitFieldDefs() {
    auto fields = std::make_unique<TQR4FieldDefs>();
    if (FTableData != nullptr && FTableData->FieldManager() != nullptr)
        fields->Assign(FTableData->FieldManager()->FieldDefs());
    // The offsets are computed afresh before the last field's offset and size are read for the
    // record size below.
    fields->RecalcFieldOffsets();
    int32_t end = 0;
    int32_t valuesOffset = 0;
    if (fields->Count() > 0) {
        const TQR4FieldDef* last = fields->GetItem(fields->Count() - 1);
        end = AddSize(last->MemoryOffset, last->MemoryDataSize);
        valuesOffset = fields->GetItem(0)->MemoryOffset;
    }
    // If the last field starts at 20 and takes 8 bytes, end is 28: the bookmark fills 28 to 33,
    // its flag byte is 34, and the record size is 35. All sums are done before the first member
    // changes, so an overflow leaves the old layout whole.
    const int32_t keySize = AddSize(end, BookmarkSize);
    const int32_t recordSize = AddSize(keySize, 1);
    FFieldDefs = std::move(fields);
    FBookmarkOffset = end;
    FKeyOffset = end;
    FKeyBufferSize = keySize;
    FRecordSize = recordSize;
    FRecordBufferSize = recordSize;
    FCalculatedFieldsOffset = recordSize;
    FFieldValuesOffset = valuesOffset;
    // Without a projection every field is visible and refers to itself. While one is being set,
    // the existing visible list and its references are kept.
    if (!FSettingProjection) {
        auto visible = std::make_unique<TQR4FieldDefs>();
        visible->Assign(*FFieldDefs);
        for (int32_t i = 0; i < visible->Count(); ++i) visible->GetItem(i)->FieldNoReference = i;
        FVisibleFieldDefs = std::move(visible);
    }
    auto constraints = std::make_unique<TQR4ConstraintDefs>();
    if (FTableData != nullptr && FTableData->ConstraintManager() != nullptr)
        constraints->Assign(FTableData->ConstraintManager()->ConstraintDefs());
    FConstraintDefs = std::move(constraints);
}

void TQR4LocalCursor::ReloadDefinitions() {
    auto indexes = std::make_unique<TQR4IndexDefs>();
    // Being optional, the guard is taken only when there is a table, yet it still lives to the end
    // of the function, so both lists are copied under one lock. Without a table or a manager the
    // lists become empty, not null.
    std::optional<TQR4CursorListGuard> lock;
    if (FTableData != nullptr) lock.emplace(*FTableData);
    if (FTableData != nullptr && FTableData->IndexManager() != nullptr)
        indexes->Assign(FTableData->IndexManager()->IndexDefs());
    FIndexDefs = std::move(indexes);
    auto constraints = std::make_unique<TQR4ConstraintDefs>();
    if (FTableData != nullptr && FTableData->ConstraintManager() != nullptr)
        constraints->Assign(FTableData->ConstraintManager()->ConstraintDefs());
    FConstraintDefs = std::move(constraints);
}

void TQR4LocalCursor::UpdateTableDefinitions() {
    if (!FIsOpen) return;
    ReloadDefinitions();
    InternalInitFieldDefs();
}

void TQR4LocalCursor::ResetAfterFailedOpen() noexcept {
    // The member is cleared before the table is told to close. The close happens only if this
    // cursor is in the table's list, that is, if the opening got far enough to enter it. Errors
    // are swallowed because the callers go on to rethrow the original one.
    TQR4TableData* tableData = std::exchange(FTableData, nullptr);
    if (tableData != nullptr && std::find(tableData->CursorList().begin(), tableData->CursorList().end(), this) !=
                                    tableData->CursorList().end()) {
        try {
            tableData->CloseTable(this);
        } catch (...) {
        }
    }
    delete FRecordBitmap;
    FRecordBitmap = nullptr;
    FFieldDefs.reset();
    if (!FSettingProjection) FVisibleFieldDefs.reset();
    FIndexDefs.reset();
    FConstraintDefs.reset();
    FIsOpen = false;
}

void TQR4LocalCursor::OpenTableByFieldDefs(TQR4FieldDefs* FieldDefs, TQR4IndexDefs* IndexDefs,
                                           TQR4ConstraintDefs* ConstraintDefs) {
    // Done before the early return, so a saved position is dropped even when the table is already
    // open.
    FreeSavedPosition();
    if (FIsOpen) return;
    TQR4DatabaseData* database = TakeSessionDatabaseData();
    // In-memory and temporary tables are only looked up here. When nothing is found, only an
    // in-memory table with field definitions is created below; any other case raises 10028.
    FTableData = FInMemory || FTemporary ? database->FindTableData(this) : database->FindOrCreateTableData(this);
    if (FTableData == nullptr) {
        if (!FInMemory || FieldDefs == nullptr) RaiseQR4Error(10028, LocalMsgTableNotFound, {FTableName});
        TQR4TableData* created = database->CreateTableData(this);
        try {
            created->CreateTable(this, FieldDefs, IndexDefs, ConstraintDefs);
        } catch (...) {
            delete created;  // leaves its database's list
            throw;
        }
        // Assigned only after CreateTable has succeeded, so the cursor never points at the object
        // deleted in the handler above.
        FTableData = created;
    }
    try {
        FTableData->OpenTable(this);
        FinishOpen();
    } catch (...) {
        ResetAfterFailedOpen();
        throw;
    }
    // This cursor opened the table data itself, so CloseTable must close it again.
    FDoNotCloseTableData = false;
}

void TQR4LocalCursor::OpenTable(TQR4TableData* aTableData) {
    FreeSavedPosition();
    FTableData = aTableData;
    FDatabaseData = aTableData != nullptr ? aTableData->DatabaseData() : nullptr;
    try {
        FIsOpen = true;
        ReloadDefinitions();
        InternalInitFieldDefs();
        FinishOpen();
    } catch (...) {
        // Cleared first so that ResetAfterFailedOpen finds no table and does not close one that
        // belongs to the caller.
        FTableData = nullptr;
        ResetAfterFailedOpen();
        throw;
    }
    // The table data came from outside; CloseTable will let go of it without closing it.
    FDoNotCloseTableData = true;
}

void TQR4LocalCursor::FinishOpen() {
    FirstPosition = true;
    LastPosition = false;
    ClearBLOBStreams(false);
    // The new bitmap is built before the old one is deleted, so a failing constructor leaves the
    // member valid. The cursor owns this raw pointer.
    auto bitmap = std::make_unique<TQR4RecordBitmap>(FTableData);
    delete FRecordBitmap;
    FRecordBitmap = bitmap.release();
    FIsOpen = true;
}

// Steps that can fail go through RunStep, which puts the error aside so that the remaining cleanup
// still runs; it is rethrown once everything is released.
void TQR4LocalCursor::CloseTable() {
    std::exception_ptr error;
    RunStep(error, [&] { FreeSavedPosition(); });
    if (FTempRecordBuffer != nullptr) FreeRecordBuffer(FTempRecordBuffer);
    // The streams go first: a dataset stream's release closes its field through this
    // cursor, which still needs the field definitions and the table data.
    RunStep(error, [&] { ClearBLOBStreams(false); });
    // What a failed clearing left listed is released and freed without a write-back.
    while (!FBLOBStreams.empty()) {
        // Ownership is taken and the entry removed before the release, so the loop moves on and
        // the stream is freed even if its release fails.
        std::unique_ptr<TQR4LocalBLOBStream> stream(FBLOBStreams.front());
        FBLOBStreams.erase(FBLOBStreams.begin());
        RunStep(error, [&] { stream->ReleaseUserBLOBStream(); });
    }
    if (FTableData != nullptr) {
        TQR4TableData* tableData = std::exchange(FTableData, nullptr);
        if (!FDoNotCloseTableData) RunStep(error, [&] { tableData->CloseTable(this); });
    }
    FDoNotCloseTableData = false;
    delete FRecordBitmap;
    FRecordBitmap = nullptr;
    FFilterExpression.reset();
    FSQLFilterExpression.reset();
    FFieldDefs.reset();
    // Kept while a projection is being set, so that the projected fields survive a close and the
    // next opening.
    if (!FSettingProjection) FVisibleFieldDefs.reset();
    FIndexDefs.reset();
    FConstraintDefs.reset();
    FIsOpen = false;
    if (error) std::rethrow_exception(error);
}

bool TQR4LocalCursor::IsTemporaryTable() { return FTableData != nullptr && FTableData->Temporary(); }

bool TQR4LocalCursor::IsMemoryTable() { return FTableData != nullptr && FTableData->InMemory(); }

void TQR4LocalCursor::CheckTableData(int32_t Code) const {
    if (FTableData == nullptr) RaiseQR4Error(Code, LocalMsgTableNotFound, {FTableName});
}

// Null when there is no session or when it is of another kind.
TQR4LocalSession* TQR4LocalCursor::LocalSession() const { return dynamic_cast<TQR4LocalSession*>(FSession); }

bool TQR4LocalCursor::SessionInTransaction() const { return FSession != nullptr && FSession->InTransaction(); }

// Fetches the session's database data anew on each call and never returns null: a missing session
// raises 11762, missing database data 11761.
TQR4DatabaseData* TQR4LocalCursor::TakeSessionDatabaseData() {
    if (FSession == nullptr) RaiseQR4Error(11762, LocalMsgNilPointer);
    FDatabaseData = FSession->GetDatabaseData();
    if (FDatabaseData == nullptr)
        RaiseQR4Error(11761, LocalMsgDatabaseDataNotFound,
                      {FSession->DatabaseName(), FSession->DatabaseFileName(),
                       platform::WideToAnsi(FSession->DatabaseFileNameUnicode()), FSession->InMemory() ? "True" : "False",
                       FSession->Temporary() ? "True" : "False"});
    return FDatabaseData;
}

namespace {

std::mutex StartupLock;
int32_t StartupCount = 0;

TQR4Cursor* CreateLocalCursor(TQR4BaseSession* Session, const std::string& TableName, bool InMemory,
                              TQR4TableData* TableData) {
    // Held by a unique_ptr until the end, so a failing OpenTable destroys the cursor. On success
    // the caller owns it; without TableData it comes back unopened.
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
    // Only the first start-up registers the factory; later ones just raise the count.
    if (StartupCount++ > 0) return;
    TQR4Creators::SetPrivateLocalCursor(CreateLocalCursor);
}

void ShutDownLocalEngine() {
    std::lock_guard guard(StartupLock);
    // Zero is tested before the decrement, so a surplus shutdown cannot make the count negative.
    // After two start-ups the first shutdown goes from 2 to 1 and returns, and the second reaches
    // 0 and removes the factory.
    if (StartupCount == 0 || --StartupCount > 0) return;
    TQR4Creators::SetPrivateLocalCursor(nullptr);
}

}  // namespace qr4
