/*
 * Checks the nodes that compute values: arithmetic, concatenation, casts, running totals and text
 * functions. The first tests build trees by hand, so that inserted casts and the state of operands
 * can be inspected; the function tests parse SQL text and compare the value's text, and its type
 * and size where given. Running totals keep state in their node between evaluations, so those
 * tests feed one node a series of operands. Elsewhere an evaluation must leave the operands
 * unchanged, since the same tree is evaluated again for other records.
 */
#include "qrd/expressions/QRDExprNodesScalar.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "tests/qrd/expressions/ExprTestSupport.h"

namespace qrd {
namespace {

using namespace expr_test;

class ScalarNodes : public ExprFixture {};

// A single child makes a unary operation: doSUB on 7 alone gives -7, which the '-7 / 2' case uses
// as its left operand.
TQRDExprNodePtr Arith(TQRDDataOperator Op, std::vector<TQRDExprNodePtr> Children) {
    auto node = std::make_unique<TQRDExprNodeArithmetic>(nullptr, Op, true, false);
    for (auto& child : Children) node->AddChild(std::move(child));
    return node;
}

TQRDExprNodePtr Concat(std::vector<TQRDExprNodePtr> Children) {
    auto node = std::make_unique<TQRDExprNodeStringFunction>(nullptr, doCONCAT, true, false);
    for (auto& child : Children) node->AddChild(std::move(child));
    return node;
}

TEST_F(ScalarNodes, ArithmeticValues) {
    struct Case {
        const char* name;
        TQRDExprNodePtr node;
        std::string expected;
        TQRDBaseFieldType type;
    };
    // Whole numbers are worked out in 64 bits and division cuts towards zero, so -7 / 2 is -3,
    // while the floating-point operand in 7.0 / 2 gives 3.5. 1 - 1 - 1 is nested on the left; on
    // the right it would give 1. In the ~ case the complement covers the whole AND: 5 & 1 is 1,
    // and ~1 is -2.
    Case cases[] = {
        {"2 + 3 * 4", Arith(doADD, List(Int(2), Arith(doMUL, List(Int(3), Int(4))))), "14", bftSignedInt64},
        {"1 - 1 - 1", Arith(doSUB, List(Arith(doSUB, List(Int(1), Int(1))), Int(1))), "-1", bftSignedInt64},
        {"7 / 2", Arith(doDIV, List(Int(7), Int(2))), "3", bftSignedInt64},
        {"-7 / 2", Arith(doDIV, List(Arith(doSUB, List(Int(7))), Int(2))), "-3", bftSignedInt64},
        {"7.0 / 2", Arith(doDIV, List(Dbl(7.0), Int(2))), "3.5", bftDouble},
        {"10 % 3", Arith(doMOD, List(Int(10), Int(3))), "1", bftSignedInt64},
        {"~5 & 1", Arith(doBitwiseNOT, List(Arith(doBitwiseAND, List(Int(5), Int(1))))), "-2", bftSignedInt64},
        {"6 | 1", Arith(doBitwiseOR, List(Int(6), Int(1))), "7", bftSignedInt64},
        {"6 ^ 3", Arith(doXOR, List(Int(6), Int(3))), "5", bftSignedInt64},
        {"1 << 4 >> 2", Arith(doSHR, List(Arith(doSHL, List(Int(1), Int(4))), Int(2))), "4", bftSignedInt64},
        {"1 + 2 + 3", Arith(doADD, List(Int(1), Int(2), Int(3))), "6", bftSignedInt64},
    };
    for (Case& c : cases) {
        TQRDVariant* v = c.node->GetDataValue();
        EXPECT_EQ(v->AsString(), c.expected) << c.name;
        EXPECT_EQ(v->DataType(), c.type) << c.name;
    }
    EXPECT_EQ(ErrorOf([&] { Arith(doMONTH, List(Int(1)))->GetDataValue(); }), Error(30121, "Unknown operator: 'unknown'"));
    auto a = Arith(doADD, List(Field(u"A", &Cursor), Int(1)));
    EXPECT_EQ(a->GetDataType(), aftLargeint);
    EXPECT_EQ(a->GetDataSize(), 0);
    EXPECT_EQ(Arith(doMOD, List(Dbl(1), Dbl(2)))->GetDataType(), aftLargeint);
}

TEST_F(ScalarNodes, ArithmeticLeavesItsOperandsAlone) {
    auto node = Arith(doADD, List(Field(u"A", &Cursor), Int(1)));
    node->AssignCursorBuffer(R.data());
    EXPECT_EQ(node->GetDataValue()->AsInt64(), 11);
    // If the sum were built up in the operand's own value, this second call would add 1 to 11 and
    // give 12.
    EXPECT_EQ(node->GetDataValue()->AsInt64(), 11);
    EXPECT_EQ(node->Child(0)->GetDataValue()->AsInteger(), 10);
    EXPECT_EQ(node->Child(1)->Value.AsInt64(), 1);
}

TEST_F(ScalarNodes, ConcatenationTypesSizesAndValues) {
    auto sx = Concat(List(Field(u"S", &Cursor), Text(u"x")));
    sx->AssignCursorBuffer(R.data());
    EXPECT_EQ(sx->GetDataType(), aftString);
    EXPECT_EQ(sx->GetDataSize(), 12);
    EXPECT_EQ(sx->GetDataValue()->AsString(), "abcx");

    auto n5 = Concat(List(Text(u"n"), Int(5)));
    EXPECT_EQ(n5->GetDataType(), aftChar);
    EXPECT_EQ(n5->GetDataSize(), 1024);
    EXPECT_EQ(n5->GetDataValue()->AsString(), "n5");
    // The tree itself is changed: a number joined to a text is wrapped in a cast node, which the
    // print shows. The size of such a join is 1024 whichever operand is the number.
    EXPECT_EQ(PrintTree(n5.get()), "CONCAT('n',CAST(5))");

    auto fiveN = Concat(List(Int(5), Text(u"n")));
    EXPECT_EQ(fiveN->GetDataType(), aftChar);
    EXPECT_EQ(fiveN->GetDataSize(), 1024);
    EXPECT_EQ(fiveN->GetDataValue()->AsString(), "5n");

    // NULL counts as an empty part and does not make the whole result NULL; a join of nothing but
    // NULLs is NULL, as the test of many parts shows.
    auto withNull = Concat(List(Text(u"a"), Null(bftVarchar), Text(u"b")));
    EXPECT_EQ(withNull->GetDataValue()->AsString(), "ab");
    auto numbers = Concat(List(Int(1), Int(2)));
    EXPECT_EQ(numbers->GetDataType(), aftString);
    EXPECT_EQ(numbers->GetDataSize(), 1024);
    EXPECT_EQ(numbers->GetDataValue()->AsString(), "12");

    // Detected again after another operand comes, the inserted cast is not cast again.
    auto* node = static_cast<TQRDExprNodeStringFunction*>(n5.get());
    n5->AddChild(Text(u"xy"));
    node->DetectConcatResultType(true);
    EXPECT_EQ(PrintTree(n5.get()), "CONCAT('n',CAST(5),'xy')");
    EXPECT_EQ(n5->GetDataSize(), 1024);
    EXPECT_EQ(n5->GetDataValue()->AsString(), "n5xy");
}

// An 8-bit text joined with a wide one is wide, whichever comes first, and keeps every
// letter; a long chain of parts is read part by part into one text.
TEST_F(ScalarNodes, ConcatenationWithAWideTextAndOfManyParts) {
    for (bool wideFirst : {false, true}) {
        auto node = wideFirst ? Concat(List(Field(u"W", &Cursor), Field(u"S", &Cursor)))
                              : Concat(List(Field(u"S", &Cursor), Field(u"W", &Cursor)));
        node->AssignCursorBuffer(R.data());
        EXPECT_EQ(node->GetDataType(), aftWideString);
        const TQRDVariant* v = node->GetDataValue();
        EXPECT_EQ(v->DataType(), bftWideVarchar);
        EXPECT_EQ(v->AsWideString(), wideFirst ? u"\u0416abcabc" : u"abc\u0416abc");
    }
    std::vector<TQRDExprNodePtr> parts;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        // Every third part is NULL: of 3000 parts 1000 drop out, and the text starts with the
        // digits 0, 2, 3, 5, 6, 8.
        if (i % 3 == 1) {
            parts.push_back(Null(bftVarchar));
        } else {
            parts.push_back(Int(i % 10));
            expected += std::to_string(i % 10);
        }
    }
    auto chain = Concat(std::move(parts));
    EXPECT_EQ(chain->GetDataValue()->AsString(), expected);
    EXPECT_EQ(chain->GetDataValue()->AsString(), expected);  // evaluated again, the same
    auto nulls = Concat(List(Null(bftVarchar), Null(bftVarchar)));
    EXPECT_TRUE(nulls->GetDataValue()->IsNull());
    auto one = Concat(List(Null(bftVarchar), Int(7), Null(bftVarchar)));
    EXPECT_EQ(one->GetDataValue()->AsString(), "7");
}

TEST_F(ScalarNodes, CastCutsAndConverts) {
    // The last argument is the length, given as a node of its own, and is null for the integer
    // target below. A NULL operand stays NULL but takes on the target type.
    auto cut = std::make_unique<TQRDExprNodeCast>(nullptr, Text(u"abcdef"), aftString, Int(3));
    EXPECT_EQ(cut->GetDataValue()->AsString(), "abc");
    auto number = std::make_unique<TQRDExprNodeCast>(nullptr, Text(u"42"), aftInteger, nullptr);
    EXPECT_EQ(number->GetDataValue()->AsInteger(), 42);
    EXPECT_EQ(number->GetDataType(), aftInteger);
    auto null = std::make_unique<TQRDExprNodeCast>(nullptr, Null(bftVarchar), aftInteger, nullptr);
    EXPECT_TRUE(null->GetDataValue()->IsNull());
    EXPECT_EQ(null->GetDataValue()->DataType(), bftSignedInt32);
}

TEST_F(ScalarNodes, CopiesOfEveryClassEvaluateAsTheirSource) {
    auto tree = Bln(doAND, List(Cmp(doEQ, Arith(doADD, List(Field(u"A", &Cursor), Int(1))), Int(11)),
                                Cmp(doEQ, Concat(List(Field(u"S", &Cursor), Int(5))), Text(u"abc5")),
                                Cmp(doEQ, std::make_unique<TQRDExprNodeCast>(nullptr, Field(u"S", &Cursor), aftString,
                                                                             Int(2)),
                                    Text(u"ab"))));
    // R satisfies all three conditions. With A = 3 the sum is 4 and not 11, and with S = 'xyz' the
    // join is 'xyz5' and the cut 'xy', so source and copy are compared on true and on false
    // results.
    std::vector<std::vector<uint8_t>> records = {R, R, R};
    SetInt(records[1], u"A", 3);
    SetText(records[2], u"S", "xyz");
    auto copy = tree->MakeCopy(nullptr);
    for (auto& record : records) {
        tree->AssignCursorBuffer(record.data());
        copy->AssignCursorBuffer(record.data());
        EXPECT_EQ(copy->GetBooleanValue(), tree->GetBooleanValue());
    }
    // The copy has to stand on its own: a child still shared with the source would be gone now.
    tree.reset();
    copy->AssignCursorBuffer(records[0].data());
    EXPECT_TRUE(copy->GetBooleanValue());
}

}  // namespace
}  // namespace qrd

