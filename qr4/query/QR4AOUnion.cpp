/*
 * Combines two executed operators into one row source for UNION, INTERSECT or EXCEPT. The
 * constructor runs both operands, pairs their columns and finds a common type for each pair; the
 * field links it builds decide which operand's current row is read. A UNION scan turns those links
 * from the left dataset to the right one when the left rows run out. The other two operations
 * first load the right rows into a hashed comparison and then stop only at left rows that pass the
 * test, so DoFirst has to run before DoNext.
 */
#include "qr4/query/QR4AOUnion.h"

#include <algorithm>
#include <utility>

#include "platform/text/CaseMap.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/query/QR4RecordComparison.h"

namespace qr4 {

namespace {

std::string Upper(const std::string& Text) { return platform::UpperCaseAnsi(Text); }

std::string SQLName(TQR4AdvancedFieldType Type) {
    std::string name;
    GetSQLTypeName(Type, name);
    return name;
}

const char* OperationName(TQR4UnionType Type) {
    switch (Type) {
        case autIntersect: return "INTERSECT";
        case autExcept: return "EXCEPT";
        default: return "UNION";
    }
}

// UNION, INTERSECT and EXCEPT of two materialized operators. UNION returns the left rows,
// then the right ones; INTERSECT and EXCEPT scan the left rows and keep those that have
// (or lack) an equal row on the right, compared by value in the pair's common type.
class TQR4AOUnion : public TQR4AO {
public:
    TQR4AOUnion(std::unique_ptr<TQR4AO> Left, std::unique_ptr<TQR4AO> Right, TQR4UnionType UnionType,
                bool IsCorresponding, bool bDistinct, const TQR4Fields& FieldList)
        : TQR4AO(std::move(Left), std::move(Right), "", "", ""), FUnionType(UnionType) {
        // Both operands must have run before the pairing below, which reads the column definitions
        // of their result datasets.
        for (TQR4AO* child : {FLeft.get(), FRight.get()}) {
            child->LockTable();
            child->Execute(false);
        }
        TQR4DataSet& left = *FLeft->ResultDataset();
        TQR4DataSet& right = *FRight->ResultDataset();
        TQR4AdvFieldDefs& leftDefs = left.AdvFieldDefs();
        TQR4AdvFieldDefs& rightDefs = right.AdvFieldDefs();
        const auto findIn = [](TQR4AdvFieldDefs& Defs, const std::string& Name) {
            for (int32_t i = 0; i < Defs.Count(); ++i)
                if (Upper(Defs.GetFieldDef(i)->Name) == Upper(Name)) return i;
            return -1;
        };
        // Each pair holds a left and a right column number. An explicit field list wins over the
        // corresponding-names rule, and without either the columns pair by position: 3 columns on
        // the left and 2 on the right give (0,0) and (1,1). A name found on one side only makes no
        // pair.
        std::vector<std::pair<int32_t, int32_t>> pairs;
        if (FieldList.ItemCount() > 0) {
            for (const TQR4SelectListItem& item : FieldList.Items) {
                const int32_t l = findIn(leftDefs, item.FieldName), r = findIn(rightDefs, item.FieldName);
                if (l >= 0 && r >= 0) pairs.emplace_back(l, r);
            }
        } else if (IsCorresponding) {
            for (int32_t l = 0; l < leftDefs.Count(); ++l) {
                const int32_t r = findIn(rightDefs, leftDefs.GetFieldDef(l)->Name);
                if (r >= 0) pairs.emplace_back(l, r);
            }
        } else {
            for (int32_t l = 0; l < leftDefs.Count() && l < rightDefs.Count(); ++l) pairs.emplace_back(l, l);
        }
        for (const auto& [l, r] : pairs) {
            const TQR4AdvFieldDef* leftDef = leftDefs.GetFieldDef(l);
            const TQR4AdvFieldDef* rightDef = rightDefs.GetFieldDef(r);
            const TQR4AdvancedFieldType type = GetCompatibleAdvancedFieldType(leftDef->DataType, rightDef->DataType);
            // The message counts columns from 1 by accepted pairs: when two pairs are already
            // stored, the failing one is reported as column 3.
            if (type == aftUnknown)
                RaiseQR4ErrorText(12631, "Error - column %d of %s has incompatible types '%s' and '%s'",
                                  {static_cast<int32_t>(FFields1.size()) + 1, OperationName(FUnionType),
                                   SQLName(leftDef->DataType), SQLName(rightDef->DataType)});
            TQR4FieldLink link;
            link.FieldName = leftDef->Name;
            link.DisplayName = leftDef->Name;
            link.OriginalFieldName = leftDef->Name;
            // The left dataset can be asked for a column that has no field link, so the table name
            // and alias are copied only when a link exists.
            if (l < FLeft->FieldCount()) {
                link.TableName = FLeft->FieldLink(l).TableName;
                link.TableAlias = FLeft->FieldLink(l).TableAlias;
            }
            link.FieldType = type;
            // The larger size and block size of the two are taken because the one result column
            // receives values from either side.
            link.FieldSize = std::max(leftDef->Size, rightDef->Size);
            link.BLOBCompressionAlgorithm = static_cast<uint8_t>(leftDef->BlobCompressionAlgorithm);
            link.BLOBCompressionMode = leftDef->BlobCompressionMode;
            link.BLOBBlockSize = std::max(leftDef->BlobBlockSize, rightDef->BlobBlockSize);
            link.Dataset = &left;
            link.FieldNo = l;
            FFieldLinks.push_back(std::move(link));
            FFields1.push_back(l);
            FFields2.push_back(r);
        }
        // Without a single pair the result would have no columns, so this fails before any result
        // field is appended.
        if (FFields1.empty()) RaiseQR4ErrorText(10339, "Empty field list, item count = %d", {0});
        if (bDistinct) ApplyDistinct();
        for (int32_t f = 0; f < FieldCount(); ++f) AppendResultField(f);
        FResultFieldCount = FieldCount();
    }

