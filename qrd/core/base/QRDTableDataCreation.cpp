// The table data's creation routines: object ids, the managers, the record layout
// of a cursor, the autoincrement sequences and their stream, and the checks of the
// definitions of a new table.

#include <set>

#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"

namespace qrd {

namespace {

constexpr int32_t MsgNoFieldsSpecified = 64989;       // "Error creating table - no fields were specified"
constexpr int32_t MsgBLOBBlockSize = 65016;           // "BLOB block size should be > 0 for field %s"
constexpr int32_t MsgNoFieldsInIndex = 65125;         // "Cannot create table '%s'. No fields defined in index '%s'"
constexpr int32_t MsgUnnamedFields = 65126;           // "Cannot create table '%s'. Unnamed fields are not allowed"
constexpr int32_t MsgUnnamedIndexes = 65127;          // "Cannot create table '%s'. Unnamed indexes are not allowed"
constexpr int32_t MsgNoFieldsDefined = 65128;         // "Cannot create table '%s'. No fields were defined"
constexpr int32_t MsgDuplicateConstraint = 65129;     // "Cannot create table '%s'. Duplicate constraint name '%s'"
constexpr int32_t MsgDuplicateFieldName = 65130;      // "Cannot create table '%s'. Duplicate field name '%s'"
constexpr int32_t MsgDuplicateIndexName = 65131;      // "Cannot create table '%s'. Duplicate index name '%s'"
constexpr int32_t MsgMultiplePrimaryIndexes = 65132;  // "... multiple primary indexes are not allowed"
constexpr int32_t MsgCannotFindIndexByID = 64993;     // "Cannot find index by ID = %d"

// The smallest stream form of a sequence: an empty name (4), the object id (4),
// the type (1), four Int64 values (32) and the cycle flag (1).
constexpr int64_t MinSequenceSize = 42;

}  // namespace

// The ids are written into the caller's own list, not into a copy, so a manager filled from that
// list afterwards sees the new ids. A null list is left alone.
void TQRDTableData::AssignNewObjectIds(TQRDMetaObjectDefs* Defs) {
    if (Defs == nullptr) return;
    for (int32_t i = 0; i < Defs->Count(); ++i) Defs->Items(i)->SetObjectID(FDatabaseData->GetNewObjectId());
}

// The size is where the last field ends, so the offsets must be up to date and the last definition
// must also lie last in memory. A last field at offset 13 with 4 bytes gives 17. A missing field
// manager or an empty list raises.
int32_t TQRDTableData::GetRecordSize() {
    const TQRDFieldDefs* fields = FFieldManager != nullptr ? FFieldManager->FieldDefs() : nullptr;
    if (fields == nullptr || fields->Count() == 0) RaiseQRDError(10131, MsgNoFieldsSpecified);
    const TQRDFieldDef* last = fields->FieldDef(fields->Count() - 1);
    return last->MemoryOffset + last->MemoryDataSize;
}

void TQRDTableData::CreateIndexManager(TQRDIndexDefs* IndexDefs) {
    FIndexManager.reset();
    AssignNewObjectIds(IndexDefs);
    FIndexManager = std::make_unique<TQRDBaseIndexManager>(this);
    FIndexManager->CreateIndexDefs(IndexDefs);
}

void TQRDTableData::InitCursorRecordLayout(TQRDCursor* Cursor) {
    // The field values do not start at offset 0, because the null bits of the record stand before
    // them. A field manager with at least one field must exist by now.
    Cursor->SetFieldValuesOffset(FFieldManager->FieldDefs()->FieldDef(0)->MemoryOffset);
    Cursor->SetRecordSize(GetRecordSize());
}

void TQRDTableData::CreateFieldManager(TQRDFieldDefs* FieldDefs) {
    FFieldManager.reset();
    // The field manager is handed the sequence manager that exists at this moment, null if there
    // is none, so CreateSequenceManager belongs before this call.
    FFieldManager = std::make_unique<TQRDBaseFieldManager>(this, FSequenceManager.get());
    AssignNewObjectIds(FieldDefs);
    TQRDFieldDefs* fields = FFieldManager->FieldDefs();
    if (FieldDefs != nullptr) fields->Assign(*FieldDefs);
    fields->RecalcFieldOffsets();
    // Cleared first, as the table data can be given new fields. The BLOB clearing routines return
    // at once while this is false.
    FBLOBFieldsPresent = false;
    for (int32_t i = 0; i < fields->Count(); ++i) {
        const TQRDFieldDef* def = fields->FieldDef(i);
        if (!IsBLOBFieldType(def->BaseFieldType)) continue;
        FBLOBFieldsPresent = true;
        if (def->BLOBBlockSize == 0) RaiseQRDError(10421, MsgBLOBBlockSize, {def->Name()});
    }
}

void TQRDTableData::CreateConstraintManager(TQRDConstraintDefs* ConstraintDefs) {
    FConstraintManager.reset();
    AssignNewObjectIds(ConstraintDefs);
    FConstraintManager = std::make_unique<TQRDBaseConstraintManager>(this);
    if (ConstraintDefs != nullptr) FConstraintManager->ConstraintDefs()->Assign(*ConstraintDefs);
    // Both calls work on the manager's own definitions, so they come after Assign; before it the
    // manager has none of the caller's constraints.
    FConstraintManager->LinkObjectIds();
    FConstraintManager->FillConstraintAutoNames();
}

void TQRDTableData::CreateSequenceManager() {
    FSequenceManager.reset();
    FSequenceManager = std::make_unique<TQRDBaseSequenceManager>(FDatabaseData);
}

// Gives each autoincrement field a sequence of its own and links the two by object id. The field
// and sequence managers must exist. Nothing here looks for an earlier run, so a second call would
// add a second set of sequences and point the fields at those.
void TQRDTableData::CreateAutoincSequences() {
    TQRDFieldDefs* fields = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < fields->Count(); ++i) {
        TQRDFieldDef* field = fields->FieldDef(i);
        if (!IsAutoincFieldType(field->AdvancedFieldType)) continue;
        const std::u16string name = FSequenceManager->GenerateSequenceName(true, field->Name(), FTableName);
        TQRDSequenceDef* sequence = FSequenceManager->SequenceDefs()->AddCreated();
        sequence->SetName(name);
        sequence->SetObjectID(FDatabaseData->GetNewObjectId());
        sequence->DataType = field->BaseFieldType;
        sequence->MinValue = field->AutoincMinValue;
        sequence->MaxValue = field->AutoincMaxValue;
        sequence->LastValue = field->AutoincInitialValue;
        sequence->Increment = field->AutoincIncrement;
        sequence->Cycled = field->AutoincCycled;
        // SaveSequencesToStream finds the sequence through this id, so it has to be the one given
        // to the definition above.
        field->SequenceDefObjectId = sequence->ObjectID();
    }
}