namespace qrd {
namespace {

using namespace expr_test;

class ScalarFunctions : public ExprFixture {
protected:
    struct Case {
        std::u16string text;
        std::string value;
        int type = -1;  // the expression's public type, when checked
        int size = -1;  // its size, when checked
    };

    void Check(const std::vector<Case>& Cases) {
        for (const Case& c : Cases) {
            const std::string name = platform::WideToUtf8(c.text);
            try {
                auto e = ParseValue(c.text);
                EXPECT_EQ(TextOf(e->GetValue()), c.value) << name;
                if (c.type >= 0) {
                    EXPECT_EQ(static_cast<int>(e->GetDataType()), c.type) << name;
                }
                if (c.size >= 0) {
                    EXPECT_EQ(e->GetDataSize(), c.size) << name;
                }
            } catch (const platform::Exception& x) {
                ADD_FAILURE() << name << ": " << platform::WideToUtf8(x.Message());
            }
        }
    }

    RaisedError ErrorOfText(std::u16string_view Text) {
        return ErrorOf([&] { ParseValue(Text)->GetValue(); });
    }
};

TEST_F(ScalarFunctions, ArithmeticAndMathematical) {
    // TRUNCATE cuts towards zero where FLOOR goes down: -2.567 gives -2.56, but FLOOR(-2.1) gives
    // -3. ROUND with a number of places is typed as a text, without one as a whole number. MOD
    // takes the sign of the dividend. The constant 255 is a 64-bit value, so HEX writes 16 digits,
    // and the size of 17 leaves room for a terminator.
    Check({
        {u"ABS(-5)", "5"},
        {u"SIGN(-3)", "-1"},
        {u"CEILING(2.1)", "3", aftInteger},
        {u"CEIL(2.1)", "3"},
        {u"FLOOR(-2.1)", "-3"},
        {u"MOD(-7, 3)", "-1", aftLargeint},
        {u"POWER(2, 10)", "1024", aftLargeint},
        {u"ROUND(2.345)", "2", aftLargeint},
        {u"ROUND(2.345, 2)", "2.35", aftString, 324},
        {u"TRUNCATE(-2.567, 2)", "-2.56"},
        {u"TRUNC(2.567, 2)", "2.56"},
        {u"HEX(255)", "00000000000000FF", -1, 17},
        {u"SQR(3)", "9"},
        {u"SQUARE(3)", "9"},
        {u"SQRT(16.0)", "4"},
        {u"LOG(8.0, 2)", "3"},
    });
    SetInt(R, u"A", 255);
    // A is a 32-bit field, so HEX writes 8 digits. The second argument picks the form, and the
    // size follows: 8 + 1 = 9 plain, 10 with '$', 11 with '0x'. The form 7 is not known and is
    // written plain.
    Check({
        {u"HEX(A)", "000000FF", -1, 9},
        {u"HEX(A, 1)", "$000000FF", -1, 10},
        {u"HEX(A, 2)", "0x000000ff", -1, 11},
        {u"HEX(A, 7)", "000000FF", -1, 9},
    });
    auto pow = ParseValue(u"POW(2.0, 0.5)");
    EXPECT_NEAR(pow->GetValue()->AsDouble(), std::sqrt(2.0), 1e-12);
    EXPECT_EQ(pow->GetDataType(), aftExtended);
    auto atan2 = ParseValue(u"ATAN2(1.0, 1.0)");
    EXPECT_NEAR(atan2->GetValue()->AsDouble(), M_PI / 4, 1e-12);
    auto pi = ParseValue(u"PI");
    EXPECT_NEAR(static_cast<double>(pi->GetValue()->AsExtended()), M_PI, 1e-12);
    EXPECT_EQ(pi->GetDataType(), aftExtended);
    EXPECT_EQ(ParseValue(u"EXP(2)")->GetDataType(), aftLargeint);
    // Both ranges leave out the upper end: RANDOM stays below 1, RAND(10) gives 0 to 9. A single
    // draw could meet the bounds by chance.
    for (int i = 0; i < 20; ++i) {
        auto random = ParseValue(u"RANDOM");
        const double r = random->GetValue()->AsDouble();
        EXPECT_TRUE(r >= 0 && r < 1) << r;
        EXPECT_EQ(random->GetDataType(), aftExtended);
        auto rand10 = ParseValue(u"RAND(10)");
        const int64_t n = rand10->GetValue()->AsInt64();
        EXPECT_TRUE(n >= 0 && n < 10) << n;
        EXPECT_EQ(rand10->GetDataType(), aftInteger);
    }
}

TEST_F(ScalarFunctions, OperandCountsAndValueErrors) {
    auto anyError = [&](std::u16string_view Text) -> std::string {
        try {
            ParseValue(Text)->GetValue();
        } catch (const platform::Exception& e) {
            return platform::WideToUtf8(e.Message());
        }
        return "";
    };
    EXPECT_EQ(anyError(u"SQRT(-1.0)"), "Invalid floating point operation");
    EXPECT_NE(anyError(u"MOD(7, 0)"), "");
    // A node can be built before its children are added, so their number is checked when it is
    // evaluated. CUMSUM without an operand has a code of its own.
    EXPECT_EQ(ErrorOf([] { std::make_unique<TQRDExprNodeArithmetic>(nullptr, doEXP, true, false)->GetDataValue(); }),
              Error(12485, "Invalid number of parameters in expression. Operator = EXP, Children.Count = 0, "
                           "Expected Children.Count = 1"));
    EXPECT_EQ(ErrorOf([] { TQRDExprNodeArithmetic(nullptr, doATAN2, Dbl(1)).GetDataValue(); }),
              Error(12500, "Invalid number of parameters in expression. Operator = ATAN2, Children.Count = 1, "
                           "Expected Children.Count = 2"));
    EXPECT_EQ(ErrorOf([] { std::make_unique<TQRDExprNodeArithmetic>(nullptr, doCUMSUM, true, false)->GetDataValue(); })
                  .Code,
              11766);
}

class RunningTotals : public ExprFixture {
protected:
    // The totals of a node over the operand values given, one evaluation each.
    std::vector<std::string> Run(TQRDDataOperator Op, std::vector<TQRDExprNodePtr> Operands,
                                 TQRDBaseFieldType* LastType = nullptr) {
        // The node owns the operand while slot keeps a plain pointer to it, so that a new value
        // can be put in before each evaluation. The total lives in the node and carries over from
        // one value to the next.
        auto operand = std::make_unique<TQRDExprNodeConst>(nullptr);
        TQRDExprNodeConst* slot = operand.get();
        TQRDExprNodeArithmetic node(nullptr, Op, std::move(operand));
        std::vector<std::string> totals;
        for (auto& value : Operands) {
            slot->Value.Assign(&value->Value, true, true);
            totals.push_back(TextOf(node.GetDataValue()));
            if (LastType != nullptr) *LastType = node.Value.DataType();
        }
        return totals;
    }
};

TEST_F(RunningTotals, SumsAndProducts) {
    using V = std::vector<std::string>;
    // A NULL leaves the total as it is: 1, NULL, 2 sums to 1, 1, 3 and multiplies to 1, 1, 2.
    EXPECT_EQ(Run(doCUMSUM, List(Int(1), Null(), Int(2))), (V{"1", "1", "3"}));
    EXPECT_EQ(Run(doCUMPROD, List(Int(1), Null(), Int(2))), (V{"1", "1", "2"}));
    TQRDBaseFieldType type = bftUnknown;
    // When NULL comes first, the total shows its starting value, 0 for a sum and 1 for a product,
    // and not NULL.
    EXPECT_EQ(Run(doCUMSUM, List(Null(), Int(5)), &type), (V{"0", "5"}));
    EXPECT_EQ(type, bftSignedInt64);
    EXPECT_EQ(Run(doCUMPROD, List(Null(), Int(5))), (V{"1", "5"}));
    // 2000000000 fits into a signed 32-bit integer, whose limit is 2147483647, but twice that does
    // not. With operands typed as 32-bit, the second total is right only if it is kept in a wider
    // type.
    auto big = [] {
        auto node = std::make_unique<TQRDExprNodeConst>(nullptr);
        node->Value.SetDataType(bftSignedInt32);
        node->Value.SetAsInteger(2000000000);
        return node;
    };
    EXPECT_EQ(Run(doCUMSUM, List(big(), big())), (V{"2000000000", "4000000000"}));
    EXPECT_EQ(ErrorOf([&] { Run(doCUMSUM, List(Text(u"x"))); }),
              Error(11765, "Not numeric argument in numeric operator 'CUMSUM'"));
    EXPECT_EQ(ErrorOf([&] { Run(doCUMPROD, List(Text(u"x"))); }),
              Error(11768, "Not numeric argument in numeric operator 'CUMPROD'"));
}

TEST_F(RunningTotals, RestartWhenResetBoundAgainOrCopied) {
    // Variant 0 resets through the expression, 1 binds the cursor again, 2 copies the node. After
    // the values 1 and 2 the total is 3; a further 3 gives 3 again only after a restart and would
    // otherwise give 6.
    for (int variant = 0; variant < 3; ++variant) {
        auto operand = std::make_unique<TQRDExprNodeConst>(nullptr);
        TQRDExprNodeConst* slot = operand.get();
        auto node = std::make_unique<TQRDExprNodeArithmetic>(nullptr, doCUMSUM, std::move(operand));
        auto feed = [&](TQRDExprNode* n, TQRDExprNodeConst* s, int64_t v) {
            s->Value.Clear(bftSignedInt64);
            s->Value.SetAsInt64(v);
            return TextOf(n->GetDataValue());
        };
        EXPECT_EQ(feed(node.get(), slot, 1), "1");
        EXPECT_EQ(feed(node.get(), slot, 2), "3");
        if (variant == 0) {
            TQRDExpression expression(nullptr, nullptr, std::move(node), nullptr);
            expression.ResetRunningTotals();
            EXPECT_EQ(feed(expression.RootExprNode(), slot, 3), "3");
        } else if (variant == 1) {
            node->AssignCursor(&Cursor);
            EXPECT_EQ(feed(node.get(), slot, 3), "3");
        } else {
            TQRDExprNodePtr copy = node->MakeCopy(nullptr);
            // The copy has an operand of its own, so the value must be written there; slot still
            // belongs to the source.
            auto* copySlot = static_cast<TQRDExprNodeConst*>(copy->Child(0));
            EXPECT_EQ(feed(copy.get(), copySlot, 3), "3");
        }
    }
}

TEST_F(ScalarFunctions, TextFunctions) {
    // An empty result comes back as NULL: 'xxx' trimmed of x, SUBSTRING from 4 of 'abc', REPEAT 0
    // times. LENGTH and POS give 0 for a NULL operand instead. A start below 1 counts as 1, so
    // SUBSTRING('abc', -1, 2) is 'ab'. REPLACE regards case, and an empty search text changes
    // nothing. CHR(321) wraps at 256: 321 - 256 = 65, which is 'A'.
    Check({
        {u"UPPER('abc')", "ABC"},
        {u"LOWER('\u00C0B')", "\u00E0b"},
        {u"UPPER(N)", "NULL"},
        {u"TRIM('  a  ')", "a"},
        {u"LTRIM('  a  ')", "a  "},
        {u"RTRIM('  a  ')", "  a"},
        {u"TRIM(BOTH 'x' FROM 'xxaxx')", "a"},
        {u"TRIM(LEADING 'x' FROM 'xxaxx')", "axx"},
        {u"TRIM(TRAILING 'x' FROM 'xxaxx')", "xxa"},
        {u"TRIM(BOTH 'x' FROM 'xxx')", "NULL"},
        {u"TRIM(BOTH N FROM 'xa')", "NULL"},
        {u"LENGTH('abc')", "3"},
        {u"LENGTH(N)", "0"},
        {u"LENGTH(12345)", "5", aftInteger},
        {u"LENGTH(M)", "21"},
        {u"POS('b', 'abc')", "2"},
        {u"POSITION('b' IN 'abc')", "2"},
        {u"POS('z', 'abc')", "0"},
        {u"POS(N, 'abc')", "0"},
        {u"POS('lo', M)", "4"},
        {u"SUBSTRING('abc', 2)", "bc"},
        {u"SUBSTRING('abc', 0, 2)", "ab"},
        {u"SUBSTRING('abc', -1, 2)", "ab"},
        {u"SUBSTRING('abc', 4)", "NULL"},
        {u"SUBSTRING('abc', 2, -1)", "NULL"},
        {u"SUBSTRING('abcdef' FROM 2 FOR 3)", "bcd"},
        {u"CONCAT('a', 'b')", "ab"},
        {u"'a' || N || 'b'", "ab"},
        {u"REPEAT('ab', 3)", "ababab", -1, 1024},
        {u"REPEAT('ab', 0)", "NULL"},
        {u"REPLACE('aAa', 'a', 'b')", "bAb"},
        {u"REPLACE('abc', 'b', '')", "ac"},
        {u"REPLACE('abc', '', 'x')", "abc"},
        {u"CHR(65)", "A", aftWideChar, 1},
        {u"CHR(321)", "A"},
        {u"ASCII('A')", "65"},
    });
}

TEST_F(ScalarFunctions, TextFunctionsOnR2AndEmptyTrimText) {
    auto ascii = ParseValue(u"ASCII(S)");
    ascii->AssignCursorBuffer(R2.data());
    EXPECT_EQ(TextOf(ascii->GetValue()), "NULL");
    // A record whose trim text is present but empty: the text comes back unchanged.
    TQRDExprNodeStringFunction trim(nullptr, doTRIM, Text(u""), Text(u"xax"), attBoth, true, false);
    static_cast<TQRDExprNodeConst*>(trim.Child(0))->Value.Clear(bftVarchar);
    trim.Child(0)->Value.SetDataType(bftVarchar);
    TQRDVariant empty(bftVarchar);
    trim.Child(0)->Value.Assign(&empty, true, true);
    // An empty text value is NULL in this engine, so the empty trim text is built raw.
    char zero = 0;
    // One byte, the terminator alone, gives a value that is present but has no characters. The
    // difference matters: a NULL trim text makes the whole TRIM NULL, an empty one gives the text
    // back.
    trim.Child(0)->Value.SetData(&zero, 1, bftVarchar, true);
    EXPECT_EQ(TextOf(trim.GetDataValue()), "xax");
}

TEST_F(ScalarFunctions, TextResultsAreBounded) {
    Memory.Manager().ResetPeak();
    const int64_t before = Memory.Manager().MaxMemAllocated();
    // Two bytes times 1500000000 plus a terminator is 3000000001, more than a signed 32-bit size
    // can hold. The memory peak must stay within 1 MiB of its start, so the size has to be worked
    // out before a buffer is requested.
    EXPECT_EQ(ErrorOfText(u"REPEAT('ab', 1500000000)"),
              Error(12542, "Error - the result of REPEAT would be 3000000001 bytes long, more than 2147483647"));
    EXPECT_LT(Memory.Manager().MaxMemAllocated() - before, 1 << 20);
    // With a limit of 10, replacing both a's of 'abcabc' gives 6 + 2 * 2 = 10 characters, and the
    // terminator makes 11. REPEAT needs only 6 + 1 = 7 and still passes.
    SetTextResultLimit(10);
    EXPECT_EQ(ErrorOfText(u"REPLACE('abcabc', 'a', 'xyz')").Code, 12542);
    EXPECT_EQ(ErrorOfText(u"'abcdef' || 'ghijkl'").Code, 12542);
    EXPECT_EQ(TextOf(ParseValue(u"REPEAT('ab', 3)")->GetValue()), "ababab");
    // The limit stays in force from one expression to the next, so it has to go back to the large
    // value that the first message names.
    SetTextResultLimit(INT32_MAX);
}

}  // namespace
}  // namespace qrd
