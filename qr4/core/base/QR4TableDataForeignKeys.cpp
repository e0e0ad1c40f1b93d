// The table data's foreign keys: the private cursors that reach the other table of a
// key, the NULL rules of the match types, the record check of a key, the checks of a
// key's definition against the referenced primary key, and the keys' registration,
// addition, removal and renaming in both tables they join.

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/text/CodePage.h"
#include "platform/text/Errors.h"
#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4Creators.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/core/base/QR4TableDataParts.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

namespace {

// Opens a fresh private cursor: read-only, before its first record, with a current
// record buffer. A cursor whose table opened is closed again when a later step fails.
void OpenPrivateCursor(TQR4Cursor& Cursor, bool Exclusive, bool SkipTableExistsCheck) {
    // These settings have to be in place before OpenTableByFieldDefs. A failure of that call
    // itself needs no closing here, which is why it stands outside the try.
    Cursor.FExclusive = Exclusive;
    Cursor.FReadOnly = true;
    Cursor.FSkipTableExistsCheck = SkipTableExistsCheck;
    Cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    try {
        Cursor.InternalInitFieldDefs();
        Cursor.InternalFirst();
        Cursor.FCurrentRecordBuffer = Cursor.AllocateRecordBuffer();
    } catch (...) {
        try {
            Cursor.CloseTable();
        } catch (...) {
            // The open's own error is the one to report.
        }
        throw;
    }
}

// A foreign key has two halves. The ctFK definition stands in the referencing table, and its
// ctFKAction partner stands in the referenced one; each holds the other table's name and the
// partner's name. For a self-reference both are in the same list.
bool IsKeyType(const TQR4ConstraintDef* Def) {
    return Def->ConstraintType == ctFK || Def->ConstraintType == ctFKAction;
}

}  // namespace

// ---- Private cursors --------------------------------------------------------------------

std::unique_ptr<TQR4Cursor> TQR4TableData::OpenForeignKeyCursor(TQR4Cursor* SourceCursor, const std::string& TableName,
                                                                bool Exclusive, bool SkipTableExistsCheck) {
    // Session, in-memory flag and design mode are taken from the source cursor, so the other table
    // is reached in the same setting. The caller owns the result and has to end it with
    // CloseForeignKeyCursor, normally by wrapping it in a TQR4ForeignKeyCursor.
    std::unique_ptr<TQR4Cursor> cursor =
        TQR4Creators::CreatePrivateLocalCursor(SourceCursor->FSession, TableName, SourceCursor->FInMemory, nullptr);
    cursor->SetTableName(TableName);
    cursor->FSession = SourceCursor->FSession;
    cursor->FInMemory = SourceCursor->FInMemory;
    cursor->FIsDesignMode = SourceCursor->FIsDesignMode;
    OpenPrivateCursor(*cursor, Exclusive, SkipTableExistsCheck);
    return cursor;
}

std::unique_ptr<TQR4Cursor> TQR4TableData::OpenForeignKeyCursorForSession(TQR4BaseSession* Session, bool Exclusive,
                                                                          bool SkipTableExistsCheck,
                                                                          const std::string& TableName,
                                                                          bool InMemory) {
    std::unique_ptr<TQR4Cursor> cursor = TQR4Creators::CreatePrivateLocalCursor(Session, TableName, InMemory, nullptr);
    cursor->SetTableName(TableName);
    cursor->FSession = Session;
    cursor->FInMemory = InMemory;
    // There is no source cursor to take the design mode from, so it is off.
    cursor->FIsDesignMode = false;
    OpenPrivateCursor(*cursor, Exclusive, SkipTableExistsCheck);
    return cursor;
}

void TQR4TableData::CloseForeignKeyCursor(TQR4Cursor* Cursor) {
    // The record buffer from OpenPrivateCursor is given back while the table is still open. The
    // pointer is cleared next, so nothing can reach or free the buffer again even if CloseTable
    // fails.
    if (Cursor->FCurrentRecordBuffer != nullptr) Cursor->FreeRecordBuffer(Cursor->FCurrentRecordBuffer);
    Cursor->FCurrentRecordBuffer = nullptr;
    Cursor->CloseTable();
}

