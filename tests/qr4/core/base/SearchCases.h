#pragma once
// The six-record search table and the search cases whose filters come from a filter
// maker, so that the expressions' tests run them again with the real expression.
// Records in record order r1 .. r6 with (A, B): (4, 50), (1, 40), (6, 30), (3, 20),
// (5, 10), (2, 60); index IA on A and IB on B. Header-only.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/DatabaseDataDoubles.h"
#include "tests/qr4/core/base/ExpressionDoubles.h"
#include "tests/qr4/core/base/IndexDoubles.h"
#include "tests/qr4/core/base/SessionDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"

namespace qr4::core_test {

inline const std::vector<FieldSpec> kSearchFields = {{"A", aftInteger}, {"B", aftInteger}, {"N", aftString, 10}};

struct SearchIndexSpec {
    std::string Name;
    std::vector<std::string> Columns;
    bool Unique = false;
};

class SearchTable {
public:
    using IndexSpec = SearchIndexSpec;

    // The six records on IA and IB.
    SearchTable() : SearchTable({{"IA", {"A"}}, {"IB", {"B"}}}, {{4, 50}, {1, 40}, {6, 30}, {3, 20}, {5, 10}, {2, 60}}) {}
    // Records as (A, B) pairs.
    SearchTable(const std::vector<IndexSpec>& IndexSpecs, const std::vector<std::pair<int32_t, int32_t>>& Records) {
        Session.SetSessionID(1);
        Table = std::make_unique<TTableDouble>(&Database, "T");
        auto fields = MakeFieldDefs(kSearchFields);
        TQR4IndexDefs indexes;
        for (const IndexSpec& wanted : IndexSpecs) {
            TQR4IndexDef* def = indexes.AddCreated();
            def->SetName(wanted.Name);
            def->Unique = wanted.Unique;
            def->SetColumnCount(static_cast<int32_t>(wanted.Columns.size()));
            for (size_t i = 0; i < wanted.Columns.size(); ++i)
                def->GetColumn(static_cast<int32_t>(i)).FieldName = wanted.Columns[i];
        }
        TQR4ConstraintDefs none;
        Table->CreateTable(nullptr, fields.get(), &indexes, &none);
        Writer = Open();
        for (const auto& [a, b] : Records) Writer->InsertInts({{"A", a}, {"B", b}});
    }
    ~SearchTable() {
        for (auto& cursor : FOpened) {
            cursor->FFilterExpression.reset();
            cursor->FSQLFilterExpression.reset();
            Table->CloseTable(cursor.get());
        }
    }

    // A cursor on the named index ("" for record order), before its first record; the
    // table closes and frees it.
    TTableCursor* Open(const std::string& Index = "") {
        FOpened.push_back(std::make_unique<TTableCursor>(*Table, kSearchFields, &Session));
        TTableCursor* cursor = FOpened.back().get();
        Table->OpenTable(cursor);
        cursor->FIndexName = Index;
        cursor->FIndexID = Index.empty() ? -1 : IndexID(Index);
        return cursor;
    }
    int32_t IndexID(const std::string& Name) const {
        return Table->IndexManager()->IndexDefs().GetDefByName(Name)->ObjectID;
    }
    static TQR4RecordID R(int32_t n) { return {n, 0}; }
    // The record numbers of the visible list, in its order.
    static std::vector<int32_t> Visible(const TQR4RecordBitmap& Bitmap) {
        std::vector<int32_t> numbers;
        for (int32_t i = 0; i < Bitmap.VisibleRecords()->ItemCount; ++i)
            numbers.push_back(Bitmap.VisibleRecords()->Items[i].PageNo);
        return numbers;
    }
    // The record numbers a cursor walks with grmNext from its first record.
    static std::vector<int32_t> Walk(TTableCursor& Cursor) {
        std::vector<int32_t> numbers;
        Cursor.FirstPosition = true;
        Cursor.LastPosition = false;
        while (Cursor.GetRecordBuffer(grmNext) == grrOK) numbers.push_back(Cursor.CurrentRecordID.PageNo);
        return numbers;
    }

    TTestIndexStore Indexes;
    TDatabaseDataDouble Database;
    TSessionDouble Session;
    std::unique_ptr<TTableDouble> Table;
    TTableCursor* Writer = nullptr;

private:
    std::vector<std::unique_ptr<TTableCursor>> FOpened;
};

// ---- Cases with filters from a filter maker ------------------------------------------

// A filter that can never hold (a text longer than its field) ends the search before
// any record is read or any index scanned.
inline void RunIncompatibleFilterCase(const TFilterMaker& Make) {
    SearchTable t;
    auto cursor = t.Open("IA");
    cursor->FFilterExpression = Make(*cursor, "N = 'abcdefghijkl'");
    const int reads = t.Table->Store->Reads;
    const int scans = t.Indexes.Count.Scans;
    TQR4RecordID found;
    EXPECT_FALSE(t.Table->FindRecord(cursor, nullptr, nullptr, true, true, &found, nullptr, false, false));
    EXPECT_EQ(t.Table->Store->Reads, reads);
    EXPECT_EQ(t.Indexes.Count.Scans, scans);
}

// Locate "A >= 3" on a cursor on IB standing on r2 lands on r5, the first match in IB
// order, and reads it into the cursor.
inline void RunLocateCase(const TFilterMaker& Make) {
    SearchTable t;
    auto cursor = t.Open("IB");
    cursor->CurrentRecordID = SearchTable::R(2);
    cursor->FirstPosition = true;  // cleared when found
    auto condition = Make(*cursor, "A >= 3");
    EXPECT_TRUE(t.Table->Locate(cursor, condition.get()));
    EXPECT_EQ(cursor->CurrentRecordID, SearchTable::R(5));
    EXPECT_FALSE(cursor->FirstPosition);
    EXPECT_FALSE(cursor->LastPosition);
    EXPECT_EQ(cursor->GetInt("A"), 5);
    EXPECT_EQ(cursor->GetInt("B"), 10);
}

// A filtered cursor on IB counts and walks the matching records in IB order.
inline void RunFilteredViewCase(const TFilterMaker& Make) {
    SearchTable t;
    auto cursor = t.Open("IB");
    cursor->FFilterExpression = Make(*cursor, "A >= 3");
    EXPECT_EQ(cursor->GetRecordCount(), 4);
    EXPECT_EQ(SearchTable::Walk(*cursor), (std::vector<int32_t>{5, 4, 3, 1}));
    cursor->FirstPosition = false;
    cursor->LastPosition = true;
    EXPECT_EQ(cursor->GetRecordBuffer(grmNext), grrEOF);
}

}  // namespace qr4::core_test
