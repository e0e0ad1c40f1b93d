#include "qr4/query/QR4AOJoin.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/text/CaseMap.h"
#include "platform/text/CodePage.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/components/QR4Table.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/expressions/QR4ExprNodes.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/query/QR4AOTable.h"
#include "qr4/query/QR4JoinRowTable.h"

namespace qr4 {

namespace {

constexpr const char* InvalidJoinField =
    "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";
constexpr const char* DifferentLengths = "Error - different lists length. L1 = %d, L2 = %d";

std::string Upper(const std::string& Text) { return platform::UpperCaseAnsi(Text); }

TQR4JoinStatistics& Statistics() {
    static TQR4JoinStatistics statistics;
    return statistics;
}

// The look-up condition as the filter table's cursor holds it: it counts the records
// the cursor tests against it (without a usable index, every record of the table).
class TQR4LookupCondition final : public TQR4Expression {
public:
    explicit TQR4LookupCondition(std::unique_ptr<TQR4ExprNode> Root) : TQR4Expression(std::move(Root)) {}
    bool GetResult() override {
        ++Statistics().LookupRecordsTested;
        return TQR4Expression::GetResult();
    }
};

// The first column of an index field list ("a;b" or "a,b"), upper-cased.
std::string FirstIndexColumn(const std::u16string& Fields) {
    const size_t end = Fields.find_first_of(u";,");
    return Upper(platform::WideToAnsi(Fields.substr(0, end)));
}

bool ListHasColumn(const std::u16string& Fields, const std::string& UpperName) {
    size_t start = 0;
    while (start <= Fields.size()) {
        const size_t end = std::min(Fields.find_first_of(u";,", start), Fields.size());
        if (Upper(platform::WideToAnsi(Fields.substr(start, end - start))) == UpperName) return true;
        start = end + 1;
    }
    return false;
}

// Dataset is a table with an index whose first column is one of Names and that orders a
// text column as the statement compares it (case-sensitive).
bool HasJoinIndex(TQR4DataSet* Dataset, const std::vector<std::string>& Names) {
    auto* table = dynamic_cast<TQR4Table*>(Dataset);
    if (table == nullptr || table->Handle() == nullptr) return false;
    table->IndexDefs().Update();
    for (int i = 0; i < table->IndexDefs().Count(); ++i) {
        const platform::TIndexDef* index = table->IndexDefs().Items(i);
        const std::string first = FirstIndexColumn(index->Fields());
        if (std::none_of(Names.begin(), Names.end(), [&](const std::string& Name) { return Upper(Name) == first; }))
            continue;
        const TQR4AdvFieldDef* def = table->AdvFieldDefs().Find(first);
        if (def == nullptr) continue;
        if (!IsStringAdvancedFieldType(def->DataType)) return true;
        const bool caseInsensitive =
            index->Options().Contains(platform::ixCaseInsensitive) || ListHasColumn(index->CaseInsFields(), first);
        if (!caseInsensitive) return true;
    }
    return false;
}

// Joins two operators: a cross join as nested loops; equality joins by a filter on the
// looked-up side's result table for each row of the scanned side. The rest of an outer
// join's ON condition is evaluated while matching.
class TQR4AOJoin : public TQR4AO {
public:
    TQR4AOJoin(std::unique_ptr<TQR4AO> Left, std::unique_ptr<TQR4AO> Right, TQR4JoinType JoinType, bool IsNatural,
               const TQR4Fields& Fields1, const TQR4Fields& Fields2, std::unique_ptr<TQR4Expression> OnCondition)
        : TQR4AO(std::move(Left), std::move(Right), "", "", ""), FJoinType(JoinType) {
        FDekart = JoinType == ajtCross;
        FOuterJoin = JoinType == ajtLeftOuter || JoinType == ajtRightOuter || JoinType == ajtFullOuter;
        if (!FDekart && !IsNatural && Fields1.ItemCount() != Fields2.ItemCount())
            RaiseQR4ErrorText(10330, DifferentLengths, {Fields1.ItemCount(), Fields2.ItemCount()});
        for (TQR4AO* child : {FLeft.get(), FRight.get()})
            for (int32_t i = 0; i < child->FieldCount(); ++i) {
                const TQR4FieldLink& source = child->FieldLink(i);
                TQR4FieldLink link = source.CopyWithoutExpr();
                link.AO = child;
                link.Dataset = nullptr;
                link.FieldNo = i;
                link.FieldName = child->GetFieldName(i, false);
                link.OriginalFieldName = link.FieldName;
                link.DisplayName.clear();
                link.IsExpression = false;
                FFieldLinks.push_back(std::move(link));
            }
        const int32_t leftCount = FLeft->FieldCount();
        if (IsNatural && !FDekart) {
            for (int32_t r = leftCount; r < FieldCount(); ++r)
                for (int32_t l = 0; l < leftCount; ++l) {
                    const std::string name = FFieldLinks[static_cast<size_t>(l)].FieldName;
                    if (Upper(name) != Upper(FFieldLinks[static_cast<size_t>(r)].FieldName)) continue;
                    FFields1.push_back(l);
                    FFields2.push_back(r);
                    FFieldLinks[static_cast<size_t>(l)].IsHidden = false;
                    FFieldLinks[static_cast<size_t>(r)].IsHidden = false;
                    FLeft->FieldExists(name, "", true, nullptr, false);
                    FRight->FieldExists(name, "", true, nullptr, false);
                }
        } else if (!FDekart) {
            const auto find = [this](const TQR4Fields& List, std::vector<int32_t>& Into, int32_t Code) {
                for (int32_t i = 0; i < List.ItemCount(); ++i) {
                    const TQR4SelectListItem& item = List.Items[static_cast<size_t>(i)];
                    TQR4IntegerArray found(0, 4, 64);
                    const int32_t count = FieldExists(item.FieldName, item.TableName, true, &found, false);
                    if (count != 1) RaiseQR4ErrorText(Code, InvalidJoinField, {item.TableName, item.FieldName, i, count});
                    Into.push_back(found.Items[0]);
                }
            };
            find(Fields1, FFields1, 10331);
            find(Fields2, FFields2, 10332);
        }
        if (!FDekart) {
            if (FFields1.size() != FFields2.size())
                RaiseQR4ErrorText(10332, DifferentLengths, {static_cast<int32_t>(FFields1.size()),
                                                            static_cast<int32_t>(FFields2.size())});
            if (FFields1.empty()) RaiseQR4ErrorText(10333, "Empty field list, item count = %d", {0});
            for (size_t i = 0; i < FFields1.size(); ++i) {
                const bool leftFirst = FFields1[i] < leftCount, leftSecond = FFields2[i] < leftCount;
                if (leftFirst == leftSecond)
                    RaiseQR4ErrorText(10334,
                                      "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = "
                                      "%d, No2 = %d.",
                                      {FFieldLinks[static_cast<size_t>(FFields1[i])].FieldName,
                                       FFieldLinks[static_cast<size_t>(FFields2[i])].FieldName, FFields1[i], FFields2[i]});
                if (!leftFirst) std::swap(FFields1[i], FFields2[i]);
            }
        }
        MakeUniqueFieldNames();
        RequestJoinIndex();
        if (OnCondition && !OnCondition->IsEmpty()) {
            if (FOuterJoin) {
                // The rest of an outer join's ON condition decides which rows match; it
                // never removes a row of the side that is kept whole.
                FJoinOn = std::move(OnCondition);
                // Bound now, so that its columns are shown by the children before they
                // materialize: a copied child keeps only the columns it shows.
                FJoinOn->AssignAO(this);
            } else {
                OnCondition->ApplyFilterParts(this, false);
                if (!OnCondition->IsEmpty()) {
                    OnCondition->CheckInvalidFieldNames();
                    RaiseQR4ErrorText(12230, "Search condition is not applicable");
                }
            }
        }
    }

