// The set operator: column matching and types, UNION's two passes, and INTERSECT and
// EXCEPT over the right operand's rows kept by value.

#include "qrd/query/QRDAOUnion.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <typeinfo>
#include <utility>

#include "platform/text/CaseMap.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDTypeConversion.h"
#include "qrd/query/QRDQueryMessages.h"
#include "qrd/query/QRDSetOperators.h"

namespace qrd {

namespace {

constexpr std::u16string_view TextEmptyList = u"Empty field list, item count = %d";
constexpr std::u16string_view TextDifferentLengths = u"Error - different lists length. L1 = %d, L2 = %d";
constexpr std::u16string_view TextNoLeftColumns =
    u"Error in executing SELECT statement (UnionType = %d): ClassName = %s, LeftAO.ClassName = %s, LeftAO = %s";
constexpr std::u16string_view TextNoRightColumns =
    u"Error in executing SELECT statement (UnionType = %d): ClassName = %s, RightAO.ClassName = %s, RightAO = %s";

// Sixteen zero-padded hex digits plus the terminator take 17 bytes, so the 24-byte buffer cannot
// overflow.
std::u16string Address(const void* Pointer) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Pointer)));
    return platform::Utf8ToWide(text);
}

// The text typeid gives depends on the compiler and can carry a namespace or mangling, so a known
// class name is searched for inside it. An operator that matches none of the four is reported
// under the base class name.
std::u16string OperatorClassName(const TQRDAO& AO) {
    const std::string name = typeid(AO).name();
    for (const char* known : {"TQRDAOTable", "TQRDAOJoin", "TQRDAOGroupBy", "TQRDAOUnion"})
        if (name.find(known) != std::string::npos) return platform::Utf8ToWide(known);
    return u"TQRDAO";
}

std::u16string SQLTypeText(TQRDAdvancedFieldType Type) {
    return platform::Utf8ToWide(std::string(GetSQLTypeName(Type)));
}

// The visible result columns of an operand, in result order.
TQRDFieldNumbers ResultColumns(const TQRDAO& AO) {
    // The order list can be longer than the visible count, and the extra entries at its end must
    // not take part in the matching. With five entries and a count of 3 the first three are
    // returned; a count of 0 leaves the list whole.
    TQRDFieldNumbers columns(AO.ResultFieldsOrder());
    if (AO.ResultFieldCount() > 0 && static_cast<int32_t>(columns.size()) > AO.ResultFieldCount())
        columns.resize(static_cast<size_t>(AO.ResultFieldCount()));
    return columns;
}

}  // namespace

std::u16string UnionTypeName(TQRDUnionType UnionType) {
    switch (UnionType) {
        case autIntersect: return u"INTERSECT";
        case autExcept: return u"EXCEPT";
        default: return u"UNION";
    }
}

TQRDAOUnion::TQRDAOUnion(TQRDBaseSession* aSession, TQRDSQLParams* aParams, std::unique_ptr<TQRDAO> LeftChild,
                         std::unique_ptr<TQRDAO> RightChild, TQRDUnionType UnionType, bool IsCorresponding,
                         bool bDistinct, const TQRDFields* FieldList)
    : TQRDAO(aSession, aParams, std::move(LeftChild), std::move(RightChild), u"", u"", u""), FUnionType(UnionType) {
    // The operator has no result columns until the matching has run, so distinct is applied after
    // it.
    MatchUnionColumns(IsCorresponding, FieldList);
    if (bDistinct) ApplyDistinct();
}

TQRDAOUnion::~TQRDAOUnion() = default;

