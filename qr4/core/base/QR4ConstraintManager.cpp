/*
 * Holds the constraint definitions of one table, ties them to the table's fields and indexes, and
 * tests records against them. Definitions name their columns and indexes, and LinkObjectId turns
 * those names into object ids. CheckConstraints works by the ids alone, so linking has to come
 * before the first check. Uniqueness and foreign keys are decided by the table data, while NULL
 * and range tests read the record buffer directly. A violation or a name that can't be resolved is
 * raised as an error, not returned.
 */
#include "qr4/core/base/QR4ConstraintManager.h"

#include "platform/os/Random.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4Managers.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

namespace {

// The code given before the message id tells which check failed where a text is shared:
// MsgCannotBeNull comes with 30330 for a primary key column and 30026 for a not-null constraint.
constexpr int32_t MsgIndexNotFoundByName = 64204;  // "Index '%s' not found"
constexpr int32_t MsgFieldNotFound = 64263;        // "Field '%s' not found"
constexpr int32_t MsgFieldNoNotFound = 64262;      // "Field #%d not found"
constexpr int32_t MsgCannotBeNull = 64264;         // "Constraint '%s' violated. Value in field '%s' cannot be null"
constexpr int32_t MsgCannotBeLower = 64265;        // "... cannot be lower then '%s'"
constexpr int32_t MsgCannotBeGreater = 64266;      // "... cannot be greater then '%s'"
constexpr int32_t MsgPrimaryKeyDuplicate = 64267;  // "Primary Key constraint '%s' violated. Duplicate found."
constexpr int32_t MsgUniqueDuplicate = 64268;      // "Constraint unique '%s' violated. Duplicate found."
constexpr int32_t MsgNotImplemented = 64280;       // "Not implemented yet"
constexpr int32_t MsgForeignKeyViolated = 64574;   // "Constraint foreign key '%s' violated in table '%s'"

// The field whose object id is ObjectID and its number; NotFoundCode when none.
const TQR4FieldDef& FieldByObjectID(const TQR4FieldDefs& Fields, int32_t ObjectID, int32_t NotFoundCode,
                                    int32_t& FieldNo) {
    // FieldNo is the field's position in the definition list, not its object id; IsFieldNull needs
    // this position as its bit number.
    FieldNo = Fields.GetDefNumberByObjectId(ObjectID);
    if (FieldNo < 0) RaiseQR4Error(NotFoundCode, MsgFieldNoNotFound, {ObjectID});
    return *Fields.GetItem(FieldNo);
}

int32_t FieldObjectIDByName(const TQR4FieldDefs& Fields, const std::string& Name, int32_t NotFoundCode) {
    const TQR4FieldDef* field = Fields.GetFieldDefByName(Name);
    if (field == nullptr) RaiseQR4Error(NotFoundCode, MsgFieldNotFound, {Name});
    return field->ObjectID;
}

// The field's NULL bit, read in place (the bit GetBufferBit reads): every posted record
// asks it of each key and not-null column.
bool IsFieldNull(int32_t FieldNo, const uint8_t* RecordBuffer) {
    // The NULL bits start at the first byte of the record, lowest bit first, and a set bit means
    // NULL: field 10 is bit 2 of byte 1.
    return ((RecordBuffer[FieldNo / 8] >> (FieldNo % 8)) & 1) != 0;
}

}  // namespace

// Primary is tested before Unique, so an index with both flags gives a primary key only, and one
// with neither gives nil and leaves the list as it was. The definition is created inside
// ConstraintDefs, so the caller must not free it. Its column ids are 0 and its own ObjectID is not
// set here; AddConstraintFromIndex fills both.
TQR4ConstraintDefUnique* IndexDefToConstraintDef(const TQR4IndexDef& IndexDef, TQR4ConstraintDefs& ConstraintDefs) {
    TQR4ConstraintDefUnique* def = nullptr;
    if (IndexDef.Primary)
        def = ConstraintDefs.AddPK();
    else if (IndexDef.Unique)
        def = ConstraintDefs.AddUnique();
    else
        return nullptr;
    def->SetName(IndexDef.Name());
    def->IndexName = IndexDef.Name();
    def->IndexObjectID = IndexDef.ObjectID;
    for (int32_t i = 0; i < IndexDef.ColumnCount(); ++i)
        def->Columns.push_back({ToShortString(IndexDef.GetColumn(i).FieldName), 0});
    return def;
}