    ~TQR4AOJoin() override { ReleaseFilter(); }

    bool JoinType(TQR4JoinType& Type) const override {
        Type = FJoinType;
        return true;
    }

    void SetResultFields(std::vector<TQR4SelectListItem>& SelectList, bool Distinct) override {
        TQR4AO::SetResultFields(SelectList, Distinct);
        // A name extended only to be unique is shown as written when no other result
        // field shows the same name.
        for (int32_t i = 0; i < FResultFieldsOrder.ItemCount; ++i) {
            TQR4FieldLink& link = FFieldLinks[static_cast<size_t>(FResultFieldsOrder.Items[i])];
            if (link.IsExpression || link.FieldName == link.OriginalFieldName || link.DisplayName != link.FieldName)
                continue;
            bool clash = false;
            for (int32_t j = 0; j < FResultFieldsOrder.ItemCount && !clash; ++j) {
                if (j == i) continue;
                const TQR4FieldLink& other = FFieldLinks[static_cast<size_t>(FResultFieldsOrder.Items[j])];
                clash = Upper(other.DisplayName) == Upper(link.OriginalFieldName);
            }
            if (!clash) link.DisplayName = link.OriginalFieldName;
        }
    }

    void CollectExpressions(std::vector<TQR4Expression*>& List) override {
        TQR4AO::CollectExpressions(List);
        if (FJoinOn) List.push_back(FJoinOn.get());
    }

protected:
    void DoFirst() override {
        if (FJoinOn) FJoinOn->AssignAO(this);
        FLeftAONull = FRightAONull = false;
        if (FDekart) {
            FLeft->First();
            FRight->First();
            return;
        }
        ReleaseFilter();
        FHashRows.reset();
        if (StartHashJoin()) return;
        ChooseScanSide();
        FScan = FScanLeft ? FLeft.get() : FRight.get();
        FFilter = FScanLeft ? FRight.get() : FLeft.get();
        FMatched.clear();
        FRestPhase = false;
        FScan->First();
        FFilter->First();
        FFilterEmpty = FFilter->ReadEof();
        if (!FFilterEmpty) BuildLookupFilter();
        if (FScan->ReadEof()) {
            if (FJoinType == ajtFullOuter) StartRestPhase();
            return;
        }
        if (!OfferScanRow()) DoNext();
    }

