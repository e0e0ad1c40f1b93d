/*
 * Runs the aggregate and null-handling functions over small groups of rows and compares them with
 * fixed results or with plain models computed here. A group is one Init, an Accumulate for each
 * row after the operand has changed, and then a read of the result; a further Init starts the next
 * group on the same node. Group drives a node directly by overwriting the constant it owns, while
 * parsed expressions are fed record buffers. The text and memory limits live outside the nodes, so
 * tests that lower them set them back.
 */
#include "qrd/expressions/QRDExprNodesAggregates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <optional>
#include <random>

#include "platform/text/Errors.h"
#include "tests/qrd/expressions/ExprTestSupport.h"

namespace qrd {
namespace {

using namespace expr_test;

TQRDExprNodePtr Int32(int32_t Value) {
    auto node = std::make_unique<TQRDExprNodeConst>(nullptr);
    node->Value.SetDataType(bftSignedInt32);
    node->Value.SetAsInteger(Value);
    return node;
}

TQRDExprNodePtr Int8(int8_t Value) {
    auto node = std::make_unique<TQRDExprNodeConst>(nullptr);
    node->Value.SetDataType(bftSignedInt8);
    node->Value.SetAsShortint(Value);
    return node;
}

// 8-bit variable text given as its bytes (a zero inside ends the text), with a length
// limit when MaxStrLen > 0.
TQRDExprNodePtr Varchar(const std::string& Bytes, int32_t MaxStrLen = 0) {
    auto node = std::make_unique<TQRDExprNodeConst>(nullptr);
    std::string bytes = Bytes;
    node->Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftVarchar, true);
    node->Value.SetMaxStrLen(MaxStrLen);
    return node;
}

class Aggregates : public ExprFixture {
protected:
    // The aggregate's value after one group over the operand values given.
    std::string Group(TQRDDataOperator Op, std::vector<TQRDExprNodePtr> Values, bool Distinct = false,
                      bool Desc = false, TQRDExprNodePtr Separator = nullptr, TQRDBaseFieldType* Type = nullptr) {
        // operand stays valid after the move, since ownership passes to the node and the constant
        // keeps its place in memory; writing through it is how each row reaches the aggregate.
        auto slot = std::make_unique<TQRDExprNodeConst>(nullptr);
        TQRDExprNodeConst* operand = slot.get();
        // The first value is put in before the node is built, so that Init already meets an
        // operand of the group's type. An empty group leaves the operand a plain NULL constant.
        if (!Values.empty()) operand->Value.Assign(&Values[0]->Value, true, true);
        TQRDExprNodeAggregated node(nullptr, Op, Distinct, std::move(slot), std::move(Separator), Desc);
        node.Init();
        for (auto& value : Values) {
            operand->Value.Assign(&value->Value, true, true);
            node.Accumulate(1);
        }
        TQRDVariant* result = node.GetDataValue();
        if (Type != nullptr) *Type = result->DataType();
        return TextOf(result);
    }
};

TEST_F(Aggregates, SumAndAverage) {
    TQRDBaseFieldType type = bftUnknown;
    EXPECT_EQ(Group(doSUM, List(Int(1), Int(2), Int(3)), false, false, nullptr, &type), "6");
    EXPECT_EQ(type, bftSignedInt64);
    // A group of only NULLs sums to a 64-bit 0, but a group without rows is NULL. AVG differs:
    // only NULLs give NULL there.
    EXPECT_EQ(Group(doSUM, List(Null(), Null()), false, false, nullptr, &type), "0");
    EXPECT_EQ(type, bftSignedInt64);
    EXPECT_EQ(Group(doSUM, {}), "NULL");
    // 100 + 100 is more than a signed 8-bit integer holds (127), so the sum has to be kept in a
    // wider type than its operand.
    EXPECT_EQ(Group(doSUM, List(Int8(100), Int8(100))), "200");
    EXPECT_EQ(Group(doSUM, List(Int(1), Int(1), Int(2)), true), "3");
    EXPECT_EQ(Group(doSUM, List(Dbl(0.5), Dbl(0.25))), "0.75");
    EXPECT_EQ(ErrorOf([&] { Group(doSUM, List(Text(u"a"))); }),
              Error(30132, "Not numeric argument in numeric operator 'SUM'"));
    // Integer operands are averaged in whole numbers: (1 + 2) / 2 is 1, where doubles give 1.5.
    EXPECT_EQ(Group(doAVG, List(Int32(1), Int32(2))), "1");
    EXPECT_EQ(Group(doAVG, List(Dbl(1.0), Dbl(2.0))), "1.5");
    EXPECT_EQ(Group(doAVG, List(Null(), Null()), false, false, nullptr, &type), "NULL");
    EXPECT_EQ(type, bftExtended);
    EXPECT_EQ(Group(doAVG, List(Int(1), Int(1), Int(4)), true), "2");
    EXPECT_EQ(ErrorOf([&] { Group(doAVG, List(Text(u"a"))); }).Code, 30133);
}

TEST_F(Aggregates, MinMaxAndCounts) {
    // MIN and MAX take the two texts as equal and keep the first, while the distinct COUNT further
    // down tells "a" from "A" and gives 2.
    EXPECT_EQ(Group(doMIN, List(Text(u"abc"), Text(u"ABC"))), "abc");
    EXPECT_EQ(Group(doMAX, List(Text(u"abc"), Text(u"ABC"))), "abc");
    EXPECT_EQ(Group(doMIN, List(Int(3), Null(), Int(1))), "1");
    EXPECT_EQ(Group(doMAX, List(Int(3), Null(), Int(1))), "3");
    EXPECT_EQ(Group(doMAX, List(Null())), "NULL");
    EXPECT_EQ(Group(doCOUNT, List(Int(1), Null(), Int(1))), "2");
    EXPECT_EQ(Group(doCOUNTALL, List(Int(1), Null(), Int(1))), "3");
    EXPECT_EQ(Group(doCOUNT, List(Int(1), Null(), Int(1), Int(2)), true), "2");
    EXPECT_EQ(Group(doCOUNT, List(Text(u"a"), Text(u"A")), true), "2");

    TQRDExprNodeAggregated countAll(nullptr, doCOUNTALL);
    countAll.Init();
    // The argument is the number of rows the call stands for, so a single call counts 5; COUNT(*)
    // needs no operand.
    countAll.Accumulate(5);
    EXPECT_EQ(TextOf(countAll.GetDataValue()), "5");
}

TEST_F(Aggregates, CountsOverflow) {
    auto overflow = [](TQRDExprNode& Node) -> std::string {
        Node.Init();
        // One call brings the 32-bit counter to 2147483647, the last value that fits; the next row
        // must raise instead of wrapping to a negative count.
        Node.Accumulate(INT32_MAX);
        try {
            Node.Accumulate(1);
        } catch (const platform::EArithmeticError& e) {
            return platform::WideToUtf8(e.Message());
        }
        return "";
    };
    TQRDExprNodeAggregated countAll(nullptr, doCOUNTALL);
    EXPECT_EQ(overflow(countAll), "Integer overflow");
    TQRDExprNodeAggregated count(nullptr, doCOUNT, false, Int(1), false);
    EXPECT_EQ(overflow(count), "Integer overflow");
}

TEST_F(Aggregates, GroupConcat) {
    EXPECT_EQ(Group(doGROUP_CONCAT, List(Text(u"b"), Text(u"a"), Text(u"b"))), "a,b,b");
    EXPECT_EQ(Group(doGROUP_CONCAT, List(Text(u"b"), Text(u"a"), Text(u"b")), true), "a,b");
    EXPECT_EQ(Group(doGROUP_CONCAT, List(Text(u"b"), Text(u"a"), Text(u"b")), false, true), "b,b,a");
    EXPECT_EQ(Group(doGROUP_CONCAT, List(Text(u"b"), Text(u"a"), Text(u"b")), false, false, Text(u";")), "a;b;b");
    // Case decides between otherwise equal letters: b goes before B although B came first.
    EXPECT_EQ(Group(doGROUP_CONCAT, List(Text(u"B"), Text(u"a"), Text(u"b"))), "a,b,B");
    EXPECT_EQ(Group(doGROUP_CONCAT, List(Null())), "NULL");
    EXPECT_EQ(Group(doGROUP_CONCAT, List(Int32(7), Int32(5))), "5,7");
    // An operand of size 0 over texts longer than a table column of default size.
    const std::u16string x(30, u'x');
    const std::u16string y(30, u'y');
    EXPECT_EQ(Group(doGROUP_CONCAT, List(Text(x), Text(y))), platform::WideToUtf8(x + u"," + y));
    EXPECT_EQ(ErrorOf([] { TQRDExprNodeAggregated(nullptr, doGROUP_CONCAT).Init(); }),
              Error(11338, "Error - no children in expression node"));
    EXPECT_EQ(ErrorOf([] {
                  TQRDExprNodeAggregated node(nullptr, doADD, false, Int(1), false);
                  node.Init();
                  node.Accumulate(1);
              }),
              Error(30134, "Unknown operator: '+'"));
}

// The model of GROUP_CONCAT: the values' copies stably sorted by Compare (descending on
// request; each once when distinct), their texts joined by the separator; NULL when empty.
std::string ConcatModel(const std::vector<TQRDExprNodePtr>& Values, bool Distinct, bool Desc,
                        const std::u16string& Separator) {
    // The operand's value is assigned row after row, as Group does (a length limit once
    // set stays with it).
    TQRDVariant operand(bftUnknown);
    std::vector<std::unique_ptr<TQRDVariant>> copies;
    for (const auto& v : Values) {
        operand.Assign(&v->Value, true, true);
        copies.push_back(std::make_unique<TQRDVariant>(bftUnknown));
        copies.back()->Assign(&operand, true, true);
    }
    // Descending order swaps the operands instead of negating the answer, so equal values are
    // still not less than each other and the stable sort keeps them in row order.
    auto less = [Desc](const std::unique_ptr<TQRDVariant>& a, const std::unique_ptr<TQRDVariant>& b) {
        return (Desc ? b->Compare(*a, false, false, false) : a->Compare(*b, false, false, false)) == cmprLower;
    };
    std::vector<std::unique_ptr<TQRDVariant>> kept;
    for (auto& c : copies) {
        // Two values are the same when neither is less than the other; under Distinct the first to
        // arrive is the one kept.
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return !less(k, c) && !less(c, k); });
        if (!Distinct || !seen) kept.push_back(std::move(c));
    }
    std::stable_sort(kept.begin(), kept.end(), less);
    std::u16string text;
    for (size_t i = 0; i < kept.size(); ++i) {
        const TQRDVariant& v = *kept[i];
        // 8-bit text is widened before it is joined, so both kinds can stand in one result. The
        // separator goes before each value but the first.
        text += (i > 0 ? Separator : u"") + (v.IsWideStringDataType() ? v.AsWideString() : platform::AnsiToWide(v.AsString()));
    }
    // Only an entirely empty result is NULL: two empty texts joined with "," give ",", and without
    // a separator they give NULL.
    return text.empty() ? "NULL" : platform::WideToUtf8(text);
}

