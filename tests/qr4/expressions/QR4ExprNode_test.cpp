/*
 * Checks what expression nodes report about themselves: the common type of their children, the
 * data size a caller should reserve, the text of an operator, and the freeing of very deep trees.
 * Most nodes are built by hand over leaves with a chosen type and size, so a result depends only
 * on the parent node under test. Where a size comes from a column, the node needs a cursor first,
 * either given on construction or assigned after the parse.
 */
#include "qr4/expressions/QR4ExprNode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/qr4/expressions/ExprTestSupport.h"

namespace qr4 {
namespace {

using namespace expr_test;

// A leaf of a given result type and size.
class TypedNode : public TQR4ExprNode {
public:
    // The leaf's value is never filled in; it serves type and size questions only.
    TypedNode(TQR4AdvancedFieldType Type, int32_t Size = 0) : TQR4ExprNode(true, false), FType(Type), FSize(Size) {}
    TQR4Variant* GetDataValue() override { return &Value; }
    TQR4AdvancedFieldType GetDataType() override { return FType; }
    int32_t GetDataSize() override { return FSize; }

private:
    TQR4AdvancedFieldType FType;
    int32_t FSize;
};

TQR4ExprNodePtr Typed(TQR4AdvancedFieldType Type, int32_t Size = 0) { return std::make_unique<TypedNode>(Type, Size); }

TEST(NodeContract, CommonTypeOfTheChildren) {
    // The common type need not be one of the two: Integer with Cardinal widens to Largeint. A
    // string on either side makes the result a string.
    const struct {
        TQR4AdvancedFieldType A, B, Expected;
    } cases[] = {{aftInteger, aftDouble, aftDouble}, {aftInteger, aftString, aftString},
                 {aftInteger, aftCardinal, aftLargeint}};
    for (const auto& c : cases) {
        TQR4ExprNodeArithmetic node(doMUL, Typed(c.A), Typed(c.B), true, false);
        EXPECT_EQ(node.GetDataType(), c.Expected) << int(c.A) << " " << int(c.B);
    }
    const RaisedError unknown{30283, WithCode("Cannot determine expression type", 30283)};
    // An integer and a BLOB have no common type. A node without children ends in the same error.
    TQR4ExprNodeArithmetic blob(doMUL, Typed(aftInteger), Typed(aftBlob), true, false);
    EXPECT_EQ(ErrorOf([&] { blob.GetDataType(); }), unknown);
    TQR4ExprNodeArithmetic none(doMUL, true, false);
    EXPECT_EQ(ErrorOf([&] { none.GetDataType(); }), unknown);
}

TEST(NodeContract, DefaultSizes) {
    // For aftString operands the size is a fixed 2048 whatever their lengths, while aftChar
    // lengths are added: 10 + 20 = 30. Numbers report 0.
    TQR4ExprNodeArithmetic strings(doADD, Typed(aftString, 10), Typed(aftString, 20), true, false);
    EXPECT_EQ(strings.GetDataSize(), 2048);
    TQR4ExprNodeArithmetic chars(doADD, Typed(aftChar, 10), Typed(aftChar, 20), true, false);
    EXPECT_EQ(chars.GetDataSize(), 30);
    TQR4ExprNodeArithmetic numbers(doADD, Typed(aftInteger), Typed(aftInteger), true, false);
    EXPECT_EQ(numbers.GetDataSize(), 0);
}

TEST(NodeContract, HexSizes) {
    TableFixture t({{"S", aftString, 10}, {"W", aftWideString, 10}, {"M", aftMemo}});
    auto fieldNode = [&](const char* name) { return std::make_unique<TQR4ExprNodeField>(&t.Cursor, name, ""); };
    const struct {
        // A factory and not a node, because each case needs three separate arguments: a HEX node
        // takes ownership of the one it is given.
        std::function<TQR4ExprNodePtr()> Argument;
        int32_t Size;
    } cases[] = {
        {[] { return Typed(aftWord); }, 5},          {[] { return Typed(aftByte); }, 5},
        {[] { return Typed(aftShortint); }, 9},      {[] { return Typed(aftAutoIncInteger); }, 9},
        {[] { return Typed(aftLargeint); }, 17},     {[&] { return fieldNode("S"); }, 24},
        {[&] { return fieldNode("W"); }, 46},        {[&] { return fieldNode("M"); }, 1024},
        {[] { return Typed(aftDouble); }, 0},
    };
    for (const auto& c : cases) {
        TQR4ExprNodeArithmetic plain(doHEX, c.Argument());
        EXPECT_EQ(plain.GetDataSize(), c.Size);
        for (int format : {1, 2}) {
            auto f = std::make_unique<TQR4ExprNodeConst>();
            f->Value.SetAsInt64(format);
            TQR4ExprNodeArithmetic formatted(doHEX, c.Argument(), std::move(f), true, false);
            // Format 1 adds one character and format 2 adds two, so Word goes from 5 to 6 and 7. A
            // size of 0 stays 0 and does not become the bare addition.
            EXPECT_EQ(formatted.GetDataSize(), c.Size == 0 ? 0 : c.Size + format);
        }
    }
}

TEST(NodeContract, ConcatenationSizes) {
    // The 3 characters of the literal plus 1024 for the number.
    EXPECT_EQ(ParseValue("'abc' || 5")->Expression.GetDataSize(), 1027);
    TableFixture t({{"A", aftString, 10}, {"B", aftString, 20}});
    auto p = ParseValue("A || B");
    p->Expression.AssignCursor(&t.Cursor);
    // Each column counts one more than its declared length: 11 + 21 = 32.
    EXPECT_EQ(p->Expression.GetDataSize(), 32);
}

TEST(NodeContract, OperatorTexts) {
    EXPECT_EQ(OperatorToText(doBETWEEN), "unknown");
    EXPECT_EQ(OperatorToText(doCOUNTALL), "COUNT(*)");
    EXPECT_EQ(OperatorToText(doNE), "<>");
    EXPECT_EQ(OperatorToText(doSUBString), "unknown");
    std::string text;
    OperatorToText(doNOTLIKE, text);
    EXPECT_EQ(text, "NOT LIKE");
    int known = 0;
    // Walks the whole operator range, so giving a text to another operator, or removing one,
    // changes the count and must be matched here.
    for (int op = 0; op < QR4DataOperatorCount; ++op) {
        if (OperatorToText(static_cast<TQR4DataOperator>(op)) != "unknown") ++known;
    }
    EXPECT_EQ(known, 33);
}

TEST(NodeContract, ConstantSizesAndTypes) {
    const struct {
        std::string Text;
        int32_t Size;
        TQR4AdvancedFieldType Type;
    } cases[] = {{"'abc'", 3, aftString}, {"5", 0, aftLargeint}, {"NULL", 0, aftInteger}};
    for (const auto& c : cases) {
        auto p = ParseValue(c.Text);
        EXPECT_EQ(p->Expression.GetDataSize(), c.Size) << c.Text;
        EXPECT_EQ(p->Expression.GetDataType(), c.Type) << c.Text;
    }
    TQR4ExprNodeConst wide;
    wide.Value.SetAsVariant(Variant::FromWideString(u"ab"));
    // Wide text is measured in bytes: two characters of two bytes each.
    EXPECT_EQ(wide.GetDataSize(), 4);
    EXPECT_EQ(wide.GetDataType(), aftWideString);
}

TEST(NodeContract, DeepTreesAreFreedWithoutRecursion) {
    TQR4ExprNodePtr node = std::make_unique<TQR4ExprNodeConst>();
    for (int i = 0; i < 100000; ++i) {
        // Each step moves the old tree under a new root, giving a chain with one child per level.
        node = std::make_unique<TQR4ExprNodeArithmetic>(doSUB, std::move(node));
    }
    EXPECT_EQ(node->Height(), 100001);
    // Freeing happens here, in the test body. A destructor that called itself for each of the
    // 100001 levels could run out of stack.
    node.reset();
}

}  // namespace
}  // namespace qr4
