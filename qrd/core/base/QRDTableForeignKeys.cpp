// The table data's foreign keys: the private cursors that reach the other table of a
// key, the NULL rules of the match types, the check of a referencing record against
// the referenced primary key, the checks of a key's definition, and the keys' addition,
// registration, removal and renaming in both tables they join.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDConstraintManager.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDForeignKeyCursor.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDTypeConversion.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;            // "Nil pointer occured"
constexpr int32_t MsgFKCannotOpen = 65104;          // "... cannot open referenced table due to error: %s"
constexpr int32_t MsgFKInvalidColumn = 65105;       // "... invalid column specification, column index = %d, ..."
constexpr int32_t MsgFKInvalidMatchType = 65106;    // "... invalid match type = %d"
constexpr int32_t MsgFKViolated = 65107;            // "Constraint foreign key '%s' violated in table '%s'"
constexpr int32_t MsgFKNoColumn = 65110;            // "Cannot create foreign key '%s' - column '%s' does not exist ..."
constexpr int32_t MsgFKDefTypes = 65120;            // "... types of foreign key field '%s' and primary key field ..."
constexpr int32_t MsgFKDefNoPrimaryField = 65121;   // "... primary key field '%s' does not exist in referenced ..."
constexpr int32_t MsgFKDefNoField = 65122;          // "Invalid foreign key '%s' definition in table '%s' - field ..."
constexpr int32_t MsgFKDefColumnCount = 65123;      // "... has primary key that does not correspond foreign key ..."
constexpr int32_t MsgFKDefNoPrimary = 65124;        // "... referenced table '%s' has no primary key"
constexpr int32_t MsgFKPrimaryColumns = 65134;      // "... primary key '%s' has invalid number of columns ..."
constexpr int32_t MsgFKNoPrimary = 65135;           // "... primary key not found in referenced table '%s'"
constexpr int32_t MsgPrimaryReferenced = 65145;     // "Cannot delete constraint primary key '%s' in table '%s' - ..."
constexpr int32_t MsgConstraintMissing = 65146;     // "Error - constraint '%s' does not exist in table '%s'"
constexpr int32_t MsgCannotLoadRecord = 65151;      // "Error - cannot load record (PageNo = %d, ...) in table '%s'"
constexpr int32_t MsgFKNameTaken = 65163;           // "Cannot create foreign key '%s' in table '%s' - constraint ..."
constexpr int32_t MsgFKTempName = 65164;            // "Invalid foreign key tempoaray name = %s"

// Compared with an upper-cased name in StripForeignKeyTempName, so it has to stay in upper case
// itself.
constexpr std::u16string_view TempNamePrefix = u"QRDFKTNP_";

// The record buffer begins with one bit per field, and a set bit means NULL. Field 10 is bit 2 of
// byte 1, tested with the mask 4.
bool IsFieldNull(const uint8_t* RecordBuffer, int32_t FieldNo) {
    return (RecordBuffer[FieldNo / 8] & (1u << (FieldNo % 8))) != 0;
}

// True for both halves of a key: the key itself in the referencing table and the action half in
// the referenced one. Callers rely on it before casting to TQRDConstraintDefForeignKeyAction,
// which serves for either half.
bool IsKeyHalf(const TQRDConstraintDef* Def) {
    return Def->ConstraintType() == ctFK || Def->ConstraintType() == ctFKAction;
}

bool SameName(const std::u16string& Name1, const std::u16string& Name2) {
    return SameObjectName(ObjectNameCRC(Name1), Name1, ObjectNameCRC(Name2), Name2);
}

// The name of the action half in Defs that names Table and its key Key, or empty:
// the half's name alone could be another key's.
std::u16string ActionHalfOf(const TQRDConstraintDefs* Defs, const std::u16string& Table, const std::u16string& Key) {
    // A null list gives an empty name, just like a list without a match, so callers test only for
    // emptiness.
    for (int32_t h = 0; Defs != nullptr && h < Defs->Count(); ++h) {
        const TQRDConstraintDef* candidate = Defs->ConstraintDef(h);
        if (candidate->ConstraintType() != ctFKAction) continue;
        const auto* action = static_cast<const TQRDConstraintDefForeignKeyAction*>(candidate);
        if (SameName(action->ReferencedTableName, Table) && SameName(action->ReferencedFKName, Key))
            return action->Name();
    }
    return {};
}

int32_t SessionIDOf(const TQRDCursor* Cursor) {
    return Cursor != nullptr && Cursor->Session() != nullptr ? Cursor->Session()->SessionID() : -1;
}

