/*
 * Gives schema definitions their in-memory behaviour: naming, copying, type and size setting,
 * sequence stepping, and lookup of index columns and view children. Names are paired with a CRC
 * that is computed when the name is set, so lookups can compare numbers before they compare text.
 * The Assign overrides form a chain: each one copies the part it inherits through its parent, then
 * adds its own fields once a cast shows that the source has them. Field definitions are stricter
 * and refuse a source of another class. Views keep child names and child CRCs in two parallel
 * lists that have to change together.
 */
#include "qrd/core/base/QRDMetaDefs.h"

#include <limits>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDDatabaseNames.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"

namespace qrd {

namespace {

constexpr int32_t MsgUnsupportedDataType = 64739;  // "Unsuported data type '%s'"
constexpr int32_t MsgSequenceOverflow = 64740;     // "Sequence '%s' overflow"
constexpr int32_t MsgDifferentLengths = 65007;     // "Error - different lists length. L1 = %d, L2 = %d"

[[noreturn]] void RaiseRangeError() { throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError); }

}  // namespace

uint32_t ObjectNameCRC(std::u16string_view Name) { return GetNameCRC(Name, true); }

// Both CRCs must come from ObjectNameCRC of the names passed. Unequal CRCs or lengths settle most
// calls without building the upper-cased copies; the text comparison is still needed because
// different names can share a CRC.
bool SameObjectName(uint32_t CRC1, std::u16string_view Name1, uint32_t CRC2, std::u16string_view Name2) {
    if (CRC1 != CRC2) return false;
    if (Name1.size() != Name2.size()) return false;
    return UpperCaseWide(Name1) == UpperCaseWide(Name2);
}

// ---- TQRDMetaObjectDef ----------------------------------------------------------

void TQRDMetaObjectDef::SetName(std::u16string_view Value) {
    // Name and CRC change together here; a name stored without its CRC would not be found by
    // lookups that compare CRCs.
    FName = Value;
    FNameCRC = ObjectNameCRC(FName);
}

void TQRDMetaObjectDef::Assign(const TQRDMetaObjectDef& Source) {
    FName = Source.FName;
    FNameCRC = Source.FNameCRC;
    FObjectID = Source.FObjectID;
}

// ---- TQRDSequenceDef ------------------------------------------------------------

void TQRDSequenceDef::Assign(const TQRDMetaObjectDef& Source) {
    TQRDMetaObjectDef::Assign(Source);
    // A source that is not a sequence still passes on its name and object id, while the numeric
    // settings here stay as they were.
    if (const auto* s = dynamic_cast<const TQRDSequenceDef*>(&Source)) {
        DataType = s->DataType;
        MinValue = s->MinValue;
        MaxValue = s->MaxValue;
        LastValue = s->LastValue;
        Increment = s->Increment;
        Cycled = s->Cycled;
    }
}

// A cycled sequence restarts exactly at the opposite bound and drops any excess. With MinValue 1,
// MaxValue 10, LastValue 8 and Increment 5, the step gives 13 and the result is 1, not 3. With
// Increment -1 and LastValue 1, the step gives 0 and the result is 10.
int64_t TQRDSequenceDef::GetNextVal() {
    int64_t next = 0;
    // Plain signed addition would be undefined past the Int64 range. The builtin reports the
    // overflow instead, and next then holds a wrapped value that must not be used.
    const bool overflow = __builtin_add_overflow(LastValue, Increment, &next);
    bool pastMax;
    if (overflow) {
        pastMax = Increment > 0;
        LastValue = pastMax ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    } else {
        LastValue = next;
        // This records only the direction of the step. It is read further down, once the value is
        // known to be out of range.
        pastMax = Increment >= 0;
    }
    // Only the bound that the step moves towards is tested, and a zero increment counts as
    // ascending. The overflow flag is needed as well: a LastValue held at the Int64 maximum is not
    // greater than a MaxValue equal to it.
    const bool outOfRange = overflow || (Increment >= 0 ? LastValue > MaxValue : LastValue < MinValue);
    if (outOfRange) {
        if (!Cycled) RaiseQRDError(30009, MsgSequenceOverflow, {Name()});
        LastValue = pastMax ? MinValue : MaxValue;
    }
    return LastValue;
}

// ---- TQRDFieldDef ---------------------------------------------------------------

