// The definition lists: ownership, look-ups, copies, the record layout and the
// constraint list's foreign-key flags.

#include "platform/text/CaseMap.h"
#include "platform/text/Errors.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/core/base/QR4TableDataParts.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr int32_t MsgNotOverridden = 64205;     // "The method '%s' not overrided in class '%s'"
constexpr int32_t MsgDuplicateName = 64459;     // "Duplicate field name %s"
constexpr int32_t MsgDifferentLengths = 64419;  // "Error - different lists length. L1 = %d, L2 = %d"

// Record sizes of definitions read from outside must not wrap.
int32_t AddSize(int32_t A, int32_t B) {
    int32_t sum = 0;
    // The builtin reports a wrap instead of letting signed overflow happen: 2147483647 plus 1
    // makes it return true, and the sum is never handed back.
    if (__builtin_add_overflow(A, B, &sum))
        throw platform::EArithmeticError(platform::ArithmeticErrorKind::IntegerOverflow);
    return sum;
}

}  // namespace

// ---- TQR4MetaObjectDefs ---------------------------------------------------------

void TQR4MetaObjectDefs::CheckIndex(int32_t Index, bool AllowEnd) const {
    // AllowEnd admits Index equal to Count(), the place just past the last item. With three items,
    // 3 passes for Insert but raises for SetItem, Delete and Move.
    if (Index < 0 || Index > Count() || (Index == Count() && !AllowEnd)) throw platform::EListError(Index);
}

void TQR4MetaObjectDefs::RaiseIndexError(int32_t Index) { throw platform::EListError(Index); }

void TQR4MetaObjectDefs::SetItem(int32_t Index, std::unique_ptr<TQR4MetaObjectDef> Def) {
    CheckIndex(Index);
    // The list owns its definitions, so the one replaced here is destroyed and pointers to it
    // taken earlier become invalid.
    FDefsList[static_cast<size_t>(Index)] = std::move(Def);
}

int32_t TQR4MetaObjectDefs::Add(std::unique_ptr<TQR4MetaObjectDef> Def) {
    // Only the unique_ptr moves when the vector grows, so pointers to definitions already in the
    // list stay valid after an Add.
    FDefsList.push_back(std::move(Def));
    return Count() - 1;
}

TQR4MetaObjectDef* TQR4MetaObjectDefs::InternalAddCreated() {
    // A list class that copies through the base Assign must override this to append a definition
    // of its own type. The base knows no type to create, so it raises 30339 with the class name.
    RaiseQR4Error(30339, MsgNotOverridden, {"InternalAddCreated", ClassName()});
}

void TQR4MetaObjectDefs::Assign(const TQR4MetaObjectDefs& Source) {
    // Source must be another list: this one is emptied before Source is read.
    Clear();
    for (int32_t i = 0; i < Source.Count(); ++i) {
        const TQR4MetaObjectDef* from = Source.GetItem(i);
        // The look-up runs over the copies made so far and ignores case, so a Source holding "Id"
        // and "ID" raises 10424 at the second. The copies before it stay in the list.
        if (GetDefNumberByName(from->Name()) >= 0) RaiseQR4Error(10424, MsgDuplicateName, {from->Name()});
        // InternalAddCreated picks the concrete definition type and appends it; the definition
        // then copies its own content.
        InternalAddCreated()->Assign(*from);
    }
}

void TQR4MetaObjectDefs::Delete(int32_t Index) {
    CheckIndex(Index);
    FDefsList.erase(FDefsList.begin() + Index);
}

void TQR4MetaObjectDefs::Insert(int32_t Index, std::unique_ptr<TQR4MetaObjectDef> Def) {
    CheckIndex(Index, true);
    FDefsList.insert(FDefsList.begin() + Index, std::move(Def));
}

void TQR4MetaObjectDefs::Move(int32_t CurIndex, int32_t NewIndex) {
    if (CurIndex == NewIndex) return;
    CheckIndex(CurIndex);
    CheckIndex(NewIndex);
    // The item is taken out before the erase, which would otherwise destroy it. NewIndex is its
    // place in the finished list: moving 0 to 2 in A, B, C, D gives B, C, A, D.
    auto item = std::move(FDefsList[static_cast<size_t>(CurIndex)]);
    FDefsList.erase(FDefsList.begin() + CurIndex);
    FDefsList.insert(FDefsList.begin() + NewIndex, std::move(item));
}

