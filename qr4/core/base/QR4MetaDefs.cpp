// The definitions: copies, sequence steps, field types and sizes, index columns.

#include "qr4/core/base/QR4MetaDefs.h"

#include <limits>

#include "platform/text/CaseMap.h"
#include "platform/text/Errors.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr int32_t MsgUnsupportedDataType = 64257;  // "Unsuported data type '%s'"
constexpr int32_t MsgSequenceOverflow = 64258;     // "Sequence '%s' overflow"
constexpr int32_t MsgDifferentLengths = 64419;     // "Error - different lists length. L1 = %d, L2 = %d"

[[noreturn]] void RaiseRangeError() { throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError); }

}  // namespace

// Names of different byte length are rejected before any upper-casing, so the costlier conversion
// runs only when a match is still possible.
bool SameDefName(std::string_view Name1, std::string_view Name2) {
    if (Name1.size() != Name2.size()) return false;
    return platform::UpperCaseAnsi(Name1) == platform::UpperCaseAnsi(Name2);
}

// The cut counts bytes, and a shorter or empty text passes through whole because substr clamps the
// length.
std::string ToShortString(std::string_view Value) {
    return std::string(Value.substr(0, static_cast<size_t>(ShortStringMaxLength)));
}

// ---- TQR4MetaObjectDef, TQR4SequenceDef -----------------------------------------

void TQR4MetaObjectDef::Assign(const TQR4MetaObjectDef& Source) {
    FName = Source.FName;
    ObjectID = Source.ObjectID;
    SchemaName = Source.SchemaName;
    SchemaID = Source.SchemaID;
}

// A source of another class still hands over its name and ids; the sequence's own range and
// position then stay as they were. TQR4FieldDef::Assign is stricter and refuses such a source.
void TQR4SequenceDef::Assign(const TQR4MetaObjectDef& Source) {
    TQR4MetaObjectDef::Assign(Source);
    const auto* s = dynamic_cast<const TQR4SequenceDef*>(&Source);
    if (s == nullptr) return;
    DataType = s->DataType;
    MinValue = s->MinValue;
    MaxValue = s->MaxValue;
    LastValue = s->LastValue;
    Increment = s->Increment;
    Cycled = s->Cycled;
}

int64_t TQR4SequenceDef::GetNextVal() {
    int64_t next = 0;
    // On overflow the builtin returns true and leaves a wrapped number in next, so next may be
    // used only when leftRange is false.
    const bool leftRange = __builtin_add_overflow(LastValue, Increment, &next);
    // A negative increment mirrors the maximum rule at MinValue.
    const bool upward = Increment >= 0;
    // The step is stored before the bound is tested. With MaxValue 10, LastValue 10 and Increment
    // 1, an uncycled sequence raises with LastValue at 11, and the following call steps on to 12
    // and raises again.
    if (!leftRange) LastValue = next;
    const bool pastBound = leftRange || (upward ? LastValue > MaxValue : LastValue < MinValue);
    if (pastBound) {
        if (!Cycled) RaiseQR4Error(30009, MsgSequenceOverflow, {Name()});
        // A cycled sequence restarts exactly at the other bound and drops the excess. With bounds
        // 1 and 10, LastValue 9 and Increment 3, the step gives 12 and the call returns 1, not 2.
        LastValue = upward ? MinValue : MaxValue;
    }
    return LastValue;
}

// ---- TQR4FieldDef ---------------------------------------------------------------

bool IsValidFieldSize(TQR4BaseFieldType BaseType, int32_t Size) {
    // The text limits leave room for one character beyond Size. The largest wide size accepted is
    // 1073741822, and (1073741822 + 1) * 2 = 2147483646 still fits Int32; one more would give
    // 2147483648. For types outside these groups Size is not looked at, so even a negative one
    // passes.
    switch (BaseType) {
        case bftChar:
        case bftVarchar: return Size >= 0 && Size < std::numeric_limits<int32_t>::max();
        case bftWideChar:
        case bftWideVarchar: return Size >= 0 && Size < std::numeric_limits<int32_t>::max() / 2;
        case bftBytes:
        case bftVarBytes: return Size >= 0;
        default: return true;
    }
}

void TQR4FieldDef::Assign(const TQR4MetaObjectDef& Source) {
    // The cast is tested before anything is copied, so a source of the wrong class leaves this
    // definition unchanged.
    const auto* s = dynamic_cast<const TQR4FieldDef*>(&Source);
    if (s == nullptr) throw platform::EInvalidCast();
    TQR4MetaObjectDef::Assign(Source);
    BaseFieldType = s->BaseFieldType;
    AdvancedFieldType = s->AdvancedFieldType;
    FieldSize = s->FieldSize;
    DiskDataSize = s->DiskDataSize;
    MemoryDataSize = s->MemoryDataSize;
    DiskOffset = s->DiskOffset;
    MemoryOffset = s->MemoryOffset;
    SequenceDefObjectId = s->SequenceDefObjectId;
    FDefaultValue.Assign(s->FDefaultValue, true);
    BLOBCompressionAlgorithm = s->BLOBCompressionAlgorithm;
    BLOBCompressionMode = s->BLOBCompressionMode;
    BLOBBlockSize = s->BLOBBlockSize;
    AutoincIncrement = s->AutoincIncrement;
    AutoincInitialValue = s->AutoincInitialValue;
    AutoincMinValue = s->AutoincMinValue;
    AutoincMaxValue = s->AutoincMaxValue;
    AutoincCycled = s->AutoincCycled;
}

