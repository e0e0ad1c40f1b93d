/*
 * Checks a record's new values against the constraint definitions of one table and keeps those
 * definitions tied to the table's fields and indexes. A definition holds names and object ids side
 * by side: the linking methods turn names into ids through the field and index managers, and the
 * field and index lookups made by the checks go by id. New definitions therefore have to be
 * linked, or loaded with their ids, before CheckConstraints sees them. The error path is an
 * exception through RaiseQRDError, so a failed check or link ends the call at that point.
 */
#include "qrd/core/base/QRDConstraintManager.h"

#include <string>

#include "platform/os/Random.h"
#include "platform/text/CodePage.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

namespace {

// These numbers pick the text, while the code passed first to RaiseQRDError tells apart the places
// that share a text: MsgCannotBeNull goes with 30330 for a primary key and with 30026 for NOT
// NULL.
constexpr int32_t MsgIndexNotFound = 64684;       // "Index '%s' not found"
constexpr int32_t MsgFieldNotFound = 64745;       // "Field '%s' not found"
constexpr int32_t MsgFieldNoNotFound = 64744;     // "Field #%d not found"
constexpr int32_t MsgCannotBeNull = 64746;        // "Constraint '%s' violated. Value in field '%s' cannot be null"
constexpr int32_t MsgLowerThen = 64747;           // "... cannot be lower then '%s'"
constexpr int32_t MsgGreaterThen = 64748;         // "... cannot be greater then '%s'"
constexpr int32_t MsgPrimaryDuplicate = 64749;    // "Primary Key constraint '%s' violated. Duplicate found."
constexpr int32_t MsgUniqueDuplicate = 64750;     // "Constraint unique '%s' violated. Duplicate found."
constexpr int32_t MsgNotImplemented = 64762;      // "Not implemented yet"
constexpr int32_t MsgForeignKeyViolated = 65107;  // "Constraint foreign key '%s' violated in table '%s'"

// The record buffer starts with a bitmap of one bit per field, lowest bit first, where a set bit
// means null. Field 10 is tested in byte 1 with mask 4.
bool IsNull(const uint8_t* RecordBuffer, int32_t FieldNo) {
    return (RecordBuffer[FieldNo / 8] & (1u << (FieldNo % 8))) != 0;
}

// The digits of a random number from 0 to 65,534.
std::u16string RandomSuffix() {
    // The suffix serves to avoid a name clash, not to be secret, and may repeat; the caller tries
    // again until the name is free.
    const std::string digits = std::to_string(platform::NonSecretRandom32() % 65535u);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

// Primary is tested first, so an index flagged both primary and unique yields one primary key and
// no second constraint. The constraint's own object id is not set here; AddConstraintFromIndex
// does that.
TQRDConstraintDefUnique* IndexDefToConstraintDef(const TQRDIndexDef& IndexDef, TQRDConstraintDefs& ConstraintDefs) {
    TQRDConstraintDefUnique* def = nullptr;
    if (IndexDef.Primary)
        def = ConstraintDefs.AddPK();
    else if (IndexDef.Unique)
        def = ConstraintDefs.AddUnique();
    else
        return nullptr;
    def->SetName(IndexDef.Name());
    def->IndexName = IndexDef.Name();
    def->IndexObjectID = IndexDef.ObjectID();
    def->Columns.clear();
    // The 0 is a placeholder until LinkColumns finds the field by its name.
    for (int32_t i = 0; i < IndexDef.ColumnCount(); ++i)
        def->Columns.push_back(TQRDConstraintColumn{IndexDef.Columns(i).FieldName(), 0});
    return def;
}

// The table data is referenced, not owned: the destructor does not delete it, and it has to
// outlive the calls made here.
TQRDBaseConstraintManager::TQRDBaseConstraintManager(TQRDTableData* aTableData)
    : FConstraintDefs(std::make_unique<TQRDConstraintDefs>()), FTableData(aTableData) {}

TQRDBaseConstraintManager::~TQRDBaseConstraintManager() = default;

void TQRDBaseConstraintManager::LoadFromStream(platform::TStream& Stream) {
    FConstraintDefs->LoadFromStream(Stream);
    if (FConstraintDefs->Count() > 0) FEmpty = false;
}

void TQRDBaseConstraintManager::SaveToStream(platform::TStream& Stream) { FConstraintDefs->SaveToStream(Stream); }

// ---- Checks ----

namespace {

// The field number of the field with ObjectID; Code with the id when none.
int32_t FieldNoOf(const TQRDFieldDefs* Fields, int32_t ObjectID, int32_t Code) {
    // A negative number means that no field has this id. The number returned serves both as the
    // bit position for IsNull and as the index into the field definitions.
    const int32_t no = Fields->GetDefNumberByObjectId(ObjectID);
    if (no < 0) RaiseQRDError(Code, MsgFieldNoNotFound, {ObjectID});
    return no;
}

// Whether Bound compares to the field's value as Wanted (the bound on the left).
bool BoundIs(const TQRDVariant& Bound, const TQRDFieldDef& Field, uint8_t* RecordBuffer, TQRDCompareResult Wanted) {
    // The value is read in the field's own base type from its place in the record buffer. The null
    // bit is not looked at, so the caller has to rule out null first.
    TQRDVariant value(Field.BaseFieldType);
    value.SetData(RecordBuffer + Field.MemoryOffset, Field.MemoryDataSize, Field.BaseFieldType, false);
    return Bound.Compare(value) == Wanted;
}

}  // namespace

// Definitions are checked in list order, so when a record violates several of them, the earliest
// in the list decides which error is raised. Field numbers are looked up from the ids on each call
// rather than kept in the definitions.
void TQRDBaseConstraintManager::CheckConstraints(TQRDCursor* Cursor, int32_t SessionID, uint8_t* NewRecordBuffer,
                                                 uint8_t* OldRecordBuffer, bool ToInsert,
                                                 const TQRDRecordID& CurrentRecordID, bool SkipFKCheck) {
    const TQRDFieldDefs* fields = FTableData->FieldManager()->FieldDefs();
    for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
        TQRDConstraintDef* constraint = FConstraintDefs->ConstraintDef(i);
        switch (constraint->ConstraintType()) {
            case ctPK: {
                auto* pk = static_cast<TQRDConstraintDefUnique*>(constraint);
                // Key columns are tested for null before the duplicate search, so a null in the
                // key is reported as 30330 and not as a duplicate.
                for (const TQRDConstraintColumn& column : pk->Columns) {
                    const int32_t no = FieldNoOf(fields, column.ColumnObjectID, 30329);
                    if (IsNull(NewRecordBuffer, no))
                        RaiseQRDError(30330, MsgCannotBeNull, {pk->Name(), fields->Items(no)->Name()});
                }
                if (FTableData->IsUniqueConstraintFailed(SessionID, pk->IndexObjectID, NewRecordBuffer,
                                                         OldRecordBuffer, ToInsert, CurrentRecordID))
                    RaiseQRDError(30319, MsgPrimaryDuplicate, {pk->Name()});
                break;
            }
            case ctFK:
                // Skipping concerns foreign keys alone; the other kinds of constraint are still
                // checked.
                if (SkipFKCheck) break;
                if (FTableData->IsForeignKeyConstraintFailed(Cursor, constraint))
                    RaiseQRDError(11420, MsgForeignKeyViolated, {constraint->Name(), FTableData->TableName()});
                break;
            case ctUnique: {
                auto* unique = static_cast<TQRDConstraintDefUnique*>(constraint);
                // Unlike the primary key, a unique constraint has no null test here; how nulls in
                // the key count is left to IsUniqueConstraintFailed.
                if (FTableData->IsUniqueConstraintFailed(SessionID, unique->IndexObjectID, NewRecordBuffer,
                                                         OldRecordBuffer, ToInsert, CurrentRecordID))
                    RaiseQRDError(30320, MsgUniqueDuplicate, {unique->Name()});
                break;
            }
            case ctNotNull: {
                auto* notNull = static_cast<TQRDConstraintDefNotNull*>(constraint);
                const int32_t no = FieldNoOf(fields, notNull->ColumnObjectID, 30024);
                if (IsNull(NewRecordBuffer, no))
                    RaiseQRDError(30026, MsgCannotBeNull, {notNull->Name(), fields->Items(no)->Name()});
                break;
            }
            case ctCheck: {
                auto* check = static_cast<TQRDConstraintDefCheck*>(constraint);
                const int32_t no = FieldNoOf(fields, check->ColumnObjectID, 30028);
                // As in SQL, a null value does not violate a CHECK constraint; forbidding null is
                // the job of NOT NULL.
                if (IsNull(NewRecordBuffer, no)) break;
                const TQRDFieldDef& field = *fields->FieldDef(no);
                // A null bound sets no limit, and both bounds are inclusive. With a minimum of 10,
                // the value 10 compares equal and passes, while 9 makes the bound greater and
                // raises 30029.
                if (!check->MinValue().IsNull() && BoundIs(check->MinValue(), field, NewRecordBuffer, cmprGreater))
                    RaiseQRDError(30029, MsgLowerThen,
                                  {check->Name(), field.Name(), check->MinValue().AsWideString()});
                if (!check->MaxValue().IsNull() && BoundIs(check->MaxValue(), field, NewRecordBuffer, cmprLower))
                    RaiseQRDError(30030, MsgGreaterThen,
                                  {check->Name(), field.Name(), check->MaxValue().AsWideString()});
                break;
            }
            // This record describes a foreign key that refers to this table and sets no condition
            // on the table's own new record.
            case ctFKAction:
                break;
            default:
                RaiseQRDError(30036, MsgNotImplemented);
        }
    }
}

// ---- Names and object ids ----

namespace {

// Ids are written in place, column by column. When a name is unknown, the columns before it
// already have their new ids as the error is raised.
void LinkColumns(TQRDConstraintColumns& Columns, const TQRDFieldDefs* Fields, int32_t Code) {
    for (TQRDConstraintColumn& column : Columns) {
        const TQRDMetaObjectDef* field = Fields->GetDefByName(column.ColumnName);
        if (field == nullptr) RaiseQRDError(Code, MsgFieldNotFound, {column.ColumnName});
        column.ColumnObjectID = field->ObjectID();
    }
}

void LinkIndex(TQRDConstraintDefUnique* Def, const TQRDIndexDefs* Indexes, int32_t Code) {
    const TQRDMetaObjectDef* index = Indexes->GetDefByName(Def->IndexName);
    if (index == nullptr) RaiseQRDError(Code, MsgIndexNotFound, {Def->IndexName});
    Def->IndexObjectID = index->ObjectID();
}

}  // namespace

// For a primary key or unique constraint the index is resolved before the columns, so it must
// already be defined, and its absence is reported ahead of a missing column. A foreign key has
// just its own columns resolved here, not the table it refers to.
void TQRDBaseConstraintManager::LinkObjectId(TQRDConstraintDef* ConstraintDef) {
    const TQRDFieldDefs* fields = FTableData->FieldManager()->FieldDefs();
    switch (ConstraintDef->ConstraintType()) {
        case ctPK:
        case ctUnique: {
            const bool primary = ConstraintDef->ConstraintType() == ctPK;
            auto* def = static_cast<TQRDConstraintDefUnique*>(ConstraintDef);
            LinkIndex(def, FTableData->IndexManager()->IndexDefs(), primary ? 30325 : 30326);
            LinkColumns(def->Columns, fields, primary ? 30331 : 30332);
            break;
        }
        case ctFK:
            LinkColumns(static_cast<TQRDConstraintDefForeignKey*>(ConstraintDef)->Columns, fields, 11419);
            break;
        case ctNotNull:
        case ctCheck: {
            const bool notNull = ConstraintDef->ConstraintType() == ctNotNull;
            const std::u16string& name = notNull ? static_cast<TQRDConstraintDefNotNull*>(ConstraintDef)->ColumnName
                                                 : static_cast<TQRDConstraintDefCheck*>(ConstraintDef)->ColumnName;
            const TQRDMetaObjectDef* field = fields->GetDefByName(name);
            if (field == nullptr) RaiseQRDError(30027, MsgFieldNotFound, {name});
            if (notNull)
                static_cast<TQRDConstraintDefNotNull*>(ConstraintDef)->ColumnObjectID = field->ObjectID();
            else
                static_cast<TQRDConstraintDefCheck*>(ConstraintDef)->ColumnObjectID = field->ObjectID();
            break;
        }
        // Nothing to resolve: AddForeignKeyAction fills in the ids, and the columns are copied
        // from the foreign key, whose fields belong to the referencing table.
        case ctFKAction:
            break;
        default:
            RaiseQRDError(30037, MsgNotImplemented);
    }
}

void TQRDBaseConstraintManager::LinkObjectIds() {
    for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) LinkObjectId(FConstraintDefs->ConstraintDef(i));
    // Reached only when every definition was linked; an error in the loop leaves FEmpty as it was.
    FEmpty = FConstraintDefs->Count() == 0;
}