// Opens a fresh private cursor: read-only, before its first record, with a current
// record buffer. A cursor whose table opened is closed again when a later step fails.
void OpenPrivateCursor(TQRDCursor& Cursor, bool Exclusive, bool SkipTableExistsCheck) {
    // These settings describe how the table is to be opened, so they are made before the open
    // call.
    Cursor.SetExclusive(Exclusive);
    Cursor.SetReadOnly(true);
    Cursor.SetSkipTableExistsCheck(SkipTableExistsCheck);
    Cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    try {
        Cursor.InternalInitFieldDefs();
        Cursor.InternalFirst();
        // The buffer allocated here belongs to the private cursor. CloseForeignKeyCursor frees it
        // again before it closes the table.
        Cursor.SetCurrentRecordBuffer(Cursor.AllocateRecordBuffer());
    } catch (...) {
        try {
            Cursor.CloseTable();
        } catch (...) {
            // The open's own error is the one to report.
        }
        throw;
    }
}

}  // namespace

// ---- Private cursors --------------------------------------------------------------

std::unique_ptr<TQRDCursor> TQRDTableData::OpenForeignKeyCursor(TQRDCursor* Cursor,
                                                                const TQRDConstraintDefForeignKeyAction* ConstraintDef,
                                                                bool Exclusive, bool SkipTableExistsCheck) {
    // The table opened is the one ConstraintDef names as its other side: the referenced table when
    // given a key, the referencing table when given an action half. Session, memory mode and
    // design mode follow the caller's cursor, so both work in the same setting.
    const std::u16string& name = ConstraintDef->ReferencedTableName;
    std::unique_ptr<TQRDCursor> cursor(
        TQRDCreators::CreatePrivateLocalCursor(Cursor->Session(), name, Cursor->InMemory(), nullptr));
    cursor->SetSession(Cursor->Session());
    cursor->SetInMemory(Cursor->InMemory());
    cursor->SetIsDesignMode(Cursor->IsDesignMode());
    cursor->SetTableName(name);
    OpenPrivateCursor(*cursor, Exclusive, SkipTableExistsCheck);
    return cursor;
}

// For callers that have a session but no cursor to copy from, such as DeleteForeignKeyPartners.
// The memory mode is passed in and design mode is off.
std::unique_ptr<TQRDCursor> TQRDTableData::OpenForeignKeyCursorForSession(
    TQRDBaseSession* Session, bool InMemory, const TQRDConstraintDefForeignKeyAction* ConstraintDef, bool Exclusive,
    bool SkipTableExistsCheck) {
    const std::u16string& name = ConstraintDef->ReferencedTableName;
    std::unique_ptr<TQRDCursor> cursor(TQRDCreators::CreatePrivateLocalCursor(Session, name, InMemory, nullptr));
    cursor->SetSession(Session);
    cursor->SetInMemory(InMemory);
    cursor->SetIsDesignMode(false);
    cursor->SetTableName(name);
    OpenPrivateCursor(*cursor, Exclusive, SkipTableExistsCheck);
    return cursor;
}

void TQRDTableData::CloseForeignKeyCursor(TQRDCursor* NewCursor) {
    uint8_t* buffer = NewCursor->CurrentRecordBuffer();
    // The buffer is freed while the table is still open, and the cursor's pointer to it is cleared
    // before the close, so that nothing later in the close finds a freed buffer there.
    if (buffer != nullptr) NewCursor->FreeRecordBuffer(buffer);
    NewCursor->SetCurrentRecordBuffer(nullptr);
    NewCursor->CloseTable();
}

TQRDTableData* TQRDTableData::TableDataOf(TQRDCursor* Cursor) {
    // The own name is tried first, so a cursor on this table resolves without the database's list.
    // For another table the cursor must already have its table data registered there, otherwise
    // error 11875 is raised.
    if (SameName(Cursor->TableName(), FTableName)) return this;
    TQRDTableData* table = FDatabaseData->FindTableDataByName(Cursor->TableName());
    if (table == nullptr) RaiseQRDError(11875, MsgNilPointer);
    return table;
}

// ---- Checks -------------------------------------------------------------------------