void TQR4MetaObjectDefs::Clear() {
    while (Count() > 0) Delete(0);
    FDefsList.clear();
}

// Returns the first definition whose name matches without regard to case, or -1. The name passed
// in is upper-cased once, before the loop.
int32_t TQR4MetaObjectDefs::GetDefNumberByName(std::string_view Name) const {
    const std::string wanted = platform::UpperCaseAnsi(Name);
    for (int32_t i = 0; i < Count(); ++i) {
        const std::string& name = FDefsList[static_cast<size_t>(i)]->Name();
        // The length test spares the upper-casing of names that cannot match. It relies on
        // upper-casing leaving the length of a name unchanged.
        if (name.size() == wanted.size() && platform::UpperCaseAnsi(name) == wanted) return i;
    }
    return -1;
}

TQR4MetaObjectDef* TQR4MetaObjectDefs::GetDefByName(std::string_view Name) const {
    const int32_t i = GetDefNumberByName(Name);
    // The list keeps ownership of what it returns; an unknown name gives nullptr, not an error.
    return i < 0 ? nullptr : FDefsList[static_cast<size_t>(i)].get();
}

// A linear search by object id, which is independent of the position in the list: positions shift
// on Insert, Move and Delete, the id does not.
int32_t TQR4MetaObjectDefs::GetDefNumberByObjectId(int32_t ObjectId) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (FDefsList[static_cast<size_t>(i)]->ObjectID == ObjectId) return i;
    return -1;
}

TQR4MetaObjectDef* TQR4MetaObjectDefs::GetDefByObjectId(int32_t ObjectId) const {
    const int32_t i = GetDefNumberByObjectId(ObjectId);
    return i < 0 ? nullptr : FDefsList[static_cast<size_t>(i)].get();
}

// ---- TQR4IndexDefs --------------------------------------------------------------

TQR4MetaObjectDef* TQR4IndexDefs::InternalAddCreated() { return Append(std::make_unique<TQR4IndexDef>()); }

// The cast is unchecked, so nothing but TQR4IndexDef objects may be put in this list, including
// through the inherited Add and Insert.
TQR4IndexDef* TQR4IndexDefs::GetIndexDef(int32_t Index) const { return static_cast<TQR4IndexDef*>(GetItem(Index)); }

void TQR4IndexDefs::SetIndexDef(int32_t Index, std::unique_ptr<TQR4IndexDef> Def) { SetItem(Index, std::move(Def)); }

TQR4IndexDef* TQR4IndexDefs::GetIndexDefByName(std::string_view Name) const {
    return static_cast<TQR4IndexDef*>(GetDefByName(Name));
}

// Returns the first index marked Primary, or nullptr when the table has none.
TQR4IndexDef* TQR4IndexDefs::FindPrimaryIndex() const {
    for (int32_t i = 0; i < Count(); ++i)
        if (GetIndexDef(i)->Primary) return GetIndexDef(i);
    return nullptr;
}

// Finds the first index whose leading columns match the given fields in the same order, and
// returns its object id, not its position; -1 when none fits. The three lists run in parallel, one
// entry per field, so unequal lengths raise 10276 or 10277.
int32_t TQR4IndexDefs::FindIndex(const std::vector<std::string>* FieldNames, const std::vector<std::string>* AscDescList,
                                 const std::vector<std::string>* CaseSensitivityList) const {
    if (FieldNames == nullptr) RaiseQR4Error(10389, MsgNilPointer);
    if (AscDescList == nullptr) RaiseQR4Error(10390, MsgNilPointer);
    if (CaseSensitivityList == nullptr) RaiseQR4Error(10391, MsgNilPointer);
    const auto count = static_cast<int32_t>(FieldNames->size());
    if (AscDescList->size() != FieldNames->size())
        RaiseQR4Error(10276, MsgDifferentLengths, {count, static_cast<int32_t>(AscDescList->size())});
    if (CaseSensitivityList->size() != FieldNames->size())
        RaiseQR4Error(10277, MsgDifferentLengths, {count, static_cast<int32_t>(CaseSensitivityList->size())});
    std::vector<std::string> names;
    names.reserve(FieldNames->size());
    for (const std::string& name : *FieldNames) names.push_back(platform::UpperCaseAnsi(name));
    for (int32_t d = 0; d < Count(); ++d) {
        const TQR4IndexDef* def = GetIndexDef(d);
        // An index may have more columns than asked for: one on A, B, C serves a request for A, B,
        // but one on A alone does not. With no field names the first index matches.
        if (def->ColumnCount() < count) continue;
        bool matches = true;
        for (int32_t i = 0; i < count && matches; ++i) {
            const auto at = static_cast<size_t>(i);
            const TQR4IndexColumn& column = def->GetColumn(i);
            const std::string& order = (*AscDescList)[at];
            const std::string& sensitivity = (*CaseSensitivityList)[at];
            matches = names[at] == platform::UpperCaseAnsi(column.FieldName);
            // Order and case sensitivity restrict the match only when they hold exactly these
            // upper-case words. With another text, such as an empty one, a column of either kind
            // is accepted.
            if (order == "ASC") matches = matches && !column.Descending;
            if (order == "DESC") matches = matches && column.Descending;
            if (sensitivity == "CASE") matches = matches && !column.CaseInsensitive;
            if (sensitivity == "NO_CASE") matches = matches && column.CaseInsensitive;
        }
        if (matches) return def->ObjectID;
    }
    return -1;
}