TQR4BaseConstraintManager::TQR4BaseConstraintManager(TQR4TableData* aTableData)
    : FConstraintDefs(std::make_unique<TQR4ConstraintDefs>()), FTableData(aTableData) {}

void TQR4BaseConstraintManager::LoadFromStream(platform::TStream& Stream) { FConstraintDefs->LoadFromStream(Stream); }

void TQR4BaseConstraintManager::SaveToStream(platform::TStream& Stream) { FConstraintDefs->SaveToStream(Stream); }

// Constraints are tested in list order and the first violation raises, so later ones are not
// looked at. The old buffer, ToInsert and the record id are only handed on to the uniqueness test.
void TQR4BaseConstraintManager::CheckConstraints(TQR4Cursor* Cursor, int32_t SessionID, uint8_t* NewRecordBuffer,
                                                 uint8_t* OldRecordBuffer, bool ToInsert,
                                                 const TQR4RecordID& CurrentRecordID, bool SkipFKCheck) {
    const TQR4FieldDefs& fields = FTableData->FieldManager()->FieldDefs();
    for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
        TQR4ConstraintDef* item = FConstraintDefs->GetItem(i);
        switch (item->ConstraintType) {
            case ctPK: {
                auto& pk = static_cast<TQR4ConstraintDefUnique&>(*item);
                // Key columns are tested for NULL before the uniqueness lookup, so a NULL in the
                // key is reported as such and not as a duplicate.
                for (const TQR4ConstraintColumn& column : pk.Columns) {
                    int32_t fieldNo = 0;
                    const TQR4FieldDef& field = FieldByObjectID(fields, column.ColumnObjectID, 30329, fieldNo);
                    if (IsFieldNull(fieldNo, NewRecordBuffer))
                        RaiseQR4Error(30330, MsgCannotBeNull, {pk.Name(), field.Name()});
                }
                if (FTableData->IsUniqueConstraintFailed(SessionID, pk.IndexObjectID, NewRecordBuffer,
                                                         OldRecordBuffer, ToInsert, CurrentRecordID))
                    RaiseQR4Error(30319, MsgPrimaryKeyDuplicate, {pk.Name()});
                break;
            }
            case ctFK:
                // The flag comes first, so a skipped check doesn't cost the lookup either.
                if (!SkipFKCheck &&
                    FTableData->IsForeignKeyConstraintFailed(Cursor, static_cast<TQR4ConstraintDefForeignKey*>(item)))
                    RaiseQR4Error(11420, MsgForeignKeyViolated, {item->Name(), FTableData->TableName()});
                break;
            case ctUnique: {
                // Unlike the primary key there is no NULL test here; how NULLs count is left to
                // IsUniqueConstraintFailed.
                auto& unique = static_cast<TQR4ConstraintDefUnique&>(*item);
                if (FTableData->IsUniqueConstraintFailed(SessionID, unique.IndexObjectID, NewRecordBuffer,
                                                         OldRecordBuffer, ToInsert, CurrentRecordID))
                    RaiseQR4Error(30320, MsgUniqueDuplicate, {unique.Name()});
                break;
            }
            case ctNotNull: {
                auto& notNull = static_cast<TQR4ConstraintDefNotNull&>(*item);
                int32_t fieldNo = 0;
                const TQR4FieldDef& field = FieldByObjectID(fields, notNull.ColumnObjectID, 30024, fieldNo);
                if (IsFieldNull(fieldNo, NewRecordBuffer))
                    RaiseQR4Error(30026, MsgCannotBeNull, {notNull.Name(), field.Name()});
                break;
            }
            case ctCheck: CheckCheckConstraint(static_cast<TQR4ConstraintDefCheck&>(*item), NewRecordBuffer); break;
            // A foreign key action puts no condition on the record being written.
            case ctFKAction: break;
            // A constraint type without a case stops the write instead of passing unchecked.
            default: RaiseQR4Error(30036, MsgNotImplemented);
        }
    }
}

