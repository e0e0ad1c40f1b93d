/*
 * Checks how parsed expressions attach to a tree of fake operators and how a condition is split up
 * over that tree. Each test parses a text and in most cases compares the resulting trees as text.
 * The binding tests attach fields by name and then read rows through them. The placement, join and
 * source table tests take a condition apart at its AND parts, move or list the parts that fit an
 * operator, and look at both sides: what arrived and what the expression still holds. Extraction
 * changes the parsed expression, so the table-driven tests parse anew for each case.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/qr4/expressions/AODoubles.h"
#include "tests/qr4/expressions/ExprTestSupport.h"

namespace qr4 {
namespace {

using namespace expr_test;

// The code is passed once and used twice, as the number and through WithCode in the message, so an
// expected error can't name two different codes.
RaisedError Raised(int32_t Code, const std::string& Text) { return {Code, WithCode(Text, Code)}; }

// t1 (a, c, x, e; its source table has a, c, x: e is computed) and t2 (b, d, x; source
// b, d, x) under a join J.
struct OperatorTree {
    // The column entries give name, type, size and precision. Column c is a string of 20 here
    // although the source table's C is an integer, so a field that reports 20 took its size from
    // the operator, not from the table.
    explicit OperatorTree(TQR4JoinType Kind = ajtInner)
        : Source({{"A", aftInteger}, {"C", aftInteger}, {"X", aftInteger}}, "T1"),
          T1("t1", "", {{"a", aftInteger, 0, 0}, {"c", aftString, 20, 0}, {"x", aftInteger}, {"e", aftExtended, 0, 2}},
             {"A", "C", "X"}, &Source.Cursor),
          T2("t2", "", {{"b", aftInteger}, {"d", aftInteger}, {"x", aftLargeint}}, {"b", "d", "x"}),
          J(&T1, &T2, Kind) {}

    // The order of these members matters: T1 is built with the address of Source.Cursor and J with
    // the addresses of T1 and T2, and members are constructed in the order they are declared.
    TableFixture Source;
    FakeAO T1;
    FakeAO T2;
    FakeAO J;
};

// Gives "none" for an operator without a filter, so a table can state that nothing was placed
// there.
std::string FilterText(const FakeAO& AO) {
    return AO.FFilterExpr ? TreeText(AO.FFilterExpr->Root()) : std::string("none");
}

std::string RootText(const TQR4Expression& E) { return E.Root() ? TreeText(E.Root()) : std::string("empty"); }

// Gives nullptr when the root is not a field node, so callers assert on the result before they use
// it.
TQR4ExprNodeField* FieldRoot(Parsed& P) { return dynamic_cast<TQR4ExprNodeField*>(P.Expression.Root()); }

TEST(BindingToOperators, FieldsTakeNumberTypeSizeAndPrecisionFromTheOperator) {
    OperatorTree tree;
    // Field numbers run through the operands of J in order: t1 has four columns and takes 0 to 3,
    // so t2.d, the second column of t2, is 4 + 1 = 5. "T2.X" finds x although the case differs,
    // and "b" needs no table name because just one operand has it.
    const struct {
        const char* Text;
        int32_t FieldNo;
        TQR4AdvancedFieldType Type;
        int32_t Size, Precision;
    } cases[] = {
        {"t1.a", 0, aftInteger, 0, 0},
        {"t1.c", 1, aftString, 20, 0},
        {"t1.e", 3, aftExtended, 0, 2},
        {"t2.d", 5, aftInteger, 0, 0},
        {"T2.X", 6, aftLargeint, 0, 0},
        {"b", 4, aftInteger, 0, 0},
    };
    for (const auto& c : cases) {
        auto p = ParseValue(c.Text);
        p->Expression.AssignAO(&tree.J);
        TQR4ExprNodeField* field = FieldRoot(*p);
        ASSERT_NE(field, nullptr) << c.Text;
        EXPECT_EQ(field->FieldNo(), c.FieldNo) << c.Text;
        EXPECT_EQ(field->GetDataType(), c.Type) << c.Text;
        EXPECT_EQ(field->GetDataSize(), c.Size) << c.Text;
        EXPECT_EQ(field->GetPrecision(), c.Precision) << c.Text;
        EXPECT_EQ(field->AO(), &tree.J) << c.Text;
    }
}

TEST(BindingToOperators, AFieldReadsTheOperatorsCurrentRow) {
    OperatorTree tree;
    // The rows are set on the operands while the expression is bound to J, so the sum 11 + 7 = 18
    // shows that J passes reads on to the operand that holds the column.
    tree.T1.Row = {Variant::FromInt64(11), Variant(), Variant(), Variant()};
    tree.T2.Row = {Variant(), Variant::FromInt64(7), Variant()};
    auto p = ParseValue("t1.a + t2.d");
    p->Expression.AssignAO(&tree.J);
    EXPECT_EQ(p->Expression.GetValue(true)->AsInt64(), 18);
    // The row is changed without binding again: the next GetValue must read the new NULL, and a
    // NULL operand makes the whole sum NULL.
    tree.T2.Row[1] = Variant();
    EXPECT_TRUE(p->Expression.GetValue(true)->IsNull());
    // A hidden field is read too: expressions have access to hidden fields.
    auto hidden = ParseValue("a");
    FakeAO leaf("t", "", {{"a", aftInteger, 0, 0, true}});
    leaf.Row = {Variant::FromInt64(3)};
    hidden->Expression.AssignAO(&leaf);
    EXPECT_EQ(hidden->Expression.GetValue(true)->AsInt64(), 3);
}

// Not found and found twice end in the same error: x exists in both t1 and t2, yet the message
// says "not found". A field without a table name leaves the part before the dot empty, hence '.x'.
TEST(BindingToOperators, AFieldTheOperatorDoesNotFindExactlyOnceIsRefused) {
    OperatorTree tree;
    const struct {
        const char* Text;
        const char* Message;
    } cases[] = {
        {"x", "Field '.x' not found"},
        {"t3.a", "Field 't3.a' not found"},
        {"nope", "Field '.nope' not found"},
    };
    for (const auto& c : cases) {
        auto p = ParseValue(c.Text);
        EXPECT_EQ(ErrorOf([&] { p->Expression.AssignAO(&tree.J); }), Raised(30197, c.Message)) << c.Text;
    }
    // Bound to no operator, a field node has nothing to read.
    auto p = ParseValue("t1.a");
    // Binding to nullptr is accepted; the error comes when the value is read.
    p->Expression.AssignAO(nullptr);
    EXPECT_EQ(ErrorOf([&] { p->Expression.GetValue(true); }), Raised(30196, "Dataset and AO not assigned"));
}

TEST(BindingToOperators, MembershipQuestions) {
    OperatorTree tree;
    // The returned object owns the tree and lives until the end of the statement that calls this,
    // so Root() may be used inside one EXPECT but must not be kept for a later one.
    auto field = [](const char* Text) { return ParseValue(Text); };
    EXPECT_TRUE(field("t1.a")->Expression.Root()->CanBeAssigned(&tree.T1));
    EXPECT_FALSE(field("t2.b")->Expression.Root()->CanBeAssigned(&tree.T1));
    EXPECT_TRUE(field("5")->Expression.Root()->CanBeAssigned(&tree.T1));
    // A field needs an operator to be found in, so nullptr gives false, while the constant 5 above
    // refers to no column and fits t1.
    EXPECT_FALSE(field("t1.a")->Expression.Root()->CanBeAssigned(nullptr));
    EXPECT_FALSE(field("x")->Expression.Root()->CanBeAssigned(&tree.J));  // found twice
    EXPECT_TRUE(field("x")->Expression.Root()->CanBeAssigned(&tree.T2));

    EXPECT_TRUE(ParseCondition("t1.c = 5 AND t2.d = 7")->Expression.Root()->HasFieldLinkedToAO(&tree.T2));
    EXPECT_FALSE(ParseCondition("t1.c = 5")->Expression.Root()->HasFieldLinkedToAO(&tree.T2));
    EXPECT_TRUE(ParseCondition("t1.c = 5 AND t2.d = 7")->Expression.IsNodeFieldChildrenLinkedToAOExists(&tree.T2));
    TQR4Expression empty;
    EXPECT_FALSE(empty.IsNodeFieldChildrenLinkedToAOExists(&tree.T2));

    // A field counts as linked when it is bound to the asked operator itself and its column comes
    // from the source table. In the third case t1.a is such a column, but the field is bound to J,
    // so the answer for t1 is false.
    const struct {
        const char* Text;
        FakeAO* BoundTo;
        bool Linked;
    } linked[] = {
        {"t1.a", &tree.T1, true},
        {"t1.e", &tree.T1, false},  // computed: not in the source table
        {"t1.a", &tree.J, false},
    };
    for (const auto& c : linked) {
        auto p = ParseValue(c.Text);
        p->Expression.AssignAO(c.BoundTo);
        EXPECT_EQ(p->Expression.Root()->IsLinkedToSourceDataset(&tree.T1), c.Linked) << c.Text;
    }
}

TEST(BindingToOperators, BindingAgainStartsRunningTotalsAnew) {
    OperatorTree tree;
    auto p = ParseValue("CUMSUM(t1.a)");
    p->Expression.AssignAO(&tree.T1);
    std::vector<int64_t> got;
    // The 0 is no data value but the signal to bind again. The totals are 1, then 1 + 2 = 3, and
    // after the new binding 3 again; a total that survived it would give 6.
    for (int64_t v : {1, 2, 0, 3}) {
        if (v == 0) {
            p->Expression.AssignAO(&tree.T1);
            continue;
        }
        tree.T1.Row[0] = Variant::FromInt64(v);
        got.push_back(p->Expression.GetValue(true)->AsInt64());
    }
    EXPECT_EQ(got, (std::vector<int64_t>{1, 3, 3}));
}

TEST(Pseudonyms, AFieldWithoutTableTakesTheFirstMatchingItem) {
    // In each item the first string is the table, the second the field and the last the pseudonym.
    // X matches the pseudonym x whatever the case and becomes t.X. A node that already has a
    // table, such as s.x, is left alone, and so is x when its item names no field or when no
    // pseudonym matches.
    const struct {
        std::vector<TQR4SelectListItem> Items;
        const char* Node;
        const char* Becomes;
    } cases[] = {
        // The first match ends the search: b stands for a, not for the c that a stands for.
        {{{"", false, "a", false, nullptr, "b"}, {"", false, "c", false, nullptr, "a"}}, "b", "a"},
        {{{"t", false, "X", false, nullptr, "x"}}, "X", "t.X"},
        {{{"t", false, "X", false, nullptr, "x"}}, "s.x", "s.x"},
        {{{"", false, "", true, nullptr, "x"}}, "x", "x"},
        {{{"", false, "q", false, nullptr, "y"}}, "x", "x"},
    };
    for (const auto& c : cases) {
        // The name is parsed as the left side of a comparison, so the node to look at afterwards
        // is the root's first child.
        auto p = ParseCondition(std::string(c.Node) + " = 1");
        p->Expression.ReplacePseudonyms(c.Items);
        EXPECT_EQ(TreeText(p->Expression.Root()->Child(0)), c.Becomes) << c.Node;
    }
}

TEST(FilterPlacement, PartsGoToTheDeepestOperatorAJoinTypeAllows) {
    // A part may not sink below the side of an outer join that can be filled with NULLs. With a
    // left outer join, filtering t2 first would turn a t1 row whose partner has d = 8 into a row
    // with NULLs, where the filter at J drops it. So t2.d = 7 stays at J for left, t1.c = 5 for
    // right, and both for full. With Having set, nothing goes below J even for an inner join.
    const struct {
        TQR4JoinType Kind;
        const char* T1Filter;
        bool Having;
        const char* T1After, *T2After, *JAfter;
    } cases[] = {
        {ajtInner, nullptr, false, "EQ(t1.c, 5)", "EQ(t2.d, 7)", "EQ(t1.a, t2.b)"},
        {ajtCross, nullptr, false, "EQ(t1.c, 5)", "EQ(t2.d, 7)", "EQ(t1.a, t2.b)"},
        {ajtLeftOuter, nullptr, false, "EQ(t1.c, 5)", "none", "AND(EQ(t1.a, t2.b), EQ(t2.d, 7))"},
        {ajtRightOuter, nullptr, false, "none", "EQ(t2.d, 7)", "AND(EQ(t1.a, t2.b), EQ(t1.c, 5))"},
        {ajtFullOuter, nullptr, false, "none", "none", "AND(EQ(t1.a, t2.b), EQ(t1.c, 5), EQ(t2.d, 7))"},
        {ajtInner, "t1.a > 0", false, "AND(GT(t1.a, 0), EQ(t1.c, 5))", "EQ(t2.d, 7)", "EQ(t1.a, t2.b)"},
        {ajtInner, nullptr, true, "none", "none", "AND(EQ(t1.a, t2.b), EQ(t1.c, 5), EQ(t2.d, 7))"},
    };
    for (const auto& c : cases) {
        OperatorTree tree(c.Kind);
        if (c.T1Filter != nullptr) {
            auto old = ParseCondition(c.T1Filter);
            // ReleaseRoot hands the tree to the new expression, because the parsed object that
            // owned it ends with this block. The expected text then has the older filter first and
            // the placed part after it, under one AND.
            tree.T1.SetFilter(std::make_unique<TQR4Expression>(old->Expression.ReleaseRoot()));
        }
        auto p = ParseCondition("t1.a = t2.b AND t1.c = 5 AND t2.d = 7");
        p->Expression.AssignAO(&tree.J);
        p->Expression.ApplyFilterParts(&tree.J, c.Having);
        const std::string label = std::to_string(c.Kind) + (c.Having ? " having" : "");
        EXPECT_EQ(FilterText(tree.T1), c.T1After) << label;
        EXPECT_EQ(FilterText(tree.T2), c.T2After) << label;
        EXPECT_EQ(FilterText(tree.J), c.JAfter) << label;
        // Every part of this condition finds a place, so the expression must end up without a
        // root; a part left behind would be evaluated twice.
        EXPECT_EQ(RootText(p->Expression), "empty") << label;
    }
}

TEST(FilterPlacement, ASingleRootPartMovesWhole) {
    OperatorTree tree;
    auto p = ParseCondition("t2.d = 7");
    // The expression was not bound beforehand: ApplyFilterParts finds the operator from the field
    // names. A root that is no AND is handled as one part.
    p->Expression.ApplyFilterParts(&tree.J, false);
    EXPECT_EQ(FilterText(tree.T2), "EQ(t2.d, 7)");
    EXPECT_EQ(FilterText(tree.J), "none");
    EXPECT_TRUE(p->Expression.IsEmpty());
    // Joined with the filter the operator has.
    auto q = ParseCondition("t2.b = 1");
    q->Expression.ApplyFilterParts(&tree.J, false);
    EXPECT_EQ(FilterText(tree.T2), "AND(EQ(t2.d, 7), EQ(t2.b, 1))");
}

TEST(FilterPlacement, APartNoOperatorResolvesStays) {
    OperatorTree tree;
    auto p = ParseCondition("t1.a = t2.b AND t3.z = 1");
    p->Expression.ApplyFilterParts(&tree.J, false);
    // The AND node stays even when a single part is left under it, while an operator that receives
    // a single part holds it without an AND.
    EXPECT_EQ(RootText(p->Expression), "AND(EQ(t3.z, 1))");
    EXPECT_EQ(FilterText(tree.J), "EQ(t1.a, t2.b)");
    // The unresolved part is not reported by the placement itself but by this later check, whose
    // message names the field without its table.
    EXPECT_EQ(ErrorOf([&] { p->Expression.CheckInvalidFieldNames(); }), Raised(11764, "Field 'z' not found"));
}

TEST(JoinPairs, FieldEqualitiesBetweenTheTwoOperatorsAreTakenOut) {
    // The two lists follow the sides of the equality as written, not the order of the operators:
    // "t2.b = t1.a" puts t2.b in the first list although t1 is passed first. An equality inside
    // one operator and a comparison other than "=" are no pairs and stay in the condition.
    const struct {
        const char* Condition;
        int32_t Count;
        const char* List1, *List2, *Left;
    } cases[] = {
        {"t1.a = t2.b AND t1.c = t2.d", 2, "t1.a t1.c", "t2.b t2.d", "empty"},
        {"t1.a = t2.b AND t1.c > 5", 1, "t1.a", "t2.b", "AND(GT(t1.c, 5))"},
        {"t2.b = t1.a", 1, "t2.b", "t1.a", "empty"},
        {"t1.a = t1.c", 0, "", "", "EQ(t1.a, t1.c)"},
        {"t1.a > t2.b", 0, "", "", "GT(t1.a, t2.b)"},
        {"a = d AND c = 5", 1, "a", "d", "AND(EQ(c, 5))"},
    };
    for (const auto& c : cases) {
        OperatorTree tree;
        auto p = ParseCondition(c.Condition);
        TQR4Fields list1, list2;
        EXPECT_EQ(p->Expression.ExtractJoinConditions(&tree.T1, &tree.T2, list1, list2), c.Count) << c.Condition;
        auto names = [](const TQR4Fields& L) {
            std::string out;
            for (const auto& item : L.Items) {
                if (!out.empty()) out += " ";
                out += item.TableName.empty() ? item.FieldName : item.TableName + "." + item.FieldName;
            }
            return out;
        };
        EXPECT_EQ(names(list1), c.List1) << c.Condition;
        EXPECT_EQ(names(list2), c.List2) << c.Condition;
        EXPECT_EQ(RootText(p->Expression), c.Left) << c.Condition;
    }
}

TEST(JoinPairs, AnAmbiguousFieldIsRefused) {
    OperatorTree tree;
    // The code tells which side of the equality was ambiguous: 10404 for the left and 10405 for
    // the right. In the last case the good first pair does not prevent the error of the second.
    const struct {
        const char* Condition;
        RaisedError Error;
    } cases[] = {
        {"x = t2.b", Raised(10404, "Ambiguous field reference to 'x'")},
        {"t1.a = x", Raised(10405, "Ambiguous field reference to 'x'")},
        {"t1.a = t2.b AND x = t2.d", Raised(10404, "Ambiguous field reference to 'x'")},
    };
    for (const auto& c : cases) {
        auto p = ParseCondition(c.Condition);
        TQR4Fields list1, list2;
        EXPECT_EQ(ErrorOf([&] { p->Expression.ExtractJoinConditions(&tree.T1, &tree.T2, list1, list2); }), c.Error)
            << c.Condition;
    }
}

TEST(SourceTableFilters, PartsOfTheSourceTableMoveIntoANewExpression) {
    // Column e is computed and absent from the source table, so its parts must stay with the
    // operator. If nothing can move, the result is a null pointer rather than an empty expression,
    // and the condition keeps its shape.
    const struct {
        const char* Filter;
        const char* NewExpression;
        const char* After;
    } cases[] = {
        {"t1.a = 1 AND t1.c > 2 AND t1.e = 3", "AND(EQ(t1.a, 1), GT(t1.c, 2))", "AND(EQ(t1.e, 3))"},
        {"t1.a = 1 AND t1.e = 3", "EQ(t1.a, 1)", "AND(EQ(t1.e, 3))"},
        {"t1.e = 3 AND t1.e > 0", "nil", "AND(EQ(t1.e, 3), GT(t1.e, 0))"},
        {"t1.e = 3", "nil", "EQ(t1.e, 3)"},
        {"t1.a = 1", "EQ(t1.a, 1)", "empty"},
    };
    for (const auto& c : cases) {
        OperatorTree tree;
        auto p = ParseCondition(c.Filter);
        p->Expression.SetCaseInsensitive(true);
        p->Expression.SetThreeValueLogic(false);
        // The binding comes before the extraction, which goes by the operator the fields are bound
        // to. The two settings above must be carried over, or the moved parts would compare
        // differently.
        p->Expression.AssignAO(&tree.T1);
        std::unique_ptr<TQR4Expression> moved = p->Expression.ExtractFilterConditionsAssignedToSourceDataset(&tree.T1);
        EXPECT_EQ(moved ? TreeText(moved->Root()) : std::string("nil"), c.NewExpression) << c.Filter;
        EXPECT_EQ(RootText(p->Expression), c.After) << c.Filter;
        if (moved) {
            EXPECT_TRUE(moved->CaseInsensitive()) << c.Filter;
            EXPECT_FALSE(moved->ThreeValueLogic()) << c.Filter;
            // The moved parts read the source table's cursor.
            std::vector<TQR4ExprNode*> stack{moved->Root()};
            while (!stack.empty()) {
                TQR4ExprNode* n = stack.back();
                stack.pop_back();
                if (auto* f = dynamic_cast<TQR4ExprNodeField*>(n)) {
                    EXPECT_EQ(f->Cursor(), &tree.Source.Cursor) << c.Filter;
                }
                for (auto& child : n->Children) stack.push_back(child.get());
            }
        }
        // The parts that stay keep their binding to the operator.
        if (p->Expression.Root() != nullptr) {
            // With an AND at the root its first remaining part is examined, otherwise the root
            // itself. Each filter in the table has a field on its left, so Child(0) of the part is
            // a field node.
            TQR4ExprNode* part = p->Expression.Root()->Operator == doAND ? p->Expression.Root()->Child(0)
                                                                        : p->Expression.Root();
            auto* f = dynamic_cast<TQR4ExprNodeField*>(part->Child(0));
            ASSERT_NE(f, nullptr) << c.Filter;
            EXPECT_EQ(f->AO(), &tree.T1) << c.Filter;
            EXPECT_EQ(f->Cursor(), nullptr) << c.Filter;
        }
    }
}

TEST(SourceTableFilters, PartsAnOperatorResolvesAreListedAndStay) {
    OperatorTree tree;
    auto p = ParseCondition("t1.c = 5 AND t3.z = 1");
    std::vector<TQR4ExprNode*> list;
    // The list receives plain pointers to nodes that the expression still owns, so they may be
    // used only while p keeps its tree. t3.z fits no operator and is not listed.
    p->Expression.ExtractFilterConditionsAssignedToAO(&tree.J, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(TreeText(list[0]), "EQ(t1.c, 5)");
    EXPECT_EQ(RootText(p->Expression), "AND(EQ(t1.c, 5), EQ(t3.z, 1))");
    list.clear();
    auto root = ParseCondition("t2.d = 7");
    root->Expression.ExtractFilterConditionsAssignedToAO(&tree.J, list);
    EXPECT_EQ(list.size(), 1u);
    TQR4Expression empty;
    list.clear();
    empty.ExtractFilterConditionsAssignedToAO(&tree.J, list);
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace qr4