// Random 8-bit texts: printable ASCII of up to 12 characters (empty ones too), now and
// then with bytes after a zero inside, cut by a length limit, ending in a letter of the
// code page beyond ASCII, or (Wide) a wide text among them; an empty 8-bit text cannot be
// read as wide text, so there are none among wide ones.
TQRDExprNodePtr RandomVarchar(std::mt19937& r, bool Wide) {
    if (Wide && r() % 10 == 0) return Text(r() % 2 ? u"\u0416a" : u"a\u00E9");
    std::string t;
    const size_t length = (Wide ? 1 : 0) + r() % 13;
    // One character in four comes from the printable range 0x20 to 0x7E; the others come from
    // seven symbols, so duplicates and pairs differing in case alone turn up often.
    for (size_t i = 0; i < length; ++i) t.push_back(r() % 4 == 0 ? static_cast<char>(0x20 + r() % 95) : "aAbB0 z"[r() % 7]);
    if (r() % 8 == 0) t += "\xE9";
    t.push_back('\0');
    // This appends the first 1 to 4 bytes of xyz and its zero, so the data may end with or without
    // a terminator.
    if (r() % 5 == 0) t += std::string("xyz\0", 1 + r() % 4);
    return Varchar(t, r() % 6 == 0 ? static_cast<int32_t>(1 + r() % 5) : 0);
}

