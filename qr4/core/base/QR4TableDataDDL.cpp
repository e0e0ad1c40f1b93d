// The table data's definitions and DDL common to every storage: the checks of a new
// table's definitions, the replacement of its managers, the autoincrement sequences
// and their stream form, and the base bodies of the DDL slots.

#include <set>

#include "platform/text/CaseMap.h"
#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/core/base/QR4TableDataParts.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Like.h"
#include "qr4/foundation/QR4StreamRoutines.h"
#include "qr4/storage/pages/QR4Page.h"

namespace qr4 {

namespace {

// The smallest stream form of a sequence definition: the name's length byte, the
// object id, the type byte, four Int64 values and the cycled flag.
constexpr int64_t MinSequenceStreamSize = 1 + 4 + 1 + 4 * 8 + 1;

// Compared in upper case by StripFKTemporaryPrefix, so this constant has to stay in upper case
// itself.
constexpr std::string_view FKTemporaryPrefix = "QR4FKTNP_";

// A range test: it depends on the autoincrement types standing together in the enumeration, from
// aftAutoInc to aftAutoIncCardinal.
bool IsAutoincType(TQR4AdvancedFieldType Type) { return Type >= aftAutoInc && Type <= aftAutoIncCardinal; }

// The name without the temporary prefix; 11585 for a name that is the prefix or less.
std::string StripFKTemporaryPrefix(const std::string& Name) {
    // A name shorter than the nine characters of the prefix cannot carry it and is returned as it
    // is.
    if (Name.size() < FKTemporaryPrefix.size()) return Name;
    if (platform::UpperCaseAnsi(std::string_view(Name).substr(0, FKTemporaryPrefix.size())) != FKTemporaryPrefix)
        return Name;
    // The prefix alone would leave an empty name. With "qr4fktnp_Orders" the prefix matches in
    // spite of its case, and "Orders" is returned with its own case kept.
    if (Name.size() <= FKTemporaryPrefix.size()) RaiseQR4Error(11585, MsgFKTemporaryName, {Name});
    return Name.substr(FKTemporaryPrefix.size());
}

}  // namespace

// ---- Definition checks --------------------------------------------------------------

void TQR4TableData::CheckFieldDefs(TQR4FieldDefs* FieldDefs) {
    // The checks raise at the first fault they meet, and they change nothing in the definitions. A
    // table needs at least one field.
    const int32_t count = FieldDefs->Count();
    if (count == 0) RaiseQR4Error(11429, MsgNoFieldsDefined, {FTableName});
    for (int32_t i = 0; i < count; ++i) {
        const std::string& name = FieldDefs->GetItem(i)->Name();
        if (name.empty()) RaiseQR4Error(11432, MsgUnnamedFields, {FTableName});
        // Each name is compared with all the others through SameDefName, the same comparison the
        // lookups by name in this code use. The error shows the name in upper case.
        for (int32_t j = 0; j < count; ++j)
            if (j != i && SameDefName(name, FieldDefs->GetItem(j)->Name()))
                RaiseQR4Error(11430, MsgDuplicateField, {FTableName, platform::UpperCaseAnsi(name)});
    }
    // Measured on the record as it lies in memory, not on its disk form. A size of exactly
    // QR4MaxRecordSize still passes.
    const int64_t recordSize = FieldDefs->MemoryRecordSize();
    if (recordSize > QR4MaxRecordSize)
        RaiseQR4ErrorText(11435, "Error - record size %d of table '%s' is above the limit of %d bytes",
                          {recordSize, FTableName, QR4MaxRecordSize});
}

// Every index needs a name of its own and at least one column, while a table may have no index at
// all. Primary indexes are only counted in the loop, so a naming fault in any index is reported
// before a second primary one.
void TQR4TableData::CheckIndexDefs(TQR4IndexDefs* IndexDefs) {
    const int32_t count = IndexDefs->Count();
    int32_t primaries = 0;
    for (int32_t j = 0; j < count; ++j) {
        const TQR4IndexDef* index = IndexDefs->GetIndexDef(j);
        if (index->Name().empty()) RaiseQR4Error(11433, MsgUnnamedIndexes, {FTableName});
        if (index->ColumnCount() == 0) RaiseQR4Error(11434, MsgNoIndexFields, {FTableName, index->Name()});
        for (int32_t k = 0; k < count; ++k)
            if (k != j && SameDefName(index->Name(), IndexDefs->GetIndexDef(k)->Name()))
                RaiseQR4Error(11428, MsgDuplicateIndex, {FTableName, platform::UpperCaseAnsi(index->Name())});
        if (index->Primary) ++primaries;
    }
    if (primaries > 1) RaiseQR4Error(11427, MsgMultiplePrimary, {FTableName});
}

void TQR4TableData::CheckConstraintDefs(TQR4ConstraintDefs* ConstraintDefs) {
    const int32_t count = ConstraintDefs->Count();
    for (int32_t i = 0; i < count; ++i) {
        const std::string& name = ConstraintDefs->GetItem(i)->Name();
        // Unlike fields and indexes, a constraint may come without a name, and several unnamed
        // ones are not duplicates of each other. CreateConstraintManager calls
        // FillConstraintAutoNames later.
        if (name.empty()) continue;
        for (int32_t j = 0; j < count; ++j)
            if (j != i && SameDefName(name, ConstraintDefs->GetItem(j)->Name()))
                RaiseQR4Error(11431, MsgDuplicateConstraint, {FTableName, platform::UpperCaseAnsi(name)});
    }
}

// ---- Managers -----------------------------------------------------------------------

void TQR4TableData::AssignNewObjectIds(TQR4MetaObjectDefs* Defs) {
    // The ids are written into the caller's own definitions, so the caller sees the new ids after
    // the managers have been created.
    for (int32_t i = 0; i < Defs->Count(); ++i) Defs->GetItem(i)->ObjectID = FDatabaseData->GetNewObjectId();
}

void TQR4TableData::CreateSequenceManager() {
    // The old manager is destroyed before the new one is built, so the two never exist side by
    // side; if the construction throws, the pointer stays null.
    FSequenceManager.reset();
    FSequenceManager = std::make_unique<TQR4BaseSequenceManager>(FDatabaseData);
}

// The new field manager receives a plain pointer to the current sequence manager, so
// CreateSequenceManager has to run first. Ownership of the sequence manager stays with the table
// data.
void TQR4TableData::CreateFieldManager(TQR4FieldDefs* FieldDefs) {
    FFieldManager.reset();
    FFieldManager = std::make_unique<TQR4BaseFieldManager>(this, FSequenceManager.get());
    // Ids are given before Assign, so that the manager's list is filled from definitions that
    // already have them.
    AssignNewObjectIds(FieldDefs);
    TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    fields.Assign(*FieldDefs);
    // The BLOB code above reaches values and markers through MemoryOffset, so the offsets have to
    // be worked out before any record buffer is used with these fields.
    fields.RecalcFieldOffsets();
    // This flag is worked out afresh for each set of fields. The methods that clear or mark BLOB
    // values return at once when it is false, so it must be true as soon as one field is a BLOB.
    FBLOBFieldsPresent = false;
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQR4FieldDef* field = fields.GetItem(i);
        if (!IsBLOBFieldType(field->BaseFieldType)) continue;
        FBLOBFieldsPresent = true;
        if (field->BLOBBlockSize == 0) RaiseQR4Error(10421, MsgBLOBBlockSize, {field->Name()});
    }
}

