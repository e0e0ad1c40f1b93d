// The conditions the core builds through an expression: filters, Locate and the
// inspection of a parsed tree; and the library's start-up.

#include <gtest/gtest.h>

#include <optional>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/expressions/QRDExpressionsStartup.h"
#include "tests/qrd/expressions/ExprTestSupport.h"

namespace qrd {
namespace {

using namespace expr_test;

// The cases build conditions through an expression in several ways (filter text, Locate field
// lists, node-by-node assembly, foreign keys) and compare the printed tree, the answer for a
// record, or the error raised. Library start-up has to come before any expression is made, so the
// fixture brackets each case with start-up in its constructor and shutdown in its destructor. A
// condition is bound to a cursor while it is built, then pointed at a record buffer, then
// evaluated. The cases share the base fixture's Cursor and its record R, whose A is 10 and S is
// 'abc'. The foreign key cases derive from this fixture and add a pair of tables.
class Services : public ExprFixture {
protected:
    Services() { StartUpExpressions(); }
    ~Services() override { ShutDownExpressions(); }

    // The expression is bound while it is built; only the record changes.
    bool Evaluate(TQRDExpression& Expression) { return Evaluate(Expression, R); }
    // AssignCursorBuffer has to come before GetResult, because the field nodes read from whichever
    // buffer was assigned last. Record must stay alive and keep its storage during the call.
    bool Evaluate(TQRDExpression& Expression, std::vector<uint8_t>& Record) {
        Expression.AssignCursorBuffer(Record.data());
        return Expression.GetResult();
    }
};

TEST_F(Services, ParseForFilterUsesTheWholeText) {
    // A comment counts as blank, so text made only of spaces or of a comment gives the same error
    // as no text, instead of a condition that accepts every record.
    for (std::u16string blank : {u"", u"   ", u"-- only a comment"}) {
        TQRDExpression e(nullptr, nullptr);
        EXPECT_EQ(ErrorOf([&] { e.ParseForFilter(&Cursor, blank, true, false); }), Error(30119, "Blank SQL command"))
            << platform::WideToUtf8(blank);
    }
    // One expression serves all the remaining parses, so these lines also show that a failed parse
    // leaves it usable and that a new parse replaces the old tree.
    TQRDExpression e(nullptr, nullptr);
    EXPECT_EQ(ErrorOf([&] { e.ParseForFilter(&Cursor, u"A = 1 B", true, false); }),
              Error(12526, "Unexpected token 'B' found at line 1, column 7"));
    // The column restarts after the semicolon. B is the eighth character of the whole text, but it
    // is the second one after the semicolon, following a space.
    EXPECT_EQ(ErrorOf([&] { e.ParseForFilter(&Cursor, u"A = 1; B = 2", true, false); }),
              Error(12526, "Unexpected token 'B' found at line 1, column 2"));
    EXPECT_EQ(ErrorOf([&] { e.ParseForFilter(&Cursor, u"A = 1) AND B = 2", true, false); }).Code, 30060);
    // A closing semicolon with only a comment behind it is accepted, unlike the second condition
    // tried above.
    e.ParseForFilter(&Cursor, u"A = 10; -- done", true, false);
    EXPECT_TRUE(Evaluate(e));
    // The first flag makes text comparison ignore case, so 'ABC' matches the 'abc' in R. The same
    // text parsed with false does not match.
    e.ParseForFilter(&Cursor, u"s = 'ABC' AND a > 9", true, false);
    EXPECT_TRUE(Evaluate(e)) << "the filter's case flag";
    e.ParseForFilter(&Cursor, u"s = 'ABC' AND a > 9", false, false);
    EXPECT_FALSE(Evaluate(e));
    e.AssignCursor(&Cursor);
    EXPECT_FALSE(Evaluate(e)) << "binding takes the cursor's flag";
    // The expression was constructed without a parameter list, so a named parameter has nothing to
    // attach to and the parse is refused.
    EXPECT_EQ(ErrorOf([&] { e.ParseForFilter(&Cursor, u"A = :p", true, false); }).Code, 12528);
}

// Evaluating a parsed filter record after record takes no memory: fields link into the
// record, nodes keep their buffers, and text is compared without copies.
TEST_F(Services, EvaluatingRecordsAllocatesNothing) {
    std::vector<std::vector<uint8_t>> records;
    for (int32_t i = 0; i < 1000; ++i) {
        std::vector<uint8_t> record = Cursor.NewRecord();
        // 997 and 1000 share no factor, so A takes each value from 0 to 999 exactly once, in mixed
        // order: 0, 997, 994 and so on.
        SetInt(record, u"A", i * 997 % 1000);
        // Every fifth record leaves N unset, which gives the IS NULL filter something to find. S
        // is likewise left unset in every tenth record.
        if (i % 5 != 0) SetInt(record, u"N", i % 100);
        TQRDVariant b(bftDouble);
        b.SetAsDouble((i % 100) / 100.0);
        Cursor.Set(record, u"B", b);
        static const char* const texts[] = {"abc", "abcdefghij", "xyzzy", "XYZZY", "ab", "b\x85"};
        if (i % 10 != 0) SetText(record, u"S", texts[i % 6]);
        TQRDVariant w(bftWideVarchar);
        w.SetAsWideString(i % 2 == 0 ? u"\u0416abc" : u"abc");
        Cursor.Set(record, u"W", w);
        records.push_back(std::move(record));
    }
    // Each filter has to select some of the records but not all. In the IN filter, 511 gives 1023
    // and 513 gives 1027, both above 1000, while 7 gives only 15, so two records match. The
    // seventh and later filters compare narrow and wide text, including prefixes, mixed case and a
    // byte above 127.
    const std::vector<std::u16string> filters = {
        u"A >= 100 AND A < 900 AND B < 0.5",
        u"(A = 3 OR A = 7 OR N IS NULL) AND B BETWEEN 0.25 AND 0.75",
        u"A IN (1, 3, 5, 7, 511, 513) AND A * 2 + 1 > 1000",
        u"-A + 2 * A - A % 7 * 3 > 100 OR ~A & 3 = 1",
        u"A / 3 > 100",
        u"-B * 2 + B < -0.25",
        u"S LIKE 'ab%' OR S = 'xyzzy'",
        u"S > 'ABC' AND S <> 'b'",
        u"W = 'abc'",
        u"W > S",
    };
    TQRDMemoryManager& memory = *GetMemoryManager();
    // This counts requests, not bytes, so a buffer that is released and taken again at the same
    // size would still show up as a difference.
    auto allocations = [&] {
        return memory.GetMemCallCount() + memory.AllocMemCallCount() + memory.ReallocMemCallCount();
    };
    for (const std::u16string& filter : filters) {
        SCOPED_TRACE(platform::WideToUtf8(filter));
        TQRDExpression e(nullptr, nullptr);
        e.ParseForFilter(&Cursor, filter, true, false);
        int32_t matches = 0;
        for (auto& record : records) matches += Evaluate(e, record) ? 1 : 0;  // buffers settle on the first pass
        // The count is read only after a full pass over all records, so one-time growth of node
        // buffers for the longest values is not charged to the measured pass.
        const int64_t before = allocations();
        int32_t again = 0;
        for (auto& record : records) again += Evaluate(e, record) ? 1 : 0;
        EXPECT_EQ(allocations() - before, 0);
        // The second pass must select as many records as the first, which would fail if kept
        // buffers carried a value from one record into the next.
        EXPECT_EQ(again, matches);
        // These two bounds make sure that the filter really depends on the record. A condition
        // with one constant answer would say little about evaluation.
        EXPECT_GT(matches, 0);
        EXPECT_LT(matches, 1000);
    }
}

TEST_F(Services, ParseForLocateWithValues) {
    TQRDExpression e(nullptr, nullptr);
    // Field names are separated by semicolons and paired with the array's values by position, so A
    // gets 10 and S gets 'ABC'.
    e.ParseForLocate(&Cursor, u"A;S",
                     platform::Variant::FromArray({platform::Variant::FromInt32(10), platform::Variant::FromWideString(u"ABC")}),
                     true, false);
    EXPECT_EQ(PrintTree(e.RootExprNode()), "AND(EQ(A,10),EQ(S,'ABC'))");
    // Locate comparisons use two-valued logic, in which NULL equals NULL. That is what lets the
    // search for a NULL in N below succeed, where ordinary SQL comparison would not be true.
    EXPECT_FALSE(static_cast<TQRDExprNodeComparison*>(e.RootExprNode()->Child(0))->TrueFalseNullLogic());
    EXPECT_TRUE(Evaluate(e));
    // A single field takes a plain value, with no array around it.
    e.ParseForLocate(&Cursor, u"N", platform::Variant::Null(), true, false);
    EXPECT_TRUE(Evaluate(e)) << "two-valued NULL = NULL";
    EXPECT_EQ(ErrorOf([&] {
                  e.ParseForLocate(&Cursor, u"A",
                                   platform::Variant::FromArray({platform::Variant::FromInt32(1),
                                                                 platform::Variant::FromInt32(2)}),
                                   true, false);
              }),
              Error(30112, "Count of FieldNames (1) not equal counts of KeyValues (2)"));
    EXPECT_EQ(ErrorOf([&] { e.ParseForLocate(&Cursor, u"", platform::Variant::FromArray({}), true, false); }),
              Error(12389, "Empty string passed"));
}

TEST_F(Services, ParseForLocateWithAParameterList) {
    TQRDSQLParams params;
    // The parameters must exist before the parse. The field names link to them by position: A to
    // the first, S to the second.
    params.AddCreated();
    params.AddCreated();
    TQRDExpression e(nullptr, &params);
    TQRDWideStringList names;
    EXPECT_EQ(ErrorOf([&] { e.ParseForLocate(&Cursor, names, true, false); }).Code, 12390);
    names.Add(u"A");
    names.Add(u"S");
    e.ParseForLocate(&Cursor, names, true, false);
    // The root's address is kept so that the check further down can tell new parameter values from
    // a rebuilt tree.
    TQRDExprNode* root = e.RootExprNode();
    // Only the parameter values change here. The parsed tree stays and reads them at the next
    // evaluation, so one Locate can be repeated with other keys without parsing again.
    e.SetLocateParams(platform::Variant::FromArray(
        {platform::Variant::FromInt32(10), platform::Variant::FromWideString(u"abc")}));
    EXPECT_TRUE(Evaluate(e));
    e.SetLocateParams(platform::Variant::FromArray(
        {platform::Variant::FromInt32(11), platform::Variant::FromWideString(u"abc")}));
    EXPECT_FALSE(Evaluate(e));
    EXPECT_EQ(e.RootExprNode(), root) << "the tree is not rebuilt";
    // The value was passed as wide text, yet the parameter is narrow character data, so the
    // parameter does not simply take over the type of the value given to it.
    EXPECT_EQ(params.Items(1)->DataType(), bftChar);
    EXPECT_EQ(ErrorOf([&] {
                  e.SetLocateParams(platform::Variant::FromArray({platform::Variant::FromInt32(1),
                                                                  platform::Variant::FromInt32(2),
                                                                  platform::Variant::FromInt32(3)}));
              }),
              Error(12392, "Count of FieldNames (2) not equal counts of KeyValues (3)"));
    TQRDExpression noList(nullptr, nullptr);
    EXPECT_EQ(ErrorOf([&] { noList.SetLocateParams(platform::Variant::FromInt32(1)); }),
              Error(12391, "Nil pointer occured"));
    // The copy gets its own record buffer. Its answer is false because R holds 10 in A while the
    // last accepted value list asked for 11; the list of three values was refused.
    auto copy = e.RootExprNode()->MakeCopy(&e);
    copy->AssignCursorBuffer(R.data());
    EXPECT_FALSE(copy->GetBooleanValue());
}

TEST_F(Services, InspectionAndEmptyExpressions) {
    TQRDExpression e(nullptr, nullptr);
    EXPECT_TRUE(e.IsEmpty());
    // An empty expression has no answer, so GetResult raises an error, while GetValue and
    // GetDataType report the absence through a null pointer and an unknown type. Callers that may
    // hold an empty expression should ask IsEmpty first.
    EXPECT_EQ(ErrorOf([&] { e.GetResult(); }), Error(30110, "Value is Null"));
    EXPECT_EQ(e.GetValue(), nullptr);
    EXPECT_EQ(e.GetDataType(), aftUnknown);
    // The filter parser also accepts an expression that is not a condition. The sum is typed as a
    // large integer, and since its root is an operator, GetFieldInfo refuses it.
    e.ParseForFilter(&Cursor, u"A + 1", true, false);
    std::u16string table, field;
    EXPECT_EQ(ErrorOf([&] { e.GetFieldInfo(table, field); }), Error(30198, "Node is not field"));
    EXPECT_EQ(e.GetDataType(), aftLargeint);
    e.ParseForFilter(&Cursor, u"T.A", true, false);
    e.GetFieldInfo(table, field);
    EXPECT_EQ(table, u"T");
    EXPECT_EQ(field, u"A");
    EXPECT_TRUE(e.IsField());
    e.ParseForFilter(&Cursor, u"NULL", true, false);
    EXPECT_TRUE(e.IsNullConst());
    EXPECT_TRUE(e.IsConst());
    e.AssignCursorBuffer(R.data());
    // With true, GetValue turns a NULL result into a Boolean false, so the variant is no longer
    // null. The call with false further down keeps the NULL of column L.
    TQRDVariant* v = e.GetValue(true);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->IsNull());
    EXPECT_FALSE(v->AsBoolean());
    e.ParseForFilter(&Cursor, u"L", true, false);
    e.AssignCursorBuffer(R.data());
    EXPECT_TRUE(e.GetValue(false)->IsNull());
    // The cursor's flag is changed before the parse because binding happens during it. The literal
    // has eleven characters, one more than the longest text these cases store in S.
    Cursor.SetCaseInsensitive(false);
    e.ParseForFilter(&Cursor, u"A = 1 AND S = 'abcdefghijk'", false, false);
    EXPECT_TRUE(e.IsIncompatible());
}

TEST_F(Services, ExpressionListsCopyTheirTrees) {
    TQRDExpressions list;
    EXPECT_EQ(ErrorOf([&] { list.Assign(nullptr); }), Error(12094, "Nil pointer occured"));
    auto source = std::make_unique<TQRDExpressions>();
    source->AddCreated()->ParseForFilter(&Cursor, u"A = 10", true, false);
    source->AddCreated()->ParseForFilter(&Cursor, u"A = 11", true, false);
    list.Assign(source.get());
    // The source list is destroyed before anything is evaluated, so the copies must own their
    // nodes. They also keep their cursor binding, since only a record buffer is assigned
    // afterwards.
    source.reset();
    ASSERT_EQ(list.Count(), 2);
    list.Items(0)->AssignCursorBuffer(R.data());
    list.Items(1)->AssignCursorBuffer(R.data());
    EXPECT_TRUE(list.Items(0)->GetResult());
    EXPECT_FALSE(list.Items(1)->GetResult());
}

TEST_F(Services, AddNodeGivesConditionsBack) {
    TQRDExpression e(nullptr, nullptr);
    // AddNode takes ownership, hence the release. The first node becomes the root as it is, the
    // second wraps both in an AND, and the third joins that same AND instead of nesting another
    // one.
    e.AddNode(Cmp(doEQ, Field(u"A", &Cursor), Int(10)).release());
    EXPECT_EQ(PrintTree(e.RootExprNode()), "EQ(A,10)");
    e.AddNode(Cmp(doGT, Field(u"B", &Cursor), Int(0)).release());
    e.AddNode(Cmp(doLT, Field(u"B", &Cursor), Int(1)).release());
    EXPECT_EQ(PrintTree(e.RootExprNode()), "AND(EQ(A,10),GT(B,0),LT(B,1))");
    e.AssignCursorBuffer(R.data());
    EXPECT_TRUE(e.GetResult());
}

TEST_F(Services, AnOuterReferenceAtTheRootMovesOutOnce) {
    TFakeAO t;
    t.Columns = {{u"t", u"a", aftInteger, 0, 10}};
    TQRDExpression e(nullptr, nullptr);
    // Table o is not among the columns of t, so this field is an outer reference. Being the root,
    // it has no parent whose child could be swapped, and the expression's own root has to be
    // replaced.
    e.SetRootExprNode(Field(u"x", nullptr, u"o"));
    std::vector<TQRDExprNodePtr> fields;
    std::vector<TQRDExprNode*> placeholders;
    EXPECT_TRUE(e.ExtractAllExternalFieldNodes(fields, placeholders, &t));
    // Ownership splits here: the extracted field now belongs to the vector, while the placeholder
    // is a plain pointer to a node that the expression holds and is valid only as long as that
    // node.
    ASSERT_EQ(fields.size(), 1u);
    ASSERT_EQ(placeholders.size(), 1u);
    EXPECT_EQ(e.RootExprNode(), placeholders[0]);
    EXPECT_EQ(PrintTree(fields[0].get()), "o.x");
    TQRDExpression inner(nullptr, nullptr);
    inner.SetRootExprNode(Field(u"a", nullptr, u"t"));
    // A field that t does supply stays in place. The vectors are appended to and not cleared, so
    // the size of one is left over from the first call.
    EXPECT_FALSE(inner.ExtractAllExternalFieldNodes(fields, placeholders, &t));
    EXPECT_EQ(fields.size(), 1u);
}

// This case stands outside the fixture because it must observe the state after shutdown, so it
// makes both calls itself.
TEST(ExpressionsStartup, RegistersTheCoresExpressionCreator) {
    StartUpExpressions();
    auto expression = TQRDCreators::CreateCursorExpression(nullptr);
    EXPECT_NE(dynamic_cast<TQRDExpression*>(expression.get()), nullptr);
    // The expression is released while the library is still started, before shutdown withdraws the
    // creator that made it.
    expression.reset();
    ShutDownExpressions();
    EXPECT_ANY_THROW(TQRDCreators::CreateCursorExpression(nullptr));
    EXPECT_FALSE(ExprLinks().VariableCreator);
}

// Table K (key columns F1, F2, referencing) and table P (primary key P1, P2,
// referenced), each with one record whose values a case sets.
class ForeignKeys : public Services {
protected:
    // X comes first so that a key column's place in the record differs from its place in the key.
    // Object ids run from 100, which makes F1 101 and F2 102. The cursors keep the addresses of
    // the two record buffers, so later code must overwrite those vectors in place and not resize
    // them.
    ForeignKeys() {
        Referencing.SetTable({{u"X", bftSignedInt32, 0}, {u"F1", bftSignedInt32, 0}, {u"F2", bftSignedInt32, 0}});
        Referenced.SetTable({{u"P1", bftSignedInt32, 0}, {u"P2", bftSignedInt32, 0}});
        for (int32_t i = 0; i < 3; ++i) Referencing.FieldDefs()->FieldDef(i)->SetObjectID(100 + i);
        KeyRecord = Referencing.NewRecord();
        PrimaryRecord = Referenced.NewRecord();
        Referencing.SetCurrentRecordBuffer(KeyRecord.data());
        Referenced.SetCurrentRecordBuffer(PrimaryRecord.data());
        PrimaryIndex.AssignByNames({u"P1", u"P2"}, {u"ASC", u"ASC"}, {u"", u""});
        PrimaryIndex.Primary = true;
    }

