// Comparisons lent to index scans through the scan-condition list and given back, and
// the conditions that can hold for no record.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qr4/foundation/QR4ScanConditions.h"
#include "tests/qr4/expressions/ExprTestSupport.h"

namespace qr4 {
namespace {

using namespace expr_test;

// Lends comparisons to index scans and checks the round trip. A filter or Locate expression is
// parsed over a small table, the scan array moves the comparisons that an index can serve out of
// the tree into conditions with key buffers, and the tests look at both those conditions and the
// tree left behind. Returning them puts the comparisons back. The array and the extraction info
// are members shared by all steps of a test, so every extraction is followed by a return before
// the next expression is used. Two tests go further and compare what the key conditions find with
// the comparison itself, record by record.
class IndexScanFixture : public ::testing::Test {
protected:
    IndexScanFixture() : T({{"A", aftInteger}, {"B", aftInteger}, {"N", aftString, 10}}) {
        AddIndex("IA", 11, "A", false, false);
        AddIndex("IB", 12, "B", true, false);
        AddIndex("IN", 13, "N", false, true);
    }
    // Adds a single-column index, to the cursor's own definitions unless Defs names another list.
    // Id is more than a label: Extract derives the key's field from it, so a new id over B or N
    // needs an entry there too.
    TQR4IndexDef* AddIndex(const std::string& Name, int32_t Id, const std::string& Field, bool Descending,
                           bool CaseInsensitive, TQR4IndexDefs* Defs = nullptr) {
        TQR4IndexDef* def = (Defs ? Defs : T.Cursor.FIndexDefs.get())->AddCreated();
        def->SetName(Name);
        def->ObjectID = Id;
        def->SetColumnCount(1);
        def->GetColumn(0).FieldName = Field;
        def->GetColumn(0).Descending = Descending;
        def->GetColumn(0).CaseInsensitive = CaseInsensitive;
        return def;
    }
    // The value of field FieldNo in a key or record buffer.
    std::unique_ptr<TQR4Variant> FieldOf(uint8_t* Buffer, int32_t FieldNo) {
        auto v = std::make_unique<TQR4Variant>(bftUnknown);
        // The cursor reads a field from its current record buffer, so Buffer stands in for it
        // during the read and the former pointer is put back afterwards. This works for key
        // buffers as well because they have the layout of a record.
        uint8_t* saved = T.Cursor.FCurrentRecordBuffer;
        T.Cursor.FCurrentRecordBuffer = Buffer;
        T.Cursor.GetFieldValue(*v, FieldNo, true, true);
        T.Cursor.FCurrentRecordBuffer = saved;
        return v;
    }
    struct Scan {
        TQR4SearchCondition Condition;
        int32_t IndexID;
        // Filled through AsString, so the tests compare the key's value here but not its storage
        // type.
        std::string Key;  // "NULL" for a NULL key
    };
    // Extracts the conditions of E over Defs; Scans and the tree left during the scan.
    std::vector<Scan> Extract(TQR4Expression& E, TQR4IndexDefs* Defs, std::string& During) {
        // The expression itself becomes an item of the array, next to the items made from its
        // comparisons. It stays there until Return clears the items.
        Array.AddExpression(&E);
        Array.ExtractConditionsFromExpressions(Defs, Info);
        std::vector<Scan> out;
        for (auto& item : Array.Items) {
            // Items that carry an expression are the filters themselves; those without one are the
            // lent index conditions.
            if (item->Expression != nullptr) continue;
            EXPECT_EQ(item->KeyFieldCount, 1);
            // Maps the index id to the field number: 13 and 22 index N (field 2), 12 indexes B
            // (field 1), and 11 and 21 index A (field 0).
            const int32_t fieldNo = (item->IndexID == 13 || item->IndexID == 22) ? 2 : item->IndexID == 12 ? 1 : 0;
            auto key = FieldOf(static_cast<uint8_t*>(item->KeyRecordBuffer), fieldNo);
            // Every other field of the key is NULL.
            for (int32_t f = 0; f < 3; ++f) {
                if (f != fieldNo) {
                    // A set bit marks a NULL field. Bits for the fields outside the index must be
                    // set, or the key would seem to hold values that no comparison gave.
                    EXPECT_TRUE(GetBufferBit(f, item->KeyRecordBuffer));
                }
            }
            out.push_back({item->Condition, item->IndexID, key->IsNull() ? "NULL" : key->AsString()});
        }
        // Taken while the comparisons are still lent, so it shows what remains to be evaluated per
        // record; "nil" means that the scans cover the whole condition.
        During = TreeText(E.Root());
        return out;
    }
    // Gives the comparisons back to their trees, then empties the array. Without the second step
    // the next Extract would process the earlier expression again, and that one may already be
    // destroyed.
    void Return() {
        Array.ReturnConditionsToExpressions(Info);
        Array.Items.clear();
    }

