// The local cursor's view restrictions and table locks: the projection, the dataset
// filter and the SQL filter, Locate and FindKey, the index range, and the explicit
// table locks. The cursor records a restriction and marks its record bitmap out of
// date; the table data applies it when it navigates and searches.

#include <memory>
#include <string>

#include "qr4/core/base/QR4Creators.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/tables/QR4DiskTableData.h"

namespace qr4 {

namespace {

inline constexpr int32_t ErrCursorTableNotFound = 10028;
inline constexpr int32_t ErrListsLength = 10321;
inline constexpr int32_t ErrNoProjectionFields = 10322;
inline constexpr int32_t ErrProjectionFieldNotFound = 10323;
inline constexpr int32_t ErrDistinctNotSupported = 11393;

const char* LockModeText(TQR4LockType Mode) {
    switch (Mode) {
        case ltS: return "S";
        case ltIRW: return "IRW";
        default: return "RW";
    }
}

bool TryDiskTableLock(TQR4DiskTableData& Table, bool Lock, TQR4LockType Mode, int32_t SessionID) {
    switch (Mode) {
        case ltS: return Lock ? Table.TryToLockTableS(SessionID) : Table.TryToUnlockTableS(SessionID);
        case ltIRW: return Lock ? Table.TryToLockTableIRW(SessionID) : Table.TryToUnlockTableIRW(SessionID);
        default: return Lock ? Table.TryToLockTableRW(SessionID) : Table.TryToUnlockTableRW(SessionID);
    }
}

}  // namespace

// ---- Projection and DISTINCT ----

void TQR4LocalCursor::DisableRecordBitmap() {
    if (FRecordBitmap != nullptr) FRecordBitmap->SetActive(false);
}

void TQR4LocalCursor::ApplyDistinct(std::vector<std::string>*, std::vector<std::string>*, std::vector<std::string>*) {
    RaiseQR4Error(ErrDistinctNotSupported, LocalMsgNotSupported);
}

void TQR4LocalCursor::ApplyProjection(std::vector<std::string>* FieldNamesList, std::vector<std::string>* AliasList) {
    CheckTableData(ErrCursorTableNotFound);
    const auto names = static_cast<int32_t>(FieldNamesList != nullptr ? FieldNamesList->size() : 0);
    const auto aliases = static_cast<int32_t>(AliasList != nullptr ? AliasList->size() : 0);
    if (names != aliases) RaiseQR4Error(ErrListsLength, LocalMsgListsLength, {names, aliases});
    if (names == 0) RaiseQR4Error(ErrNoProjectionFields, LocalMsgNoProjectionFields);
    if (FVisibleFieldDefs == nullptr) FVisibleFieldDefs = std::make_unique<TQR4FieldDefs>();
    FVisibleFieldDefs->Clear();
    // Fields may repeat and come in any order. A failure leaves the entries appended
    // before it.
    for (int32_t i = 0; i < names; ++i) {
        const std::string& name = (*FieldNamesList)[static_cast<size_t>(i)];
        const int32_t no = FFieldDefs != nullptr ? FFieldDefs->GetDefNumberByName(name) : -1;
        if (no < 0) RaiseQR4Error(ErrProjectionFieldNotFound, LocalMsgCannotFindField, {name});
        TQR4FieldDef* visible = FVisibleFieldDefs->AddCreated();
        visible->Assign(*FFieldDefs->GetItem(no));
        visible->FieldNoReference = no;
        if (const std::string& alias = (*AliasList)[static_cast<size_t>(i)]; !alias.empty()) visible->SetName(alias);
    }
    DisableRecordBitmap();
}

// ---- Filters, Locate and FindKey ----

void TQR4LocalCursor::ActivateFilters(const std::string& FilterText, bool CaseInsensitive, bool PartialKey) {
    FFilterExpression.reset();
    std::unique_ptr<TQR4ScanConditionSource> expression;
    try {
        expression = TQR4Creators::CreateExpression();
        expression->ParseForFilter(this, FilterText, CaseInsensitive, PartialKey);
    } catch (...) {
        expression.reset();
        DisableRecordBitmap();
        throw;
    }
    // An empty expression would raise "Value is Null" on every record: no filter.
    if (!expression->IsEmpty()) FFilterExpression = std::move(expression);
    DisableRecordBitmap();
}

void TQR4LocalCursor::DeactivateFilters() {
    // The dataset filter stays while an SQL filter is set.
    if (FSQLFilterExpression != nullptr) return;
    FFilterExpression.reset();
    DisableRecordBitmap();
}

bool TQR4LocalCursor::Locate(const std::string& KeyFields, const platform::Variant& KeyValues, bool CaseInsensitive,
                             bool PartialKey) {
    CheckTableData(ErrCursorTableNotFound);
    const std::unique_ptr<TQR4ScanConditionSource> expression = TQR4Creators::CreateExpression();
    expression->ParseForLocate(this, KeyFields, KeyValues, CaseInsensitive, PartialKey);
    return FTableData->Locate(this, expression.get());
}

bool TQR4LocalCursor::FindKey(TQR4SearchCondition SearchCondition) {
    CheckTableData(ErrCursorTableNotFound);
    return FTableData->FindKey(this, SearchCondition);
}

void TQR4LocalCursor::SetSQLFilter(TQR4ScanConditionSource* FilterExpr) {
    if (FSQLFilterExpression.get() != FilterExpr) FSQLFilterExpression.reset(FilterExpr);
    if (FilterExpr != nullptr) FilterExpr->AssignCursor(this);
    // The view changed: the bitmap of the records it held is out of date.
    DisableRecordBitmap();
}

// ---- Ranges ----

void TQR4LocalCursor::ResetRange() {
    FRangeStartBuffer = nullptr;
    FRangeEndBuffer = nullptr;
    DisableRecordBitmap();
}

void TQR4LocalCursor::ApplyRange(uint8_t* StartBuffer, uint8_t* EndBuffer, int32_t StartKeyFieldCount,
                                 int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive) {
    FRangeStartBuffer = StartBuffer;
    FRangeEndBuffer = EndBuffer;
    FRangeStartKeyFieldCount = StartKeyFieldCount;
    FRangeEndKeyFieldCount = EndKeyFieldCount;
    FRangeStartExclusive = StartExclusive;
    FRangeEndExclusive = EndExclusive;
    DisableRecordBitmap();
}

// ---- Table locks ----
//
// Only a disk table is locked explicitly, and only outside a transaction: the
// transaction takes and keeps the locks of the tables it touches.

namespace {

// The disk table a lock operation works on, nil when it has nothing to do.
TQR4DiskTableData* ExplicitLockTarget(TQR4TableData* TableData, TQR4BaseSession* Session) {
    if (Session != nullptr && Session->InTransaction()) return nullptr;
    return dynamic_cast<TQR4DiskTableData*>(TableData);
}

int32_t SessionIDOf(TQR4BaseSession* Session) { return Session != nullptr ? Session->SessionID() : -2; }

TQR4TableData* CheckedTableData(const TQR4LocalCursor& Cursor) {
    if (Cursor.TableData() == nullptr)
        RaiseQR4Error(ErrCursorTableNotFound, LocalMsgTableNotFound, {Cursor.TableName()});
    return Cursor.TableData();
}

// Nothing for a table that is not a disk table or inside a transaction; a refusal
// raises ErrorCode.
void ChangeTableLock(const TQR4LocalCursor& Cursor, bool Lock, TQR4LockType Mode, int32_t ErrorCode) {
    TQR4DiskTableData* table = ExplicitLockTarget(CheckedTableData(Cursor), Cursor.FSession);
    if (table == nullptr) return;
    const int32_t sessionID = SessionIDOf(Cursor.FSession);
    if (TryDiskTableLock(*table, Lock, Mode, sessionID)) return;
    RaiseQR4Error(ErrorCode, Lock ? LocalMsgCannotLockTable : LocalMsgCannotUnlockTable,
                  {LockModeText(Mode), Cursor.TableName(), sessionID});
}

// True inside a transaction and for a table that is not a disk table.
bool TryToChangeTableLock(const TQR4LocalCursor& Cursor, bool Lock, TQR4LockType Mode) {
    TQR4TableData* tableData = CheckedTableData(Cursor);
    if (Cursor.FSession != nullptr && Cursor.FSession->InTransaction()) return true;
    auto* table = dynamic_cast<TQR4DiskTableData*>(tableData);
    if (table == nullptr) return true;
    return TryDiskTableLock(*table, Lock, Mode, SessionIDOf(Cursor.FSession));
}

}  // namespace

void TQR4LocalCursor::LockTableForRead() {
    CheckTableData(ErrCursorTableNotFound);
    FTableData->LockTableForRead(SessionIDOf(FSession));
}

void TQR4LocalCursor::UnlockTableForRead() {
    CheckTableData(ErrCursorTableNotFound);
    FTableData->UnlockTableForRead(SessionIDOf(FSession));
}

void TQR4LocalCursor::LockTableS(int32_t ErrorCode) { ChangeTableLock(*this, true, ltS, ErrorCode); }
void TQR4LocalCursor::UnlockTableS(int32_t ErrorCode) { ChangeTableLock(*this, false, ltS, ErrorCode); }
void TQR4LocalCursor::LockTableIRW(int32_t ErrorCode) { ChangeTableLock(*this, true, ltIRW, ErrorCode); }
void TQR4LocalCursor::UnlockTableIRW(int32_t ErrorCode) { ChangeTableLock(*this, false, ltIRW, ErrorCode); }
void TQR4LocalCursor::LockTableRW(int32_t ErrorCode) { ChangeTableLock(*this, true, ltRW, ErrorCode); }
void TQR4LocalCursor::UnlockTableRW(int32_t ErrorCode) { ChangeTableLock(*this, false, ltRW, ErrorCode); }

bool TQR4LocalCursor::TryToLockTableS() { return TryToChangeTableLock(*this, true, ltS); }
bool TQR4LocalCursor::TryToUnlockTableS() { return TryToChangeTableLock(*this, false, ltS); }
bool TQR4LocalCursor::TryToLockTableIRW() { return TryToChangeTableLock(*this, true, ltIRW); }
bool TQR4LocalCursor::TryToUnlockTableIRW() { return TryToChangeTableLock(*this, false, ltIRW); }
bool TQR4LocalCursor::TryToLockTableRW() { return TryToChangeTableLock(*this, true, ltRW); }
bool TQR4LocalCursor::TryToUnlockTableRW() { return TryToChangeTableLock(*this, false, ltRW); }

}  // namespace qr4