bool TQRDTableData::IsForeignKeyValueNull(TQRDCursor* Cursor, const TQRDConstraintDefForeignKeyAction* ConstraintDef,
                                          bool& PartialViolation) {
    // Cleared first, so the caller reads a defined value even when a column settles the result
    // early. The function's own result means that the record needs no lookup in the referenced
    // table; PartialViolation means that it breaks the key without one.
    PartialViolation = false;
    const TQRDConstraintForeignKeyMatchType match = ConstraintDef->MatchType;
    if (match != cfkmtDefault && match != cfkmtFull && match != cfkmtPartial)
        RaiseQRDError(11421, MsgFKInvalidMatchType, {ConstraintDef->Name(), FTableName, static_cast<int32_t>(match)});
    const TQRDFieldDefs* fields = FFieldManager->FieldDefs();
    const uint8_t* buffer = Cursor->CurrentRecordBuffer();
    bool seenNull = false;
    bool seenValue = false;
    // Take a two-column key holding 5 and NULL. The default match returns true at the second
    // column, and the partial match returns false at the first. The full match reads both columns,
    // sets PartialViolation and returns false.
    for (size_t i = 0; i < ConstraintDef->Columns.size(); ++i) {
        const int32_t objectID = ConstraintDef->Columns[i].ColumnObjectID;
        // The column is found by its object ID, not its name, so ColumnObjectID must be filled in
        // beforehand. AddForeignKey does this before it checks the records.
        const int32_t fieldNo = fields->GetDefNumberByObjectId(objectID);
        if (fieldNo < 0)
            RaiseQRDError(11422, MsgFKInvalidColumn,
                          {ConstraintDef->Name(), FTableName, static_cast<int32_t>(i), objectID});
        const bool isNull = IsFieldNull(buffer, fieldNo);
        if (match == cfkmtDefault && isNull) return true;
        if (match == cfkmtPartial && !isNull) return false;
        seenNull = seenNull || isNull;
        seenValue = seenValue || !isNull;
    }
    // Getting here means that the default match met no NULL, or that the partial match met no
    // value. The full match skips the lookup only when it saw no value, so a key of two NULLs
    // passes and a mixed one is reported.
    switch (match) {
        case cfkmtDefault: return false;
        case cfkmtPartial: return true;
        default:
            if (seenNull && seenValue) PartialViolation = true;
            return !seenValue;
    }
}

std::unique_ptr<TQRDExpressionBase> TQRDTableData::CreateForeignKeyCheckExpression(
    TQRDCursor* RefCursor, TQRDCursor* Cursor, TQRDConstraintDefForeignKey* ConstraintDef) {
    const TQRDIndexDef* primary = RefCursor->IndexDefs()->FindPrimaryIndex();
    if (primary == nullptr)
        RaiseQRDError(11424, MsgFKNoPrimary, {ConstraintDef->Name(), FTableName, RefCursor->TableName()});
    // Only a primary key with too few columns is refused here. CheckForeignKeyDef is stricter and
    // demands equal counts when a key is defined.
    if (primary->ColumnCount() < static_cast<int32_t>(ConstraintDef->Columns.size()))
        RaiseQRDError(11425, MsgFKPrimaryColumns,
                      {ConstraintDef->Name(), FTableName, primary->Name(), RefCursor->TableName()});
    std::unique_ptr<TQRDExpressionBase> expression = TQRDCreators::CreateCursorExpression(Cursor->Session());
    // The expression is prepared with both cursors: it is evaluated on records of RefCursor
    // against the record that Cursor holds. The caller owns it and should drop it before closing
    // RefCursor.
    expression->PrepareForeignKeyCheck(RefCursor, Cursor, *ConstraintDef, *primary);
    return expression;
}

// Returns true when the record in the cursor's buffer breaks the key. The NULL rules decide first,
// so a record they settle costs no opening of the referenced table.
bool TQRDTableData::IsForeignKeyConstraintFailed(TQRDCursor* Cursor, TQRDConstraintDef* ConstraintDef) {
    auto* key = static_cast<TQRDConstraintDefForeignKey*>(ConstraintDef);
    bool partialViolation = false;
    const bool skipped = IsForeignKeyValueNull(Cursor, key, partialViolation);
    if (partialViolation) return true;
    if (skipped) return false;
    std::unique_ptr<TQRDCursor> opened;
    try {
        // Opened shared, since the check only reads. A failure to open is raised as 11423 with the
        // key, this table and the original message, so that the user sees which key could not be
        // checked.
        opened = OpenForeignKeyCursor(Cursor, key, false, true);
    } catch (const platform::Exception& e) {
        RaiseQRDError(11423, MsgFKCannotOpen, {key->Name(), FTableName, e.Message()});
    }
    TQRDForeignKeyCursor referenced(*this, std::move(opened));
    bool found = false;
    {
        // The inner block destroys the expression before the referenced cursor is closed below,
        // because the expression was prepared with that cursor.
        std::unique_ptr<TQRDExpressionBase> expression = CreateForeignKeyCheckExpression(referenced.Get(), Cursor, key);
        TQRDTableData* table = TableDataOf(referenced.Get());
        // One match is enough, so the search may stop at the first and no record ID is asked for.
        // An empty referenced table finds nothing, so a key value that needs the lookup then
        // fails.
        found = table->FindRecord(referenced.Get(), expression.get(), nullptr, true, true, nullptr, nullptr, false, true);
    }
    referenced.Close();
    return !found;
}

