#include "qrd/expressions/QRDExprNodesScalar.h"

#include <gtest/gtest.h>

#include "tests/qrd/expressions/ExprTestSupport.h"

namespace qrd {
namespace {

using namespace expr_test;

class ScalarNodes : public ExprFixture {};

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
    EXPECT_EQ(ErrorOf([&] { Arith(doABS, List(Int(1)))->GetDataValue(); }), Error(30121, "Unknown operator: 'unknown'"));
    auto a = Arith(doADD, List(Field(u"A", &Cursor), Int(1)));
    EXPECT_EQ(a->GetDataType(), aftLargeint);
    EXPECT_EQ(a->GetDataSize(), 0);
    EXPECT_EQ(Arith(doMOD, List(Dbl(1), Dbl(2)))->GetDataType(), aftLargeint);
}

TEST_F(ScalarNodes, ArithmeticLeavesItsOperandsAlone) {
    auto node = Arith(doADD, List(Field(u"A", &Cursor), Int(1)));
    node->AssignCursorBuffer(R.data());
    EXPECT_EQ(node->GetDataValue()->AsInt64(), 11);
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
    EXPECT_EQ(PrintTree(n5.get()), "CONCAT('n',CAST(5))");

    auto fiveN = Concat(List(Int(5), Text(u"n")));
    EXPECT_EQ(fiveN->GetDataType(), aftChar);
    EXPECT_EQ(fiveN->GetDataSize(), 1024);
    EXPECT_EQ(fiveN->GetDataValue()->AsString(), "5n");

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

TEST_F(ScalarNodes, CastCutsAndConverts) {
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
    std::vector<std::vector<uint8_t>> records = {R, R, R};
    SetInt(records[1], u"A", 3);
    SetText(records[2], u"S", "xyz");
    auto copy = tree->MakeCopy(nullptr);
    for (auto& record : records) {
        tree->AssignCursorBuffer(record.data());
        copy->AssignCursorBuffer(record.data());
        EXPECT_EQ(copy->GetBooleanValue(), tree->GetBooleanValue());
    }
    tree.reset();
    copy->AssignCursorBuffer(records[0].data());
    EXPECT_TRUE(copy->GetBooleanValue());
}

}  // namespace
}  // namespace qrd
