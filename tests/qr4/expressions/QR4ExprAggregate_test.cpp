/*
 * Feeds aggregate nodes with rows and checks the value, the result type and the errors they give.
 * A node reads its argument from a fake table leaf: Init begins a group, each row is placed in the
 * leaf and then accumulated, and the value is read at the end. Calling Init again has to forget
 * the former group. Most tests drive a node directly through a small helper, and one goes through
 * a parsed expression.
 */
#include "qr4/expressions/QR4ExprAggregate.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "tests/qr4/expressions/AODoubles.h"
#include "tests/qr4/expressions/ExprTestSupport.h"

namespace qr4 {
namespace {

using namespace expr_test;

// Builds the expected error, adding the code to the text in the same form as the engine's
// messages.
RaisedError Raised(int32_t Code, const std::string& Text) { return {Code, WithCode(Text, Code)}; }

// One aggregate over a table leaf with the field v, fed one row at a time.
struct Aggregate {
    // Builds the node with the constructor that fits: COUNT(*) takes no argument and therefore no
    // field, and a separator is passed only when one is given. Otherwise the field is bound to the
    // Leaf member, so the object has to stay where it was built.
    Aggregate(TQR4DataOperator Op, bool Distinct, bool Desc, TQR4AdvancedFieldType Type, int32_t Size = 0,
              TQR4ExprNodePtr Separator = nullptr)
        : Leaf("t", "", {{"v", Type, Size}}) {
        if (Op == doCOUNTALL) {
            Node = std::make_unique<TQR4ExprNodeAggregated>(Op);
        } else {
            auto field = std::make_unique<TQR4ExprNodeField>(nullptr, "v", "");
            field->AssignAO(&Leaf);
            Node = Separator ? std::make_unique<TQR4ExprNodeAggregated>(Op, Distinct, std::move(field),
                                                                        std::move(Separator), Desc)
                             : std::make_unique<TQR4ExprNodeAggregated>(Op, Distinct, std::move(field), Desc);
        }
    }
    // Init, one Accumulate(Increment) per row, the value's text ("NULL" for NULL).
    std::string Group(const std::vector<Variant>& Rows, int32_t Increment = 1) {
        Node->Init();
        for (const Variant& row : Rows) {
            // The row must be in place before Accumulate, which reads the argument from the leaf.
            // Each row replaces the one before.
            Leaf.Row = {row};
            Node->Accumulate(Increment);
        }
        return Text();
    }
    std::string Text() {
        const TQR4Variant* v = Node->GetDataValue();
        return v->IsNull() ? "NULL" : v->AsString();
    }