TEST_F(Aggregates, GroupConcatOfTextsAgreesWithAModel) {
    const std::u16string separators[] = {u",", u"", u" - "};
    std::mt19937 r(1105);
    // The trial number picks the options: its three low bits give distinct, desc and wide, and
    // trial / 8 the separator, which makes 24 combinations run 4 times each. Trial 13 is distinct,
    // ascending and wide, with the empty separator.
    for (int trial = 0; trial < 96; ++trial) {
        const bool distinct = trial % 2 == 1;
        const bool desc = trial % 4 >= 2;
        const bool wide = trial % 8 >= 4;
        const std::u16string& separator = separators[(trial / 8) % 3];
        std::vector<TQRDExprNodePtr> values;
        values.push_back(Varchar(std::string("first\0", 6)));  // the operand's type: 8-bit variable text
        const int n = static_cast<int>(r() % 300);
        for (int i = 0; i < n; ++i) values.push_back(RandomVarchar(r, wide));
        // The model runs before the call to Group, which takes the values away by move.
        const std::string expected = ConcatModel(values, distinct, desc, separator);
        TQRDBaseFieldType type = bftUnknown;
        EXPECT_EQ(Group(doGROUP_CONCAT, std::move(values), distinct, desc, Text(separator), &type), expected)
            << "trial " << trial;
    }
    // Only empty texts: NULL of 8-bit text.
    TQRDBaseFieldType type = bftUnknown;
    // Bytes after the zero do not count, so both texts are empty, and with an empty separator so
    // is the joined text.
    EXPECT_EQ(Group(doGROUP_CONCAT, List(Varchar(std::string(1, '\0')), Varchar(std::string("\0ab\0", 4))), false,
                    false, Text(u""), &type),
              "NULL");
    EXPECT_EQ(type, bftVarchar);
}