TQR4TableData* TQR4TableData::TableDataOf(TQR4Cursor* Cursor) {
    // The table's own name is answered without a search, which makes a self-reference end up at
    // this very object. For another table the cursor has to be open, so that the database data
    // knows the table.
    if (SameDefName(Cursor->TableName(), FTableName)) return this;
    TQR4TableData* table = FDatabaseData->FindTableDataByName(Cursor->TableName());
    if (table == nullptr) RaiseQR4Error(20058, MsgPointerIsNil);
    return table;
}

TQR4ForeignKeyCursor::~TQR4ForeignKeyCursor() {
    // Null after Close, so the table is not closed a second time. Errors are swallowed because an
    // exception leaving a destructor would end the program.
    if (FCursor == nullptr) return;
    try {
        FOwner.CloseForeignKeyCursor(FCursor.get());
    } catch (...) {
        // Closing after a failure: the failure is the error to report.
    }
}

void TQR4ForeignKeyCursor::Close() {
    // The cursor is moved out before it is closed: if closing throws, the destructor finds null
    // and does not try again. A second Close does nothing.
    std::unique_ptr<TQR4Cursor> cursor = std::move(FCursor);
    if (cursor != nullptr) FOwner.CloseForeignKeyCursor(cursor.get());
}

void TQR4ForeignKeyCursor::CloseDroppingErrors() {
    try {
        Close();
    } catch (...) {
    }
}

// ---- Checks -------------------------------------------------------------------------------

bool TQR4TableData::CheckForeignKeyNulls(TQR4Cursor* Cursor, TQR4ConstraintDefForeignKeyAction* ConstraintDef,
                                         bool& MatchViolated) {
    // The result says whether the lookup in the referenced table can be left out; MatchViolated
    // says that the NULLs themselves break the key. The two are separate answers, and a caller has
    // to honour MatchViolated even when the result is false.
    MatchViolated = false;
    const TQR4ConstraintForeignKeyMatchType matchType = ConstraintDef->MatchType;
    // The switch below handles full matching in its default branch, so unknown values have to be
    // stopped here.
    if (matchType != cfkmtDefault && matchType != cfkmtFull && matchType != cfkmtPartial)
        RaiseQR4Error(11421, MsgFKInvalidMatchType,
                      {ConstraintDef->Name(), FTableName, static_cast<int32_t>(matchType)});
    // With no columns the default type asks for the lookup, while the other two count the key as
    // all NULL and skip it.
    if (ConstraintDef->Columns.empty()) return matchType != cfkmtDefault;
    const TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    bool result = true;
    bool seenNull = false;
    bool seenValue = false;
    for (size_t i = 0; i < ConstraintDef->Columns.size(); ++i) {
        const int32_t objectID = ConstraintDef->Columns[i].ColumnObjectID;
        const int32_t fieldNo = fields.GetDefNumberByObjectId(objectID);
        if (fieldNo < 0)
            RaiseQR4Error(11422, MsgFKInvalidColumn,
                          {ConstraintDef->Name(), FTableName, static_cast<int32_t>(i), objectID});
        TQR4Variant value;
        Cursor->GetFieldValue(value, fieldNo, true, false);
        const bool isNull = value.IsNull();
        switch (matchType) {
            case cfkmtDefault:
                // One NULL is enough for the default type to let the record pass without a lookup:
                // (5, NULL) returns true at the second column.
                if (isNull) return true;
                break;
            case cfkmtPartial:
                // Partial matching skips the lookup only when every column is NULL. (NULL, 5)
                // returns false at the second column, so the lookup takes place.
                if (!isNull) return false;
                break;
            default:
                // Full matching wants all columns NULL or none. For (NULL, 5) the first column
                // sets seenNull, and the second then reports the violation and makes the result
                // false. For (NULL, NULL) the result stays true.
                if ((isNull && seenValue) || (!isNull && seenNull)) MatchViolated = true;
                if (!isNull) result = false;
                break;
        }
        seenNull = seenNull || isNull;
        seenValue = seenValue || !isNull;
    }
    return matchType == cfkmtDefault ? false : result;
}