    void DoNext() override {
        if (FDekart) {
            FRight->Next();
            if (FRight->ReadEof()) {
                FLeft->Next();
                if (!FLeft->ReadEof()) FRight->First();
            }
            return;
        }
        if (FHashRows) {
            FHashRow = FHashRows->NextOfKey(FHashRow);
            if (FHashRow >= 0) return;
            FScan->Next();
            FindHashMatch();
            return;
        }
        for (;;) {
            if (FRestPhase) {
                FFilter->Next();
                if (FilterRowIsNew()) return;
                continue;
            }
            if (FRowMatched && NextMatch()) return;
            FRowMatched = false;
            FScan->Next();
            if (FScan->ReadEof()) {
                if (FJoinType == ajtFullOuter) {
                    StartRestPhase();
                    if (FilterRowIsNew()) return;
                    continue;
                }
                ReleaseFilter();
                return;
            }
            if (OfferScanRow()) return;
        }
    }

    bool DoEof() override {
        if (FHashRows) return FScan->ReadEof();
        if (FDekart) return FLeft->ReadEof() || FRight->ReadEof();
        if (FRestPhase) return FFilter->ReadEof();
        if (FJoinType == ajtInner && FFilterEmpty) return true;
        return FScan->ReadEof();
    }

    int64_t DoGetRecordCount() override {
        if (FIsMaterialized) return FResultDataset->RecordCount();
        return JoinRecordEstimate(FDekart, FOuterJoin, FLeft->ReadRecordCount(), FRight->ReadRecordCount());
    }