void TQRDTableData::CheckForeignKeyDef(TQRDConstraintDefForeignKey* ConstraintDef, TQRDCursor* RefCursor,
                                       bool SelfReference) {
    const std::u16string& key = ConstraintDef->Name();
    const std::u16string& referenced = ConstraintDef->ReferencedTableName;
    // A self-reference reads the primary key and fields from this table's own managers, and
    // RefCursor is not touched.
    const TQRDIndexDef* primary = SelfReference ? FIndexManager->IndexDefs()->FindPrimaryIndex()
                                                : RefCursor->IndexDefs()->FindPrimaryIndex();
    if (primary == nullptr) RaiseQRDError(11442, MsgFKDefNoPrimary, {key, FTableName, referenced});
    // The counts must be equal: a two-column key cannot refer to a three-column primary key. The
    // loop below depends on this, as it uses one index for both column lists.
    if (primary->ColumnCount() != static_cast<int32_t>(ConstraintDef->Columns.size()))
        RaiseQRDError(11443, MsgFKDefColumnCount, {key, FTableName, referenced});
    const TQRDFieldDefs* ownFields = FFieldManager->FieldDefs();
    const TQRDFieldDefs* primaryFields = SelfReference ? ownFields : RefCursor->FieldDefs();
    // Columns are paired by position, not by name: the second column of the key answers to the
    // second column of the primary key, whatever the two are called.
    for (size_t i = 0; i < ConstraintDef->Columns.size(); ++i) {
        const std::u16string& column = ConstraintDef->Columns[i].ColumnName;
        const TQRDFieldDef* field = ownFields->GetFieldDefByName(column);
        if (field == nullptr) RaiseQRDError(11444, MsgFKDefNoField, {key, FTableName, column});
        const std::u16string primaryName = primary->Columns(static_cast<int32_t>(i)).FieldName();
        const TQRDFieldDef* primaryField = primaryFields->GetFieldDefByName(primaryName);
        if (primaryField == nullptr)
            RaiseQRDError(11445, MsgFKDefNoPrimaryField, {key, FTableName, primaryName, referenced});
        // A pair is refused when the two base types have no common type to compare in, or when
        // either side has an advanced type that is not simple.
        if (GetCompatibleBaseFieldType(field->BaseFieldType, primaryField->BaseFieldType) == bftUnknown ||
            !IsSimpleAdvancedFieldType(field->AdvancedFieldType) ||
            !IsSimpleAdvancedFieldType(primaryField->AdvancedFieldType))
            RaiseQRDError(11446, MsgFKDefTypes, {key, FTableName, column, primaryName, referenced});
    }
}

void TQRDTableData::CheckRecordsAgainstForeignKey(TQRDCursor* Cursor, TQRDCursor* RefCursor,
                                                  TQRDConstraintDefForeignKey* ConstraintDef) {
    // Puts the cursor back on each way out, including the raises in the loop. The members are
    // initialized in order, so the old buffer and the position are recorded before the cursor is
    // given the fresh buffer or moved.
    struct BufferAndPosition {
        TQRDCursor* Cursor;
        uint8_t* Saved;
        uint8_t* Fresh;
        void* Position;
        ~BufferAndPosition() {
            Cursor->FreeRecordBuffer(Fresh);
            Cursor->SetCurrentRecordBuffer(Saved);
            Cursor->RestorePosition(Position);
            Cursor->FreePosition(Position);
        }
    } restore{Cursor, Cursor->CurrentRecordBuffer(), Cursor->AllocateRecordBuffer(), Cursor->SavePosition()};
    Cursor->SetCurrentRecordBuffer(restore.Fresh);
    // Starts before the first record, so that the first grmNext in the loop delivers it.
    Cursor->InternalFirst();
    TQRDTableData* referencedTable = TableDataOf(RefCursor);
    while (true) {
        TQRDGetRecordResult result = grrError;
        try {
            result = GetRecordBuffer(Cursor, grmNext);
        } catch (const platform::Exception&) {
            result = grrError;  // refused below, with the place the check reached
        }
        // The end of the table is the only normal way out of the loop. Reaching it means that no
        // record broke the key.
        if (result == grrEOF) break;
        // Any other failure would let the key in with records never checked.
        if (result != grrOK)
            RaiseQRDError(11480, MsgCannotLoadRecord,
                          {Cursor->CurrentRecordID.PageNo, static_cast<int32_t>(Cursor->CurrentRecordID.PageItemNo),
                           FTableName});
        bool partialViolation = false;
        bool violated = false;
        // A record whose NULLs exempt it from the key skips the search, and so does one that
        // already breaks the match rule. The rest are looked up in the referenced table with an
        // expression built anew for each record.
        if (!IsForeignKeyValueNull(Cursor, ConstraintDef, partialViolation) && !partialViolation) {
            std::unique_ptr<TQRDExpressionBase> expression =
                CreateForeignKeyCheckExpression(RefCursor, Cursor, ConstraintDef);
            violated = !referencedTable->FindRecord(RefCursor, expression.get(), nullptr, true, true, nullptr, nullptr,
                                                    false, true);
        }
        // The first offending record ends the check with an error, which keeps the key from being
        // added.
        if (partialViolation || violated) RaiseQRDError(11586, MsgFKViolated, {ConstraintDef->Name(), FTableName});
    }
}