void TQRDTableData::SaveSequencesToStream(platform::TStream& Stream) {
    const TQRDFieldDefs* fields = FFieldManager->FieldDefs();
    int32_t count = 0;
    for (int32_t i = 0; i < fields->Count(); ++i)
        if (IsAutoincFieldType(fields->FieldDef(i)->AdvancedFieldType)) ++count;
    uint8_t bytes[4];
    // The lowest byte goes first whatever the machine: 258 is written as 2, 1, 0, 0.
    // LoadSequencesFromStream puts the bytes together in the same order.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * i));
    WriteBufferToStream(bytes, 4, Stream, 10205);
    // A table without autoincrement fields writes four zero bytes and nothing more, which
    // LoadSequencesFromStream reads back as an empty list.
    if (count == 0) return;
    std::set<int32_t> written;
    for (int32_t i = 0; i < fields->Count(); ++i) {
        const TQRDFieldDef* field = fields->FieldDef(i);
        if (!IsAutoincFieldType(field->AdvancedFieldType)) continue;
        if (!written.insert(field->SequenceDefObjectId).second) continue;
        FSequenceManager->GetSequenceDef(field->SequenceDefObjectId)->SaveToStream(Stream);
    }
}

void TQRDTableData::LoadSequencesFromStream(platform::TStream& Stream) {
    TQRDSequenceDefs* sequences = FSequenceManager->SequenceDefs();
    sequences->Clear();
    uint8_t bytes[4];
    ReadBufferFromStream(bytes, 4, Stream, 10218);
    int32_t count = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                         static_cast<uint32_t>(bytes[2]) << 16 |
                                         static_cast<uint32_t>(bytes[3]) << 24);
    // Four bytes of 255 give -1, which counts as no sequences.
    if (count < 0) count = 0;
    // The count is checked against the bytes left before anything is made.
    const int64_t position = Stream.Position();
    const int64_t size = Stream.GetSize();
    const int64_t left = size > position ? size - position : 0;
    // The product is made in 64 bits: the largest count, 2147483647, needs 90194313174 bytes,
    // which int32_t cannot hold. Three sequences need at least 126 bytes, so 100 bytes left raise.
    const int64_t needed = static_cast<int64_t>(count) * MinSequenceSize;
    if (needed > left) RaiseShortStreamRead(10218, position, size, needed, left);
    // The check above used the smallest form, and a name makes a sequence longer, so
    // LoadFromStream can still run out of bytes.
    for (int32_t i = 0; i < count; ++i) sequences->AddCreated()->LoadFromStream(Stream);
}