// Creates one sequence for each autoincrement field and links the two by object id. Both managers
// must exist, and the fields must already be in the field manager, because the link is written to
// its definitions and not to the caller's.
void TQR4TableData::CreateAutoincSequences() {
    TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < fields.Count(); ++i) {
        TQR4FieldDef* field = fields.GetItem(i);
        if (!IsAutoincType(field->AdvancedFieldType)) continue;
        const std::string name = FSequenceManager->GenerateSequenceName(true, field->Name(), FTableName);
        TQR4SequenceDef* sequence = FSequenceManager->SequenceDefs().AddCreated();
        sequence->SetName(name);
        sequence->ObjectID = FDatabaseData->GetNewObjectId();
        sequence->DataType = field->BaseFieldType;
        sequence->MinValue = field->AutoincMinValue;
        sequence->MaxValue = field->AutoincMaxValue;
        // The sequence starts with the field's initial value as its last value.
        sequence->LastValue = field->AutoincInitialValue;
        sequence->Increment = field->AutoincIncrement;
        sequence->Cycled = field->AutoincCycled;
        // SaveSequencesToStream finds the sequence through this id, so a field without it could
        // not be saved.
        field->SequenceDefObjectId = sequence->ObjectID;
    }
}

void TQR4TableData::SaveSequencesToStream(platform::TStream& Stream) {
    TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    int32_t count = 0;
    for (int32_t i = 0; i < fields.Count(); ++i)
        if (IsAutoincType(fields.GetItem(i)->AdvancedFieldType)) ++count;
    // The count is spelled out byte by byte, lowest first, so the stream does not depend on the
    // machine's byte order: 258 is written as 02 01 00 00.
    uint8_t countBytes[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                             static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    WriteBufferToStream(countBytes, 4, Stream, 10205);
    std::set<int32_t> written;
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQR4FieldDef* field = fields.GetItem(i);
        if (!IsAutoincType(field->AdvancedFieldType)) continue;
        if (!written.insert(field->SequenceDefObjectId).second) continue;
        FSequenceManager->GetSequenceDef(field->SequenceDefObjectId)->SaveToStream(Stream);
    }
}