// ---- Adding keys --------------------------------------------------------------------

TQRDConstraintDefForeignKeyAction* TQRDTableData::AddForeignKeyAction(TQRDCursor*,
                                                                      TQRDConstraintDefForeignKey* ConstraintDef,
                                                                      const std::u16string& ReferencingTableName,
                                                                      int32_t ReferencingTableObjectID) {
    // Runs on the table data of the referenced table and creates its half of the key. The
    // definitions are changed in memory and their state is advanced; nothing is saved here. The
    // cursor is not used.
    TQRDConstraintDefForeignKeyAction* action =
        FConstraintManager->AddForeignKeyAction(ConstraintDef, ReferencingTableName, ReferencingTableObjectID);
    if (action == nullptr) RaiseQRDError(11875, MsgNilPointer);
    IncTableMetaDataState(ltoAddForeignKey);
    return action;
}

void TQRDTableData::AddForeignKey(TQRDCursor* Cursor, TQRDConstraintDefForeignKey* ConstraintDef) {
    // A key to the own table works through the caller's cursor. Opening the same table a second
    // time in exclusive mode is thus avoided, and opened stays null.
    const bool selfReference = SameName(ConstraintDef->ReferencedTableName, FTableName);
    std::unique_ptr<TQRDForeignKeyCursor> opened;
    if (!selfReference)
        opened =
            std::make_unique<TQRDForeignKeyCursor>(*this, OpenForeignKeyCursor(Cursor, ConstraintDef, true, false));
    TQRDCursor* referenced = selfReference ? Cursor : opened->Get();
    TQRDConstraintDefs* defs = FConstraintManager->ConstraintDefs();
    const std::u16string& name = ConstraintDef->Name();
    // The checks from here to the record check come before the first change to either table's
    // definitions, so an error in them leaves nothing to undo.
    if (defs->GetDefNumberByName(name) >= 0) RaiseQRDError(11588, MsgFKNameTaken, {name, FTableName});
    const TQRDFieldDefs* fields = FFieldManager->FieldDefs();
    for (TQRDConstraintColumn& column : ConstraintDef->Columns) {
        const TQRDFieldDef* field = fields->GetFieldDefByName(column.ColumnName);
        if (field == nullptr) RaiseQRDError(11587, MsgFKNoColumn, {name, column.ColumnName, FTableName});
        // The record check finds columns by object ID, so the IDs are filled in from the names
        // before it runs.
        column.ColumnObjectID = field->ObjectID();
    }
    CheckForeignKeyDef(ConstraintDef, referenced, selfReference);
    CheckRecordsAgainstForeignKey(Cursor, referenced, ConstraintDef);
    // A failed save may leave part of what it wrote: a half the referenced table kept
    // goes again, so that the table it names does not run its actions for a key it
    // does not hold.
    const auto dropKeptHalf = [&] {
        // With a self-reference both halves lie in this table, so there is no other table to clean
        // up.
        if (selfReference) return;
        try {
            TQRDBaseConstraintManager* other = TableDataOf(referenced)->ConstraintManager();
            // The half is looked up by this table and the key's name, because adding it may have
            // failed before its own name was returned.
            const std::u16string half =
                other != nullptr ? ActionHalfOf(other->ConstraintDefs(), FTableName, name) : std::u16string();
            // The last argument asks for a partial delete: only this half goes, and the other
            // table does not come back to this one to remove its partner.
            if (!half.empty()) referenced->DeleteConstraint(half, false, true);
        } catch (...) {
        }
    };
    TQRDConstraintDefForeignKeyAction* action = nullptr;
    try {
        action = TableDataOf(referenced)->AddForeignKeyAction(referenced, ConstraintDef, FTableName, -1);
    } catch (...) {
        dropKeptHalf();
        throw;
    }
    // The link to the action half is written before the key is copied into the definitions, so
    // that the stored copy carries it too. Later deletion finds the partner by this name.
    ConstraintDef->ReferencedFKName = action->Name();
    ConstraintDef->ReferencedFKObjectID = action->ObjectID();
    // The definitions receive a copy, so the caller's ConstraintDef is not handed over.
    FConstraintManager->AddForeignKeyCopy(*ConstraintDef);
    IncTableMetaDataState(ltoAddForeignKey);
    try {
        SaveAddedForeignKey(Cursor);
    } catch (...) {
        // The save may have written part of the new definitions: the key is taken out
        // and the definitions saved once more, then the referenced table's half, saved
        // already, goes too. Errors of this are dropped; the save's error is raised.
        if (!selfReference) {
            try {
                const int32_t at = FConstraintManager->ConstraintDefs()->GetDefNumberByName(name);
                // The key is looked up by name again and may be absent. Nothing is then removed or
                // saved a second time, and the other table's half is still dropped below.
                if (at >= 0) {
                    FConstraintManager->DeleteConstraintAt(at);
                    IncTableMetaDataState(ltoDeleteConstraint);
                    SaveAddedForeignKey(Cursor);
                }
            } catch (...) {
            }
        }
        dropKeptHalf();
        throw;
    }
    if (opened != nullptr) opened->Close();
}

