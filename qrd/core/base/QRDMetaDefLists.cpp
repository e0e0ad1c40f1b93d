// The definition lists: ownership, look-ups, copies, the record layout and the
// constraint and view list operations.

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDTypeConversion.h"

namespace qrd {

namespace {

constexpr int32_t MsgNotOverridden = 64685;     // "The method '%s' not overrided in class '%s'"
constexpr int32_t MsgDuplicateName = 65015;     // "Duplicate field name %s"
constexpr int32_t MsgNotImplemented = 64762;    // "Not implemented yet"
constexpr int32_t MsgNilPointer = 64980;        // "Nil pointer occured"
constexpr int32_t MsgDifferentLengths = 65007;  // "Error - different lists length. L1 = %d, L2 = %d"

// Record sizes of definitions read from outside must not wrap.
int32_t AddSize(int32_t A, int32_t B) {
    int32_t sum = 0;
    // The builtin returns true when the sum does not fit: 2147483647 + 1 raises instead of giving
    // a negative size.
    if (__builtin_add_overflow(A, B, &sum))
        throw platform::EArithmeticError(platform::ArithmeticErrorKind::IntegerOverflow);
    return sum;
}

}  // namespace

// ---- TQRDMetaObjectDefs ---------------------------------------------------------

void TQRDMetaObjectDefs::CheckIndex(int32_t Index, bool AllowEnd) const {
    // Valid positions are 0 to Count() - 1. AllowEnd also admits Count() itself, the place after
    // the last entry, which only an insertion can use: with three entries, 3 passes for Insert and
    // raises for Delete.
    if (Index < 0 || Index > Count() || (Index == Count() && !AllowEnd)) throw platform::EListError(Index);
}

void TQRDMetaObjectDefs::RaiseIndexError(int32_t Index) { throw platform::EListError(Index); }

void TQRDMetaObjectDefs::SetItems(int32_t Index, std::unique_ptr<TQRDMetaObjectDef> Def) {
    // The definition that stood at this position is freed by the assignment.
    CheckIndex(Index);
    FDefsList[static_cast<size_t>(Index)] = std::move(Def);
}

TQRDMetaObjectDef* TQRDMetaObjectDefs::InternalAddCreated() {
    // The base list does not know which class of definition to make. A list that relies on the
    // base Assign has to override this, or copying its first definition raises 30339.
    RaiseQRDError(30339, MsgNotOverridden, {"InternalAddCreated", ClassName()});
}

void TQRDMetaObjectDefs::Assign(const TQRDMetaObjectDefs& Source) {
    // The list is emptied before Source is read, so Source must be another list. An error further
    // down leaves the definitions copied until then in place.
    Clear();
    // The names copied so far by their CRC, so that a long list is checked for a
    // duplicate name in one pass. A definition's CRC is always its name's (set with it,
    // copied with it).
    std::unordered_multimap<uint32_t, const TQRDMetaObjectDef*> copied;
    copied.reserve(static_cast<size_t>(Source.Count()));
    for (int32_t i = 0; i < Source.Count(); ++i) {
        const TQRDMetaObjectDef* from = Source.Items(i);
        // Only names with the same CRC are compared in full. Different names that share a CRC are
        // both kept; the same name twice raises 10424.
        const auto [first, last] = copied.equal_range(from->NameCRC());
        for (auto it = first; it != last; ++it)
            if (SameObjectName(it->second->NameCRC(), it->second->Name(), from->NameCRC(), from->Name()))
                RaiseQRDError(10424, MsgDuplicateName, {from->Name()});
        InternalAddCreated()->Assign(*from);
        copied.emplace(from->NameCRC(), from);
    }
}

int32_t TQRDMetaObjectDefs::Add(std::unique_ptr<TQRDMetaObjectDef> Def) {
    // The list takes ownership; the index returned stays right only until an entry before it is
    // inserted, deleted or moved.
    FDefsList.push_back(std::move(Def));
    return Count() - 1;
}

void TQRDMetaObjectDefs::Delete(int32_t Index) {
    CheckIndex(Index);
    // Frees the definition and shifts the later ones down by one, so pointers to it and stored
    // indexes behind it are no longer valid.
    FDefsList.erase(FDefsList.begin() + Index);
}

void TQRDMetaObjectDefs::Insert(int32_t Index, std::unique_ptr<TQRDMetaObjectDef> Def) {
    CheckIndex(Index, true);
    FDefsList.insert(FDefsList.begin() + Index, std::move(Def));
}

void TQRDMetaObjectDefs::Move(int32_t CurIndex, int32_t NewIndex) {
    // Equal indexes return before the range checks, so such a call does nothing even for an index
    // outside the list.
    if (CurIndex == NewIndex) return;
    CheckIndex(CurIndex);
    CheckIndex(NewIndex);
    auto item = std::move(FDefsList[static_cast<size_t>(CurIndex)]);
    FDefsList.erase(FDefsList.begin() + CurIndex);
    // NewIndex is the final position, counted after the removal: moving 0 to 2 in A, B, C, D first
    // leaves B, C, D and then gives B, C, A, D. The last valid NewIndex is then the end of the
    // shortened list, which insert accepts.
    FDefsList.insert(FDefsList.begin() + NewIndex, std::move(item));
}

void TQRDMetaObjectDefs::Clear() { FDefsList.clear(); }

int32_t TQRDMetaObjectDefs::GetDefNumberByName(std::u16string_view Name) const {
    return GetDefNumberByName(ObjectNameCRC(Name), Name);
}

int32_t TQRDMetaObjectDefs::GetDefNumberByName(uint32_t CRC, std::u16string_view Name) const {
    // Nil entries are skipped and the first match wins. The CRC goes with the name, so a caller
    // passing its own must compute it as ObjectNameCRC does, or the name may not be found.
    for (int32_t i = 0; i < Count(); ++i) {
        const TQRDMetaObjectDef* def = FDefsList[static_cast<size_t>(i)].get();
        if (def != nullptr && SameObjectName(def->NameCRC(), def->Name(), CRC, Name)) return i;
    }
    return -1;
}

TQRDMetaObjectDef* TQRDMetaObjectDefs::GetDefByName(std::u16string_view Name) const {
    const int32_t i = GetDefNumberByName(Name);
    return i < 0 ? nullptr : FDefsList[static_cast<size_t>(i)].get();
}

int32_t TQRDMetaObjectDefs::GetDefNumberByCRC(uint32_t CRC) const {
    // Goes by the CRC alone: of two names that share it, the one earlier in the list is returned.
    // Use the look-up by name where the exact object matters.
    for (int32_t i = 0; i < Count(); ++i) {
        const TQRDMetaObjectDef* def = FDefsList[static_cast<size_t>(i)].get();
        if (def != nullptr && def->NameCRC() == CRC) return i;
    }
    return -1;
}

int32_t TQRDMetaObjectDefs::GetDefNumberByObjectId(int32_t ObjectId) const {
    // Object ids belong to the definitions and are independent of list positions, so they still
    // find an entry after Move or Delete has shifted the others.
    for (int32_t i = 0; i < Count(); ++i) {
        const TQRDMetaObjectDef* def = FDefsList[static_cast<size_t>(i)].get();
        if (def != nullptr && def->ObjectID() == ObjectId) return i;
    }
    return -1;
}

TQRDMetaObjectDef* TQRDMetaObjectDefs::GetDefByObjectId(int32_t ObjectId) const {
    const int32_t i = GetDefNumberByObjectId(ObjectId);
    return i < 0 ? nullptr : FDefsList[static_cast<size_t>(i)].get();
}

// ---- TQRDIndexDefs --------------------------------------------------------------

TQRDMetaObjectDef* TQRDIndexDefs::InternalAddCreated() { return Append(std::make_unique<TQRDIndexDef>()); }

// The cast is unchecked and relies on this list holding index definitions only.
TQRDIndexDef* TQRDIndexDefs::GetIndexDef(int32_t Index) const { return static_cast<TQRDIndexDef*>(Items(Index)); }

void TQRDIndexDefs::SetIndexDef(int32_t Index, std::unique_ptr<TQRDIndexDef> Def) { SetItems(Index, std::move(Def)); }

TQRDIndexDef* TQRDIndexDefs::GetIndexDefByName(std::u16string_view Name) const {
    return static_cast<TQRDIndexDef*>(GetDefByName(Name));
}

TQRDIndexDef* TQRDIndexDefs::FindPrimaryIndex() const {
    // The first definition marked Primary wins; a table without a primary index gives nil.
    for (int32_t i = 0; i < Count(); ++i) {
        TQRDIndexDef* def = GetIndexDef(i);
        if (def->Primary) return def;
    }
    return nullptr;
}

int32_t TQRDIndexDefs::FindIndex(const TQRDWideStringList* FieldNames, const TQRDWideStringList* AscDescList,
                                 const TQRDWideStringList* CaseSensitivityList) const {
    // The three lists run in parallel, one entry per wanted column, so each must be given and all
    // must have the same length.
    if (FieldNames == nullptr) RaiseQRDError(10389, MsgNilPointer);
    if (AscDescList == nullptr) RaiseQRDError(10390, MsgNilPointer);
    if (CaseSensitivityList == nullptr) RaiseQRDError(10391, MsgNilPointer);
    const int32_t count = FieldNames->Count();
    if (AscDescList->Count() != count) RaiseQRDError(10276, MsgDifferentLengths, {count, AscDescList->Count()});
    if (CaseSensitivityList->Count() != count)
        RaiseQRDError(10277, MsgDifferentLengths, {count, CaseSensitivityList->Count()});
    std::vector<std::u16string> names, orders, cases;
    for (int32_t i = 0; i < count; ++i) {
        // Column names are compared without regard to case, but the order and case words are kept
        // as they stand and must match exactly below.
        names.push_back(UpperCaseWide(FieldNames->GetStrings(i)));
        orders.push_back(AscDescList->GetStrings(i));
        cases.push_back(CaseSensitivityList->GetStrings(i));
    }
    for (int32_t d = 0; d < Count(); ++d) {
        const TQRDIndexDef* def = GetIndexDef(d);
        // The wanted columns need only be the leading ones: A ASC, B DESC finds an index on A, B
        // descending, C, but not one on B, A. An index with fewer columns can't match, and a
        // request for no columns matches the first index in the list.
        if (def->ColumnCount() < count) continue;
        bool matches = true;
        for (int32_t i = 0; i < count && matches; ++i) {
            const auto at = static_cast<size_t>(i);
            const TQRDIndexColumn& column = def->Columns(i);
            matches = names[at] == UpperCaseWide(column.FieldName());
            // Each word adds one condition to the name match. A word other than the ones tested
            // here, such as an empty string, leaves that property open, so either direction or
            // either case rule is accepted.
            if (orders[at] == u"ASC") matches = matches && !column.Descending;
            if (orders[at] == u"DESC") matches = matches && column.Descending;
            if (cases[at] == u"CASE") matches = matches && !column.CaseInsensitive;
            if (cases[at] == u"NO_CASE") matches = matches && column.CaseInsensitive;
        }
        // The result is the object id, not the position in the list.
        if (matches) return def->ObjectID();
    }
    return -1;
}

// ---- TQRDFieldDefs --------------------------------------------------------------

TQRDMetaObjectDef* TQRDFieldDefs::InternalAddCreated() { return Append(std::make_unique<TQRDFieldDef>()); }

TQRDFieldDef* TQRDFieldDefs::GetFieldDefByName(std::u16string_view Name) const {
    return static_cast<TQRDFieldDef*>(GetDefByName(Name));
}

// Lays the fields out one after another behind the null bitmap and refreshes the three summary
// flags. It has to run again after fields, their sizes or their defaults change, because
// ApplyDefaultValuesToRecordBuffer relies on both the offsets and the flag.
void TQRDFieldDefs::RecalcFieldOffsets() {
    FVarcharOrBLOBFieldsExists = false;
    FAutoIncFieldsExists = false;
    FDefaultValuesExists = false;
    int32_t memoryOffset = NullBitmapSize();
    int32_t diskOffset = memoryOffset;
    for (int32_t i = 0; i < Count(); ++i) {
        TQRDFieldDef* def = FieldDef(i);
        // Memory and disk layouts start together and drift apart where a field's two sizes differ.
        // With a bitmap of 1 byte and a first field of 10 bytes in memory and 4 on disk, the
        // second field lies at 11 in memory and at 5 on disk.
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

int32_t TQRDFieldDefs::GetMemoryRecordBufferSize() const {
    // Adds up the sizes afresh, so the result does not depend on offsets computed earlier; it
    // equals the end of the last field in memory.
    int32_t size = NullBitmapSize();
    for (int32_t i = 0; i < Count(); ++i) size = AddSize(size, FieldDef(i)->MemoryDataSize);
    return size;
}

namespace {

// Copies a default's bytes into a field's place: text is cut so that its zero of
// the field's width fits, other data is cut to the place.
void CopyDefaultIntoField(const TQRDFieldDef& def, const uint8_t* data, int32_t size, uint8_t* place) {
    const int32_t room = def.MemoryDataSize;
    if (room <= 0 || size <= 0) return;
    const bool wide = IsWideStringFieldType(def.BaseFieldType);
    const bool text = IsStringFieldType(def.BaseFieldType) && !IsBLOBFieldType(def.BaseFieldType);
    if (!text) {
        // A default shorter than the place leaves the remaining bytes as they were.
        std::memcpy(place, data, static_cast<size_t>(std::min(size, room)));
        return;
    }
    const int32_t width = wide ? 2 : 1;
    // One terminator is set aside before cutting: 12 bytes of wide text in a place of 10 are cut
    // to 8, and the zero fills bytes 8 and 9.
    int32_t length = std::min(TextBufferLength(data, wide ? aftWideString : aftString, size), room - width);
    // A place narrower than one terminator gives a negative length: room 1 for wide text makes 1 -
    // 2 = -1. Nothing is copied then, and the memset is held to the single byte available.
    if (length < 0) length = 0;
    // Never cuts a wide character in half: a place of 9 bytes allows 7, which becomes 6.
    length -= length % width;
    std::memcpy(place, data, static_cast<size_t>(length));
    std::memset(place + length, 0, static_cast<size_t>(std::min(width, room - length)));
}

// A BLOB field's slot holds the handle of a value block, never the default's bytes:
// the default becomes a value block of the current edit (text without its
// terminator), which a cancel frees and a post keeps. Other fields take the bytes.
void ApplyDefault(const TQRDFieldDef& def, int32_t FieldNo, const uint8_t* data, int32_t size,
                  uint8_t* RecordBuffer) {
    if (!IsBLOBFieldType(def.BaseFieldType)) {
        CopyDefaultIntoField(def, data, size, RecordBuffer + def.MemoryOffset);
        return;
    }
    // BLOBs other than the two text kinds keep their full size, as a zero byte in them is data.
    int32_t length = size;
    if (def.BaseFieldType == bftClob) length = TextBufferLength(data, aftString, size);
    if (def.BaseFieldType == bftWideClob) length = TextBufferLength(data, aftWideString, size);
    WriteBLOBValue(RecordBuffer, def, FieldNo, data, length);
}

}  // namespace

void TQRDFieldDefs::ApplyDefaultValuesToRecordBuffer(uint8_t* RecordBuffer) const {
    // The flag spares the scan for tables without defaults. It and the offsets come from
    // RecalcFieldOffsets, which must have run for the present fields.
    if (!FDefaultValuesExists || RecordBuffer == nullptr) return;
    for (int32_t i = 0; i < Count(); ++i) {
        const TQRDFieldDef* def = FieldDef(i);
        const TQRDVariant& value = def->DefaultValue();
        // A field without a default keeps both its bytes and its null bit.
        if (value.IsNull()) continue;
        if (value.DataType() == def->BaseFieldType) {
            ApplyDefault(*def, i, static_cast<const uint8_t*>(value.PData()), value.DataSize(), RecordBuffer);
        } else {
            // The default is stored in another type than the field's, so it is converted first.
            // The holder keeps the converted block alive until ApplyDefault has copied from it.
            int32_t castSize = 0;
            TQRDMemoryBlock cast(MemoryManager(), ConvertBuffer(value.PData(), value.DataSize(), value.DataType(),
                                                                 def->BaseFieldType, castSize));
            ApplyDefault(*def, i, cast.As<uint8_t>(), castSize, RecordBuffer);
        }
        // Clears the field's null bit now that it has a value; without this the default would
        // still read as null. Field 10 is bit 2 of byte 1, so the mask clears the value 4 there.
        RecordBuffer[i / 8] = static_cast<uint8_t>(RecordBuffer[i / 8] & ~(1u << (i % 8)));
    }
}

// ---- TQRDConstraintDefs ---------------------------------------------------------

TQRDConstraintDefNotNull* TQRDConstraintDefs::AddNotNull() { return Append(std::make_unique<TQRDConstraintDefNotNull>()); }

TQRDConstraintDefCheck* TQRDConstraintDefs::AddCheck() { return Append(std::make_unique<TQRDConstraintDefCheck>()); }

TQRDConstraintDefPrimary* TQRDConstraintDefs::AddPK() { return Append(std::make_unique<TQRDConstraintDefPrimary>()); }

TQRDConstraintDefUnique* TQRDConstraintDefs::AddUnique() { return Append(std::make_unique<TQRDConstraintDefUnique>()); }

TQRDConstraintDefForeignKey* TQRDConstraintDefs::AddFK() {
    // Set here so that the flag is right without a scan; only Delete has to recount.
    ForeignKeysExists = true;
    return Append(std::make_unique<TQRDConstraintDefForeignKey>());
}

TQRDConstraintDefForeignKeyAction* TQRDConstraintDefs::AddFKAction() {
    ForeignKeysActionsExists = true;
    return Append(std::make_unique<TQRDConstraintDefForeignKeyAction>());
}

TQRDConstraintDef* TQRDConstraintDefs::AddByType(TQRDConstraintType Type) {
    switch (Type) {
        case ctPK: return AddPK();
        case ctFK: return AddFK();
        case ctUnique: return AddUnique();
        case ctNotNull: return AddNotNull();
        case ctCheck: return AddCheck();
        case ctFKAction: return AddFKAction();
    }
    // Reached only by a value outside the listed types; Assign turns this nil into error 30035.
    return nullptr;
}

// Replaces the base version because the entries are of different classes: each copy is made by the
// source entry's constraint type. Names are not checked for duplicates here. Clear resets the
// foreign-key flags and the Add methods set them again as the copies arrive.
void TQRDConstraintDefs::Assign(const TQRDMetaObjectDefs& Source) {
    Clear();
    for (int32_t i = 0; i < Source.Count(); ++i) {
        // A nil entry or one that is not a constraint gives nil here and ends in 30035.
        const auto* from = dynamic_cast<const TQRDConstraintDef*>(Source.Items(i));
        TQRDConstraintDef* def = from == nullptr ? nullptr : AddByType(from->ConstraintType());
        if (def == nullptr) RaiseQRDError(30035, MsgNotImplemented);
        def->Assign(*from);
    }
}

void TQRDConstraintDefs::Delete(int32_t Index) {
    TQRDMetaObjectDefs::Delete(Index);
    // The entry removed may have been the last of its kind, which only a scan of the remaining
    // ones can tell.
    RecalcForeignKeyFlags();
}

void TQRDConstraintDefs::Clear() {
    TQRDMetaObjectDefs::Clear();
    ForeignKeysExists = false;
    ForeignKeysActionsExists = false;
}

void TQRDConstraintDefs::RecalcForeignKeyFlags() {
    ForeignKeysExists = false;
    ForeignKeysActionsExists = false;
    for (int32_t i = 0; i < Count(); ++i) {
        const TQRDConstraintType type = ConstraintDef(i)->ConstraintType();
        if (type == ctFK) ForeignKeysExists = true;
        if (type == ctFKAction) ForeignKeysActionsExists = true;
    }
}

bool TQRDConstraintDefs::ForeignKeysActionsUpdateExists() const {
    // Without any action entry the answer is known at once. The type test in the loop must stay
    // ahead of the cast, which is unchecked.
    if (!ForeignKeysActionsExists) return false;
    for (int32_t i = 0; i < Count(); ++i) {
        const TQRDConstraintDef* def = ConstraintDef(i);
        if (def->ConstraintType() == ctFKAction &&
            static_cast<const TQRDConstraintDefForeignKeyAction*>(def)->UpdateAction != cfkaNoAction)
            return true;
    }
    return false;
}

bool TQRDConstraintDefs::ForeignKeysActionsDeleteExists() const {
    if (!ForeignKeysActionsExists) return false;
    for (int32_t i = 0; i < Count(); ++i) {
        const TQRDConstraintDef* def = ConstraintDef(i);
        // Only actions that do something count: a list whose entries all have cfkaNoAction on
        // delete gives false even though the flag is set.
        if (def->ConstraintType() == ctFKAction &&
            static_cast<const TQRDConstraintDefForeignKeyAction*>(def)->DeleteAction != cfkaNoAction)
            return true;
    }
    return false;
}

// Takes foreign keys and their actions out of this list. Keys are copied to Dest when it is given,
// while actions are dropped: from PK, FK, FK action, check this list keeps PK and check, and Dest
// receives the FK.
void TQRDConstraintDefs::ExtractForeignKeys(TQRDConstraintDefs* Dest) {
    int32_t i = 0;
    while (i < Count()) {
        const TQRDConstraintDef* def = ConstraintDef(i);
        if (def->ConstraintType() != ctFK && def->ConstraintType() != ctFKAction) {
            ++i;
            continue;
        }
        // The copy must come before Delete, which frees def.
        if (def->ConstraintType() == ctFK && Dest != nullptr) Dest->AddFK()->Assign(*def);
        // The index stays, because the next entry has moved into this position.
        Delete(i);
    }
}

// ---- TQRDSequenceDefs, TQRDViewDefs ---------------------------------------------

TQRDMetaObjectDef* TQRDSequenceDefs::InternalAddCreated() { return Append(std::make_unique<TQRDSequenceDef>()); }

TQRDSequenceDef* TQRDSequenceDefs::GetSequenceDefByName(std::u16string_view Name) const {
    return static_cast<TQRDSequenceDef*>(GetDefByName(Name));
}

TQRDMetaObjectDef* TQRDViewDefs::InternalAddCreated() { return Append(std::make_unique<TQRDViewDef>()); }

bool TQRDViewDefs::FindChildren(std::u16string_view Name) const {
    // Looks at direct readers only; a view that reads the name through another view is not itself
    // counted, but the view between them is.
    for (int32_t i = 0; i < Count(); ++i)
        if (ViewDef(i)->ReadsObject(Name)) return true;
    return false;
}

void TQRDViewDefs::DeleteChildren(std::u16string_view Name) {
    // Collects the starting name and the name of each view deleted, so that views built on deleted
    // views go too. If V1 reads T and V2 reads V1, deleting the children of T removes V1 and then
    // V2. The object called Name is not deleted on its own account.
    std::vector<std::u16string> removed{std::u16string(Name)};
    bool found = true;
    while (found) {
        // Each deletion restarts the scan from the top, since a view passed over earlier may read
        // the one just removed. Every repeat has shortened the list by one, so the loop ends.
        found = false;
        for (int32_t i = 0; i < Count() && !found; ++i) {
            const TQRDViewDef* view = ViewDef(i);
            const bool reads = std::any_of(removed.begin(), removed.end(),
                                           [view](const std::u16string& n) { return view->ReadsObject(n); });
            if (!reads) continue;
            // The name is copied before Delete frees the view.
            removed.push_back(view->Name());
            Delete(i);
            found = true;
        }
    }
}

}  // namespace qrd