void TQR4FieldDef::SetFieldDefDataType(TQR4AdvancedFieldType AdvancedType, int32_t Size) {
    const TQR4BaseFieldType baseType = AdvancedToBaseFieldType(AdvancedType);
    // Only the two type members are stored before this error; FieldSize and both data sizes keep
    // their earlier values.
    if (baseType == bftUnknown) {
        AdvancedFieldType = AdvancedType;
        BaseFieldType = baseType;
        RaiseQR4Error(30007, MsgUnsupportedDataType, {AdvancedFieldTypeToSQLName(AdvancedType)});
    }
    // The size is tested before the first member is written, which is what keeps the definition
    // unchanged when the range error is raised.
    if (!IsValidFieldSize(baseType, Size)) RaiseRangeError();
    AdvancedFieldType = AdvancedType;
    BaseFieldType = baseType;
    FieldSize = Size;
    RecalcDataSizes();
}

void TQR4FieldDef::SetFieldDefDataType(TQR4BaseFieldType BaseType, int32_t Size) {
    if (!IsValidFieldSize(BaseType, Size)) RaiseRangeError();
    BaseFieldType = BaseType;
    FieldSize = Size;
    AdvancedFieldType = BaseToAdvancedFieldType(BaseType);
    if (AdvancedFieldType == aftUnknown)
        RaiseQR4Error(30008, MsgUnsupportedDataType, {BaseFieldTypeToSQLName(BaseType)});
    RecalcDataSizes();
}

// Must run after each change of BaseFieldType or FieldSize. A varchar's memory size follows
// FieldSize, while its disk size is 6 whatever the length. Offsets are not touched here:
// TQR4FieldDefs::RecalcFieldOffsets lays them out from these sizes.
void TQR4FieldDef::RecalcDataSizes() {
    const int32_t size = GetBaseFieldTypeSize(BaseFieldType, FieldSize);
    MemoryDataSize = size;
    DiskDataSize = size;
    if (IsBLOBFieldType(BaseFieldType) || IsVarcharFieldType(BaseFieldType)) DiskDataSize = 6;
}

bool TQR4FieldDef::HasBLOBSettingsInStream() const {
    if (IsBLOBFieldType(BaseFieldType)) return true;
    // EngineVersion starts at 0, so a varchar field answers false until a version has been set;
    // BLOB fields answer true at any version. Set the version before the stream form is read or
    // written.
    return IsVarcharFieldType(BaseFieldType) && EngineVersion >= VarcharBLOBSettingsVersion;
}

// ---- TQR4IndexDef ---------------------------------------------------------------

void TQR4IndexDef::Assign(const TQR4MetaObjectDef& Source) {
    TQR4MetaObjectDef::Assign(Source);
    const auto* s = dynamic_cast<const TQR4IndexDef*>(&Source);
    if (s == nullptr) return;
    IndexType = s->IndexType;
    Unique = s->Unique;
    Primary = s->Primary;
    RootPageNo = s->RootPageNo;
    // The count must be set before the loop below, since GetColumn raises the range error for a
    // position that does not exist yet.
    SetColumnCount(s->ColumnCount());
    Temporary = s->Temporary;
    // Copies column values into this definition's own objects, so the two indexes share no column
    // afterwards.
    for (int32_t i = 0; i < s->ColumnCount(); ++i) GetColumn(i) = s->GetColumn(i);
}

// A negative count is taken as 0. Columns that remain keep their contents and their addresses,
// because the vector holds pointers: going from 2 to 4 appends two empty columns, and going from 4
// to 1 keeps only the first.
void TQR4IndexDef::SetColumnCount(int32_t Value) {
    const auto wanted = static_cast<size_t>(Value < 0 ? 0 : Value);
    if (wanted < FColumns.size()) {
        FColumns.resize(wanted);
        return;
    }
    FColumns.reserve(wanted);
    while (FColumns.size() < wanted) FColumns.push_back(std::make_unique<TQR4IndexColumn>());
}

TQR4IndexColumn& TQR4IndexDef::GetColumn(int32_t Index) {
    if (Index < 0 || Index >= ColumnCount()) RaiseRangeError();
    return *FColumns[static_cast<size_t>(Index)];
}