TEST_F(Aggregates, GroupConcatTextIsBounded) {
    // "ab,cd,efg" takes 10 bytes with its terminator; wide, "ab,cd,efg,\u0416" takes 24.
    const struct {
        int64_t Limit;
        bool Wide;
        // -1 stands for no error. The limits come in pairs, one that fits exactly and one a byte
        // short: 9 characters and the terminator are 10 bytes; 11 wide characters and the
        // terminator, at 2 bytes each, are 24.
        int32_t Code;
    } cases[] = {{10, false, -1}, {9, false, 12542}, {24, true, -1}, {23, true, 12542}};
    for (const auto& c : cases) {
        SetTextResultLimit(c.Limit);
        // Only ab counts of the second text; were xy counted too, the group would not fit into 10
        // bytes.
        auto values = List(Varchar(std::string("efg\0", 4)), Varchar(std::string("ab\0xy\0", 6)), Text(u"cd"));
        if (c.Wide) values.push_back(Text(u"\u0416"));
        const int32_t code = ErrorOf([&] { Group(doGROUP_CONCAT, std::move(values)); }).Code;
        // The limit is put back before the check, since it would otherwise stay in force for later
        // groups.
        SetTextResultLimit(INT32_MAX);
        EXPECT_EQ(code, c.Code) << c.Limit;
    }
    SetTextResultLimit(10);
    EXPECT_EQ(Group(doGROUP_CONCAT, List(Varchar(std::string("efg\0", 4)), Varchar(std::string("ab\0xy\0", 6)),
                                         Text(u"cd"))),
              "ab,cd,efg");
    SetTextResultLimit(INT32_MAX);
}