// Keeps FFields1, FFields2 and the field links in step: entry i of each belongs to result column
// i. ShowLeft, ShowRight and ReadRowKey index all of them by that one number, so a column must
// never be added to just one of them.
void TQRDAOUnion::AddUnionColumn(int32_t LeftFieldNo, int32_t RightFieldNo) {
    const TQRDFieldLink& left = LeftAO()->FieldLink(LeftFieldNo);
    const TQRDFieldLink& right = RightAO()->FieldLink(RightFieldNo);
    TQRDAdvancedFieldType type = left.FieldType;
    if (left.FieldType != right.FieldType) type = GetCompatibleAdvancedFieldType(left.FieldType, right.FieldType);
    // The column number in the message counts from 1 and is taken before the pair is stored: with
    // two columns already matched, a failing third one is reported as 3.
    if (type == aftUnknown)
        RaiseQRDErrorText(12631, query_msg::TextIncompatibleColumns,
                          {static_cast<int32_t>(FFields1.size()) + 1, UnionTypeName(FUnionType),
                           SQLTypeText(left.FieldType), SQLTypeText(right.FieldType)});
    TQRDFieldLink link;
    // The left operand names the result column, by its display name when it has one; the right
    // operand's name is not used.
    link.FieldName = left.DisplayName.empty() ? left.FieldName : left.DisplayName;
    link.DisplayName = link.FieldName;
    link.TableName = left.TableName;
    link.TableAlias = left.TableAlias;
    link.FieldType = type;
    link.BLOBCompressionAlgorithm = left.BLOBCompressionAlgorithm;
    link.BLOBCompressionMode = left.BLOBCompressionMode;
    // The larger of the two sizes is taken so that values of either operand fit: 20 on the left
    // and 50 on the right give 50.
    link.FieldSize = std::max(left.FieldSize, right.FieldSize);
    link.FieldPrecision = std::max(left.FieldPrecision, right.FieldPrecision);
    link.BLOBBlockSize = std::max(left.BLOBBlockSize, right.BLOBBlockSize);
    link.AO = LeftAO();
    link.FieldNo = LeftFieldNo;
    AppendFieldLink(std::move(link));
    FFields1.push_back(LeftFieldNo);
    FFields2.push_back(RightFieldNo);
    FResultFieldsOrder.push_back(FieldCount() - 1);
}

// Pairs the operands' columns in one of three ways: by the names in FieldList when there is one
// (IsCorresponding is then not looked at), by equal names for CORRESPONDING, otherwise by
// position.
void TQRDAOUnion::MatchUnionColumns(bool IsCorresponding, const TQRDFields* FieldList) {
    const TQRDFieldNumbers left = ResultColumns(*LeftAO());
    const TQRDFieldNumbers right = ResultColumns(*RightAO());
    // Returns the field number of the first column with that name, or -1. Names from a field list
    // are compared without regard to case, names for CORRESPONDING exactly.
    const auto find = [](TQRDAO& AO, const TQRDFieldNumbers& Columns, std::u16string_view Name, bool IgnoreCase) {
        for (int32_t no : Columns) {
            const std::u16string name = AO.GetResultFieldName(no);
            if (IgnoreCase ? platform::UpperCaseWide(name) == platform::UpperCaseWide(Name) : name == Name) return no;
        }
        return -1;
    };
    if (FieldList != nullptr) {
        if (FieldList->ItemCount() == 0) RaiseQRDErrorText(10337, TextEmptyList, {0});
        // A name only one operand has is skipped; the result order stays compact.
        for (const TQRDSelectListItem& item : FieldList->Items()) {
            const int32_t l = find(*LeftAO(), left, item.FieldName, true);
            const int32_t r = find(*RightAO(), right, item.FieldName, true);
            if (l >= 0 && r >= 0) AddUnionColumn(l, r);
        }
    } else {
        if (left.empty())
            RaiseQRDErrorText(11985, TextNoLeftColumns,
                              {static_cast<int32_t>(FUnionType), u"TQRDAOUnion", OperatorClassName(*LeftAO()),
                               Address(LeftAO())});
        if (right.empty())
            RaiseQRDErrorText(11986, TextNoRightColumns,
                              {static_cast<int32_t>(FUnionType), u"TQRDAOUnion", OperatorClassName(*RightAO()),
                               Address(RightAO())});
        const size_t n = std::min(left.size(), right.size());
        for (size_t i = 0; i < n; ++i) {
            if (IsCorresponding) {
                const int32_t r = find(*RightAO(), right, LeftAO()->GetResultFieldName(left[i]), false);
                if (r >= 0) AddUnionColumn(left[i], r);
            } else {
                AddUnionColumn(left[i], right[i]);
            }
        }
    }
    if (FFields1.size() != FFields2.size())
        RaiseQRDErrorText(10338, TextDifferentLengths,
                          {static_cast<int32_t>(FFields1.size()), static_cast<int32_t>(FFields2.size())});
    // Reached when no name matched on both sides, for example CORRESPONDING over operands that
    // share no column name.
    if (FFields1.empty()) RaiseQRDErrorText(10339, TextEmptyList, {0});
    FResultFieldCount = static_cast<int32_t>(FResultFieldsOrder.size());
}