    TableFixture T;
    TQR4ScanSearchConditionArray Array;
    TQR4ExtractedConditionsInfo Info;
};

TEST_F(IndexScanFixture, ComparisonsGoToTheirIndexes) {
    // B > 3 becomes scLower because IB is descending, so greater values stand before the key. 5 <
    // A is turned round to A > 5, hence scGreater. Comparisons stay in the tree when they sit
    // under OR, use <>, or have a constant that is no 32-bit integer (2.5, '5', 5000000000) or is
    // too long for N (12 characters against 10). IN is case-insensitive and serves only
    // comparisons that are so too. A returned comparison is appended to its AND, so EQ(A, 5) ends
    // up behind the LIKE.
    const struct {
        std::string Filter;
        bool CaseInsensitive;
        std::vector<std::tuple<TQR4SearchCondition, int32_t, std::string>> Scans;
        std::string During, After;
    } cases[] = {
        {"A = 5 AND B > 3", false, {{scEqual, 11, "5"}, {scLower, 12, "3"}}, "nil", "AND(EQ(A, 5), GT(B, 3))"},
        {"A = 5 AND N LIKE 'a%'", false, {{scEqual, 11, "5"}}, "AND(LIKE(N, 'a%'))", "AND(LIKE(N, 'a%'), EQ(A, 5))"},
        {"5 < A", false, {{scGreater, 11, "5"}}, "nil", "LT(5, A)"},
        {"A <> 5", false, {}, "NE(A, 5)", "NE(A, 5)"},
        {"A = 5 OR B = 3", false, {}, "OR(EQ(A, 5), EQ(B, 3))", "OR(EQ(A, 5), EQ(B, 3))"},
        {"A = 2.5", false, {}, "EQ(A, 2.5)", "EQ(A, 2.5)"},
        {"A > '9'", false, {}, "GT(A, '9')", "GT(A, '9')"},
        {"A = '5'", false, {}, "EQ(A, '5')", "EQ(A, '5')"},
        {"A = 5000000000", false, {}, "EQ(A, 5000000000)", "EQ(A, 5000000000)"},
        {"N = 'abc'", true, {{scEqual, 13, "abc"}}, "nil", "EQ(N, 'abc')"},
        {"N = 'abc'", false, {}, "EQ(N, 'abc')", "EQ(N, 'abc')"},
        {"N = 'abcdefghijkl'", true, {}, "EQ(N, 'abcdefghijkl')", "EQ(N, 'abcdefghijkl')"},
    };
    for (const auto& c : cases) {
        TQR4Expression e;
        e.ParseForFilter(&T.Cursor, c.Filter, c.CaseInsensitive, false);
        std::string during;
        const std::vector<Scan> scans = Extract(e, T.Cursor.FIndexDefs.get(), during);
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(scans.size(), c.Scans.size()) << c.Filter;
        for (size_t i = 0; i < scans.size(); ++i) {
            EXPECT_EQ(scans[i].Condition, std::get<0>(c.Scans[i])) << c.Filter;
            EXPECT_EQ(scans[i].IndexID, std::get<1>(c.Scans[i])) << c.Filter;
            EXPECT_EQ(scans[i].Key, std::get<2>(c.Scans[i])) << c.Filter;
        }
        EXPECT_EQ(during, c.During) << c.Filter;
        // Must come before the check of After, and before e goes out of scope while its nodes are
        // still lent.
        Return();
        EXPECT_EQ(TreeText(e.Root()), c.After) << c.Filter;
    }
}

TEST_F(IndexScanFixture, PartialKeysAndNulls) {
    TQR4Expression partial;
    // Case-insensitive, like IN, and short enough for N, so the index would fit; it is the partial
    // comparison that keeps the condition out of the scan.
    partial.ParseForFilter(&T.Cursor, "N = 'ab*'", true, true);
    std::string during;
    EXPECT_TRUE(Extract(partial, T.Cursor.FIndexDefs.get(), during).empty());
    Return();

    // A NULL key finds what the comparison finds only under two-valued logic.
    TQR4SQLParams params;
    TQR4SQLParam* p = params.AddCreated();
    p->SetName("p");
    // Makes the parameter a NULL that still has an integer type, so the missing type is not what
    // prevents the extraction.
    p->Clear(bftSignedInt32);
    auto three = ParseCondition("A = :p", nullptr, false, false, &params);
    three->Expression.AssignCursor(&T.Cursor);
    EXPECT_TRUE(Extract(three->Expression, T.Cursor.FIndexDefs.get(), during).empty());
    Return();
    TQR4Expression locate;
    // Locating NULL means finding the records whose A is NULL, so here a NULL key is a usable one
    // and an equality scan is expected.
    locate.ParseForLocate(&T.Cursor, "A", Variant::Null(), false, false);
    const std::vector<Scan> scans = Extract(locate, T.Cursor.FIndexDefs.get(), during);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].Condition, scEqual);
    EXPECT_EQ(scans[0].Key, "NULL");
    Return();

