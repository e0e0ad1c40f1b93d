/*
 * Keeps the lists of column and foreign key descriptions: adding, finding by name, deleting and
 * deep copying. Each list owns its items through unique pointers, so a pointer handed out by an
 * add or find method stays good while the list grows and ends when its item is deleted or the list
 * is cleared. Name lookups compare upper-cased text in IndexOf, on which the find and delete
 * methods build. Copying a list clears the target and then copies item by item through the item's
 * own Assign.
 */
#include "qrd/components/QRDDefinitionModel.h"

#include "platform/text/CaseMap.h"
#include "platform/text/Errors.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

// Message numbers, given to RaiseQRDError beside the error code; the argument list of each call
// fills the placeholders in order, so it must match them in count and type.
constexpr int32_t MsgFieldNotFound = 64745;       // "Field '%s' not found"
constexpr int32_t MsgForeignKeyNotFound = 65109;  // "Cannot find foreign key '%s'"
constexpr int32_t MsgInvalidItemNumber = 64977;   // "Invalid item number - ItemNo = %d, ItemCount = %d"

}  // namespace

// ---- TQRDAdvFieldDef ------------------------------------------------------------

void TQRDAdvFieldDef::Assign(const TQRDAdvFieldDef& Source) {
    // Copy construction and assignment are deleted for this class, so copies are made here, member
    // by member. A member added to the class must be added here too, or the target keeps its old
    // value for it.
    if (&Source == this) return;
    Name = Source.Name;
    DataType = Source.DataType;
    Required = Source.Required;
    Size = Source.Size;
    FDefaultValue.Assign(&Source.FDefaultValue);
    FMinValue.Assign(&Source.FMinValue);
    FMaxValue.Assign(&Source.FMaxValue);
    AutoincIncrement = Source.AutoincIncrement;
    AutoincInitialValue = Source.AutoincInitialValue;
    AutoincMinValue = Source.AutoincMinValue;
    AutoincMaxValue = Source.AutoincMaxValue;
    AutoincCycled = Source.AutoincCycled;
    BlobCompressionAlgorithm = Source.BlobCompressionAlgorithm;
    BlobCompressionMode = Source.BlobCompressionMode;
    BlobBlockSize = Source.BlobBlockSize;
}

// ---- TQRDAdvFieldDefs -----------------------------------------------------------

TQRDAdvFieldDef* TQRDAdvFieldDefs::GetFieldDef(int32_t Index) const {
    if (Index < 0 || Index >= Count()) throw platform::EListError(Index);
    return FDefsList[static_cast<size_t>(Index)].get();
}

TQRDAdvFieldDef* TQRDAdvFieldDefs::AddFieldDef() {
    FDefsList.push_back(std::make_unique<TQRDAdvFieldDef>());
    return FDefsList.back().get();
}

TQRDAdvFieldDef* TQRDAdvFieldDefs::Add(std::u16string_view Name, TQRDAdvancedFieldType DataType, int32_t Size,
                                       bool Required) {
    TQRDAdvFieldDef* def = AddFieldDef();
    def->Name = Name;
    def->DataType = DataType;
    def->Size = Size;
    def->Required = Required;
    return def;
}

int32_t TQRDAdvFieldDefs::IndexOf(std::u16string_view Name) const {
    const std::u16string upper = platform::UpperCaseWide(Name);
    const uint32_t crc = GetNameCRC(upper, false);
    for (size_t i = 0; i < FDefsList.size(); ++i) {
        const std::u16string other = platform::UpperCaseWide(FDefsList[i]->Name);
        // The checksums are compared first and the texts only when they agree, so two different
        // names with the same checksum are still told apart. A search for "id" finds an item "Id",
        // as both become "ID".
        if (GetNameCRC(other, false) == crc && other == upper) return static_cast<int32_t>(i);
    }
    return -1;
}

TQRDAdvFieldDef* TQRDAdvFieldDefs::Find(std::u16string_view Name) const {
    const int32_t at = IndexOf(Name);
    return at < 0 ? nullptr : FDefsList[static_cast<size_t>(at)].get();
}

void TQRDAdvFieldDefs::DeleteFieldDef(std::u16string_view FieldName) {
    const int32_t at = IndexOf(FieldName);
    // This must not return when the name is missing: at is -1 then, and the erase below would
    // point before the first item.
    if (at < 0) RaiseQRDError(QRDErrFieldDefNotFound, MsgFieldNotFound, {std::u16string(FieldName)});
    FDefsList.erase(FDefsList.begin() + at);
}