// True means the record breaks the key. The NULL rules are asked first, so that the referenced
// table is opened only when a lookup is really needed.
bool TQR4TableData::IsForeignKeyConstraintFailed(TQR4Cursor* Cursor, TQR4ConstraintDef* ConstraintDef) {
    auto* key = static_cast<TQR4ConstraintDefForeignKey*>(ConstraintDef);
    bool matchViolated = false;
    const bool noLookup = CheckForeignKeyNulls(Cursor, key, matchViolated);
    if (matchViolated) return true;
    if (noLookup) return false;
    std::unique_ptr<TQR4Cursor> opened;
    try {
        // Opened shared, unlike the exclusive cursors of the definition changes, since the lookup
        // only reads. A failure is raised again as 11423 with the key and table named and the
        // first message kept inside.
        opened = OpenForeignKeyCursor(Cursor, key->ReferencedTableName, false, true);
    } catch (const EQR4Exception& e) {
        RaiseQR4Error(11423, MsgFKCannotOpen, {key->Name(), FTableName, platform::WideToAnsi(e.Message())});
    }
    TQR4ForeignKeyCursor referenced(*this, std::move(opened));
    bool found;
    {
        // The expression is prepared with the referenced cursor, so this block ends its life
        // before that cursor is closed.
        std::unique_ptr<TQR4ScanConditionSource> expression =
            CreateForeignKeyCheckExpression(referenced.Get(), Cursor, key);
        found = TableDataOf(referenced.Get())
                    ->FindRecord(referenced.Get(), expression.get(), nullptr, true, true, nullptr, nullptr, false, true);
    }
    // Closed by hand and not by the destructor, so that an error of closing is reported.
    referenced.Close();
    return !found;
}

std::unique_ptr<TQR4ScanConditionSource> TQR4TableData::CreateForeignKeyCheckExpression(
    TQR4Cursor* ReferencedCursor, TQR4Cursor* Cursor, TQR4ConstraintDefForeignKey* ConstraintDef) {
    TQR4IndexDef* primary = ReferencedCursor->IndexDefs()->FindPrimaryIndex();
    if (primary == nullptr)
        RaiseQR4Error(11424, MsgFKCheckNoPrimary,
                      {ConstraintDef->Name(), FTableName, ReferencedCursor->TableName()});
    // Only too few primary columns are refused here: a key of two columns passes against a primary
    // index of three. CheckForeignKeyDef is stricter and wants equal counts when the key is
    // defined.
    if (primary->ColumnCount() < static_cast<int32_t>(ConstraintDef->Columns.size()))
        RaiseQR4Error(11425, MsgFKCheckPrimaryColumns,
                      {ConstraintDef->Name(), FTableName, primary->Name(), ReferencedCursor->TableName()});
    std::unique_ptr<TQR4ScanConditionSource> expression = TQR4Creators::CreateExpression();
    expression->PrepareForeignKeyCheck(ReferencedCursor, Cursor, ConstraintDef, primary);
    return expression;
}