void TQRDTableData::RegisterForeignKeys(TQRDCursor* Cursor) {
    if (FConstraintManager == nullptr) return;
    TQRDConstraintDefs* defs = FConstraintManager->ConstraintDefs();
    // The keys are collected before anything is added: a self-reference puts its action half into
    // this same list, which would change it while it is being walked.
    std::vector<TQRDConstraintDefForeignKey*> keys;
    for (int32_t i = 0; i < defs->Count(); ++i)
        if (defs->ConstraintDef(i)->ConstraintType() == ctFK)
            keys.push_back(static_cast<TQRDConstraintDefForeignKey*>(defs->ConstraintDef(i)));
    if (keys.empty()) return;
    // Every referenced table is opened and every key checked before the first change.
    TQRDForeignKeyCursors cursors(*this);
    // Gives the caller's cursor for a self-reference and null for another table not opened yet.
    // The loop below uses the null to open each table once, so two keys to the same table share
    // one exclusive cursor.
    auto referencedOf = [&](const TQRDConstraintDefForeignKey* Key) -> TQRDCursor* {
        if (SameName(Key->ReferencedTableName, FTableName)) return Cursor;
        return cursors.Find(Key->ReferencedTableName);
    };
    for (TQRDConstraintDefForeignKey* key : keys)
        if (referencedOf(key) == nullptr) cursors.Add(OpenForeignKeyCursor(Cursor, key, true, false));
    for (TQRDConstraintDefForeignKey* key : keys)
        CheckForeignKeyDef(key, referencedOf(key), referencedOf(key) == Cursor);
    // Records each half as it is added, with the cursor of its table, so that a failure partway
    // removes just these and leaves older halves alone.
    std::vector<std::pair<TQRDCursor*, std::u16string>> added;
    try {
        for (TQRDConstraintDefForeignKey* key : keys) {
            TQRDCursor* referenced = referencedOf(key);
            // The table being created keeps its own half with its other definitions.
            TQRDConstraintDefForeignKeyAction* action =
                referenced == Cursor ? TQRDTableData::AddForeignKeyAction(Cursor, key, FTableName, -1)
                                     : TableDataOf(referenced)->AddForeignKeyAction(referenced, key, FTableName, -1);
            added.emplace_back(referenced, action->Name());
            // The key is tied to its new half here, as in AddForeignKey, so that either side can
            // later find the other by name.
            key->ReferencedFKName = action->Name();
            key->ReferencedFKObjectID = action->ObjectID();
        }
        // The other tables are saved only after all halves have been added, and a table with
        // several new halves is saved once. The own table is not in this list.
        for (const auto& listed : cursors.Cursors()) {
            TQRDCursor* referenced = listed->Get();
            TQRDTableData* table = TableDataOf(referenced);
            table->SaveMetaData(SessionIDOf(referenced));
            table->IncTableMetaDataState(ltoAddForeignKey);
            const TQRDTableState& state = table->TableState();
            table->ApplyChanges(state.TableState, dbstTableMetaData, state.TableMetaDataState);
        }
    } catch (...) {
        // The halves this call added go again; errors of that are dropped.
        for (const auto& [referenced, name] : added) {
            // Each removal has its own try block, so one that fails does not keep the others from
            // being removed.
            try {
                if (referenced == Cursor) {
                    // The own half is taken straight out of the definitions in memory, while a
                    // half in another table is removed through that table's cursor.
                    const int32_t at = defs->GetDefNumberByName(name);
                    if (at >= 0) FConstraintManager->DeleteConstraintAt(at);
                } else {
                    referenced->DeleteConstraint(name, false, true);
                }
            } catch (...) {
            }
        }
        throw;
    }
    cursors.CloseAllQuietly();
}