void TQRDTableData::CheckFieldDefs(TQRDFieldDefs* FieldDefs) {
    if (FieldDefs == nullptr || FieldDefs->Count() == 0) RaiseQRDError(11429, MsgNoFieldsDefined, {FTableName});
    std::set<std::u16string> names;
    for (int32_t i = 0; i < FieldDefs->Count(); ++i) {
        const std::u16string& name = FieldDefs->Items(i)->Name();
        if (name.empty()) RaiseQRDError(11432, MsgUnnamedFields, {FTableName});
        // Names are compared in upper case, so "Id" and "ID" are duplicates, and the error shows
        // the upper-case form.
        const std::u16string upper = UpperCaseWide(name);
        if (!names.insert(upper).second) RaiseQRDError(11430, MsgDuplicateFieldName, {FTableName, upper});
    }
    // A table is never made with a record that its stored definitions could not be
    // loaded with.
    int64_t recordSize = (int64_t{FieldDefs->Count()} + 7) / 8;
    // The sum starts with one null bit per field, rounded up to whole bytes: 10 fields take (10 +
    // 7) / 8 = 2 bytes, and with 4 bytes of data each the record is 42. The 64-bit sum keeps large
    // sizes from wrapping round to a value below the limit.
    for (int32_t i = 0; i < FieldDefs->Count(); ++i) recordSize += FieldDefs->FieldDef(i)->MemoryDataSize;
    if (recordSize > QRDMaxRecordSize)
        RaiseQRDErrorText(11435, u"Error - record size %d of table '%s' is above the limit of %d bytes",
                          {recordSize, FTableName, QRDMaxRecordSize});
}

void TQRDTableData::CheckIndexDefs(TQRDIndexDefs* IndexDefs) {
    if (IndexDefs == nullptr) return;
    std::set<std::u16string> names;
    int32_t primaryCount = 0;
    for (int32_t i = 0; i < IndexDefs->Count(); ++i) {
        const TQRDIndexDef* def = IndexDefs->GetIndexDef(i);
        if (def->Name().empty()) RaiseQRDError(11433, MsgUnnamedIndexes, {FTableName});
        const std::u16string upper = UpperCaseWide(def->Name());
        if (def->ColumnCount() < 1) RaiseQRDError(11434, MsgNoFieldsInIndex, {FTableName, upper});
        if (!names.insert(upper).second) RaiseQRDError(11428, MsgDuplicateIndexName, {FTableName, upper});
        if (def->Primary) ++primaryCount;
    }
    // Raised only after the loop, so errors in names and columns are reported first. A list
    // without a primary index is accepted.
    if (primaryCount > 1) RaiseQRDError(11427, MsgMultiplePrimaryIndexes, {FTableName});
}

void TQRDTableData::CheckConstraintDefs(TQRDConstraintDefs* ConstraintDefs) {
    if (ConstraintDefs == nullptr) return;
    std::set<std::u16string> names;
    for (int32_t i = 0; i < ConstraintDefs->Count(); ++i) {
        const std::u16string& name = ConstraintDefs->Items(i)->Name();
        // Unnamed constraints are accepted, however many there are; only the given names must
        // differ.
        if (name.empty()) continue;
        const std::u16string upper = UpperCaseWide(name);
        if (!names.insert(upper).second) RaiseQRDError(11431, MsgDuplicateConstraint, {FTableName, upper});
    }
}

// Returns true when the cursor asks for exclusive use and a cursor of another session is in the
// list. Cursors of the same session do not stand in the way, and a pair in which either has no
// session is passed over.
bool TQRDTableData::CheckCannotOpenExclusive(TQRDCursor* Cursor) {
    if (!Cursor->Exclusive()) return false;
    LockCursorList(false);
    bool result = false;
    for (const TQRDCursor* other : FCursorList) {
        if (other->Session() != nullptr && Cursor->Session() != nullptr &&
            other->Session()->SessionID() != Cursor->Session()->SessionID()) {
            result = true;
            break;
        }
    }
    UnlockCursorList();
    return result;
}

std::u16string TQRDTableData::FindIndex(TQRDCursor*, const TQRDWideStringList* FieldNamesList,
                                        const TQRDWideStringList* AscDescList,
                                        const TQRDWideStringList* CaseSensitivityList) {
    const int32_t id = FIndexManager->FindIndex(FieldNamesList, AscDescList, CaseSensitivityList);
    // No matching index is a normal answer and gives an empty name, while an id that has no
    // definition is an error.
    if (id == -1) return {};
    const TQRDMetaObjectDef* def = FIndexManager->IndexDefs()->GetDefByObjectId(id);
    if (def == nullptr) RaiseQRDError(11384, MsgCannotFindIndexByID, {id});
    return def->Name();
}

}  // namespace qrd
