/*
 * Holds the field and foreign key definitions of a table as two ordered lists that own their
 * items, with lookup and deletion by name and deep copying. Items live on the heap behind unique
 * pointers, so a pointer from an add or a lookup stays valid while the list grows, and dies when
 * its item is deleted or the list is cleared or assigned to. Adding does not compare names: of two
 * equal names, a lookup or a deletion by name reaches the first. Lookups by name answer nullptr
 * when nothing matches, while deletions raise a numbered error.
 */
#include "qr4/components/QR4AdvDefs.h"

#include "platform/text/CaseMap.h"
#include "platform/text/Collation.h"
#include "platform/text/Errors.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr int32_t MsgFieldNotFound = 64214;            // "Field '%s' not found"
constexpr int32_t MsgInvalidItemNumber = 64421;        // "Invalid item number - ItemNo = %d, ItemCount = %d"
constexpr int32_t MsgForeignKeyNotFound = 64544;       // "Cannot find foreign key '%s'"

constexpr int32_t ErrFieldDefNotFound = 30349;
constexpr int32_t ErrForeignKeyNotFound = 11396;
constexpr int32_t ErrInvalidForeignKeyNo = 11397;

// Zero from the comparison means equal, so names that differ in bytes can still match. The field
// lookup and deletion both go through here and so agree on what a name is.
bool SameTextLocale(std::string_view A, std::string_view B) { return platform::CompareTextAnsi(A, B, true) == 0; }

}  // namespace

// ---- Field definitions ------------------------------------------------------------------

void TQR4AdvFieldDef::Assign(const TQR4AdvFieldDef& Source) {
    if (&Source == this) return;
    Name = Source.Name;
    DataType = Source.DataType;
    Required = Source.Required;
    Size = Source.Size;
    FDefaultValue.Assign(Source.FDefaultValue, true);
    FMinValue.Assign(Source.FMinValue, true);
    FMaxValue.Assign(Source.FMaxValue, true);
    BlobCompressionAlgorithm = Source.BlobCompressionAlgorithm;
    BlobCompressionMode = Source.BlobCompressionMode;
    BlobBlockSize = Source.BlobBlockSize;
    AutoincIncrement = Source.AutoincIncrement;
    AutoincInitialValue = Source.AutoincInitialValue;
    AutoincMinValue = Source.AutoincMinValue;
    AutoincMaxValue = Source.AutoincMaxValue;
    AutoincCycled = Source.AutoincCycled;
}

// The throw stays out of line so that the inline accessor in the header holds just the range test.
// The foreign key list answers a bad index with nullptr instead.
void TQR4AdvFieldDefs::RaiseIndexError(int32_t Index) { throw platform::EListError(Index); }

TQR4AdvFieldDef* TQR4AdvFieldDefs::AddFieldDef() {
    FDefsList.push_back(std::make_unique<TQR4AdvFieldDef>());
    return FDefsList.back().get();
}

TQR4AdvFieldDef* TQR4AdvFieldDefs::Add(std::string_view Name, TQR4AdvancedFieldType DataType, int32_t Size,
                                       bool Required) {
    TQR4AdvFieldDef* def = AddFieldDef();
    def->Name = Name;
    def->DataType = DataType;
    def->Size = Size;
    def->Required = Required;
    return def;
}

void TQR4AdvFieldDefs::DeleteFieldDef(std::string_view FieldName) {
    for (auto it = FDefsList.begin(); it != FDefsList.end(); ++it) {
        if (SameTextLocale((*it)->Name, FieldName)) {
            // Erasing ends the use of the iterator, so the loop must be left at once. Later fields
            // move down one place: after deleting index 1 of 3, the former index 2 is index 1.
            FDefsList.erase(it);
            return;
        }
    }
    RaiseQR4Error(ErrFieldDefNotFound, MsgFieldNotFound, {FieldName});
}

TQR4AdvFieldDef* TQR4AdvFieldDefs::Find(std::string_view Name) const {
    for (const auto& def : FDefsList)
        if (SameTextLocale(def->Name, Name)) return def.get();
    return nullptr;
}

bool TQR4AdvFieldDefs::IsVarcharExists() const {
    for (const auto& def : FDefsList)
        if (def->DataType == aftString || def->DataType == aftWideString) return true;
    return false;
}