    // The constant keeps its type after the extraction.
    TQR4Expression e;
    e.ParseForFilter(&T.Cursor, "A = 5", false, false);
    Extract(e, T.Cursor.FIndexDefs.get(), during);
    ASSERT_EQ(Info.size(), 1u);
    // A is a 32-bit field while the parser made the constant 64 bits wide. The key gets the
    // converted value; were the constant converted in place, the type seen here would have
    // changed.
    EXPECT_EQ(Info[0].Node->Child(1)->Value.DataType(), bftSignedInt64);
    Return();
}

// Runs every combination of index direction, operator, constant, logic and operand order. Whenever
// a condition is extracted, the lent comparison is evaluated on each stored record and must agree
// with the position of that record relative to the key.
TEST_F(IndexScanFixture, KeyConditionsAgreeWithTheComparisons) {
    const Variant stored[] = {Variant::Null(),       Variant::FromInt32(-3), Variant::FromInt32(-2),
                              Variant::FromInt32(2), Variant::FromInt32(3),  Variant::FromInt32(10),
                              Variant::FromInt32(2147483647)};
    for (const Variant& v : stored) T.AddRow({v, Variant::Null(), Variant::Null()});
    const std::string constants[] = {"-3", "2", "2.5", "-2.5", "5000000000", "'9'", "NULL"};
    const std::string ops[] = {"=", "<>", ">", "<", ">=", "<="};
    // Counts the combinations that were really compared, as those without an extraction are
    // skipped silently.
    int extracted = 0;
    for (bool descending : {false, true}) {
        // A list of its own, so that the index under test is the only candidate and its direction
        // is known.
        TQR4IndexDefs defs;
        AddIndex("I", 21, "A", descending, false, &defs);
        for (const std::string& op : ops) {
            for (const std::string& constant : constants) {
                for (bool three : {true, false}) {
                    for (bool constantFirst : {false, true}) {
                        const std::string filter = constantFirst ? constant + " " + op + " A" : "A " + op + " " + constant;
                        TQR4Expression e;
                        // Set before parsing, so that the nodes are built for the chosen logic.
                        e.SetThreeValueLogic(three);
                        if (constant == "NULL") {
                            // NULL stays a constant of a comparison: built directly.
                            auto field = std::make_unique<TQR4ExprNodeField>(&T.Cursor, "A", "");
                            auto value = std::make_unique<TQR4ExprNodeConst>();
                            value->Value.Clear(bftSignedInt32);
                            const TQR4DataOperator o = op == "=" ? doEQ : op == "<>" ? doNE : op == ">" ? doGT
                                                       : op == "<" ? doLT : op == ">=" ? doGE : doLE;
                            e.AddNode(new TQR4ExprNodeComparison(o, std::move(field), std::move(value), three, false, false));
                        } else {
                            e.ParseForFilter(&T.Cursor, filter, false, false);
                        }
                        std::string during;
                        const std::vector<Scan> scans = Extract(e, &defs, during);
                        if (scans.empty()) {
                            // Needed although nothing was lent, because Extract has put the
                            // expression into the array.
                            Return();
                            continue;
                        }
                        ++extracted;
                        ASSERT_EQ(Info.size(), 1u);
                        // The comparison has left the tree but can still be evaluated through the
                        // info entry, which makes it the reference for the scan.
                        TQR4ExprNode* node = Info[0].Node;
                        auto key = FieldOf(static_cast<uint8_t*>(Info[0].KeyRecordBuffer), 0);
                        for (uint8_t* row : T.Rows) {
                            node->AssignCursorBuffer(row);
                            const bool expected = node->GetDataValue()->AsBoolean();
                            auto value = FieldOf(row, 0);
                            int sign = 0;
                            // Results other than lower and greater count as equal and leave the
                            // sign at 0.
                            switch (value->Compare(*key, false, false, false)) {
                                case cmprLower: sign = -1; break;
                                case cmprGreater: sign = 1; break;
                                default: break;
                            }
                            // In a descending index, "lower" means nearer the start. For A > 2 and
                            // a record with 10 the comparison gives 1, which turns into -1 and so
                            // satisfies the scLower condition extracted for it.
                            if (descending) sign = -sign;
                            bool got = false;
                            switch (scans[0].Condition) {
                                case scEqual: got = sign == 0; break;
                                case scLower: got = sign < 0; break;
                                case scGreater: got = sign > 0; break;
                                case scLowerEqual: got = sign <= 0; break;
                                case scGreaterEqual: got = sign >= 0; break;
                                default: ADD_FAILURE();
                            }
                            // Checks both directions: a scan may neither miss a record that the
                            // comparison accepts nor return one that it rejects.
                            EXPECT_EQ(got, expected) << filter << " three=" << three << " desc=" << descending
                                                     << " row=" << (value->IsNull() ? "NULL" : value->AsString());
                        }
                        Return();
                    }
                }
            }
        }
    }
    // Keeps the test from passing with nothing compared, should extraction stop working.
    EXPECT_GT(extracted, 20);
}