// Takes the definitions as an argument instead of reading the table's manager. Errors are dropped
// key by key, and a key whose half is not found is passed over.
void TQRDTableData::UnregisterForeignKeys(TQRDCursor* Cursor, const TQRDConstraintDefs* ConstraintDefs) noexcept {
    if (ConstraintDefs == nullptr || Cursor == nullptr) return;
    for (int32_t i = 0; i < ConstraintDefs->Count(); ++i) {
        const TQRDConstraintDef* def = ConstraintDefs->ConstraintDef(i);
        if (def->ConstraintType() != ctFK) continue;
        const auto* key = static_cast<const TQRDConstraintDefForeignKey*>(def);
        // The action half of a self-reference lies in this table, so there is no other table to
        // open.
        if (SameName(key->ReferencedTableName, FTableName)) continue;
        try {
            TQRDForeignKeyCursor other(*this, OpenForeignKeyCursor(Cursor, key, true, false));
            // The half is matched by table and key name rather than by the stored partner name, so
            // another key's half with the same name is not removed by mistake.
            const std::u16string half = ActionHalfOf(other.Get()->ConstraintDefs(), FTableName, key->Name());
            if (!half.empty()) other.Get()->DeleteConstraint(half, false, true);
            other.Close();
        } catch (...) {
            // The next key's half may still go.
        }
    }
}

// ---- Deleting keys ------------------------------------------------------------------

void TQRDTableData::DeleteConstraint(TQRDCursor* Cursor, const std::u16string& Name, bool Cascade,
                                     bool FKPartialDelete) {
    TQRDConstraintDefs* defs = FConstraintManager->ConstraintDefs();
    const int32_t at = defs->GetDefNumberByName(Name);
    if (at < 0) RaiseQRDError(11482, MsgConstraintMissing, {Name, FTableName});
    TQRDConstraintDef* def = defs->ConstraintDef(at);
    if (def->ConstraintType() == ctPK) {
        // The name and the index ID are copied out before the cascade below, which changes the
        // list of definitions.
        const std::u16string primaryName = def->Name();
        const int32_t indexID = static_cast<TQRDConstraintDefPrimary*>(def)->IndexObjectID;
        if (defs->ForeignKeysActionsExists) {
            if (!Cascade) RaiseQRDError(11483, MsgPrimaryReferenced, {primaryName, FTableName});
            // Names are gathered instead of positions because every deletion shifts the list, and
            // one call may remove two entries.
            std::vector<std::u16string> actions;
            for (int32_t i = 0; i < defs->Count(); ++i)
                if (defs->ConstraintDef(i)->ConstraintType() == ctFKAction)
                    actions.push_back(defs->ConstraintDef(i)->Name());
            // A self-reference takes its action half with its key: it may be gone already.
            for (const std::u16string& action : actions)
                if (defs->GetDefNumberByName(action) >= 0) TQRDTableData::DeleteConstraint(Cursor, action, true, false);
        }
        // A primary key is removed through its index, so this path returns without the removal and
        // state change at the end of the method.
        DeleteIndex(indexID, Cursor);
        return;
    }
    // FKPartialDelete keeps the two tables from calling each other without end: the first call
    // removes the partner with the flag set, and the partner's table then removes only its own
    // half.
    if (IsKeyHalf(def) && !FKPartialDelete) {
        const auto* key = static_cast<const TQRDConstraintDefForeignKeyAction*>(def);
        // The partner's name is copied, as the definition it comes from lies in the list that is
        // about to change.
        const std::u16string partner = key->ReferencedFKName;
        if (SameName(key->ReferencedTableName, FTableName)) {
            const int32_t partnerAt = defs->GetDefNumberByName(partner);
            if (partnerAt < 0) RaiseQRDError(12364, MsgConstraintMissing, {partner, FTableName});
            FConstraintManager->DeleteConstraintAt(partnerAt);
        } else {
            TQRDForeignKeyCursor other(*this, OpenForeignKeyCursor(Cursor, key, true, false));
            other.Get()->DeleteConstraint(partner, false, true);
            other.Close();
        }
    }
    // The position is looked up again, because removing a partner from the same list may have
    // moved it. A key at 3 whose partner was at 1 now stands at 2.
    const int32_t again = defs->GetDefNumberByName(Name);
    if (again < 0) RaiseQRDError(12172, MsgConstraintMissing, {Name, FTableName});
    FConstraintManager->DeleteConstraintAt(again);
    // The removal is marked in the metadata state but not saved here.
    IncTableMetaDataState(ltoDeleteConstraint);
}