void TQR4TableData::LoadSequencesFromStream(platform::TStream& Stream) {
    uint8_t countBytes[4];
    // Remembered for the error text only; start + 4 is where the sequence definitions begin.
    const int64_t start = Stream.Position();
    ReadBufferFromStream(countBytes, 4, Stream, 10218);
    int32_t count = static_cast<int32_t>(static_cast<uint32_t>(countBytes[0]) | (uint32_t{countBytes[1]} << 8) |
                                         (uint32_t{countBytes[2]} << 16) | (uint32_t{countBytes[3]} << 24));
    // A top byte of 80 hex or more makes the count negative, which is read as no sequences at all.
    if (count < 0) count = 0;
    const int64_t left = Stream.Size() - Stream.Position();
    // Taken in 64 bits, so even the largest count cannot overflow. Each definition needs at least
    // 39 bytes: a count of 3 asks for 117, and a stream with 100 left is refused.
    const int64_t needed = static_cast<int64_t>(count) * MinSequenceStreamSize;
    if (needed > left) RaiseQR4Error(10218, MsgStreamRead, {start + 4, Stream.Size(), needed, left});
    TQR4SequenceDefs& sequences = FSequenceManager->SequenceDefs();
    // The present sequences are cleared only after the size check, so a stream that is plainly too
    // short leaves them as they were. The check covers the smallest form only; a definition with a
    // longer name can still fail while it is loaded.
    sequences.Clear();
    for (int32_t i = 0; i < count; ++i) sequences.AddCreated()->LoadFromStream(Stream);
}

// ---- DDL ----------------------------------------------------------------------------

void TQR4TableData::RenameTable(TQR4Cursor* Cursor, const std::string& NewTableName) {
    // The table must have no cursor in its list, since the name changes under whoever holds it.
    if (!FCursorList.empty()) RaiseQR4Error(10150, MsgRenameTableOpen, {FTableName});
    if (FConstraintManager != nullptr) {
        const TQR4ConstraintDefs& defs = FConstraintManager->ConstraintDefs();
        // The related keys are changed while FTableName still holds the old name: TableDataOf and
        // the self-reference tests compare against it. Only then does SetTableName put the new
        // name in place.
        if (defs.ForeignKeysExists || defs.ForeignKeysActionsExists)
            RenameTableInRelatedForeignKeys(Cursor, FTableName, NewTableName);
    }
    SetTableName(NewTableName);
}

void TQR4TableData::RenameReferenceTableName(TQR4Cursor* Cursor, const std::string& OldName,
                                             const std::string& NewName) {
    (void)Cursor;
    // A table without a constraint manager has no keys to change.
    if (FConstraintManager == nullptr) return;
    TQR4ConstraintDefs& defs = FConstraintManager->ConstraintDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
        TQR4ConstraintDef* def = defs.GetItem(i);
        if (def->ConstraintType != ctFK && def->ConstraintType != ctFKAction) continue;
        auto* key = static_cast<TQR4ConstraintDefForeignKeyAction*>(def);
        // Only keys that point at the renamed table get the new name, while the temporary prefix
        // is taken off the names of every key in the list, whichever table it refers to.
        if (SameDefName(key->ReferencedTableName, OldName)) key->ReferencedTableName = ToShortString(NewName);
        key->SetName(StripFKTemporaryPrefix(key->Name()));
        key->ReferencedFKName = StripFKTemporaryPrefix(key->ReferencedFKName);
    }
}

// The base body only refuses a table that is open; it reads nothing from the stream.
void TQR4TableData::LoadTableFromStream(TQR4Cursor*, platform::TStream&) {
    if (!FCursorList.empty()) RaiseQR4Error(10152, MsgLoadTableOpen, {FTableName});
}