void TQRDFieldDef::Assign(const TQRDMetaObjectDef& Source) {
    const auto* s = dynamic_cast<const TQRDFieldDef*>(&Source);
    // Checked before the base part is copied, so a refused source leaves this definition
    // untouched.
    if (s == nullptr) throw platform::EInvalidCast();
    TQRDMetaObjectDef::Assign(Source);
    // EngineVersion and FieldNoReference are not among the copied fields, so
    // HasBLOBSettingsInStream goes on answering for the target's own version.
    BaseFieldType = s->BaseFieldType;
    AdvancedFieldType = s->AdvancedFieldType;
    FieldSize = s->FieldSize;
    DiskDataSize = s->DiskDataSize;
    MemoryDataSize = s->MemoryDataSize;
    DiskOffset = s->DiskOffset;
    MemoryOffset = s->MemoryOffset;
    SequenceDefObjectId = s->SequenceDefObjectId;
    FDefaultValue.Assign(&s->FDefaultValue, true, false);
    BLOBCompressionAlgorithm = s->BLOBCompressionAlgorithm;
    BLOBCompressionMode = s->BLOBCompressionMode;
    BLOBBlockSize = s->BLOBBlockSize;
    AutoincIncrement = s->AutoincIncrement;
    AutoincInitialValue = s->AutoincInitialValue;
    AutoincMinValue = s->AutoincMinValue;
    AutoincMaxValue = s->AutoincMaxValue;
    AutoincCycled = s->AutoincCycled;
}

void TQRDFieldDef::SetFieldDefDataType(TQRDAdvancedFieldType AdvancedType, int32_t Size) {
    AdvancedFieldType = AdvancedType;
    BaseFieldType = AdvancedToBaseFieldType(AdvancedType);
    if (BaseFieldType == bftUnknown)
        RaiseQRDError(30007, MsgUnsupportedDataType, {AdvancedFieldTypeToSQLName(AdvancedType)});
    FieldSize = Size;
    RecalcDataSizes();
}

void TQRDFieldDef::SetFieldDefDataType(TQRDBaseFieldType BaseType, int32_t Size) {
    BaseFieldType = BaseType;
    FieldSize = Size;
    AdvancedFieldType = BaseToAdvancedFieldType(BaseType);
    if (AdvancedFieldType == aftUnknown)
        RaiseQRDError(30008, MsgUnsupportedDataType, {BaseFieldTypeToSQLName(BaseType)});
    RecalcDataSizes();
}

// Must run again whenever BaseFieldType or FieldSize changes. Offsets are not touched, so those of
// the following fields have to be recalculated separately.
void TQRDFieldDef::RecalcDataSizes() {
    const int32_t size = GetBaseFieldTypeSize(BaseFieldType, FieldSize);
    MemoryDataSize = size;
    DiskDataSize = size;
    if (IsBLOBFieldType(BaseFieldType) || IsVarcharFieldType(BaseFieldType)) DiskDataSize = 6;
}

bool TQRDFieldDef::HasBLOBSettingsInStream() const {
    if (IsBLOBFieldType(BaseFieldType)) return true;
    // EngineVersion has to be set before this is asked: at its default of 0 a varchar field
    // answers false, at 2.05 still false, and at 2.1 true.
    return IsVarcharFieldType(BaseFieldType) && EngineVersion >= 2.099;
}

// ---- Index definitions ----------------------------------------------------------

void TQRDIndexColumn::SetFieldName(std::u16string_view Value) {
    FFieldName = Value;
    FNameCRC = ObjectNameCRC(FFieldName);
}

void TQRDIndexDef::Assign(const TQRDMetaObjectDef& Source) {
    TQRDMetaObjectDef::Assign(Source);
    const auto* s = dynamic_cast<const TQRDIndexDef*>(&Source);
    if (s == nullptr) return;
    IndexType = s->IndexType;
    Unique = s->Unique;
    Primary = s->Primary;
    RootPageNo = s->RootPageNo;
    Temporary = s->Temporary;
    // Sizing comes first so that each Columns(i) below exists. Columns are copied by value, so the
    // two definitions share none.
    SetColumnCount(s->ColumnCount());
    for (int32_t i = 0; i < s->ColumnCount(); ++i) {
        TQRDIndexColumn& column = Columns(i);
        const TQRDIndexColumn& from = s->Columns(i);
        column.SetFieldName(from.FieldName());
        column.Descending = from.Descending;
        column.CaseInsensitive = from.CaseInsensitive;
    }
}

