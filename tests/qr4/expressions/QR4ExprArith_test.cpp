/*
 * Evaluates arithmetic, running totals and casts, mostly by parsing a text and comparing the
 * value, its storage type and the type the expression declares. Expressions over fields are bound
 * to a cursor once and then moved from record to record by changing the buffer. Running totals
 * keep state between those records, so the order of the rows matters and there are ways to start
 * over. One test also counts the memory blocks that a record costs, to show that results reuse
 * their storage.
 */
#include "qr4/expressions/QR4ExprArith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/qr4/expressions/ExprTestSupport.h"

namespace qr4 {
namespace {

using namespace expr_test;

// Integer constants are 64 bits wide, so 7 / 2 stays an integer and gives 3, and HEX(255) has 16
// digits. The remainder takes the sign of the left operand: -7 % 3 is -1. A plus sign with a text
// joins instead of adding. In 1 + 2 || 'x' the || binds more tightly, giving 1 + '2x' and so 12x,
// not 3x.
TEST(ArithmeticNode, OperatorsAndResultTypes) {
    const struct {
        std::string Text;
        std::string Value;
        TQR4BaseFieldType Storage;
        TQR4AdvancedFieldType Type;
    } cases[] = {
        {"7 / 2", "3", bftSignedInt64, aftLargeint},
        {"7.0 / 2", "3.5", bftDouble, aftDouble},
        {"7 % 3", "1", bftSignedInt64, aftLargeint},
        {"7 MOD 3", "1", bftSignedInt64, aftLargeint},
        {"MOD(7, 3)", "1", bftSignedInt64, aftLargeint},
        {"-7 % 3", "-1", bftSignedInt64, aftLargeint},
        {"5 & 3", "1", bftSignedInt64, aftLargeint},
        {"5 | 3", "7", bftSignedInt64, aftLargeint},
        {"5 ^ 3", "6", bftSignedInt64, aftLargeint},
        {"1 << 4", "16", bftSignedInt64, aftLargeint},
        {"256 >> 4", "16", bftSignedInt64, aftLargeint},
        {"~0 + 1", "0", bftSignedInt64, aftLargeint},
        {"'x' + 1", "x1", bftVarchar, aftString},
        {"1 + 2 || 'x'", "12x", bftVarchar, aftString},
        {"ROUND(2.4)", "2", bftUnknown, aftLargeint},
        {"ROUND(2.6)", "3", bftUnknown, aftLargeint},
        {"ROUND(2.345, 2)", "2.35", bftUnknown, aftExtended},
        {"TRUNCATE(2.567, 2)", "2.56", bftUnknown, aftExtended},
        {"CEILING(2.1)", "3", bftUnknown, aftInteger},
        {"FLOOR(-2.1)", "-3", bftUnknown, aftInteger},
        {"ABS(-5)", "5", bftUnknown, aftLargeint},
        {"SIGN(-5)", "-1", bftUnknown, aftLargeint},
        {"POWER(2, 10)", "1024", bftUnknown, aftLargeint},
        {"HEX(255)", "00000000000000FF", bftUnknown, aftChar},
        {"HEX('AB')", "4142", bftUnknown, aftChar},
        {"CAST(5 AS VARCHAR)", "5", bftVarchar, aftString},
    };
    for (const auto& c : cases) {
        const Evaluated e = EvalValue(c.Text);
        ASSERT_TRUE(e.Value) << c.Text;
        EXPECT_EQ(e.Value->AsString(), c.Value) << c.Text;
        // The storage type is compared only where the table names one; the declared type is
        // checked for every case.
        if (c.Storage != bftUnknown) {
            EXPECT_EQ(e.Value->DataType(), c.Storage) << c.Text;
        }
        EXPECT_EQ(e.Type, c.Type) << c.Text;
    }
    // The root of 2 has no exact value, hence the tolerance. A fractional base also changes the
    // type: POWER(2, 10) is an integer, this one is Extended.
    EXPECT_NEAR(static_cast<double>(EvalValue("POWER(2.0, 0.5)").Value->AsExtended()), std::sqrt(2.0), 1e-12);
    EXPECT_EQ(EvalValue("POWER(2.0, 0.5)").Type, aftExtended);
    EXPECT_EQ(EvalValue("FLOOR(-2.1)").Value->DataType(), bftSignedInt32);
    EXPECT_EQ(EvalError("7 / 0"), (RaisedError{30128, WithCode("Division error: Division by zero", 30128)}));
}

TEST(ArithmeticNode, OtherNamesBuildTheSameNodes) {
    const struct {
        std::string Text;
        TQR4DataOperator Op;
    } cases[] = {{"CEIL(2.1)", doCEILING}, {"POW(2, 10)", doPOWER}, {"TRUNC(2.567, 2)", doTRUNCATE},
                 {"RAND(10)", doRANDOM},   {"RAND", doRANDOM},      {"CURRENT_TIMESTAMP", doSYSDATE}};
    // Checks just the operator of the root node; the values are covered by the main spellings
    // above.
    for (const auto& c : cases) EXPECT_EQ(ParseValue(c.Text)->Expression.Root()->Operator, c.Op) << c.Text;
}

TEST(ArithmeticNode, RandomStaysInItsRange) {
    auto plain = ParseValue("RANDOM");
    auto ranged = ParseValue("RANDOM(10)");
    EXPECT_EQ(plain->Expression.GetDataType(), aftExtended);
    EXPECT_EQ(ranged->Expression.GetDataType(), aftInteger);
    // Random values cannot be compared with a fixed result, so many draws are tested against the
    // bounds: 0 is allowed and 1 is not, and for RANDOM(10) the largest value is 9.
    for (int i = 0; i < 1000; ++i) {
        const long double x = plain->Expression.GetValue(true)->AsExtended();
        EXPECT_TRUE(x >= 0 && x < 1);
        const int64_t n = ranged->Expression.GetValue(true)->AsInt64();
        EXPECT_TRUE(n >= 0 && n <= 9);
    }
}

class RunningTotals : public ::testing::Test {
protected:
    // Three fields of different kinds; each test fills one of them and leaves the others NULL.
    RunningTotals() : T({{"I", aftInteger}, {"S", aftShortint}, {"T", aftString, 5}}) {}