// The same cross-check for text, with the index and the filter always agreeing on case. The stored
// values include a pair that differs only in case and one that fills all 10 characters of N; the
// 12-character constant is longer than the field can hold.
TEST_F(IndexScanFixture, TextKeysAgreeWithTheComparisons) {
    const Variant stored[] = {Variant::Null(), Variant::FromAnsiString("abc"), Variant::FromAnsiString("ABC"),
                              Variant::FromAnsiString("abd"), Variant::FromAnsiString("ab"),
                              Variant::FromAnsiString("abcdefghij")};
    for (const Variant& v : stored) T.AddRow({Variant::Null(), Variant::Null(), v});
    int extracted = 0;
    for (bool caseInsensitive : {true, false}) {
        TQR4IndexDefs defs;
        // Id 22 makes Extract read the key from field 2.
        AddIndex("I", 22, "N", false, caseInsensitive, &defs);
        for (const std::string constant : {"'abc'", "'ABC'", "'abcdefghijkl'"}) {
            for (const std::string op : {"=", ">", "<", ">=", "<="}) {
                TQR4Expression e;
                e.ParseForFilter(&T.Cursor, "N " + op + " " + constant, caseInsensitive, false);
                std::string during;
                const std::vector<Scan> scans = Extract(e, &defs, during);
                if (scans.empty()) {
                    Return();
                    continue;
                }
                ++extracted;
                TQR4ExprNode* node = Info[0].Node;
                auto key = FieldOf(static_cast<uint8_t*>(Info[0].KeyRecordBuffer), 2);
                for (uint8_t* row : T.Rows) {
                    node->AssignCursorBuffer(row);
                    const bool expected = node->GetDataValue()->AsBoolean();
                    // Compares with the case rule of the index, so "ABC" equals the key "abc" only
                    // in the case-insensitive pass. The index is ascending, and the sign needs no
                    // reversal.
                    const TQR4CompareResult r = FieldOf(row, 2)->Compare(*key, false, caseInsensitive, false);
                    const int sign = r == cmprLower ? -1 : r == cmprGreater ? 1 : 0;
                    bool got = false;
                    switch (scans[0].Condition) {
                        case scEqual: got = sign == 0; break;
                        case scLower: got = sign < 0; break;
                        case scGreater: got = sign > 0; break;
                        case scLowerEqual: got = sign <= 0; break;
                        case scGreaterEqual: got = sign >= 0; break;
                        default: ADD_FAILURE();
                    }
                    EXPECT_EQ(got, expected) << op << constant << " ci=" << caseInsensitive;
                }
                Return();
            }
        }
    }
    EXPECT_GT(extracted, 5);
}