TEST_F(Aggregates, DistinctValuesLiveWithinTheMemoryLimit) {
    TQRDMemoryManager& manager = Memory.Manager();
    const int64_t before = manager.TotalMemAllocated();
    RaisedError error;
    int64_t limit = 0;
    {
        auto slot = std::make_unique<TQRDExprNodeConst>(nullptr);
        TQRDExprNodeConst* operand = slot.get();
        operand->Value.SetDataType(bftSignedInt32);
        operand->Value.SetAsInteger(0);
        TQRDExprNodeAggregated node(nullptr, doCOUNT, true, std::move(slot), false);
        node.Init();
        // The limit lies 100000 bytes above what is in use after Init. The loop offers 100000
        // different 4-byte integers, 400000 bytes of values alone, so remembering them has to run
        // into it.
        limit = manager.TotalMemAllocated() + 100000;
        manager.SetMaxMemorySize(limit);
        error = ErrorOf([&] {
            for (int32_t i = 0; i < 100000; ++i) {
                operand->Value.SetAsInteger(i);
                node.Accumulate(1);
            }
        });
        // The limit is lifted while the node still holds its values. They are freed at the end of
        // the block, and the total must then be back where it began, even after a failed row.
        manager.SetMaxMemorySize(0);
    }
    EXPECT_EQ(error, Error(30004, "Memory limit exceeded (Limit = " + std::to_string(limit) + " bytes)"));
    EXPECT_EQ(manager.TotalMemAllocated(), before);
}

TEST_F(Aggregates, StandardDeviation) {
    TQRDBaseFieldType type = bftUnknown;
    // The mean is 3 and the squared distances add up to 2; divided by n - 1 = 1 that gives the
    // square root of 2. A single value gives 0 rather than a division by zero.
    EXPECT_EQ(Group(doSTDDEV, List(Int(2), Int(4))), "1.4142135623731");
    EXPECT_EQ(Group(doSTDDEV, List(Int(2))), "0");
    EXPECT_EQ(Group(doSTDDEV, {}, false, false, nullptr, &type), "NULL");
    EXPECT_EQ(type, bftDouble);
    EXPECT_EQ(Group(doSTDDEV, List(Int(2), Int(2), Int(4)), true), "1.4142135623731");
    TQRDExprNodeAggregated node(nullptr, doSTDDEV, false, Dbl(2), false);
    node.Init();
    node.Accumulate(1);
    static_cast<TQRDExprNodeConst*>(node.Child(0))->Value.SetAsDouble(4);
    node.Accumulate(1);
    EXPECT_DOUBLE_EQ(node.GetDataValue()->AsDouble(), 1.4142135623730951);
    // Many values: the sample deviation of 1 .. n is the square root of n(n + 1) / 12.
    node.Init();
    for (int i = 1; i <= 3000; ++i) {
        static_cast<TQRDExprNodeConst*>(node.Child(0))->Value.SetAsDouble(i);
        node.Accumulate(1);
    }
    EXPECT_NEAR(node.GetDataValue()->AsDouble(), std::sqrt(3000.0 * 3001.0 / 12.0), 1e-9);
}

// A Double field is read where it lies in each record; a NULL is left out, and a
// field of another type is read through its value.
TEST_F(Aggregates, StandardDeviationOfFields) {
    // r1 and r2 hold 2 and 4 in B, 1 and 3 in A, and r3 is NULL in both. Either pair lies 2 apart,
    // so all three expressions share the expected 1.4142135623731.
    std::vector<uint8_t> r1 = R, r2 = R, r3 = R;
    TQRDVariant b(bftDouble);
    b.SetAsDouble(2);
    Cursor.Set(r1, u"B", b);
    b.SetAsDouble(4);
    Cursor.Set(r2, u"B", b);
    SetRecordBufferFieldNull(r3.data(), Cursor.FieldNo(u"B"), true);
    SetInt(r1, u"A", 1);
    SetInt(r2, u"A", 3);
    SetRecordBufferFieldNull(r3.data(), Cursor.FieldNo(u"A"), true);
    const struct {
        const char* name;
        const char16_t* text;
    } cases[] = {{"Double", u"STDDEV(B)"}, {"integer", u"STDDEV(A)"}, {"distinct Double", u"STDDEV(DISTINCT B)"}};
    for (const auto& c : cases) {
        auto e = ParseValue(c.text);
        EXPECT_EQ(TextOf(RunGroup(*e, {&r1, &r3, &r2})), "1.4142135623731") << c.name;
        EXPECT_EQ(TextOf(RunGroup(*e, {&r3})), "NULL") << c.name;
        EXPECT_EQ(TextOf(RunGroup(*e, {&r3, &r2})), "0") << c.name;
    }
}

