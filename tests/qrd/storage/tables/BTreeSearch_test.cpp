// The table data's search over the B-tree indexes of a memory table: every scan
// the search can choose gives the records a brute-force check gives, in the
// cursor's order.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/storage/tables/QRDBTreeIndex.h"
#include "qrd/storage/tables/QRDMemEngineDatabase.h"
#include "qrd/storage/tables/QRDMemEngineTables.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/core/base/TestCursor.h"

namespace qrd {
namespace {

using core_test::TFakeExpression;
using core_test::TRecord;

// One condition on an index, which the test uses twice: Satisfies checks it by plain comparison,
// and Expressions turns it into what a fake expression hands to the search.
struct TKeyCondition {
    const char16_t* Index;
    TQRDSearchCondition Condition;
    // Values for the leading fields of Index, in the index's field order. It may be shorter than
    // the index: {2} on IAB says something about A and nothing about B. A condition on IB needs at
    // least one value, because Expressions reads Key[0].
    std::vector<int64_t> Key;
};

struct BTreeSearchCase {
    const char* Name;
    std::vector<TKeyCondition> Conditions;  // each handed out by an expression of its own
};

// Table T of a memory database: A and B (integers), indexes IAB on (A, B) and IB
// on B; 60 records with A = i mod 5 and B = 7 i mod 13, so that no two share (A, B).
class BTreeSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartUpBTree();
        Db = std::make_unique<TQRDMemoryDatabaseData>();
        Session.SetSessionID(1);
        Maker.SetSession(&Session);
        Maker.SetTableName(u"T");
        core_test::TTableDefs defs;
        defs.Field(u"A", aftInteger);
        defs.Field(u"B", aftInteger);
        defs.Index(u"IAB", {u"A", u"B"});
        defs.Index(u"IB", {u"B"});
        Table = static_cast<TQRDMemoryTableData*>(Db->CreateTableData(&Maker));
        Table->CreateTable(&Maker, defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
        // The pairs would repeat only after 5 * 13 = 65 records, so 60 stay distinct. Record i =
        // 8, for example, gets A = 3 and B = 56 mod 13 = 4.
        for (int64_t i = 0; i < 60; ++i) {
            TRecord record(*Table->FieldManager()->FieldDefs());
            record.SetInt(0, i % 5);
            record.SetInt(1, (7 * i) % 13);
            TQRDRecordID id;
            ASSERT_TRUE(Table->RecordManager()->AddRecord(record.Data(), id, 1));
            // The index manager takes the key and the record id from the cursor it is given, so
            // Maker must point at the stored record and carry its new id before InsertRecord runs.
            Maker.SetCurrentRecordBuffer(Table->MemoryRecords()->SlotBuffer(id.PageNo));
            Maker.CurrentRecordID = id;
            Table->IndexManager()->InsertRecord(&Maker);
            Maker.SetCurrentRecordBuffer(nullptr);
            Stored.push_back({id, i % 5, (7 * i) % 13});
        }
        Cursor = std::make_unique<core_test::TTestCursor>(Table, &Session);
        Cursor->Open();
        Cursor->SetRecordBitmap(std::make_unique<TQRDRecordBitmap>(Table));
    }
    void TearDown() override {
        // The cursor works on Table, which came from Db, so it goes first. The B-tree shutdown
        // comes last, mirroring the start in SetUp.
        Cursor.reset();
        Db.reset();
        ShutDownBTree();
    }

    int32_t IndexID(const std::u16string& Name) {
        return Table->IndexManager()->IndexDefs()->GetDefByName(Name)->ObjectID();
    }

    struct TStored {
        TQRDRecordID ID;
        int64_t A;
        int64_t B;
    };

    // Compares field by field over the key's length, so a short key treats records that agree on
    // its fields as equal. With scLower and {3} on IAB, (3, 0) gives order 0 and fails, while (2,
    // 12) gives -1 and passes.
    static bool Satisfies(const TKeyCondition& Condition, const TStored& Record) {
        std::vector<int64_t> fields;
        if (std::u16string(Condition.Index) == u"IAB")
            fields = {Record.A, Record.B};
        else
            fields = {Record.B};
        int order = 0;
        // The first differing field decides. Against {2, 4}, record (3, 0) is greater although its
        // B is smaller.
        for (size_t i = 0; i < Condition.Key.size() && order == 0; ++i)
            order = fields[i] < Condition.Key[i] ? -1 : fields[i] > Condition.Key[i] ? 1 : 0;
        switch (Condition.Condition) {
            case scEqual: return order == 0;
            case scLower: return order < 0;
            case scGreater: return order > 0;
            case scLowerEqual: return order <= 0;
            case scGreaterEqual: return order >= 0;
            default: return false;
        }
    }