// Both bounds are inclusive, and a NULL bound means no limit on that side. With a minimum of 5 and
// a maximum of 10, the value 5 compares equal and passes, 4 raises 30029 because the bound is
// greater, and 11 raises 30030 because the bound is lower.
void TQR4BaseConstraintManager::CheckCheckConstraint(const TQR4ConstraintDefCheck& Check,
                                                     const uint8_t* NewRecordBuffer) {
    const TQR4FieldDefs& fields = FTableData->FieldManager()->FieldDefs();
    int32_t fieldNo = 0;
    const TQR4FieldDef& field = FieldByObjectID(fields, Check.ColumnObjectID, 30028, fieldNo);
    // A NULL value satisfies the check; only a not-null or primary key constraint refuses it.
    if (IsFieldNull(fieldNo, NewRecordBuffer)) return;
    const uint8_t* value = NewRecordBuffer + field.MemoryOffset;
    // The bound is the left value, the field's bytes the right one.
    auto compare = [&](const TQR4Variant& Bound) {
        // Each side is passed with its own type and size, since the bound is a variant and the
        // value is raw record bytes.
        return CompareBuffers(Bound.pData(), value, Bound.DataType(), field.BaseFieldType, false, false, -1, false,
                              Bound.DataSize(), field.MemoryDataSize);
    };
    if (!Check.MinValue().IsNull() && compare(Check.MinValue()) == cmprGreater)
        RaiseQR4Error(30029, MsgCannotBeLower, {Check.Name(), field.Name(), Check.MinValue().AsString()});
    if (!Check.MaxValue().IsNull() && compare(Check.MaxValue()) == cmprLower)
        RaiseQR4Error(30030, MsgCannotBeGreater, {Check.Name(), field.Name(), Check.MaxValue().AsString()});
}

// Looks names up in the table's current field and index definitions, so these must be in place
// first. It can be run again: the ids are simply overwritten.
void TQR4BaseConstraintManager::LinkObjectId(TQR4ConstraintDef& ConstraintDef) {
    const TQR4FieldDefs& fields = FTableData->FieldManager()->FieldDefs();
    switch (ConstraintDef.ConstraintType) {
        case ctPK:
        case ctUnique: {
            // The two types link alike; the flag only picks the error codes, 30325 and 30331 for a
            // primary key, 30326 and 30332 for a unique constraint.
            const bool primary = ConstraintDef.ConstraintType == ctPK;
            auto& unique = static_cast<TQR4ConstraintDefUnique&>(ConstraintDef);
            const TQR4IndexDef* index = FTableData->IndexManager()->IndexDefs().GetIndexDefByName(unique.IndexName);
            if (index == nullptr) RaiseQR4Error(primary ? 30325 : 30326, MsgIndexNotFoundByName, {unique.IndexName});
            unique.IndexObjectID = index->ObjectID;
            for (TQR4ConstraintColumn& column : unique.Columns)
                column.ColumnObjectID = FieldObjectIDByName(fields, column.ColumnName, primary ? 30331 : 30332);
            break;
        }
        case ctFK:
            // Only the columns are resolved here; nothing about the referenced table is looked up.
            for (TQR4ConstraintColumn& column : static_cast<TQR4ConstraintDefForeignKey&>(ConstraintDef).Columns)
                column.ColumnObjectID = FieldObjectIDByName(fields, column.ColumnName, 11419);
            break;
        case ctNotNull: {
            auto& notNull = static_cast<TQR4ConstraintDefNotNull&>(ConstraintDef);
            notNull.ColumnObjectID = FieldObjectIDByName(fields, notNull.ColumnName, 30027);
            break;
        }
        case ctCheck: {
            auto& check = static_cast<TQR4ConstraintDefCheck&>(ConstraintDef);
            check.ColumnObjectID = FieldObjectIDByName(fields, check.ColumnName, 30027);
            break;
        }
        // AddForeignKeyAction copies the ids from the foreign key, so there is no name to look up
        // among this table's fields.
        case ctFKAction: break;
        default: RaiseQR4Error(30037, MsgNotImplemented);
    }
}

void TQR4BaseConstraintManager::LinkObjectIds() {
    for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) LinkObjectId(*FConstraintDefs->GetItem(i));
}

// Names are compared across all constraint types of this manager, but not with those of other
// tables.
bool TQR4BaseConstraintManager::IsNameTaken(const std::string& Name) const {
    return FConstraintDefs->GetDefNumberByName(Name) >= 0;
}