    // A name no union column has may name a column of the right operand; it stands for
    // the union column paired with it.
    int32_t FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                        TQR4IntegerArray* FieldNumbers, bool UnhideChildrenOnly) override {
        // The left operand's names, which the links carry, are tried first; the right operand's
        // names are only a fallback.
        const int32_t found = TQR4AO::FieldExists(FieldName, TableName, Unhide, FieldNumbers, UnhideChildrenOnly);
        if (found > 0 || FieldName == "*" || !FRight || FRight->ResultDataset() == nullptr) return found;
        TQR4AdvFieldDefs& defs = FRight->ResultDataset()->AdvFieldDefs();
        for (size_t i = 0; i < FFields2.size(); ++i)
            if (Upper(defs.GetFieldDef(FFields2[i])->Name) == Upper(FieldName)) {
                // The number handed back is the position in the union's own field list, not the
                // column number on the right: with pairs (0,2) and (1,0), the name of right column
                // 0 yields 1.
                if (FieldNumbers != nullptr) FieldNumbers->Add(static_cast<int32_t>(i));
                return 1;
            }
        return 0;
    }

protected:
    void DoFirst() override {
        SwitchTo(true);
        FLeft->First();
        FRight->First();
        if (FUnionType == autUnion) {
            // With no left rows the scan starts directly on the right operand, which First has
            // already placed on its first row.
            if (FLeft->ReadEof()) SwitchTo(false);
            return;
        }
        // The right rows are collected anew at each DoFirst, and this must come before the search,
        // which looks up every left row in them.
        KeepRightRows();
        FindQualifyingRow();
    }

    void DoNext() override {
        if (DoEof()) return;
        if (FUnionType != autUnion) {
            // The step comes first because FindQualifyingRow tests the current row before moving;
            // without it the same row would be returned again.
            FLeft->Next();
            FindQualifyingRow();
            return;
        }
        if (FShowLeft) {
            FLeft->Next();
            // The right operand still stands on its first row from DoFirst, so turning the links
            // is enough and no row is skipped.
            if (FLeft->ReadEof()) SwitchTo(false);
        } else {
            FRight->Next();
        }
    }

    bool DoEof() override {
        // While left rows are shown the right operand waits at its start, so a UNION ends only
        // when both are exhausted.
        if (FUnionType == autUnion) return FLeft->ReadEof() && FRight->ReadEof();
        return FLeft->ReadEof();
    }