    void FreeMaterializationData() override {
        ReleaseFilter();
        FHashRows.reset();
        TQR4AO::FreeMaterializationData();
    }

public:
    // A field of the side held in memory comes from the matching row kept there.
    void GetFieldValue(TQR4Variant& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) override {
        if (FHashRows && FHashRow >= 0 && FieldNo >= 0 && FieldNo < FieldCount() && !FAllFieldsNull) {
            const TQR4FieldLink& link = FFieldLinks[static_cast<size_t>(FieldNo)];
            if (!link.IsExpression && link.Dataset == nullptr && link.AO == FHeld && (AccessToHidden || !link.IsHidden)) {
                Value.SetNull();
                Value.Assign(FHashRows->Value(FHashRow, link.FieldNo), bCopy);
                return;
            }
        }
        TQR4AO::GetFieldValue(Value, FieldNo, bCopy, AccessToHidden);
    }

protected:

private:
    // The child's own column of pair i on one side, as its result dataset names it.
    std::string SideColumn(bool Left, size_t i) {
        TQR4AO* child = Left ? FLeft.get() : FRight.get();
        const int32_t f = Left ? FFields1[i] : FFields2[i];
        const TQR4FieldLink& own = FFieldLinks[static_cast<size_t>(f)];
        const TQR4FieldLink& link = child->FieldLink(own.FieldNo);
        if (link.Dataset != nullptr) return link.Dataset->AdvFieldDefs().GetFieldDef(link.FieldNo)->Name;
        return child->GetFieldName(own.FieldNo, false);
    }

    std::vector<std::string> SideColumns(bool Left) {
        std::vector<std::string> names;
        for (size_t i = 0; i < FFields1.size(); ++i) names.push_back(SideColumn(Left, i));
        return names;
    }

    // A table leaf whose table has an index usable for its join columns.
    bool LeafHasJoinIndex(bool Left) {
        auto* leaf = dynamic_cast<TQR4AOTable*>(Left ? FLeft.get() : FRight.get());
        return leaf != nullptr && HasJoinIndex(leaf->SourceDataset(), SideColumns(Left));
    }

    // Asks the side that will be looked up for an index over its join columns, unless a
    // table already offers one: without it every scanned row reads the whole other side.
    void RequestJoinIndex() {
        if (FDekart || FFields1.empty()) return;
        const auto request = [this](bool Left) {
            std::vector<int32_t> numbers;
            for (const int32_t f : Left ? FFields1 : FFields2) numbers.push_back(FFieldLinks[static_cast<size_t>(f)].FieldNo);
            (Left ? FLeft : FRight)->RequestResultIndex(numbers);
        };
        switch (FJoinType) {
            case ajtLeftOuter:
                if (!LeafHasJoinIndex(false)) request(false);
                break;
            case ajtRightOuter:
                if (!LeafHasJoinIndex(true)) request(true);
                break;
            default:
                if (!LeafHasJoinIndex(true) && !LeafHasJoinIndex(false)) request(true);
                break;
        }
    }

    // The side with an index usable for its join columns is looked up; with both or
    // neither, the smaller side is scanned, a table on disk with variable-length text
    // counting five times its rows.
    void ChooseScanSide() {
        if (FJoinType == ajtLeftOuter || FJoinType == ajtRightOuter) {
            FScanLeft = FJoinType == ajtLeftOuter;
            return;
        }
        const bool leftIndexed = HasJoinIndex(FLeft->ResultDataset(), SideColumns(true));
        const bool rightIndexed = HasJoinIndex(FRight->ResultDataset(), SideColumns(false));
        if (leftIndexed != rightIndexed) {
            FScanLeft = rightIndexed;
            return;
        }
        const auto weighted = [](TQR4AO* Child) {
            int64_t count = Child->ReadRecordCount();
            TQR4DataSet* dataset = Child->ResultDataset();
            auto* table = dynamic_cast<TQR4Table*>(dataset);
            TQR4Cursor* cursor = dataset != nullptr ? dataset->Handle() : nullptr;
            if (table != nullptr && cursor != nullptr && !table->InMemory() && !table->Temporary() &&
                !cursor->IsTemporaryTable() && table->AdvFieldDefs().IsVarcharExists())
                count = count > INT64_MAX / 5 ? INT64_MAX : count * 5;
            return count;
        };
        FScanLeft = weighted(FLeft.get()) <= weighted(FRight.get());
    }