bool TQRDAdvFieldDefs::IsVarcharExists() const {
    for (const auto& def : FDefsList)
        if (def->DataType == aftString || def->DataType == aftWideString) return true;
    return false;
}

void TQRDAdvFieldDefs::Assign(const TQRDAdvFieldDefs& Source) {
    // Without this test a list assigned to itself would be emptied by Clear before anything was
    // copied.
    if (&Source == this) return;
    Clear();
    for (const auto& item : Source.FDefsList) AddFieldDef()->Assign(*item);
}

// ---- TQRDForeignKeyDef ----------------------------------------------------------

void TQRDForeignKeyDef::Assign(const platform::TPersistent* Source) {
    const auto* source = dynamic_cast<const TQRDForeignKeyDef*>(Source);
    // The cast gives nullptr for a null Source as well as for an object of another class; both
    // cases are left to the base class.
    if (source == nullptr) {
        platform::TPersistent::Assign(Source);
        return;
    }
    if (source == this) return;
    Name = source->Name;
    MatchType = source->MatchType;
    DeleteAction = source->DeleteAction;
    UpdateAction = source->UpdateAction;
    ReferencedTableName = source->ReferencedTableName;
    Columns = source->Columns;
}

// ---- TQRDForeignKeyDefs ---------------------------------------------------------

void TQRDForeignKeyDefs::Assign(const platform::TPersistent* Source) {
    const auto* source = dynamic_cast<const TQRDForeignKeyDefs*>(Source);
    if (source == nullptr) {
        platform::TPersistent::Assign(Source);
        return;
    }
    if (source == this) return;
    Clear();
    for (const auto& item : source->FDefsList) AddForeignKeyDef()->Assign(item.get());
}

TQRDForeignKeyDef* TQRDForeignKeyDefs::GetForeignKeyDef(int32_t Index) const {
    // Find passes the -1 of a failed IndexOf straight in and relies on getting nullptr back.
    if (Index < 0 || Index >= Count()) return nullptr;
    return FDefsList[static_cast<size_t>(Index)].get();
}

TQRDForeignKeyDef* TQRDForeignKeyDefs::AddForeignKeyDef() {
    FDefsList.push_back(std::make_unique<TQRDForeignKeyDef>());
    return FDefsList.back().get();
}

TQRDForeignKeyDef* TQRDForeignKeyDefs::Add(std::u16string_view Name, std::u16string_view Columns,
                                           std::u16string_view ReferencedTableName, TQRDForeignKeyMatchType MatchType,
                                           TQRDForeignKeyAction DeleteAction, TQRDForeignKeyAction UpdateAction) {
    TQRDForeignKeyDef* def = AddForeignKeyDef();
    def->Name = Name;
    def->Columns = Columns;
    def->ReferencedTableName = ReferencedTableName;
    def->MatchType = MatchType;
    def->DeleteAction = DeleteAction;
    def->UpdateAction = UpdateAction;
    return def;
}

int32_t TQRDForeignKeyDefs::IndexOf(std::u16string_view Name) const {
    const std::u16string upper = platform::UpperCaseWide(Name);
    for (size_t i = 0; i < FDefsList.size(); ++i)
        if (platform::UpperCaseWide(FDefsList[i]->Name) == upper) return static_cast<int32_t>(i);
    return -1;
}

TQRDForeignKeyDef* TQRDForeignKeyDefs::Find(std::u16string_view Name) const {
    return GetForeignKeyDef(IndexOf(Name));
}

void TQRDForeignKeyDefs::DeleteForeignKeyDef(std::u16string_view Name) {
    const int32_t at = IndexOf(Name);
    if (at < 0) RaiseQRDError(QRDErrForeignKeyDefNotFound, MsgForeignKeyNotFound, {std::u16string(Name)});
    Delete(at);
}

void TQRDForeignKeyDefs::Delete(int32_t Index) {
    // With 3 items the valid numbers are 0 to 2, so Delete(3) raises with item number 3 and count
    // 3. DeleteForeignKeyDef comes in with an index from IndexOf and passes this test.
    if (Index < 0 || Index >= Count()) RaiseQRDError(QRDErrForeignKeyDefIndex, MsgInvalidItemNumber, {Index, Count()});
    FDefsList.erase(FDefsList.begin() + Index);
}

}  // namespace qrd