    // The total after each row of values of field Name.
    std::vector<std::string> Totals(const std::string& Text, const std::vector<Variant>& Values, int Field = 0) {
        // Adds all rows first and then walks over them with one expression, so that the total
        // carries from row to row. GetValue is called once per row, and LastType keeps the storage
        // type of the last total. Rows of earlier calls stay in the table but are not visited, as
        // only the buffers added here are used.
        std::vector<uint8_t*> rows;
        for (const Variant& v : Values) {
            std::vector<Variant> row(3, Variant::Null());
            row[static_cast<size_t>(Field)] = v;
            rows.push_back(T.AddRow(row));
        }
        auto p = ParseValue(Text);
        // Binding comes before the first row and starts the total from nothing.
        p->Expression.AssignCursor(&T.Cursor);
        std::vector<std::string> out;
        for (uint8_t* r : rows) {
            p->Expression.AssignCursorBuffer(r);
            TQR4Variant* v = p->Expression.GetValue(true);
            out.push_back(v->AsString());
            LastType = v->DataType();
        }
        return out;
    }

    TableFixture T;
    TQR4BaseFieldType LastType = bftUnknown;
};

// A NULL leaves the total as it was: 1, NULL, 2 gives 1, 1, 3, and the product of 2, NULL, 3 gives
// 2, 2, 6. A NULL in the first row gives 0 rather than NULL.
TEST_F(RunningTotals, SumsAndProductsCarryOverNulls) {
    const Variant null = Variant::Null();
    EXPECT_EQ(Totals("CUMSUM(I)", {Variant::FromInt32(1), null, Variant::FromInt32(2)}),
              (std::vector<std::string>{"1", "1", "3"}));
    EXPECT_EQ(LastType, bftSignedInt64);
    EXPECT_EQ(Totals("CUMSUM(I)", {null, Variant::FromInt32(1)}), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(LastType, bftSignedInt64);
    EXPECT_EQ(Totals("CUMPROD(I)", {Variant::FromInt32(2), null, Variant::FromInt32(3)}),
              (std::vector<std::string>{"2", "2", "6"}));
    // Integer totals run in 64 bits, whatever the operand's width.
    EXPECT_EQ(Totals("CUMSUM(S)", {Variant::FromInt32(100), Variant::FromInt32(100)}, 1),
              (std::vector<std::string>{"100", "200"}));
    // The total of 200 lies beyond a signed 8-bit value, so it could not have been kept in the
    // width of S.
    EXPECT_EQ(LastType, bftSignedInt64);
    EXPECT_EQ(ParseValue("CUMSUM(1.5)")->Expression.GetDataType(), aftDouble);
    EXPECT_EQ(ParseValue("CUMSUM(1)")->Expression.GetDataType(), aftLargeint);
}

TEST_F(RunningTotals, TotalsRestartWhenReset) {
    uint8_t* r1 = T.AddRow({Variant::FromInt32(1), Variant::Null(), Variant::Null()});
    uint8_t* r2 = T.AddRow({Variant::FromInt32(2), Variant::Null(), Variant::Null()});
    uint8_t* r3 = T.AddRow({Variant::FromInt32(3), Variant::Null(), Variant::Null()});
    // Tries both ways to start over, with a new expression for each: binding the cursor again and
    // an explicit reset.
    for (bool rebind : {false, true}) {
        auto p = ParseValue("CUMSUM(I)");
        p->Expression.AssignCursor(&T.Cursor);
        std::vector<int64_t> out;
        for (uint8_t* r : {r1, r2}) {
            p->Expression.AssignCursorBuffer(r);
            out.push_back(p->Expression.GetValue(true)->AsInt64());
        }
        if (rebind) {
            p->Expression.AssignCursor(&T.Cursor);
        } else {
            p->Expression.ResetRunningTotals();
        }
        p->Expression.AssignCursorBuffer(r3);
        out.push_back(p->Expression.GetValue(true)->AsInt64());
        // The totals are 1 and 1 + 2 = 3, and after the reset the third row counts alone as 3.
        // Without a reset the last value would be 6.
        EXPECT_EQ(out, (std::vector<int64_t>{1, 3, 3})) << rebind;
    }
}

TEST_F(RunningTotals, Errors) {
    EXPECT_EQ(EvalError("CUMSUM('a')"),
              (RaisedError{11765, WithCode("Not numeric argument in numeric operator 'CUMSUM'", 11765)}));
    EXPECT_EQ(EvalError("CUMPROD('a')"),
              (RaisedError{11768, WithCode("Not numeric argument in numeric operator 'CUMPROD'", 11768)}));
    // A node without operands can be built; the missing one is noticed only on evaluation.
    TQR4ExprNodeArithmetic bare(doCUMSUM, true, false);
    EXPECT_EQ(ErrorOf([&] { bare.GetDataValue(); }),
              (RaisedError{11766, WithCode("Invalid number of parameters in expression. Operator = CUMSUM, "
                                           "Children.Count = 0, Expected Children.Count = 1",
                                           11766)}));
    TQR4ExprNodeArithmetic unknown(doLIKE, true, false);
    // Supplies an operand, so that the operator itself is what the node complains about.
    unknown.AddChild(std::make_unique<TQR4ExprNodeConst>());
    EXPECT_EQ(ErrorOf([&] { unknown.GetDataValue(); }),
              (RaisedError{30121, WithCode("Unknown operator: 'LIKE'", 30121)}));
}

// Integer sums and products over fields: the results of each record, NULLs included,
// the result's type, and the engine blocks taken by a record that follows one whose
// operands were all present (none, unless a later step widens the result).
TEST(ArithmeticNode, IntegerSumsAndProductsKeepTheirBlockFromRecordToRecord) {
    TableFixture t({{"I", aftInteger}, {"S", aftSmallint}, {"L", aftLargeint}});
    const Variant null = Variant::Null();
    const std::vector<uint8_t*> rows = {
        t.AddRow({Variant::FromInt32(3), Variant::FromInt16(2), Variant::FromInt64(10)}),
        t.AddRow({null, Variant::FromInt16(5), Variant::FromInt64(1)}),
        t.AddRow({Variant::FromInt32(-7), null, Variant::FromInt64(-2)}),
        t.AddRow({Variant::FromInt32(2147483647), Variant::FromInt16(-100), Variant::FromInt64(4)}),
        t.AddRow({Variant::FromInt32(5), Variant::FromInt16(6), Variant::FromInt64(7)}),
    };
    const struct {
        std::string Text;
        // Per row, "NULL" or the value; a NULL left of "+" gives the right operand.
        std::vector<std::string> Want;
        TQR4BaseFieldType Type;         // of the last row's value
        int64_t Taken;                  // engine blocks the last row takes
    } cases[] = {
        {"I * 2 + 1", {"7", "1", "-13", "4294967295", "11"}, bftSignedInt64, 0},
        {"S + I", {"5", "NULL", "-7", "2147483547", "11"}, bftSignedInt32, 0},
        {"S * S", {"4", "25", "NULL", "10000", "36"}, bftSignedInt16, 0},
        {"L * I * 2", {"60", "NULL", "28", "17179869176", "70"}, bftSignedInt64, 0},
        {"1 + I", {"4", "NULL", "-6", "2147483648", "6"}, bftSignedInt64, 0},
        // The second step widens the first one's 32-bit result: a new block each time.
        {"I + S + L", {"15", "6", "-2", "2147483551", "18"}, bftSignedInt64, 2},
    };
    for (const auto& c : cases) {
        auto p = ParseValue(c.Text);
        p->Expression.AssignCursor(&t.Cursor);
        int64_t taken = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            // Adds up both kinds of allocation calls, so that a block is counted whichever way it
            // was requested.
            const int64_t before = MemoryManager->GetMemCallCount() + MemoryManager->AllocMemCallCount();
            p->Expression.AssignCursorBuffer(rows[r]);
            TQR4Variant* v = p->Expression.GetValue(true);
            // Read before the checks, so that turning the value into text is not counted.
            const int64_t after = MemoryManager->GetMemCallCount() + MemoryManager->AllocMemCallCount();
            EXPECT_EQ(v->IsNull() ? std::string("NULL") : v->AsString(), c.Want[r]) << c.Text << " row " << r;
            // Only the last row is measured. The row before it has all its operands, so by then
            // each node has had a result block that it can use again.
            if (r + 1 == rows.size()) {
                EXPECT_EQ(v->DataType(), c.Type) << c.Text;
                taken = after - before;
            }
        }
        EXPECT_EQ(taken, c.Taken) << c.Text;
    }
}

// The field is 32 bits wide and gives 8 digits, where an integer constant gives 16. Format 1 puts
// $ in front; format 2 puts 0x in front and writes small letters.
TEST(ArithmeticNode, HexOfAFieldInItsFormats) {
    TableFixture t({{"I", aftInteger}});
    t.AddRow({Variant::FromInt32(255)});
    EXPECT_EQ(EvalValue("HEX(I)", &t).Value->AsString(), "000000FF");
    EXPECT_EQ(EvalValue("HEX(I, 1)", &t).Value->AsString(), "$000000FF");
    EXPECT_EQ(EvalValue("HEX(I, 2)", &t).Value->AsString(), "0x000000ff");
}

// The forms with AS and with a comma must mean the same. The constant 7 starts out 64 bits wide,
// so the 32-bit result shows that a conversion took place.
TEST(CastNode, ConvertsToTheNamedType) {
    const Evaluated a = EvalValue("CAST(7 AS INTEGER)");
    const Evaluated b = EvalValue("CAST(7, INTEGER)");
    EXPECT_EQ(a.Value->DataType(), bftSignedInt32);
    EXPECT_EQ(b.Value->DataType(), bftSignedInt32);
    EXPECT_EQ(a.Value->AsInteger(), b.Value->AsInteger());
    const Evaluated n = EvalValue("CAST(NULL AS INTEGER)");
    EXPECT_TRUE(n.Value->IsNull());
    // A NULL stays NULL but takes on the target type, so whatever uses the result still sees an
    // integer.
    EXPECT_EQ(n.Value->DataType(), bftSignedInt32);
    EXPECT_EQ(EvalError("CAST('x' AS INTEGER)"),
              (RaisedError{30051, WithCode("Cannot cast from 'STRING' to 'INTEGER'", 30051)}));
}

}  // namespace
}  // namespace qr4