// Columns are held by pointer, so references to those that remain stay valid when the vector
// grows.
void TQRDIndexDef::SetColumnCount(int32_t Value) {
    if (Value < 0) Value = 0;
    const auto wanted = static_cast<size_t>(Value);
    // Resizing is used only to shrink; growing that way would add null pointers, which Columns
    // would then dereference.
    if (wanted < FIndexColumns.size()) {
        FIndexColumns.resize(wanted);
        return;
    }
    FIndexColumns.reserve(wanted);
    while (FIndexColumns.size() < wanted) FIndexColumns.push_back(std::make_unique<TQRDIndexColumn>());
}

TQRDIndexColumn& TQRDIndexDef::Columns(int32_t Index) {
    if (Index < 0 || Index >= ColumnCount()) RaiseRangeError();
    return *FIndexColumns[static_cast<size_t>(Index)];
}

const TQRDIndexColumn& TQRDIndexDef::Columns(int32_t Index) const {
    if (Index < 0 || Index >= ColumnCount()) RaiseRangeError();
    return *FIndexColumns[static_cast<size_t>(Index)];
}

void TQRDIndexDef::AssignByNames(const std::vector<std::u16string>& FieldNames,
                                 const std::vector<std::u16string>& AscDescList,
                                 const std::vector<std::u16string>& CaseSensitivityList) {
    const auto count = static_cast<int32_t>(FieldNames.size());
    // Both length checks come before the column count changes, so a mismatch leaves the existing
    // columns as they were.
    if (AscDescList.size() != FieldNames.size())
        RaiseQRDError(10278, MsgDifferentLengths, {count, static_cast<int32_t>(AscDescList.size())});
    if (CaseSensitivityList.size() != FieldNames.size())
        RaiseQRDError(10279, MsgDifferentLengths, {count, static_cast<int32_t>(CaseSensitivityList.size())});
    SetColumnCount(count);
    for (int32_t i = 0; i < count; ++i) {
        const auto at = static_cast<size_t>(i);
        TQRDIndexColumn& column = Columns(i);
        column.SetFieldName(FieldNames[at]);
        // The match is exact and case-sensitive: "desc" or an empty entry gives ascending order,
        // and anything but "NO_CASE" gives a case-sensitive column.
        column.Descending = AscDescList[at] == u"DESC";
        column.CaseInsensitive = CaseSensitivityList[at] == u"NO_CASE";
    }
}

// Compares CRCs alone, so letter case does not matter. An empty name has CRC 0 and therefore finds
// the first column that has no name yet.
int32_t TQRDIndexDef::FindField(std::u16string_view FieldName) const {
    const uint32_t crc = ObjectNameCRC(FieldName);
    for (int32_t i = 0; i < ColumnCount(); ++i)
        if (Columns(i).NameCRC() == crc) return i;
    return -1;
}

// ---- Constraint definitions -----------------------------------------------------

void TQRDConstraintDef::Assign(const TQRDMetaObjectDef& Source) {
    TQRDMetaObjectDef::Assign(Source);
    // The type value is taken from the source whatever the target's class, so class and type stay
    // in step only when both are the same kind of constraint.
    if (const auto* s = dynamic_cast<const TQRDConstraintDef*>(&Source)) FConstraintType = s->FConstraintType;
}

void TQRDConstraintDefNotNull::Assign(const TQRDMetaObjectDef& Source) {
    TQRDConstraintDef::Assign(Source);
    if (const auto* s = dynamic_cast<const TQRDConstraintDefNotNull*>(&Source)) {
        ColumnName = s->ColumnName;
        ColumnObjectID = s->ColumnObjectID;
    }
}

void TQRDConstraintDefCheck::Assign(const TQRDMetaObjectDef& Source) {
    TQRDConstraintDef::Assign(Source);
    if (const auto* s = dynamic_cast<const TQRDConstraintDefCheck*>(&Source)) {
        ColumnName = s->ColumnName;
        ColumnObjectID = s->ColumnObjectID;
        FMinValue.Assign(&s->FMinValue, true, false);
        FMaxValue.Assign(&s->FMaxValue, true, false);
    }
}