// The sample deviation as a running sum and a second pass over the values, in the
// order of the rows; NULL without values, 0 for one.
std::optional<double> TwoPassDeviation(const std::vector<std::optional<double>>& Values) {
    int32_t count = 0;
    double sum = 0;
    for (const auto& v : Values) {
        if (!v) continue;
        ++count;
        sum += *v;
    }
    if (count == 0) return std::nullopt;
    if (count == 1) return 0.0;
    const double mean = sum / count;
    // The second pass needs the final mean. The squares are added in row order as well, because
    // rounding depends on the order and the result is compared bit by bit below.
    double squares = 0;
    for (const auto& v : Values)
        if (v) squares += (*v - mean) * (*v - mean);
    return std::sqrt(squares / (count - 1));
}

// A Double field's deviation has the bits of the two-pass model over random groups:
// NULLs, no value, one value, mixed magnitudes, groups read twice and in a row.
TEST_F(Aggregates, StandardDeviationOfFieldsAgainstTwoPasses) {
    std::mt19937_64 random(23);
    const struct {
        const char* name;
        int rows;
        double nullShare;
        double low, high;  // the decimal exponents of the magnitudes
        double offset;     // added to every value: the mean's last bits then count
    } cases[] = {{"empty", 0, 0, 0, 0, 0},
                 {"all NULL", 5, 1, 0, 0, 0},
                 {"one value", 1, 0, -3, 3, 0},
                 {"one among NULLs", 9, 0.9, 0, 2, 0},
                 {"small", 300, 0.1, -300, -290, 0},
                 {"huge", 300, 0.1, 290, 300, 0},
                 {"mixed", 3000, 0.2, -200, 200, 0},
                 {"near one", 3000, 0.05, 0, 0.001, 0},
                 {"small spread, large mean", 3000, 0.1, -3, 0, 1e9}};
    auto e = ParseValue(u"STDDEV(B)");
    const int32_t b = Cursor.FieldNo(u"B");
    for (const auto& c : cases) {
        std::uniform_real_distribution<double> exponent(c.low, c.high);
        std::uniform_real_distribution<double> unit(0, 1);
        std::vector<std::vector<uint8_t>> records(static_cast<size_t>(c.rows), R);
        std::vector<std::optional<double>> values;
        for (auto& r : records) {
            const bool null = unit(random) < c.nullShare;
            const double x = c.offset + (unit(random) < 0.5 ? -1 : 1) * std::pow(10.0, exponent(random));
            TQRDVariant v(bftDouble);
            v.SetAsDouble(x);
            Cursor.Set(r, u"B", v);
            // The value is written even for a NULL row and just the flag hides it, so an aggregate
            // that missed the flag would add a stray number.
            SetRecordBufferFieldNull(r.data(), b, null);
            values.push_back(null ? std::nullopt : std::optional<double>(x));
        }
        std::vector<std::vector<uint8_t>*> rows;
        for (auto& r : records) rows.push_back(&r);
        // Extreme magnitudes go through plain double arithmetic: squares near 1e-580 underflow to
        // 0 and those near 1e580 overflow to infinity. The model's answer is then 0 or infinity,
        // and the aggregate has to match that too.
        const std::optional<double> expected = TwoPassDeviation(values);
        for (int pass = 0; pass < 2; ++pass) {  // a second group starts empty
            const TQRDVariant* got = RunGroup(*e, rows);
            ASSERT_EQ(got->IsNull(), !expected) << c.name;
            if (!expected) continue;
            EXPECT_EQ(std::bit_cast<uint64_t>(got->AsDouble()), std::bit_cast<uint64_t>(*expected)) << c.name;
            // read twice, the same
            EXPECT_EQ(std::bit_cast<uint64_t>(e->GetValue()->AsDouble()), std::bit_cast<uint64_t>(*expected)) << c.name;
        }
    }
}