    TQR4Cursor* FilterCursor() { return FFilter->ResultDataset()->Handle(); }

    // ---- The join through the smaller side held in memory --------------------------------

    bool HashJoinApplies() const {
        if (FDekart || FJoinType != ajtInner || FJoinOn || !FIsRootAO || IsTopSet() || FHasOrderingLists ||
            !FResultIndexName.empty() || !FResultTableName.empty() || FFields1.empty())
            return false;
        for (const std::vector<int32_t>* side : {&FFields1, &FFields2})
            for (const int32_t f : *side) {
                const TQR4BaseFieldType type = AdvancedToBaseFieldType(FFieldLinks[static_cast<size_t>(f)].FieldType);
                if (type < bftSignedInt8 || type > bftUnsignedInt32) return false;
            }
        return true;
    }

    // The key of the current row of the side whose join columns are Fields; false when a
    // value is NULL (it matches nothing).
    bool SideKey(TQR4AO& Side, const std::vector<int32_t>& Fields, std::vector<int64_t>& Key) {
        TQR4Variant& value = FKeyValue;
        for (size_t i = 0; i < Fields.size(); ++i) {
            value.SetNull();
            Side.GetFieldValue(value, FFieldLinks[static_cast<size_t>(Fields[i])].FieldNo, false, true);
            if (value.IsNull()) return false;
            Key[i] = value.AsInt64();
        }
        return true;
    }

    // Holds the smaller side's rows by key and positions on the first match of the
    // other's rows; false (nothing read) when the join looks rows up instead.
    bool StartHashJoin() {
        if (!HashJoinApplies()) return false;
        const int64_t left = FLeft->ReadRecordCount(), right = FRight->ReadRecordCount();
        const bool holdLeft = left <= right;
        const int64_t held = holdLeft ? left : right, scanned = holdLeft ? right : left;
        if (held > HashJoinMaxRows || scanned < HashJoinMinRows() || scanned <= 0) return false;
        TQR4AO* side = holdLeft ? FLeft.get() : FRight.get();
        // BLOB values stay where they are.
        for (int32_t i = 0; i < side->FieldCount(); ++i)
            if (IsBLOBAdvancedFieldType(side->GetFieldType(i))) return false;
        FHeld = side;
        FScan = holdLeft ? FRight.get() : FLeft.get();
        FHeldFields = holdLeft ? &FFields1 : &FFields2;
        FScanFields = holdLeft ? &FFields2 : &FFields1;
        const int32_t fields = FHeld->FieldCount();
        auto rows = std::make_unique<TQR4JoinRowTable>(static_cast<int32_t>(FFields1.size()), fields);
        std::vector<int64_t> key(FFields1.size());
        TQR4JoinRowTable::TValues values;
        for (int32_t i = 0; i < fields; ++i) values.push_back(std::make_unique<TQR4Variant>(bftUnknown));
        for (FHeld->First(); !FHeld->ReadEof(); FHeld->Next()) {
            if (!SideKey(*FHeld, *FHeldFields, key)) continue;
            for (int32_t i = 0; i < fields; ++i)
                if (FHeld->FieldReadable(i)) FHeld->GetFieldValue(*values[static_cast<size_t>(i)], i, true, true);
            rows->Add(key.data(), values);
        }
        rows->Seal();
        FHashRows = std::move(rows);
        FHashKey.assign(FFields1.size(), 0);
        ++Statistics().HashJoins;
        FScan->First();
        FindHashMatch();
        return true;
    }

