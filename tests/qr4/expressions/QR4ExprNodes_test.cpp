/*
 * Checks how expression nodes evaluate, first on trees built by hand and then on conditions parsed
 * from text and matched against the rows of a small table. The hand-built part fixes the NULL
 * rules of comparison, Boolean, IN, BETWEEN, LIKE and ISNULL nodes. The table part covers filters,
 * parameters, Locate and field binding, and expects the numbers of the matching rows. The last
 * test builds foreign key conditions from one table's current record and applies them to another
 * table, so the record buffer has to be set before the condition is prepared.
 */
#include "qr4/expressions/QR4ExprNodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/DateTime.h"
#include "tests/qr4/expressions/ExprTestSupport.h"

namespace qr4 {
namespace {

using namespace expr_test;

TQR4ExprNodePtr Const(const Variant& v) {
    auto node = std::make_unique<TQR4ExprNodeConst>();
    node->Value.SetAsVariant(v);
    return node;
}
TQR4ExprNodePtr Int(int64_t v) { return Const(Variant::FromInt64(v)); }
// A NULL still has a storage type. This one is a 32-bit integer; NullBool makes the logical kind
// that Boolean nodes work with.
TQR4ExprNodePtr Null() {
    auto node = std::make_unique<TQR4ExprNodeConst>();
    node->Value.Clear(bftSignedInt32);
    return node;
}
TQR4ExprNodePtr Text(const std::string& v) { return Const(Variant::FromAnsiString(v)); }
TQR4ExprNodePtr Bool(bool v) { return Const(Variant::FromBoolean(v)); }
TQR4ExprNodePtr NullBool() {
    auto node = std::make_unique<TQR4ExprNodeConst>();
    node->Value.Clear(bftLogical);
    return node;
}

// "T", "F" or "NULL" (a NULL of bftLogical).
std::string Truth(TQR4ExprNode& node) {
    const TQR4Variant* v = node.GetDataValue();
    // A NULL of another type is shown as "NULL?" so that it fails the comparison with the expected
    // "NULL".
    if (v->IsNull()) return v->DataType() == bftLogical ? "NULL" : "NULL?";
    return v->AsBoolean() ? "T" : "F";
}

TEST(ComparisonNode, TruthTablesOfBothNullLogics) {
    // The order of this array gives the expected strings their meaning: the letters stand for =,
    // <, >, <=, >= and <>. With three-valued logic a NULL on either side makes the comparisons
    // False, except <>, which is True. With two-valued logic NULL is an ordinary value below the
    // others and equal to itself: 5 against NULL gives "FFTFTT", so > , >= and <> hold.
    const TQR4DataOperator ops[] = {doEQ, doLT, doGT, doLE, doGE, doNE};
    const struct {
        bool LeftNull, RightNull;
        std::string ThreeValued, TwoValued;
    } cases[] = {
        {false, true, "FFFFFT", "FFTFTT"},
        {true, false, "FFFFFT", "FTFTFT"},
        {true, true, "FFFFFT", "TFFTTF"},
    };
    for (const auto& c : cases) {
        for (bool three : {true, false}) {
            std::string got;
            for (TQR4DataOperator op : ops) {
                TQR4ExprNodeComparison node(op, c.LeftNull ? Null() : Int(5), c.RightNull ? Null() : Int(5), three,
                                            false, false);
                got += Truth(node);
            }
            EXPECT_EQ(got, three ? c.ThreeValued : c.TwoValued) << c.LeftNull << c.RightNull << three;
        }
    }
    // AND is a valid operator but not a comparison, so the node must raise an error and not return
    // some default.
    TQR4ExprNodeComparison bad(doAND, Int(1), Int(1), true, false, false);
    EXPECT_EQ(ErrorOf([&] { bad.GetDataValue(); }), (RaisedError{30117, WithCode("Unknown operator: 'AND'", 30117)}));
}

TEST(BooleanNode, NullIsCarriedAsUnknown) {
    const struct {
        TQR4DataOperator Op;
        // Plain function pointers are enough, as the lambdas capture nothing. Factories are needed
        // because each case builds its operands twice, once for the node and once for the whole
        // expression.
        TQR4ExprNodePtr (*A)();
        TQR4ExprNodePtr (*B)();
        std::string Expected;
    } cases[] = {
        {doAND, NullBool, [] { return Bool(false); }, "F"},
        {doAND, NullBool, [] { return Bool(true); }, "NULL"},
        {doOR, NullBool, [] { return Bool(true); }, "T"},
        {doOR, NullBool, [] { return Bool(false); }, "NULL"},
        {doAND, [] { return Bool(false); }, NullBool, "F"},
        {doOR, [] { return Bool(true); }, NullBool, "T"},
    };
    for (const auto& c : cases) {
        // The known operand decides where it can: NULL AND False is False and NULL OR True is
        // True, in either order. Otherwise the result stays NULL.
        TQR4ExprNodeBoolean node(c.Op, c.A(), c.B(), false, false);
        EXPECT_EQ(Truth(node), c.Expected) << int(c.Op);
        // As a condition a NULL counts as False.
        TQR4Expression e(std::make_unique<TQR4ExprNodeBoolean>(c.Op, c.A(), c.B(), false, false));
        EXPECT_EQ(e.GetResult(), c.Expected == "T");
    }
    // NOT of an unknown value is still unknown, not True.
    TQR4ExprNodeBoolean negation(doNOT, NullBool(), false, false);
    EXPECT_EQ(Truth(negation), "NULL");
    TQR4ExprNodeBoolean bad(doADD, Bool(true), false, false);
    EXPECT_EQ(ErrorOf([&] { bad.GetDataValue(); }), (RaisedError{30116, WithCode("Unknown operator: '+'", 30116)}));
}

TEST(BooleanNode, InBetweenAndLike) {
    // The first child is the value looked for; children added afterwards are the members of the
    // list.
    auto in = [](TQR4DataOperator op, TQR4ExprNodePtr x, std::vector<TQR4ExprNodePtr> list, bool ci = false) {
        auto node = std::make_unique<TQR4ExprNodeBoolean>(op, std::move(x), ci, false);
        for (auto& e : list) node->AddChild(std::move(e));
        return Truth(*node);
    };
    std::vector<TQR4ExprNodePtr> l1;
    l1.push_back(Int(1));
    l1.push_back(Null());
    // A NULL in the list is simply no match, so the result is False and not NULL. NOT IN over such
    // a list is therefore True, as checked below.
    EXPECT_EQ(in(doIN, Int(5), std::move(l1)), "F");
    std::vector<TQR4ExprNodePtr> l2;
    l2.push_back(Int(1));
    l2.push_back(Int(2));
    // A NULL on the left, by contrast, makes the whole result NULL.
    EXPECT_EQ(in(doIN, Null(), std::move(l2)), "NULL");
    std::vector<TQR4ExprNodePtr> l3;
    l3.push_back(Int(1));
    l3.push_back(Null());
    EXPECT_EQ(in(doNOTIN, Int(5), std::move(l3)), "T");
    std::vector<TQR4ExprNodePtr> l4;
    l4.push_back(Text("A"));
    // The case-insensitive flag has no effect on IN: 'a' does not match 'A' even with the flag
    // set.
    EXPECT_EQ(in(doIN, Text("a"), std::move(l4), true), "F");

    // BETWEEN does follow the flag. By character code 'b' lies above 'C', so the result is True
    // only when case is ignored.
    TQR4ExprNodeBoolean b1(doBETWEEN, Text("b"), Text("A"), Text("C"), true, false);
    EXPECT_EQ(Truth(b1), "T");
    TQR4ExprNodeBoolean b2(doBETWEEN, Int(3), Null(), Int(5), true, false);
    EXPECT_EQ(Truth(b2), "NULL");
    // Both bounds belong to the range, shown here by a range of a single value.
    TQR4ExprNodeBoolean b3(doBETWEEN, Int(5), Int(5), Int(5), true, false);
    EXPECT_EQ(Truth(b3), "T");
    TQR4ExprNodeBoolean b4(doNOTBETWEEN, Int(6), Int(1), Int(5), true, false);
    EXPECT_EQ(Truth(b4), "T");

    // The pattern has to cover the whole text, so "a" does not match "abc". % stands for a run of
    // characters and _ for exactly one.
    const struct {
        std::string Text, Pattern;
        bool CaseInsensitive;
        std::string Expected;
    } likes[] = {{"abc", "a%", false, "T"}, {"abc", "_b_", false, "T"}, {"abc", "a", false, "F"},
                 {"abc", "%", false, "T"},  {"aBc", "ab%", false, "F"}, {"aBc", "ab%", true, "T"},
                 {"", "%", false, "NULL"}};
    for (const auto& c : likes) {
        TQR4ExprNodeBoolean node(doLIKE, Text(c.Text), Text(c.Pattern), c.CaseInsensitive, false);
        EXPECT_EQ(Truth(node), c.Expected) << c.Text << " " << c.Pattern;
    }
    // The first character takes two bytes but must count as one for _. The pattern is narrow text,
    // so this also covers mixed operands.
    TQR4ExprNodeBoolean wide(doLIKE, Const(Variant::FromWideString(u"\u03a9mega")), Text("_mega"), false, false);
    EXPECT_EQ(Truth(wide), "T");
    // Numbers are not turned into text for LIKE when neither operand is a string.
    TQR4ExprNodeBoolean numbers(doLIKE, Int(5), Int(5), false, false);
    EXPECT_EQ(ErrorOf([&] { numbers.GetDataValue(); }),
              (RaisedError{30120, WithCode("Not string argument in function 'LIKE'", 30120)}));
    TQR4ExprNodeBoolean nullLike(doLIKE, Null(), Text("a"), false, false);
    EXPECT_EQ(Truth(nullLike), "NULL");
}

TEST(IsNullFunctionNode, OneAndTwoArguments) {
    TQR4ExprNodeIsNullFunction two(doISNULLFUNCTION, Null(), Int(7));
    const TQR4Variant* v = two.GetDataValue();
    // The value keeps the 32-bit type that Null() gave its NULL, while the node declares Largeint.
    // Code that reads the value should ask the value for its storage type.
    EXPECT_EQ(v->DataType(), bftSignedInt32);
    EXPECT_EQ(v->AsInteger(), 7);
    EXPECT_EQ(two.GetDataType(), aftLargeint);  // the common type of the two arguments
    // With one argument the node is a test for NULL and declares a Boolean result; with two it
    // supplies a replacement value.
    TQR4ExprNodeIsNullFunction one(doISNULLFUNCTION, Null(), true, false);
    EXPECT_EQ(Truth(one), "T");
    EXPECT_EQ(one.GetDataType(), aftBoolean);
    TQR4ExprNodeIsNullFunction notNull(doISNULLFUNCTION, Int(5), true, false);
    EXPECT_EQ(Truth(notNull), "F");
}

// The fixture of the filter, Locate and function checks.
class FilterFixture : public ::testing::Test {
protected:
    // ID equals the row number, which makes the expected lists easy to read. NULLs are spread on
    // purpose: NAME in row 3, PRICE in row 2, FLAG in row 3, BORN in rows 3 and 6. Changing a
    // value here affects the expected rows of many tests below.
    FilterFixture()
        : T({{"ID", aftInteger}, {"NAME", aftString, 20}, {"PRICE", aftDouble}, {"BORN", aftDate},
             {"FLAG", aftBoolean}, {"NOTE", aftMemo}}) {
        auto date = [](int y, int m, int d) { return Variant::FromDateTime(platform::EncodeDate(y, m, d)); };
        const Variant null = Variant::Null();
        T.AddRow({Variant::FromInt32(1), Variant::FromAnsiString("Anna"), Variant::FromDouble(10.5), date(1990, 5, 17),
                  Variant::FromBoolean(true), null});
        T.AddRow({Variant::FromInt32(2), Variant::FromAnsiString("bob"), null, date(2011, 3, 31),
                  Variant::FromBoolean(false), null});
        T.AddRow({Variant::FromInt32(3), null, Variant::FromDouble(30), null, null, null});
        T.AddRow({Variant::FromInt32(4), Variant::FromAnsiString("Anton"), Variant::FromDouble(5), date(2000, 1, 1),
                  Variant::FromBoolean(true), null});
        // This name and the next row's "Omega" are what a Greek capital omega could turn into if
        // it were forced into a narrow code page. The wide parameter test relies on both rows.
        T.AddRow({Variant::FromInt32(5), Variant::FromAnsiString("?mega"), Variant::FromDouble(1), date(2011, 3, 31),
                  Variant::FromBoolean(false), null});
        T.AddRow({Variant::FromInt32(6), Variant::FromAnsiString("Omega"), Variant::FromDouble(2), null,
                  Variant::FromBoolean(false), null});
    }
    TableFixture T;
};

TEST_F(FilterFixture, FiltersSelectTheirRows) {
    using Rows = std::vector<int>;
    // Parsed filters treat NULL as a value: NAME = NULL finds row 3, and PRICE <> 10.5 includes
    // row 2, whose price is NULL. PRICE > 6 leaves that row out. NOT (FLAG = TRUE) includes row 3
    // with its NULL flag. A trailing * means "starts with" only when PartialKey is set; otherwise
    // 'An*' is compared as it stands.
    const struct {
        std::string Filter;
        bool CaseInsensitive, PartialKey;
        Rows Expected;
    } cases[] = {
        {"NAME = 'Anna'", false, false, {1}},
        {"NAME = 'anna'", true, false, {1}},
        {"NAME = 'anna'", false, false, {}},
        {"NAME LIKE 'An%'", false, false, {1, 4}},
        {"NAME LIKE '_ob'", false, false, {2}},
        {"NAME = NULL", false, false, {3}},
        {"NAME = ''", false, false, {3}},
        {"NAME IS NULL", false, false, {3}},
        {"NAME <> NULL", false, false, {1, 2, 4, 5, 6}},
        {"PRICE > 6", false, false, {1, 3}},
        {"PRICE <> 10.5", false, false, {2, 3, 4, 5, 6}},
        {"NAME = 'An*'", false, true, {1, 4}},
        {"NAME = 'An*'", false, false, {}},
        {"ID IN (1, 3)", false, false, {1, 3}},
        {"ID NOT IN (1, NULL)", false, false, {2, 3, 4, 5, 6}},
        {"PRICE BETWEEN 5 AND 10.5", false, false, {1, 4}},
        {"FLAG = TRUE", false, false, {1, 4}},
        {"NOT (FLAG = TRUE)", false, false, {2, 3, 5, 6}},
        {"ID * 2 + 1 = 5", false, false, {2}},
        {"UPPER(NAME) = 'BOB'", false, false, {2}},
        {"YEAR(BORN) = 2011", false, false, {2, 5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(T.Filter(c.Filter, c.CaseInsensitive, c.PartialKey), c.Expected) << c.Filter;
    }
    // ISNULL at the start of a condition is the whole Boolean test.
    EXPECT_EQ(ErrorOf([&] { T.Filter("ISNULL(NAME, 'x') = 'x'"); }).Code, 12526);
    EXPECT_EQ(T.Filter("ISNULL(NAME)"), (std::vector<int>{3}));
    // With the literal first, ISNULL is no longer at the start of the condition and can be used as
    // a two-argument function. Only row 3 has a NULL name to replace.
    EXPECT_EQ(T.Filter("'x' = ISNULL(NAME, 'x')"), (std::vector<int>{3}));
    EXPECT_EQ(ErrorOf([&] { T.Filter("NAMEX = 1"); }),
              (RaisedError{30115, WithCode("Field 'NAMEX' not found", 30115)}));
}

TEST_F(FilterFixture, WideParameterKeepsCharactersOutsideTheCodePage) {
    TQR4SQLParams params;
    TQR4SQLParam* p = params.AddCreated();
    p->SetName("p");
    // The Greek omega must match no row, neither "?mega" nor "Omega". The plain text matches row
    // 6.
    for (const auto& [text, rows] : std::vector<std::pair<std::u16string, std::vector<int>>>{
             {u"\u03a9mega", {}}, {u"Omega", {6}}}) {
        p->SetAsWideString(text);
        // The condition is parsed again for each value, with the same parameter object.
        auto parsed = ParseCondition("NAME = :p", nullptr, false, false, &params);
        parsed->Expression.AssignCursor(&T.Cursor);
        EXPECT_EQ(T.Matching(parsed->Expression), rows);
        if (text == u"Omega") {
            // Child 1 is the right side of the comparison. Text that fits the code page ends up as
            // a narrow string like the column it is compared with.
            EXPECT_EQ(parsed->Expression.Root()->Child(1)->Value.DataType(), bftVarchar);
        }
    }
}

TEST_F(FilterFixture, NumericConstantsFollowNewParameterValues) {
    TQR4SQLParams params;
    TQR4SQLParam* p = params.AddCreated();
    p->SetName("p");
    p->SetAsInteger(6);
    // The condition is parsed and bound to the cursor once. The later values are put straight into
    // the parameter's node, so anything the tree has worked out from the old value must be
    // renewed.
    auto parsed = ParseCondition("PRICE > :p", nullptr, false, false, &params);
    parsed->Expression.AssignCursor(&T.Cursor);
    EXPECT_EQ(T.Matching(parsed->Expression), (std::vector<int>{1, 3}));
    std::vector<TQR4ExprNode*> nodes;
    parsed->Expression.ExtractAllParameterNodes(nodes);
    // Guards the nodes[0] accesses below.
    ASSERT_EQ(nodes.size(), 1u);
    TQR4Variant next(bftUnknown);
    next.SetAsInteger(20);
    static_cast<TQR4ExprNodeConst*>(nodes[0])->SetDataValue(next);
    EXPECT_EQ(T.Matching(parsed->Expression), (std::vector<int>{3}));
    // The new value also changes type, from integer to floating point. Above 1.5 are the prices
    // 10.5, 30, 5 and 2, so row 5 with price 1 stays out; a value cut to 1 would give the same
    // rows.
    next.SetAsDouble(1.5);
    static_cast<TQR4ExprNodeConst*>(nodes[0])->SetDataValue(next);
    EXPECT_EQ(T.Matching(parsed->Expression), (std::vector<int>{1, 3, 4, 6}));
}

TEST_F(FilterFixture, VisibleOnlyFieldBindsToItsRealField) {
    // Only the visible definition of field 1 is renamed. The filter has to find the new name there
    // and still read the data of the underlying NAME field.
    TQR4FieldDef* alias = T.Cursor.VisibleFieldDefs()->GetItem(1);
    alias->SetName("ALIAS");
    EXPECT_EQ(T.Filter("ALIAS = 'bob'"), (std::vector<int>{2}));
}

TEST_F(FilterFixture, LocateConditions) {
    // Names are separated by semicolons and paired with the array by position. A single name
    // accepts a plain value or an array of one. A NULL value finds the row whose field is NULL.
    // With PartialKey, "An" needs no star to find names that start with it.
    const struct {
        std::string Names;
        Variant Values;
        bool CaseInsensitive, PartialKey;
        int Row;
    } cases[] = {
        {"NAME;ID", Variant::FromArray({Variant::FromAnsiString("Anton"), Variant::FromInt32(4)}), false, false, 4},
        {"NAME", Variant::Null(), false, false, 3},
        {"NAME", Variant::FromAnsiString("ANNA"), true, false, 1},
        {"NAME", Variant::FromAnsiString("An"), false, true, 1},
        {"ID", Variant::FromArray({Variant::FromInt32(4)}), false, false, 4},
    };
    for (const auto& c : cases) {
        TQR4Expression e;
        e.ParseForLocate(&T.Cursor, c.Names, c.Values, c.CaseInsensitive, c.PartialKey);
        const std::vector<int> rows = T.Matching(e);
        // Stops before front() would be called on an empty list. Only the first match counts: "An"
        // also fits row 4, but row 1 is expected.
        ASSERT_FALSE(rows.empty()) << c.Names;
        EXPECT_EQ(rows.front(), c.Row) << c.Names;
    }
}

TEST_F(FilterFixture, FieldNodeBindingErrors) {
    TQR4ExprNodeField unbound(nullptr, "ID", "");
    EXPECT_EQ(ErrorOf([&] { unbound.AssignCursor(nullptr); }), (RaisedError{30202, WithCode("Value is Null", 30202)}));
    EXPECT_EQ(ErrorOf([&] { unbound.GetDataValue(); }),
              (RaisedError{30196, WithCode("Dataset and AO not assigned", 30196)}));
    EXPECT_EQ(ErrorOf([&] { unbound.GetDataType(); }),
              (RaisedError{30284, WithCode("Cannot determine expression type", 30284)}));
    // With a record buffer but still no cursor, reading fails with a different error than with
    // neither of them.
    unbound.AssignCursorBuffer(T.Rows[0]);
    EXPECT_EQ(ErrorOf([&] { unbound.GetDataValue(); }), (RaisedError{11300, WithCode("Nil pointer occured", 11300)}));
    // Parsing without a cursor accepts unknown field names; they come to light only in
    // CheckInvalidFieldNames.
    auto check = ParseCondition("1 = 1 AND b = 2");
    EXPECT_EQ(ErrorOf([&] { check->Expression.CheckInvalidFieldNames(); }),
              (RaisedError{11764, WithCode("Field 'b' not found", 11764)}));

    // The cursor's own buffer comes back after a read, also after one that raises.
    TQR4ExprNodeField note(&T.Cursor, "NOTE", "");
    uint8_t* own = T.Cursor.FCurrentRecordBuffer;
    uint8_t* row = T.NewBuffer();
    // NOTE is field 5. Clearing its bit marks it as not NULL in this new buffer, otherwise the
    // read would not get as far as the blob.
    SetBufferBit(false, 5, row);
    note.AssignCursorBuffer(row);
    T.Cursor.Blobs[5] = {'a', 'b', 'c'};
    EXPECT_STREQ(note.GetDataValue()->AsString().c_str(), "abc");
    // Reading the memo uses the node's own buffer, yet the cursor must point to its former record
    // afterwards.
    EXPECT_EQ(T.Cursor.FCurrentRecordBuffer, own);
    T.Cursor.FFieldDefs->Clear();  // the field number is now out of range
    EXPECT_NE(ErrorOf([&] { note.GetDataValue(); }).Code, -1);
    EXPECT_EQ(T.Cursor.FCurrentRecordBuffer, own);
}

TEST(ForeignKeyConditions, CheckAndActionFilter) {
    TableFixture parent({{"ID", aftInteger}, {"CODE", aftString, 5}}, "P");
    parent.AddRow({Variant::FromInt32(1), Variant::FromAnsiString("x")});
    parent.AddRow({Variant::FromInt32(2), Variant::FromAnsiString("y")});
    TableFixture child({{"PID", aftInteger}, {"PCODE", aftString, 5}}, "C");
    TQR4IndexDef primary;
    // Key columns are paired by position, not by name: PID goes with ID and PCODE with CODE.
    primary.SetColumnCount(2);
    primary.GetColumn(0).FieldName = "ID";
    primary.GetColumn(1).FieldName = "CODE";
    TQR4ConstraintDefForeignKey fk;
    fk.Columns = {{"PID", child.Cursor.FieldDefs()->GetItem(0)->ObjectID},
                  {"PCODE", child.Cursor.FieldDefs()->GetItem(1)->ObjectID}};
    // NULL columns of the child row are left out of the condition. (NULL, 'y') checks CODE alone,
    // and a row with only NULLs gives no condition at all, shown as "nil".
    const struct {
        Variant Id, Code;
        std::string Tree;
        std::vector<int> Rows;
    } cases[] = {
        {Variant::FromInt32(1), Variant::FromAnsiString("x"), "AND(EQ(ID, 1), EQ(CODE, 'x'))", {1}},
        {Variant::FromInt32(1), Variant::FromAnsiString("y"), "AND(EQ(ID, 1), EQ(CODE, 'y'))", {}},
        {Variant::Null(), Variant::FromAnsiString("y"), "EQ(CODE, 'y')", {2}},
        {Variant::FromInt32(1), Variant::Null(), "AND(EQ(ID, 1))", {1}},
        {Variant::Null(), Variant::Null(), "nil", {}},
    };
    for (const auto& c : cases) {
        // The values compared with the parent's columns are taken from the child's current record,
        // so it must be set before the condition is prepared.
        child.Cursor.FCurrentRecordBuffer = child.AddRow({c.Id, c.Code});
        TQR4Expression e;
        e.PrepareForeignKeyCheck(&parent.Cursor, &child.Cursor, &fk, &primary);
        EXPECT_EQ(TreeText(e.Root()), c.Tree);
        // An empty expression has no tree to match, so there is nothing to compare for the
        // all-NULL row.
        if (!e.IsEmpty()) {
            EXPECT_EQ(parent.Matching(e), c.Rows) << c.Tree;
        }
    }

    // The action filter for P's row (1, 'x') over the referencing rows.
    TableFixture referencing({{"PID", aftInteger}, {"PCODE", aftString, 5}}, "C");
    referencing.AddRow({Variant::FromInt32(1), Variant::FromAnsiString("x")});
    referencing.AddRow({Variant::FromInt32(1), Variant::Null()});
    // The roles are now reversed: the values come from the parent's current record and the rows
    // searched are the referencing ones.
    parent.Cursor.FCurrentRecordBuffer = parent.Rows[0];
    TQR4ConstraintDefForeignKeyAction action;
    action.Columns = fk.Columns;
    for (TQR4ConstraintForeignKeyMatchType match : {cfkmtDefault, cfkmtPartial}) {
        action.MatchType = match;
        TQR4Expression e;
        e.PrepareForeignKeyActionFilter(&referencing.Cursor, &parent.Cursor, &action, &primary);
        // The second row, with a NULL PCODE, is not matched under either type, since NULL = 'x' is
        // False in both NULL logics.
        EXPECT_EQ(referencing.Matching(e), (std::vector<int>{1})) << int(match);
        // The match type shows only in the comparison nodes: partial matching switches on
        // three-valued logic, the default leaves it off.
        EXPECT_EQ(static_cast<TQR4ExprNodeComparison*>(e.Root()->Child(0))->TrueFalseNullLogic(),
                  match == cfkmtPartial);
    }
}

}  // namespace
}  // namespace qr4