TEST_F(Aggregates, GroupsOnTheFixture) {
    auto e = ParseValue(u"SUM(A)");
    std::vector<uint8_t> r1 = R;
    std::vector<uint8_t> r2 = R;
    SetInt(r1, u"A", 1);
    SetInt(r2, u"A", 2);
    EXPECT_EQ(TextOf(RunGroup(*e, {&r1, &r2})), "3");
    EXPECT_EQ(TextOf(e->GetValue()), "3");  // read twice, the same
    // R holds 10 in A; a sum left from the previous group would make this 13.
    EXPECT_EQ(TextOf(RunGroup(*e, {&R})), "10");  // a second group starts empty

    // Types are known from the parsed expression alone, before a row is accumulated. Joining the
    // integers of A gives wide text, while the 8-bit field S stays 8-bit.
    auto type = [&](std::u16string_view Text) { return ParseValue(Text)->GetDataType(); };
    EXPECT_EQ(type(u"SUM(A)"), aftLargeint);
    EXPECT_EQ(type(u"SUM(B)"), aftDouble);
    EXPECT_EQ(type(u"AVG(A)"), aftDouble);
    EXPECT_EQ(type(u"STDDEV(A)"), aftDouble);
    EXPECT_EQ(type(u"COUNT(A)"), aftInteger);
    EXPECT_EQ(type(u"GROUP_CONCAT(A)"), aftWideChar);
    EXPECT_EQ(type(u"GROUP_CONCAT(S)"), aftString);
    EXPECT_EQ(ParseValue(u"MAX(S)")->GetDataSize(), 1024);
    EXPECT_EQ(ParseValue(u"MAX(C)")->GetDataSize(), 4);
}

class NullFunctions : public ExprFixture {
protected:
    // Each call parses anew, so no state of an expression passes between cases; the text is taken
    // while the expression is still alive.
    std::string On(std::vector<uint8_t>& Record, std::u16string_view Text) {
        auto e = ParseValue(Text);
        e->AssignCursorBuffer(Record.data());
        return TextOf(e->GetValue());
    }
};