// ---- TQR4FieldDefs --------------------------------------------------------------

TQR4MetaObjectDef* TQR4FieldDefs::InternalAddCreated() { return Append(std::make_unique<TQR4FieldDef>()); }

TQR4FieldDef* TQR4FieldDefs::GetFieldDefByName(std::string_view Name) const {
    return static_cast<TQR4FieldDef*>(GetDefByName(Name));
}

// Lays the fields out one after another behind the NULL bitmap, in list order, for memory and disk
// separately. With a 2-byte bitmap and memory sizes 4 and 8, the memory offsets are 2 and 6. It
// must run again after fields are added, removed, moved or resized, or the offsets go stale.
void TQR4FieldDefs::RecalcFieldOffsets() {
    // The flags are rebuilt from nothing, so one set by a field since removed does not linger.
    // TQR4BaseFieldManager asks about defaults and autoincrement fields before it fills a new
    // record.
    FVarcharOrBLOBFieldsExists = false;
    FAutoIncFieldsExists = false;
    FDefaultValuesExists = false;
    int32_t memoryOffset = NullBitmapSize();
    int32_t diskOffset = memoryOffset;
    for (int32_t i = 0; i < Count(); ++i) {
        TQR4FieldDef* def = GetItem(i);
        def->MemoryOffset = memoryOffset;
        def->DiskOffset = diskOffset;
        memoryOffset = AddSize(memoryOffset, def->MemoryDataSize);
        diskOffset = AddSize(diskOffset, def->DiskDataSize);
        if (IsVarcharFieldType(def->BaseFieldType) || IsBLOBFieldType(def->BaseFieldType))
            FVarcharOrBLOBFieldsExists = true;
        if (IsAutoincFieldType(def->AdvancedFieldType)) FAutoIncFieldsExists = true;
        if (!def->DefaultValue().IsNull()) FDefaultValuesExists = true;
    }
}

// Sums the sizes afresh, so it does not depend on RecalcFieldOffsets having run since the list
// changed. A total beyond int32_t throws.
int32_t TQR4FieldDefs::GetMemoryRecordBufferSize() const {
    int32_t size = NullBitmapSize();
    for (int32_t i = 0; i < Count(); ++i) size = AddSize(size, GetItem(i)->MemoryDataSize);
    return size;
}

int64_t TQR4FieldDefs::MemoryRecordSize() const {
    // The 64-bit sum cannot wrap for an int32_t number of int32_t sizes, so an oversized record
    // gives its true size here where GetMemoryRecordBufferSize throws.
    int64_t size = NullBitmapSize();
    for (int32_t i = 0; i < Count(); ++i) size += GetItem(i)->MemoryDataSize;
    return size;
}

// ---- TQR4ConstraintDefs ---------------------------------------------------------

TQR4ConstraintDefNotNull* TQR4ConstraintDefs::AddNotNull() { return Append(std::make_unique<TQR4ConstraintDefNotNull>()); }

TQR4ConstraintDefCheck* TQR4ConstraintDefs::AddCheck() { return Append(std::make_unique<TQR4ConstraintDefCheck>()); }

TQR4ConstraintDefPrimary* TQR4ConstraintDefs::AddPK() { return Append(std::make_unique<TQR4ConstraintDefPrimary>()); }

