// The join operator: its column pairs, the NATURAL and USING name rules, and the
// iteration of cross, inner and outer joins.

#include "qrd/query/QRDAOJoin.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/text/CaseMap.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/query/QRDQueryMessages.h"

namespace qrd {

namespace {

constexpr std::u16string_view TextDifferentLengths = u"Error - different lists length. L1 = %d, L2 = %d";
constexpr std::u16string_view TextInvalidJoinField =
    u"Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";
constexpr std::u16string_view TextEmptyFieldList = u"Empty field list, item count = %d";
constexpr std::u16string_view TextSameTable =
    u"Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.";

bool SameName(std::u16string_view A, std::u16string_view B) {
    return platform::UpperCaseWide(A) == platform::UpperCaseWide(B);
}

int64_t Clamped(int64_t Value) { return std::min<int64_t>(Value, std::numeric_limits<int32_t>::max()); }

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
    if (!FDekart && !FIsNatural && count1 != count2) RaiseQRDErrorText(10330, TextDifferentLengths, {count1, count2});
    TQRDAO* left = LeftAO();
    TQRDAO* right = RightAO();
    for (TQRDAO* operand : {left, right}) {
        for (int32_t i = 0; i < operand->FieldCount(); ++i) {
            const TQRDFieldLink& source = operand->FieldLink(i);
            TQRDFieldLink link;
            link.FieldName = source.FieldName;
            link.OriginalFieldName = source.FieldName;
            link.TableName = source.TableName;
            link.TableAlias = source.TableAlias;
            link.FieldType = source.FieldType;
            link.FieldSize = source.FieldSize;
            link.FieldPrecision = source.FieldPrecision;
            link.IsHidden = source.IsHidden;
            link.IsExpression = source.IsExpression;
            link.IsAggregate = source.IsAggregate;
            link.BLOBCompressionAlgorithm = source.BLOBCompressionAlgorithm;
            link.BLOBCompressionMode = source.BLOBCompressionMode;
            link.BLOBBlockSize = source.BLOBBlockSize;
            link.AO = operand;
            link.FieldNo = i;
            if (operand == right && FIsNatural && !FDekart) {
                for (int32_t j = 0; j < left->FieldCount(); ++j) {
                    if (!SameName(left->FieldLink(j).FieldName, source.FieldName)) continue;
                    FFields1.push_back(j);
                    FFields2.push_back(FieldCount());
                    Link(j).IsHidden = false;
                    link.IsHidden = false;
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
                const int32_t found = TQRDAO::FieldExists(item.FieldName, item.TableName, true, &FFields1, false);
                if (found < 1 || static_cast<int32_t>(FFields1.size()) <= i)
                    RaiseQRDErrorText(10331, TextInvalidJoinField, {item.TableName, item.FieldName, i, found});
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
            if (link1.AO == right) std::swap(FFields1[i], FFields2[i]);
        }
    }
    for (int32_t i = 0; i < FieldCount(); ++i) {
        TQRDFieldLink& link = Link(i);
        std::u16string name = link.AO != nullptr ? link.AO->GetFieldName(link.FieldNo, false) : link.FieldName;
        if (name.empty()) name = MakeUniqueName(u"Expr");
        link.FieldName = name;
    }
    // Outer joins scan the preserved side; a full outer join delivers the unmatched
    // rows of the other side at the end.
    FScanLeft = FJoinType != ajtRightOuter;
}

TQRDAOJoin::~TQRDAOJoin() = default;

int32_t TQRDAOJoin::FieldExists(std::u16string_view FieldName, std::u16string_view TableName, bool Unhide,
                                TQRDFieldNumbers* FieldNumbers, bool UnhideChildrenOnly) {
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
        if (left > std::numeric_limits<int64_t>::max() / right) return std::numeric_limits<int32_t>::max();
        return Clamped(left * right);
    }
    if (FOuterJoin) {
        if (left < 1) return Clamped(right);
        if (right < 1) return Clamped(left);
        return 0;
    }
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
    for (size_t i = 0; i < FFields1.size(); ++i) {
        GetFieldValue(FValue1, FFields1[i], true, true);
        GetFieldValue(FValue2, FFields2[i], true, true);
        if (FValue1.IsNull() || FValue2.IsNull()) return false;
        if (FValue1.Compare(FValue2, true, FCaseInsensitive, false) != cmprEqual) return false;
    }
    if (FJoinOnExpr != nullptr && !FJoinOnExpr->IsEmpty() && !FJoinOnExpr->GetResult()) return false;
    return true;
}

bool TQRDAOJoin::SeekMatch() {
    TQRDAO* lookup = LookupAO();
    while (!lookup->Eof()) {
        if (IsMatch()) {
            if (FJoinType == ajtFullOuter) {
                if (FMatchedLookupRows.size() <= static_cast<size_t>(FLookupRow))
                    FMatchedLookupRows.resize(static_cast<size_t>(FLookupRow) + 1, false);
                FMatchedLookupRows[static_cast<size_t>(FLookupRow)] = true;
            }
            return true;
        }
        lookup->Next();
        ++FLookupRow;
    }
    return false;
}

bool TQRDAOJoin::StartScanRow() {
    SetLookupNull(false);
    LookupAO()->First();
    FLookupRow = 0;
    FScanRowMatched = SeekMatch();
    if (FScanRowMatched) return true;
    if (!FOuterJoin) return false;
    SetLookupNull(true);
    return true;
}

bool TQRDAOJoin::SeekUnmatchedLookupRow() {
    TQRDAO* lookup = LookupAO();
    while (!lookup->Eof()) {
        const size_t row = static_cast<size_t>(FLookupRow);
        if (row >= FMatchedLookupRows.size() || !FMatchedLookupRows[row]) return true;
        lookup->Next();
        ++FLookupRow;
    }
    return false;
}

void TQRDAOJoin::InternalFirst() {
    FEof = false;
    FRestPhase = false;
    FLeftAONull = false;
    FRightAONull = false;
    if (FJoinOnExpr != nullptr) FJoinOnExpr->AssignAO(this);
    if (FDekart) {
        LeftAO()->First();
        RightAO()->First();
        FEof = LeftAO()->Eof() || RightAO()->Eof();
        return;
    }
    FMatchedLookupRows.clear();
    TQRDAO* scan = ScanAO();
    scan->First();
    while (!scan->Eof()) {
        if (StartScanRow()) return;
        scan->Next();
    }
    NextJoinRecord();
}

void TQRDAOJoin::NextJoinRecord() {
    // At the end of the scan side: the rest phase of a full outer join, else the end.
    if (FJoinType != ajtFullOuter || FRestPhase) {
        FEof = true;
        return;
    }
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
    TQRDAO* lookup = LookupAO();
    if (FRestPhase) {
        lookup->Next();
        ++FLookupRow;
        FEof = !SeekUnmatchedLookupRow();
        return;
    }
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