    // The records that pass, in the order of the cursor's index (nullptr: by id).
    // Called before the cursor gets its filters.
    std::vector<int32_t> Expected(const BTreeSearchCase& Case, const char16_t* CursorIndex) {
        std::vector<TStored> passing;
        for (const TStored& record : Stored) {
            bool pass = true;
            for (const TKeyCondition& condition : Case.Conditions) pass = pass && Satisfies(condition, record);
            if (pass) passing.push_back(record);
        }
        // The index's own order, ties included, as navigation gives it.
        std::vector<int32_t> rank(256, 0);
        // Walking the unfiltered index gives each record its position in it. Ranks are looked up
        // by page number, so page numbers here must stay below the vector's 256 entries.
        if (CursorIndex != nullptr) {
            Cursor->SetIndexID(IndexID(CursorIndex));
            Cursor->InternalFirst();
            int32_t n = 0;
            while (Cursor->GetRecordBuffer(grmNext) == grrOK) rank[static_cast<size_t>(Cursor->CurrentRecordID.PageNo)] = n++;
            Cursor->InternalFirst();
        }
        // Ties matter on IB: B = 0 belongs to the records i = 0, 13, 26, 39 and 52. Comparing B
        // alone would leave their order open, whereas the ranks are distinct.
        std::stable_sort(passing.begin(), passing.end(), [&](const TStored& x, const TStored& y) {
            if (CursorIndex != nullptr)
                return rank[static_cast<size_t>(x.ID.PageNo)] < rank[static_cast<size_t>(y.ID.PageNo)];
            return x.ID.PageNo < y.ID.PageNo;
        });
        std::vector<int32_t> ids;
        for (const TStored& record : passing) ids.push_back(record.ID.PageNo);
        return ids;
    }

    // One fake expression per condition of the case, handing that condition out:
    // the test makes the first the cursor's filter, the second the search
    // expression and the third the SQL filter.
    std::vector<std::unique_ptr<TFakeExpression>> Expressions(const BTreeSearchCase& Case) {
        // The caller owns the expressions and must keep those it passes on as plain pointers alive
        // while the cursor or a search uses them.
        std::vector<std::unique_ptr<TFakeExpression>> all;
        for (const TKeyCondition& condition : Case.Conditions) {
            TRecord key(*Table->FieldManager()->FieldDefs());
            // The key is laid out as a table record, not as an index key: A is field 0 and B is
            // field 1. A key for IB therefore goes into field 1.
            if (std::u16string(condition.Index) == u"IAB") {
                for (size_t i = 0; i < condition.Key.size(); ++i)
                    key.SetInt(static_cast<int32_t>(i), condition.Key[i]);
            } else {
                key.SetInt(1, condition.Key[0]);
            }
            auto expression = std::make_unique<TFakeExpression>();
            // The key's size goes along as the number of index fields that count. For {2} on IAB
            // it is 1, so the B that was not set in the key record is not part of the condition.
            expression->Handout = TFakeExpression::TIndexCondition{IndexID(condition.Index), condition.Condition,
                                                                   key.Bytes(),
                                                                   static_cast<int32_t>(condition.Key.size())};
            all.push_back(std::move(expression));
        }
        return all;
    }