void TQRDBaseConstraintManager::FillConstraintAutoNames() {
    for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
        TQRDConstraintDef* def = FConstraintDefs->ConstraintDef(i);
        // Names already given are kept. A primary key or unique constraint without a name ends in
        // the default branch with 30038; those made from an index take the index's name.
        if (!def->Name().empty()) continue;
        std::u16string base;
        switch (def->ConstraintType()) {
            case ctFK:
            case ctFKAction:
                base = MakeUniqueName(u"FOREIGN_KEY_");
                break;
            case ctNotNull:
                base = u"$C_NotNull$" + static_cast<TQRDConstraintDefNotNull*>(def)->ColumnName;
                break;
            case ctCheck:
                base = u"$C_Check$" + static_cast<TQRDConstraintDefCheck*>(def)->ColumnName;
                break;
            default:
                RaiseQRDError(30038, MsgNotImplemented);
        }
        // The plain base is tried first, then the base with random digits. For a column Age that
        // is $C_NotNull$Age, then for example $C_NotNull$Age4711. Each try starts from the base
        // again, so the name does not grow.
        std::u16string name = base;
        while (FConstraintDefs->GetDefNumberByName(name) >= 0) name = base + RandomSuffix();
        // Set within the loop, so that the search for the next definition's name already finds
        // this one.
        def->SetName(name);
    }
}