TEST_F(NullFunctions, Values) {
    struct Case {
        std::u16string text;
        std::string onR;
    };
    // ISNULL with one argument tests, with two it replaces a NULL. NULLIF takes 'a' and 'A' as
    // equal, a CASE without ELSE that matches nothing gives NULL, and CASE N WHEN NULL does match
    // a NULL, unlike an equality in standard SQL.
    const Case cases[] = {
        {u"ISNULL(N)", "True"},
        {u"ISNULL(A)", "False"},
        {u"ISNULL(N, 5)", "5"},
        {u"ISNULL(A, 5)", "10"},
        {u"NULLIF('a', 'A')", "NULL"},
        {u"NULLIF(A, 5)", "10"},
        {u"NULLIF(N, 5)", "NULL"},
        {u"COALESCE(N, N)", "NULL"},
        {u"COALESCE(N, 'x')", "x"},
        {u"COALESCE(N, 5)", "5"},
        {u"CASE WHEN A > 5 THEN 'big' ELSE 'small' END", "big"},
        {u"CASE A WHEN 1 THEN 'one' END", "NULL"},
        {u"CASE N WHEN NULL THEN 1 END", "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(On(R, c.text), c.onR) << platform::WideToUtf8(c.text);
    EXPECT_EQ(ParseValue(u"ISNULL(A)")->GetDataType(), aftBoolean);
    EXPECT_EQ(ParseValue(u"ISNULL(N, 5)")->GetValue()->DataType(), bftSignedInt32);
    auto coalesce = ParseValue(u"COALESCE(N, 'x')");
    EXPECT_EQ(coalesce->GetDataType(), aftChar);
    EXPECT_EQ(coalesce->GetDataSize(), 1024);
    // The same arguments give a 64-bit 5 here but a 32-bit one from ISNULL above.
    EXPECT_EQ(ParseValue(u"COALESCE(N, 5)")->GetValue()->DataType(), bftSignedInt64);
    EXPECT_EQ(On(R2, u"CASE WHEN A > 5 THEN 'big' ELSE 'small' END"), "big");
    // S is NULL in R2, so the replacement is needed; in ISNULL below, a replacement of an unfit
    // type raises instead of being converted.
    EXPECT_EQ(On(R2, u"COALESCE(S, 'none')"), "none");
    EXPECT_EQ(ErrorOf([&] { On(R2, u"ISNULL(S, BL)"); }), Error(11600, "Types mismatches in SQL function ISNULL: 2, 31"));
}

TEST_F(NullFunctions, CopiesEvaluateAlike) {
    TFakeLastAutoincSource::Registration fake;
    const std::u16string texts[] = {
        u"CASE A WHEN 10 THEN 'ten' WHEN 7 THEN 'seven' ELSE 'other' END",
        u"CASE WHEN N IS NULL THEN S ELSE 'x' END",
        u"COALESCE(N, S, 'none')",
        u"ISNULL(S, 'x') || NULLIF(A, 7)",
        u"DATEADD(DAY, A, D)",
        u"LASTAUTOINC(T, ID) + A",
        u"UPPER(TRIM(BOTH 'a' FROM S)) || CHR(65) || TOSTRING(D, 'YYYY')",
        u"CUMSUM(A) + ROUND(B, 1)",
    };
    for (const auto& text : texts) {
        // A is 10 in R and 7 in R2, so the first CASE takes a different branch for each record and
        // NULLIF(A, 7) is NULL for the second.
        for (auto* record : {&R, &R2}) {
            auto e = ParseValue(text);
            TQRDExpression copy(nullptr, nullptr);
            // The copy is made before either side is evaluated, so a running function such as
            // CUMSUM starts from the same state in both.
            copy.Assign(e.get(), true);
            e->AssignCursorBuffer(record->data());
            copy.AssignCursorBuffer(record->data());
            EXPECT_EQ(TextOf(copy.GetValue()), TextOf(e->GetValue())) << platform::WideToUtf8(text);
        }
    }
    // An outer reference placeholder as DATEADD's number: the copy reads its own.
    auto e = ParseValue(u"DATEADD(DAY, A, D)");
    std::vector<TQRDExprNodePtr> fields;
    std::vector<TQRDExprNode*> placeholders;
    TFakeAO ao;
    // The source knows D alone, so A counts as external: it moves into fields and a placeholder is
    // left in its place.
    ao.Columns = {{u"", u"D", aftDate}};
    e->RootExprNode()->ExtractAllExternalFieldNodes(fields, placeholders, &ao);
    ASSERT_EQ(placeholders.size(), 1u);
    placeholders[0]->Value.Clear(bftSignedInt64);
    // The 2 days set here lead to 2011-03-07; the copy is made afterwards and brings the 2 along.
    placeholders[0]->Value.SetAsInt64(2);
    EXPECT_EQ(TextOf(e->GetValue()), "2011-03-07");
    TQRDExpression copy(nullptr, nullptr);
    copy.Assign(e.get(), true);
    copy.AssignCursorBuffer(R.data());
    EXPECT_EQ(TextOf(copy.GetValue()), "2011-03-07");
    // An aggregate after a group.
    auto sum = ParseValue(u"SUM(A)");
    // The copy takes over the finished state, 10 + 7, and gives 17 without seeing a row of its
    // own.
    RunGroup(*sum, {&R, &R2});
    TQRDExpression sumCopy(nullptr, nullptr);
    sumCopy.Assign(sum.get(), true);
    EXPECT_EQ(TextOf(sumCopy.GetValue()), "17");

    // This base class raises 12193 on copying, as the plain node does, rather than return a copy
    // that has lost its function.
    TQRDExprNodeVarcharResultFunction base(nullptr, List(Int(1)));
    EXPECT_EQ(ErrorOf([&] { base.MakeCopy(nullptr); }).Code, 12193);
}

}  // namespace
}  // namespace qrd