    // The number of qualifying rows is not known in advance, so a count is given only once the
    // result is materialized.
    int64_t DoGetRecordCount() override { return FIsMaterialized ? FResultDataset->RecordCount() : 0; }

private:
    // Redirects every link to one operand, using that operand's column number of each pair.
    // INTERSECT and EXCEPT stay on the left, as their right rows serve only for the test.
    void SwitchTo(bool Left) {
        FShowLeft = Left;
        TQR4DataSet* dataset = Left ? FLeft->ResultDataset() : FRight->ResultDataset();
        for (size_t i = 0; i < FFieldLinks.size(); ++i) {
            FFieldLinks[i].Dataset = dataset;
            FFieldLinks[i].FieldNo = Left ? FFields1[i] : FFields2[i];
        }
    }

    // The comparison form of the current row of Side in the pairs' common types.
    void AddRow(TQR4RecordComparison& Comparison, TQR4DataSet& Side, const std::vector<int32_t>& Columns) {
        TQR4Variant value(bftUnknown);
        for (size_t i = 0; i < Columns.size(); ++i) {
            Side.GetFieldValue(value, Columns[i], false, true);
            // Values are filed under the pair's index rather than the column number, so that left
            // column 4 and right column 2 of the same pair meet in the same place, converted to
            // the same base type.
            Comparison.AddFieldHash(value, static_cast<int32_t>(i),
                                    AdvancedToBaseFieldType(FFieldLinks[i].FieldType));
            // One variant serves all columns, so it is cleared before the next value is read into
            // it.
            value.SetNull();
        }
        Comparison.CalculateRecordHash();
    }

    // The right operand's rows stay in its dataset: each distinct one is kept by its
    // hash and record id and read back from there.
    void KeepRightRows() {
        TQR4DataSet& right = *FRight->ResultDataset();
        // The reader callback refers to the right dataset itself, which therefore has to stay in
        // place as long as FRightRows is used.
        FRightRows = std::make_unique<TQR4RecordComparison>(
            static_cast<int32_t>(FFields2.size()),
            [this, &right](uint64_t Id, TQR4KeptValues& Values) { ReadKeptRecord(right, Id, FFields2, Values); });
        for (right.First(); !right.Eof(); right.Next()) {
            AddRow(*FRightRows, right, FFields2);
            // Right rows 5, 5, 7 leave two entries, since presence alone matters to the test and
            // not how often a row occurs.
            if (!FRightRows->ContainsRecord()) FRightRows->AppendRecord(CurrentKeptRecordID(right));
        }
    }

    void FindQualifyingRow() {
        TQR4DataSet& left = *FLeft->ResultDataset();
        for (; !FLeft->ReadEof(); FLeft->Next()) {
            AddRow(*FRightRows, left, FFields1);
            const bool found = FRightRows->ContainsRecord();
            // INTERSECT stops when the row was found and EXCEPT when it was not. With left rows 1,
            // 2, 3 and the right row 2, INTERSECT stops at 2 and EXCEPT at 1 and then 3.
            if (found == (FUnionType == autIntersect)) return;
        }
    }

    TQR4UnionType FUnionType;
    // Runs parallel to FFields2 and the field links: entry i of each belongs to the same union
    // column.
    std::vector<int32_t> FFields1;
    std::vector<int32_t> FFields2;
    bool FShowLeft = true;
    // Stays null for a UNION, which compares no rows.
    std::unique_ptr<TQR4RecordComparison> FRightRows;
};

}  // namespace

// Takes over both operands and runs them at once, so incompatible columns raise here and not at
// the first fetch.
std::unique_ptr<TQR4AO> NewUnionAO(std::unique_ptr<TQR4AO> Left, std::unique_ptr<TQR4AO> Right,
                                   TQR4UnionType UnionType, bool IsCorresponding, bool bDistinct,
                                   const TQR4Fields& FieldList) {
    return std::make_unique<TQR4AOUnion>(std::move(Left), std::move(Right), UnionType, IsCorresponding, bDistinct,
                                         FieldList);
}

}  // namespace qr4