    // Declared before Node so that it is destroyed after it; the node's field points to this leaf.
    FakeAO Leaf;
    std::unique_ptr<TQR4ExprNodeAggregated> Node;
};

Variant I(int64_t v) { return Variant::FromInt64(v); }
Variant S(const std::string& v) { return Variant::FromAnsiString(v); }
Variant D(double v) { return Variant::FromDouble(v); }
const Variant N = Variant::Null();

// NULLs are skipped except by COUNT(*). A sum over NULLs only is 0, but over no row it is NULL.
// The average of the integers 1 and 2 is 1 although its type is Double, while the doubles give
// 1.5. Two Shortint values of 100 add up to 200 because the sum is 64 bits wide. GROUP_CONCAT
// sorts its values and puts b before B, whereas MIN prefers B to b.
TEST(Aggregates, ValuesAndTypesOverAGroup) {
    const struct {
        const char* Label;
        TQR4DataOperator Op;
        bool Distinct, Desc;
        TQR4AdvancedFieldType Type;
        std::vector<Variant> Rows;
        std::string Value;
        TQR4AdvancedFieldType ResultType;
        TQR4BaseFieldType Storage;  // bftUnknown: not checked
    } cases[] = {
        {"COUNT(v)", doCOUNT, false, false, aftInteger, {I(1), N, I(1)}, "2", aftInteger, bftSignedInt32},
        {"COUNT(DISTINCT v)", doCOUNT, true, false, aftInteger, {I(1), N, I(1)}, "1", aftInteger, bftSignedInt32},
        {"COUNT(*)", doCOUNTALL, false, false, aftInteger, {I(1), N, I(1)}, "3", aftInteger, bftSignedInt32},
        {"COUNT(DISTINCT text)", doCOUNT, true, false, aftString, {S("a"), S("A")}, "2", aftInteger, bftUnknown},
        {"SUM(v)", doSUM, false, false, aftInteger, {I(1), I(2), I(3)}, "6", aftLargeint, bftSignedInt64},
        {"SUM over NULLs", doSUM, false, false, aftInteger, {N, N}, "0", aftLargeint, bftSignedInt64},
        {"SUM over no row", doSUM, false, false, aftInteger, {}, "NULL", aftLargeint, bftUnknown},
        {"SUM of Shortint", doSUM, false, false, aftShortint, {I(100), I(100)}, "200", aftLargeint, bftSignedInt64},
        {"SUM(DISTINCT v)", doSUM, true, false, aftInteger, {I(1), I(1), I(2)}, "3", aftLargeint, bftSignedInt64},
        {"SUM of Double", doSUM, false, false, aftDouble, {D(1.5), D(2.5)}, "4", aftDouble, bftUnknown},
        {"AVG(v)", doAVG, false, false, aftInteger, {I(1), I(2)}, "1", aftDouble, bftUnknown},
        {"AVG of Double", doAVG, false, false, aftDouble, {D(1), D(2)}, "1.5", aftDouble, bftUnknown},
        {"AVG over no row", doAVG, false, false, aftInteger, {}, "NULL", aftDouble, bftUnknown},
        {"AVG(DISTINCT v)", doAVG, true, false, aftDouble, {D(1), D(1), D(4)}, "2.5", aftDouble, bftUnknown},
        {"MAX text", doMAX, false, false, aftString, {S("a"), S("A")}, "a", aftString, bftUnknown},
        {"MIN text", doMIN, false, false, aftString, {S("B"), S("b")}, "B", aftString, bftUnknown},
        {"MIN over NULL, 5", doMIN, false, false, aftInteger, {N, I(5)}, "5", aftInteger, bftUnknown},
        {"MAX with DISTINCT", doMAX, true, false, aftInteger, {I(2), I(9), I(9)}, "9", aftInteger, bftUnknown},
        {"GROUP_CONCAT(v)", doGROUP_CONCAT, false, false, aftString, {S("c"), S("a"), S("b")}, "a,b,c", aftString,
         bftUnknown},
        {"GROUP_CONCAT(DESC v)", doGROUP_CONCAT, false, true, aftString, {S("c"), S("a"), S("b")}, "c,b,a",
         aftString, bftUnknown},
        {"GROUP_CONCAT(DISTINCT v)", doGROUP_CONCAT, true, false, aftString, {S("a"), S("a"), S("b"), N}, "a,b",
         aftString, bftUnknown},
        {"GROUP_CONCAT repeats", doGROUP_CONCAT, false, false, aftString, {S("a"), S("a"), S("b"), N}, "a,a,b",
         aftString, bftUnknown},
        {"GROUP_CONCAT case order", doGROUP_CONCAT, false, false, aftString, {S("B"), S("a"), S("b")}, "a,b,B",
         aftString, bftUnknown},
        {"GROUP_CONCAT of integers", doGROUP_CONCAT, false, false, aftInteger, {I(3), I(1)}, "1,3", aftWideChar,
         bftUnknown},
        {"GROUP_CONCAT over no row", doGROUP_CONCAT, false, false, aftString, {}, "NULL", aftString, bftUnknown},
    };
    for (const auto& c : cases) {
        // Text arguments are declared with 10 characters, and the other types need no size.
        Aggregate a(c.Op, c.Distinct, c.Desc, c.Type, c.Type == aftString ? 10 : 0);
        EXPECT_EQ(a.Group(c.Rows), c.Value) << c.Label;
        EXPECT_EQ(a.Node->GetDataType(), c.ResultType) << c.Label;
        if (c.Storage != bftUnknown) {
            EXPECT_EQ(a.Node->GetDataValue()->DataType(), c.Storage) << c.Label;
        }
        // Reading the value again changes nothing.
        EXPECT_EQ(a.Text(), c.Value) << c.Label;
        // A second group starts anew.
        EXPECT_EQ(a.Group(c.Rows), c.Value) << c.Label << " (second group)";
    }
}

TEST(Aggregates, ParsedAggregatesRunThroughTheExpression) {
    FakeAO leaf("t", "", {{"v", aftInteger}});
    auto p = ParseValue("SUM(DISTINCT v) * 10 + COUNT(*)");
    p->Expression.AssignAO(&leaf);
    // The second round shows that the DISTINCT values are forgotten: if 1 and 2 were still known,
    // the sum would not reach 3 again.
    for (int group = 0; group < 2; ++group) {
        p->Expression.Init();
        for (int64_t v : {1, 1, 2}) {
            leaf.Row = {I(v)};
            p->Expression.Accumulate(1);
        }
        // The distinct values 1 and 2 sum to 3, times 10 is 30, and COUNT(*) adds all three rows:
        // 33.
        EXPECT_EQ(p->Expression.GetValue(true)->AsInt64(), 33) << group;
    }
}

TEST(Aggregates, TheSeparatorAndWholeTexts) {
    auto separator = std::make_unique<TQR4ExprNodeConst>();
    separator->Value.SetAsVariant(S("; "));
    // Ownership of the separator moves into the aggregate on the next line; this plain pointer
    // allows changing it later and is valid only while the aggregate lives.
    TQR4ExprNodeConst* sep = separator.get();
    Aggregate a(doGROUP_CONCAT, false, false, aftString, 10, std::move(separator));
    EXPECT_EQ(a.Group({S("c"), S("a"), S("b")}), "a; b; c");
    // The separator is evaluated at the first Init only.
    sep->Value.SetAsVariant(S("#"));
    // The separator node now holds "#", yet the second group still uses "; ".
    EXPECT_EQ(a.Group({S("x"), S("y")}), "x; y");
    EXPECT_EQ(a.Node->GroupConcatSeparatorAnsi(), "; ");

    // Values are kept whole, whatever the argument's declared size.
    const std::string t1(30, 'p'), t2(30, 'q');
    Aggregate whole(doGROUP_CONCAT, false, false, aftString, 0);
    // The rows arrive in reverse, so the result also shows that 30-character texts are sorted, not
    // merely joined.
    EXPECT_EQ(whole.Group({S(t2), S(t1)}), t1 + "," + t2);
}

TEST(Aggregates, IncrementsStandForSeveralRows) {
    Aggregate all(doCOUNTALL, false, false, aftInteger);
    // One call with an increment of 5 counts like five equal rows.
    EXPECT_EQ(all.Group({I(1)}, 5), "5");
    Aggregate count(doCOUNT, false, false, aftInteger);
    EXPECT_EQ(count.Group({I(1)}, 5), "5");
}

TEST(Aggregates, Errors) {
    Aggregate sum(doSUM, false, false, aftString, 10);
    EXPECT_EQ(ErrorOf([&] { sum.Group({S("x")}); }), Raised(30132, "Not numeric argument in numeric operator 'SUM'"));
    Aggregate avg(doAVG, false, false, aftString, 10);
    EXPECT_EQ(ErrorOf([&] { avg.Group({S("x")}); }), Raised(30133, "Not numeric argument in numeric operator 'AVG'"));

    TQR4ExprNodeAggregated noArgument(doCOUNT);
    // Created by operator alone, the node has no child. DISTINCT needs an argument to compare, so
    // Init refuses it.
    noArgument.distinct = true;
    EXPECT_EQ(ErrorOf([&] { noArgument.Init(); }), Raised(11338, "Error - no children in expression node"));
    TQR4ExprNodeAggregated concat(doGROUP_CONCAT);
    EXPECT_EQ(ErrorOf([&] { concat.Init(); }), Raised(11338, "Error - no children in expression node"));

    // An ordinary operator is accepted by the constructor and is refused only when the group runs.
    Aggregate add(doADD, false, false, aftInteger);
    EXPECT_EQ(ErrorOf([&] { add.Group({I(1)}); }), Raised(30134, "Unknown operator: '+'"));
}

TEST(Aggregates, CountsAndTextsAreBounded) {
    Aggregate all(doCOUNTALL, false, false, aftInteger);
    all.Node->Init();
    // Brings the count to the largest 32-bit value in one step, so that a single further row
    // overflows it.
    all.Node->Accumulate(INT32_MAX);
    try {
        all.Node->Accumulate(1);
        ADD_FAILURE() << "no error";
    } catch (const platform::EArithmeticError& e) {
        EXPECT_STREQ(e.what(), "Integer overflow");
    }
    // The failed step leaves the count at its former value; it neither wraps round nor loses the
    // group.
    EXPECT_EQ(all.Text(), std::to_string(INT32_MAX));

    // The limit is not tied to one aggregate but set by a free function, so it is set to 0 again
    // below before the result is checked; otherwise later tests would run under a limit of 100.
    SetConcatenationLimit(100);
    Aggregate concat(doGROUP_CONCAT, false, false, aftString, 0);
    // The texts of 60 and 59 characters with one comma make 120, and the reported size of 121
    // counts one byte more.
    const RaisedError e = ErrorOf([&] { concat.Group({S(std::string(60, 'a')), S(std::string(59, 'b'))}); });
    SetConcatenationLimit(0);
    EXPECT_EQ(e, Raised(12542, "Error - the result of GROUP_CONCAT would be 121 bytes long, more than 100"));
}

TEST(Aggregates, TheStoreTakesItsMemoryFromTheEngine) {
    const int64_t before = core_test::EngineMemoryTotal();
    {
        // The inner block ends the life of the aggregate before the second measurement. Three
        // different values are kept for DISTINCT, so the engine's total has to rise in between and
        // then return exactly to where it was.
        Aggregate a(doCOUNT, true, false, aftInteger);
        a.Node->Init();
        for (int64_t v : {1, 2, 3}) {
            a.Leaf.Row = {I(v)};
            a.Node->Accumulate(1);
        }
        EXPECT_GT(core_test::EngineMemoryTotal(), before);
    }
    EXPECT_EQ(core_test::EngineMemoryTotal(), before);
}

}  // namespace
}  // namespace qr4