TEST_F(IndexScanFixture, Errors) {
    TQR4Expression e;
    e.ParseForFilter(&T.Cursor, "A = 5 AND B = 1", false, false);
    // A node that belongs to no tree. Its entry claims it was taken from e, so looking up its
    // position fails in the middle of the extraction.
    TQR4ExprNodeConst stranger;
    Info.push_back({nullptr, &stranger, &e});
    EXPECT_EQ(ErrorOf([&] { e.ExtractIndexScanConditions(T.Cursor.FIndexDefs.get(), Array, Info); }),
              (RaisedError{20059, WithCode("Invalid index No (IndexOf)", 20059)}));
    // Nothing of the failed extraction is left: the tree is whole, no key is lent.
    EXPECT_EQ(TreeText(e.Root()), "AND(EQ(A, 5), EQ(B, 1))");
    // The entry left is the one pushed by hand; entries made by the failed call are gone.
    ASSERT_EQ(Info.size(), 1u);
    EXPECT_EQ(Array.Count(), 0);
    // Drops the pointer to stranger, and gives the check at the end of the test an empty list to
    // start from.
    Info.clear();
    Array.Items.clear();

    TQR4IndexDef* ia = T.Cursor.FIndexDefs->GetIndexDef(0);
    auto fields = ParseCondition("A = B");
    fields->Expression.AssignCursor(&T.Cursor);
    auto* both = static_cast<TQR4ExprNodeComparison*>(fields->Expression.Root());
    // Both operands are fields, so there is no constant to build a key from. The text is the same
    // as in the next case, and only the code tells them apart.
    EXPECT_EQ(ErrorOf([&] { both->AddAsIndexScanCondition(Array, ia, Info, &fields->Expression); }),
              (RaisedError{20055, WithCode("Pointer is nil", 20055)}));
    auto unbound = ParseCondition("A = 5");
    auto* loose = static_cast<TQR4ExprNodeComparison*>(unbound->Expression.Root());
    // This condition was parsed without a cursor, so its field is not bound to a table.
    EXPECT_EQ(ErrorOf([&] { loose->AddAsIndexScanCondition(Array, ia, Info, &unbound->Expression); }),
              (RaisedError{20054, WithCode("Pointer is nil", 20054)}));
    auto bound = ParseCondition("A = 5", &T.Cursor);
    // An index definition without columns offers nothing to search by.
    TQR4IndexDef empty;
    auto* node = static_cast<TQR4ExprNodeComparison*>(bound->Expression.Root());
    EXPECT_EQ(ErrorOf([&] { node->AddAsIndexScanCondition(Array, &empty, Info, &bound->Expression); }),
              (RaisedError{20057, WithCode("Invalid index for search", 20057)}));
    // None of the three refused calls may leave an entry behind.
    EXPECT_TRUE(Info.empty());
}

TEST(IncompatibleConditions, TextLongerThanItsField) {
    TableFixture t({{"N", aftString, 10}, {"W", aftWideString, 10}, {"M", aftMemo}, {"A", aftInteger}});
    // Only an equality that respects case can be ruled out by length: 11 characters never fit N or
    // W, while 10 do, and the memo has no declared size. Under AND one impossible part makes the
    // whole impossible; under OR the other part, A = 1, may still hold.
    const struct {
        std::string Filter;
        bool CaseInsensitive;
        bool Expected;
    } cases[] = {
        {"N = 'abcdefghijk'", false, true},
        {"N = 'abcdefghij'", false, false},
        {"N = 'abcdefghijk'", true, false},
        {"W = 'abcdefghijk'", false, true},
        {"M = 'abcdefghijkl'", false, false},
        {"N = -1", false, false},
        {"N = 'abcdefghij\xAD" "k'", false, false},
        {"N <> 'abcdefghijk'", false, false},
        {"N = NULL", false, false},
        {"N = 'abcdefghijk' AND A = 1", false, true},
        {"N = 'abcdefghijk' OR A = 1", false, false},
    };
    for (const auto& c : cases) {
        TQR4Expression e;
        e.ParseForFilter(&t.Cursor, c.Filter, c.CaseInsensitive, false);
        // The table has no rows, so the answer comes from the expression and the field definitions
        // alone.
        EXPECT_EQ(e.IsIncompatible(), c.Expected) << c.Filter;
    }
}

}  // namespace
}  // namespace qr4
