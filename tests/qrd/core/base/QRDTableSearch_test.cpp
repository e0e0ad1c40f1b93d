/*
 * Tests how a table search prepares its scans: merging the conditions given per index, choosing
 * the one or two that bound the scanned range, recognising unique indexes and rejecting bad input.
 * The fixture builds one table and turns short lists of index, operator and values into conditions
 * whose keys lie in record buffers that it owns; Describe turns them back into text to compare.
 * Merging and choosing run through tables of cases, and a random test checks merging against
 * direct evaluation on a small grid. Conditions only point into the fixture's buffers, so these
 * must live until the conditions are no longer read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qrd/core/base/QRDTableData.h"
#include "qrd/core/base/QRDTableSearch.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/ManagerDoubles.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/core/base/TestCursor.h"
#include "tests/qrd/core/base/TestIndex.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using core_test::TFakeExpression;
using core_test::TManagedTableData;
using core_test::TRecord;
using core_test::TTableDefs;
using core_test::TTestCursor;

// A condition outside the five comparisons prints as "none", so an unexpected kind shows up in a
// failed comparison.
const char* OpText(TQRDSearchCondition Condition) {
    switch (Condition) {
        case scEqual: return "=";
        case scLower: return "<";
        case scGreater: return ">";
        case scLowerEqual: return "<=";
        case scGreaterEqual: return ">=";
        default: return "none";
    }
}

// Table S: integer fields A, B, C and X, Y, and ID (autoincrement); indexes IX on A,
// IAB on (A, B), I3 on (A, B, C), IY on Y, and PK (unique) on ID.
class TableSearchTest : public ::testing::Test {
protected:
    // A, B and C are added first, which gives them the field numbers 0, 1 and 2 that the random
    // test uses to read keys. The two flags on PK mark it unique and primary; the other indexes
    // leave both false. Create also makes a memory record manager, which some tests replace.
    void SetUp() override {
        Session.SetSessionID(1);
        TTableDefs defs;
        for (const char16_t* name : {u"A", u"B", u"C", u"X", u"Y"}) defs.Field(name, aftInteger);
        defs.Field(u"ID", aftAutoInc);
        defs.Index(u"IX", {u"A"});
        defs.Index(u"IAB", {u"A", u"B"});
        defs.Index(u"I3", {u"A", u"B", u"C"});
        defs.Index(u"IY", {u"Y"});
        defs.Index(u"PK", {u"ID"}, true, true);
        Table.Create(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
    }

    // Conditions name their index by object id, so the lookup goes through the index manager that
    // the table holds at that moment, even after a test has installed another one.
    int32_t IndexID(const std::u16string& Name) {
        return Table.IndexManager()->IndexDefs()->GetDefByName(Name)->ObjectID();
    }
    std::u16string IndexName(int32_t ID) {
        return Table.IndexManager()->IndexDefs()->GetDefByObjectId(ID)->Name();
    }

    // Appends an index condition on Index over the leading fields A, B, C (or Y, or ID for
    // a one-field index other than IX) with the given key values.
    void Cond(TQRDScanSearchConditionArray& Conditions, const std::u16string& Index, TQRDSearchCondition Op,
              std::vector<int64_t> Values) {
        // The new record starts with every field NULL. A deque keeps its elements in place when it
        // grows at the end, so the records behind earlier conditions stay where they are.
        Keys.emplace_back(Table.Fields());
        TRecord& key = Keys.back();
        const auto* def = static_cast<const TQRDIndexDef*>(Table.IndexManager()->IndexDefs()->GetDefByName(Index));
        // Values match the index columns by position, so a short list gives a leading partial key:
        // {1} on IAB sets A alone. There must not be more values than the index has columns.
        for (size_t i = 0; i < Values.size(); ++i)
            key.SetInt(Table.Fields().GetDefNumberByName(def->Columns(static_cast<int32_t>(i)).FieldName()), Values[i]);
        TQRDScanSearchCondition condition;
        condition.IndexID = IndexID(Index);
        condition.Condition = Op;
        // The condition borrows this buffer, so it must not be read after Keys is cleared.
        condition.KeyRecordBuffer = key.Data();
        condition.KeyFieldCount = static_cast<int32_t>(Values.size());
        Conditions.AddCondition(condition);
    }

    // "op (v1, v2) INDEX", the key read from the condition's key buffer.
    std::string Describe(const TQRDScanSearchCondition& Condition) {
        std::ostringstream text;
        // Answered before the index definition is fetched, because the index and key of an
        // expression condition are not looked at.
        if (Condition.Expression != nullptr) return "expression";
        text << OpText(Condition.Condition) << " (";
        const auto* def = static_cast<const TQRDIndexDef*>(
            Table.IndexManager()->IndexDefs()->GetDefByObjectId(Condition.IndexID));
        for (int32_t i = 0; i < Condition.KeyFieldCount; ++i) {
            // A key buffer has the layout of a whole record, so each value is read at the offset
            // of its table field and not at its position in the key.
            const int32_t field = Table.Fields().GetDefNumberByName(def->Columns(i).FieldName());
            text << (i > 0 ? ", " : "")
                 << TRecord::IntAt(Table.Fields(), static_cast<const uint8_t*>(Condition.KeyRecordBuffer), field);
        }
        text << ") " << platform::WideToUtf8(IndexName(Condition.IndexID));
        return text.str();
    }
    // The result is a copy in text, so a list described before a merge can still be compared after
    // the merge has changed the conditions.
    std::vector<std::string> Describe(const TQRDScanSearchConditionArray& Conditions) {
        std::vector<std::string> all;
        for (const auto& condition : Conditions.Items) all.push_back(Describe(*condition));
        return all;
    }

    // Members are built in this order and destroyed in reverse: the engine memory outlives the
    // others, the database data outlives the table that points to it, and the search, which points
    // to the table, goes first.
    core_test::EngineMemory Memory;
    core_test::TDatabaseDataDouble Data;
    TManagedTableData Table{&Data, u"S"};
    core_test::TTestIndexStore Indexes;
    core_test::TSessionDouble Session;
    std::deque<TRecord> Keys;
    TQRDTableSearch Search{&Table};
};

// ---- Merging ----

struct MergeCase {
    const char* Name;
    std::vector<std::tuple<const char16_t*, TQRDSearchCondition, std::vector<int64_t>>> Conditions;
    // The expected return value, true when the conditions contradict each other. Merged is then
    // ignored, since the list has to stay as it was given.
    bool Empty;
    std::vector<std::string> Merged;
};

TEST_F(TableSearchTest, MergingCombinesTheConditionsOfEachIndex) {
    // A short key covers all longer keys that begin with it. So < (1) is stricter than < (1, 5):
    // the record (1, 3) meets the second but not the first. <= (1) and >= (1, 3) cannot replace
    // each other and both stay, until = (1, 3), which satisfies both, takes their place. In the
    // case that keeps all three, = (1) fixes A and the bounds leave B from 6 to 8, which no single
    // condition can express.
    const std::vector<MergeCase> cases = {
        {"a closed one-value range", {{u"IX", scGreaterEqual, {5}}, {u"IX", scLowerEqual, {5}}}, false, {"= (5) IX"}},
        {"disjoint bounds", {{u"IX", scGreater, {7}}, {u"IX", scLower, {3}}}, true, {}},
        {"two different equalities", {{u"IX", scEqual, {3}}, {u"IX", scEqual, {4}}}, true, {}},
        {"the higher lower bound", {{u"IX", scGreaterEqual, {2}}, {u"IX", scGreaterEqual, {5}}}, false, {">= (5) IX"}},
        {"the shorter equal upper bound", {{u"IAB", scLower, {1}}, {u"IAB", scLower, {1, 5}}}, false, {"< (1) IAB"}},
        {"the longer equality", {{u"IAB", scEqual, {1}}, {u"IAB", scEqual, {1, 2}}}, false, {"= (1, 2) IAB"}},
        {"closed on one full key", {{u"IAB", scLowerEqual, {1, 5}}, {u"IAB", scGreaterEqual, {1, 5}}}, false,
         {"= (1, 5) IAB"}},
        {"bounds of different lengths stay",
         {{u"IAB", scLowerEqual, {1}}, {u"IAB", scGreaterEqual, {1, 3}}},
         false,
         {"<= (1) IAB", ">= (1, 3) IAB"}},
        {"both earlier conditions combine into the equality",
         {{u"IAB", scLowerEqual, {1}}, {u"IAB", scGreaterEqual, {1, 3}}, {u"IAB", scEqual, {1, 3}}},
         false,
         {"= (1, 3) IAB"}},
        {"a short equality inside a longer range keeps all three",
         {{u"IAB", scEqual, {1}}, {u"IAB", scGreater, {1, 5}}, {u"IAB", scLower, {1, 9}}},
         false,
         {"= (1) IAB", "> (1, 5) IAB", "< (1, 9) IAB"}},
        {"indexes merged apart, in order of first appearance",
         {{u"IY", scGreater, {4}}, {u"IX", scLower, {9}}, {u"IY", scGreater, {6}}},
         false,
         {"> (6) IY", "< (9) IX"}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQRDScanSearchConditionArray conditions;
        for (const auto& [index, op, values] : c.Conditions) Cond(conditions, index, op, values);
        const std::vector<std::string> before = Describe(conditions);
        EXPECT_EQ(Search.MergeScanConditions(conditions), c.Empty);
        EXPECT_EQ(Describe(conditions), c.Empty ? before : c.Merged) << "an empty merge leaves the array";
    }
}

TEST_F(TableSearchTest, ExpressionConditionsFollowTheMergedIndexConditions) {
    // Declared before the conditions, which hold their addresses. The expressions are mixed in
    // between the two bounds to show that they move behind the index condition and keep their own
    // order.
    TFakeExpression first, second;
    TQRDScanSearchConditionArray conditions;
    conditions.AddExpression(&first);
    Cond(conditions, u"IX", scGreaterEqual, {2});
    conditions.AddExpression(&second);
    Cond(conditions, u"IX", scGreaterEqual, {5});
    EXPECT_FALSE(Search.MergeScanConditions(conditions));
    ASSERT_EQ(conditions.Count(), 3);
    EXPECT_EQ(Describe(*conditions.Items[0]), ">= (5) IX");
    EXPECT_EQ(conditions.Items[1]->Expression, &first);
    EXPECT_EQ(conditions.Items[2]->Expression, &second);

    // This second merge starts from the merged list, >= (5) and the two expressions. All
    // conditions must hold together, so one that can match nothing empties the whole result, and
    // the array keeps its three entries.
    second.Incompatible = true;
    EXPECT_TRUE(Search.MergeScanConditions(conditions)) << "an incompatible expression matches nothing";
    EXPECT_EQ(conditions.Count(), 3);
}

// The keys (a, b, c) of the 5 x 5 x 5 grid that a condition on the three-field
// index selects, compared over its key field count.
bool Selects(TQRDSearchCondition Op, const std::vector<int64_t>& Key, const int64_t (&Record)[3]) {
    int order = 0;
    // Compares field by field and stops at the first difference. For < (1, 5) and the record (1,
    // 7, 0) the first fields are equal and 7 > 5 gives order 1, so it is not selected. For <= (1)
    // a record with a = 1 gives order 0 and is selected whatever b and c are.
    for (size_t i = 0; i < Key.size() && order == 0; ++i) order = Record[i] < Key[i] ? -1 : Record[i] > Key[i] ? 1 : 0;
    switch (Op) {
        case scEqual: return order == 0;
        case scLower: return order < 0;
        case scGreater: return order > 0;
        case scLowerEqual: return order <= 0;
        case scGreaterEqual: return order >= 0;
        default: return false;
    }
}

TEST_F(TableSearchTest, MergedRandomListsSelectWhatTheirConditionsSelect) {
    // The fixed seed produces the same lists in each run, so a reported failure can be repeated.
    std::mt19937 random(20241);
    const TQRDSearchCondition ops[] = {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};
    const int32_t fields[] = {0, 1, 2};
    int mismatches = 0;
    for (int list = 0; list < 10000 && mismatches < 5; ++list) {
        // The conditions of the previous list are gone by now, so their key buffers can go too;
        // otherwise up to 40000 records would pile up.
        Keys.clear();
        TQRDScanSearchConditionArray conditions;
        std::vector<std::pair<TQRDSearchCondition, std::vector<int64_t>>> given;
        // Two to four conditions with one to three key values from 1 to 3. So narrow a range makes
        // equal, nested and contradicting keys frequent.
        const int count = 2 + static_cast<int>(random() % 3);
        for (int i = 0; i < count; ++i) {
            const TQRDSearchCondition op = ops[random() % 5];
            std::vector<int64_t> key(1 + random() % 3);
            for (int64_t& v : key) v = 1 + static_cast<int64_t>(random() % 3);
            Cond(conditions, u"I3", op, key);
            given.emplace_back(op, key);
        }
        const std::vector<std::string> text = Describe(conditions);
        const bool empty = Search.MergeScanConditions(conditions);
        std::vector<std::pair<TQRDSearchCondition, std::vector<int64_t>>> merged;
        // The keys are read back from the buffers of the merged conditions, so the check rests on
        // what the merge left and not on the values drawn above.
        for (const auto& condition : conditions.Items) {
            std::vector<int64_t> key;
            for (int32_t i = 0; i < condition->KeyFieldCount; ++i)
                key.push_back(TRecord::IntAt(Table.Fields(), static_cast<const uint8_t*>(condition->KeyRecordBuffer),
                                             fields[i]));
            merged.emplace_back(condition->Condition, key);
        }
        // The grid runs from 0 to 4 while key values run from 1 to 3, so there are records below
        // and above each key as well as equal to it.
        for (int64_t a = 0; a < 5; ++a) {
            for (int64_t b = 0; b < 5; ++b) {
                for (int64_t c = 0; c < 5; ++c) {
                    const int64_t record[3] = {a, b, c};
                    bool wanted = true;
                    for (const auto& [op, key] : given) wanted = wanted && Selects(op, key, record);
                    // After an empty merge the array still holds the given conditions, so the
                    // returned flag has to decide. A wrong report of empty then shows up at the
                    // first record that meets all given conditions.
                    bool got = !empty;
                    for (const auto& [op, key] : merged) got = got && Selects(op, key, record);
                    // Each mismatch is counted, but the first five alone are reported; after that
                    // the outer loop draws no further list.
                    if (wanted != got && ++mismatches <= 5) {
                        std::string list;
                        for (const std::string& t : text) list += t + "; ";
                        ADD_FAILURE() << list << "record (" << a << ", " << b << ", " << c << ") wanted " << wanted;
                    }
                }
            }
        }
    }
}

// ---- Choosing ----

struct ChooseCase {
    const char* Name;
    std::vector<std::tuple<const char16_t*, TQRDSearchCondition, int64_t>> Conditions;
    const char16_t* CursorIndex;  // nullptr: physical order
    bool GoForward;
    // The position of the current record. At 5000 of 10000 records, a forward scan in physical
    // order has 5000 left, and the limit shrinks with them.
    int64_t ApproximateRecNo;
    // Estimated records per index range. An index missing here gets no estimate, which is
    // different from an estimate of 0.
    std::map<std::u16string, int64_t> Estimates;
    // StartNo and EndNo are positions in Conditions, counted from 0. An EndNo of -1 means that no
    // condition ends the scan.
    int32_t StartNo;
    int32_t EndNo;
};

TEST_F(TableSearchTest, ChoosingTheScannedRange) {
    auto records = std::make_unique<core_test::TRecordManagerDouble>(Table.GetRecordSize());
    // The table takes ownership below. This pointer stays valid while the table keeps that
    // manager, and lets each case set the current record number.
    core_test::TRecordManagerDouble* counts = records.get();
    counts->SetRecordCount(10000);
    Table.SetRecordManager(std::move(records));
    // The estimates sit on both sides of each limit. 100 is one percent of the 10000 records and
    // 101 is just above. In physical order the squared estimate is held against a fifth of the
    // records: 44 * 44 = 1936 is within 2000, 45 * 45 = 2025 is not. From record 5000 the fifth is
    // 1000, so 31 * 31 = 961 passes and 32 * 32 = 1024 fails. When a range has both bounds, a
    // forward scan starts at the lower one and a backward scan at the upper one, whatever their
    // order in the list.
    const std::vector<ChooseCase> cases = {
        {"an equality on a unique index", {{u"IX", scGreaterEqual, 5}, {u"PK", scEqual, 7}}, u"PK", true, 0, {}, 1, -1},
        {"the only equality", {{u"IX", scEqual, 3}}, nullptr, true, 0, {}, 0, -1},
        {"the cheaper of two equalities",
         {{u"IX", scEqual, 3}, {u"IY", scEqual, 4}}, u"IX", true, 0, {{u"IX", 50}, {u"IY", 20}}, 1, -1},
        {"a small range", {{u"IX", scGreaterEqual, 1}, {u"IX", scLowerEqual, 9}}, u"IX", true, 0, {{u"IX", 100}}, 0, 1},
        {"a range too large ends at its other bound",
         {{u"IX", scGreaterEqual, 1}, {u"IX", scLowerEqual, 9}}, u"IX", true, 0, {{u"IX", 101}}, 0, 1},
        {"the lower bound starts going forward",
         {{u"IX", scLowerEqual, 9}, {u"IX", scGreaterEqual, 1}}, u"IX", true, 0, {{u"IX", 100}}, 1, 0},
        {"the upper bound starts going backward",
         {{u"IX", scLowerEqual, 9}, {u"IX", scGreaterEqual, 1}}, u"IX", false, 0, {{u"IX", 100}}, 0, 1},
        {"a range too large, its upper bound first, still starts at the lower bound going forward",
         {{u"IX", scLower, 9}, {u"IX", scGreaterEqual, 1}}, u"IX", true, 0, {{u"IX", 101}}, 1, 0},
        {"a range too large, its lower bound first, starts at the upper bound going backward",
         {{u"IX", scGreater, 1}, {u"IX", scLowerEqual, 9}}, u"IX", false, 0, {{u"IX", 101}}, 1, 0},
        {"an upper bound alone stays open",
         {{u"IX", scLower, 9}, {u"IY", scGreaterEqual, 1}}, u"IX", true, 0, {{u"IX", 101}, {u"IY", 101}}, 0, -1},
        {"physical order, 44 squared within a fifth",
         {{u"IX", scGreaterEqual, 1}, {u"IY", scGreaterEqual, 3}}, nullptr, true, 0, {{u"IX", 60}, {u"IY", 44}}, 1, -1},
        {"physical order, 45 squared beyond a fifth",
         {{u"IX", scGreaterEqual, 1}, {u"IY", scGreaterEqual, 3}}, nullptr, true, 0, {{u"IX", 60}, {u"IY", 45}}, 0, -1},
        {"a fifth of the records after the current one, 31",
         {{u"IX", scGreaterEqual, 1}, {u"IY", scGreaterEqual, 3}}, nullptr, true, 5000, {{u"IX", 60}, {u"IY", 31}}, 1,
         -1},
        {"a fifth of the records after the current one, 32",
         {{u"IX", scGreaterEqual, 1}, {u"IY", scGreaterEqual, 3}}, nullptr, true, 5000, {{u"IX", 60}, {u"IY", 32}}, 0,
         -1},
        {"an equality paired with a lower bound ends the scan going forward",
         {{u"IX", scEqual, 1}, {u"IX", scGreaterEqual, 1}, {u"IY", scEqual, 3}}, nullptr, true, 0,
         {{u"IX", 10}, {u"IY", 5000}}, 1, 0},
        {"an equality paired with a lower bound starts the scan going backward",
         {{u"IX", scEqual, 1}, {u"IX", scGreaterEqual, 1}, {u"IY", scEqual, 3}}, nullptr, false, 0,
         {{u"IX", 10}, {u"IY", 5000}}, 0, 1},
    };
    for (const ChooseCase& c : cases) {
        SCOPED_TRACE(c.Name);
        counts->ApproximateRecNo = c.ApproximateRecNo;
        // All three indexes are set for each case, so no estimate is left over from the case
        // before.
        for (const char16_t* name : {u"IX", u"IY", u"PK"}) {
            const auto it = c.Estimates.find(name);
            Indexes.Data(IndexID(name)).ApproxRangeRecordCount =
                it != c.Estimates.end() ? std::optional<int64_t>(it->second) : std::nullopt;
        }
        TQRDScanSearchConditionArray conditions;
        for (const auto& [index, op, value] : c.Conditions) Cond(conditions, index, op, {value});
        // No case expects -7, so an output that the call leaves unset fails the comparison.
        int32_t startNo = -7, endNo = -7;
        Search.ChooseScanConditions(1, conditions, c.CursorIndex != nullptr ? IndexID(c.CursorIndex) : -1, {},
                                    c.GoForward, startNo, endNo);
        EXPECT_EQ(startNo, c.StartNo);
        EXPECT_EQ(endNo, c.EndNo);
    }
}

TEST_F(TableSearchTest, UniqueKeyIndexes) {
    EXPECT_TRUE(Search.IsUniqueKeyIndex(IndexID(u"PK")));
    EXPECT_FALSE(Search.IsUniqueKeyIndex(IndexID(u"IX")));
    TTableDefs defs;
    defs.Field(u"N", aftAutoInc);
    defs.Field(u"V", aftInteger);
    // This index is not declared unique and has a second column; its leading autoincrement field
    // alone makes the answer true. A search is bound to one table, so the second table needs its
    // own.
    defs.Index(u"IN", {u"N", u"V"});
    TManagedTableData other(&Data, u"O");
    other.Create(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
    TQRDTableSearch search(&other);
    EXPECT_TRUE(search.IsUniqueKeyIndex(other.IndexManager()->IndexDefs()->Items(0)->ObjectID()))
        << "an index that begins with an autoincrement field";
}

// An index manager whose OpenIndex answers nil from its NilFrom-th call on.
class TNilIndexManager : public TQRDBaseIndexManager {
public:
    // NilFrom counts from 1: with 1 the first open already fails, with 2 one open goes through to
    // the base class and the next fails.
    TNilIndexManager(TQRDTableData* TableData, int NilFrom) : TQRDBaseIndexManager(TableData), FNilFrom(NilFrom) {}
    TQRDIndex* OpenIndex(int32_t IndexID) override {
        return ++FCalls >= FNilFrom ? nullptr : TQRDBaseIndexManager::OpenIndex(IndexID);
    }

private:
    int FNilFrom;
    int FCalls = 0;
};

TEST_F(TableSearchTest, AnIndexThatCannotBeOpened) {
    auto records = std::make_unique<core_test::TRecordManagerDouble>(Table.GetRecordSize());
    records->SetRecordCount(10000);
    Table.SetRecordManager(std::move(records));
    Indexes.Data(IndexID(u"IX")).ApproxRangeRecordCount = 10;
    // Nil on the first open gives error 20058 and nil on the second gives 20059, so the number
    // tells which of the two opens failed. Each round installs a new manager, which restarts the
    // call count.
    for (const auto& [nilFrom, expected] :
         {std::pair{1, Error(20058, "Pointer is nil")}, std::pair{2, Error(20059, "Pointer is nil")}}) {
        TQRDScanSearchConditionArray conditions;
        Cond(conditions, u"IX", scLowerEqual, {9});
        Cond(conditions, u"IX", scGreaterEqual, {1});
        auto manager = std::make_unique<TNilIndexManager>(&Table, nilFrom);
        // The definitions are passed on while the old manager is still installed, because
        // SetIndexManager destroys it when the new one takes its place.
        manager->CreateIndexDefs(Table.IndexManager()->IndexDefs());
        Table.SetIndexManager(std::move(manager));
        int32_t startNo = 0, endNo = 0;
        EXPECT_EQ(ErrorOf([&] { Search.ChooseScanConditions(1, conditions, -1, {}, true, startNo, endNo); }), expected);
    }
}

TEST_F(TableSearchTest, AStartConditionBeyondTheArray) {
    TQRDScanSearchConditionArray conditions;
    Cond(conditions, u"IX", scEqual, {1});
    Cond(conditions, u"IY", scEqual, {1});
    TQRDScanRequest request;
    request.Conditions = &conditions;
    // Two conditions have the positions 0 and 1, so 5 is out of range. The request holds nothing
    // but the conditions and this number, so the check must come before the scan needs the rest.
    request.StartNo = 5;
    EXPECT_EQ(ErrorOf([&] { Search.ScanRecords(request); }), Error(10382, "Invalid condition number = 5, count = 2"));
}

}  // namespace
}  // namespace qrd