void TQR4AdvFieldDefs::Assign(const TQR4AdvFieldDefs& Source) {
    // Without this test, Clear would empty the source before it is copied.
    if (&Source == this) return;
    Clear();
    for (const auto& def : Source.FDefsList) AddFieldDef()->Assign(*def);
}

// ---- Foreign keys -----------------------------------------------------------------------

void TQR4ForeignKeyDef::Assign(const platform::TPersistent* Source) {
    // A null Source fails the cast too, and then goes to the base class like an object of a
    // foreign type.
    if (const auto* def = dynamic_cast<const TQR4ForeignKeyDef*>(Source)) {
        Assign(*def);
        return;
    }
    platform::TPersistent::Assign(Source);
}

void TQR4ForeignKeyDef::Assign(const TQR4ForeignKeyDef& Source) {
    if (&Source == this) return;
    Name = Source.Name;
    DeleteAction = Source.DeleteAction;
    UpdateAction = Source.UpdateAction;
    MatchType = Source.MatchType;
    ReferencedTableName = Source.ReferencedTableName;
    Columns = Source.Columns;
}

void TQR4ForeignKeyDefs::Assign(const platform::TPersistent* Source) {
    if (const auto* defs = dynamic_cast<const TQR4ForeignKeyDefs*>(Source)) {
        Assign(*defs);
        return;
    }
    platform::TPersistent::Assign(Source);
}

void TQR4ForeignKeyDefs::Assign(const TQR4ForeignKeyDefs& Source) {
    if (&Source == this) return;
    Clear();
    // Each copy is a new item, so later changes to Source's definitions do not show here.
    for (const auto& def : Source.FDefsList) AddForeignKeyDef()->Assign(*def);
}

TQR4ForeignKeyDef* TQR4ForeignKeyDefs::GetForeignKeyDef(int32_t Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    return FDefsList[static_cast<size_t>(Index)].get();
}

TQR4ForeignKeyDef* TQR4ForeignKeyDefs::AddForeignKeyDef() {
    FDefsList.push_back(std::make_unique<TQR4ForeignKeyDef>());
    return FDefsList.back().get();
}

TQR4ForeignKeyDef* TQR4ForeignKeyDefs::Add(std::string_view Name, std::string_view Columns,
                                           std::string_view ReferencedTableName, TQR4ForeignKeyMatchType MatchType,
                                           TQR4ForeignKeyAction DeleteAction, TQR4ForeignKeyAction UpdateAction) {
    TQR4ForeignKeyDef* def = AddForeignKeyDef();
    def->Name = Name;
    def->Columns = Columns;
    def->ReferencedTableName = ReferencedTableName;
    def->MatchType = MatchType;
    def->DeleteAction = DeleteAction;
    def->UpdateAction = UpdateAction;
    return def;
}

int32_t TQR4ForeignKeyDefs::IndexOf(std::string_view Name) const {
    // Upper-cased once, outside the loop. This is not the collator comparison the field list uses,
    // so the two lists need not agree on which names are equal.
    const std::string wanted = platform::UpperCaseAnsi(Name);
    for (size_t i = 0; i < FDefsList.size(); ++i)
        if (platform::UpperCaseAnsi(FDefsList[i]->Name) == wanted) return static_cast<int32_t>(i);
    return -1;
}

// A missing name gives index -1, which the range test in GetForeignKeyDef turns into nullptr.
TQR4ForeignKeyDef* TQR4ForeignKeyDefs::Find(std::string_view Name) const { return GetForeignKeyDef(IndexOf(Name)); }

void TQR4ForeignKeyDefs::Delete(int32_t Index) {
    // With 3 keys the valid indexes are 0 to 2, so Delete(3) raises with ItemNo 3 and ItemCount 3.
    // On an empty list every index raises.
    if (Index < 0 || Index >= Count()) RaiseQR4Error(ErrInvalidForeignKeyNo, MsgInvalidItemNumber, {Index, Count()});
    FDefsList.erase(FDefsList.begin() + Index);
}

void TQR4ForeignKeyDefs::DeleteForeignKeyDef(std::string_view Name) {
    const int32_t index = IndexOf(Name);
    // Tested before Delete so that the error carries the missing name and not an index of -1.
    if (index < 0) RaiseQR4Error(ErrForeignKeyNotFound, MsgForeignKeyNotFound, {Name});
    Delete(index);
}

}  // namespace qr4