void TQR4TableData::CheckForeignKeyDef(TQR4ConstraintDefForeignKey* ConstraintDef, TQR4Cursor* ReferencedCursor,
                                       bool SelfReference) {
    const std::string& key = ConstraintDef->Name();
    const std::string& referenced = ConstraintDef->ReferencedTableName;
    // For a self-reference the table's own index manager and field list are used, and
    // ReferencedCursor is not read.
    TQR4IndexDef* primary = SelfReference ? FIndexManager->IndexDefs().FindPrimaryIndex()
                                          : ReferencedCursor->IndexDefs()->FindPrimaryIndex();
    if (primary == nullptr) RaiseQR4Error(11442, MsgFKDefNoPrimary, {key, FTableName, referenced});
    if (primary->ColumnCount() != static_cast<int32_t>(ConstraintDef->Columns.size()))
        RaiseQR4Error(11443, MsgFKDefColumnCount, {key, FTableName, referenced});
    const TQR4FieldDefs& ownFields = FFieldManager->FieldDefs();
    const TQR4FieldDefs& primaryFields = SelfReference ? ownFields : *ReferencedCursor->FieldDefs();
    for (size_t i = 0; i < ConstraintDef->Columns.size(); ++i) {
        const std::string& column = ConstraintDef->Columns[i].ColumnName;
        const TQR4FieldDef* field = ownFields.GetFieldDefByName(column);
        if (field == nullptr) RaiseQR4Error(11444, MsgFKDefNoField, {key, FTableName, column});
        // Columns are paired by position: the first column of the key goes with the first of the
        // primary index, whatever their names are.
        const std::string& primaryName = primary->GetColumn(static_cast<int32_t>(i)).FieldName;
        const TQR4FieldDef* primaryField = primaryFields.GetFieldDefByName(primaryName);
        if (primaryField == nullptr)
            RaiseQR4Error(11445, MsgFKDefNoPrimaryField, {key, FTableName, primaryName, referenced});
        // Another range test over the enumeration, which depends on its order. Both fields must
        // fall between aftChar and aftTimeStamp, and their base types must be compatible as well.
        auto plain = [](TQR4AdvancedFieldType Type) { return Type >= aftChar && Type <= aftTimeStamp; };
        if (GetCompatibleBaseFieldType(field->BaseFieldType, primaryField->BaseFieldType) == bftUnknown ||
            !plain(field->AdvancedFieldType) || !plain(primaryField->AdvancedFieldType))
            RaiseQR4Error(11446, MsgFKDefTypes, {key, FTableName, column, primaryName, referenced});
    }
}