// Before materialisation this counts operand rows without comparing them. With 10 rows on the left
// and 4 on the right, UNION answers 14, while INTERSECT and EXCEPT answer 10, an upper bound
// because they deliver left rows only.
int64_t TQRDAOUnion::InternalGetRecordCount() {
    if (FIsMaterialized) return TQRDAO::InternalGetRecordCount();
    const int64_t count = LeftAO()->RecordCount() + (FUnionType == autUnion ? RightAO()->RecordCount() : 0);
    return std::min<int64_t>(count, INT32_MAX);
}

// Points every result column at its field in the left operand. The link's type and sizes stay as
// AddUnionColumn merged them; only the place the value comes from changes.
void TQRDAOUnion::ShowLeft() {
    for (size_t i = 0; i < FFields1.size(); ++i) {
        TQRDFieldLink& link = Link(static_cast<int32_t>(i));
        link.AO = LeftAO();
        link.FieldNo = FFields1[i];
    }
    FShowLeft = true;
}

void TQRDAOUnion::ShowRight() {
    for (size_t i = 0; i < FFields2.size(); ++i) {
        TQRDFieldLink& link = Link(static_cast<int32_t>(i));
        link.AO = RightAO();
        link.FieldNo = FFields2[i];
    }
    FShowLeft = false;
}

// Reads the operand's current row into FValues and computes its hash in Comparison. Both stay
// there for the caller: ContainsRecord looks up that hash, and KeepSearchRow stores those values.
void TQRDAOUnion::ReadRowKey(TQRDAO& Operand, const TQRDFieldNumbers& Fields, TQRDRecordComparison& Comparison) {
    if (FValues.size() != Fields.size()) FValues = std::vector<TQRDVariant>(Fields.size());
    for (size_t i = 0; i < Fields.size(); ++i) {
        TQRDVariant& value = FValues[i];
        value.Clear();
        Operand.GetFieldValue(value, Fields[i], true, true);
        const TQRDBaseFieldType type = AdvancedToBaseFieldType(FieldLink(static_cast<int32_t>(i)).FieldType);
        // Both operands' values are brought to the result column's base type, so that equal values
        // from columns of different types can hash and compare as equal. NULLs and BLOB columns
        // are left as read.
        if (!value.IsNull() && value.DataType() != type && !IsBLOBFieldType(type)) value.Cast(type);
        Comparison.AddFieldHash(value, static_cast<int32_t>(i));
    }
    Comparison.CalculateRecordHash();
}

void TQRDAOUnion::CreateSearchTable() {
    auto table = std::make_unique<TQRDTable>(nullptr);
    table->SetInMemory(false);
    table->SetTemporary(true);
    table->SetCaseInsensitive(FCaseInsensitive);
    TQRDAdvFieldDefs& defs = *table->AdvFieldDefs();
    for (size_t i = 0; i < FFields1.size(); ++i) {
        const TQRDFieldLink& link = FieldLink(static_cast<int32_t>(i));
        TQRDAdvancedFieldType type = link.FieldType;
        // The kept rows carry values read from the right operand, so an autoinc column becomes a
        // plain column of the same base type.
        if (IsAutoincFieldType(type)) type = BaseToAdvancedFieldType(AdvancedToBaseFieldType(type));
        TQRDAdvFieldDef* def =
            defs.Add(u"C" + platform::Utf8ToWide(std::to_string(i + 1)), type, link.FieldSize, false);
        def->BlobCompressionAlgorithm = static_cast<TCompressionAlgorithm>(link.BLOBCompressionAlgorithm);
        def->BlobCompressionMode = link.BLOBCompressionMode;
        def->BlobBlockSize = link.BLOBBlockSize;
    }
    table->CreateTable();
    table->Open();
    // Handed over only once the table is open; if creating or opening it throws, FSearchTable
    // stays empty.
    FSearchTable = std::move(table);
}

// Must directly follow a ReadRowKey on the right operand's row, since it writes the FValues that
// call left behind and appends under the hash it computed.
void TQRDAOUnion::KeepSearchRow() {
    TQRDTable& table = *FSearchTable;
    table.Insert();
    try {
        for (size_t i = 0; i < FValues.size(); ++i) table.SetFieldValue(FValues[i], static_cast<int32_t>(i), false);
        table.Post();
    } catch (...) {
        table.Cancel();
        throw;
    }
    // The record ID is taken after Post, and a failed insert leaves by the exception above, so
    // FSearchRows never refers to a row that was not stored.
    FSearchRows->AppendRecord(CurrentKeptRecordID(table));
}