    // The order of Names becomes the column order of the constraint, which decides the index
    // column each one is paired with. Every name must exist in the referencing table.
    void SetKeyColumns(TQRDConstraintDefForeignKeyAction& Def, std::vector<std::u16string> Names) {
        for (const std::u16string& name : Names)
            Def.Columns.push_back({name, Referencing.FieldDefs()->GetDefByName(name)->ObjectID()});
    }
    // An empty optional leaves the variant without a value and so writes NULL. Columns not named
    // keep what an earlier call stored. Values must be at least as long as Names.
    static void SetRow(TExprCursor& Table, std::vector<uint8_t>& Record, std::vector<std::u16string> Names,
                       std::vector<std::optional<int32_t>> Values) {
        for (size_t i = 0; i < Names.size(); ++i) {
            TQRDVariant v(bftSignedInt32);
            if (Values[i]) v.SetAsInteger(*Values[i]);
            Table.Set(Record, Names[i], v);
        }
    }
    // The cast is unchecked, so the node passed in must be a comparison.
    static bool ThreeValued(TQRDExprNode* Node) {
        return static_cast<TQRDExprNodeComparison*>(Node)->TrueFalseNullLogic();
    }

    TExprCursor Referencing;
    TExprCursor Referenced;
    std::vector<uint8_t> KeyRecord;
    std::vector<uint8_t> PrimaryRecord;
    TQRDIndexDef PrimaryIndex;
};

TEST_F(ForeignKeys, CheckFindsTheReferencedRowOverTheKeyValuesThatAreSet) {
    struct Case {
        std::vector<std::u16string> Columns;
        std::vector<std::optional<int32_t>> Values;
        std::string Tree;
    };
    // A NULL key value drops its comparison. With (1, NULL) the AND remains around a single child,
    // with (NULL, 2) the lone comparison is the root, and with no value set there is no tree at
    // all.
    const std::vector<Case> cases = {
        {{u"F1", u"F2"}, {1, 2}, "AND(EQ(P1,1),EQ(P2,2))"},
        {{u"F1", u"F2"}, {1, std::nullopt}, "AND(EQ(P1,1))"},
        {{u"F1", u"F2"}, {std::nullopt, 2}, "EQ(P2,2)"},
        {{u"F1", u"F2"}, {std::nullopt, std::nullopt}, "nil"},
        {{u"F1"}, {1}, "EQ(P1,1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Tree);
        TQRDConstraintDefForeignKey key;
        SetKeyColumns(key, c.Columns);
        // The key row has to be filled before the check is prepared, because its current values go
        // into the tree as constants. The finished condition is then evaluated against the
        // referenced table.
        SetRow(Referencing, KeyRecord, c.Columns, c.Values);
        TQRDExpression e(nullptr, nullptr);
        e.PrepareForeignKeyCheck(&Referenced, &Referencing, key, PrimaryIndex);
        EXPECT_EQ(PrintTree(e.RootExprNode()), c.Tree);
        EXPECT_FALSE(e.TrueFalseNullLogic());
        EXPECT_EQ(e.Cursor(), &Referenced);
        // With every key value NULL there is no condition to evaluate, and GetResult would raise
        // an error.
        if (e.IsEmpty()) continue;
        TQRDExprNode* first = e.RootExprNode()->Operator == doAND ? e.RootExprNode()->Child(0) : e.RootExprNode();
        EXPECT_FALSE(ThreeValued(first));
        // The referenced row with the same key is found, another one is not.
        SetRow(Referenced, PrimaryRecord, {u"P1", u"P2"}, {c.Values[0].value_or(7), c.Values.size() > 1 ? c.Values[1].value_or(8) : 9});
        // Columns without a comparison hold filler values: (1, NULL) is tested against the row (1,
        // 8), and the one-column key against (1, 9). Both must be found, which shows that P2 plays
        // no part.
        e.AssignCursorBuffer(PrimaryRecord.data());
        EXPECT_TRUE(e.GetResult());
        SetRow(Referenced, PrimaryRecord, {u"P1", u"P2"}, {3, 3});
        e.AssignCursorBuffer(PrimaryRecord.data());
        EXPECT_FALSE(e.GetResult());
    }
}

TEST_F(ForeignKeys, CheckReadsTheKeyColumnsByObjectIdInConstraintOrder) {
    // The key lists F2 before F1: P1 pairs with F2's value.
    TQRDConstraintDefForeignKey key;
    SetKeyColumns(key, {u"F2", u"F1"});
    SetRow(Referencing, KeyRecord, {u"F1", u"F2"}, {1, 2});
    TQRDExpression e(nullptr, nullptr);
    e.PrepareForeignKeyCheck(&Referenced, &Referencing, key, PrimaryIndex);
    EXPECT_EQ(PrintTree(e.RootExprNode()), "AND(EQ(P1,2),EQ(P2,1))");
}

TEST_F(ForeignKeys, ActionFilterFindsTheReferencingRowsOfThePrimaryKey) {
    SetRow(Referenced, PrimaryRecord, {u"P1", u"P2"}, {1, std::nullopt});
    struct Case {
        TQRDConstraintForeignKeyMatchType Match;
        std::string Tree;
        bool ThreeValued;
        bool FindsRowWithNull;  // the referencing row (1, NULL)
    };
    // The primary key is (1, NULL). A partial match keeps the NULL comparison under three-valued
    // logic, where NULL = NULL is not true, so the row (1, NULL) is missed. The other two drop
    // that column and compare F1 alone with two-valued logic, so the same row is found.
    const std::vector<Case> cases = {
        {cfkmtPartial, "AND(EQ(F1,1),EQ(F2,NULL))", true, false},
        {cfkmtFull, "AND(EQ(F1,1))", false, true},
        {cfkmtDefault, "AND(EQ(F1,1))", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Tree);
        TQRDConstraintDefForeignKeyAction action;
        action.MatchType = c.Match;
        SetKeyColumns(action, {u"F1", u"F2"});
        TQRDExpression e(nullptr, nullptr);
        e.PrepareForeignKeyActionFilter(&Referencing, &Referenced, action, PrimaryIndex);
        EXPECT_EQ(PrintTree(e.RootExprNode()), c.Tree);
        EXPECT_EQ(e.TrueFalseNullLogic(), c.ThreeValued);
        EXPECT_EQ(e.Cursor(), &Referencing);
        for (int32_t i = 0; i < e.RootExprNode()->ChildrenCount(); ++i)
            EXPECT_EQ(ThreeValued(e.RootExprNode()->Child(i)), c.ThreeValued);
        SetRow(Referencing, KeyRecord, {u"F1", u"F2"}, {1, std::nullopt});
        e.AssignCursorBuffer(KeyRecord.data());
        EXPECT_EQ(e.GetResult(), c.FindsRowWithNull);
        // F1 now differs from the key's 1, so the row is rejected under each match type, however
        // the NULL is treated.
        SetRow(Referencing, KeyRecord, {u"F1", u"F2"}, {2, std::nullopt});
        e.AssignCursorBuffer(KeyRecord.data());
        EXPECT_FALSE(e.GetResult());
    }
}

TEST_F(ForeignKeys, ActionFilterOfANullKeyIsEmptyUnlessPartial) {
    SetRow(Referenced, PrimaryRecord, {u"P1"}, {std::nullopt});
    TQRDIndexDef single;
    single.AssignByNames({u"P1"}, {u"ASC"}, {u""});
    for (auto match : {cfkmtFull, cfkmtPartial}) {
        TQRDConstraintDefForeignKeyAction action;
        action.MatchType = match;
        SetKeyColumns(action, {u"F1"});
        TQRDExpression e(nullptr, nullptr);
        // With one column and a NULL key, dropping the comparison leaves nothing, so a full match
        // yields an empty expression. A partial match keeps the comparison, without an AND since
        // there is just one.
        e.PrepareForeignKeyActionFilter(&Referencing, &Referenced, action, single);
        EXPECT_EQ(PrintTree(e.RootExprNode()), match == cfkmtPartial ? "EQ(F1,NULL)" : "nil");
    }
}

}  // namespace
}  // namespace qrd