// As with loading, only the check is made here. SkipCheckIsTableOpened lets a caller save a table
// that has cursors.
void TQR4TableData::SaveTableToStream(platform::TStream&, TQR4CompressionAlgorithm, uint8_t, int32_t,
                                      bool SkipCheckIsTableOpened) {
    if (!SkipCheckIsTableOpened && !FCursorList.empty()) RaiseQR4Error(10153, MsgSaveTableOpen, {FTableName});
}

std::string TQR4TableData::FindOrCreateIndex(TQR4Cursor*, std::vector<std::string>*, std::vector<std::string>*,
                                             std::vector<std::string>*) {
    RaiseQR4Error(11392, MsgNotSupported);
}

}  // namespace qr4

namespace qr4 {

// ---- Managers that this layer's higher-row classes complete ----------------------

void TQR4TableData::CreateIndexManager(TQR4MetaObjectDefs* IndexDefs) {
    // The parameter is cast to TQR4IndexDefs below, so the list passed has to be of that class
    // although its declared type is wider.
    AssignNewObjectIds(IndexDefs);
    FIndexManager.reset();
    FIndexManager = QR4Own(new TQR4BaseIndexManager(this));
    FIndexManager->CreateIndexDefs(static_cast<const TQR4IndexDefs&>(*IndexDefs));
}

void TQR4TableData::CreateConstraintManager(TQR4ConstraintDefs* ConstraintDefs) {
    // The old manager goes first, so a failure further down leaves the table without a constraint
    // manager.
    FConstraintManager.reset();
    AssignNewObjectIds(ConstraintDefs);
    const std::string tableName = ToShortString(FTableName);
    for (int32_t i = 0; i < ConstraintDefs->Count(); ++i) {
        TQR4ConstraintDef* def = ConstraintDefs->GetItem(i);
        // These kinds record the name of the table they stand in. The two key kinds are left
        // alone: what they carry is the name of the other table, in ReferencedTableName.
        switch (def->ConstraintType) {
            case ctPK:
            case ctUnique:
                static_cast<TQR4ConstraintDefUnique*>(def)->TableName = tableName;
                break;
            case ctNotNull:
                static_cast<TQR4ConstraintDefNotNull*>(def)->TableName = tableName;
                break;
            case ctCheck:
                static_cast<TQR4ConstraintDefCheck*>(def)->TableName = tableName;
                break;
            case ctFK:
            case ctFKAction:
                break;
            default:
                RaiseQR4Error(30040, MsgNotImplemented);
        }
    }
    FConstraintManager = QR4Own(new TQR4BaseConstraintManager(this));
    // Linking and automatic naming work on the manager's own list, so they have to follow this
    // assignment.
    FConstraintManager->ConstraintDefs().Assign(*ConstraintDefs);
    FConstraintManager->LinkObjectIds();
    FConstraintManager->FillConstraintAutoNames();
}

// ---- DDL over indexes and fields --------------------------------------------------

void TQR4TableData::EmptyTable(TQR4Cursor* Cursor, bool SkipFKCheck) {
    (void)SkipFKCheck;
    if (!FCursorList.empty()) RaiseQR4Error(10072, MsgDeleteTableOpen, {FTableName});
    // The base body empties only the indexes; SkipFKCheck has no effect on it.
    EmptyAllIndexes(CursorSessionID(Cursor));
}

void TQR4TableData::RenameField(TQR4Cursor* Cursor, const std::string& FieldName, const std::string& NewFieldName) {
    (void)Cursor;
    TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    TQR4FieldDef* field = fields.GetFieldDefByName(FieldName);
    if (field == nullptr) RaiseQR4Error(30343, MsgFieldNotFound, {FieldName});
    // The new name is looked up among all fields, the renamed one included, so renaming a field to
    // the name it already has also raises 30344.
    if (fields.GetFieldDefByName(NewFieldName) != nullptr)
        RaiseQR4Error(30344, MsgFieldExists, {FieldName, NewFieldName});
    if (FIndexManager != nullptr) {
        const TQR4IndexDefs& indexes = FIndexManager->IndexDefs();
        for (int32_t i = 0; i < indexes.Count(); ++i) {
            const TQR4IndexDef* index = indexes.GetIndexDef(i);
            // Index columns refer to their field by name, so a rename would cut the link; the
            // rename is refused instead.
            for (int32_t c = 0; c < index->ColumnCount(); ++c)
                if (SameDefName(index->GetColumn(c).FieldName, field->Name()))
                    RaiseQR4Error(11489, MsgFieldInIndex, {field->Name(), FTableName, index->Name()});
        }
    }
    if (FConstraintManager != nullptr && FConstraintManager->ConstraintDefs().ForeignKeysExists) {
        const TQR4ConstraintDefs& defs = FConstraintManager->ConstraintDefs();
        for (int32_t i = 0; i < defs.Count(); ++i) {
            const TQR4ConstraintDef* def = defs.GetItem(i);
            if (def->ConstraintType != ctFK && def->ConstraintType != ctFKAction) continue;
            // Columns of a key are matched by object id, not by name. The name is changed only
            // after all these checks have passed.
            for (const TQR4ConstraintColumn& column : static_cast<const TQR4ConstraintDefForeignKeyAction*>(def)->Columns)
                if (column.ColumnObjectID == field->ObjectID)
                    RaiseQR4Error(11488, MsgFieldInForeignKey, {field->Name(), FTableName, def->Name()});
        }
    }
    field->SetName(NewFieldName);
}

// Each cursor keeps an index list of its own. After an index is added or dropped the lists are
// filled again from the manager, and UpdateIndexDefinitions then lets the cursor follow its new
// list.
void TQR4TableData::RefreshCursorIndexDefs() {
    for (TQR4Cursor* cursor : FCursorList) {
        cursor->GetIndexDefs()->Assign(FIndexManager->IndexDefs());
        cursor->UpdateIndexDefinitions();
    }
}

void TQR4TableData::AddIndex(TQR4IndexDef* IndexDef, TQR4Cursor* Cursor) {
    // Building the index may move the cursor. The saved position is restored and freed on both
    // ways out, and exactly once on each.
    uint8_t* position = Cursor->SavePosition();
    try {
        FIndexManager->CreateIndex(Cursor, *IndexDef);
        // An index that is temporary itself, or made through a temporary cursor, gets no
        // constraint.
        if (!IndexDef->Temporary && !Cursor->FTemporary && FConstraintManager != nullptr)
            FConstraintManager->AddConstraintFromIndex(*IndexDef);
        RefreshCursorIndexDefs();
    } catch (...) {
        Cursor->RestorePosition(position);
        Cursor->FreePosition(position);
        throw;
    }
    Cursor->RestorePosition(position);
    Cursor->FreePosition(position);
}

void TQR4TableData::DeleteIndex(int32_t IndexID, TQR4Cursor* Cursor) {
    // The constraint goes before the index, while the index definition can still be looked up to
    // see whether it is temporary. Without a cursor the constraints are not touched at all.
    if (Cursor != nullptr) {
        const auto* def = static_cast<const TQR4IndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
        const bool temporary = (def != nullptr && def->Temporary) || Cursor->FTemporary;
        if (!temporary && FConstraintManager != nullptr) FConstraintManager->DeleteConstraintForIndexID(IndexID);
    }
    const int32_t sessionID = CursorSessionID(Cursor);
    FIndexManager->DropIndex(sessionID, IndexID);
    GetPageManager()->ApplyChanges(sessionID);
    // Comes after DropIndex, so the open cursors take over a list that no longer has the index.
    RefreshCursorIndexDefs();
}

void TQR4TableData::EmptyIndex(int32_t IndexID, int32_t SessionID) { FIndexManager->EmptyIndex(SessionID, IndexID); }

// Deletes whatever stands first until the list is empty, because each DeleteIndex shortens the
// list and shifts the rest. An index id that stayed in the list would keep the loop running.
void TQR4TableData::DeleteAllIndexes(TQR4Cursor* Cursor) {
    if (FIndexManager == nullptr) return;
    while (FIndexManager->IndexDefs().Count() > 0) DeleteIndex(FIndexManager->IndexDefs().GetItem(0)->ObjectID, Cursor);
}

void TQR4TableData::EmptyAllIndexes(int32_t SessionID) {
    if (FIndexManager != nullptr) FIndexManager->EmptyAllIndexes(SessionID);
}

std::string TQR4TableData::FindIndex(TQR4Cursor*, std::vector<std::string>* FieldNamesList,
                                     std::vector<std::string>* AscDescList,
                                     std::vector<std::string>* CaseSensitivityList) {
    const int32_t id = FIndexManager->FindIndex(FieldNamesList, AscDescList, CaseSensitivityList);
    // No matching index is not an error and gives an empty name. An id without a definition means
    // the manager disagrees with its own list, and that is raised.
    if (id == -1) return {};
    const TQR4MetaObjectDef* def = FIndexManager->IndexDefs().GetDefByObjectId(id);
    if (def == nullptr) RaiseQR4Error(11384, MsgIndexIDNotFound, {id});
    return def->Name();
}

}  // namespace qr4