void TQRDAOUnion::InternalFirst() {
    LeftAO()->First();
    RightAO()->First();
    ShowLeft();
    if (FUnionType == autUnion) {
        // With an empty left operand the scan starts on the right one at once. When both are empty
        // the left stays shown and InternalEof is already true.
        if (LeftAO()->Eof() && !RightAO()->Eof()) ShowRight();
        return;
    }
    // The kept rows are rebuilt on each First. This runs the right operand to its end; from here
    // on only the left one moves.
    PrepareSetOperation();
    SkipToNextResult();
}

void TQRDAOUnion::InternalNext() {
    if (InternalEof()) return;
    if (FUnionType == autUnion) {
        if (FShowLeft) {
            LeftAO()->Next();
            // The right operand still stands on its first row, where InternalFirst put it, so
            // switching over must not advance it or that row would be lost.
            if (LeftAO()->Eof() && !RightAO()->Eof()) ShowRight();
        } else {
            RightAO()->Next();
        }
        return;
    }
    LeftAO()->Next();
    SkipToNextResult();
}

bool TQRDAOUnion::InternalEof() {
    if (FUnionType == autUnion) return LeftAO()->Eof() && RightAO()->Eof();
    return LeftAO()->Eof();
}

// FSearchRows holds record IDs of FSearchTable and reads them back through it, so it is dropped
// before the old table and created after the new one.
void TQRDAOUnion::PrepareSetOperation() {
    // Both operations scan the left operand and keep the right operand's rows, each
    // distinct row once, in a table of their own.
    FSearchRows.reset();
    FSearchTable.reset();
    CreateSearchTable();
    FSearchRows = std::make_unique<TQRDRecordComparison>(
        static_cast<int32_t>(FFields1.size()),
        [this](uint64_t Id, std::vector<TQRDVariant>& Values) { ReadKeptRecord(*FSearchTable, Id, Values); });
    for (RightAO()->First(); !RightAO()->Eof(); RightAO()->Next()) {
        ReadRowKey(*RightAO(), FFields2, *FSearchRows);
        if (!FSearchRows->ContainsRecord()) KeepSearchRow();
    }
}

bool TQRDAOUnion::IsScanRecordInSearchSide() {
    ReadRowKey(*LeftAO(), FFields1, *FSearchRows);
    return FSearchRows->ContainsRecord();
}

// Stops on the current left row if it qualifies, so callers must step past a delivered row first.
// Left rows are not remembered, so their duplicates pass: left 1, 1, 2, 3 against right 1, 3 gives
// 1, 1, 3 for INTERSECT and 2 for EXCEPT.
void TQRDAOUnion::SkipToNextResult() {
    while (!LeftAO()->Eof()) {
        const bool found = IsScanRecordInSearchSide();
        if (found == (FUnionType == autIntersect)) return;
        LeftAO()->Next();
    }
}

std::unique_ptr<TQRDAO> MakeSetOperator(TQRDBaseSession* Session, TQRDSQLParams* Params, std::unique_ptr<TQRDAO> Left,
                                        std::unique_ptr<TQRDAO> Right, TQRDUnionType UnionType, bool IsCorresponding,
                                        bool bDistinct, const TQRDWideStringList* FieldList, bool CaseInsensitive) {
    // Stays null without a FieldList, which selects matching by position or by CORRESPONDING; a
    // list that is present but empty makes the constructor raise an error.
    std::unique_ptr<TQRDFields> fields;
    if (FieldList != nullptr) {
        fields = std::make_unique<TQRDFields>();
        for (int32_t i = 0; i < FieldList->Count(); ++i) {
            TQRDSelectListItem item;
            item.FieldName = FieldList->GetStrings(i);
            fields->Append(item);
        }
    }
    auto set = std::make_unique<TQRDAOUnion>(Session, Params, std::move(Left), std::move(Right), UnionType,
                                             IsCorresponding, bDistinct, fields.get());
    set->SetCaseInsensitive(CaseInsensitive);
    return set;
}

}  // namespace qrd
