// The join operator: its column pairs, the NATURAL and USING name rules, and the
// iteration of cross, inner and outer joins.

#include "qrd/query/QRDAOJoin.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/text/CaseMap.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/expressions/QRDExprNodesBasic.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/query/QRDAOTable.h"
#include "qrd/query/QRDQueryMessages.h"

namespace qrd {

namespace {

constexpr std::u16string_view TextDifferentLengths = u"Error - different lists length. L1 = %d, L2 = %d";
constexpr std::u16string_view TextInvalidJoinField =
    u"Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";
constexpr std::u16string_view TextEmptyFieldList = u"Empty field list, item count = %d";
constexpr std::u16string_view TextSameTable =
    u"Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.";

// Folds both names to upper case, so column and table names match regardless of case.
bool SameName(std::u16string_view A, std::u16string_view B) {
    return platform::UpperCaseWide(A) == platform::UpperCaseWide(B);
}

// Caps a count at 2147483647, the largest 32-bit value, while negative input passes through
// unchanged.
int64_t Clamped(int64_t Value) { return std::min<int64_t>(Value, std::numeric_limits<int32_t>::max()); }

// The lookup condition as the lookup cursor holds it: it counts the records the cursor
// tests against it.
class TQRDLookupCondition final : public TQRDExpression {
public:
    // Holds a reference to the join's counter, so the condition must be gone from the cursor
    // before the join is. The destructor sees to that through RemoveLookupFilter.
    TQRDLookupCondition(TQRDBaseSession* aSession, TQRDSQLParams* aParams, int64_t& Tested)
        : TQRDExpression(aSession, aParams), FTested(Tested) {}
    bool GetResult() override {
        ++FTested;
        return TQRDExpression::GetResult();
    }

private:
    int64_t& FTested;
};

bool IsTextBase(TQRDBaseFieldType Type) {
    return Type == bftChar || Type == bftVarchar || Type == bftWideChar || Type == bftWideVarchar;
}

// Values of the scan column can stand as constants against the lookup column without a
// conversion that could lose a match.
bool LookupComparable(TQRDBaseFieldType Scan, TQRDBaseFieldType Lookup) {
    // The test is not symmetric: an integer scan value may be looked up in a double column, but a
    // double is not looked up in an integer column. Text must be wide on both sides or on neither,
    // and dates and times need the same type. Any pair refused here is compared row by row by
    // IsMatch.
    if (IsIntegerFieldType(Scan) && IsIntegerFieldType(Lookup)) return true;
    if (IsTextBase(Scan) && IsTextBase(Lookup)) return IsWideStringFieldType(Scan) == IsWideStringFieldType(Lookup);
    if (Lookup == bftDouble && (IsIntegerFieldType(Scan) || Scan == bftDouble)) return true;
    return Scan == Lookup && (Scan == bftDate || Scan == bftTime || Scan == bftDateTime);
}

// The first column of an index field list ("a;b" or "a,b").
std::u16string FirstIndexColumn(const std::u16string& Fields) {
    // Without a separator find_first_of gives npos and substr takes the whole list. "a;b" gives
    // "A".
    const size_t end = Fields.find_first_of(u";,");
    return platform::UpperCaseWide(Fields.substr(0, end));
}

bool ListHasColumn(const std::u16string& Fields, const std::u16string& UpperName) {
    size_t start = 0;
    while (start <= Fields.size()) {
        // The end is capped at the size of the list, so the last name is compared too and the next
        // start lies past the size, which ends the loop. For "a;b" the names tested are A at 0 and
        // B at 2.
        const size_t end = std::min(Fields.find_first_of(u";,", start), Fields.size());
        if (platform::UpperCaseWide(Fields.substr(start, end - start)) == UpperName) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

TQRDAOJoin::TQRDAOJoin(TQRDBaseSession* aSession, TQRDSQLParams* aParams, std::unique_ptr<TQRDAO> LeftChild,
                       std::unique_ptr<TQRDAO> RightChild, TQRDJoinType JoinType, bool IsNatural, bool IsUsing,
                       TQRDFields* FieldList1, TQRDFields* FieldList2)
    : TQRDAO(aSession, aParams, std::move(LeftChild), std::move(RightChild), u"", u"", u""),
      FJoinType(JoinType),
      FIsNatural(IsNatural),
      FUsing(IsUsing) {
    FDekart = JoinType == ajtCross;
    FInnerJoin = JoinType == ajtInner;
    FOuterJoin = !FDekart && !FInnerJoin;
    const int32_t count1 = FieldList1 != nullptr ? FieldList1->ItemCount() : 0;
    const int32_t count2 = FieldList2 != nullptr ? FieldList2->ItemCount() : 0;
    // The two lists are paired by position, so they must be equally long. A natural join finds its
    // pairs itself and a cross join has none.
    if (!FDekart && !FIsNatural && count1 != count2) RaiseQRDErrorText(10330, TextDifferentLengths, {count1, count2});
    TQRDAO* left = LeftAO();
    TQRDAO* right = RightAO();
    // The join's fields are the left operand's followed by the right operand's. The left ones must
    // come first, because the natural name search writes to Link(j) by the left field number j.
    for (TQRDAO* operand : {left, right}) {
        for (int32_t i = 0; i < operand->FieldCount(); ++i) {
            const TQRDFieldLink& source = operand->FieldLink(i);
            TQRDFieldLink link = TQRDFieldLink::ReferenceTo(source, operand, i);
            link.OriginalFieldName = source.FieldName;
            link.IsHidden = source.IsHidden;
            if (operand == right && FIsNatural && !FDekart) {
                for (int32_t j = 0; j < left->FieldCount(); ++j) {
                    if (!SameName(left->FieldLink(j).FieldName, source.FieldName)) continue;
                    // FieldCount() is the number the right column receives when it is appended
                    // below. With left (ID, NAME) and right (ID, CITY) the right ID becomes field
                    // 2, so the pair is 0 in FFields1 and 2 in FFields2.
                    FFields1.push_back(j);
                    FFields2.push_back(FieldCount());
                    Link(j).IsHidden = false;
                    link.IsHidden = false;
                    // Unhides the column in the operands as well as in the join, since its values
                    // are read through them for the comparison.
                    left->FieldExists(source.FieldName, u"", true, nullptr, false);
                    right->FieldExists(source.FieldName, u"", true, nullptr, false);
                }
            }
            AppendFieldLink(std::move(link));
        }
    }
    if (!FDekart) {
        if (!FIsNatural) {
            for (int32_t i = 0; i < count1; ++i) {
                const TQRDSelectListItem& item = FieldList1->Items()[static_cast<size_t>(i)];
                // Calls the base version on purpose: the override leaves out the right column of a
                // merged pair, which is just what must be found here.
                const int32_t found = TQRDAO::FieldExists(item.FieldName, item.TableName, true, &FFields1, false);
                if (found < 1 || static_cast<int32_t>(FFields1.size()) <= i)
                    RaiseQRDErrorText(10331, TextInvalidJoinField, {item.TableName, item.FieldName, i, found});
                // A name may match several fields. Only the first is kept, so entry i of FFields1
                // stays the partner of entry i of FFields2.
                FFields1.resize(static_cast<size_t>(i) + 1);
            }
            for (int32_t i = 0; i < count2; ++i) {
                const TQRDSelectListItem& item = FieldList2->Items()[static_cast<size_t>(i)];
                const int32_t found = TQRDAO::FieldExists(item.FieldName, item.TableName, true, &FFields2, false);
                if (found < 1 || static_cast<int32_t>(FFields2.size()) <= i)
                    RaiseQRDErrorText(10332, TextInvalidJoinField, {item.TableName, item.FieldName, i, found});
                FFields2.resize(static_cast<size_t>(i) + 1);
            }
        }
        if (FFields1.empty()) RaiseQRDErrorText(10333, TextEmptyFieldList, {0});
        for (size_t i = 0; i < FFields1.size(); ++i) {
            TQRDFieldLink& link1 = Link(FFields1[i]);
            TQRDFieldLink& link2 = Link(FFields2[i]);
            if (link1.AO == link2.AO)
                RaiseQRDErrorText(10334, TextSameTable, {link1.FieldName, link2.FieldName, FFields1[i], FFields2[i]});
            // A condition may name the right table first. After the swap FFields1 holds left
            // fields and FFields2 right fields, which the lookup, the index request and
            // FieldExists all take for granted.
            if (link1.AO == right) std::swap(FFields1[i], FFields2[i]);
        }
    }
    for (int32_t i = 0; i < FieldCount(); ++i) {
        TQRDFieldLink& link = Link(i);
        // Takes the name the operand gives the field, and makes a unique one from "Expr" if it has
        // none, so that no field of the join stays nameless.
        std::u16string name = link.AO != nullptr ? link.AO->GetFieldName(link.FieldNo, false) : link.FieldName;
        if (name.empty()) name = MakeUniqueName(u"Expr");
        link.FieldName = name;
    }
    // Outer joins scan the preserved side; a full outer join delivers the unmatched
    // rows of the other side at the end.
    FScanLeft = FJoinType != ajtRightOuter;
}

TQRDAOJoin::~TQRDAOJoin() {
    // The filter sits on a cursor of the lookup operand and refers back to this object, so it is
    // taken off while both still exist.
    RemoveLookupFilter();
    FreeHashRows();
}

int32_t TQRDAOJoin::FieldExists(std::u16string_view FieldName, std::u16string_view TableName, bool Unhide,
                                TQRDFieldNumbers* FieldNumbers, bool UnhideChildrenOnly) {
    // Only NATURAL and USING joins merge columns. All other joins, and the name "*", follow the
    // base rules.
    if (!(FIsNatural || FUsing) || FieldName == u"*")
        return TQRDAO::FieldExists(FieldName, TableName, Unhide, FieldNumbers, UnhideChildrenOnly);
    const bool unhideOwn = Unhide && !UnhideChildrenOnly;
    int32_t result = 0;
    const auto count = [&](int32_t i) {
        ++result;
        if (FieldNumbers != nullptr) FieldNumbers->push_back(i);
        if (unhideOwn) Link(i).IsHidden = false;
    };
    TQRDFieldNumbers operand;
    LeftAO()->FieldExists(FieldName, TableName, Unhide, &operand, false);
    for (int32_t i = 0; i < FieldCount(); ++i) {
        const TQRDFieldLink& link = FieldLink(i);
        if ((SameName(TableName, FTableName) && link.IsExpression) ||
            (link.AO == LeftAO() && std::find(operand.begin(), operand.end(), link.FieldNo) != operand.end()))
            count(i);
    }
    operand.clear();
    RightAO()->FieldExists(FieldName, TableName, Unhide, &operand, false);
    for (int32_t i = 0; i < FieldCount(); ++i) {
        const TQRDFieldLink& link = FieldLink(i);
        if (link.AO != RightAO() || std::find(operand.begin(), operand.end(), link.FieldNo) == operand.end()) continue;
        // The right column of a merged pair is skipped, because the left one already stands for
        // it. An unqualified ID present on both sides thus counts once instead of being ambiguous.
        if (std::find(FFields2.begin(), FFields2.end(), i) != FFields2.end()) continue;
        count(i);
    }
    return result;
}

int64_t TQRDAOJoin::InternalGetRecordCount() {
    if (FIsMaterialized) return TQRDAO::InternalGetRecordCount();
    const int64_t left = LeftAO() != nullptr ? LeftAO()->RecordCount() : 0;
    const int64_t right = RightAO() != nullptr ? RightAO()->RecordCount() : 0;
    if (FDekart) {
        // Computed in 64 bits and clamped: two large operands never overflow.
        if (left <= 0 || right <= 0) return 0;
        // Dividing first shows whether the product would pass 64 bits before it is computed. A
        // smaller product is still capped: 100000 times 100000 rows are reported as 2147483647.
        if (left > std::numeric_limits<int64_t>::max() / right) return std::numeric_limits<int32_t>::max();
        return Clamped(left * right);
    }
    if (FOuterJoin) {
        if (left < 1) return Clamped(right);
        if (right < 1) return Clamped(left);
        return 0;
    }
    // For an inner join this is an estimate, not a count: 10 and 200 rows give 200, whatever the
    // number of matches.
    return left > 0 && right > 0 ? Clamped(std::max(left, right)) : 0;
}

// ---- Iteration -------------------------------------------------------------------------------

void TQRDAOJoin::SetLookupNull(bool Value) {
    if (FScanLeft)
        FRightAONull = Value;
    else
        FLeftAONull = Value;
}

void TQRDAOJoin::SetScanNull(bool Value) {
    if (FScanLeft)
        FLeftAONull = Value;
    else
        FRightAONull = Value;
}

bool TQRDAOJoin::IsMatch() {
    // Tests the current row of both operands: first the column pairs, then the additional ON
    // condition if there is one. A NULL on either side is no match, not even against another NULL.
    for (size_t i = 0; i < FFields1.size(); ++i) {
        GetFieldValue(FValue1, FFields1[i], true, true);
        GetFieldValue(FValue2, FFields2[i], true, true);
        if (FValue1.IsNull() || FValue2.IsNull()) return false;
        if (FValue1.Compare(FValue2, true, FCaseInsensitive, false) != cmprEqual) return false;
    }
    if (FJoinOnExpr != nullptr && !FJoinOnExpr->IsEmpty() && !FJoinOnExpr->GetResult()) return false;
    return true;
}

// ---- Index on the join columns ------------------------------------------------------------

std::vector<std::u16string> TQRDAOJoin::JoinColumnNames(bool Left) const {
    std::vector<std::u16string> names;
    TQRDAO* operand = Left ? LeftAO() : RightAO();
    for (int32_t no : Left ? FFields1 : FFields2) {
        const TQRDFieldLink& link = FieldLink(no);
        const TQRDFieldLink& own = operand->FieldLink(link.FieldNo);
        std::u16string name = own.DisplayName.empty() ? own.FieldName : own.DisplayName;
        // An index is defined on the names of the table's own columns, so for a stored column the
        // field name is used and not the name it is displayed under.
        if (own.Dataset != nullptr || operand->IsAOTable()) name = own.FieldName;
        names.push_back(std::move(name));
    }
    return names;
}

// Tells whether some index can narrow the search, which is the case if its first column is any of
// the join columns. For a join on A and B an index on B alone is enough, as the remaining pairs
// are still compared. A dataset that is null, not a table or not open has none.
bool TQRDAOJoin::HasJoinIndex(TQRDDataSet* Dataset, const std::vector<std::u16string>& Names) const {
    auto* table = dynamic_cast<TQRDTable*>(Dataset);
    if (table == nullptr || table->Handle() == nullptr) return false;
    table->IndexDefs().Update();
    for (int i = 0; i < table->IndexDefs().Count(); ++i) {
        const platform::TIndexDef* index = table->IndexDefs().Items(i);
        const std::u16string first = FirstIndexColumn(index->Fields());
        if (std::find_if(Names.begin(), Names.end(),
                         [&](const std::u16string& Name) { return platform::UpperCaseWide(Name) == first; }) ==
            Names.end())
            continue;
        const TQRDFieldDefs* defs = table->Handle()->FieldDefs();
        const int32_t no = defs != nullptr ? defs->GetDefNumberByName(first) : -1;
        if (no < 0) continue;
        if (!IsTextBase(defs->FieldDef(no)->BaseFieldType)) return true;
        // Text compares as the query says: the index must order the column the same way.
        const bool indexCaseIns =
            index->Options().Contains(platform::ixCaseInsensitive) || ListHasColumn(index->CaseInsFields(), first);
        if (indexCaseIns == FCaseInsensitive) return true;
    }
    return false;
}

void TQRDAOJoin::RequestJoinIndex() {
    if (FDekart || FFields1.empty()) return;
    // An index key cannot hold a BLOB or memo value: such a join compares the values
    // themselves, row by row or through its hash table.
    for (int32_t no : FFields1)
        if (IsBLOBAdvancedFieldType(FieldLink(no).FieldType)) return;
    for (int32_t no : FFields2)
        if (IsBLOBAdvancedFieldType(FieldLink(no).FieldType)) return;
    const auto tableHasIndex = [this](bool Left) {
        auto* leaf = dynamic_cast<TQRDAOTable*>(Left ? LeftAO() : RightAO());
        return leaf != nullptr && HasJoinIndex(leaf->SourceDataset(), JoinColumnNames(Left));
    };
    const auto request = [this](bool Left) {
        TQRDAO* operand = Left ? LeftAO() : RightAO();
        TQRDFieldNumbers numbers;
        // Translates the join's field numbers to the operand's own, which is how the operand knows
        // its columns.
        for (int32_t no : Left ? FFields1 : FFields2) numbers.push_back(FieldLink(no).FieldNo);
        operand->RequestResultIndex(numbers, FCaseInsensitive);
    };
    switch (FJoinType) {
        case ajtLeftOuter:
            // A left outer join has to scan the left side, so only an index on the right side
            // helps; the right outer join is the mirror case.
            if (!tableHasIndex(false)) request(false);
            break;
        case ajtRightOuter:
            if (!tableHasIndex(true)) request(true);
            break;
        default:
            // Either side may be scanned here, so one index on either is enough. If there is none,
            // the left side is asked for it, and ChooseScanSide will then prefer to scan the
            // right.
            if (!tableHasIndex(true) && !tableHasIndex(false)) request(true);
            break;
    }
}

void TQRDAOJoin::ChooseScanSide() {
    if (FJoinType == ajtLeftOuter) {
        FScanLeft = true;
        return;
    }
    if (FJoinType == ajtRightOuter) {
        FScanLeft = false;
        return;
    }
    // Only a materialized operand has a result dataset whose indexes can be examined. For the
    // others the pointer is null and HasJoinIndex answers false.
    TQRDDataSet* left = LeftAO()->IsMaterialized() ? LeftAO()->ResultDataset() : nullptr;
    TQRDDataSet* right = RightAO()->IsMaterialized() ? RightAO()->ResultDataset() : nullptr;
    const bool leftIndexed = HasJoinIndex(left, JoinColumnNames(true));
    const bool rightIndexed = HasJoinIndex(right, JoinColumnNames(false));
    if (leftIndexed != rightIndexed) {
        // The side with the index becomes the lookup side: a right index alone means scanning the
        // left.
        FScanLeft = rightIndexed;
        return;
    }
    const auto cost = [](TQRDAO* Operand, TQRDDataSet* Dataset) {
        int64_t count = Operand->RecordCount();
        TQRDCursor* cursor = Dataset != nullptr ? Dataset->Handle() : nullptr;
        auto* table = dynamic_cast<TQRDTable*>(Dataset);
        // Weights a table on disk that has varchar columns as five times its row count: 100 such
        // rows cost 500, so an operand of 300 rows without the weight is scanned instead.
        if (cursor != nullptr && !cursor->InMemory() && !cursor->IsTemporaryTable() && table != nullptr &&
            table->AdvFieldDefs()->IsVarcharExists())
            count *= 5;
        return count;
    };
    // With no index to decide, the cheaper side is scanned, which starts fewer lookups in the
    // other one. A tie scans the left.
    FScanLeft = cost(LeftAO(), left) <= cost(RightAO(), right);
}

// ---- Lookup condition ------------------------------------------------------------------------

bool TQRDAOJoin::CanUseLookupFilter() {
    // Decides whether the lookup can be a filter on the cursor of the materialized operand. Every
    // column pair has to qualify; if one fails, the whole lookup side is read for each scan row
    // instead. FLookupCursor is set only on success.
    FLookupColumnNames.clear();
    TQRDAO* lookup = LookupAO();
    if (lookup == nullptr || !lookup->IsMaterialized()) return false;
    TQRDDataSet* dataset = lookup->ResultDataset();
    TQRDCursor* cursor = dataset != nullptr ? dataset->Handle() : nullptr;
    // A cursor that already has a filter expression is refused, since the join's condition would
    // replace it and removing the join's would leave none.
    if (cursor == nullptr || cursor->VisibleFieldDefs() == nullptr || cursor->FieldDefs() == nullptr ||
        cursor->FilterExpression() != nullptr)
        return false;
    const TQRDFieldNumbers& lookupFields = FScanLeft ? FFields2 : FFields1;
    const TQRDFieldNumbers& scanFields = FScanLeft ? FFields1 : FFields2;
    for (size_t i = 0; i < lookupFields.size(); ++i) {
        const TQRDFieldLink& link = FieldLink(lookupFields[i]);
        if (link.AO != lookup) return false;
        const TQRDFieldLink& own = lookup->FieldLink(link.FieldNo);
        if (own.Dataset != dataset || own.IsExpression) return false;
        if (own.FieldNo < 0 || own.FieldNo >= cursor->VisibleFieldDefs()->Count()) return false;
        // A field number counts visible columns, which may differ from the stored ones; the
        // reference leads to the stored definition with the name and type used by the condition.
        const int32_t ref = cursor->VisibleFieldDefs()->FieldDef(own.FieldNo)->FieldNoReference;
        if (ref < 0 || ref >= cursor->FieldDefs()->Count()) return false;
        const TQRDFieldDef* def = cursor->FieldDefs()->FieldDef(ref);
        const TQRDBaseFieldType scanType = AdvancedToBaseFieldType(GetFieldType(scanFields[i]));
        if (!LookupComparable(scanType, def->BaseFieldType)) return false;
        FLookupColumnNames.push_back(def->Name());
    }
    FLookupCursor = cursor;
    return true;
}

// Builds the condition once per run: column = constant for each pair, joined by AND if there are
// several. The constants start without a scan value; SetLookupValues fills them for each scan row,
// so the expression need not be rebuilt.
void TQRDAOJoin::BuildLookupFilter() {
    auto condition = std::make_unique<TQRDLookupCondition>(LSession, LParams, FLookupRecordsTested);
    condition->SetCaseInsensitive(FCaseInsensitive);
    // NULL never equals anything: the comparisons are three-valued.
    condition->SetTrueFalseNullLogic(true);
    FConstList.clear();
    TQRDExprNodePtr root;
    TQRDExprNode* andNode = nullptr;
    if (FLookupColumnNames.size() > 1) {
        root = std::make_unique<TQRDExprNodeBoolean>(condition.get(), doAND, FCaseInsensitive, false);
        andNode = root.get();
    }
    for (const std::u16string& name : FLookupColumnNames) {
        auto constant = std::make_unique<TQRDExprNodeConst>(condition.get(), false, false);
        // A plain pointer into the tree, which the cursor owns from SetFilterExpression on. The
        // list is valid only as long as that filter is in place.
        FConstList.push_back(constant.get());
        auto field = std::make_unique<TQRDExprNodeField>(condition.get(), FLookupCursor, name, u"");
        auto comparison = std::make_unique<TQRDExprNodeComparison>(condition.get(), doEQ, std::move(field),
                                                                   std::move(constant), true, FCaseInsensitive, false);
        if (andNode != nullptr)
            andNode->AddChild(std::move(comparison));
        else
            root = std::move(comparison);
    }
    condition->SetRootExprNode(std::move(root));
    condition->SetCursor(FLookupCursor);
    FLookupCursor->SetFilterExpression(std::move(condition));
    FLookupCursor->DisableRecordBitmap();
    FFilterApplied = true;
}

bool TQRDAOJoin::SetLookupValues() {
    const TQRDFieldNumbers& scanFields = FScanLeft ? FFields1 : FFields2;
    for (size_t i = 0; i < FConstList.size(); ++i) {
        TQRDVariant& value = FConstList[i]->Value;
        GetFieldValue(value, scanFields[i], true, true);
        // A NULL in the scan row can match nothing, so the search is given up before the cursor is
        // touched. Constants after this one keep the values of an earlier row, which is harmless
        // as the filter is not run.
        if (value.IsNull()) return false;
        value.ConvertWideStringToAnsiStringIfNotUnicode();
    }
    return true;
}

// Positions the lookup operand on the first record that satisfies the condition. The constants
// must be set before First, because that is when the cursor begins to search with them. A false
// result means that this scan row has no match.
bool TQRDAOJoin::ApplyLookup() {
    if (!FFilterApplied || !SetLookupValues()) return false;
    ++FIndexedLookups;
    FLookupCursor->DisableRecordBitmap();
    LookupAO()->First();
    FLookupRow = 0;
    return !LookupAO()->Eof();
}

// May be called at any time and repeatedly, as the flag makes a second call do nothing. The list
// of constants is emptied before the expression that contains them is released.
void TQRDAOJoin::RemoveLookupFilter() noexcept {
    if (!FFilterApplied) return;
    FFilterApplied = false;
    FConstList.clear();
    if (FLookupCursor == nullptr) return;
    FLookupCursor->SetFilterExpression(nullptr);
    FLookupCursor->DisableRecordBitmap();
}

void TQRDAOJoin::FreeMaterializationData() {
    // The filter must come off while the lookup's result dataset still exists, so the base class
    // is called last.
    RemoveLookupFilter();
    FreeHashRows();
    TQRDAO::FreeMaterializationData();
}

uint64_t TQRDAOJoin::LookupRowKey() {
    TQRDDataSet* dataset = LookupAO()->IsMaterialized() ? LookupAO()->ResultDataset() : nullptr;
    // Without a result dataset the position in the operand identifies the row, which works because
    // the operand is then read from its first row each time. Under a lookup filter positions would
    // shift with every scan row, but that filter requires a materialized operand, so record IDs
    // are used there.
    if (dataset == nullptr || dataset->Handle() == nullptr) return static_cast<uint64_t>(FLookupRow);
    const TQRDRecordID id = dataset->GetCurrentRecordID();
    // Packs the page number above the item number: page 3, item 5 gives 3 * 65536 + 5 = 196613.
    // The step through uint32_t keeps a negative page number from filling the upper bits.
    return (static_cast<uint64_t>(static_cast<uint32_t>(id.PageNo)) << 16) | id.PageItemNo;
}

void TQRDAOJoin::RememberMatchedRecord() {
    // Only a full outer join delivers the unmatched rows of the lookup side later, so the others
    // are spared the set.
    if (FJoinType == ajtFullOuter) FScannedRecords.insert(LookupRowKey());
}

bool TQRDAOJoin::IsMatchedRecord() { return FScannedRecords.count(LookupRowKey()) != 0; }

// ---- Iteration ---------------------------------------------------------------------------------

bool TQRDAOJoin::SeekMatch() {
    TQRDAO* lookup = LookupAO();
    // Goes on from the current lookup row, so a caller that wants the next match has to step
    // forward first. IsMatch runs under a lookup filter too, because the filter does not contain
    // the additional ON condition.
    while (!lookup->Eof()) {
        ++FLookupRowsRead;
        if (IsMatch()) {
            RememberMatchedRecord();
            return true;
        }
        lookup->Next();
        ++FLookupRow;
    }
    return false;
}

bool TQRDAOJoin::StartScanRow() {
    // The NULL mark left by an unmatched earlier row must go before the search, or IsMatch would
    // go on treating the lookup side as NULL.
    SetLookupNull(false);
    if (FUseLookupFilter) {
        // SeekMatch runs only if the filter found a record. A NULL key or an empty result leaves
        // the scan row unmatched.
        FScanRowMatched = ApplyLookup() && SeekMatch();
    } else {
        LookupAO()->First();
        FLookupRow = 0;
        FScanRowMatched = SeekMatch();
    }
    if (FScanRowMatched) return true;
    if (!FOuterJoin) return false;
    // An outer join delivers the unmatched scan row once, with the lookup side as NULL.
    // FScanRowMatched stays false, which tells InternalNext not to search for a further match.
    SetLookupNull(true);
    return true;
}

bool TQRDAOJoin::SeekUnmatchedLookupRow() {
    TQRDAO* lookup = LookupAO();
    // Used only in the rest phase: skips each lookup row that was recorded as matched during the
    // scan and stops on the first that was not.
    while (!lookup->Eof()) {
        if (!IsMatchedRecord()) return true;
        lookup->Next();
        ++FLookupRow;
    }
    return false;
}

void TQRDAOJoin::InternalFirst() {
    // Everything from an earlier run is reset, because the operator can be started again. A hash
    // join is tried first; the scan with lookups is used if that is not possible or the hash
    // cannot be built.
    FEof = false;
    FRestPhase = false;
    FLeftAONull = false;
    FRightAONull = false;
    if (FJoinOnExpr != nullptr) FJoinOnExpr->AssignAO(this);
    if (FDekart) {
        LeftAO()->First();
        RightAO()->First();
        // A cross join is empty as soon as one operand is, so both are tested before the first row
        // is delivered.
        FEof = LeftAO()->Eof() || RightAO()->Eof();
        return;
    }
    // A filter left from an earlier run would hide rows from the hash being built, and
    // CanUseLookupFilter would refuse the cursor because of it.
    RemoveLookupFilter();
    FreeHashRows();
    FHashJoin = false;
    FScannedRecords.clear();
    if (CanHashJoin() && BuildHashRows()) {
        FHashJoin = true;
        ProbeAO()->First();
        FEof = !SeekProbeMatch();
        return;
    }
    // The order matters: the side chosen here decides which operand CanUseLookupFilter examines,
    // and BuildLookupFilter uses the columns and the cursor found there.
    ChooseScanSide();
    FUseLookupFilter = CanUseLookupFilter();
    if (FUseLookupFilter) BuildLookupFilter();
    TQRDAO* scan = ScanAO();
    scan->First();
    // Stops at the first scan row that gives a result row. If there is none, or the scan side is
    // empty, the end handling below still lets a full outer join deliver the lookup side.
    while (!scan->Eof()) {
        if (StartScanRow()) return;
        scan->Next();
    }
    NextJoinRecord();
}

void TQRDAOJoin::NextJoinRecord() {
    // At the end of the scan side: the rest phase of a full outer join, else the end.
    RemoveLookupFilter();
    if (FJoinType != ajtFullOuter || FRestPhase) {
        FEof = true;
        return;
    }
    // The filter was removed above so that every row of the lookup side is visible again. Now the
    // scan side is NULL and the lookup side real, the reverse of an unmatched scan row. FRestPhase
    // also makes sure this phase is entered once only.
    FRestPhase = true;
    SetLookupNull(false);
    SetScanNull(true);
    LookupAO()->First();
    FLookupRow = 0;
    FEof = !SeekUnmatchedLookupRow();
}

void TQRDAOJoin::InternalNext() {
    if (FEof) return;
    if (FDekart) {
        // The right operand runs fastest and restarts for each left row: 2 left and 3 right rows
        // give 6 results. InternalFirst has made sure that the right side is not empty, so the
        // restart has a row to stand on.
        RightAO()->Next();
        if (RightAO()->Eof()) {
            LeftAO()->Next();
            if (LeftAO()->Eof()) {
                FEof = true;
                return;
            }
            RightAO()->First();
        }
        return;
    }
    if (FHashJoin) {
        // Rows with further matches for the same probe row are chained by index, and UINT32_MAX
        // ends the chain. Only then does the probe side move on.
        FHashRow = FHashRows[FHashRow].Next;
        if (FHashRow != UINT32_MAX) return;
        ProbeAO()->Next();
        FEof = !SeekProbeMatch();
        return;
    }
    TQRDAO* lookup = LookupAO();
    if (FRestPhase) {
        lookup->Next();
        ++FLookupRow;
        FEof = !SeekUnmatchedLookupRow();
        return;
    }
    // After a matched row the same scan row may have more matches, so the lookup side is stepped
    // before searching again. A row delivered with NULLs has none, and the scan side moves on at
    // once.
    if (FScanRowMatched) {
        lookup->Next();
        ++FLookupRow;
        if (SeekMatch()) return;
    }
    TQRDAO* scan = ScanAO();
    for (scan->Next(); !scan->Eof(); scan->Next())
        if (StartScanRow()) return;
    NextJoinRecord();
}

bool TQRDAOJoin::InternalEof() { return FEof; }

}  // namespace qrd