void TQR4TableData::CheckExistingRecordsForForeignKey(TQR4Cursor* Cursor, TQR4Cursor* ReferencedCursor,
                                                      TQR4ConstraintDefForeignKey* ConstraintDef) {
    // The scan reads into a buffer of its own, because the caller's current buffer may hold a
    // record it still needs. Buffer and position are put back whether the scan ends or throws.
    uint8_t* saved = Cursor->FCurrentRecordBuffer;
    uint8_t* fresh = Cursor->AllocateRecordBuffer();
    uint8_t* position = Cursor->SavePosition();
    auto restore = [&] {
        Cursor->FreeRecordBuffer(fresh);
        Cursor->FCurrentRecordBuffer = saved;
        Cursor->RestorePosition(position);
        Cursor->FreePosition(position);
    };
    try {
        Cursor->FCurrentRecordBuffer = fresh;
        // Sets the cursor before its first record, so the first grmNext delivers that record and
        // the whole table is covered.
        Cursor->FirstPosition = true;
        Cursor->LastPosition = false;
        TQR4TableData* referencedTable = TableDataOf(ReferencedCursor);
        while (true) {
            const TQR4GetRecordResult result = Cursor->GetRecordBuffer(grmNext);
            if (result == grrEOF) break;
            // Any other failure would let the key in unchecked.
            if (result != grrOK)
                RaiseQR4Error(11480, MsgCannotLoadRecord,
                              {Cursor->CurrentRecordID.PageNo, int32_t{Cursor->CurrentRecordID.PageItemNo},
                               FTableName});
            // The same decision as in IsForeignKeyConstraintFailed, but with the referenced cursor
            // kept open over all records. The expression is made anew for each record, and the
            // first record that fails ends the scan with 11586.
            bool matchViolated = false;
            bool violated;
            if (CheckForeignKeyNulls(Cursor, ConstraintDef, matchViolated)) {
                violated = matchViolated;
            } else if (matchViolated) {
                violated = true;
            } else {
                std::unique_ptr<TQR4ScanConditionSource> expression =
                    CreateForeignKeyCheckExpression(ReferencedCursor, Cursor, ConstraintDef);
                violated = !referencedTable->FindRecord(ReferencedCursor, expression.get(), nullptr, true, true,
                                                        nullptr, nullptr, false, true);
            }
            if (violated) RaiseQR4Error(11586, MsgFKViolated, {ConstraintDef->Name(), FTableName});
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// ---- Definitions --------------------------------------------------------------------------

TQR4ConstraintDefForeignKeyAction* TQR4TableData::AddForeignKeyAction(TQR4TableData* ReferencedTableData,
                                                                     TQR4ConstraintDefForeignKey* ConstraintDef,
                                                                     const std::string& ReferencingTableName,
                                                                     int32_t ReferencedTableObjectID) {
    // The definition returned belongs to the referenced table's constraint manager; callers take
    // its name and object id from it to link their own half.
    return ReferencedTableData->FConstraintManager->AddForeignKeyAction(*ConstraintDef, ReferencingTableName,
                                                                         ReferencedTableObjectID);
}

namespace {

// Deletes a definition of the list by name; nothing when it is not there.
void DeleteDefByName(TQR4ConstraintDefs& Defs, const std::string& Name) {
    // The position is looked up at the moment of deletion, so callers may hold on to names while
    // other entries come and go.
    const int32_t at = Defs.GetDefNumberByName(Name);
    if (at >= 0) Defs.Delete(at);
}

// The private cursors of an operation over several tables, one per table name.
class TForeignKeyCursors {
public:
    explicit TForeignKeyCursors(TQR4TableData& Owner) : FOwner(Owner) {}
    // Runs on failures too, so no table of the operation stays open. Cursors that were closed
    // earlier are skipped, because closing them again does nothing.
    ~TForeignKeyCursors() {
        for (auto& cursor : Cursors) cursor->CloseDroppingErrors();
    }
    TForeignKeyCursors(const TForeignKeyCursors&) = delete;
    TForeignKeyCursors& operator=(const TForeignKeyCursors&) = delete;
    // Null tells the caller that the table has not been opened yet.
    TQR4Cursor* Find(const std::string& TableName) const {
        for (const auto& cursor : Cursors)
            if (SameDefName(cursor->Get()->TableName(), TableName)) return cursor->Get();
        return nullptr;
    }
    // Does not look for an earlier cursor on the same table; callers ask Find first. The pointer
    // returned stays owned by this object.
    TQR4Cursor* Add(std::unique_ptr<TQR4Cursor> Cursor) {
        Cursors.push_back(std::make_unique<TQR4ForeignKeyCursor>(FOwner, std::move(Cursor)));
        return Cursors.back()->Get();
    }
    std::vector<std::unique_ptr<TQR4ForeignKeyCursor>> Cursors;

private:
    TQR4TableData& FOwner;
};

}  // namespace

void TQR4TableData::RegisterForeignKeys(TQR4Cursor* Cursor) {
    if (FConstraintManager == nullptr) return;
    TQR4ConstraintDefs& defs = FConstraintManager->ConstraintDefs();
    // The keys are gathered first because a self-referencing key adds its ctFKAction to this same
    // list during the loop below.
    std::vector<TQR4ConstraintDefForeignKey*> keys;
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (defs.GetItem(i)->ConstraintType == ctFK) keys.push_back(static_cast<TQR4ConstraintDefForeignKey*>(defs.GetItem(i)));
    if (keys.empty()) return;
    // Every table is opened and every key checked before the first change.
    TForeignKeyCursors cursors(*this);
    // Gives the caller's cursor for a self-reference and otherwise the private one. Before the
    // tables are opened, null means that one is still needed, so two keys to the same table share
    // a single cursor.
    auto referencedOf = [&](TQR4ConstraintDefForeignKey* Key) -> TQR4Cursor* {
        if (SameDefName(Key->ReferencedTableName, FTableName)) return Cursor;
        return cursors.Find(Key->ReferencedTableName);
    };
    for (TQR4ConstraintDefForeignKey* key : keys)
        if (referencedOf(key) == nullptr) cursors.Add(OpenForeignKeyCursor(Cursor, key->ReferencedTableName, true, false));
    for (TQR4ConstraintDefForeignKey* key : keys)
        CheckForeignKeyDef(key, referencedOf(key), referencedOf(key) == Cursor);
    // Remembers each half as soon as it is added, so that the handler can take back exactly those
    // and no others.
    std::vector<std::pair<TQR4Cursor*, std::string>> added;
    try {
        for (TQR4ConstraintDefForeignKey* key : keys) {
            TQR4Cursor* referenced = referencedOf(key);
            TQR4ConstraintDefForeignKeyAction* action = AddForeignKeyAction(TableDataOf(referenced), key, FTableName, -1);
            added.emplace_back(referenced, action->Name());
            // The key learns its partner's name and id here; DeleteConstraint later finds the
            // other half by that name.
            key->ReferencedFKName = action->Name();
            key->ReferencedFKObjectID = action->ObjectID;
        }
        // Saved once per table, after all keys have been added. A self-reference has no entry
        // among these cursors, so this table's own metadata is not saved here.
        for (const auto& cursor : cursors.Cursors) {
            TQR4Cursor* referenced = cursor->Get();
            TableDataOf(referenced)->SaveMetaData(CursorSessionID(referenced));
        }
    } catch (...) {
        // The halves this call added go again; errors of that are dropped.
        for (const auto& [referenced, name] : added) {
            // Each removal has its own try, so that one failure does not keep the remaining halves
            // in place. The last argument true stops DeleteConstraint from going after the partner
            // in turn.
            try {
                if (referenced == Cursor)
                    DeleteDefByName(defs, name);
                else
                    referenced->DeleteConstraint(name, false, true);
            } catch (...) {
            }
        }
        throw;
    }
    for (auto& cursor : cursors.Cursors) cursor->CloseDroppingErrors();
}

void TQR4TableData::AddForeignKey(TQR4Cursor* Cursor, TQR4ConstraintDefForeignKey* ConstraintDef) {
    TQR4ConstraintDefs& defs = FConstraintManager->ConstraintDefs();
    const std::string& name = ConstraintDef->Name();
    // The name has to be free among all constraints of the table, not just among its keys.
    if (defs.GetDefNumberByName(name) >= 0) RaiseQR4Error(11588, MsgFKNameTaken, {name, FTableName});
    const TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    for (TQR4ConstraintColumn& column : ConstraintDef->Columns) {
        const TQR4FieldDef* field = fields.GetFieldDefByName(column.ColumnName);
        if (field == nullptr) RaiseQR4Error(11587, MsgFKNoColumn, {name, column.ColumnName, FTableName});
        // The caller's definition names its columns; the id is filled in here because
        // CheckForeignKeyNulls finds the fields by id during the record scan.
        column.ColumnObjectID = field->ObjectID;
    }
    const bool selfReference = SameDefName(ConstraintDef->ReferencedTableName, FTableName);
    std::unique_ptr<TQR4ForeignKeyCursor> opened;
    // For a self-reference no second cursor is opened; the caller's own cursor serves as the
    // referenced one.
    if (!selfReference)
        opened = std::make_unique<TQR4ForeignKeyCursor>(
            *this, OpenForeignKeyCursor(Cursor, ConstraintDef->ReferencedTableName, true, false));
    TQR4Cursor* referenced = selfReference ? Cursor : opened->Get();
    // Definition and existing records are both checked before either table is changed, so a
    // refusal leaves nothing to undo.
    CheckForeignKeyDef(ConstraintDef, referenced, selfReference);
    CheckExistingRecordsForForeignKey(Cursor, referenced, ConstraintDef);
    TQR4TableData* referencedTable = TableDataOf(referenced);
    TQR4ConstraintDefForeignKeyAction* action = AddForeignKeyAction(referencedTable, ConstraintDef, FTableName, -1);
    // A copy, so that the rollback does not depend on the action's definition still being there.
    const std::string actionName = action->Name();
    // The link to the partner has to be set before Assign below, so that the table's own
    // definition is filled with it.
    ConstraintDef->ReferencedFKName = actionName;
    ConstraintDef->ReferencedFKObjectID = action->ObjectID;
    try {
        // The referenced table is written first, and this table's half is added afterwards. If
        // either step fails, the handler removes the action again and the first error is passed
        // on.
        if (!selfReference) referencedTable->SaveMetaData(CursorSessionID(referenced));
        TQR4ConstraintDefForeignKey* copy = defs.AddFK();
        copy->Assign(*ConstraintDef);
    } catch (...) {
        try {
            if (selfReference)
                DeleteDefByName(defs, actionName);
            else
                referenced->DeleteConstraint(actionName, false, true);
        } catch (...) {
        }
        throw;
    }
    // Reports an error of closing, where the destructor would have dropped it.
    if (opened != nullptr) opened->Close();
}

// Without FKPartialDelete both halves of a key go. The call into the other table passes true, so
// it deletes just its own half and does not come back here. A primary key takes another way: the
// keys that refer to it go first, then its index.
void TQR4TableData::DeleteConstraint(TQR4Cursor* Cursor, const std::string& Name, bool Cascade,
                                     bool FKPartialDelete) {
    TQR4ConstraintDefs& defs = FConstraintManager->ConstraintDefs();
    const int32_t at = defs.GetDefNumberByName(Name);
    if (at < 0) RaiseQR4Error(11482, MsgConstraintMissing, {Name, FTableName});
    TQR4ConstraintDef* def = defs.GetItem(at);
    if (def->ConstraintType != ctPK) {
        if (IsKeyType(def) && !FKPartialDelete) {
            auto* key = static_cast<TQR4ConstraintDefForeignKeyAction*>(def);
            // Copied, because the definition it comes from is deleted further down.
            const std::string partner = key->ReferencedFKName;
            if (SameDefName(key->ReferencedTableName, FTableName)) {
                // The partner lives in this table, which the caller holds exclusively.
                DeleteDefByName(defs, partner);
            } else {
                // The partner goes first. If the other table cannot be opened exclusively or
                // refuses, this table's half is still in place.
                TQR4ForeignKeyCursor other(*this, OpenForeignKeyCursor(Cursor, key->ReferencedTableName, true, false));
                other.Get()->DeleteConstraint(partner, false, true);
                other.Close();
            }
        }
        // Looked up by name again, since removing the partner from this same list may have shifted
        // the entries: a key at 3 moves to 2 when its partner at 1 is deleted.
        DeleteDefByName(defs, Name);
        return;
    }
    // Name and index id are read before any key is removed from the list.
    const std::string primaryName = def->Name();
    const int32_t indexID = static_cast<TQR4ConstraintDefPrimary*>(def)->IndexObjectID;
    // A primary key that other keys refer to is given up only with Cascade.
    if (!Cascade && defs.ForeignKeysActionsExists)
        RaiseQR4Error(11483, MsgPrimaryReferenced, {primaryName, FTableName});
    // The names first: a self-reference takes its foreign key out of this same list.
    std::vector<std::string> actions;
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (defs.GetItem(i)->ConstraintType == ctFKAction) actions.push_back(defs.GetItem(i)->Name());
    // The list shrinks while the names are worked through, so each name is tested before it is
    // used. Passing false for the last argument removes the referencing half as well.
    for (const std::string& action : actions)
        if (defs.GetDefNumberByName(action) >= 0) DeleteConstraint(Cursor, action, true, false);
    // The primary key's definition is not deleted directly: for an index that is not temporary,
    // DeleteIndex removes the constraint that belongs to the index id.
    DeleteIndex(indexID, Cursor);
}

// Every other table joined by a key is opened exclusively before the first name is changed, so a
// table that cannot be opened stops the rename with nothing altered.
void TQR4TableData::RenameTableInRelatedForeignKeys(TQR4Cursor* Cursor, const std::string& OldName,
                                                    const std::string& NewName) {
    TQR4ConstraintDefs& defs = FConstraintManager->ConstraintDefs();
    TForeignKeyCursors cursors(*this);
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TQR4ConstraintDef* def = defs.GetItem(i);
        if (!IsKeyType(def)) continue;
        const std::string& other = static_cast<const TQR4ConstraintDefForeignKeyAction*>(def)->ReferencedTableName;
        // Self-references need no cursor, and a table joined by several keys is opened once.
        if (SameDefName(other, OldName) || cursors.Find(other) != nullptr) continue;
        cursors.Add(OpenForeignKeyCursor(Cursor, other, true, false));
    }
    for (const auto& cursor : cursors.Cursors)
        TableDataOf(cursor->Get())->RenameReferenceTableName(cursor->Get(), OldName, NewName);
    // This table's own list comes last. The new name lands only in its self-references, but the
    // temporary prefix is stripped from the names of all its keys.
    RenameReferenceTableName(Cursor, OldName, NewName);
}

}  // namespace qr4