// ---- The constraint of an index, and referential actions ----

void TQRDBaseConstraintManager::AddConstraintFromIndex(TQRDIndexDef* IndexDef) {
    TQRDConstraintDefUnique* def = IndexDefToConstraintDef(*IndexDef, *FConstraintDefs);
    if (def == nullptr) return;
    FEmpty = false;
    def->SetObjectID(FTableData->DatabaseData()->GetNewObjectId());
    // The index is looked up again by name, so it has to be among the table's index definitions by
    // now; otherwise 30325 or 30326 is raised.
    LinkObjectId(def);
}

void TQRDBaseConstraintManager::DeleteConstraintForIndexID(int32_t IndexObjectID) {
    for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
        const TQRDConstraintDef* def = FConstraintDefs->ConstraintDef(i);
        // The type is tested before the cast, since other kinds of definition have no
        // IndexObjectID to compare.
        if (def->ConstraintType() != ctPK && def->ConstraintType() != ctUnique) continue;
        if (static_cast<const TQRDConstraintDefUnique*>(def)->IndexObjectID != IndexObjectID) continue;
        // Deleting changes the list being walked, so the loop ends here; at most one constraint is
        // removed per call, and none when no index id matches.
        FConstraintDefs->Delete(i);
        break;
    }
    FEmpty = FConstraintDefs->Count() == 0;
}