void TQRDTableData::DeleteForeignKeyPartners(TQRDBaseSession* Session) {
    TQRDConstraintDefs* defs = FConstraintManager->ConstraintDefs();
    // Pointers into the own definitions can be kept, because the deletions below are made in the
    // other tables. Self-references are left out, as neither of their halves lies in another
    // table.
    std::vector<const TQRDConstraintDefForeignKeyAction*> halves;
    for (int32_t i = 0; i < defs->Count(); ++i) {
        const TQRDConstraintDef* def = defs->ConstraintDef(i);
        if (!IsKeyHalf(def)) continue;
        const auto* half = static_cast<const TQRDConstraintDefForeignKeyAction*>(def);
        if (!SameName(half->ReferencedTableName, FTableName)) halves.push_back(half);
    }
    // Every other table is opened before the first partner goes.
    TQRDForeignKeyCursors cursors(*this);
    for (const TQRDConstraintDefForeignKeyAction* half : halves)
        if (cursors.Find(half->ReferencedTableName) == nullptr)
            cursors.Add(OpenForeignKeyCursorForSession(Session, FInMemory, half, true, false));
    // The loop above opened a cursor for each of these tables, so Find has one to return. The
    // partial delete keeps the other table from reaching back into this one.
    for (const TQRDConstraintDefForeignKeyAction* half : halves)
        cursors.Find(half->ReferencedTableName)->DeleteConstraint(half->ReferencedFKName, false, true);
    cursors.CloseAllQuietly();
}

// ---- Renaming -----------------------------------------------------------------------

std::u16string TQRDTableData::StripForeignKeyTempName(const std::u16string& Name) {
    // Only the comparison ignores case; the rest of the name keeps its own. The prefix has 9
    // characters, so qrdfktnp_Orders becomes Orders, a name without the prefix comes back
    // unchanged, and the bare prefix raises 11585 because no name would be left.
    const std::u16string upper = UpperCaseWide(Name);
    if (upper.compare(0, TempNamePrefix.size(), TempNamePrefix) != 0) return Name;
    if (Name.size() <= TempNamePrefix.size()) RaiseQRDError(11585, MsgFKTempName, {Name});
    return Name.substr(TempNamePrefix.size());
}

// The own name and the partner's are stripped together. If only one were, the halves could no
// longer find each other by name once the other table had been stripped as well.
void TQRDTableData::StripForeignKeyTempNames(TQRDConstraintDefForeignKeyAction* ConstraintDef) {
    ConstraintDef->SetName(StripForeignKeyTempName(ConstraintDef->Name()));
    ConstraintDef->ReferencedFKName = StripForeignKeyTempName(ConstraintDef->ReferencedFKName);
}

void TQRDTableData::RenameReferenceTableName(TQRDCursor*, const std::u16string& OldName,
                                             const std::u16string& NewName) {
    TQRDConstraintDefs* defs = FConstraintManager->ConstraintDefs();
    for (int32_t i = 0; i < defs->Count(); ++i) {
        TQRDConstraintDef* def = defs->ConstraintDef(i);
        if (!IsKeyHalf(def)) continue;
        auto* half = static_cast<TQRDConstraintDefForeignKeyAction*>(def);
        if (SameName(half->ReferencedTableName, OldName)) half->ReferencedTableName = NewName;
        // Names are stripped in every key half of this table, not just in those that refer to the
        // renamed table.
        StripForeignKeyTempNames(half);
    }
    // The state advances even when no definition matched. The change stays in memory; this method
    // does not save it.
    IncTableMetaDataState(ltoRenameReferencedTableName);
}

void TQRDTableData::RenameReferencesInRelatedTables(TQRDCursor* Cursor, const std::u16string& OldName,
                                                    const std::u16string& NewName) {
    TQRDConstraintDefs* defs = FConstraintManager->ConstraintDefs();
    // Every other table is opened before the first is changed.
    TQRDForeignKeyCursors cursors(*this);
    for (int32_t i = 0; i < defs->Count(); ++i) {
        const TQRDConstraintDef* def = defs->ConstraintDef(i);
        if (!IsKeyHalf(def)) continue;
        const auto* half = static_cast<const TQRDConstraintDefForeignKeyAction*>(def);
        // A half that names OldName is a self-reference and is handled by the last rename on this
        // table's own definitions. A table already opened for an earlier half is not opened again.
        if (SameName(half->ReferencedTableName, OldName) || cursors.Find(half->ReferencedTableName) != nullptr)
            continue;
        cursors.Add(OpenForeignKeyCursor(Cursor, half, true, false));
    }
    // Each related table is renamed once, however many keys join it to this one, since a single
    // call goes through all of its key halves.
    for (const auto& listed : cursors.Cursors())
        TableDataOf(listed->Get())->RenameReferenceTableName(listed->Get(), OldName, NewName);
    // The own definitions come last. The loops above read their table names to decide which tables
    // to open, and this call gives self-references the new name.
    RenameReferenceTableName(Cursor, OldName, NewName);
    cursors.CloseAllQuietly();
}

}  // namespace qrd