    // From the current scanned row on, the first with a match (or the end).
    void FindHashMatch() {
        FHashRow = -1;
        for (; !FScan->ReadEof(); FScan->Next()) {
            if (!SideKey(*FScan, *FScanFields, FHashKey)) continue;
            FHashRow = FHashRows->Find(FHashKey.data());
            if (FHashRow >= 0) return;
        }
    }

    // The look-up condition of this scan: for each pair an equality between the filter
    // table's column and a constant that takes the scan row's value. Three-valued, so a
    // NULL never matches; text compares case-sensitively, as the statement does.
    void BuildLookupFilter() {
        auto root = std::make_unique<TQR4ExprNodeBoolean>(doAND, false, false);
        FConstList.clear();
        for (size_t i = 0; i < FFields1.size(); ++i) {
            auto constant = std::make_unique<TQR4ExprNodeConst>();
            FConstList.push_back(constant.get());
            auto field = std::make_unique<TQR4ExprNodeField>(nullptr, SideColumn(!FScanLeft, i), std::string());
            root->AddChild(std::make_unique<TQR4ExprNodeComparison>(doEQ, std::move(field), std::move(constant), true,
                                                                    false, false));
        }
        auto filter = std::make_unique<TQR4LookupCondition>(std::move(root));
        FLookupFilter = filter.get();
        TQR4Cursor* cursor = FilterCursor();
        filter->AssignCursor(cursor);
        cursor->FFilterExpression = std::move(filter);
        cursor->DisableRecordBitmap();
        FFilterApplied = true;
    }

    // Gives the constants the scan row's values; false when one is NULL (no match).
    bool SetLookupValues() {
        for (size_t i = 0; i < FConstList.size(); ++i) {
            const int32_t scanField = FScanLeft ? FFields1[i] : FFields2[i];
            TQR4Variant& value = FConstList[i]->Value;
            value.SetNull();
            GetFieldValue(value, scanField, true, true);
            if (value.IsNull()) return false;
        }
        return true;
    }

    // Positions the filter table on the first row matching the current scan row.
    bool ApplyFilter() {
        if (FFilterEmpty || !FFilterApplied || !SetLookupValues()) return false;
        ++Statistics().Lookups;
        TQR4Cursor* cursor = FilterCursor();
        FLookupFilter->AssignCursor(cursor);
        cursor->DisableRecordBitmap();
        FFilter->ResultDataset()->First();
        return SkipToAcceptedMatch();
    }

    // Moves the filter table past rows that the join condition refuses; whether a row
    // remains.
    bool SkipToAcceptedMatch() {
        for (; !FFilter->ReadEof(); FFilter->Next()) {
            ++Statistics().LookupRowsRead;
            FLeftAONull = FRightAONull = false;
            if (!FJoinOn || FJoinOn->GetResult()) {
                RecordMatch();
                return true;
            }
        }
        return false;
    }

    bool NextMatch() {
        FFilter->Next();
        return SkipToAcceptedMatch();
    }

    void RecordMatch() {
        if (FJoinType != ajtFullOuter) return;
        const TQR4RecordID id = FFilter->ResultDataset()->GetCurrentRecordID();
        FMatched.push_back(RecordKey(id));
    }