const TQR4IndexColumn& TQR4IndexDef::GetColumn(int32_t Index) const {
    if (Index < 0 || Index >= ColumnCount()) RaiseRangeError();
    return *FColumns[static_cast<size_t>(Index)];
}

void TQR4IndexDef::AssignByNames(const std::vector<std::string>& FieldNames, const std::vector<std::string>& AscDescList,
                                 const std::vector<std::string>& CaseSensitivityList) {
    const auto count = static_cast<int32_t>(FieldNames.size());
    // Both length checks come before SetColumnCount, so lists that do not match leave the existing
    // columns as they were.
    if (AscDescList.size() != FieldNames.size())
        RaiseQR4Error(10278, MsgDifferentLengths, {count, static_cast<int32_t>(AscDescList.size())});
    if (CaseSensitivityList.size() != FieldNames.size())
        RaiseQR4Error(10279, MsgDifferentLengths, {count, static_cast<int32_t>(CaseSensitivityList.size())});
    SetColumnCount(count);
    for (size_t i = 0; i < FieldNames.size(); ++i) {
        TQR4IndexColumn& column = *FColumns[i];
        column.FieldName = FieldNames[i];
        // Both flags are rewritten for every column, so a reused column keeps nothing from its
        // earlier use. Any other text, such as "desc", means ascending.
        column.Descending = AscDescList[i] == "DESC";
        column.CaseInsensitive = CaseSensitivityList[i] == "NO_CASE";
    }
}

int32_t TQR4IndexDef::FindField(std::string_view FieldName) const {
    // Upper-cased once, outside the loop. An empty name matches the first column that has not been
    // named yet.
    const std::string wanted = platform::UpperCaseAnsi(FieldName);
    for (int32_t i = 0; i < ColumnCount(); ++i)
        if (platform::UpperCaseAnsi(GetColumn(i).FieldName) == wanted) return i;
    return -1;
}

// ---- Constraint definitions -----------------------------------------------------

void TQR4ConstraintDef::Assign(const TQR4MetaObjectDef& Source) {
    TQR4MetaObjectDef::Assign(Source);
    // The type value follows the source although the object's class cannot change: assigning a
    // TQR4ConstraintDefPrimary to a TQR4ConstraintDefUnique copies its columns and leaves
    // ConstraintType at ctPK.
    if (const auto* s = dynamic_cast<const TQR4ConstraintDef*>(&Source)) ConstraintType = s->ConstraintType;
}

void TQR4ConstraintDefNotNull::Assign(const TQR4MetaObjectDef& Source) {
    TQR4ConstraintDef::Assign(Source);
    if (const auto* s = dynamic_cast<const TQR4ConstraintDefNotNull*>(&Source)) AssignNames(*s);
}

void TQR4ConstraintDefNotNull::SetNames(std::string_view AColumnName, std::string_view ATableName,
                                        std::string_view ASchemaName) {
    // Object ids and TableSchemaName are left alone, so they still describe the earlier column and
    // table until the caller sets them.
    ColumnName = ToShortString(AColumnName);
    TableName = ToShortString(ATableName);
    SchemaName = ASchemaName;
}

void TQR4ConstraintDefCheck::Assign(const TQR4MetaObjectDef& Source) {
    TQR4ConstraintDef::Assign(Source);
    // The cast asks for this very class. A NOT NULL source has the same six name fields, yet only
    // its base part and ConstraintType are taken over.
    if (const auto* s = dynamic_cast<const TQR4ConstraintDefCheck*>(&Source)) {
        AssignNames(*s);
        FMinValue.Assign(s->FMinValue, true);
        FMaxValue.Assign(s->FMaxValue, true);
    }
}

void TQR4ConstraintDefCheck::SetNames(std::string_view AColumnName, std::string_view ATableName,
                                      std::string_view ASchemaName) {
    ColumnName = ToShortString(AColumnName);
    TableName = ToShortString(ATableName);
    SchemaName = ASchemaName;
}

void TQR4ConstraintDefUnique::Assign(const TQR4MetaObjectDef& Source) {
    TQR4ConstraintDef::Assign(Source);
    if (const auto* s = dynamic_cast<const TQR4ConstraintDefUnique*>(&Source)) {
        Columns = s->Columns;
        TableSchemaName = s->TableSchemaName;
        TableSchemaObjectID = s->TableSchemaObjectID;
        TableName = s->TableName;
        TableObjectID = s->TableObjectID;
        IndexName = s->IndexName;
        IndexObjectID = s->IndexObjectID;
    }
}

void TQR4ConstraintDefForeignKeyAction::Assign(const TQR4MetaObjectDef& Source) {
    TQR4ConstraintDef::Assign(Source);
    // TQR4ConstraintDefForeignKey inherits this method and passes the cast too, so foreign keys
    // and action records can be assigned to each other in full, with ConstraintType taken from the
    // source.
    if (const auto* s = dynamic_cast<const TQR4ConstraintDefForeignKeyAction*>(&Source)) {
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

}  // namespace qr4