TQRDConstraintDefForeignKey* TQRDBaseConstraintManager::AddForeignKeyCopy(
    const TQRDConstraintDefForeignKey& ConstraintDef) {
    TQRDConstraintDefForeignKey* copy = FConstraintDefs->AddFK();
    copy->Assign(ConstraintDef);
    FEmpty = false;
    return copy;
}

void TQRDBaseConstraintManager::DeleteConstraintAt(int32_t Index) {
    FConstraintDefs->Delete(Index);
    FEmpty = FConstraintDefs->Count() == 0;
}

TQRDConstraintDefForeignKeyAction* TQRDBaseConstraintManager::AddForeignKeyAction(
    TQRDConstraintDefForeignKey* ConstraintDef, const std::u16string& ReferencedTableName,
    int32_t ReferencedTableObjectID) {
    // The name is a text of the ANSI code page: characters it lacks become '?'.
    auto ansi = [](const std::u16string& Text) { return platform::AnsiToWide(platform::WideToAnsi(Text)); };
    // The name is converted before the search because two different names can turn into the same
    // text once characters become '?'. A key FK_Order first tries FK_Order_Action.
    std::u16string name = ansi(ConstraintDef->Name() + u"_Action");
    while (FConstraintDefs->GetDefNumberByName(name) >= 0)
        name = ansi(MakeUniqueName(ConstraintDef->Name() + u"_Action_"));
    TQRDConstraintDefForeignKeyAction* action = FConstraintDefs->AddFKAction();
    if (action == nullptr) return nullptr;
    action->SetName(name);
    // The object id is drawn after the null test, so none is used up when nothing was appended.
    action->SetObjectID(FTableData->DatabaseData()->GetNewObjectId());
    action->ReferencedTableName = ReferencedTableName;
    action->ReferencedTableObjectID = ReferencedTableObjectID;
    // Name and id lead back from the referenced table to the foreign key. The columns and rules
    // below are copies taken now, so later changes to the key do not reach them.
    action->ReferencedFKName = ConstraintDef->Name();
    action->ReferencedFKObjectID = ConstraintDef->ObjectID();
    action->Columns = ConstraintDef->Columns;
    action->DeleteAction = ConstraintDef->DeleteAction;
    action->UpdateAction = ConstraintDef->UpdateAction;
    action->MatchType = ConstraintDef->MatchType;
    return action;
}

}  // namespace qrd