void TQRDConstraintDefUnique::Assign(const TQRDMetaObjectDef& Source) {
    TQRDConstraintDef::Assign(Source);
    // A primary key also passes this cast, since its class derives from the unique one and adds no
    // fields.
    if (const auto* s = dynamic_cast<const TQRDConstraintDefUnique*>(&Source)) {
        Columns = s->Columns;
        IndexName = s->IndexName;
        IndexObjectID = s->IndexObjectID;
    }
}

void TQRDConstraintDefForeignKeyAction::Assign(const TQRDMetaObjectDef& Source) {
    TQRDConstraintDef::Assign(Source);
    if (const auto* s = dynamic_cast<const TQRDConstraintDefForeignKeyAction*>(&Source)) {
        Columns = s->Columns;
        ReferencedTableName = s->ReferencedTableName;
        ReferencedTableObjectID = s->ReferencedTableObjectID;
        ReferencedFKName = s->ReferencedFKName;
        ReferencedFKObjectID = s->ReferencedFKObjectID;
        DeleteAction = s->DeleteAction;
        UpdateAction = s->UpdateAction;
        MatchType = s->MatchType;
    }
}

// ---- TQRDViewDef ----------------------------------------------------------------

TQRDViewDef::TQRDViewDef(std::u16string_view aName, std::u16string_view aSelectStatement,
                         const TQRDObjectNameArray& aChildrenNames, const TQRDObjectNameArray* aColumnNames,
                         bool aCheckOption, std::u16string_view aComment)
    : TQRDViewDef() {
    SetName(aName);
    SelectStatement = aSelectStatement;
    Comment = aComment;
    WithCheckOption = aCheckOption;
    CreationDate = FileStampTime();
    for (int32_t i = 0; i < aChildrenNames.Count(); ++i) {
        const std::u16string child = aChildrenNames.GetNames(i);
        FChildrenNames.Add(child);
        // Appended in the same pass as the name, so index i means the same child in both lists.
        // The array holds signed integers: a CRC of 0xFFFFFFFF is stored as -1 and becomes
        // 0xFFFFFFFF again when cast back.
        FChildrenCRC.Append(static_cast<int32_t>(ObjectNameCRC(child)));
    }
    if (aColumnNames != nullptr) FColumnNames.Assign(aColumnNames);
}

void TQRDViewDef::Assign(const TQRDMetaObjectDef& Source) {
    TQRDMetaObjectDef::Assign(Source);
    const auto* s = dynamic_cast<const TQRDViewDef*>(&Source);
    if (s == nullptr) return;
    SelectStatement = s->SelectStatement;
    Comment = s->Comment;
    WithCheckOption = s->WithCheckOption;
    FChildrenCRC.Assign(s->FChildrenCRC);
    FChildrenNames.Assign(&s->FChildrenNames);
    FColumnNames.Assign(&s->FColumnNames);
    CreationDate = s->CreationDate;
}

bool TQRDViewDef::FindChild(uint32_t CRC) const {
    // The CRC needs the same signed cast as when it was stored. A hit shows only an equal CRC;
    // ReadsObject confirms the name too.
    return FChildrenCRC.IndexOf(static_cast<int32_t>(CRC)) >= 0;
}

bool TQRDViewDef::ReadsObject(std::u16string_view ObjectName) const {
    const uint32_t crc = ObjectNameCRC(ObjectName);
    // Both lists can be changed separately through their accessors, so the shorter one limits the
    // loop and unpaired entries are ignored.
    const int32_t count = std::min(FChildrenCRC.ItemCount, FChildrenNames.Count());
    for (int32_t i = 0; i < count; ++i) {
        const auto childCRC = static_cast<uint32_t>(FChildrenCRC.Items[static_cast<size_t>(i)]);
        if (childCRC == crc && SameObjectName(childCRC, FChildrenNames.GetNames(i), crc, ObjectName)) return true;
    }
    return false;
}

// Needed after FChildrenNames is replaced as a whole. Emptying the array first makes the new CRCs
// start at index 0, in line with the names.
void TQRDViewDef::RebuildChildrenCRC() {
    FChildrenCRC.SetSize(0);
    for (int32_t i = 0; i < FChildrenNames.Count(); ++i)
        FChildrenCRC.Append(static_cast<int32_t>(ObjectNameCRC(FChildrenNames.GetNames(i))));
}

}  // namespace qrd