// Gives a name to each unnamed constraint and leaves existing names alone. Not-null and check
// names are built from table and column: column Qty of table Orders gives $C_NotNull$Orders$Qty.
void TQR4BaseConstraintManager::FillConstraintAutoNames() {
    for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
        TQR4ConstraintDef* item = FConstraintDefs->GetItem(i);
        if (!item->Name().empty()) continue;
        std::string base;
        switch (item->ConstraintType) {
            case ctFK:
            case ctFKAction: base = MakeUniqueName("FOREIGN_KEY_"); break;
            case ctNotNull:
                base = "$C_NotNull$" + FTableData->TableName() + "$" +
                       static_cast<TQR4ConstraintDefNotNull*>(item)->ColumnName;
                break;
            case ctCheck:
                base = "$C_Check$" + FTableData->TableName() + "$" +
                       static_cast<TQR4ConstraintDefCheck*>(item)->ColumnName;
                break;
            // An unnamed primary key or unique constraint ends here with an error;
            // IndexDefToConstraintDef names those after their index.
            default: RaiseQR4Error(30038, MsgNotImplemented);
        }
        // On a clash a random number from 0 to 65534 is appended to the base, not to the last
        // candidate, so failed tries don't pile up digits.
        std::string candidate = base;
        while (IsNameTaken(candidate)) candidate = base + std::to_string(platform::NonSecretRandom32() % 65535u);
        // Setting the name at once lets the items that follow see it as taken.
        item->SetName(candidate);
    }
}

// The index must already be among the table's index definitions, because LinkObjectId finds it
// again by name. An index that is neither primary nor unique adds no constraint and uses up no
// object id.
void TQR4BaseConstraintManager::AddConstraintFromIndex(const TQR4IndexDef& IndexDef) {
    TQR4ConstraintDefUnique* def = IndexDefToConstraintDef(IndexDef, *FConstraintDefs);
    if (def == nullptr) return;
    def->ObjectID = FTableData->DatabaseData()->GetNewObjectId();
    LinkObjectId(*def);
}

void TQR4BaseConstraintManager::DeleteConstraintForIndexID(int32_t IndexObjectID) {
    for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
        TQR4ConstraintDef* item = FConstraintDefs->GetItem(i);
        // The type test must stay ahead of the cast, as only these two types are
        // TQR4ConstraintDefUnique.
        if ((item->ConstraintType == ctPK || item->ConstraintType == ctUnique) &&
            static_cast<TQR4ConstraintDefUnique*>(item)->IndexObjectID == IndexObjectID) {
            FConstraintDefs->Delete(i);
            // Stopping after the first match also keeps the loop from running on over a list whose
            // positions have shifted. Without a match nothing happens.
            return;
        }
    }
}

// Copies the foreign key's name, id, columns and rules, so these must be final before the call;
// later changes to ConstraintDef don't reach the action. The result stays in this manager's list.
TQR4ConstraintDefForeignKeyAction* TQR4BaseConstraintManager::AddForeignKeyAction(
    const TQR4ConstraintDefForeignKey& ConstraintDef, const std::string& ReferencedTableName,
    int32_t ReferencedTableObjectID) {
    // A foreign key FK1 gives FK1_Action; if that is taken, each further try asks MakeUniqueName
    // for a new name from the prefix FK1_Action_.
    std::string name = ConstraintDef.Name() + "_Action";
    while (IsNameTaken(name)) name = MakeUniqueName(ConstraintDef.Name() + "_Action_");
    TQR4ConstraintDefForeignKeyAction* action = FConstraintDefs->AddFKAction();
    action->SetName(name);
    action->ObjectID = FTableData->DatabaseData()->GetNewObjectId();
    action->ReferencedTableName = ToShortString(ReferencedTableName);
    action->ReferencedTableObjectID = ReferencedTableObjectID;
    action->ReferencedFKName = ConstraintDef.Name();
    action->ReferencedFKObjectID = ConstraintDef.ObjectID;
    action->Columns = ConstraintDef.Columns;
    action->DeleteAction = ConstraintDef.DeleteAction;
    action->UpdateAction = ConstraintDef.UpdateAction;
    action->MatchType = ConstraintDef.MatchType;
    return action;
}

}  // namespace qr4