    static uint64_t RecordKey(const TQR4RecordID& Id) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(Id.PageNo)) << 16) | Id.PageItemNo;
    }

    // Positions on the join row of the current scan row: its first match, or for an
    // outer join the row itself with the other side NULL; False when an inner join has
    // no row for it.
    bool OfferScanRow() {
        FLeftAONull = FRightAONull = false;
        FRowMatched = ApplyFilter();
        if (FRowMatched) return true;
        if (!FOuterJoin) return false;
        (FScanLeft ? FRightAONull : FLeftAONull) = true;
        return true;
    }

    // The full outer join's last phase: the filter rows that never matched, with the
    // scan side NULL. The recorded ids are sorted and made unique once here.
    void StartRestPhase() {
        ReleaseFilter();
        FRowMatched = false;
        FRestPhase = true;
        FLeftAONull = FScanLeft;
        FRightAONull = !FScanLeft;
        std::sort(FMatched.begin(), FMatched.end());
        FMatched.erase(std::unique(FMatched.begin(), FMatched.end()), FMatched.end());
        FFilter->First();
    }

    bool FilterRowIsNew() {
        for (; !FFilter->ReadEof(); FFilter->Next()) {
            const uint64_t key = RecordKey(FFilter->ResultDataset()->GetCurrentRecordID());
            if (!std::binary_search(FMatched.begin(), FMatched.end(), key)) return true;
        }
        return true;  // at the end: the caller sees the end
    }

    // Clears the look-up condition from the filter table's cursor, which frees it.
    void ReleaseFilter() noexcept {
        if (!FFilterApplied) return;
        FFilterApplied = false;
        FConstList.clear();
        FLookupFilter = nullptr;
        // Children freed after materialization took the filter with their cursors.
        if (FFilter == nullptr || (FFilter != FLeft.get() && FFilter != FRight.get())) return;
        try {
            TQR4Cursor* cursor = FFilter->ResultDataset() != nullptr ? FilterCursor() : nullptr;
            if (cursor != nullptr) {
                cursor->FFilterExpression.reset();
                cursor->DisableRecordBitmap();
            }
            if (cursor != nullptr) FFilter->ResultDataset()->First();
        } catch (...) {
        }
    }

    TQR4JoinType FJoinType;
    bool FDekart = false;
    bool FOuterJoin = false;
    std::vector<int32_t> FFields1;
    std::vector<int32_t> FFields2;
    std::unique_ptr<TQR4Expression> FJoinOn;
    TQR4AO* FScan = nullptr;
    TQR4AO* FFilter = nullptr;
    bool FScanLeft = true;
    bool FRestPhase = false;
    bool FFilterApplied = false;
    bool FFilterEmpty = false;
    bool FRowMatched = false;
    // The look-up condition the filter table's cursor owns, and its constants.
    TQR4LookupCondition* FLookupFilter = nullptr;
    std::vector<TQR4ExprNodeConst*> FConstList;
    std::vector<uint64_t> FMatched;
    // The side held in memory by key, its current matching row and the other side's key.
    std::unique_ptr<TQR4JoinRowTable> FHashRows;
    int64_t FHashRow = -1;
    TQR4AO* FHeld = nullptr;
    const std::vector<int32_t>* FHeldFields = nullptr;
    const std::vector<int32_t>* FScanFields = nullptr;
    std::vector<int64_t> FHashKey;
    TQR4Variant FKeyValue{bftUnknown};
};

}  // namespace

TQR4JoinStatistics& JoinStatistics() { return Statistics(); }

int64_t& HashJoinMinRows() {
    static int64_t rows = 20000;
    return rows;
}

int64_t JoinRecordEstimate(bool Cross, bool Outer, int64_t Left, int64_t Right) {
    constexpr int64_t maxInt32 = INT32_MAX;
    Left = std::max<int64_t>(Left, 0);
    Right = std::max<int64_t>(Right, 0);
    if (Cross) {
        if (Left == 0 || Right == 0) return 0;
        if (Left > maxInt32 / Right) return maxInt32;
        return Left * Right;
    }
    if (Outer) return std::min(Left == 0 ? Right : Right == 0 ? Left : 0, maxInt32);
    return Left > 0 && Right > 0 ? std::min(std::max(Left, Right), maxInt32) : 0;
}

std::unique_ptr<TQR4AO> NewJoinAO(std::unique_ptr<TQR4AO> Left, std::unique_ptr<TQR4AO> Right, TQR4JoinType JoinType,
                                  bool IsNatural, const TQR4Fields& Fields1, const TQR4Fields& Fields2,
                                  std::unique_ptr<TQR4Expression> OnCondition) {
    return std::make_unique<TQR4AOJoin>(std::move(Left), std::move(Right), JoinType, IsNatural, Fields1, Fields2,
                                        std::move(OnCondition));
}

}  // namespace qr4