TQR4ConstraintDefUnique* TQR4ConstraintDefs::AddUnique() { return Append(std::make_unique<TQR4ConstraintDefUnique>()); }

TQR4ConstraintDefForeignKey* TQR4ConstraintDefs::AddFK() {
    // A foreign key has to enter the list through AddFK, directly or by way of AddByType, for this
    // flag to be set; the plain Add does not touch it.
    ForeignKeysExists = true;
    return Append(std::make_unique<TQR4ConstraintDefForeignKey>());
}

TQR4ConstraintDefForeignKeyAction* TQR4ConstraintDefs::AddFKAction() {
    ForeignKeysActionsExists = true;
    return Append(std::make_unique<TQR4ConstraintDefForeignKeyAction>());
}

// Makes the constraint class that belongs to a type byte. An unknown type adds nothing and returns
// nullptr, which Assign and LoadFromStream each turn into their own error.
TQR4ConstraintDef* TQR4ConstraintDefs::AddByType(uint8_t Type) {
    switch (Type) {
        case ctPK: return AddPK();
        case ctFK: return AddFK();
        case ctUnique: return AddUnique();
        case ctNotNull: return AddNotNull();
        case ctCheck: return AddCheck();
        case ctFKAction: return AddFKAction();
        default: return nullptr;
    }
}

void TQR4ConstraintDefs::Assign(const TQR4MetaObjectDefs& Source) {
    Clear();
    // AddFK and AddFKAction only ever set the flags, so they have to be lowered before the copying
    // starts.
    ForeignKeysExists = false;
    ForeignKeysActionsExists = false;
    for (int32_t i = 0; i < Source.Count(); ++i) {
        // An item that is no constraint gives nullptr from the cast and ends in the same error
        // 30035 as an unknown type.
        const auto* from = dynamic_cast<const TQR4ConstraintDef*>(Source.GetItem(i));
        TQR4ConstraintDef* def = from == nullptr ? nullptr : AddByType(from->ConstraintType);
        if (def == nullptr) RaiseQR4Error(30035, MsgNotImplemented);
        def->Assign(*from);
    }
}

void TQR4ConstraintDefs::Delete(int32_t Index) {
    TQR4MetaObjectDefs::Delete(Index);
    // Another foreign key may remain, so the flags are worked out again from what is left: after
    // deleting one of two foreign keys, ForeignKeysExists is still true.
    ForeignKeysExists = false;
    ForeignKeysActionsExists = false;
    for (int32_t i = 0; i < Count(); ++i) {
        const TQR4ConstraintType type = GetItem(i)->ConstraintType;
        if (type == ctFK) ForeignKeysExists = true;
        if (type == ctFKAction) ForeignKeysActionsExists = true;
    }
}

bool TQR4ConstraintDefs::ForeignKeysActionsUpdateExists() const {
    if (!ForeignKeysActionsExists) return false;
    for (int32_t i = 0; i < Count(); ++i) {
        const TQR4ConstraintDef* def = GetItem(i);
        // The type is tested first because the static_cast is valid only for a ctFKAction
        // definition.
        if (def->ConstraintType == ctFKAction &&
            static_cast<const TQR4ConstraintDefForeignKeyAction*>(def)->UpdateAction != cfkaNoAction)
            return true;
    }
    return false;
}

bool TQR4ConstraintDefs::ForeignKeysActionsDeleteExists() const {
    // Without action constraints the answer is known from the flag and the list is not walked.
    if (!ForeignKeysActionsExists) return false;
    for (int32_t i = 0; i < Count(); ++i) {
        const TQR4ConstraintDef* def = GetItem(i);
        if (def->ConstraintType == ctFKAction &&
            static_cast<const TQR4ConstraintDefForeignKeyAction*>(def)->DeleteAction != cfkaNoAction)
            return true;
    }
    return false;
}

// ---- TQR4SequenceDefs -----------------------------------------------------------

TQR4MetaObjectDef* TQR4SequenceDefs::InternalAddCreated() { return Append(std::make_unique<TQR4SequenceDef>()); }

// Ignores case, as GetDefByName does, and returns nullptr for an unknown name.
TQR4SequenceDef* TQR4SequenceDefs::GetSequenceDefByName(std::string_view Name) const {
    return static_cast<TQR4SequenceDef*>(GetDefByName(Name));
}

}  // namespace qr4