    core_test::TSessionDouble Session;
    core_test::TCursorDouble Maker;
    std::unique_ptr<TQRDMemoryDatabaseData> Db;
    TQRDMemoryTableData* Table = nullptr;
    std::unique_ptr<core_test::TTestCursor> Cursor;
    std::vector<TStored> Stored;
};

TEST_F(BTreeSearchTest, EveryScanFindsWhatABruteForceCheckFinds) {
    // The third case leaves four records, with A = 2 and B = 6, 7, 8 and 9. The fifth leaves none,
    // since no stored record has both A = 2 and B = 5, so it covers the search that finds nothing.
    const std::vector<BTreeSearchCase> cases = {
        {"an equality on a key prefix", {{u"IAB", scEqual, {2}}}},
        {"a range on the first field", {{u"IAB", scGreaterEqual, {1, 5}}, {u"IAB", scLower, {3}}}},
        {"a short equality inside a longer exclusive range",
         {{u"IAB", scEqual, {2}}, {u"IAB", scGreater, {2, 4}}, {u"IAB", scLower, {2, 10}}}},
        {"conditions on two indexes", {{u"IAB", scLowerEqual, {3}}, {u"IB", scGreater, {6}}}},
        {"an equality and a bound on one index beside another equality",
         {{u"IAB", scEqual, {2}}, {u"IB", scEqual, {5}}, {u"IAB", scGreaterEqual, {2, 3}}}},
        {"a lower bound alone", {{u"IB", scGreaterEqual, {11}}}},
    };
    for (const BTreeSearchCase& c : cases) {
        for (const char16_t* order : {static_cast<const char16_t*>(nullptr), u"IAB", u"IB"}) {
            SCOPED_TRACE(testing::Message() << c.Name << ", cursor on "
                                            << (order != nullptr ? (order[1] == u'A' ? "IAB" : "IB") : "no index"));
            const std::vector<int32_t> expected = Expected(c, order);
            // Needed for the run without an index too: Expected leaves the cursor's index alone
            // when given nullptr, so the index of an earlier run would still be set.
            Cursor->SetIndexID(order != nullptr ? IndexID(order) : -1);
            auto expressions = Expressions(c);
            // The cursor takes ownership of the first expression, whose slot in the vector is then
            // null. The search expression and the SQL filter stay owned by the vector.
            Cursor->SetFilterExpression(std::move(expressions.front()));
            TQRDExpressionBase* search = expressions.size() > 1 ? expressions[1].get() : nullptr;
            if (expressions.size() > 2) Cursor->SetSQLFilterExpression(expressions[2].get());

            TQRDRecordBitmap bitmap(Table);
            bitmap.SetActive(true);
            // With a bitmap and no place for a record id, one call collects the whole result. The
            // calls below pass an id and no bitmap, and get one record at a time.
            Table->FindRecord(Cursor.get(), search, nullptr, true, true, nullptr, &bitmap, true, false);
            std::vector<int32_t> visible;
            // Record numbers in the bitmap start at 1, and reading them in turn also checks the
            // order.
            for (int64_t n = 1; n <= bitmap.GetRecordCount(); ++n)
                visible.push_back(bitmap.GetRecordIDByRecNo(n).PageNo);
            EXPECT_EQ(visible, expected);

            TQRDRecordID found;
            const bool any = Table->FindRecord(Cursor.get(), search, nullptr, true, true, &found, nullptr, true, false);
            EXPECT_EQ(any, !expected.empty());
            if (any && !expected.empty()) {
                EXPECT_EQ(found.PageNo, expected.front()) << "the first in the cursor's order";
            }
            if (expected.size() >= 2) {
                // A search that does not restart goes on from the cursor's current record, so the
                // cursor is put on the first match and its two end flags are cleared. The next
                // match must then be expected[1], and searching backward from there must return to
                // expected[0].
                Cursor->CurrentRecordID = {expected[0], 0};
                Cursor->FirstPosition = Cursor->LastPosition = false;
                EXPECT_TRUE(Table->FindRecord(Cursor.get(), search, nullptr, false, true, &found, nullptr, true, false));
                EXPECT_EQ(found.PageNo, expected[1]) << "the next one";
                Cursor->CurrentRecordID = {expected[1], 0};
                EXPECT_TRUE(Table->FindRecord(Cursor.get(), search, nullptr, false, false, &found, nullptr, true, false));
                EXPECT_EQ(found.PageNo, expected[0]) << "back to the first";
            }
            // The cursor has only a plain pointer to the SQL filter, and the vector that owns it
            // ends with this pass of the loop. Clearing both filters also lets Expected navigate
            // over unfiltered records in the next run.
            Cursor->SetSQLFilterExpression(nullptr);
            Cursor->SetFilterExpression(nullptr);
        }
    }
}

}  // namespace
}  // namespace qrd
